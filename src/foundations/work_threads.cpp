/*
 * Holds the thread count for text work and remembers which thread loaded the module, so that
 * checked builds can abort on calls from another.
 */
#include "work_threads.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<Index> threadsInUse{defaultTextThreads()};

// Static initialisation runs on the thread that loads the module.
const std::thread::id owningThread = std::this_thread::get_id();

}  // namespace

Index defaultTextThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when unknown, which becomes 1; 16 cores give 8.
  return std::clamp<Index>(cores, 1, 8);
}

Index textThreads() { return threadsInUse.load(); }

// A request for 0 is stored as 1.
Index setTextThreads(Index threads) { return threadsInUse.exchange(std::max<Index>(threads, 1)); }

void expectOwningThread(const char* what) {
#ifdef QUENDRIX_THREAD_CHECKS
  if (std::this_thread::get_id() != owningThread) {
    std::fprintf(stderr, "%s reached from a worker thread\n", what);
    std::abort();
  }
#else
  (void)what;
#endif
}
