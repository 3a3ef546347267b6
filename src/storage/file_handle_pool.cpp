#include "file_handle_pool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// True when the shared descriptor is of the file now under its name: a pair replaced while an
// object of the old one is still open puts new files under the name, which a new opening must
// read, not the old ones the descriptor holds.
bool stillUnderItsName(const RealHandlerWrapper& shared, const std::string& fileName) {
  struct stat held;
  struct stat named;
  if (shared.fd < 0 || ::fstat(shared.fd, &held) != 0) return false;
  if (::stat(fileName.c_str(), &named) != 0) return true;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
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

RealHandlerWrapper::~RealHandlerWrapper() {
  unmap();
  if (fd >= 0) ::close(fd);
}

bool RealHandlerWrapper::open(const std::string& name, bool openReadOnly) {
  fileName = name;
  if (useCount > 0) {
    ++useCount;
    return true;
  }
  // An existing file only: neither created nor truncated.
  fd = ::open(name.c_str(), (openReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  readOnly = openReadOnly;
  useCount = 1;
  return fd >= 0;
}

void RealHandlerWrapper::close() {
  if (useCount > 1) {
    --useCount;
  } else if (useCount == 1) {
    useCount = 0;
    unmap();
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

bool RealHandlerWrapper::transfer(FilePos position, FilePos length, char* data, bool writeAction) {
  if (fd < 0) return false;
  // A system call moves at most about 2 GiB, and may move less than asked.
  const FilePos piece = FilePos(1) << 30;
  while (length > 0) {
    const std::size_t asked = static_cast<std::size_t>(length < piece ? length : piece);
    const ssize_t moved = writeAction ? ::pwrite(fd, data, asked, static_cast<off_t>(position))
                                      : ::pread(fd, data, asked, static_cast<off_t>(position));
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return false;
    position += static_cast<FilePos>(moved);
    data += moved;
    length -= static_cast<FilePos>(moved);
  }
  return true;
}

bool RealHandlerWrapper::flush() { return fd >= 0; }

void RealHandlerWrapper::unmap() {
  if (mapping != nullptr) ::munmap(mapping, mappedLength);
  mapping = nullptr;
  mappedLength = 0;
}

const char* RealHandlerWrapper::mapped(FilePos position, FilePos length) {
  if (fd < 0) return nullptr;
  const FilePos end = position + length;
  // Touching a mapped page past the end of the file would kill the process: the size is asked
  // every time, so that a file cut since it was mapped is read, and reported, the plain way.
  struct stat status;
  if (::fstat(fd, &status) != 0 || static_cast<FilePos>(status.st_size) < end) return nullptr;
  if (end > mappedLength) {
    // The file has grown past the mapping (or was never mapped): map all of it anew.
    unmap();
    const std::size_t size = static_cast<std::size_t>(status.st_size);
    void* whole = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (whole == MAP_FAILED) return nullptr;
    // Scattered elements: a touched page reads itself alone, without the read-ahead around it
    // that would bring (and keep mapped) far more of a large file than the elements asked for.
    ::madvise(whole, size, MADV_RANDOM);
    mapping = whole;
    mappedLength = size;
  }
  return static_cast<const char*>(mapping) + position;
}

ReusableFileHandle ReusableFileHandle::getHandle(std::string fileName, bool readOnly) {
  std::string key = poolKey(fileName, readOnly);
  ReusableFileHandle handle;
  handle.fileName = fileName;
  handle.readOnly = readOnly;
  auto entry = openHandles.find(key);
  if (entry != openHandles.end() && !stillUnderItsName(*entry->second, fileName)) {
    // The old file's users keep their stream, outside the pool, until the last one closes it.
    openHandles.erase(entry);
    entry = openHandles.end();
  }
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
  const bool pooled = entry != openHandles.end() && entry->second == realHandler;
  realHandler->close();
  if (realHandler->useCount == 0) {
    if (pooled) openHandles.erase(entry);
    delete realHandler;
  }
  isOk = false;
  realHandler = nullptr;
}

void ReusableFileHandle::fseek(FilePos position) { curPos = position; }

bool ReusableFileHandle::blockWriteOrRead(Index length, char* data, bool writeAction) {
  return transferAt(curPos, length, data, writeAction);
}

bool ReusableFileHandle::transferAt(FilePos position, FilePos length, char* data,
                                    bool writeAction) {
  curPos = position + length;
  if (!isOk || realHandler == nullptr) return false;
  return realHandler->transfer(position, length, data, writeAction);
}

const char* ReusableFileHandle::mapped(FilePos position, FilePos length) {
  if (!isOk || realHandler == nullptr) return nullptr;
  return realHandler->mapped(position, length);
}

bool ReusableFileHandle::flush() {
  if (!isOk || realHandler == nullptr) return false;
  return realHandler->flush();
}

Index ReusableFileHandle::testGetNumHandles() { return static_cast<Index>(openHandles.size()); }
