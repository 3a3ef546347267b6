/*
 * Checks that disk room for a pair's data file is reserved ahead, without changing its contents,
 * and that a lack of room is reported before any copying. A file system of 2 MB mounted for one
 * test plays the full disk, which needs root; without it that test is skipped. Saving and
 * transposing onto that disk must fail with the same message and leave no files.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "compute/transposer.h"
#include "console_shim.h"
#include "foundations/element_types.h"
#include "storage/file_format.h"
#include "storage/pair_room.h"
#include "storage/tarnel.h"
#include "support_error_exit.h"
#include "support_publish.h"
#include "support_storage_files.h"

namespace {

// st_blocks counts units of 512 bytes whatever the block size of the file system. A sparse file
// has fewer bytes here than its length says.
FilePos allocatedBytes(const std::string& file) {
  struct stat status;
  stat(file.c_str(), &status);
  return static_cast<FilePos>(status.st_blocks) * 512;
}

// A file system of 2 MB of its own, for as long as the object lives: a disk that fills up.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& directory) : directory(directory) {
    mkdir(directory.c_str(), 0700);
    // The && chain attempts the mount only as root; mounted then tells the test whether to run and
    // the destructor whether there is something to unmount.
    mounted = geteuid() == 0 && mount("quendrix", directory.c_str(), "tmpfs", 0, "size=2m") == 0;
  }
  ~SmallDisk() {
    // A lazy unmount detaches the directory even if a file on it is still open.
    if (mounted) umount2(directory.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same directory a second time.
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::string directory;
  bool mounted = false;
};

using PairRoom = StorageFilesTest;

TEST_F(PairRoom, ReservesTheDataFileWithoutChangingIt) {
  const std::string base = path("m");
  initializeEmptyFile(base, 100, 1000, DOUBLE, false);
  const std::string data = base + ".tnd";
  const std::string before = readFileBytes(data);
  // Named by its .tni file here and by its bare base further down; both must lead to the same data
  // file.
  reservePairRoom(base + ".tni");
  EXPECT_EQ(readFileBytes(data), before);
  EXPECT_EQ(consoleText(), "");
  // The contents have been checked by now; only the claim about allocated blocks depends on the
  // file system.
  if (allocatedBytes(data) < before.size()) {
    GTEST_SKIP() << "this file system cannot reserve room natively";
  }
  // Reserving again finds nothing missing.
  reservePairRoom(base);
  EXPECT_EQ(readFileBytes(data), before);
}

TEST_F(PairRoom, AMissingPairIsReported) {
  expectErrorExit([&] { reservePairRoom(path("none")); });
  EXPECT_EQ(consoleText(), "Data file not exists: " + path("none") + ".tnd\n");
}

TEST_F(PairRoom, ADiskWithoutRoomIsReportedWithTheRoomNeededAndFree) {
  SmallDisk disk(path("disk"));
  if (!disk.mounted) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string small = disk.directory + "/small";
  // 512 * 256 * 8 is 1048576 bytes, half of the disk. Once they are reserved, the 2097152 bytes of
  // the large pair cannot fit beside them.
  initializeEmptyFile(small, 512, 256, DOUBLE, false);
  reservePairRoom(small);
  EXPECT_GE(allocatedBytes(small + ".tnd"), 1048576u);

  const std::string large = disk.directory + "/large";
  initializeEmptyFile(large, 512, 512, DOUBLE, false);
  // The page that holds the last byte is the one the data file has already.
  const FilePos needed = 2097152 - allocatedBytes(large + ".tnd");
  clearConsole();
  expectErrorExit([&] { reservePairRoom(large); });
  const std::string message = consoleText();
  // rfind from position 0 finds the text only at the very start. The number of free bytes is left
  // open, since it depends on what the file system itself uses.
  EXPECT_EQ(message.rfind("Not enough room on the disk for '" + large +
                              ".tnd': " + std::to_string(needed) + " bytes needed, ",
                          0),
            0u)
      << message;
  EXPECT_NE(message.find(" free.\n"), std::string::npos) << message;
  EXPECT_EQ(fileSize(large + ".tnd"), 2097152u);

  // Saves and transpositions onto that disk refuse before copying and leave nothing there.
  const std::string source = path("source");
  // The source lies outside the small disk, so only the destination can run out of room.
  initializeEmptyFile(source, 512, 512, DOUBLE, false);
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> makers = {
      {"save", [&](const std::string& to) { Tarnel(source, 1, true).saveAs(to); }},
      {"transposition", [&](const std::string& to) { Transposer().process(source, to, true); }},
  };
  for (const auto& make : makers) {
    SCOPED_TRACE(make.first);
    clearConsole();
    expectErrorExit([&] { make.second(disk.directory + "/copy"); });
    EXPECT_EQ(consoleText().rfind("Not enough room on the disk for '", 0), 0u) << consoleText();
    EXPECT_FALSE(headerOrDataExists(disk.directory + "/copy"));
    EXPECT_EQ(temporariesIn(disk.directory), std::vector<std::string>{});
  }
}

}  // namespace
