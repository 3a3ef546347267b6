/*
 * Pins down the on-disk layout of a matrix pair, a .tni index and a .tnd data file, along with the
 * helpers that create, name and measure such files. The creation tests call initializeEmptyFile in
 * a scratch directory, then load the raw bytes and pick the header and names out by offset.
 * Refusals print one message and throw an int, so those tests compare both the exception and the
 * exact console text. Console text accumulates, which is why a test that expects a second message
 * clears it first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "console_shim.h"
#include "foundations/element_types.h"
#include "foundations/logger.h"
#include "storage/file_format.h"
#include "support_storage_files.h"

namespace {

using FileFormatTest = StorageFilesTest;

// Copies the bytes instead of casting the pointer, because a string's buffer need not be aligned
// for FileHeader. The string must hold at least sizeof(FileHeader) bytes.
FileHeader headerOf(const std::string& bytes) {
  FileHeader header;
  std::memcpy(&header, bytes.data(), sizeof header);
  return header;
}

// Reads up to the first NUL, so filling bytes behind a short name are not part of the result.
std::string nameAt(const std::string& bytes, std::size_t offset) {
  return std::string(bytes.c_str() + offset);
}

// Switches a logger on for one scope and puts its earlier state back on exit, also when a failed
// ASSERT returns early.
struct EnabledLogger {
  Logger& logger;
  bool was;
  explicit EnabledLogger(Logger& which) : logger(which), was(which.enabled) {
    logger.enabled = true;
  }
  ~EnabledLogger() { logger.enabled = was; }
};

TEST_F(FileFormatTest, EmptyPairHasHeaderDefaultNamesAndZeroData) {
  std::string base = path("m");
  initializeEmptyFile(base, 3, 2, DOUBLE, false);

  std::string index = readFileBytes(base + ".tni");
  // The 48-byte header is followed by five names of 32 bytes, for 2 observations and 3 variables:
  // 208 bytes. This is an ASSERT because the checks below index into the string.
  ASSERT_EQ(index.size(), 48u + 32u * 5u);
  FileHeader header = headerOf(index);
  EXPECT_EQ(header.type, DOUBLE);
  EXPECT_EQ(header.padding, 0);
  EXPECT_EQ(header.nelements, 6u);
  EXPECT_EQ(header.numObservations, 2u);
  EXPECT_EQ(header.numVariables, 3u);
  EXPECT_EQ(header.bytesPerRecord, 8u);
  EXPECT_EQ(header.bitsPerRecord, 64u);
  EXPECT_EQ(header.namelength, 32u);
  for (std::uint32_t word : header.reserved) EXPECT_EQ(word, 0u);
  // Observation names come first, at 48 and 80; the variable names start at 48 + 2 * 32 = 112.
  EXPECT_EQ(nameAt(index, 48), "1");
  EXPECT_EQ(nameAt(index, 80), "2");
  EXPECT_EQ(nameAt(index, 112), "1");
  EXPECT_EQ(nameAt(index, 144), "2");
  EXPECT_EQ(nameAt(index, 176), "3");
  // The name "1" takes bytes 48 and 49 with its NUL, so byte 50 is the first filling byte. The
  // cast matters where plain char is signed and 0xAB would compare as a negative number.
  EXPECT_EQ(static_cast<unsigned char>(index[48 + 2]), 0xAB) << "record filling kept after NUL";

  // 6 elements of 8 bytes each, all zero.
  EXPECT_EQ(readFileBytes(base + ".tnd"), std::string(48, '\0'));
  EXPECT_EQ(consoleText(), "");
}

TEST_F(FileFormatTest, MatrixWithoutVariablesOrObservationsHasEmptyDataFile) {
  for (auto dims : {std::make_pair(0u, 4u), std::make_pair(4u, 0u)}) {
    // The variable count keeps the two base names apart (e0 and e4); with a shared name the second
    // round would be refused, as override is off.
    std::string base = path("e" + std::to_string(dims.first));
    initializeEmptyFile(base, dims.first, dims.second, INT, false);
    EXPECT_EQ(headerOf(readFileBytes(base + ".tni")).nelements, 0u);
    EXPECT_EQ(readFileBytes(base + ".tnd"), "");
  }
}

TEST_F(FileFormatTest, ExistingPairIsKeptWithoutOverrideAndReplacedWithIt) {
  std::string base = path("m");
  // Only the data file exists beforehand: half a pair is enough to refuse, and no index may appear
  // beside it.
  scratch.write("m.tnd", "old");
  EXPECT_THROW(initializeEmptyFile(base, 1, 1, CHAR, false), int);
  EXPECT_EQ(consoleText(), "File '" + base + "' already exists.\n");
  EXPECT_EQ(readFileBytes(base + ".tnd"), "old");
  EXPECT_FALSE(file_exists(base + ".tni"));

  clearConsole();
  initializeEmptyFile(base, 1, 1, CHAR, true);
  EXPECT_EQ(readFileBytes(base + ".tnd"), std::string(1, '\0'));
  EXPECT_EQ(readFileBytes(base + ".tni").size(), 48u + 64u);
  EXPECT_EQ(consoleText(), "");
}

TEST_F(FileFormatTest, RefusesBeforeTouchingFiles) {
  struct Case {
    Index variables, observations;
    unsigned short type;
    std::string message;
  };
  // In the second case 134217728 names of 32 bytes make exactly 4294967296 bytes, one more than 32
  // bits can count, even before the header is added.
  const Case cases[] = {
      {2, 2, 9, "file contains data of unknown type 9\n"},
      // Few elements, but the names alone would pass 4 GiB.
      {134217727, 1, CHAR,
       "Matrix of 134217727 variables and 1 observations is too large for the file format.\n"},
  };
  for (const Case& c : cases) {
    clearConsole();
    std::string base = path("big");
    // Override is on, so the refusal can only come from the type or the size.
    EXPECT_THROW(initializeEmptyFile(base, c.variables, c.observations, c.type, true), int);
    EXPECT_EQ(consoleText(), c.message);
    EXPECT_FALSE(headerOrDataExists(base));
  }
}

TEST_F(FileFormatTest, UncreatableFileIsReportedByName) {
  // The parent directory does not exist. The message names the .tni file, which shows that the
  // index is the first of the two to be attempted.
  std::string base = path("missing_dir/m");
  EXPECT_THROW(initializeEmptyFile(base, 2, 2, INT, false), int);
  EXPECT_EQ(consoleText(),
            "Can not create or write file '" + base + ".tni': No such file or directory.\n");
  EXPECT_FALSE(headerOrDataExists(base));
}

TEST_F(FileFormatTest, BaseNamesAndExistence) {
  // One suffix is cut, and only at the very end; a name with the suffix doubled comes back whole.
  const std::pair<const char*, const char*> names[] = {
      {"m.tni", "m"},
      {"m.tnd", "m"},
      {"m", "m"},
      {"m.tnd.x", "m.tnd.x"},
      {"a.tni.tni", "a.tni.tni"},
      {"dir/m.tnd", "dir/m"},
  };
  for (auto& name : names) EXPECT_EQ(extract_base_file_name(name.first), name.second);

  scratch.write("d.tnd", "");
  EXPECT_TRUE(headerOrDataExists(path("d")));
  EXPECT_FALSE(headerOrDataExists(path("x")));
  EXPECT_TRUE(file_exists(path("")));
  EXPECT_EQ(fileSize(scratch.write("five", "12345")), 5u);
  // A missing file also reports size 0, so the size alone cannot tell it from an empty one.
  EXPECT_EQ(fileSize(path("none")), 0u);
}

TEST_F(FileFormatTest, PairNamesFoldDotsSlashesAndSuffixes) {
  // Only whole "." and ".." components are folded: "/a/x/../b/m.tnd" loses x and then its suffix,
  // giving "/a/b/m", while "..m" and ".m" are ordinary names. Going above the root stays at the
  // root.
  const std::pair<const char*, const char*> names[] = {
      {"/a/b/m.tni", "/a/b/m"},  {"/a/./b//m", "/a/b/m"}, {"/a/x/../b/m.tnd", "/a/b/m"},
      {"/a/b/m/..", "/a/b"},     {"/a/.", "/a"},         {"/a/b/", "/a/b"},
      {"/../a", "/a"},           {"/a/../..", "/"},      {"//a///b", "/a/b"},
      {"/a/..m/.m", "/a/..m/.m"},
  };
  for (auto& name : names) EXPECT_EQ(normalizedPairName(name.first), name.second) << name.first;
  // A relative name is taken from the working directory.
  EXPECT_EQ(normalizedPairName("./m.tni"), normalizedPairName("m"));
  EXPECT_EQ(normalizedPairName("m").front(), '/');
  // An empty name stays empty and is not turned into the working directory.
  EXPECT_EQ(normalizedPairName(""), "");
}

TEST_F(FileFormatTest, FixedCharKeepsAtMost31Characters) {
  FixedChar filled;
  for (char byte : filled.name) EXPECT_EQ(static_cast<unsigned char>(byte), 0xAB);

  // 31 characters and the NUL fill the 32 bytes exactly, so nothing is reported.
  std::string exact(31, 'a');
  EXPECT_EQ(std::string(FixedChar(exact).name), exact);
  EXPECT_EQ(consoleText(), "");

  // Of these 40 characters the first 31 are kept, while the message quotes the name in full.
  std::string longName = std::string(31, 'b') + "123456789";
  FixedChar cut(longName);
  EXPECT_EQ(std::string(cut.name), std::string(31, 'b'));
  EXPECT_EQ(consoleText(),
            "Overflow of FixedChar (length of name > NAMELENGTH (32): " + longName + ".\n");

  FixedChar shortName("ab");
  EXPECT_EQ(shortName.name[2], '\0');
  EXPECT_EQ(shortName.name[31], '\0');
}

TEST_F(FileFormatTest, HeaderPrintsSixLinesAndUnknownTypePrintsNothing) {
  EnabledLogger on(dbg);
  FileHeader header;
  EXPECT_EQ(header.namelength, 32u);
  EXPECT_EQ(header.type, 0);
  header.type = FLOAT;
  header.nelements = 6;
  header.numObservations = 2;
  header.numVariables = 3;
  header.bytesPerRecord = 4;
  header.bitsPerRecord = 32;
  header.print();
  EXPECT_EQ(consoleText(),
            "type = 5(FLOAT)\nnelements = 6\nnumObservations = 2\nnumVariables = 3;\n"
            "bytesPerRecord = 4;\nbitsPerRecord = 32;\n");
  clearConsole();
  header.type = 42;
  // The lookup of the type's name fails before any line is written, so the console stays empty
  // although the logger is on.
  EXPECT_THROW(header.print(), std::out_of_range);
  EXPECT_EQ(consoleText(), "");
}

TEST_F(FileFormatTest, FileTypeReadsAnyHeaderUnchecked) {
  std::string base = path("m");
  initializeEmptyFile(base, 4, 5, UNSIGNED_SHORT_INT, false);
  std::string name = base + ".tni";
  FileHeader header = get_file_type(name.data());
  EXPECT_EQ(header.type, UNSIGNED_SHORT_INT);
  EXPECT_EQ(header.numVariables, 4u);
  EXPECT_EQ(header.numObservations, 5u);

  std::string missing = path("none");
  EXPECT_THROW(get_file_type(missing.data()), int);
  EXPECT_EQ(consoleText(), "can not open file for reading\n");
}

TEST_F(FileFormatTest, BlockTransferMovesBytesAndLeavesShortReadFailed) {
  std::string file = scratch.write("block", "");
  // Opening for both reading and writing without truncation needs an existing file, hence the
  // empty one written first.
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  char text[] = "0123456789";
  blockWriteOrRead(stream, 10, text, true);
  // A file stream needs a seek between writing and reading. Bytes 2 to 9 are exactly the 8
  // requested, so the stream stays good.
  stream.seekg(2);
  char back[8] = {};
  blockWriteOrRead(stream, 8, back, false);
  EXPECT_TRUE(stream.good());
  EXPECT_EQ(std::string(back, 8), "23456789");
  stream.seekg(5);
  // Only 5 bytes remain from offset 5, so a request for 8 sets the fail state and gcount tells how
  // many arrived.
  blockWriteOrRead(stream, 8, back, false);
  EXPECT_TRUE(stream.fail());
  EXPECT_EQ(stream.gcount(), 5);
}

}  // namespace
