#pragma once

#include <cstdint>
#include <vector>

#include "../foundations/types.h"
#include "../storage/abstract_matrix.h"

// Summaries of a matrix along a margin, computed in one pass over its variables: for every row
// (margin 1), every column (margin 2) or the whole matrix (margin 0).
struct MarginStatistics {
  std::vector<double> count;    // elements that are not missing
  std::vector<double> missing;  // missing elements
  std::vector<double> sum;
  std::vector<double> mean;
  std::vector<double> variance;  // with the divisor count - 1
  std::vector<double> minimum;
  std::vector<double> maximum;
};

// How the pass goes over the elements. The results do not depend on the threads.
struct PassOptions {
  // 0: passThreads(). Fewer are used where the matrix is too small to share out.
  Index threads = 0;
  // Elements are taken a piece of about this many bytes at a time (0: 256 KiB), into a buffer
  // of each thread that the cache holds: a file pair's straight from its data file, with one
  // positioned read per piece (also on the threads), any other matrix through its own reads.
  // Resident memory stays within a few pieces per thread whatever the size of the matrix.
  FilePos pieceBytes = 0;
};

// The cores of the machine, at most 8.
Index defaultPassThreads();
// The threads of a pass that asks for none in particular: defaultPassThreads() until set.
Index passThreads();
// Sets them (0: back to the default); returns the number set before.
Index setPassThreads(Index threads);

// Missing elements (the type's marker, any NaN of a floating-point type) are left out when
// `removeMissing` is true; otherwise a row or column holding one has NaN as every statistic but
// the two counts. Over no values the sum is 0, the minimum +infinity, the maximum -infinity,
// the mean and the variance NaN; the variance of one value is NaN. Sums of integer elements are
// exact along columns. An interrupt is looked for before each piece; any other margin than 0,
// 1 or 2 takes the error exit.
MarginStatistics marginStatistics(AbstractMatrix& matrix, int margin, bool removeMissing,
                                  PassOptions options = PassOptions());

// For each row (margin 1) or column (margin 2): how many of its elements equal each of `values`
// and how many are missing, at counts[k * steps + s] for value k of step s and
// k = values.size() for the missing ones (steps: the rows or the columns). A value the element
// type cannot hold (a fraction, outside its range, its missing-value marker) counts nothing.
// Integer element types only: a FLOAT or DOUBLE matrix, or another margin, takes the error exit.
std::vector<std::uint32_t> marginCounts(AbstractMatrix& matrix, int margin,
                                        const std::vector<double>& values,
                                        PassOptions options = PassOptions());
