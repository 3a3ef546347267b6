#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "interruption.h"
#include "types.h"

// Text work in batches: the calling thread reads each batch and writes what it becomes, a pool of
// workers started once for the whole call converts it. While the workers convert one batch, the
// calling thread writes the batch before (and may read the next), so the caller keeps two sets of
// buffers that take turns: turn() names the set the batch being converted goes into, the pending
// batch's `buffers` the other.
//
// Progress and interrupts belong to the calling thread: the pipeline asks for an interrupt before
// each batch, and the caller tells its progress between calls. Workers never report.
class BatchPipeline {
 public:
  // A converted batch, waiting to be written.
  struct Batch {
    std::size_t first = 0;  // its first item among all the items of the call
    std::size_t count = 0;  // 0: there is none
    int buffers = 0;        // the set of buffers that holds it
  };

  // `threads` of 1 or less does all the work on the calling thread; a thread that can not be
  // started leaves its share to the others.
  explicit BatchPipeline(Index threads);
  ~BatchPipeline();
  BatchPipeline(const BatchPipeline&) = delete;
  BatchPipeline& operator=(const BatchPipeline&) = delete;

  // The number of shares every batch is split into.
  Index shares() const { return workers_.empty() ? 1 : static_cast<Index>(workers_.size()); }
  int turn() const { return turn_; }
  const Batch& pending() const { return pending_; }

  // Converts the next `count` items: convert(share, from, to) for every share of [0, count), an
  // empty range for some when the items are fewer than the shares, each share on a worker of its
  // own, while alongside(pending()) runs on the calling thread; alone, the calling thread runs
  // alongside first and then every share. Returns once all are done, the batch pending; the
  // first failure (alongside's, then the shares' in order) is rethrown once nothing runs.
  template <class Convert, class Alongside>
  void convert(std::size_t count, const Convert& convert, const Alongside& alongside) {
    checkInterrupt();
    const Index parts = shares();
    auto share = [&convert, count, parts](Index part) {
      const std::uint64_t total = count;
      convert(part, static_cast<std::size_t>(total * part / parts),
              static_cast<std::size_t>(total * (part + 1) / parts));
    };
    std::exception_ptr calling;
    if (workers_.empty()) {
      try {
        alongside(static_cast<const Batch&>(pending_));
        share(0);
      } catch (...) {
        calling = std::current_exception();
      }
    } else {
      start(&runShare<decltype(share)>, &share);
      try {
        alongside(static_cast<const Batch&>(pending_));
      } catch (...) {
        calling = std::current_exception();
      }
      finishShares();
    }
    const std::exception_ptr shareFailure = takeShareFailure();
    if (calling) std::rethrow_exception(calling);
    if (shareFailure) std::rethrow_exception(shareFailure);
    pending_ = {pending_.first + pending_.count, count, turn_};
    turn_ = 1 - turn_;
  }

  // Runs write(pending()) for the last batch, if there is one and it was not written yet.
  template <class Write>
  void finish(const Write& write) {
    if (pending_.count == 0) return;
    write(static_cast<const Batch&>(pending_));
    pending_ = {pending_.first + pending_.count, 0, turn_};
  }

 private:
  using ShareRunner = void (*)(void* work, Index share);
  template <class Share>
  static void runShare(void* work, Index share) {
    (*static_cast<const Share*>(work))(share);
  }

  // Hands a batch to every worker / waits until every worker is done with it.
  void start(ShareRunner runner, void* work);
  void finishShares();
  // The first failure of a share, none left behind for the next batch.
  std::exception_ptr takeShareFailure();
  void serve(Index share);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::uint64_t generation_ = 0;  // batches handed out
  Index busy_ = 0;                // workers still at the current batch
  bool stopping_ = false;
  ShareRunner runner_ = nullptr;
  void* work_ = nullptr;
  std::vector<std::exception_ptr> failures_;

  Batch pending_;
  int turn_ = 0;
};
