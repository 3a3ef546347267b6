#pragma once

#include <string>
#include <utility>

// Output is published only when it is whole. A new pair or text file is written under a
// temporary name beside its destination, "<destination>.qxtmp-<pid>-<n>" (a pair's files then end
// in ".tni" and ".tnd" as usual), synced, and renamed into place: the data file first, the index
// file last, then the folder is synced. The index file's appearance under the destination's name
// is the commit. Whatever fails, is refused or is interrupted on the way removes the temporary
// files and leaves the destination as it was.
//
// Replacing a pair keeps the old one until the new one is whole: its files are set aside under
// "<temporary>-old" and removed after the commit. A process killed between the renames leaves
// the set-aside files; the next opening or creation of that name puts them back when the commit
// had not happened, so the name holds the old pair or the new one, never neither. Publications
// of one folder take their turns, across processes, so that two replacements of one name never
// interleave. The temporaries of a process that is gone are removed by the next publication or
// creation of the name.

// A publication under way: the temporary name to fill, then publish(). Destroyed unpublished (a
// failure, an interrupt), it removes what was made under the temporary name.
class Publication {
 public:
  enum class Kind { pair, file };

  // Sweeps the stale temporaries of destination (a pair's base name, or a text file's name) and
  // takes a fresh temporary name for it. A pair that another process has open is refused now,
  // before any work.
  Publication(std::string destination, Kind kind);
  ~Publication();
  Publication(const Publication&) = delete;
  Publication& operator=(const Publication&) = delete;

  // The base name of the temporary pair, or the temporary file's name.
  const std::string& temporary() const { return temporary_; }
  const std::string& destination() const { return destination_; }

  // Syncs the temporary files, renames them into place (replacing what holds the name) and
  // syncs the folder. The temporary files must be closed. On failure the destination is as it
  // was and the call ends in the error exit with the system's reason.
  void publish();
  // Removes what was made under the temporary name (done by the destructor unless published).
  void discard();

 private:
  std::string destination_;
  std::string temporary_;
  Kind kind_;
  bool done_ = false;
};

// A pair for the length of one operation, never published: a fresh temporary name beside
// neighbour (a pair's base name or a file's name, in the folder that the operation writes to
// anyway), its files removed when the object goes.
class ScratchPair {
 public:
  explicit ScratchPair(const std::string& neighbour);
  ~ScratchPair();
  ScratchPair(const ScratchPair&) = delete;
  ScratchPair& operator=(const ScratchPair&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// A pair that an operation makes under a name of its own (text import's intermediate pair):
// removed when the object goes, unless kept. An empty name stands for no pair.
class UnfinishedPair {
 public:
  explicit UnfinishedPair(std::string name) : name_(std::move(name)) {}
  ~UnfinishedPair();
  UnfinishedPair(const UnfinishedPair&) = delete;
  UnfinishedPair& operator=(const UnfinishedPair&) = delete;
  void keep() { name_.clear(); }

 private:
  std::string name_;
};

// Makes a pair for destinationBase: make(temporaryBase) creates and fills the temporary pair
// (and closes it); then it is published.
template <class Make>
void publishingPair(const std::string& destinationBase, Make make) {
  Publication publication(destinationBase, Publication::Kind::pair);
  make(publication.temporary());
  publication.publish();
}

// The same for a text file: write(temporaryName) writes and closes it.
template <class Write>
void publishingFile(const std::string& destinationName, Write write) {
  Publication publication(destinationName, Publication::Kind::file);
  write(publication.temporary());
  publication.publish();
}

// Puts back or removes what publications of destination left when their process was killed, and
// removes the other temporaries of processes that are gone. Run by every publication and creation
// of a pair, and by an opening that finds a file of the pair missing. Nothing of a process that
// still runs is touched; what cannot be removed stays.
void sweepTemporaries(const std::string& destination);

// True for a name that a publication gives out (the file name, not its directory).
bool isTemporaryName(const std::string& name);

// Syncing makes a published pair survive a power cut, at the cost of waiting for the disk. On
// unless the installed question says otherwise (the R interface asks options(quendrix.sync)).
using SyncQuery = bool (*)();
SyncQuery setSyncQuery(SyncQuery query);

// Why the last system call failed, from errno, in the words a user acts on: no room left on the
// disk, the file size limit reached, the quota used up; the system's own text otherwise.
std::string writeFailureReason();

// For tests: called before each rename of a publication of a pair with its number (1 for the
// first), and once more after the last rename, so that a test can end the process there (a text
// file: before its one rename). Null: nothing.
using PublicationStepHook = void (*)(int rename);
PublicationStepHook setPublicationStepHook(PublicationStepHook hook);
