/*
 * Checks fitToElementType, which replaces the numbers an element type cannot store with NaN, in
 * place in a buffer of doubles, and reports how many it replaced and where the first one was. A
 * table of edge values is tried one value at a time, then a mixed buffer checks the counting. The
 * last test passes a fitted buffer on to writeBlock and looks at what the matrix stores.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "compute/block_access.h"
#include "compute/range_conversion.h"
#include "foundations/element_types.h"
#include "support_error_exit.h"
#include "support_memory_matrix.h"

namespace {

const double missing = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

struct FitCase {
  int type;
  double value;
  bool kept;
};

}  // namespace

// The edges of every type: the largest value is the missing-value marker, so it is refused with
// everything beyond; fractions only fit the floating-point types.
TEST(RangeConversion, KeepsWhatTheTypeStoresAndRefusesTheRest) {
  const std::vector<FitCase> cases = {
      {UNSIGNED_SHORT_INT, 0, true},
      {UNSIGNED_SHORT_INT, 65534, true},
      {UNSIGNED_SHORT_INT, 65535, false},
      {UNSIGNED_SHORT_INT, -1, false},
      {UNSIGNED_SHORT_INT, 70000, false},
      {SHORT_INT, -32768, true},
      {SHORT_INT, 32766, true},
      {SHORT_INT, 32767, false},
      {SHORT_INT, 1e6, false},
      {UNSIGNED_INT, 4294967294.0, true},
      {UNSIGNED_INT, 4294967295.0, false},
      {UNSIGNED_INT, 4294967296.0, false},
      {INT, -2147483648.0, true},
      {INT, 2147483646.0, true},
      {INT, 2147483647.0, false},
      {INT, 2.5, false},
      {INT, -0.5, false},
      {INT, inf, false},
      {CHAR, -128, true},
      {CHAR, 126, true},
      {CHAR, 127, false},
      {CHAR, 300, false},
      {UNSIGNED_CHAR, 254, true},
      {UNSIGNED_CHAR, 255, false},
      {FLOAT, 0.1, true},
      {FLOAT, -inf, true},
      {FLOAT, 3.4e38, true},
      {FLOAT, 1e39, false},
      {FLOAT, -1e39, false},
      {DOUBLE, 1e300, true},
      {DOUBLE, inf, true},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " value " << c.value);
    double value = c.value;
    // 99 is a sentinel: a kept value must leave it alone, while a refused one sets it to 0, its
    // index in the one-element buffer.
    std::size_t first = 99;
    EXPECT_EQ(fitToElementType(c.type, &value, 1, first), c.kept ? 0u : 1u);
    if (c.kept) {
      // Exact equality also holds for 0.1 as FLOAT: fitting must not round the double to float
      // precision.
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(first, 99u);
    } else {
      EXPECT_TRUE(std::isnan(value));
      EXPECT_EQ(first, 0u);
    }
  }
}

TEST(RangeConversion, CountsReplacementsAndLeavesMissingValuesUncounted) {
  // For this type 70000, -3 and 65535 are refused, so the count is 3 and the first index is 2; the
  // NaN at index 1 was missing before and counts for neither.
  std::vector<double> values = {1, missing, 70000, 2, -3, 65535};
  std::size_t first = 0;
  EXPECT_EQ(fitToElementType(UNSIGNED_SHORT_INT, values.data(), values.size(), first), 3u);
  EXPECT_EQ(first, 2u);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[3], 2);
  for (std::size_t i : {1u, 2u, 4u, 5u}) EXPECT_TRUE(std::isnan(values[i])) << i;
  expectErrorExit([&] { fitToElementType(9, values.data(), values.size(), first); });
}

// Written after fitting, a refused value is the stored marker, never its low bits.
TEST(RangeConversion, FittedValuesAreStoredAsMissingNotWrapped) {
  MemoryMatrix matrix(1, 3, SHORT_INT);
  // Cut to 16 bits, 70000 would be stored as 4464. 32767 fits the bits but equals the marker.
  std::vector<double> values = {70000, -5, 32767};
  std::size_t first = 0;
  fitToElementType(SHORT_INT, values.data(), values.size(), first);
  writeBlock(matrix, {0, 1, 2}, {0}, values.data());
  EXPECT_EQ(matrix.getRaw<short>(0, 0), SHORT_INT_NAN);
  EXPECT_EQ(matrix.getRaw<short>(0, 1), -5);
  EXPECT_EQ(matrix.getRaw<short>(0, 2), SHORT_INT_NAN);
  // Fitting has already turned the refused values into NaN, so writeBlock has nothing left to warn
  // about.
  EXPECT_FALSE(matrix.castWarningIssued);
}
