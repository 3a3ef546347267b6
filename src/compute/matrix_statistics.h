#pragma once

#include <vector>

#include "../foundations/types.h"
#include "../storage/abstract_matrix.h"

// Summaries of a matrix along a margin, computed in one pass over its variables, each read whole
// once: for every row (margin 1), every column (margin 2) or the whole matrix (margin 0).
struct MarginStatistics {
  std::vector<double> count;    // elements that are not missing
  std::vector<double> missing;  // missing elements
  std::vector<double> sum;
  std::vector<double> mean;
  std::vector<double> variance;  // with the divisor count - 1
  std::vector<double> minimum;
  std::vector<double> maximum;
};

// Missing elements (the type's marker, any NaN of a floating-point type) are left out when
// `removeMissing` is true; otherwise a row or column holding one has NaN as every statistic but
// the two counts. Over no values the sum is 0, the minimum +infinity, the maximum -infinity,
// the mean and the variance NaN; the variance of one value is NaN. An interrupt is looked for
// before each variable; any other margin than 0, 1 or 2 takes the error exit.
MarginStatistics marginStatistics(AbstractMatrix& matrix, int margin, bool removeMissing);
