/*
 * Tests reading and writing blocks of a matrix given by lists of observations and variables.
 * Elements are numbered by their position, so a misplaced value shows at once, and the
 * MemoryMatrix counters tell whether whole variables or single elements were accessed. Blocks are
 * laid out like an R matrix, with one column per listed variable in the order of the list. The
 * last test compares the combined range check and write with a separate check followed by a plain
 * write.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "compute/block_access.h"
#include "compute/range_conversion.h"
#include "console_shim.h"
#include "foundations/element_types.h"
#include "foundations/interruption.h"
#include "support_error_exit.h"
#include "support_memory_matrix.h"
#include "views/filtered_matrix.h"

namespace {

// Variable v, observation o holds 1000 * (v + 1) + o, so every element tells where it lives.
void number(MemoryMatrix& matrix) {
  for (Index v = 0; v < matrix.getNumVariables(); ++v) {
    for (Index o = 0; o < matrix.getNumObservations(); ++o) {
      matrix.setRaw<double>(v, o, 1000.0 * (v + 1) + o);
    }
  }
}

double numbered(Index v, Index o) { return 1000.0 * (v + 1) + o; }

// Descending and spread out, at most 20 of them.
std::vector<Index> spread(std::size_t count) {
  std::vector<Index> observations;
  // The twentieth entry is 990 - 49 * 19 = 59. The subtraction is unsigned, so from j = 21 on it
  // would wrap round instead of going below zero.
  for (std::size_t j = 0; j < count; ++j) observations.push_back(static_cast<Index>(990 - 49 * j));
  return observations;
}

bool answerYes() { return true; }

}  // namespace

// Reading, fewer than half of the observations are gathered element by element, half and more
// go through whole columns; both give R's column order.
TEST(BlockAccess, ReadsInColumnOrderInBothModes) {
  // Of 1000 observations, 499 is the last count below half and 500 is exactly half, so the switch
  // between the two ways is tested on both sides.
  for (std::size_t q : {9u, 499u, 500u}) {
    SCOPED_TRACE(q);
    MemoryMatrix matrix(3, 1000);
    number(matrix);
    std::vector<Index> observations = spread(q < 20 ? q : 20);
    // The rest is filled up with 0, 1, 2 and so on. For the larger counts this repeats some of the
    // spread observations, so duplicates are read as well.
    for (Index o = 0; observations.size() < q; ++o) observations.push_back(o);
    const std::vector<Index> variables = {2, 0};
    std::vector<double> values(q * 2);
    readBlock(matrix, observations, variables, values.data());
    for (std::size_t k = 0; k < variables.size(); ++k) {
      for (std::size_t j = 0; j < q; ++j) {
        // Column k of the block belongs to variables[k], so variable 2 comes first and variable 0
        // second.
        EXPECT_EQ(values[k * q + j], numbered(variables[k], observations[j]));
      }
    }
    const bool gathered = q < 500;
    EXPECT_EQ(matrix.readVariableCalls, gathered ? 0 : 2);
    EXPECT_EQ(matrix.readElementCalls, gathered ? static_cast<int>(2 * q) : 0);
  }
}

// Writing every observation in order writes each variable without reading it first.
TEST(BlockAccess, WritingWholeVariablesReadsNothing) {
  MemoryMatrix matrix(2, 50);
  std::vector<Index> all;
  for (Index o = 0; o < 50; ++o) all.push_back(o);
  std::vector<double> values(100);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.5 * i;
  // Variable 1 is listed first and takes values 0 to 49; variable 0 takes values 50 to 99.
  writeBlock(matrix, all, {1, 0}, values.data());
  EXPECT_EQ(matrix.readVariableCalls, 0);
  EXPECT_EQ(matrix.writeVariableCalls, 2);
  for (Index o = 0; o < 50; ++o) {
    EXPECT_EQ(matrix.getRaw<double>(1, o), values[o]);
    EXPECT_EQ(matrix.getRaw<double>(0, o), values[50 + o]);
  }
}

TEST(BlockAccess, WritesOnlyTheListedElementsAndTheLaterOfTwoWins) {
  // The first list names observation 7 twice; the second has 20 different observations in
  // descending order.
  for (std::vector<Index> observations : {std::vector<Index>{7, 3, 7}, spread(20)}) {
    SCOPED_TRACE(observations.size());
    MemoryMatrix matrix(2, 1000);
    number(matrix);
    std::vector<double> values;
    // The new values are negative and the numbered ones positive, so an element that was wrongly
    // written or wrongly left alone cannot pass. With {7, 3, 7}, variable 1 gets -1 and then -3 at
    // observation 7, and -3 must stay.
    for (std::size_t i = 0; i < observations.size() * 2; ++i) values.push_back(-1.0 - i);
    writeBlock(matrix, observations, {1, 0}, values.data());
    for (Index v = 0; v < 2; ++v) {
      // The variables are listed as {1, 0}, so variable 1 is column 0 of the values.
      const std::size_t k = v == 1 ? 0 : 1;
      for (Index o = 0; o < 1000; ++o) {
        double expected = numbered(v, o);
        // Runs on after a match, so the last listed duplicate sets the expected value.
        for (std::size_t j = 0; j < observations.size(); ++j) {
          if (observations[j] == o) expected = values[k * observations.size() + j];
        }
        EXPECT_EQ(matrix.getRaw<double>(v, o), expected) << v << " " << o;
      }
    }
  }
}

TEST(BlockAccess, AnIndexOutsideIsRefusedBeforeAnythingIsTouched) {
  MemoryMatrix matrix(2, 100);
  std::vector<double> values(4, -1.0);
  clearConsole();
  // Observation 1 is valid and comes first, yet it must not be written either: the whole list is
  // checked before the first access.
  expectErrorExit([&] { writeBlock(matrix, {1, 100}, {0, 1}, values.data()); });
  EXPECT_NE(consoleText().find("observation index 100"), std::string::npos);
  // Here the observations are fine and variable 2 is one past the end.
  expectErrorExit([&] { readBlock(matrix, {1, 2}, {0, 2}, values.data()); });
  EXPECT_EQ(matrix.readVariableCalls + matrix.readElementCalls, 0);
  EXPECT_EQ(matrix.writeVariableCalls + matrix.writeElementCalls, 0);
  EXPECT_EQ(values, std::vector<double>(4, -1.0));
}

TEST(BlockAccess, AnInterruptStopsBeforeTheNextVariable) {
  MemoryMatrix matrix(2, 10);
  const InterruptQuery previous = setInterruptQuery(answerYes);
  std::vector<double> values(20, -1.0);
  // EXPECT_THROW catches the exception, so the line that restores the previous query is still
  // reached.
  EXPECT_THROW(writeBlock(matrix, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1}, values.data()),
               Interrupted);
  setInterruptQuery(previous);
  EXPECT_EQ(matrix.readVariableCalls + matrix.writeVariableCalls, 0);
}

// Whole variables written with the range check in the conversion store the bytes, and report the
// values, that checking a copy first and writing it the plain way does: every type, its edge
// values, fractions, values out of range, NaN and R's NA (a NaN with a payload), through a view
// too; DOUBLE without NaN is written straight from the values.
TEST(BlockAccess, WritingInRangeAgreesWithCheckingACopyFirst) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double naBits;
  const std::uint64_t na = 0x7FF00000000007A2ULL;
  // The bits are copied because assigning the integer would convert its value instead of giving a
  // NaN with this payload.
  std::memcpy(&naBits, &na, sizeof na);
  const std::vector<double> column = {
      0,     1,      -1,     2.5,          nan,          naBits,        127,      128,
      255,   254,    -128,   -129,         65535,        65534,         32767,    -32768,
      1e300, -1e300, 1e-300, 4294967294.0, 4294967295.0, -2147483648.0, INFINITY, -INFINITY,
      0.1};
  for (unsigned short type :
       {UNSIGNED_SHORT_INT, SHORT_INT, UNSIGNED_INT, INT, FLOAT, DOUBLE, CHAR, UNSIGNED_CHAR}) {
    SCOPED_TRACE(dataTypeToString(type));
    for (bool withNaN : {true, false}) {
      std::vector<double> values;
      for (double v : column) {
        // v == v is false for a NaN, so the second round drops both NaNs and keeps 23 of the 25
        // values.
        if (withNaN || v == v) values.push_back(v);
      }
      const Index rows = static_cast<Index>(values.size());
      std::vector<double> twice(values);
      // The second column holds the same values in reverse, so each edge value is met at two
      // positions.
      twice.insert(twice.end(), values.rbegin(), values.rend());
      std::vector<Index> all;
      for (Index i = 0; i < rows; ++i) all.push_back(i);
      const std::vector<Index> variables = {2, 0};
      MemoryMatrix plain(3, rows, type);
      // There are at most 50 values, so 99 is no valid position and shows that none was reported.
      std::size_t firstPlain = 99;
      // The check may change values in place, so it works on a copy and twice stays untouched for
      // the combined way.
      std::vector<double> checked(twice);
      const std::size_t expected =
          fitToElementType(type, checked.data(), checked.size(), firstPlain);
      writeBlock(plain, all, variables, checked.data());
      MemoryMatrix fused(3, rows, type), viewed(3, rows, type);
      // Writes to the view land in viewed, whose bytes are compared below.
      FilteredMatrix view(viewed);
      for (AbstractMatrix* target :
           {static_cast<AbstractMatrix*>(&fused), static_cast<AbstractMatrix*>(&view)}) {
        // Reset for each target, so a position reported for the first cannot pass for the second.
        std::size_t first = 99;
        EXPECT_EQ(writeBlockInRange(*target, all, variables, twice.data(), first), expected);
        EXPECT_EQ(first, firstPlain);
        EXPECT_EQ(target->castWarningIssued, plain.castWarningIssued);
      }
      for (MemoryMatrix* m : {&fused, &viewed}) {
        // Variable 1 is not in the list and is compared too, so a stray write to it would show.
        for (Index v = 0; v < 3; ++v) {
          for (Index i = 0; i < rows; ++i) {
            // Comparing bytes lets equal NaNs match, which == would not, and tells NaNs with
            // different payloads apart.
            EXPECT_EQ(std::memcmp(m->element(v, i), plain.element(v, i), m->getElementSize()), 0)
                << "variable " << v << " value " << values[i];
          }
        }
      }
    }
  }
}
