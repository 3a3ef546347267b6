#include "file_handle_pool.h"

#include <memory>
#include <utility>

#include "file_format.h"

std::map<std::string, RealHandlerWrapper*> ReusableFileHandle::openHandles;

namespace {

// The absolute name, so that a relative name given after a change of working directory never
// shares the stream of another directory's file.
std::string poolKey(const std::string& fileName, bool readOnly) {
  return (readOnly ? "R" : "*") + absoluteFileName(fileName);
}

}  // namespace

ReusableFileHandle::ReusableFileHandle(ReusableFileHandle&& other) noexcept {
  *this = std::move(other);
}

ReusableFileHandle& ReusableFileHandle::operator=(ReusableFileHandle&& other) noexcept {
  if (this == &other) return *this;
  isOk = other.isOk;
  curPos = other.curPos;
  fileName = std::move(other.fileName);
  readOnly = other.readOnly;
  realHandler = other.realHandler;
  other.isOk = false;
  other.curPos = 0;
  other.fileName.clear();
  other.realHandler = nullptr;
  return *this;
}

bool RealHandlerWrapper::open(const std::string& name, bool openReadOnly) {
  fileName = name;
  if (useCount > 0) {
    ++useCount;
    return true;
  }
  std::ios::openmode mode = std::ios::in | std::ios::binary;
  if (!openReadOnly) mode |= std::ios::out;
  // Unbuffered: every transfer is positioned anyway, and a failed write must not stay pending
  // in a buffer to reach the file at some later flush or close.
  stream.rdbuf()->pubsetbuf(nullptr, 0);
  stream.open(name, mode);
  if (stream.is_open()) {
    stream.clear();
  } else {
    stream.setstate(std::ios::failbit);
  }
  readOnly = openReadOnly;
  useCount = 1;
  return !stream.fail();
}

void RealHandlerWrapper::close() {
  if (useCount > 1) {
    --useCount;
  } else if (useCount == 1) {
    useCount = 0;
    stream.close();
  }
}

bool RealHandlerWrapper::blockWriteOrRead(Index length, char* data, bool writeAction) {
  ::blockWriteOrRead(stream, length, data, writeAction);
  return !stream.fail();
}

void RealHandlerWrapper::fseek(FilePos position) {
  stream.seekg(static_cast<std::streamoff>(position));
  stream.seekp(static_cast<std::streamoff>(position));
}

bool RealHandlerWrapper::flush() {
  stream.flush();
  return !stream.fail();
}

ReusableFileHandle ReusableFileHandle::getHandle(std::string fileName, bool readOnly) {
  std::string key = poolKey(fileName, readOnly);
  ReusableFileHandle handle;
  handle.fileName = fileName;
  handle.readOnly = readOnly;
  auto entry = openHandles.find(key);
  if (entry != openHandles.end()) {
    entry->second->open(fileName, readOnly);
    handle.isOk = true;
    handle.realHandler = entry->second;
    return handle;
  }
  auto wrapper = std::make_unique<RealHandlerWrapper>();
  handle.isOk = wrapper->open(fileName, readOnly);
  if (handle.isOk) {
    wrapper->poolKey = key;
    handle.realHandler = wrapper.release();
    openHandles[key] = handle.realHandler;
  }
  return handle;
}

void ReusableFileHandle::close() {
  if (!isOk || realHandler == nullptr) return;
  auto entry = openHandles.find(realHandler->poolKey);
  if (entry != openHandles.end() && entry->second == realHandler) {
    realHandler->close();
    if (realHandler->useCount == 0) {
      delete realHandler;
      openHandles.erase(entry);
    }
  }
  isOk = false;
  realHandler = nullptr;
}

void ReusableFileHandle::fseek(FilePos position) { curPos = position; }

bool ReusableFileHandle::blockWriteOrRead(Index length, char* data, bool writeAction) {
  if (!isOk || realHandler == nullptr) return false;
  // A sharer's short read leaves the stream failed; that must not fail this transfer.
  realHandler->stream.clear();
  realHandler->fseek(curPos);
  bool moved = realHandler->blockWriteOrRead(length, data, writeAction);
  curPos += length;
  return moved;
}

bool ReusableFileHandle::transferAt(FilePos position, FilePos length, char* data,
                                    bool writeAction) {
  const FilePos piece = FilePos(1) << 30;
  fseek(position);
  for (; length > piece; length -= piece, data += piece) {
    if (!blockWriteOrRead(static_cast<Index>(piece), data, writeAction)) return false;
  }
  return blockWriteOrRead(static_cast<Index>(length), data, writeAction);
}

bool ReusableFileHandle::flush() {
  if (!isOk || realHandler == nullptr) return false;
  return realHandler->flush();
}

Index ReusableFileHandle::testGetNumHandles() { return static_cast<Index>(openHandles.size()); }
