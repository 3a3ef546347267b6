/*
 * Checks how Tarnel moves element data between its file and a cache window, a run of neighbouring
 * variables held in memory. Tests fill a pair with numbers that encode their position, read or
 * write through the matrix, and compare both the values and the window reported by
 * getPrivateCacheData. A second object or a direct look at the file shows what reached the disk,
 * since the first object could answer from its window. The rest covers sizes of zero, refused
 * indexes and modes, short reads, failed writes and offsets beyond 32 bits.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "console_shim.h"
#include "foundations/element_types.h"
#include "storage/file_format.h"
#include "storage/tarnel.h"
#include "support_pairs.h"
#include "support_storage_files.h"

namespace {

using Doubles = std::vector<double>;

// Encodes where a value belongs and which round of writing it came from: variable 5, observation
// 3, generation 1 gives 10050003. Beyond 10000 observations single values repeat between
// variables, (0, 10000) and (1, 0) both being 10000, but whole variables still differ.
double valueAt(Index v, Index i, double generation) { return generation * 1e7 + v * 1e4 + i; }

Doubles variableOf(Index v, Index numObservations, double generation = 0) {
  Doubles values(numObservations);
  for (Index i = 0; i < numObservations; ++i) values[i] = valueAt(v, i, generation);
  return values;
}

// nvars is how many variables the window can hold; it covers from up to but not including to. A
// window with from 1 and to 0 is empty.
struct Window {
  Index nvars, from, to;
  bool operator==(const Window& other) const {
    return nvars == other.nvars && from == other.from && to == other.to;
  }
};

// Lets gtest print the windows of a failed comparison as numbers.
std::ostream& operator<<(std::ostream& out, const Window& w) {
  return out << "{" << w.nvars << ", " << w.from << ", " << w.to << "}";
}

Window windowOf(Tarnel& matrix) {
  Window w;
  matrix.getPrivateCacheData(&w.nvars, &w.from, &w.to);
  return w;
}

class TarnelCacheTest : public StorageFilesTest {
 protected:
  // A DOUBLE pair whose element (v, i) is valueAt(v, i, 0), written straight to the data file.
  std::string makePair(Index numVariables, Index numObservations) {
    std::string base = path("m");
    initializeEmptyFile(base, numVariables, numObservations, DOUBLE, true);
    // in and out together keep the file that initializeEmptyFile made; variables then follow one
    // another, so element (v, i) lies at byte (v * numObservations + i) * 8.
    std::ofstream data(base + ".tnd", std::ios::binary | std::ios::in | std::ios::out);
    for (Index v = 0; v < numVariables; ++v) {
      Doubles values = variableOf(v, numObservations);
      data.write(reinterpret_cast<char*>(values.data()), numObservations * sizeof(double));
    }
    return base;
  }

  Doubles read(Tarnel& matrix, Index v) {
    Doubles values(matrix.getNumObservations());
    matrix.readVariable(v, values.data());
    return values;
  }
};

// 131072 * 8 bytes = 1048576 bytes, so a cache of n MB holds n such variables.
const Index ONE_MB_OF_DOUBLES = 131072;

TEST_F(TarnelCacheTest, WindowFollowsTheRequestedVariable) {
  std::string base = makePair(10, ONE_MB_OF_DOUBLES);
  Tarnel matrix(base, 3, true);
  EXPECT_EQ(matrix.getCacheSizeInMb(), 3u);
  EXPECT_EQ(windowOf(matrix), (Window{3, 0, 3}));
  // A variable outside the window becomes its middle: 5 gives 4 to 7. At the end of the matrix the
  // window is pushed back to stay full, so 9 gives 7 to 10, and 8 is then already inside and moves
  // nothing.
  const std::pair<Index, Window> steps[] = {
      {1, {3, 0, 3}}, {5, {3, 4, 7}}, {9, {3, 7, 10}}, {8, {3, 7, 10}}, {0, {3, 0, 3}}};
  for (auto& step : steps) {
    EXPECT_EQ(read(matrix, step.first), variableOf(step.first, ONE_MB_OF_DOUBLES));
    EXPECT_EQ(windowOf(matrix), step.second) << "after reading " << step.first;
  }
}

// A writer on the same pair changes the file behind the reader's window: what the reader
// then returns shows which variables its window kept and which it read anew.
TEST_F(TarnelCacheTest, MovingWindowKeepsTheOverlapAndReadsOnlyEnteringVariables) {
  // 16384 doubles are 128 KB, so 1 MB holds 8 variables.
  const Index observations = ONE_MB_OF_DOUBLES / 8;
  std::string base = makePair(100, observations);
  Tarnel reader(base, 1, true);
  ASSERT_EQ(windowOf(reader), (Window{8, 0, 8}));
  {
    Tarnel writer(base, 1);
    // The file now has generation 1 for variables 0 to 11, while the reader's window still holds 0
    // to 7 from generation 0.
    for (Index v = 0; v < 12; ++v) writer.writeVariable(v, variableOf(v, observations, 1).data());
  }
  EXPECT_EQ(read(reader, 5), variableOf(5, observations, 0));
  EXPECT_EQ(windowOf(reader), (Window{8, 0, 8}));

  // Variable 6 is inside the window but close to its end, so the window is centred on it: 6 - 4 =
  // 2. Variables 2 to 7 are kept, which is why 6 still shows generation 0, and 8 and 9 are read
  // from the file.
  EXPECT_EQ(read(reader, 6), variableOf(6, observations, 0));
  EXPECT_EQ(windowOf(reader), (Window{8, 2, 10}));
  EXPECT_EQ(read(reader, 7), variableOf(7, observations, 0));
  EXPECT_EQ(read(reader, 5), variableOf(5, observations, 0));
  EXPECT_EQ(windowOf(reader), (Window{8, 2, 10}));

  // Variable 8 entered with the previous move, after the writer had changed it, so it shows
  // generation 1. The window moves on to 8 - 4 = 4, and 7 is still the copy from the first window.
  EXPECT_EQ(read(reader, 8), variableOf(8, observations, 1));
  EXPECT_EQ(windowOf(reader), (Window{8, 4, 12}));
  EXPECT_EQ(read(reader, 7), variableOf(7, observations, 0));

  // Centring on 1 would start at -3, so the window starts at 0. Moving backwards keeps the overlap
  // too: 4 to 7 stay old, as 5 shows, while 0 to 3 are read anew, as 3 shows.
  EXPECT_EQ(read(reader, 1), variableOf(1, observations, 1));
  EXPECT_EQ(windowOf(reader), (Window{8, 0, 8}));
  EXPECT_EQ(read(reader, 5), variableOf(5, observations, 0));
  EXPECT_EQ(read(reader, 3), variableOf(3, observations, 1));

  // Nothing overlaps here, so the window is read afresh. The writer stopped at variable 11, hence
  // generation 0.
  EXPECT_EQ(read(reader, 99), variableOf(99, observations, 0));
  EXPECT_EQ(windowOf(reader), (Window{8, 92, 100}));
}

TEST_F(TarnelCacheTest, CacheSizeIsAdjustedToWhatTheWindowHolds) {
  // 200000 doubles: a variable of 1.53 MB.
  std::string base = makePair(3, 200000);
  Tarnel matrix(base, 1, true);
  // One variable is more than the 1 MB asked for. The window still holds one, and the reported
  // size goes up to 2.
  EXPECT_EQ(windowOf(matrix), (Window{1, 0, 1}));
  EXPECT_EQ(matrix.getCacheSizeInMb(), 2u);
  // Two variables take 3.05 MB and all three 4.58 MB. A request of 3 therefore holds one variable
  // and stays 3, and 4 holds two. Requests beyond what the three variables need come back as 5.
  struct Case {
    Index requested, expectedMb, nvars;
  };
  // 4096 MB would be 0 bytes in 32 bits, hence one variable.
  const Case cases[] = {{3, 3, 1}, {4, 4, 2}, {100, 5, 3}, {4096, 5, 3}, {4294967295u, 5, 3}};
  for (const Case& c : cases) {
    matrix.setCacheSizeInMb(c.requested);
    EXPECT_EQ(matrix.getCacheSizeInMb(), c.expectedMb) << c.requested;
    // A new size empties the window; it is filled by the next read. Reading the last variable then
    // pushes the window against the end, so with two variables it covers 1 to 3.
    EXPECT_EQ(windowOf(matrix), (Window{c.nvars, 1, 0})) << c.requested;
    EXPECT_EQ(read(matrix, 2), variableOf(2, 200000));
    EXPECT_EQ(windowOf(matrix), (Window{c.nvars, 3 - c.nvars, 3}));
  }
}

TEST_F(TarnelCacheTest, MatricesWithoutObservationsOrVariables) {
  {
    std::string base = makePair(4, 0);
    Tarnel matrix(base, 64);
    // Variables of 0 bytes all fit, so the window covers the 4 of them at a cache size of 0 MB.
    EXPECT_EQ(windowOf(matrix), (Window{4, 0, 4}));
    EXPECT_EQ(matrix.getCacheSizeInMb(), 0u);
    double none = 0;
    matrix.readVariable(3, &none);
    // Reading an empty variable succeeds, but writing or adding one is refused because observation
    // 0 does not exist. The refused addVariable must not raise the variable count.
    EXPECT_THROW(matrix.writeVariable(0, &none), int);
    EXPECT_THROW(matrix.addVariable(&none, "x"), int);
    EXPECT_EQ(consoleText(),
              "Observation number out of bounds (0 >= 0)\n"
              "Observation number out of bounds (0 >= 0)\n");
    EXPECT_EQ(matrix.getNumVariables(), 4u);
  }
  clearConsole();
  std::string base = makePair(0, 3);
  {
    Tarnel matrix(base, 64);
    // The window starts with room for no variable, so adding the first one must also make room for
    // it before it can be read back.
    EXPECT_EQ(windowOf(matrix).nvars, 0u);
    Doubles added = {1.5, 2.5, 3.5};
    matrix.addVariable(added.data(), "first");
    EXPECT_EQ(read(matrix, 0), added);
    EXPECT_EQ(matrix.readVariableName(0).name, std::string("first"));
  }
  Tarnel reopened(base, 64, true);
  EXPECT_EQ(elementsOf<double>(reopened), (Doubles{1.5, 2.5, 3.5}));
  EXPECT_EQ(consoleText(), "");
}

TEST_F(TarnelCacheTest, WritesGoToFileAndWindowAlike) {
  std::string base = makePair(3, 2);
  Tarnel matrix(base, 64);
  // The window covers the whole matrix, so a write that updated just the file would leave stale
  // values in the reads below. The second object at the end checks the file itself.
  ASSERT_EQ(windowOf(matrix), (Window{3, 0, 3}));
  double value = -7.25;
  matrix.writeElement(1, 1, &value);
  EXPECT_EQ(read(matrix, 1), (Doubles{valueAt(1, 0, 0), -7.25}));
  double back = 0;
  matrix.readElement(1, 1, &back);
  EXPECT_EQ(back, -7.25);

  Doubles column = {10, 20};
  matrix.writeVariable(2, column.data());
  EXPECT_EQ(read(matrix, 2), column);

  Tarnel other(base, 64, true);
  EXPECT_EQ(elementsOf<double>(other),
            (Doubles{valueAt(0, 0, 0), valueAt(0, 1, 0), valueAt(1, 0, 0), -7.25, 10, 20}));
}

TEST_F(TarnelCacheTest, ObservationsThroughASlidingWindow) {
  const Index observations = 200000;
  std::string base = makePair(4, observations);
  // At 1.53 MB per variable the window holds one of the four, so a row reaches across variables
  // outside it.
  Tarnel matrix(base, 1);
  Doubles row(4);
  matrix.readObservation(observations - 1, row.data());
  for (Index v = 0; v < 4; ++v) EXPECT_EQ(row[v], valueAt(v, observations - 1, 0));

  Doubles newRow = {-1, -2, -3, -4};
  matrix.writeObservation(5, newRow.data());
  matrix.readObservation(5, row.data());
  EXPECT_EQ(row, newRow);
  // Opened while the writer is still open: the new row must already be in the file without waiting
  // for closing.
  Tarnel other(base, 1, true);
  double element = 0;
  other.readElement(3, 5, &element);
  EXPECT_EQ(element, -4);
}

TEST_F(TarnelCacheTest, IndexesOutOfRangeAreRefusedBeforeAnyTransfer) {
  std::string base = makePair(3, 2);
  Tarnel matrix(base, 64);
  // The 99s show that a refused call put nothing in the caller's buffer, and the byte comparison
  // at the end shows the same for the file.
  Doubles buffer(3, 99);
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { matrix.readVariable(3, buffer.data()); }, "Variable number out of range (3 >= 3)\n"},
      {[&] { matrix.writeVariable(3, buffer.data()); }, "Variable number out of bounds (3 >= 3)\n"},
      {[&] { matrix.readElement(3, 0, buffer.data()); },
       "Variable number out of bounds (3 >= 3)\n"},
      {[&] { matrix.readElement(0, 2, buffer.data()); },
       "Observation number out of bounds (2 >= 2)\n"},
      {[&] { matrix.writeElement(0, 2, buffer.data()); },
       "Observation number out of bounds (2 >= 2)\n"},
      {[&] { matrix.readObservation(2, buffer.data()); },
       "Observation number out of bounds (2 >= 2)\n"},
      {[&] { matrix.writeObservation(2, buffer.data()); },
       "Observation number out of bounds (2 >= 2)\n"},
  };
  std::string data = readFileBytes(base + ".tnd");
  for (auto& c : cases) {
    clearConsole();
    EXPECT_THROW(c.first(), int);
    EXPECT_EQ(consoleText(), c.second);
    EXPECT_EQ(buffer, Doubles(3, 99));
  }
  EXPECT_EQ(readFileBytes(base + ".tnd"), data);
}

TEST_F(TarnelCacheTest, EveryWriteOnAReadOnlyObjectIsRefused) {
  std::string base = makePair(3, 2);
  std::string data = readFileBytes(base + ".tnd");
  Tarnel matrix(base, 64, true);
  Doubles buffer(3, 1);
  // The indexes are valid, so the read-only mode alone is the reason for refusal.
  const std::function<void()> writes[] = {
      [&] { matrix.writeVariable(0, buffer.data()); },
      [&] { matrix.writeElement(0, 0, buffer.data()); },
      [&] { matrix.writeObservation(0, buffer.data()); },
      [&] { matrix.addVariable(buffer.data(), "x"); },
  };
  for (auto& write : writes) {
    clearConsole();
    EXPECT_THROW(write(), int);
    EXPECT_EQ(consoleText(), "Trying to write to the readonly file.");
  }
  EXPECT_EQ(readFileBytes(base + ".tnd"), data);
  EXPECT_EQ(matrix.getNumVariables(), 3u);
}

TEST_F(TarnelCacheTest, AddedVariableIsReadableAtOnceAndRecordedAtClosing) {
  std::string base = makePair(3, 2);
  // 35 characters: a name record has 32 bytes including the terminator, so 31 are kept and "tail"
  // is cut with a message.
  std::string longName = std::string(31, 'n') + "tail";
  for (bool cached : {false, true}) {
    initializeEmptyFile(base, 3, 2, DOUBLE, true);
    {
      Tarnel matrix(base, 64);
      // The added name must be found both when it goes straight to the file and when it waits in
      // the cache.
      if (cached) matrix.cacheAllNames(true);
      Doubles added = {4, 5};
      clearConsole();
      matrix.addVariable(added.data(), longName);
      EXPECT_EQ(consoleText(),
                "Overflow of FixedChar (length of name > NAMELENGTH (32): " + longName + ".\n");
      EXPECT_EQ(matrix.getNumVariables(), 4u);
      // The data file grows at once to 4 * 2 * 8 = 64 bytes, while the matrix is still open.
      EXPECT_EQ(fileSize(base + ".tnd"), 64u);
      EXPECT_EQ(read(matrix, 3), added);
      EXPECT_EQ(matrix.readVariableName(3).name, std::string(31, 'n'));
    }
    Tarnel reopened(base, 64, true);
    EXPECT_EQ(reopened.getNumVariables(), 4u);
    EXPECT_EQ(variableNamesOf(reopened),
              (std::vector<std::string>{"1", "2", "3", std::string(31, 'n')}));
    EXPECT_EQ(elementsOf<double>(reopened), (Doubles{0, 0, 0, 0, 0, 0, 4, 5}));
  }
}

TEST_F(TarnelCacheTest, ShortReadsAreReported) {
  std::string base = makePair(3, 200000);
  Tarnel matrix(base, 1, true);
  // Cut after opening, so the size check of the opening has passed and the read itself has to
  // notice.
  std::filesystem::resize_file(base + ".tnd", 8);
  Doubles buffer(200000);
  EXPECT_THROW(matrix.readVariable(2, buffer.data()), int);
  EXPECT_EQ(consoleText(), "Inner error reading file.\n");
  // Nothing half-read is served afterwards.
  EXPECT_EQ(windowOf(matrix), (Window{1, 1, 0}));
  clearConsole();
  EXPECT_THROW(matrix.readElement(1, 0, buffer.data()), int);
  EXPECT_EQ(consoleText(), "Inner error reading file.\n");
  double first = 0;
  // Element (0, 0) lies in the 8 bytes that are left, so an earlier failure must not stop later
  // reads that can succeed.
  matrix.readElement(0, 0, &first);
  EXPECT_EQ(first, 0);
}

TEST_F(TarnelCacheTest, FailedDataWriteIsReportedAndLeavesTheHeaderAlone) {
  std::string base = makePair(10, 100);
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  // The default action of SIGXFSZ ends the process. Ignored, it lets the oversized write return an
  // error that can be reported.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  {
    Tarnel matrix(base, 64);
    // Files may not grow past the data file's size: appending a variable must fail.
    struct rlimit limited = old;
    // The data file already has 10 * 100 * 8 = 8000 bytes. Lowering the soft limit alone lets the
    // old value be restored.
    limited.rlim_cur = 8000;
    setrlimit(RLIMIT_FSIZE, &limited);
    Doubles added(100, 1);
    EXPECT_THROW(matrix.addVariable(added.data(), "x"), int);
    // Restored before anything else is written, such as whatever closing the matrix puts in its
    // files.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(consoleText(), "failed to write to data file: the file size limit was reached\n");
    EXPECT_EQ(matrix.getNumVariables(), 10u);
  }
  signal(SIGXFSZ, oldHandler);
  Tarnel reopened(base, 64, true);
  EXPECT_EQ(reopened.getNumVariables(), 10u);
}

// The data file passes 4 GiB; it is sparse, so only the written pages take room.
TEST_F(TarnelCacheTest, LastVariableOfADataFileLargerThan4GiB) {
  // 524288 * 1024 * 8 is exactly 2^32, so the last variable starts at 4 GiB. An offset computed in
  // 32 bits would wrap to 0 and hit variable 0, which is why that variable is checked for zeros
  // below.
  const Index observations = 1024, variables = 524289;
  std::string base = path("large");
  initializeEmptyFile(base, variables, observations, DOUBLE, false);
  ASSERT_GT(fileSize(base + ".tnd"), FilePos(1) << 32);
  const Index last = variables - 1;
  {
    Tarnel matrix(base, 1);
    Doubles values = variableOf(last, observations, 3);
    matrix.writeVariable(last, values.data());
    double element = -1;
    matrix.writeElement(last, 7, &element);
    values[7] = -1;
    EXPECT_EQ(read(matrix, last), values);
    double back = 0;
    matrix.readElement(last, observations - 1, &back);
    EXPECT_EQ(back, valueAt(last, observations - 1, 3));
    EXPECT_EQ(read(matrix, 0), Doubles(observations, 0));
  }
  std::ifstream data(base + ".tnd", std::ios::binary);
  // FilePos comes first so that the whole product is computed in the wide type: 4294967296 + 56 =
  // 4294967352, the byte where element 7 starts.
  data.seekg(static_cast<std::streamoff>(FilePos(last) * observations * 8 + 7 * 8));
  double onDisk = 0;
  data.read(reinterpret_cast<char*>(&onDisk), 8);
  EXPECT_EQ(onDisk, -1);
  data.close();
  std::filesystem::remove(base + ".tnd");
  std::filesystem::remove(base + ".tni");
}

}  // namespace
