/*
 * Checks row, column and whole-matrix statistics, and counts of chosen values, against answers
 * worked out by hand or by slow element-by-element loops. Margin 1 gives one result per
 * observation, margin 2 one per variable, and margin 0 a single one for the whole matrix. The
 * first tests use tiny matrices in memory. The later ones write a pair for each element type, open
 * it read-only, and run direct reads and view reads over several thread counts and piece sizes.
 * The slow reference only has to be close, but runs with the same piece size must agree bit for
 * bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "compute/matrix_statistics.h"
#include "foundations/element_types.h"
#include "foundations/interruption.h"
#include "storage/file_format.h"
#include "storage/tarnel.h"
#include "support_error_exit.h"
#include "support_memory_matrix.h"
#include "support_storage_files.h"
#include "views/filtered_matrix.h"

namespace {

// NaN is unequal even to itself, so expected lists that hold this value are checked with isnan,
// not by comparison.
const double missing = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// 3 rows x 2 columns of INT: column 0 is 1, 2, missing; column 1 is 4, 5, 9.
MemoryMatrix smallInts() {
  // Variables come before observations in the constructor, so each inner list of values below is
  // one column.
  MemoryMatrix matrix(2, 3, INT);
  const int values[2][3] = {{1, 2, INT_NAN}, {4, 5, 9}};
  for (Index v = 0; v < 2; ++v) {
    for (Index o = 0; o < 3; ++o) matrix.setRaw<int>(v, o, values[v][o]);
  }
  return matrix;
}

void expectValues(const std::vector<double>& got, const std::vector<double>& want) {
  // A size mismatch leaves this helper at once, which keeps the loop from indexing past the end of
  // want; the calling test still goes on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << "at " << i;
    } else {
      EXPECT_DOUBLE_EQ(got[i], want[i]) << "at " << i;
    }
  }
}

// Used as an interrupt query that asks for a stop whenever it is polled.
bool answerYes() { return true; }

}  // namespace

// With missing values kept, one missing element makes the sum, mean, variance and extremes of its
// column missing, while count and missing still tell how many there were. Column 1 has mean 18 / 3
// = 6 and squared deviations 4 + 1 + 9 = 14, so its variance is 14 / 2 = 7.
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
  // Column 0 is now just 1 and 2: the mean is 1.5 and the variance (0.25 + 0.25) / 1 = 0.5.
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
  // Row 2 keeps only the 9. The divisor is count - 1, so a single value has no variance and the
  // answer is missing even though missing values were removed.
  expectValues(rows.variance, {4.5, 4.5, missing});
  expectValues(rows.minimum, {1, 2, 9});
  expectValues(rows.maximum, {4, 5, 9});
  expectValues(marginStatistics(matrix, 1, false).sum, {5, 7, missing});
  // Five values remain: 21 / 5 = 4.2, and their squared deviations add up to 38.8, which over 4
  // gives 9.7.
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

// A column with nothing left has sum 0, minimum inf and maximum -inf, the neutral starting values
// of those reductions, but a missing mean. An infinite element is an ordinary value: it is
// counted, and carries into the sum, the mean and the maximum.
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
  // Without variables there are still four observations, so margin 1 must give four sums of 0, and
  // the whole matrix one count of 0.
  MemoryMatrix none(0, 4, DOUBLE);
  expectValues(marginStatistics(none, 1, false).sum, {0, 0, 0, 0});
  expectValues(marginStatistics(none, 0, false).count, {0});
}

TEST(MatrixStatistics, RefusesAnUnknownMarginAndStopsAtAnInterrupt) {
  MemoryMatrix matrix = smallInts();
  expectErrorExit([&] { marginStatistics(matrix, 3, false); });
  // The query is global state, so the previous one is put back afterwards; otherwise later tests
  // in this process would be interrupted too.
  InterruptQuery previous = setInterruptQuery(answerYes);
  EXPECT_THROW(marginStatistics(matrix, 2, false), Interrupted);
  setInterruptQuery(previous);
}

namespace {

// A pair of the type whose elements mix the type's edge values (its missing value among them)
// with small whole numbers: variable v, observation i.
std::string statisticsPair(StorageFilesTest& test, const std::string& base, unsigned short type,
                           Index numVariables, Index numObservations) {
  initializeEmptyFile(base, numVariables, numObservations, type, true);
  Tarnel writer(base, 1);
  // Seeding with the type gives each type its own data, the same on every run, so a failure can be
  // repeated.
  std::mt19937 random(type);
  const double edges[] = {missing, 0, 1, 100, -3};
  for (Index v = 0; v < numVariables; ++v) {
    std::vector<double> column(numObservations);
    for (Index i = 0; i < numObservations; ++i) {
      // About one element in seven is taken from edges; the others are whole numbers from 0 to 49.
      const bool edge = (random() % 7) == 0;
      double x = edge ? edges[random() % 5] : static_cast<double>(random() % 50);
      // The unsigned types cannot hold -3, so it becomes 3; NaN passes through fabs unchanged.
      if (type == UNSIGNED_CHAR || type == UNSIGNED_SHORT_INT || type == UNSIGNED_INT) {
        x = std::fabs(x);
      }
      // Small numbers turn into eighths from -2 to 4.125, for example 13 / 8 - 2 = -0.375. Eighths
      // of this size are exact in both float and double, so writing them loses nothing.
      if (type == FLOAT || type == DOUBLE) x = edge ? x : x / 8 - 2;
      // The columns come in three kinds by v % 5: remainder 3 is missing throughout, remainder 4
      // keeps whatever missing values were drawn, and the next line replaces those in the other
      // columns with 7. Full, mixed and empty columns are thus all present.
      column[i] = v % 5 == 4 ? x : (v % 5 == 3 ? missing : x);
      if (v % 5 != 3 && v % 5 != 4 && std::isnan(x)) column[i] = 7;
    }
    writer.writeVariableAs(v, column.data());
  }
  (void)test;
  return base;
}

// The statistics the slow way: every element read alone, in long double.
MarginStatistics referenceStatistics(AbstractMatrix& m, int margin, bool removeMissing) {
  const Index n = m.getNumObservations();
  const Index p = m.getNumVariables();
  // One step is one result. The loops below scan the whole matrix for each step and skip the
  // elements outside it, which is slow but shares no shortcut with the code under test.
  const Index steps = margin == 1 ? n : margin == 2 ? p : 1;
  MarginStatistics s;
  for (Index step = 0; step < steps; ++step) {
    std::vector<double> values;
    double missingCount = 0;
    for (Index v = 0; v < p; ++v) {
      for (Index i = 0; i < n; ++i) {
        if ((margin == 1 && i != step) || (margin == 2 && v != step)) continue;
        double x;
        m.readElementAs(v, i, x);
        if (std::isnan(x)) {
          ++missingCount;
        } else {
          values.push_back(x);
        }
      }
    }
    long double sum = 0;
    // These starting values are also the answers for a step without values, as the hand-written
    // test of empty columns expects.
    double lo = inf, hi = -inf;
    for (double x : values) {
      sum += x;
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
    const double count = static_cast<double>(values.size());
    // The 0 only avoids a division by zero; for an empty step the reported mean is missing.
    const long double mean = count > 0 ? sum / count : 0;
    long double m2 = 0;
    for (double x : values) m2 += (x - mean) * (x - mean);
    // Only the five statistics computed from values turn missing; count and missing are reported
    // either way.
    const bool na = missingCount > 0 && !removeMissing;
    s.count.push_back(count);
    s.missing.push_back(missingCount);
    s.sum.push_back(na ? missing : static_cast<double>(sum));
    s.mean.push_back(na || count == 0 ? missing : static_cast<double>(mean));
    s.variance.push_back(na || count < 2 ? missing : static_cast<double>(m2 / (count - 1)));
    s.minimum.push_back(na ? missing : lo);
    s.maximum.push_back(na ? missing : hi);
  }
  return s;
}

// check(got, want, i) for every value of every statistic.
template <class Check>
void compareStatistics(const MarginStatistics& got, const MarginStatistics& want,
                       const std::string& what, const Check& check) {
  // Pointers to members let one loop visit each result vector of both objects. The check gets
  // whole vectors and an index, so it can look at both sides itself.
  const std::vector<double> MarginStatistics::*fields[] = {
      &MarginStatistics::count,  &MarginStatistics::missing,  &MarginStatistics::sum,
      &MarginStatistics::mean,   &MarginStatistics::variance, &MarginStatistics::minimum,
      &MarginStatistics::maximum};
  for (auto field : fields) {
    const std::vector<double>& g = got.*field;
    const std::vector<double>& w = want.*field;
    ASSERT_EQ(g.size(), w.size()) << what;
    for (std::size_t i = 0; i < g.size(); ++i) check(g, w, i);
  }
}

// The tolerance is absolute near zero and relative for large values: about 1e-9 at 0 and about
// 1e-6 at 1000. Infinities are compared exactly, because their tolerance would be infinite as
// well.
void expectClose(const MarginStatistics& got, const MarginStatistics& want,
                 const std::string& what) {
  compareStatistics(got, want, what, [&](const auto& g, const auto& w, std::size_t i) {
    if (std::isnan(w[i])) {
      EXPECT_TRUE(std::isnan(g[i])) << what << " at " << i;
    } else if (std::isinf(w[i])) {
      EXPECT_EQ(g[i], w[i]) << what << " at " << i;
    } else {
      EXPECT_NEAR(g[i], w[i], 1e-9 * (1 + std::fabs(w[i]))) << what << " at " << i;
    }
  });
}

// Bit for bit, NaN equal to NaN.
void expectSame(const MarginStatistics& got, const MarginStatistics& want,
                const std::string& what) {
  compareStatistics(got, want, what, [&](const auto& g, const auto& w, std::size_t i) {
    // Comparing bytes also tells 0.0 from -0.0, which == would not; two NaNs may differ in their
    // bits.
    EXPECT_TRUE(std::memcmp(&g[i], &w[i], sizeof(double)) == 0 ||
                (std::isnan(g[i]) && std::isnan(w[i])))
        << what << " at " << i << ": " << g[i] << " != " << w[i];
  });
}

class PairStatisticsTest : public StorageFilesTest {};

const unsigned short everyType[] = {
    UNSIGNED_SHORT_INT, SHORT_INT, UNSIGNED_INT, INT, FLOAT, DOUBLE, CHAR, UNSIGNED_CHAR};

}  // namespace

// The pair's elements are read straight from its data file in pieces, on threads; a view goes
// through its own reads. Both give the answers of element-by-element sums, whatever the
// threads, and the same bits: small pieces cut long variables and make several tiles of rows.
TEST_F(PairStatisticsTest, EveryTypeOnThreadsAndThroughViewsAgreesWithElementSums) {
  for (unsigned short type : everyType) {
    SCOPED_TRACE(dataTypeToString(type));
    const std::string base = statisticsPair(*this, path("s"), type, 23, 301);
    Tarnel pair(base, 1, true);
    // An unfiltered view has the same elements as the pair but makes the calculation go through
    // the view's reads.
    FilteredMatrix identity(pair);
    FilteredMatrix picked(pair);
    // The variables come first, then the observations. Both lists are out of order, repeat an
    // index and include the last one (22 of 23, 300 of 301); variables 4 and 9 are of the kind
    // that keeps its missing values.
    picked.setFilteredArea({22, 0, 4, 4, 9}, {300, 0, 5, 5, 17, 2});
    for (int margin : {0, 1, 2}) {
      for (bool removeMissing : {false, true}) {
        const std::string what =
            "margin " + std::to_string(margin) + (removeMissing ? ", na.rm" : "");
        expectClose(marginStatistics(pair, margin, removeMissing),
                    referenceStatistics(pair, margin, removeMissing), what);
        expectClose(marginStatistics(picked, margin, removeMissing),
                    referenceStatistics(picked, margin, removeMissing), what + " view");
        for (FilePos piece : {FilePos(0), FilePos(64), FilePos(1000)}) {
          PassOptions one{1, piece};
          // The order of floating-point additions can change the last bits, so the one-thread
          // result is taken anew for each piece size. Thread count and route must not change it;
          // nothing is demanded between two piece sizes.
          const MarginStatistics plain = marginStatistics(identity, margin, removeMissing, one);
          for (Index threads : {Index(1), Index(3), Index(8)}) {
            PassOptions options{threads, piece};
            expectSame(
                marginStatistics(pair, margin, removeMissing, options), plain,
                what + " piece " + std::to_string(piece) + " threads " + std::to_string(threads));
          }
        }
      }
    }
  }
}

TEST_F(PairStatisticsTest, CountsPerRowAndColumnOfEveryIntegerType) {
  for (unsigned short type : everyType) {
    SCOPED_TRACE(dataTypeToString(type));
    const std::string base = statisticsPair(*this, path("c"), type, 11, 203);
    Tarnel pair(base, 1, true);
    if (type == FLOAT || type == DOUBLE) {
      // Counting is refused for the floating-point types, so they have no counts to compare.
      expectErrorExit([&] { marginCounts(pair, 1, {0, 1}); });
      continue;
    }
    FilteredMatrix picked(pair);
    picked.setFilteredArea({10, 0, 3, 3}, {202, 0, 7, 7, 1});
    // 0.5, -1e12 and the missing marker stand for no element: they count nothing.
    const std::vector<double> values = {0, 1, 7, 100, 0.5, -1e12, 4294967295.0};
    for (AbstractMatrix* m :
         {static_cast<AbstractMatrix*>(&pair), static_cast<AbstractMatrix*>(&picked)}) {
      for (int margin : {1, 2}) {
        const Index n = m->getNumObservations();
        const Index steps = margin == 1 ? n : m->getNumVariables();
        // The result is one block of steps entries for each value, then one block for missing
        // elements. With 203 rows, the count of 7 (k = 2) in row 5 is at 2 * 203 + 5 = 411, and
        // the missing count of that row at 7 * 203 + 5 = 1426.
        std::vector<std::uint32_t> want((values.size() + 1) * steps);
        for (Index v = 0; v < m->getNumVariables(); ++v) {
          for (Index i = 0; i < n; ++i) {
            double x;
            m->readElementAs(v, i, x);
            const Index step = margin == 1 ? i : v;
            if (std::isnan(x)) ++want[values.size() * steps + step];
            // Only the first four values can match an element; the blocks of the other three have
            // to stay 0. A missing x is NaN here and equals none of them.
            for (std::size_t k = 0; k < 4; ++k) want[k * steps + step] += x == values[k];
          }
        }
        for (Index threads : {Index(1), Index(4)}) {
          for (FilePos piece : {FilePos(0), FilePos(40)}) {
            EXPECT_EQ(marginCounts(*m, margin, values, PassOptions{threads, piece}), want)
                << "margin " << margin << " threads " << threads << " piece " << piece;
          }
        }
      }
    }
    // Counts exist per row or per column only, so margin 0 is refused even for integer types.
    expectErrorExit([&] { marginCounts(pair, 0, {0}); });
  }
}
