/*
 * Verifies that file handles share streams: getHandle calls with the same path and mode lead to
 * one realHandler, which counts its uses and leaves the pool at the last close. A handle keeps its
 * own curPos, so sharers read independently and one sharer's failed read does not disturb another.
 * The pool outlives a single test, so stream counts are compared with a value taken at the start,
 * and the handles are closed explicitly to bring the count back.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>

#include "storage/file_format.h"
#include "storage/file_handle_pool.h"
#include "support_storage_files.h"

namespace {

using FileHandlePoolTest = StorageFilesTest;

// Repeats the alphabet, so blocks read from different places differ: offset 16 starts with 'Q' and
// offset 100 with 'W' (100 % 26 = 22).
std::string numbered(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>('A' + i % 26);
  return text;
}

TEST_F(FileHandlePoolTest, SameFileAndModeShareOneStreamUntilTheLastClose) {
  std::string file = scratch.write("f", "abc");
  Index before = ReusableFileHandle::testGetNumHandles();
  ReusableFileHandle first = ReusableFileHandle::getHandle(file, true);
  ReusableFileHandle second = ReusableFileHandle::getHandle(file, true);
  ASSERT_TRUE(first.isOk && second.isOk);
  EXPECT_EQ(first.realHandler, second.realHandler);
  EXPECT_EQ(first.realHandler->useCount, 2);
  EXPECT_EQ(ReusableFileHandle::testGetNumHandles(), before + 1);

  // The mode is part of what identifies a stream, so the same path opened for update gets a second
  // one.
  ReusableFileHandle writer = ReusableFileHandle::getHandle(file, false);
  ASSERT_TRUE(writer.isOk);
  EXPECT_NE(writer.realHandler, first.realHandler);
  EXPECT_EQ(ReusableFileHandle::testGetNumHandles(), before + 2);
  writer.close();

  first.close();
  EXPECT_EQ(second.realHandler->useCount, 1);
  char byte = 0;
  // The remaining sharer must still be able to read after the other handle's close, and from its
  // own start position 0.
  EXPECT_TRUE(second.blockWriteOrRead(1, &byte, false));
  EXPECT_EQ(byte, 'a');
  // A closed handle is empty: closing it again must not release the sharer's stream.
  first.close();
  EXPECT_EQ(second.realHandler->useCount, 1);
  second.close();
  EXPECT_EQ(ReusableFileHandle::testGetNumHandles(), before);
}

TEST_F(FileHandlePoolTest, AMovedHandleCarriesItsUseAndTheEmptiedOneReleasesNothing) {
  // A copy would let two handles release the same use and close the stream under another sharer.
  static_assert(!std::is_copy_constructible<ReusableFileHandle>::value, "one use, one owner");
  std::string file = scratch.write("f", "abc");
  Index before = ReusableFileHandle::testGetNumHandles();
  ReusableFileHandle first = ReusableFileHandle::getHandle(file, true);
  ReusableFileHandle moved(std::move(first));
  // The moved-from handle no longer holds a use, so this close must leave the stream count at
  // before + 1.
  first.close();
  EXPECT_EQ(ReusableFileHandle::testGetNumHandles(), before + 1);
  char byte = 0;
  EXPECT_TRUE(moved.blockWriteOrRead(1, &byte, false));
  EXPECT_EQ(byte, 'a');
  moved.close();
  EXPECT_EQ(ReusableFileHandle::testGetNumHandles(), before);
}

TEST_F(FileHandlePoolTest, SharersKeepTheirOwnPositions) {
  std::string content = numbered(300);
  std::string file = scratch.write("f", content);
  ReusableFileHandle a = ReusableFileHandle::getHandle(file, true);
  ReusableFileHandle b = ReusableFileHandle::getHandle(file, true);
  b.fseek(100);
  char chunk[16];
  // Alternating reads pull the common stream between two places; each transfer has to start at the
  // position of the handle that asks. After three blocks of 16 the handles stand at 48 and 100 +
  // 48 = 148.
  for (int step = 0; step < 3; ++step) {
    ASSERT_TRUE(a.blockWriteOrRead(16, chunk, false));
    EXPECT_EQ(std::string(chunk, 16), content.substr(16 * step, 16));
    ASSERT_TRUE(b.blockWriteOrRead(16, chunk, false));
    EXPECT_EQ(std::string(chunk, 16), content.substr(100 + 16 * step, 16));
  }
  EXPECT_EQ(a.curPos, 48u);
  EXPECT_EQ(b.curPos, 148u);
  a.close();
  b.close();
}

TEST_F(FileHandlePoolTest, ShortReadIsReportedAndDoesNotPoisonSharers) {
  std::string file = scratch.write("f", "0123456789");
  ReusableFileHandle a = ReusableFileHandle::getHandle(file, true);
  ReusableFileHandle b = ReusableFileHandle::getHandle(file, true);
  char buffer[8];
  a.fseek(6);
  // Only 4 of the 8 bytes exist from offset 6. The failure must not stay on the common stream, or
  // the next read through b would fail too.
  EXPECT_FALSE(a.blockWriteOrRead(8, buffer, false));
  EXPECT_TRUE(b.blockWriteOrRead(4, buffer, false));
  EXPECT_EQ(std::string(buffer, 4), "0123");
  a.close();
  b.close();
}

TEST_F(FileHandlePoolTest, MissingFileGivesNoStreamAndCloseDoesNothing) {
  Index before = ReusableFileHandle::testGetNumHandles();
  // Update mode is tried as well, because opening for writing could otherwise create the missing
  // file.
  for (bool readOnly : {true, false}) {
    ReusableFileHandle handle = ReusableFileHandle::getHandle(path("none"), readOnly);
    EXPECT_FALSE(handle.isOk);
    EXPECT_EQ(handle.realHandler, nullptr);
    EXPECT_EQ(ReusableFileHandle::testGetNumHandles(), before);
    char byte;
    // Without a stream the transfer returns false and does not touch the null realHandler.
    EXPECT_FALSE(handle.blockWriteOrRead(1, &byte, false));
    handle.close();
  }
  EXPECT_FALSE(file_exists(path("none")));
}

TEST_F(FileHandlePoolTest, UpdateModeNeitherCreatesNorTruncatesAndWritesInPlace) {
  std::string file = scratch.write("f", "abcdef");
  ReusableFileHandle handle = ReusableFileHandle::getHandle(file, false);
  ASSERT_TRUE(handle.isOk);
  EXPECT_EQ(readFileBytes(file), "abcdef");
  handle.fseek(2);
  char two[] = "XY";
  EXPECT_TRUE(handle.blockWriteOrRead(2, two, true));
  // The flush makes the two bytes visible to readFileBytes and to the read-only handle, which do
  // not go through this handle's stream.
  EXPECT_TRUE(handle.flush());
  EXPECT_EQ(readFileBytes(file), "abXYef");

  ReusableFileHandle reader = ReusableFileHandle::getHandle(file, true);
  char back[6];
  EXPECT_TRUE(reader.blockWriteOrRead(6, back, false));
  EXPECT_EQ(std::string(back, 6), "abXYef");
  reader.close();
  handle.close();
}

TEST_F(FileHandlePoolTest, WriteThroughReadOnlyStreamFails) {
  std::string file = scratch.write("f", "abc");
  ReusableFileHandle handle = ReusableFileHandle::getHandle(file, true);
  char byte = 'z';
  // The write may be refused at once or only when buffered bytes are flushed; either counts. The
  // flush runs only if the write reported success.
  EXPECT_FALSE(handle.blockWriteOrRead(1, &byte, true) && handle.flush());
  handle.close();
  EXPECT_EQ(readFileBytes(file), "abc");
}

}  // namespace
