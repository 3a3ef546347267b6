#include "work_threads.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<Index> threadsInUse{defaultTextThreads()};

}  // namespace

Index defaultTextThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<Index>(cores, 1, 8);
}

Index textThreads() { return threadsInUse.load(); }

Index setTextThreads(Index threads) { return threadsInUse.exchange(std::max<Index>(threads, 1)); }
