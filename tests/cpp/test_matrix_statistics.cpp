#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "compute/matrix_statistics.h"
#include "foundations/element_types.h"
#include "foundations/interruption.h"
#include "support_error_exit.h"
#include "support_memory_matrix.h"

namespace {

const double missing = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// 3 rows x 2 columns of INT: column 0 is 1, 2, missing; column 1 is 4, 5, 9.
MemoryMatrix smallInts() {
  MemoryMatrix matrix(2, 3, INT);
  const int values[2][3] = {{1, 2, INT_NAN}, {4, 5, 9}};
  for (Index v = 0; v < 2; ++v) {
    for (Index o = 0; o < 3; ++o) matrix.setRaw<int>(v, o, values[v][o]);
  }
  return matrix;
}

void expectValues(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << "at " << i;
    } else {
      EXPECT_DOUBLE_EQ(got[i], want[i]) << "at " << i;
    }
  }
}

bool answerYes() { return true; }

}  // namespace

TEST(MatrixStatistics, ColumnsWithAndWithoutMissingValues) {
  MemoryMatrix matrix = smallInts();
  MarginStatistics kept = marginStatistics(matrix, 2, false);
  expectValues(kept.count, {2, 3});
  expectValues(kept.missing, {1, 0});
  expectValues(kept.sum, {missing, 18});
  expectValues(kept.mean, {missing, 6});
  expectValues(kept.variance, {missing, 7});
  expectValues(kept.minimum, {missing, 4});
  expectValues(kept.maximum, {missing, 9});
  MarginStatistics removed = marginStatistics(matrix, 2, true);
  expectValues(removed.sum, {3, 18});
  expectValues(removed.mean, {1.5, 6});
  expectValues(removed.variance, {0.5, 7});
  expectValues(removed.minimum, {1, 4});
  expectValues(removed.maximum, {2, 9});
}

// Rows are summed across the variables as they are read: the same answers as columns give.
TEST(MatrixStatistics, RowsAndTheWholeMatrix) {
  MemoryMatrix matrix = smallInts();
  MarginStatistics rows = marginStatistics(matrix, 1, true);
  expectValues(rows.count, {2, 2, 1});
  expectValues(rows.missing, {0, 0, 1});
  expectValues(rows.sum, {5, 7, 9});
  expectValues(rows.mean, {2.5, 3.5, 9});
  expectValues(rows.variance, {4.5, 4.5, missing});
  expectValues(rows.minimum, {1, 2, 9});
  expectValues(rows.maximum, {4, 5, 9});
  expectValues(marginStatistics(matrix, 1, false).sum, {5, 7, missing});
  MarginStatistics whole = marginStatistics(matrix, 0, true);
  expectValues(whole.count, {5});
  expectValues(whole.missing, {1});
  expectValues(whole.sum, {21});
  expectValues(whole.mean, {4.2});
  expectValues(whole.variance, {9.7});
  expectValues(whole.minimum, {1});
  expectValues(whole.maximum, {9});
  expectValues(marginStatistics(matrix, 0, false).maximum, {missing});
}

TEST(MatrixStatistics, EmptyAndInfiniteValues) {
  MemoryMatrix matrix(2, 2, DOUBLE);
  matrix.setRaw<double>(0, 0, missing);
  matrix.setRaw<double>(0, 1, missing);
  matrix.setRaw<double>(1, 0, inf);
  matrix.setRaw<double>(1, 1, 1);
  MarginStatistics s = marginStatistics(matrix, 2, true);
  expectValues(s.count, {0, 2});
  expectValues(s.sum, {0, inf});
  expectValues(s.mean, {missing, inf});
  expectValues(s.minimum, {inf, 1});
  expectValues(s.maximum, {-inf, inf});
  MemoryMatrix none(0, 4, DOUBLE);
  expectValues(marginStatistics(none, 1, false).sum, {0, 0, 0, 0});
  expectValues(marginStatistics(none, 0, false).count, {0});
}

TEST(MatrixStatistics, RefusesAnUnknownMarginAndStopsAtAnInterrupt) {
  MemoryMatrix matrix = smallInts();
  expectErrorExit([&] { marginStatistics(matrix, 3, false); });
  InterruptQuery previous = setInterruptQuery(answerYes);
  EXPECT_THROW(marginStatistics(matrix, 2, false), Interrupted);
  setInterruptQuery(previous);
}
