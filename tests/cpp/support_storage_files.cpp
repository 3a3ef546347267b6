/*
 * Compares the sizes of the storage layer's global registries before and after each test, and
 * reads whole files for byte comparisons.
 */
#include "support_storage_files.h"

#include <fstream>
#include <iterator>

#include "console_shim.h"
#include "storage/abstract_matrix.h"
#include "storage/file_handle_pool.h"

void StorageFilesTest::SetUp() {
  clearConsole();
  // Sizes are compared with those at the start, so entries left by an earlier test do not fail
  // this one.
  handlesAtStart = ReusableFileHandle::openHandles.size();
  writersAtStart = AbstractMatrix::fileNamesOpenForWriting.size();
  openAtStart = AbstractMatrix::fileNamesOpen.size();
}

void StorageFilesTest::TearDown() {
  EXPECT_EQ(ReusableFileHandle::openHandles.size(), handlesAtStart) << "pooled streams left open";
  EXPECT_EQ(AbstractMatrix::fileNamesOpenForWriting.size(), writersAtStart)
      << "writer registrations left behind";
  EXPECT_EQ(AbstractMatrix::fileNamesOpen.size(), openAtStart) << "open registrations left";
}

// A file that cannot be opened reads as an empty string.
std::string readFileBytes(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
