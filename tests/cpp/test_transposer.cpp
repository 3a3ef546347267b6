/*
 * Checks that transposing a stored matrix moves element (variable v, observation o) to (variable
 * o, observation v), from the in-memory transpose_part through copy_data on raw data files up to
 * process, which handles a .tni and .tnd pair with its names. Sources are mostly filled with
 * numbers that encode their position, so the expected value at a place can be recomputed. Other
 * tests cover refused destinations, which must stay byte for byte as they were, and the disk space
 * reserved for the result.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compute/transposer.h"
#include "console_shim.h"
#include "foundations/element_types.h"
#include "foundations/logger.h"
#include "foundations/progress.h"
#include "storage/file_format.h"
#include "storage/pair_room.h"
#include "storage/tarnel.h"
#include "support_pairs.h"
#include "support_publish.h"
#include "support_tools.h"

namespace {

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A distinct value for every element, so that a misplaced element cannot go unnoticed.
int valueAt(Index variable, Index observation) {
  // Distinct while observation stays below 100000: variable 2, observation 24999 gives 224999.
  // Variables from 21475 on would overflow an int.
  return static_cast<int>(variable) * 100000 + static_cast<int>(observation);
}

// Elements lie variable by variable, so with 4 observations the element (2, 1) sits at index 2 * 4
// + 1 = 9.
std::vector<int> numberedElements(Index numVariables, Index numObservations) {
  std::vector<int> values;
  for (Index v = 0; v < numVariables; ++v) {
    for (Index o = 0; o < numObservations; ++o) values.push_back(valueAt(v, o));
  }
  return values;
}

struct TransposerTest : ::testing::Test {
  ScratchDir dir;
  void SetUp() override { clearConsole(); }

  // Every element (variable o, observation v) of the result is (variable v, observation o) of
  // the numbered source.
  void expectTransposedNumbers(const std::string& name, Index sourceVariables,
                               Index sourceObservations) {
    Tarnel result(name, 1, true);
    // The sizes must match first, because the loops below index values by them. A failed ASSERT
    // leaves just this helper, not the calling test.
    ASSERT_EQ(result.getNumVariables(), sourceObservations);
    ASSERT_EQ(result.getNumObservations(), sourceVariables);
    ASSERT_EQ(result.getElementType(), INT);
    std::vector<int> values = elementsOf<int>(result);
    Index wrong = 0;
    for (Index o = 0; o < sourceObservations; ++o) {
      for (Index v = 0; v < sourceVariables; ++v) {
        // For a 3 x 4 source, o = 1 and v = 2 read index 1 * 3 + 2 = 5, which must hold 200001.
        // Mismatches are counted so that a broken run over 75000 elements gives one failure
        // message.
        if (values[static_cast<std::size_t>(o) * sourceVariables + v] != valueAt(v, o)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
};

TEST(TransposePart, TurnsRowsIntoColumnsForEveryWidth) {
  for (unsigned int width : {1u, 2u, 3u, 4u, 8u}) {
    // Element e is width bytes all equal to e, so 1 2 3 / 4 5 6 must become 1 4 / 2 5 / 3 6.
    std::vector<char> source;
    for (char e = 1; e <= 6; ++e) source.insert(source.end(), width, e);
    std::vector<char> destination(source.size(), 0);
    // Three columns and two rows: the element at row i, column j goes to j * 2 + i, so the 4 at
    // row 1, column 0 moves from index 3 to index 1.
    Transposer().transpose_part(source.data(), destination.data(), 3, 2, width);
    std::vector<char> expected;
    for (char e : {1, 4, 2, 5, 3, 6}) expected.insert(expected.end(), width, e);
    EXPECT_EQ(destination, expected) << "width " << width;
  }
}

TEST(TransposePart, LargerThanOneTileKeepsEveryElement) {
  // 9100 elements stay below 65536, so the 16-bit values are all distinct.
  const Index columns = 130, rows = 70;
  std::vector<std::uint16_t> source(columns * rows);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint16_t>(i);
  std::vector<std::uint16_t> destination(source.size());
  Transposer().transpose_part(source.data(), destination.data(), columns, rows, 2);
  for (Index i = 0; i < rows; ++i) {
    for (Index j = 0; j < columns; ++j) {
      ASSERT_EQ(destination[j * rows + i], source[i * columns + j]);
    }
  }
}

TEST_F(TransposerTest, CopyDataWalksPartialBlocksOfBothSides) {
  // In blocks of 4: 7 x 10 has pages of 4, 4 and 2 observations and of 4 and 3 variables;
  // 9 x 3 reads whole variables, 3 x 9 writes whole variables.
  struct Case {
    Index numVariables, numObservations;
  };
  for (Case c : {Case{7, 10}, Case{9, 3}, Case{3, 9}, Case{4, 4}}) {
    std::vector<int> values = numberedElements(c.numVariables, c.numObservations);
    std::string source = dir.write(
        "s.tnd",
        std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(int)));
    std::string destination = dir.write("d.tnd", "stale bytes beyond the transposed data......");
    Transposer transposer;
    transposer.square_size = 4;
    transposer.copy_data(source, destination, c.numVariables, c.numObservations, sizeof(int));

    std::string bytes = fileBytes(destination);
    // An exact size is required before the memcpy, which could otherwise overrun result.
    ASSERT_EQ(bytes.size(), values.size() * sizeof(int));
    std::vector<int> result(values.size());
    std::memcpy(result.data(), bytes.data(), bytes.size());
    for (Index o = 0; o < c.numObservations; ++o) {
      for (Index v = 0; v < c.numVariables; ++v) {
        // In the 7 x 10 case, element (2, 5) moves from index 2 * 10 + 5 = 25 to 5 * 7 + 2 = 37
        // and holds 200005.
        EXPECT_EQ(result[o * c.numVariables + v], valueAt(v, o))
            << c.numVariables << " x " << c.numObservations;
      }
    }
  }
  EXPECT_EQ(consoleText(), "");
}

TEST_F(TransposerTest, CopyDataReportsADataFileItCannotOpen) {
  Transposer transposer;
  EXPECT_THROW(transposer.copy_data(dir.path("none.tnd"), dir.path("d.tnd"), 2, 2, 4), int);
  EXPECT_EQ(consoleText(), "Can not open data file '" + dir.path("none.tnd") + "' for reading\n");

  clearConsole();
  // 16 bytes are the full 2 x 2 elements of 4 bytes, so the missing directory alone causes the
  // failure.
  std::string source = dir.write("s.tnd", std::string(16, '\0'));
  std::string unwritable = dir.path("no_such_dir/d.tnd");
  EXPECT_THROW(transposer.copy_data(source, unwritable, 2, 2, 4), int);
  EXPECT_EQ(consoleText(),
            "Can not open data file '" + unwritable + "' for writing: No such file or directory\n");

  // A data file shorter than its header says ends the copy instead of writing stale bytes.
  clearConsole();
  // 12 bytes hold three of the four elements.
  std::string truncated = dir.write("short.tnd", std::string(12, '\0'));
  EXPECT_THROW(transposer.copy_data(truncated, dir.path("d.tnd"), 2, 2, 4), int);
  EXPECT_EQ(consoleText(), "Can not read data file '" + truncated + "'\n");
}

TEST_F(TransposerTest, ThreeBlocksOfObservationsReachEveryElement) {
  // With the default block size of 10000 the observations split into 10000, 10000 and 5000.
  const Index numVariables = 3, numObservations = 25000;
  std::string source = dir.path("wide");
  writePair(source, numVariables, numObservations, INT,
            numberedElements(numVariables, numObservations));
  Transposer transposer;
  ASSERT_EQ(transposer.square_size, 10000u);
  transposer.process(source, dir.path("tall"), false);
  expectTransposedNumbers(dir.path("tall"), numVariables, numObservations);
}

TEST_F(TransposerTest, DefaultDestinationSwapsDataAndNames) {
  std::string source = dir.path("m");
  writePair(source, 3, 4, INT, numberedElements(3, 4), {"v1", "v2", "v3"},
            {"o1", "o2", "o3", "o4"});
  // Without a destination, process drops the .tni suffix and appends _transposed to the source
  // name.
  Transposer().process(source + ".tni");

  std::string result = dir.path("m_transposed");
  expectTransposedNumbers(result, 3, 4);
  Tarnel transposed(result, 1, true);
  EXPECT_EQ(variableNamesOf(transposed), (std::vector<std::string>{"o1", "o2", "o3", "o4"}));
  EXPECT_EQ(observationNamesOf(transposed), (std::vector<std::string>{"v1", "v2", "v3"}));
  Tarnel original(source, 1, true);
  EXPECT_EQ(elementsOf<int>(original), numberedElements(3, 4));
}

TEST_F(TransposerTest, ExistingDestinationIsRefusedUnlessOverwriting) {
  std::string source = dir.path("m");
  writePair(source, 2, 3, INT, numberedElements(2, 3));
  std::string destination = dir.path("m_transposed");
  writePair(destination, 1, 1, INT, std::vector<int>{7});
  std::string before = fileBytes(destination + ".tni") + fileBytes(destination + ".tnd");

  clearConsole();
  EXPECT_THROW(Transposer().process(source), int);
  EXPECT_EQ(consoleText(), "File already exists: " + destination + "\n");
  EXPECT_EQ(fileBytes(destination + ".tni") + fileBytes(destination + ".tnd"), before);
  // A refused run must leave no name behind in this static collection, which outlives the call.
  EXPECT_TRUE(AbstractMatrix::fileNamesOpen.empty());

  // With overwriting allowed, the 1 x 1 pair gives way to a result of 3 variables and 2
  // observations.
  Transposer().process(source, destination, true);
  expectTransposedNumbers(destination, 2, 3);
}

TEST_F(TransposerTest, DestinationOpenInThisProcessIsRefusedBeforeAnyWrite) {
  std::string source = dir.path("m");
  writePair(source, 2, 3, INT, numberedElements(2, 3));
  std::string destination = dir.path("busy");
  writePair(destination, 1, 1, INT, std::vector<int>{7});
  std::string before = fileBytes(destination + ".tni") + fileBytes(destination + ".tnd");
  {
    // reader keeps the destination open until the closing brace; even with overwriting allowed,
    // the files must not be replaced under it.
    Tarnel reader(destination, 1, true);
    clearConsole();
    EXPECT_THROW(Transposer().process(source, destination, true), int);
    EXPECT_EQ(consoleText(), "File " + destination + " is open: close it before replacing it.\n");
    EXPECT_EQ(reader.getNumVariables(), 1u);
  }
  EXPECT_EQ(fileBytes(destination + ".tni") + fileBytes(destination + ".tnd"), before);

  // Onto itself the source is the open pair.
  clearConsole();
  EXPECT_THROW(Transposer().process(source, source, true), int);
  EXPECT_EQ(consoleText(), "File " + source + " is open: close it before replacing it.\n");
  Tarnel original(source, 1, true);
  EXPECT_EQ(elementsOf<int>(original), numberedElements(2, 3));
}

TEST_F(TransposerTest, EmptySourcesGiveSwappedEmptyPairs) {
  struct Case {
    Index numVariables, numObservations;
  };
  for (Case c : {Case{0, 5}, Case{4, 0}, Case{0, 0}}) {
    std::string source = dir.path("e");
    writePair(source, c.numVariables, c.numObservations, INT, std::vector<int>{});
    // The cases share their file names, which is why process is told to overwrite.
    Transposer().process(source, dir.path("et"), true);
    Tarnel result(dir.path("et"), 1, true);
    EXPECT_EQ(result.getNumVariables(), c.numObservations);
    EXPECT_EQ(result.getNumObservations(), c.numVariables);
    EXPECT_EQ(fileSize(dir.path("et.tnd")), 0u);
  }
}

}  // namespace

namespace {

// lookAtReservation receives nothing but a fraction, so the folder and its findings pass through
// these variables. reservationHeld starts true and is only ever cleared, so it proves something
// only together with a positive reservationLooks.
std::string reservationFolder;
bool reservationHeld = true;
int reservationLooks = 0;

// The file holds bytes of the disk for all of its `size` bytes (its own size by default).
bool fullyAllocated(const std::string& fileName, std::uint64_t size = 0) {
  // st_blocks counts units of 512 bytes, so a sparse file shows fewer than its length needs:
  // 2097152 bytes take at least 4096 units. A missing file, or a length other than size, gives
  // false.
  struct stat status;
  if (stat(fileName.c_str(), &status) != 0) return false;
  if (size == 0) size = static_cast<std::uint64_t>(status.st_size);
  return static_cast<std::uint64_t>(status.st_size) == size &&
         static_cast<std::uint64_t>(status.st_blocks) * 512 >= size;
}

// Looks at the temporary data file while the blocks are being written.
void lookAtReservation(double fraction) {
  if (fraction >= 1) return;
  for (const std::string& name : temporariesIn(reservationFolder)) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tnd") == 0) {
      ++reservationLooks;
      // 64 x 4096 doubles of 8 bytes are 2097152 bytes; the temporary file must have that full
      // length at each look, however few blocks are written.
      if (!fullyAllocated(reservationFolder + "/" + name, 64 * 4096 * 8)) reservationHeld = false;
    }
  }
}

}  // namespace

TEST_F(TransposerTest, TheDestinationKeepsItsReservedRoomWhileBlocksAreWritten) {
  const std::string probe = dir.path("probe");
  initializeEmptyFile(probe, 64, 4096, DOUBLE, true);
  reservePairRoom(probe);
  // Where the probe stays sparse even after reservePairRoom, the real check could not pass either,
  // so the test is skipped.
  if (!fullyAllocated(probe + DATA_FILE_SUFFIX)) GTEST_SKIP() << "no native reservation here";
  const std::string source = dir.path("s");
  writePair<double>(source, 64, 4096, DOUBLE, std::vector<double>(64 * 4096, 2.0));
  reservationFolder = dir.path("");
  // lookAtReservation adds its own slash, so the last character of the folder path is dropped.
  reservationFolder.pop_back();
  Transposer transposer;
  transposer.square_size = 16;
  ProgressReporter previous = setProgressReporter(lookAtReservation);
  transposer.process(source, dir.path("t"), true);
  // The earlier reporter goes back in before the checks, so later tests do not call
  // lookAtReservation.
  setProgressReporter(previous);
  EXPECT_GT(reservationLooks, 0);
  EXPECT_TRUE(reservationHeld);
}
