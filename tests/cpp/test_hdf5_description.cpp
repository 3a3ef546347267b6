/*
 * Checks the HDF5 description generated for a data file: the checksum function against known
 * values, then the fields of one description, read back at fixed offsets.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundations/element_types.h"
#include "storage/hdf5_description.h"
#include "support_error_exit.h"

namespace {

TEST(Hdf5Description, ChecksumsAreLookup3) {
  // The values of the hash's author's own driver.
  EXPECT_EQ(lookup3(nullptr, 0), 0xdeadbeefu);
  const char* text = "Four score and seven years ago";
  EXPECT_EQ(lookup3(reinterpret_cast<const unsigned char*>(text), std::strlen(text)), 0x17770551u);
}

TEST(Hdf5Description, NamesTheDataFileAndEndsWhereItsSuperblockSays) {
  const std::string dataFile = "/some/where/pair.tnd";
  const std::vector<unsigned char> file = hdf5Description(dataFile, 4, 3, UNSIGNED_CHAR);
  // The fields read below end at byte 48, so a shorter result must stop the test here.
  ASSERT_GT(file.size(), 48u);
  EXPECT_EQ(std::memcmp(file.data(), "\x89HDF\r\n\x1a\n", 8), 0);
  std::uint64_t end = 0;
  // The end address is stored low byte first, so the loop starts from the highest byte.
  for (int k = 7; k >= 0; --k) end = (end << 8) | file[28 + k];
  EXPECT_EQ(end, file.size());
  std::uint32_t stored = 0;
  for (int k = 3; k >= 0; --k) stored = (stored << 8) | file[44 + k];
  // The checksum covers the 44 bytes before it.
  EXPECT_EQ(stored, lookup3(file.data(), 44));
  const std::string bytes(file.begin(), file.end());
  EXPECT_NE(bytes.find(dataFile + '\0'), std::string::npos);
  expectErrorExit([] { hdf5Description("d.tnd", 1, 1, 9); });
}

}  // namespace
