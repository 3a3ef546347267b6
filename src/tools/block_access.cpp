/*
 * Copies a block of a matrix, picked by lists of observation and variable indexes, between the
 * matrix and a caller's array in which the values of one variable lie side by side. Both entry
 * points run the same template, and the constness of the value pointer settles the direction. The
 * indexes are checked before any value moves; then each variable is handled element by element or
 * through a buffer holding its whole column.
 */
#include "block_access.h"

#include <cstddef>
#include <type_traits>

#include "../foundations/interruption.h"
#include "../foundations/logger.h"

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

// Values is double* for reading into the block and const double* for writing it.
template <class Values>
void accessBlock(AbstractMatrix& matrix, const std::vector<Index>& observations,
                 const std::vector<Index>& variables, Values values) {
  constexpr bool reading = !std::is_const<std::remove_pointer_t<Values>>::value;
  const Index n = matrix.getNumObservations();
  // Column mode uses the observation indexes as positions in its buffer.
  refuseOutside(observations, n, "observation");
  refuseOutside(variables, matrix.getNumVariables(), "variable");
  const std::size_t q = observations.size();
  if (q == 0) return;
  // Under one observation in a hundred, single elements are accessed: 9 of 1000 go one by one, 10
  // of 1000 by whole columns.
  const bool elementMode = static_cast<double>(q) / n < 0.01;
  std::vector<double> column(elementMode ? 0 : n);
  for (std::size_t k = 0; k < variables.size(); ++k) {
    checkInterrupt();
    const Index v = variables[k];
    // With q = 3, the variable at k = 2 starts at value 6.
    Values block = values + k * q;
    if (elementMode) {
      for (std::size_t j = 0; j < q; ++j) {
        if constexpr (reading) {
          matrix.readElementAs(v, observations[j], block[j]);
        } else {
          double value = block[j];
          matrix.writeElementAs(v, observations[j], value);
        }
      }
      continue;
    }
    // Writing needs this read too: the whole column is written back, so unlisted observations must
    // hold their present values.
    matrix.readVariableAs(v, column.data());
    for (std::size_t j = 0; j < q; ++j) {
      if constexpr (reading) {
        block[j] = column[observations[j]];
      } else {
        column[observations[j]] = block[j];
      }
    }
    if constexpr (!reading) matrix.writeVariableAs(v, column.data());
  }
}

}  // namespace

void readBlock(AbstractMatrix& matrix, const std::vector<Index>& observations,
               const std::vector<Index>& variables, double* values) {
  accessBlock(matrix, observations, variables, values);
}

void writeBlock(AbstractMatrix& matrix, const std::vector<Index>& observations,
                const std::vector<Index>& variables, const double* values) {
  accessBlock(matrix, observations, variables, values);
}
