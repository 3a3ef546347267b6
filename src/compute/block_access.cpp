/*
 * Copies blocks of doubles between a matrix and the caller's memory, where the values lie variable
 * after variable, one per listed observation. Reading either gathers the wanted elements or takes
 * whole variables; writing goes by single elements, by whole variables, or by reading, changing
 * and writing back. The InRange functions also replace and count values the element type cannot
 * hold: they fit a copy and pass it to writeBlock(), or convert complete variables of types other
 * than FLOAT directly. Indexes are checked before elements are read or written.
 */
#include "block_access.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "../foundations/element_types.h"
#include "../foundations/interruption.h"
#include "../foundations/logger.h"
#include "range_conversion.h"

namespace {

void refuseOutside(const std::vector<Index>& indexes, Index count, const char* kind) {
  for (Index index : indexes) {
    if (index < count) continue;
    errorLog << "The " << kind << " index " << index << " is outside the matrix of " << count << " "
             << kind << "s."
             << "\n";
    errorLog << errorExit;
  }
}

// Gathering reads what it needs; from half of the observations on, reading them whole (and in
// file order) costs less.
bool gathered(std::size_t q, Index n) { return 2 * q < n; }

// Elements of variables gathered per call, so that an interrupt is seen between calls.
const std::size_t gatherGroupElements = std::size_t(1) << 17;

void checkBlock(AbstractMatrix& matrix, const std::vector<Index>& observations,
                const std::vector<Index>& variables) {
  // Column mode uses the observation indexes as positions in its buffer.
  refuseOutside(observations, matrix.getNumObservations(), "observation");
  refuseOutside(variables, matrix.getNumVariables(), "variable");
}

}  // namespace

void readBlock(AbstractMatrix& matrix, const std::vector<Index>& observations,
               const std::vector<Index>& variables, double* values, double missingAs) {
  checkBlock(matrix, observations, variables);
  const std::size_t q = observations.size();
  const Index n = matrix.getNumObservations();
  // The check above still refuses bad variable indexes when no observation is listed; leaving here
  // keeps q from being a zero divisor below.
  if (q == 0) return;
  if (gathered(q, n)) {
    // 1000 observations give 131072 / 1000 = 131 variables per call. Beyond 131072 the group is
    // held at 1, as a group of 0 would never advance the loop.
    const std::size_t group = q >= gatherGroupElements ? 1 : gatherGroupElements / q;
    for (std::size_t k = 0; k < variables.size(); k += group) {
      checkInterrupt();
      const std::size_t these = variables.size() - k < group ? variables.size() - k : group;
      matrix.readElementBlockAs(variables.data() + k, static_cast<Index>(these),
                                observations.data(), static_cast<Index>(q), values + k * q,
                                missingAs);
    }
    return;
  }
  std::vector<double> column(n);
  for (std::size_t k = 0; k < variables.size(); ++k) {
    checkInterrupt();
    matrix.readVariableAs(variables[k], column.data(), missingAs);
    double* block = values + k * q;
    // Observations may come in any order or repeat, since each block position is looked up on its
    // own.
    for (std::size_t j = 0; j < q; ++j) block[j] = column[observations[j]];
  }
}

void readBlock(AbstractMatrix& matrix, const std::vector<Index>& observations,
               const std::vector<Index>& variables, double* values) {
  double nan;
  setNan(nan);
  readBlock(matrix, observations, variables, values, nan);
}

void writeBlock(AbstractMatrix& matrix, const std::vector<Index>& observations,
                const std::vector<Index>& variables, const double* values) {
  checkBlock(matrix, observations, variables);
  const Index n = matrix.getNumObservations();
  const std::size_t q = observations.size();
  if (q == 0) return;
  // q is at least 1 and its indexes were checked, so n is not 0. Of 1000 observations, 9 go
  // element by element and 10 go by whole variables.
  const bool elementMode = static_cast<double>(q) / n < 0.01;
  // Every observation in order: the values are the whole variable, written without reading it.
  bool whole = q == n;
  for (std::size_t j = 0; whole && j < q; ++j) whole = observations[j] == j;
  std::vector<double> column(elementMode || whole ? 0 : n);
  for (std::size_t k = 0; k < variables.size(); ++k) {
    checkInterrupt();
    const Index v = variables[k];
    const double* block = values + k * q;
    if (elementMode) {
      for (std::size_t j = 0; j < q; ++j) {
        double value = block[j];
        matrix.writeElementAs(v, observations[j], value);
      }
      continue;
    }
    if (whole) {
      matrix.writeVariableAs(v, const_cast<double*>(block));
      continue;
    }
    // The observations not listed must keep their values, so the variable is read before it is
    // written back whole. If an observation is listed twice, its later value wins.
    matrix.readVariableAs(v, column.data());
    for (std::size_t j = 0; j < q; ++j) column[observations[j]] = block[j];
    matrix.writeVariableAs(v, column.data());
  }
}

namespace {

// The values of one variable into elements of an integer type E: those outside its range or
// with a fraction become the missing marker (as NaN does) and are counted from `at` on.
template <class E>
void fitIntegers(const double* values, Index n, E* out, std::size_t at, std::size_t& replaced,
                 std::size_t& first) {
  // For signed char the values kept are whole numbers from -128 to 126, and 127 is the marker: 127
  // and 2.5 are replaced and counted, NaN is replaced without being counted.
  const double lowest = static_cast<double>(std::numeric_limits<E>::lowest());
  // The type's largest value is its missing marker.
  const double highest = static_cast<double>(std::numeric_limits<E>::max()) - 1.0;
  const E marker = std::numeric_limits<E>::max();
  std::size_t wrong = 0;
  for (Index i = 0; i < n; ++i) {
    const double v = values[i];
    const bool fits = v >= lowest && v <= highest && v == std::trunc(v);
    // NaN fails every comparison: missing, but not counted.
    wrong += !fits && v == v;
    out[i] = fits ? static_cast<E>(v) : marker;
  }
  if (wrong == 0) return;
  // The position is looked for only while nothing has been replaced, so first stays at the
  // earliest one across the variables; the caller must start replaced at 0. Without a replacement
  // first is left untouched.
  if (replaced == 0) {
    for (Index i = 0; i < n; ++i) {
      const double v = values[i];
      if (v == v && !(v >= lowest && v <= highest && v == std::trunc(v))) {
        first = at + i;
        break;
      }
    }
  }
  replaced += wrong;
}

// The range of plain char depends on the platform; signed char fixes it at -128 to 127.
template <class E>
using StoredElement = typename std::conditional<std::is_same<E, char>::value, signed char, E>::type;

}  // namespace

namespace {

std::size_t writePlainInRange(AbstractMatrix& matrix, const std::vector<Index>& observations,
                              const std::vector<Index>& variables, const double* values,
                              std::size_t& first) {
  // The caller's values are const, so the fitting is done on a copy.
  std::vector<double> fitted(values, values + observations.size() * variables.size());
  const std::size_t replaced = fitToElementType(matrix.getElementType(), fitted.data(),
                                                fitted.size(), first);
  writeBlock(matrix, observations, variables, fitted.data());
  return replaced;
}

}  // namespace

std::size_t writeVariablesInRange(AbstractMatrix& matrix, const std::vector<Index>& variables,
                                  const double* values, std::size_t& first) {
  const Index n = matrix.getNumObservations();
  const int type = matrix.getElementType();
  // The list 0 to n - 1 lets writeBlock() see whole variables. With n = 0 the variable indexes are
  // still checked and nothing is written.
  if (n == 0 || type == FLOAT) {
    std::vector<Index> observations(n);
    for (Index j = 0; j < n; ++j) observations[j] = j;
    return writePlainInRange(matrix, observations, variables, values, first);
  }
  checkBlock(matrix, std::vector<Index>(), variables);
  const std::size_t width = matrix.getElementSize();
  // Taken when a variable first needs converting: doubles without NaN are written as they are.
  std::unique_ptr<char[]> buffer;
  std::size_t replaced = 0;
  for (std::size_t k = 0; k < variables.size(); ++k) {
    checkInterrupt();
    const double* column = values + k * n;
    if (type == DOUBLE) {
      // Every double fits; only NaN is written as the type's own missing value.
      Index i = 0;
      while (i < n && column[i] == column[i]) ++i;
      if (i == n) {
        matrix.writeVariable(variables[k], const_cast<double*>(column));
        continue;
      }
    }
    if (!buffer) {
      // One buffer serves the later variables too. With nothrow a shortage ends in the error exit
      // and not in std::bad_alloc.
      buffer.reset(new (std::nothrow) char[width * n]);
      if (!buffer) {
        errorLog << "writeVariableAs allocation error";
        errorLog << errorExit;
      }
    }
    if (type == DOUBLE) {
      doublesToElements(buffer.get(), column, n, DOUBLE);
    } else {
      // Only the type of element matters. FLOAT and DOUBLE are dealt with before this point, and
      // the inner test keeps fitIntegers() from being instantiated for floating types.
      withElementType(type, [&](auto element) {
        using E = StoredElement<decltype(element)>;
        if constexpr (!std::is_floating_point<E>::value) {
          fitIntegers(column, n, reinterpret_cast<E*>(buffer.get()), k * n, replaced, first);
        }
      });
    }
    matrix.writeVariable(variables[k], buffer.get());
  }
  return replaced;
}

std::size_t writeBlockInRange(AbstractMatrix& matrix, const std::vector<Index>& observations,
                              const std::vector<Index>& variables, const double* values,
                              std::size_t& first) {
  const Index n = matrix.getNumObservations();
  bool whole = observations.size() == n && n > 0;
  // Only the full list 0, 1, 2 and so on takes the direct path; a reordered or repeating one of
  // the same length goes through the copy.
  for (std::size_t j = 0; whole && j < n; ++j) whole = observations[j] == j;
  if (!whole) return writePlainInRange(matrix, observations, variables, values, first);
  return writeVariablesInRange(matrix, variables, values, first);
}
