#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>

// The one registry of the file pairs open in this process, by normalized pair name
// (normalizedPairName): how many objects have each open, whether one of them writes it, and the
// descriptor that carries its writer lock between processes. A pair's entry goes once nothing
// holds it any more.
struct OpenPair {
  int openings = 0;
  bool writer = false;
  // The descriptor holding the writer lock (pair_lock.h), -1 for none.
  int writerLock = -1;
};

namespace openPairs {

// The entry of a pair, or null when nothing holds it.
const OpenPair* find(const std::string& pairName);

// Another object opened the pair / closed it.
void addOpening(const std::string& pairName);
void removeOpening(const std::string& pairName);

// Marks the pair as written by an object of this process; false when one writes it already.
bool claimWriter(const std::string& pairName);
void releaseWriter(const std::string& pairName);

// The descriptor of the pair's writer lock (-1 for none); setting -1 forgets it.
int writerLock(const std::string& pairName);
void setWriterLock(const std::string& pairName, int fd);

// Forgets every pair, when the library is unloaded.
void clear();

}  // namespace openPairs

// The names of the pairs in the registry, seen through it with the little of std::set that
// callers use: the pairs open for writing, or every open pair.
class OpenPairNames {
 public:
  enum class Which { writers, open };
  explicit OpenPairNames(Which which) : which_(which) {}
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  std::size_t count(const std::string& pairName) const;
  std::set<std::string> names() const;
  // Forgets what the view shows: the writers, or every open pair.
  void clear();

 private:
  bool shows(const OpenPair& pair) const;
  Which which_;
};
