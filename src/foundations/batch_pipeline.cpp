/*
 * Hands batches to waiting threads through fields guarded by one mutex. start publishes a batch by
 * raising the generation, each worker runs its share once, and the last one done wakes
 * finishShares. That wait must precede takeShareFailure and the next start, which reuse the same
 * fields.
 */
#include "batch_pipeline.h"

BatchPipeline::BatchPipeline(Index threads) {
  // The calling thread counts as one: 4 threads give at most 3 workers, shares 0 to 2.
  for (Index share = 0; threads > 1 && share < threads - 1; ++share) {
    try {
      workers_.emplace_back([this, share] { serve(share); });
    } catch (...) {
      break;
    }
  }
  failures_.resize(workers_.size());
}

BatchPipeline::~BatchPipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void BatchPipeline::start(ShareRunner runner, void* work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    runner_ = runner;
    work_ = work;
    busy_ = static_cast<Index>(workers_.size());
    ++generation_;
  }
  wake_.notify_all();
}

void BatchPipeline::finishShares() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return busy_ == 0; });
}

std::exception_ptr BatchPipeline::takeShareFailure() {
  std::exception_ptr first;
  for (std::exception_ptr& failure : failures_) {
    if (failure && !first) first = failure;
    failure = nullptr;
  }
  return first;
}

void BatchPipeline::serve(Index share) {
  std::uint64_t served = 0;
  for (;;) {
    ShareRunner runner;
    void* work;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The generation test keeps a quick worker from running one batch twice.
      wake_.wait(lock, [&] { return stopping_ || generation_ != served; });
      if (stopping_) return;
      served = generation_;
      runner = runner_;
      work = work_;
    }
    try {
      runner(work, share);
    } catch (...) {
      // Needs no lock: each share has its own slot, read once busy_ is 0.
      failures_[share] = std::current_exception();
    }
    bool last;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last = --busy_ == 0;
    }
    if (last) done_.notify_one();
  }
}
