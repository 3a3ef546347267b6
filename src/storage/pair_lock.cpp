#include "pair_lock.h"

#include <map>

#if !defined(_WIN32)
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

// The descriptors that carry this process's writer locks, by pair name. A lock belongs to the
// open file description, not to the process: closing the descriptor releases it.
std::map<std::string, int>& heldLocks() {
  static std::map<std::string, int> locks;
  return locks;
}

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
  if (heldLocks().count(pairName) > 0) return LockOutcome::taken;
  int fd = openForLocking(indexFileName);
  if (fd < 0) return LockOutcome::unavailable;
  Attempt attempt = lockExclusively(fd);
  if (attempt != Attempt::locked) {
    ::close(fd);
    return attempt == Attempt::busy ? LockOutcome::heldElsewhere : LockOutcome::unavailable;
  }
  heldLocks()[pairName] = fd;
  return LockOutcome::taken;
#endif
}

void releaseWriterLock(const std::string& pairName) {
  auto held = heldLocks().find(pairName);
  if (held == heldLocks().end()) return;
#if !defined(_WIN32)
  // Unlocked before closing: a child forked meanwhile shares the descriptor, and closing this
  // copy alone would leave the pair locked for as long as the child lives.
  const int fd = held->second;
#if defined(F_OFD_SETLK)
  struct flock region = {};
  region.l_type = F_UNLCK;
  region.l_whence = SEEK_SET;
  fcntl(fd, F_OFD_SETLK, &region);
#endif
  flock(fd, LOCK_UN);
  ::close(fd);
#endif
  heldLocks().erase(held);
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
