#pragma once

#include <string>

// Writers of a pair are exclusive across processes: a writable Tarnel holds an exclusive
// advisory lock on its index file for as long as it is open for writing. The kernel releases the
// lock when the process ends, however it ends, so a killed writer never leaves its pair locked.
// Read-only openings take no lock.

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
