#pragma once

#include <cstdint>
#include <string>

// Locks between processes, advisory, on the pair's own files. The kernel releases them when the
// process ends, however it ends, so a killed process never leaves a pair locked.
// - The writer lock: a writable Tarnel holds it exclusively on the index file for as long as it
//   is open for writing, so writers of a pair are exclusive across processes.
// - The open lock: every opening, read-only or writable, holds it shared on the data file for as
//   long as it is open; replacing or removing the pair takes it exclusively, so that no process
//   loses the pair it reads or writes. Readers beside a writer in another process stay allowed.
// Within one process the in-process registries keep openings apart: the openings of a process
// share one descriptor per data file, and its own replacements ignore its own openings.

enum class LockOutcome {
  taken,
  // Another process holds the pair for writing.
  heldElsewhere,
  // The file or the file system gives no lock (no such file, locks unsupported): the opening
  // goes on unlocked and reports its own errors.
  unavailable,
};

// Takes the writer lock of the pair known as pairName (its normalized name), on its index file.
// One lock per pair name in a process: the in-process registry keeps writers apart there.
LockOutcome takeWriterLock(const std::string& pairName, const std::string& indexFileName);
// Gives it back; nothing when the pair holds none.
void releaseWriterLock(const std::string& pairName);
// True when a writer holds the lock of this index file: another process, or another opening in
// this one (which the in-process registry knows of already).
bool writerLockHeld(const std::string& indexFileName);

// The shared open lock of one opening, given back by release() or by the destructor.
class OpenLock {
 public:
  OpenLock() = default;
  OpenLock(const OpenLock&) = delete;
  OpenLock& operator=(const OpenLock&) = delete;
  ~OpenLock() { release(); }

  // Takes the lock on dataFileName. A replacement or removal under way in another process is
  // waited for, briefly; heldElsewhere when it does not end. An opening of the file that was
  // replaced meanwhile locks the file now under the name.
  LockOutcome take(const std::string& dataFileName);
  void release();

 private:
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool held = false;
};

// Held while the pair baseName is replaced or removed: its open lock taken exclusively, so that
// no other process opens the files meanwhile. Ends in the error exit, naming shownName, when
// another process has the pair open. A pair without a data file has nothing to lock.
class ReplacementLock {
 public:
  ReplacementLock(const std::string& baseName, const std::string& shownName);
  ReplacementLock(const ReplacementLock&) = delete;
  ReplacementLock& operator=(const ReplacementLock&) = delete;
  ~ReplacementLock();

 private:
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // The descriptor of this lock when no opening of this process shares one; -1 otherwise.
  int own = -1;
  bool held = false;
};

// The check before work that would replace or remove the pair baseName: the error exit when
// another process has it open.
void refuseIfOpenElsewhere(const std::string& baseName, const std::string& shownName);

// Removes the files of the pair baseName under its replacement lock; the error exit when another
// process has it open or a file cannot be removed.
void removePairLocked(const std::string& baseName, const std::string& shownName);
