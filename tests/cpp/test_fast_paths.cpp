/*
 * Runs each fast way of reading a matrix beside a slow one and requires the same bits, the same
 * console text and the same refusals. Most tests build a file pair with makePair, open it as a
 * Tarnel, often wrap it in FilteredMatrix views, and compare the results through expectSame. The
 * slow side is either a loop of single element reads or a call qualified with AbstractMatrix::,
 * which skips the override. Console text is shared by all matrices, so it is cleared before each
 * call whose output is compared. Trace switches are global too and must be turned off again by the
 * test that sets them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compute/apply_engine.h"
#include "compute/block_access.h"
#include "console_shim.h"
#include "foundations/element_types.h"
#include "foundations/logger.h"
#include "storage/file_format.h"
#include "storage/tarnel.h"
#include "support_error_exit.h"
#include "support_storage_files.h"
#include "views/filtered_matrix.h"

// The fast paths (a variable converted in the window, elements gathered from the mapped data
// file, runs of observations, blocks of rows for the apply engine) against the plain path of
// element reads, on every element type with its edge values and missing values, views included.

namespace {

using Bytes = std::vector<unsigned char>;

template <class E>
void append(Bytes& bytes, E value) {
  // The value's bytes are copied in the machine's own order, the form that makePair later passes
  // to writeVariable.
  const auto* raw = reinterpret_cast<const unsigned char*>(&value);
  bytes.insert(bytes.end(), raw, raw + sizeof value);
}

// The stored edge values of each type, its missing value among them, one element after another.
Bytes edgeValues(unsigned short type) {
  Bytes bytes;
  // A type without a case would give an empty list, and makePair takes a remainder by the number
  // of edge values, so a type added to allTypes needs a case here as well.
  switch (type) {
    case UNSIGNED_SHORT_INT:
      for (std::uint16_t v : {0, 1, 65534, 65535, 32768}) append(bytes, v);
      break;
    case SHORT_INT:
      for (std::int16_t v : {0, -1, -32768, 32767, 32766}) append(bytes, v);
      break;
    case UNSIGNED_INT:
      for (std::uint32_t v : {0u, 1u, 4294967294u, 4294967295u, 2147483648u}) append(bytes, v);
      break;
    case INT:
      for (std::int32_t v :
           {0, -1, std::numeric_limits<std::int32_t>::min(), 2147483647, 2147483646}) {
        append(bytes, v);
      }
      break;
    case FLOAT:
      for (float v :
           {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY,
            std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(), 0.1f}) {
        append(bytes, v);
      }
      break;
    case DOUBLE:
      for (double v : {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), double(INFINITY),
                       -double(INFINITY), std::numeric_limits<double>::denorm_min(),
                       std::numeric_limits<double>::max(), -1e-300}) {
        append(bytes, v);
      }
      break;
    case CHAR:
      // The loop variable is declared signed because plain char is unsigned on some platforms,
      // where -1 and -128 would not keep their sign.
      for (signed char v : {0, -1, -128, 127, 126}) append(bytes, v);
      break;
    case UNSIGNED_CHAR:
      for (unsigned char v : {0, 1, 128, 255, 254}) append(bytes, v);
      break;
  }
  return bytes;
}

const unsigned short allTypes[] = {
    UNSIGNED_SHORT_INT, SHORT_INT, UNSIGNED_INT, INT, FLOAT, DOUBLE, CHAR, UNSIGNED_CHAR};

// Equal bits are required so that NaN matches NaN and 0 differs from -0, neither of which == can
// do.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Missing elements as the plain path gives them (NaN), or as missingAs.
double plainValue(AbstractMatrix& matrix, Index v, Index i, double missingAs) {
  double value;
  matrix.readElementAs(v, i, value);
  // A NaN is replaced even when missingAs is itself NaN. That leaves the one bit pattern of
  // nanValue in the expected values, which sameBits can compare.
  return std::isnan(value) ? missingAs : value;
}

void expectSame(const std::vector<double>& got, const std::vector<double>& expected,
                const std::string& what) {
  // ASSERT leaves this function when the sizes differ, since the loop would otherwise index past
  // the end of expected. The calling test carries on.
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_TRUE(sameBits(got[k], expected[k]))
        << what << " at " << k << ": " << got[k] << " != " << expected[k];
  }
}

double nanValue() {
  double nan;
  setNan(nan);
  return nan;
}

class FastPathsTest : public StorageFilesTest {
 protected:
  void SetUp() override {
    StorageFilesTest::SetUp();
    // Several tests compare the whole console text, so anything printed during the base set-up
    // must be gone before they start.
    clearConsole();
  }

  // A pair of the type whose elements cycle through its edge values, shifted per variable.
  std::string makePair(unsigned short type, Index numVariables, Index numObservations,
                       const std::string& name = "m") {
    std::string base = path(name);
    initializeEmptyFile(base, numVariables, numObservations, type, true);
    const Bytes edges = edgeValues(type);
    const std::size_t width = calcDataSize(type);
    const std::size_t count = edges.size() / width;
    Tarnel writer(base, 1);
    Bytes column(width * numObservations);
    for (Index v = 0; v < numVariables; ++v) {
      for (Index i = 0; i < numObservations; ++i) {
        // The start moves by one with each variable, so neighbouring variables differ and a read
        // from the wrong one shows up. For INT, with five edge values, variable 3 and observation
        // 4 take edge (3 + 4) % 5 = 2, the minimum. The writer is destroyed on return, before the
        // caller opens the pair.
        std::memcpy(column.data() + i * width, edges.data() + ((v + i) % count) * width, width);
      }
      writer.writeVariable(v, column.data());
    }
    return base;
  }

  // Every fast path of the matrix against its own element reads.
  void checkAgainstPlainPath(AbstractMatrix& matrix, const std::string& what) {
    // The index lists below need a matrix of at least three observations and two variables: they
    // use observation 2, variable 1 and a run starting at n - 2.
    const Index n = matrix.getNumObservations();
    const Index nvars = matrix.getNumVariables();
    const double nan = nanValue();
    // No edge value equals this number, and its fraction rules it out for the integer types, so a
    // substituted missing value can't be mistaken for data.
    const double missingAs = -12345.5;
    for (Index v = 0; v < nvars; ++v) {
      std::vector<double> plain(n), column(n);
      for (Index i = 0; i < n; ++i) plain[i] = plainValue(matrix, v, i, nan);
      matrix.readVariableAs(v, column.data());
      expectSame(column, plain, what + " readVariableAs");
      // The runs cover the whole variable, all but its first element, and the last two. With seven
      // observations their lengths are 7, 6 and 2.
      for (Index first : {Index(0), Index(1), n - 2}) {
        std::vector<double> run(n - first);
        matrix.readElementRunAs(v, first, n - first, run.data(), missingAs);
        std::vector<double> expected;
        for (Index i = first; i < n; ++i) expected.push_back(plainValue(matrix, v, i, missingAs));
        expectSame(run, expected, what + " readElementRunAs");
      }
    }
    // Reordered, repeated, and both block modes (gathered, then whole variables).
    const std::vector<Index> variables = {nvars - 1, 0, nvars - 1, 1};
    std::vector<std::vector<Index>> observationLists = {{n - 1, 0, 2, 2}, {}};
    for (Index i = 0; i < n; ++i) observationLists[1].push_back(n - 1 - i);
    for (const std::vector<Index>& observations : observationLists) {
      const std::size_t q = observations.size();
      std::vector<double> expected;
      // The block is laid out variable by variable: with q observations, element k of the j-th
      // requested variable sits at j * q + k. The repeated variable and the repeated observation
      // must each fill their own places.
      for (Index v : variables) {
        for (Index i : observations) expected.push_back(plainValue(matrix, v, i, missingAs));
      }
      std::vector<double> block(variables.size() * q);
      matrix.readElementBlockAs(variables.data(), static_cast<Index>(variables.size()),
                                observations.data(), static_cast<Index>(q), block.data(),
                                missingAs);
      expectSame(block, expected, what + " readElementBlockAs");
      std::vector<double> viaBlock(variables.size() * q);
      // readBlock takes the observations first and the variables second, the reverse of
      // readElementBlockAs, and must still fill the block in the same layout.
      readBlock(matrix, observations, variables, viaBlock.data(), missingAs);
      expectSame(viaBlock, expected, what + " readBlock of " + std::to_string(q));
    }
    // A row: the bytes of each variable's element.
    const std::size_t width = matrix.getElementSize();
    for (Index i : {Index(0), n - 1}) {
      Bytes row(width * nvars), expected(width * nvars);
      matrix.readObservation(i, row.data());
      // The expected row is put together one element at a time at a stride of width. Both sides
      // hold stored bytes, so missing values are compared in their stored form without any
      // conversion.
      for (Index v = 0; v < nvars; ++v) matrix.readElement(v, i, expected.data() + v * width);
      EXPECT_EQ(row, expected) << what << " readObservation " << i;
    }
  }
};

TEST_F(FastPathsTest, EveryTypeReadsAsThePlainPathDoes) {
  for (unsigned short type : allTypes) {
    SCOPED_TRACE(dataTypeToString(type));
    std::string base = makePair(type, 5, 7);
    Tarnel matrix(base, 1, true);
    checkAgainstPlainPath(matrix, "pair");
    FilteredMatrix identity(matrix);
    checkAgainstPlainPath(identity, "identity view");
    FilteredMatrix shuffled(matrix);
    shuffled.setFilteredArea({4, 0, 4, 2}, {6, 0, 3, 3, 1});
    checkAgainstPlainPath(shuffled, "shuffled view");
    FilteredMatrix nested(shuffled);
    nested.setFilteredArea({3, 1, 0}, {4, 2, 0, 1});
    checkAgainstPlainPath(nested, "view of a view");
    // The reads above must also be silent: a warning from either path would leave text here.
    EXPECT_EQ(consoleText(), "");
  }
}

// With the element traces on, the fast paths still run and write what the plain path of element
// reads writes, element by element, views and their nested matrices interleaved.
TEST_F(FastPathsTest, TracesOfTheFastPathsAreThePlainPaths) {
  const std::string base = makePair(INT, 3, 4);
  Tarnel pair(base, 1, true);
  FilteredMatrix view(pair);
  view.setFilteredArea({2, 0}, {3, 1, 1});
  // The cast offers the view as an AbstractMatrix, so it is wrapped as a nested matrix and not
  // handed to a copy constructor. The trace expected below depends on both levels being there.
  FilteredMatrix viewOfView(static_cast<AbstractMatrix&>(view));
  viewOfView.setFilteredArea({1, 0}, {2, 0});
  const std::vector<Index> variables = {1, 0};
  const std::vector<Index> observations = {1, 0};
  // These switches are global and stay on until the last line of the test, so an early return
  // added in between would leave traces in the console text of later tests.
  for (Logger* logger : {&deepDbg, &fmDbg}) logger->enabled = true;
  for (AbstractMatrix* matrix :
       std::initializer_list<AbstractMatrix*>{&pair, &view, &viewOfView}) {
    Bytes fast(16), plain(16);
    clearConsole();
    matrix->readElementBlock(variables.data(), 2, observations.data(), 2, fast.data());
    const std::string fastTrace = consoleText();
    clearConsole();
    // The qualified name calls the base class version without virtual dispatch, which gives the
    // plain trace for the same matrix and indexes.
    matrix->AbstractMatrix::readElementBlock(variables.data(), 2, observations.data(), 2,
                                             plain.data());
    EXPECT_EQ(fastTrace, consoleText());
    // Two empty traces would also be equal, so this makes sure that tracing was really on.
    EXPECT_NE(fastTrace, "");
    EXPECT_EQ(fast, plain);
    clearConsole();
    // The run fills only the first 8 of the 16 bytes. The rest still holds the block read before,
    // which is already known to be equal in both buffers, so comparing them whole is valid.
    matrix->readElementRun(0, 0, 2, fast.data());
    const std::string runTrace = consoleText();
    clearConsole();
    matrix->AbstractMatrix::readElementRun(0, 0, 2, plain.data());
    EXPECT_EQ(runTrace, consoleText());
    EXPECT_EQ(fast, plain);
  }
  clearConsole();
  Bytes row(8);
  viewOfView.readObservation(1, row.data());
  const std::string first = bufToString(INT, reinterpret_cast<char*>(row.data()), "NAN");
  const std::string second = bufToString(INT, reinterpret_cast<char*>(row.data() + 4), "NAN");
  // Each element is traced down through the levels. Element (0,1) of the outer view is (1,0) of
  // the inner one and (0,3) of the pair, at position 0 * 4 + 3 = 3. Element (1,1) becomes (0,0)
  // and then (2,3), at 2 * 4 + 3 = 11. The value is printed twice because both views end their
  // line with it.
  EXPECT_EQ(consoleText(), "readObservation(1);\n"
                           "FilteredMatrix::readElement(0,1) = FilteredMatrix::readElement(1,0) = "
                           "Tarnel.readElement(0,3), pos = 3, " + first + "\n" + first + "\n" +
                           "FilteredMatrix::readElement(1,1) = FilteredMatrix::readElement(0,0) = "
                           "Tarnel.readElement(2,3), pos = 11, " + second + "\n" + second + "\n");
  for (Logger* logger : {&deepDbg, &fmDbg}) logger->enabled = false;
}

// The window is a ring of slots: reads in any order, across every move, return the file's
// variables.
TEST_F(FastPathsTest, TheWindowServesEveryVariableInAnyOrder) {
  // At 8 bytes a double this makes each variable exactly 128 KB, and the hundred variables 12.5
  // MB.
  const Index observations = 131072 / 8;
  std::string base = makePair(DOUBLE, 100, observations);
  Tarnel window(base, 1, true);
  std::vector<Index> order;
  for (Index v = 0; v < 100; ++v) order.push_back(v);
  // The test comes before the decrement, so the body sees 99 down to 0 and the loop ends properly
  // even if Index is unsigned. Variable 99 is read twice in a row at the turn, and the random
  // jumps follow.
  for (Index v = 100; v-- > 0;) order.push_back(v);
  std::mt19937 random(7);
  for (int k = 0; k < 200; ++k) order.push_back(static_cast<Index>(random() % 100));
  std::vector<double> got(observations);
  for (Index v : order) {
    window.readVariable(v, got.data());
    // Every 997th element is checked, 17 in each variable, which reaches across the whole length
    // without an element read for all 16384.
    for (Index i = 0; i < observations; i += 997) {
      double element;
      window.readElement(v, i, &element);
      ASSERT_TRUE(sameBits(got[i], element)) << v << " " << i;
    }
  }
}

// The mapping sees every write at once, also a variable that made the data file longer.
TEST_F(FastPathsTest, GatheredElementsSeeWritesAndGrowth) {
  std::string base = makePair(INT, 3, 4);
  Tarnel matrix(base, 64);
  const std::vector<Index> all = {0, 1, 2, 3};
  std::vector<double> block(4);
  const Index first = 0;
  // This first read comes before any write on purpose: whatever it sets up for gathering must
  // still be right after the write and the added variable below.
  matrix.readElementBlockAs(&first, 1, all.data(), 4, block.data(), -1.0);
  double value = 77;
  matrix.writeElementAs(0, 2, value);
  matrix.readElementBlockAs(&first, 1, all.data(), 4, block.data(), -1.0);
  EXPECT_EQ(block[2], 77);
  std::vector<std::int32_t> added = {5, 6, 7, 8};
  // The fourth variable takes the data from 48 to 64 bytes, so the next read lies beyond the end
  // that the earlier reads knew.
  matrix.addVariable(added.data(), "added");
  const Index last = 3;
  matrix.readElementBlockAs(&last, 1, all.data(), 4, block.data(), -1.0);
  EXPECT_EQ(block, (std::vector<double>{5, 6, 7, 8}));
  // The first matrix is still open, so its added variable must already be visible to a second one.
  // The run starts at observation 1 and gives 6, 7, 8; block[2] held 7 before, so an old value
  // can't pass for the expected 8.
  Tarnel reader(base, 64, true);
  reader.readElementRunAs(3, 1, 3, block.data(), -1.0);
  EXPECT_EQ(block[2], 8);
}

// A data file cut behind the matrix's back is read, and its short read reported, the plain way.
TEST_F(FastPathsTest, ACutDataFileIsReportedNotMapped) {
  std::string base = makePair(DOUBLE, 3, 200000);
  Tarnel matrix(base, 1, true);
  const std::vector<Index> observations = {0, 5};
  std::vector<double> block(6);
  const std::vector<Index> variables = {0, 1, 2};
  // A successful read comes first, so the file is cut after the matrix has already been used and
  // not before it was opened.
  readBlock(matrix, observations, variables, block.data());
  const std::vector<double> before = block;
  // Exactly variable 0 remains, 200000 doubles of 8 bytes. On POSIX systems, touching a mapped
  // page that lies wholly past the end of its file raises a signal, so the length has to be
  // noticed before the mapped data is used.
  std::filesystem::resize_file(base + ".tnd", 8 * 200000);
  clearConsole();
  expectErrorExit([&] { readBlock(matrix, observations, variables, block.data()); });
  EXPECT_EQ(consoleText(), "Inner error reading file.\n");
  clearConsole();
  expectErrorExit([&] { matrix.readElementRunAs(1, 0, 2, block.data(), 0.0); });
  EXPECT_EQ(consoleText(), "Inner error reading file.\n");
  std::vector<Index> first = {0};
  readBlock(matrix, observations, first, block.data());
  // Variable 0 was not cut, so it must still be readable after two failed reads. block[1] is its
  // observation 5, as it was in the first read.
  EXPECT_TRUE(sameBits(block[1], before[1]));
}

// Bad indexes are refused with the message of the first bad element of the plain path, before
// anything is read.
TEST_F(FastPathsTest, RefusalsMatchThePlainPath) {
  std::string base = makePair(SHORT_INT, 3, 4);
  Tarnel matrix(base, 64, true);
  FilteredMatrix view(matrix);
  view.setFilteredArea({2, 0}, {3, 1, 1});
  struct Case {
    AbstractMatrix* matrix;
    std::vector<Index> variables;
    std::vector<Index> observations;
  };
  // The view has two variables and three observations, so variable 2 and observation 3 are bad
  // there although the pair has both. The first case has a bad variable and a bad observation
  // together, which checks which one is reported; others have good elements before the bad one.
  const Case cases[] = {
      {&matrix, {3, 0}, {0, 9}}, {&matrix, {0, 3}, {0, 1}}, {&matrix, {1, 0}, {2, 4}},
      {&view, {2, 0}, {0}},      {&view, {0, 1}, {1, 3}},   {&view, {0, 5}, {0}},
  };
  for (const Case& c : cases) {
    std::vector<short> out(c.variables.size() * c.observations.size(), 99);
    clearConsole();
    expectErrorExit([&] {
      c.matrix->AbstractMatrix::readElementBlock(
          c.variables.data(), static_cast<Index>(c.variables.size()), c.observations.data(),
          static_cast<Index>(c.observations.size()), out.data());
    });
    const std::string plain = consoleText();
    clearConsole();
    // The plain path may have stored some good elements before it met the bad one, so the buffer
    // is filled again for the fast path, which must leave it alone. 99 is not among the edge
    // values of the type.
    std::fill(out.begin(), out.end(), 99);
    expectErrorExit([&] {
      c.matrix->readElementBlock(c.variables.data(), static_cast<Index>(c.variables.size()),
                                 c.observations.data(), static_cast<Index>(c.observations.size()),
                                 out.data());
    });
    EXPECT_EQ(consoleText(), plain);
    EXPECT_EQ(out, std::vector<short>(out.size(), 99));
  }
  for (AbstractMatrix* m :
       {static_cast<AbstractMatrix*>(&matrix), static_cast<AbstractMatrix*>(&view)}) {
    // A run of four from 1 starts inside and passes the end, at observation 4 in the pair and at 3
    // in the view. A start at 7 is already outside both.
    for (Index first : {Index(1), Index(7)}) {
      std::vector<short> out(8);
      clearConsole();
      expectErrorExit([&] { m->AbstractMatrix::readElementRun(0, first, 4, out.data()); });
      const std::string plain = consoleText();
      clearConsole();
      expectErrorExit([&] { m->readElementRun(0, first, 4, out.data()); });
      EXPECT_EQ(consoleText(), plain);
    }
  }
}

std::vector<std::string> namesOf(AbstractMatrix& matrix, bool variables, Index first, Index count,
                                 bool plain) {
  std::vector<FixedChar> records(count);
  if (plain) {
    // The plain flag selects the base class version by its qualified name, so one helper serves
    // both sides of the comparison.
    matrix.AbstractMatrix::readNameRange(variables, first, count, records.data());
  } else {
    matrix.readNameRange(variables, first, count, records.data());
  }
  std::vector<std::string> names;
  for (const FixedChar& record : records) names.push_back(record.name);
  return names;
}

// Names read in runs are those read one by one, cached or not, through views dense and sparse;
// a range past the end is refused as the first name past it is.
TEST_F(FastPathsTest, NameRangesAreTheNamesOneByOne) {
  std::string base = makePair(CHAR, 300, 3);
  {
    // The inner scope destroys the writer before the matrix that reads the names is opened.
    Tarnel writer(base, 1);
    for (Index v = 0; v < 300; ++v) {
      writer.writeVariableName(v, FixedChar("variable " + std::to_string(v)));
    }
    writer.writeObservationName(1, FixedChar("second"));
  }
  Tarnel matrix(base, 1, true);
  FilteredMatrix dense(matrix), sparse(matrix);
  // The dense view keeps its variables close together, between 3 and 9, but out of order and with
  // a repeat. The sparse one spreads three over all 300.
  dense.setFilteredArea({5, 3, 4, 4, 9}, {2, 0});
  sparse.setFilteredArea({299, 0, 150}, {1});
  for (bool cached : {false, true}) {
    matrix.cacheAllNames(cached);
    for (AbstractMatrix* m :
         {static_cast<AbstractMatrix*>(&matrix), static_cast<AbstractMatrix*>(&dense),
          static_cast<AbstractMatrix*>(&sparse)}) {
      const Index nvars = m->getNumVariables(), nobs = m->getNumObservations();
      EXPECT_EQ(namesOf(*m, true, 0, nvars, false), namesOf(*m, true, 0, nvars, true));
      EXPECT_EQ(namesOf(*m, true, 1, nvars - 2, false), namesOf(*m, true, 1, nvars - 2, true));
      EXPECT_EQ(namesOf(*m, false, 0, nobs, false), namesOf(*m, false, 0, nobs, true));
      for (const std::pair<Index, Index>& range :
           {std::make_pair(nvars - 1, Index(2)), std::make_pair(nvars + 1, Index(1))}) {
        clearConsole();
        expectErrorExit([&] { namesOf(*m, true, range.first, range.second, true); });
        const std::string plain = consoleText();
        clearConsole();
        expectErrorExit([&] { namesOf(*m, true, range.first, range.second, false); });
        EXPECT_EQ(consoleText(), plain);
      }
    }
  }
  // The checks above only show that two paths agree, so this one pins the names themselves, in the
  // order of the view.
  EXPECT_EQ(namesOf(sparse, true, 0, 3, false),
            (std::vector<std::string>{"variable 299", "variable 0", "variable 150"}));
}

// Rows served from blocks of rows, or reduced variable by variable, give what one row at a time
// gives: across blocks and a short last one, for the conversions (blocks only) and the sums (a
// value per row fits the cache's room, unless there are very many rows).
TEST_F(FastPathsTest, RowApplyEqualsRowByRow) {
  struct Case {
    Index numVariables, numObservations;
    std::vector<const char*> methods;
  };
  // 1 MB of doubles is 1000 rows of 131 variables: blocks of 1000, the last one of 500. 70000
  // rows of sums take more than the room for a value per row: blocks of 43690 rows.
  const Case cases[] = {
      {132, 2500, {"sum", "prod", "sumpower", "quendrix_impute_prob_2_quendrix_mach_dose"}},
      {3, 70000, {"sum", "sumpower"}}};
  for (const Case& c : cases) {
    for (unsigned short type : {DOUBLE, SHORT_INT}) {
      SCOPED_TRACE(dataTypeToString(type));
      std::string base = makePair(type, c.numVariables, c.numObservations);
      Tarnel matrix(base, 1, true);
      FilteredMatrix view(matrix);
      std::vector<Index> variables, observations;
      for (Index v = 0; v < c.numVariables; v += 2) variables.push_back(v);
      // The view takes every second variable plus variable 0 once more, and its observations run
      // backwards, so its rows are neither contiguous nor in file order.
      variables.push_back(0);
      for (Index i = c.numObservations; i-- > 0;) observations.push_back(i);
      view.setFilteredArea(variables, observations);
      for (AbstractMatrix* m :
           {static_cast<AbstractMatrix*>(&matrix), static_cast<AbstractMatrix*>(&view)}) {
        for (const char* name : c.methods) {
          SCOPED_TRACE(name);
          // The result is dereferenced without a check, so each name in the cases must be one that
          // findMethod knows.
          const MethodEntry& method = *findMethod(name);
          const double power = 3;
          ApplyEngine engine(*m, method, 1, 1, &power);
          std::vector<double> results(engine.shape().totalValues());
          // The buffer writes through a pointer into results, so results must not be resized
          // between here and the comparison.
          ApplyBuffer buffer(results.data(), engine.shape());
          engine.run(buffer);
          const Index length = m->getNumVariables();
          std::vector<double> row(length), out(engine.shape().stepValues() + 1), expected;
          for (Index i = 0; i < m->getNumObservations(); ++i) {
            ASSERT_TRUE(getDataNew(m, row.data(), length, i, 1));
            std::uint32_t count, outLength;
            method.wrapper(row.data(), length, out.data(), &count, &outLength, 1, &power);
            // The wrapper sets count and outLength, and their product is the number of values this
            // row gave. They are appended in row order, which is the layout the engine's results
            // must have.
            expected.insert(expected.end(), out.begin(), out.begin() + count * outLength);
          }
          // The comparison is exact and floating-point addition depends on its order, so the
          // engine must combine the variables in the same order as the wrapper does, even when it
          // goes through them variable by variable.
          expectSame(results, expected, name);
        }
      }
    }
  }
}

}  // namespace
