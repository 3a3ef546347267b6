#include "pair_lock.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

#include "../foundations/logger.h"
#include "file_format.h"
#include "open_pairs.h"

#if !defined(_WIN32)
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#if !defined(_WIN32)

enum class Attempt { locked, busy, failed };

// Open-file-description locks where the kernel has them; flock otherwise. Both belong to the
// description, so they conflict between two openings even within one process, and neither is
// lost when another descriptor of the same file is closed, as a classic record lock would be.
Attempt lockExclusively(int fd) {
#if defined(F_OFD_SETLK)
  struct flock region = {};
  region.l_type = F_WRLCK;
  region.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &region) == 0) return Attempt::locked;
  if (errno == EAGAIN || errno == EACCES) return Attempt::busy;
  if (errno != EINVAL) return Attempt::failed;
#endif
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Attempt::locked;
  return errno == EWOULDBLOCK ? Attempt::busy : Attempt::failed;
}

int openForLocking(const std::string& fileName) {
  int fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
  // A file opened read-only can still carry a flock lock (an OFD write lock needs a writable
  // descriptor, so that path is tried first).
  if (fd < 0) fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  return fd;
}

#endif

}  // namespace

LockOutcome takeWriterLock(const std::string& pairName, const std::string& indexFileName) {
#if defined(_WIN32)
  (void)pairName;
  (void)indexFileName;
  return LockOutcome::unavailable;
#else
  if (openPairs::writerLock(pairName) >= 0) return LockOutcome::taken;
  int fd = openForLocking(indexFileName);
  if (fd < 0) return LockOutcome::unavailable;
  Attempt attempt = lockExclusively(fd);
  if (attempt != Attempt::locked) {
    ::close(fd);
    return attempt == Attempt::busy ? LockOutcome::heldElsewhere : LockOutcome::unavailable;
  }
  // The lock belongs to the open file description, not to the process: closing the descriptor
  // releases it.
  openPairs::setWriterLock(pairName, fd);
  return LockOutcome::taken;
#endif
}

void releaseWriterLock(const std::string& pairName) {
  const int fd = openPairs::writerLock(pairName);
  if (fd < 0) return;
#if !defined(_WIN32)
  // Unlocked before closing: a child forked meanwhile shares the descriptor, and closing this
  // copy alone would leave the pair locked for as long as the child lives.
#if defined(F_OFD_SETLK)
  struct flock region = {};
  region.l_type = F_UNLCK;
  region.l_whence = SEEK_SET;
  fcntl(fd, F_OFD_SETLK, &region);
#endif
  flock(fd, LOCK_UN);
  ::close(fd);
#endif
  openPairs::setWriterLock(pairName, -1);
}

bool writerLockHeld(const std::string& indexFileName) {
#if defined(_WIN32)
  (void)indexFileName;
  return false;
#else
  int fd = openForLocking(indexFileName);
  if (fd < 0) return false;
  bool busy = false;
  // Where the kernel can tell, the lock is only asked about, never taken for a moment.
#if defined(F_OFD_GETLK)
  struct flock region = {};
  region.l_type = F_WRLCK;
  region.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &region) == 0) {
    busy = region.l_type != F_UNLCK;
    ::close(fd);
    return busy;
  }
#endif
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
  } else {
    busy = errno == EWOULDBLOCK;
  }
  ::close(fd);
  return busy;
#endif
}

namespace {

using FileId = std::pair<std::uint64_t, std::uint64_t>;

// The descriptor that carries this process's shared open lock of one data file, and how many
// openings use it. A forked child inherits the table and the descriptors; it closes them without
// unlocking, because the lock belongs to the description it shares with its parent.
struct SharedOpening {
  int fd;
  int users;
  long process;
};

std::map<FileId, SharedOpening>& sharedOpenings() {
  static std::map<FileId, SharedOpening> openings;
  return openings;
}

// The data files this process holds the replacement lock of, and how many nested replacements
// hold it: a removal within a replacement of the same pair is not refused by its own lock.
std::map<FileId, int>& replacing() {
  static std::map<FileId, int> held;
  return held;
}

#if !defined(_WIN32)

long thisProcess() { return static_cast<long>(getpid()); }

bool idOf(int fd, FileId& id) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  id = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  return true;
}

bool idOfName(const std::string& fileName, FileId& id) {
  struct stat status;
  if (::stat(fileName.c_str(), &status) != 0) return false;
  id = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  return true;
}

// flock locks belong to the open file description and take either mode on a descriptor opened
// for reading only, which a read-only pair gives.
Attempt flockNow(int fd, int mode) {
  if (flock(fd, mode | LOCK_NB) == 0) return Attempt::locked;
  return errno == EWOULDBLOCK ? Attempt::busy : Attempt::failed;
}

void closeShared(const SharedOpening& opening) {
  if (opening.process == thisProcess()) flock(opening.fd, LOCK_UN);
  ::close(opening.fd);
}

#endif

[[noreturn]] void openElsewhere(const std::string& shownName) {
  errorLog << "File " << shownName << " is open in another process: it cannot be replaced or "
           << "removed until that process closes it."
           << "\n";
  errorLog << errorExit;
}

}  // namespace

LockOutcome OpenLock::take(const std::string& dataFileName) {
  release();
#if defined(_WIN32)
  (void)dataFileName;
  return LockOutcome::unavailable;
#else
  // A replacement holds the lock for the time of a few renames; a removal for two unlinks.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    int fd = ::open(dataFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return LockOutcome::unavailable;
    FileId id;
    if (!idOf(fd, id)) {
      ::close(fd);
      return LockOutcome::unavailable;
    }
    auto known = sharedOpenings().find(id);
    if (known != sharedOpenings().end()) {
      ::close(fd);
      ++known->second.users;
      device = id.first;
      inode = id.second;
      held = true;
      return LockOutcome::taken;
    }
    const Attempt attempt = flockNow(fd, LOCK_SH);
    if (attempt == Attempt::failed) {
      ::close(fd);
      return LockOutcome::unavailable;
    }
    if (attempt == Attempt::busy) {
      ::close(fd);
      if (std::chrono::steady_clock::now() >= deadline) return LockOutcome::heldElsewhere;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // The replacement that held the lock may have put other files under the name: the opening
    // is of those.
    FileId now;
    if (!idOfName(dataFileName, now) || now != id) {
      flock(fd, LOCK_UN);
      ::close(fd);
      continue;
    }
    sharedOpenings()[id] = {fd, 1, thisProcess()};
    device = id.first;
    inode = id.second;
    held = true;
    return LockOutcome::taken;
  }
#endif
}

void OpenLock::release() {
  if (!held) return;
  held = false;
  auto known = sharedOpenings().find({device, inode});
  if (known == sharedOpenings().end()) return;
  if (--known->second.users > 0) return;
#if !defined(_WIN32)
  closeShared(known->second);
#endif
  sharedOpenings().erase(known);
}

ReplacementLock::ReplacementLock(const std::string& baseName, const std::string& shownName) {
#if defined(_WIN32)
  (void)baseName;
  (void)shownName;
#else
  const std::string dataFileName = baseName + DATA_FILE_SUFFIX;
  FileId id;
  if (!idOfName(dataFileName, id)) return;
  device = id.first;
  inode = id.second;
  auto nested = replacing().find(id);
  if (nested != replacing().end()) {
    ++nested->second;
    held = true;
    return;
  }
  auto known = sharedOpenings().find(id);
  if (known != sharedOpenings().end()) {
    // This process has the pair open: its own descriptor's lock is converted, which only
    // another process's lock can refuse. A refused conversion may have dropped the shared lock:
    // it is taken again.
    const int fd = known->second.fd;
    if (flockNow(fd, LOCK_EX) == Attempt::busy) {
      flockNow(fd, LOCK_SH);
      openElsewhere(shownName);
    }
    replacing()[id] = 1;
    held = true;
    return;
  }
  int fd = ::open(dataFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const Attempt attempt = flockNow(fd, LOCK_EX);
  if (attempt != Attempt::locked) {
    ::close(fd);
    if (attempt == Attempt::busy) openElsewhere(shownName);
    // A file system without locks: the replacement goes on unlocked, as openings do there.
    return;
  }
  own = fd;
  replacing()[id] = 1;
  held = true;
#endif
}

ReplacementLock::~ReplacementLock() {
#if !defined(_WIN32)
  if (!held) return;
  auto nested = replacing().find({device, inode});
  if (nested != replacing().end() && --nested->second > 0) return;
  if (nested != replacing().end()) replacing().erase(nested);
  if (own >= 0) {
    flock(own, LOCK_UN);
    ::close(own);
    return;
  }
  // Back to the shared lock of this process's openings, which still hold the files they opened.
  auto known = sharedOpenings().find({device, inode});
  if (known != sharedOpenings().end()) flock(known->second.fd, LOCK_SH);
#endif
}

void refuseIfOpenElsewhere(const std::string& baseName, const std::string& shownName) {
  ReplacementLock check(baseName, shownName);
}

void removePairLocked(const std::string& baseName, const std::string& shownName) {
  ReplacementLock lock(baseName, shownName);
  for (const std::string& suffix : {INDEX_FILE_SUFFIX, DATA_FILE_SUFFIX}) {
    const std::string file = baseName + suffix;
    if (std::remove(file.c_str()) != 0 && errno != ENOENT) {
      errorLog << "Can not remove '" << file << "': " << std::strerror(errno) << "\n";
      errorLog << errorExit;
    }
  }
}
