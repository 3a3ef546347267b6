/*
 * Exercises opening, closing, naming and mode switching of Tarnel, a matrix kept in an index file
 * (.tni) and a data file (.tnd). Objects share process-wide state: the registers of open files and
 * of files open for writing, and a pool of file handles. The tests check that state after
 * successful, refused and failed openings. Names take one of two paths, straight to the index file
 * or through a cache written at closing, and several tests read the raw index bytes to tell which
 * path was taken. Console text is compared exactly, so it is cleared between failures.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console_shim.h"
#include "foundations/element_types.h"
#include "storage/abstract_matrix.h"
#include "storage/file_format.h"
#include "storage/file_handle_pool.h"
#include "storage/tarnel.h"
#include "support_pairs.h"
#include "support_storage_files.h"

namespace {

using Names = std::vector<std::string>;

// Opening with in and out together keeps the existing contents; out alone would truncate the file
// before the patch is written.
void patchFile(const std::string& file, std::streamoff offset, const void* bytes, std::size_t n) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(offset);
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(n));
}

void appendByte(const std::string& file) {
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out.put('\0');
}

// Building the string from c_str() stops at the first zero byte, so a 32-byte name record comes
// back as just its text. The offset must lie inside the file.
std::string recordAt(const std::string& indexFile, std::size_t offset) {
  return std::string(readFileBytes(indexFile).c_str() + offset);
}

// Each test starts with a closed pair of 3 variables and 2 observations of DOUBLE. The data file
// has 3 * 2 * 8 = 48 bytes. The index has a 48-byte header and then 32-byte name records,
// observations first: 48 + 32 * (2 + 3) = 208 bytes. Variable v is therefore record 2 + v.
class TarnelTest : public StorageFilesTest {
 protected:
  void SetUp() override {
    StorageFilesTest::SetUp();
    base = path("m");
    initializeEmptyFile(base, 3, 2, DOUBLE, false);
    index = base + ".tni";
  }
  std::string base;
  std::string index;
};

TEST_F(TarnelTest, OpensUnderAnySpellingAndKeepsTheGivenName) {
  for (std::string name : {base, base + ".tni", base + ".tnd"}) {
    Tarnel matrix(name, 1, true);
    EXPECT_EQ(matrix.getFileName(), name);
    EXPECT_EQ(matrix.getNumVariables(), 3u);
    EXPECT_EQ(matrix.getNumObservations(), 2u);
    EXPECT_EQ(matrix.getElementType(), DOUBLE);
    EXPECT_EQ(matrix.getElementSize(), 8);
    EXPECT_EQ(matrix.castToAbstractMatrix(), &matrix);
    EXPECT_FALSE(matrix.castWarningIssued);
    // Registration goes by the pair, not the spelling: base counts as open even when the object
    // was given a suffix. The matrix closes at the end of each round, which the check after the
    // loop relies on.
    EXPECT_TRUE(AbstractMatrix::isOpen(base));
  }
  EXPECT_FALSE(AbstractMatrix::isOpen(base));
  EXPECT_EQ(consoleText(), "");
}

TEST_F(TarnelTest, OneWriterPerPairWhateverTheSpelling) {
  // Held by pointer so that reset() can close it in the middle of the test, before the next writer
  // opens.
  auto writer = std::make_unique<Tarnel>(base, 1);
  EXPECT_THROW(Tarnel(base + ".tni", 1), int);
  EXPECT_EQ(consoleText(), "File " + base + ".tni is already opened.\n");
  {
    // A reader may join a writer. Its closing at the end of this block must leave the writer's
    // registration in place, which the size of 1 below confirms.
    Tarnel reader(base + ".tnd", 1, true);
    EXPECT_EQ(variableNamesOf(reader), (Names{"1", "2", "3"}));
  }
  writer->writeVariableName(0, FixedChar("still usable"));
  EXPECT_EQ(AbstractMatrix::fileNamesOpenForWriting.size(), 1u);
  writer.reset();
  Tarnel again(base + ".tni", 1);
  EXPECT_EQ(again.readVariableName(0).name, std::string("still usable"));
}

TEST_F(TarnelTest, FailedOpeningReleasesRegistrationAndHandles) {
  // The widths of these constants match the byte counts given to patchFile: 2 bytes for the fields
  // at offsets 0 and 20, 4 bytes for those at 4 and 16.
  const std::uint16_t seven = 7, twelve = 12, unknownType = 9;
  const std::uint32_t wrongCount = 5, nineBytes = 9;
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::function<std::string()> message;
  };
  std::string data = base + ".tnd";
  const Case cases[] = {
      {"no index", [&] { std::remove(index.c_str()); },
       [&] { return "Index file not exists: " + index + "\n"; }},
      {"no data", [&] { std::remove(data.c_str()); },
       [&] { return "Data file not exists: " + data + "\n"; }},
      {"index one byte long", [&] { appendByte(index); },
       [&] { return "Index file " + index + " size(209) differs from the expected(208)\n"; }},
      {"data one element short", [&] { std::filesystem::resize_file(data, 40); },
       [] { return std::string("Data file size (40) differs from the expected (48)\n [3,2]\n"); }},
      {"nelements", [&] { patchFile(index, 4, &wrongCount, 4); },
       [] {
         return std::string(
             "Number of variables (3) and observations (2) do not multiply to nelements(5) "
             "(file integrity issue?)\n");
       }},
      {"seven bits", [&] { patchFile(index, 20, &seven, 2); },
       [] {
         return std::string(
             "Size in bytes/bits do not match or bit-size of char !=8 or non-byte recods (file "
             "integrity issue?)");
       }},
      {"twelve bits", [&] { patchFile(index, 20, &twelve, 2); },
       [] {
         return std::string(
             "Size in bytes/bits do not match or bit-size of char !=8 or non-byte recods (file "
             "integrity issue?)");
       }},
      {"width", [&] { patchFile(index, 16, &nineBytes, 4); },
       [] {
         return std::string(
             "System data type size (8) and file data type size (9) do not match.\n");
       }},
      {"type", [&] { patchFile(index, 0, &unknownType, 2); },
       [] { return std::string("file contains data of unknown type 9\n"); }},
      {"short header", [&] { std::filesystem::resize_file(index, 10); },
       [&] {
         // Ten bytes end before the width field at offset 16. The read failure is reported first,
         // and the checks that follow then see a width of 0, hence two messages.
         return "Failed to read datainfo from file:" + index + "\n" +
                "System data type size (8) and file data type size (0) do not match.\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Damage stays on disk and may even delete a file, so the pair is rebuilt before the next
    // case.
    initializeEmptyFile(base, 3, 2, DOUBLE, true);
    c.damage();
    // Both modes meet the same damaged files, so the writable attempt must leave them as they are
    // for the read-only one to give the same message.
    for (bool readOnly : {false, true}) {
      clearConsole();
      EXPECT_THROW(Tarnel(base, 1, readOnly), int);
      EXPECT_EQ(consoleText(), c.message());
      EXPECT_TRUE(AbstractMatrix::fileNamesOpenForWriting.empty());
      EXPECT_TRUE(AbstractMatrix::fileNamesOpen.empty());
      EXPECT_TRUE(ReusableFileHandle::openHandles.empty());
    }
  }
  initializeEmptyFile(base, 3, 2, DOUBLE, true);
  Tarnel repaired(base, 1);
  EXPECT_EQ(repaired.getNumVariables(), 3u);
}

TEST_F(TarnelTest, UncachedNamesGoToTheFileAtOnce) {
  Tarnel matrix(base, 1);
  matrix.writeVariableName(2, FixedChar("third"));
  matrix.writeObservationName(1, FixedChar("second"));
  // Record 1 is observation 1. Below, record 4 is variable 2, after the two observation records:
  // 48 + 32 * 4 = 176.
  EXPECT_EQ(recordAt(index, 48 + 32 * 1), "second");
  EXPECT_EQ(recordAt(index, 48 + 32 * 4), "third");
  EXPECT_EQ(variableNamesOf(matrix), (Names{"1", "2", "third"}));
  EXPECT_EQ(observationNamesOf(matrix), (Names{"1", "second"}));

  // Another object on the pair reads every uncached name from the file.
  Tarnel reader(base, 1, true);
  EXPECT_EQ(reader.readVariableName(2).name, std::string("third"));
}

TEST_F(TarnelTest, NameIndexesOutOfRange) {
  Tarnel matrix(base, 1);
  // The indexes are the first ones past the end: 3 for variables, 2 for observations.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { matrix.readVariableName(3); }, "trying to get name of var out of range"},
      {[&] { matrix.readObservationName(2); }, "trying to get name of obs out of range"},
      {[&] { matrix.writeVariableName(3, FixedChar("x")); },
       "Trying to set name of vars out of range (3)\n\n\n"},
      {[&] { matrix.writeObservationName(2, FixedChar("x")); },
       "Trying to set name of obs out of range (2)\n\n\n"},
  };
  for (auto& c : cases) {
    clearConsole();
    EXPECT_THROW(c.first(), int);
    EXPECT_EQ(consoleText(), c.second);
  }
}

TEST_F(TarnelTest, CachedNamesReachTheFileAtClosingUnlessDropped) {
  {
    Tarnel matrix(base, 1);
    matrix.cacheAllNames(true);
    // Asking for the cache twice must work like asking once.
    matrix.cacheAllNames(true);
    matrix.writeVariableName(0, FixedChar("kept"));
    // The file still holds the default name while the object already returns the new one; the
    // record changes when the matrix closes.
    EXPECT_EQ(recordAt(index, 48 + 32 * 2), "1");
    EXPECT_EQ(matrix.readVariableName(0).name, std::string("kept"));
  }
  EXPECT_EQ(recordAt(index, 48 + 32 * 2), "kept");
  {
    Tarnel matrix(base, 1);
    matrix.cacheAllNames(true);
    matrix.writeObservationName(0, FixedChar("dropped"));
    // Switching the cache off discards pending names instead of saving them, so the next read gets
    // the old name from the file.
    matrix.cacheAllNames(false);
    EXPECT_EQ(matrix.readObservationName(0).name, std::string("1"));
  }
  EXPECT_EQ(recordAt(index, 48), "1");
  {
    Tarnel matrix(base, 1);
    matrix.cacheAllNames(true);
    // With this set, a cached name is also written to the file at once. The check runs while the
    // matrix is open, so closing cannot be what stored it.
    matrix.setUpdateNamesOnWrite(true);
    matrix.writeObservationName(1, FixedChar("now"));
    EXPECT_EQ(recordAt(index, 48 + 32), "now");
  }
  EXPECT_EQ(consoleText(), "");
}

TEST_F(TarnelTest, ReadOnlyNameChangesNeverReachTheFile) {
  std::string before = readFileBytes(index);
  {
    Tarnel matrix(base, 1, true);
    // Without a cache a read-only object has nowhere to keep the name: the call is ignored without
    // an error. With the cache on, the second change lives in memory until closing.
    matrix.writeVariableName(0, FixedChar("lost"));
    EXPECT_EQ(matrix.readVariableName(0).name, std::string("1"));
    matrix.cacheAllNames(true);
    matrix.writeVariableName(0, FixedChar("memory"));
    EXPECT_EQ(matrix.readVariableName(0).name, std::string("memory"));
  }
  EXPECT_EQ(readFileBytes(index), before);
  EXPECT_EQ(consoleText(), "");
}

TEST_F(TarnelTest, RecordWithoutTerminatorIsCut) {
  // Fills the whole record of variable 0, leaving no zero byte to end the name. Both the uncached
  // and the cached read must stop at 31 characters, which leaves room for the terminator.
  patchFile(index, 48 + 32 * 2, std::string(32, 'x').data(), 32);
  Tarnel matrix(base, 1, true);
  EXPECT_EQ(matrix.readVariableName(0).name, std::string(31, 'x'));
  matrix.cacheAllNames(true);
  EXPECT_EQ(matrix.readVariableName(0).name, std::string(31, 'x'));
}

TEST_F(TarnelTest, SwitchingModesReopensAndMovesTheWriterRegistration) {
  Tarnel matrix(base, 1, true);
  // Asking for the mode the object already has succeeds and must not register it as a writer.
  EXPECT_TRUE(matrix.setReadOnly(true));
  EXPECT_TRUE(AbstractMatrix::fileNamesOpenForWriting.empty());

  EXPECT_TRUE(matrix.setReadOnly(false));
  EXPECT_EQ(AbstractMatrix::fileNamesOpenForWriting.size(), 1u);
  matrix.cacheAllNames(true);
  matrix.writeVariableName(1, FixedChar("two"));
  EXPECT_TRUE(matrix.setReadOnly(false));

  // Closing for the switch saved the cached name; reopening leaves names uncached.
  EXPECT_TRUE(matrix.setReadOnly(true));
  EXPECT_TRUE(AbstractMatrix::fileNamesOpenForWriting.empty());
  EXPECT_EQ(recordAt(index, 48 + 32 * 3), "two");
  // The object is now read-only with uncached names, so this change is dropped and the read below
  // returns what the file holds.
  matrix.writeVariableName(1, FixedChar("not stored"));
  EXPECT_EQ(matrix.readVariableName(1).name, std::string("two"));
  EXPECT_EQ(consoleText(), "");
}

TEST_F(TarnelTest, SwitchToWritableRefusedWhileAnotherWriterHoldsThePair) {
  Tarnel writer(base + ".tni", 1);
  Tarnel reader(base, 1, true);
  // The writer was registered under the .tni spelling, yet it blocks the switch; the message
  // quotes the reader's own spelling.
  EXPECT_THROW(reader.setReadOnly(false), int);
  EXPECT_EQ(consoleText(), "File " + base + " is already opened.\n");
  // The refusal comes before closing: the reader is still open and usable.
  EXPECT_EQ(variableNamesOf(reader), (Names{"1", "2", "3"}));
  EXPECT_TRUE(AbstractMatrix::isOpen(base));
}

TEST_F(TarnelTest, SwitchToWritableOnFilesThatCannotBeUpdated) {
  Tarnel matrix(base, 1, true);
  // The open stream outlives the file's name, but the file can no longer be opened for update.
  std::remove(index.c_str());
  // A second writer makes the switch throw, but files that cannot be updated make it return false,
  // and the object stays open for reading.
  EXPECT_FALSE(matrix.setReadOnly(false));
  EXPECT_EQ(consoleText(), "Can't open " + base + "for writing. \n");
  EXPECT_EQ(matrix.readVariableName(2).name, std::string("3"));
  EXPECT_TRUE(AbstractMatrix::fileNamesOpenForWriting.empty());
}

TEST_F(TarnelTest, FailedReopeningLeavesAnInertClosedObject) {
  Tarnel matrix(base, 1);
  // The data file shrinks from 48 to 8 bytes while open. The switch closes the files and then
  // fails the size check on reopening, so there is no earlier state to go back to. With 0
  // variables left, even index 0 must throw.
  std::filesystem::resize_file(base + ".tnd", 8);
  EXPECT_THROW(matrix.setReadOnly(true), int);
  EXPECT_TRUE(AbstractMatrix::fileNamesOpen.empty());
  EXPECT_TRUE(ReusableFileHandle::openHandles.empty());
  EXPECT_EQ(matrix.getNumVariables(), 0u);
  double value = 0;
  EXPECT_THROW(matrix.readVariable(0, &value), int);
  EXPECT_THROW(matrix.readVariableName(0), int);
}

// Relative names meet a change of working directory (R's setwd) while matrices are open.
TEST_F(TarnelTest, RelativeNamesSurviveAChangeOfWorkingDirectory) {
  const std::filesystem::path start = std::filesystem::current_path();
  std::filesystem::create_directory(path("a"));
  std::filesystem::create_directory(path("b"));
  writePair<double>(path("a/m"), 1, 1, DOUBLE, {1.0});
  writePair<double>(path("b/m"), 1, 1, DOUBLE, {2.0});
  {
    std::filesystem::current_path(path("a"));
    // Both matrices are called "m" but are different files. The writer in a must not clash with
    // the reader in b, and each must keep reading its own files: index and data for two pairs make
    // 4 handles.
    Tarnel inA("m", 1);
    std::filesystem::current_path(path("b"));
    Tarnel inB("m", 1, true);
    EXPECT_EQ(elementsOf<double>(inB), std::vector<double>{2.0});
    EXPECT_EQ(elementsOf<double>(inA), std::vector<double>{1.0});
    EXPECT_EQ(ReusableFileHandle::openHandles.size(), 4u);
  }
  // Closing after the move gave back the registrations taken in a.
  std::filesystem::current_path(path("a"));
  { Tarnel again("m", 1); }
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow.
  std::filesystem::current_path(start);
  EXPECT_EQ(consoleText(), "");
}

}  // namespace
