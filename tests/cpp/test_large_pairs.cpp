#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compute/transposer.h"
#include "foundations/element_types.h"
#include "storage/file_format.h"
#include "storage/tarnel.h"
#include "support_storage_files.h"

namespace {

using LargePairTest = StorageFilesTest;

// 65,537 x 65,537 one-byte elements: just over 2^32, in a sparse data file of 4 GiB and a few
// bytes, of which the test writes a column and a row.
constexpr Index side = 65537;

TEST_F(LargePairTest, MoreThanTwoToThe32ElementsAreWrittenReadReopenedAndSaved) {
  const std::string base = path("big");
  initializeEmptyFile(base, side, side, UNSIGNED_CHAR, false);
  const FilePos elements = static_cast<FilePos>(side) * side;
  ASSERT_GT(elements, FilePos(0xFFFFFFFFu));
  {
    Tarnel matrix(base, 1, false);
    ASSERT_EQ(matrix.getNumVariables(), side);
    std::vector<unsigned char> column(side);
    for (Index o = 0; o < side; ++o) column[o] = static_cast<unsigned char>(o % 250);
    matrix.writeVariable(side - 1, column.data());
    unsigned char last = 7;
    matrix.writeElement(side - 1, side - 1, &last);
    std::vector<unsigned char> row(side);
    for (Index v = 0; v < side; ++v) row[v] = static_cast<unsigned char>(v % 200);
    matrix.writeObservation(side - 2, row.data());
  }
  Tarnel matrix(base, 1, true);
  std::vector<unsigned char> column(side);
  matrix.readVariable(side - 1, column.data());
  EXPECT_EQ(column[0], 0);
  EXPECT_EQ(column[1000], 1000 % 250);
  EXPECT_EQ(column[side - 2], (side - 1) % 200);  // the row written after the column
  EXPECT_EQ(column[side - 1], 7);
  std::vector<unsigned char> row(side);
  matrix.readObservation(side - 2, row.data());
  EXPECT_EQ(row[12345], 12345 % 200);
  unsigned char element = 0;
  matrix.readElement(side - 1, 1000, &element);
  EXPECT_EQ(element, 1000 % 250);

  // The header keeps the element count modulo 2^32; the index file is as for any pair.
  const std::string index = readFileBytes(base + ".tni");
  EXPECT_EQ(index.size(), sizeof(FileHeader) + std::size_t(NAMELENGTH) * (2 * std::size_t(side)));
  FileHeader header;
  std::memcpy(&header, index.data(), sizeof header);
  EXPECT_EQ(header.nelements, static_cast<std::uint32_t>(elements & 0xFFFFFFFFu));

  Index vars[] = {side - 1, 0};
  Index obs[] = {side - 1, 1000, side - 2};
  matrix.saveAs(path("part"), 2, 3, vars, obs);
  Tarnel part(path("part"), 1, true);
  unsigned char saved[3];
  part.readVariable(0, saved);
  EXPECT_EQ(saved[0], 7);
  EXPECT_EQ(saved[1], 1000 % 250);
  EXPECT_EQ(saved[2], (side - 1) % 200);
}

// 70,000 x 70,000 doubles: 39 GB written by the transposition. Run only when asked
// (QUENDRIX_LARGE_TESTS=1) on a disk with room for the source's data and the copy.
TEST_F(LargePairTest, ASparseDoublePairOfMoreThanTwoToThe32ElementsTransposes) {
  const char* asked = std::getenv("QUENDRIX_LARGE_TESTS");
  const Index n = 70000;
  const FilePos bytes = static_cast<FilePos>(n) * n * 8;
  struct statvfs disk;
  if (asked == nullptr || std::string(asked) != "1" || statvfs(path("").c_str(), &disk) != 0 ||
      static_cast<FilePos>(disk.f_bavail) * disk.f_frsize < 2 * bytes) {
    GTEST_SKIP() << "set QUENDRIX_LARGE_TESTS=1 on a disk with " << 2 * bytes / 1000000000
                 << " GB free to transpose a 70,000 x 70,000 DOUBLE pair";
  }
  initializeEmptyFile(path("wide"), n, n, DOUBLE, false);
  {
    Tarnel matrix(path("wide"), 1, false);
    std::vector<double> column(n, 0.0);
    column[n - 2] = 2.5;
    matrix.writeVariable(n - 1, column.data());
  }
  Transposer().process(path("wide"), path("tall"), false);
  Tarnel tall(path("tall"), 1, true);
  double value = 0;
  tall.readElement(n - 2, n - 1, &value);
  EXPECT_EQ(value, 2.5);
}

TEST_F(LargePairTest, CountsBeyondThirtyTwoBitsOrAnOversizedIndexFileAreStillRefused) {
  // The names alone of 134,217,727 variables pass the 4 GiB an index file can hold.
  EXPECT_THROW(initializeEmptyFile(path("wide"), 134217727, 1, CHAR, false), int);
  EXPECT_FALSE(headerOrDataExists(path("wide")));
}

}  // namespace
