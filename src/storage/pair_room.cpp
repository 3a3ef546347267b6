#include "pair_room.h"

#if !defined(_WIN32)
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include "../foundations/logger.h"
#include "file_format.h"

namespace {

[[noreturn]] void noRoom(const std::string& dataName, FilePos needed, FilePos available) {
  errorLog << "Not enough room on the disk for '" << dataName << "': " << needed
           << " bytes needed, " << available << " free."
           << "\n";
  errorLog << errorExit;
}

#if !defined(_WIN32)

// Bytes the file still lacks to hold its size without holes.
FilePos missingBytes(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return 0;
  const FilePos size = static_cast<FilePos>(status.st_size);
  const FilePos allocated = static_cast<FilePos>(status.st_blocks) * 512;
  return allocated >= size ? 0 : size - allocated;
}

FilePos freeBytes(int fd) {
  struct statvfs room;
  if (fstatvfs(fd, &room) != 0) return 0;
  return static_cast<FilePos>(room.f_bavail) * room.f_frsize;
}

// True when the file system took the reservation, false when it cannot reserve natively;
// errno tells a shortage (ENOSPC) from other failures.
bool reserveNatively(int fd, FilePos size) {
#if defined(__linux__)
  // Mode 0 over the file's own length allocates without changing the size or the content.
  while (fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
#else
  (void)fd;
  (void)size;
  errno = EOPNOTSUPP;
  return false;
#endif
}

#endif

}  // namespace

void reservePairRoom(const std::string& fileName) {
  const std::string dataName = extract_base_file_name(fileName) + DATA_FILE_SUFFIX;
#if defined(_WIN32)
  if (!file_exists(dataName)) {
    errorLog << "Data file not exists: " << dataName << "\n";
    errorLog << errorExit;
  }
#else
  const int fd = ::open(dataName.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    errorLog << (errno == ENOENT ? "Data file not exists: " : "Can not open data file ") << dataName
             << "\n";
    errorLog << errorExit;
  }
  const FilePos needed = missingBytes(fd);
  const FilePos available = freeBytes(fd);
  const FilePos size = fileSize(dataName);
  const bool reserved = needed == 0 || size == 0 || reserveNatively(fd, size);
  const int failure = errno;
  ::close(fd);
  if (reserved) return;
  // Neither emulated by writing the whole file nor refused: the free room is what can be told.
  if (failure == EOPNOTSUPP || failure == ENOSYS || failure == EINVAL) {
    if (needed > available) noRoom(dataName, needed, available);
    return;
  }
  if (failure == ENOSPC || failure == EDQUOT || failure == EFBIG) {
    noRoom(dataName, needed, available);
  }
  errorLog << "Can not reserve room for '" << dataName << "'"
           << "\n";
  errorLog << errorExit;
#endif
}
