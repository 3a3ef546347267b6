#include "block_access.h"

#include <cstddef>

#include "../foundations/element_types.h"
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
  if (q == 0) return;
  if (gathered(q, n)) {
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
    matrix.readVariableAs(v, column.data());
    for (std::size_t j = 0; j < q; ++j) column[observations[j]] = block[j];
    matrix.writeVariableAs(v, column.data());
  }
}
