#pragma once

#include <cstdio>
#include <string>

// Output is published only when it is whole. A new pair (or text file) is written under a
// temporary name beside its destination, "<destination>.qxtmp-<pid>-<n>" (the pair's files then
// end in ".tni" and ".tnd" as usual), and renamed into place at the end: the data file first,
// the index file last, so that the index file's appearance under the destination's name is the
// commit. Whatever fails, is refused or is killed on the way leaves nothing under that name: a
// failure removes the temporary files, and the temporaries of a killed process are removed by
// the next operation on the same destination (only those whose process is gone).

// Removes the temporary files of destination (a pair's base name or a text file's name) left by
// processes that no longer run.
void removeStaleTemporaries(const std::string& destination);

// True for a name that temporaryNameFor gives out (the file name, not its directory).
bool isTemporaryName(const std::string& name);

// A fresh temporary name for destination, after removing its stale temporaries.
std::string temporaryNameFor(const std::string& destination);

// Renames the temporary pair into place as destinationBase, replacing a pair of that name. A
// pair that another process has open is refused. When a rename fails, the old pair is
// put back, the temporary pair is left for the caller to remove, and the call ends in the error
// exit. The old files are moved aside first and removed at the end, so that a kill never leaves
// an old index file over new data.
void publishPair(const std::string& temporaryBase, const std::string& destinationBase);

// The same for one file.
void publishFile(const std::string& temporaryName, const std::string& destinationName);

// Refuses, with the error exit, a destination pair that another process has open.
void refuseIfWrittenElsewhere(const std::string& destinationBase);

// Removes both files of a temporary pair.
void removeTemporaryPair(const std::string& temporaryBase);

// Makes a pair for destinationBase: make(temporaryBase) creates and fills the temporary pair
// (and closes it); then it is published. Any failure of make or of the publication (the error
// exit, an interrupt, an exception) removes the temporary pair before it goes on; an existing
// pair under the destination's name is then left as it was.
template <class Make>
void publishingPair(const std::string& destinationBase, Make make) {
  refuseIfWrittenElsewhere(destinationBase);
  const std::string temporary = temporaryNameFor(destinationBase);
  try {
    make(temporary);
    publishPair(temporary, destinationBase);
  } catch (...) {
    removeTemporaryPair(temporary);
    throw;
  }
}

// The same for a text file: write(temporaryName) writes and closes it.
template <class Write>
void publishingFile(const std::string& destinationName, Write write) {
  const std::string temporary = temporaryNameFor(destinationName);
  try {
    write(temporary);
    publishFile(temporary, destinationName);
  } catch (...) {
    std::remove(temporary.c_str());
    throw;
  }
}
