/*
 * Keeps one process-wide map from pair name to its openings, writer flag and lock descriptor. The
 * openPairs functions and the OpenPairNames views work on that same map, so a change made through
 * one shows at once in the other. Names are compared as given, so callers must pass the normalized
 * form. Queries never add an entry, and releasing drops one when its last hold goes.
 */
#include "open_pairs.h"

#include <iterator>

namespace {

// A local static is built on first use, so the map is ready even for calls made during static
// initialization.
std::map<std::string, OpenPair>& all() {
  static std::map<std::string, OpenPair> pairs;
  return pairs;
}

// Creates an idle entry for an unknown name, so it serves only callers about to record a hold or
// to settle afterwards.
OpenPair& entryOf(const std::string& pairName) { return all()[pairName]; }

// Drops the entry once nothing holds the pair.
void settle(const std::string& pairName) {
  auto found = all().find(pairName);
  if (found == all().end()) return;
  const OpenPair& pair = found->second;
  // All three holds must be gone: with 0 openings and no writer, a lock descriptor of 5 still
  // keeps the entry.
  if (pair.openings <= 0 && !pair.writer && pair.writerLock < 0) all().erase(found);
}

}  // namespace

namespace openPairs {

const OpenPair* find(const std::string& pairName) {
  auto found = all().find(pairName);
  return found == all().end() ? nullptr : &found->second;
}

void addOpening(const std::string& pairName) { ++entryOf(pairName).openings; }

void removeOpening(const std::string& pairName) {
  auto found = all().find(pairName);
  if (found == all().end()) return;
  if (found->second.openings > 0) --found->second.openings;
  settle(pairName);
}

bool claimWriter(const std::string& pairName) {
  OpenPair& pair = entryOf(pairName);
  if (pair.writer) return false;
  pair.writer = true;
  return true;
}

void releaseWriter(const std::string& pairName) {
  auto found = all().find(pairName);
  if (found == all().end()) return;
  found->second.writer = false;
  settle(pairName);
}

int writerLock(const std::string& pairName) {
  const OpenPair* pair = find(pairName);
  return pair == nullptr ? -1 : pair->writerLock;
}

void setWriterLock(const std::string& pairName, int fd) {
  // Forgetting the lock of an unknown pair stops here, before entryOf would create an entry.
  if (fd < 0 && find(pairName) == nullptr) return;
  entryOf(pairName).writerLock = fd;
  settle(pairName);
}

void clear() { all().clear(); }

}  // namespace openPairs

bool OpenPairNames::shows(const OpenPair& pair) const {
  return which_ == Which::writers ? pair.writer : pair.openings > 0;
}

std::size_t OpenPairNames::size() const {
  std::size_t n = 0;
  for (const auto& entry : all()) n += shows(entry.second);
  return n;
}

std::size_t OpenPairNames::count(const std::string& pairName) const {
  const OpenPair* pair = openPairs::find(pairName);
  return pair != nullptr && shows(*pair) ? 1 : 0;
}

std::set<std::string> OpenPairNames::names() const {
  std::set<std::string> names;
  for (const auto& entry : all()) {
    if (shows(entry.second)) names.insert(entry.first);
  }
  return names;
}

void OpenPairNames::clear() {
  for (auto& entry : all()) {
    if (which_ == Which::writers) {
      entry.second.writer = false;
    } else {
      entry.second.openings = 0;
    }
  }
  for (auto at = all().begin(); at != all().end();) {
    const OpenPair& pair = at->second;
    // erase returns the following element, which keeps the loop valid. After clearing writers, a
    // pair with 2 openings stays.
    at = pair.openings <= 0 && !pair.writer && pair.writerLock < 0 ? all().erase(at) : std::next(at);
  }
}
