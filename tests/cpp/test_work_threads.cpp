/*
 * Exercises the threading helpers: runParts, which runs numbered parts and waits for them, and
 * BatchPipeline, which converts one batch on workers while the calling thread writes the batch
 * before it. Around a pipeline the caller asks turn() which of two buffers to fill, calls convert,
 * and calls finish after the last batch. The tests also fix what failures do: they surface on the
 * calling thread once the workers are idle, and the pipeline can then be used again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundations/batch_pipeline.h"
#include "foundations/interruption.h"
#include "foundations/logger.h"
#include "foundations/work_threads.h"

TEST(RunParts, RunsEveryPartOnceAndRethrowsTheFirstFailureAfterAll) {
  // Atomic because parts may run at the same time; a final count of 4 shows that the failure of
  // part 2 cancels no other part.
  std::atomic<int> ran{0};
  EXPECT_THROW(runParts(4,
                        [&](Index part) {
                          ++ran;
                          if (part == 2) throw std::runtime_error("part 2");
                        }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 4);
}

// A worker that reports or asks for an interrupt would call into R off R's thread.
TEST(RunPartsDeathTest, AWorkerThatReportsOrAsksForAnInterruptStops) {
  // This style runs the test program afresh for the dying child, so threads already running in the
  // parent do not disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([] { errorLog << "from a worker\n"; }).join(),
               "a report reached from a worker thread");
  EXPECT_DEATH(std::thread([] { checkInterrupt(); }).join(),
               "an interrupt check reached from a worker thread");
}

TEST(BatchPipeline, ConvertsEveryItemOnceAndWritesEachBatchWhileTheNextIsConverted) {
  struct Case {
    Index threads;
    std::vector<std::size_t> batches;
  };
  // Fewer items than shares leave some shares an empty range.
  const std::vector<Case> cases = {{1, {5, 3}}, {3, {7, 1, 4}}, {8, {2, 9, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threads);
    BatchPipeline pipeline(c.threads);
    // One thread is kept for writing, but there is at least one share: 1, 3 and 8 threads give 1,
    // 2 and 7 shares.
    EXPECT_EQ(pipeline.shares(), std::max<Index>(c.threads - 1, 1));
    std::vector<int> converted[2];
    std::vector<int> written;
    std::vector<std::size_t> writtenCounts;
    auto write = [&](const BatchPipeline::Batch& batch) {
      // first is the position of the batch among all items, so it must equal the number written so
      // far.
      EXPECT_EQ(batch.first, written.size());
      EXPECT_EQ(converted[batch.buffers].size(), batch.count);
      written.insert(written.end(), converted[batch.buffers].begin(),
                     converted[batch.buffers].end());
      writtenCounts.push_back(batch.count);
    };
    int item = 0;
    for (std::size_t count : c.batches) {
      // turn() is asked before convert, because the other buffer may still hold the batch waiting
      // to be written. The -1 marks items that no share filled.
      std::vector<int>& into = converted[pipeline.turn()];
      into.assign(count, -1);
      // Plain counters rely on the shares getting disjoint ranges; an item converted twice would
      // show 2.
      std::vector<std::size_t> covered(count, 0);
      pipeline.convert(
          count,
          [&](Index share, std::size_t from, std::size_t to) {
            EXPECT_LT(share, pipeline.shares());
            for (std::size_t i = from; i < to; ++i) {
              into[i] = item + static_cast<int>(i);
              ++covered[i];
            }
          },
          [&](const BatchPipeline::Batch& before) {
            // convert calls back even with nothing pending, and writing that empty batch would add
            // a 0 to writtenCounts.
            if (before.count > 0) write(before);
          });
      EXPECT_EQ(covered, std::vector<std::size_t>(count, 1));
      item += static_cast<int>(count);
    }
    pipeline.finish(write);
    pipeline.finish(write);  // the last batch is written once
    std::vector<int> expected(item);
    for (int k = 0; k < item; ++k) expected[k] = k;
    EXPECT_EQ(written, expected);
    EXPECT_EQ(writtenCounts, c.batches);
  }
}

TEST(BatchPipeline, ItsWorkersAreStartedOnceForAllBatchesAndNeverAreTheCallingThread) {
  for (Index threads : {1, 4}) {
    SCOPED_TRACE(threads);
    BatchPipeline pipeline(threads);
    std::vector<std::thread::id> first(pipeline.shares());
    for (int batch = 0; batch < 20; ++batch) {
      // Each share writes its own slot, so the workers need no lock.
      std::vector<std::thread::id> ran(pipeline.shares());
      pipeline.convert(
          6,
          [&](Index share, std::size_t, std::size_t) { ran[share] = std::this_thread::get_id(); },
          [](const BatchPipeline::Batch&) {});
      if (batch == 0) first = ran;
      EXPECT_EQ(ran, first);
    }
    for (const std::thread::id& id : first) {
      // With one thread the single share runs on the caller; with four, no share does.
      EXPECT_EQ(id == std::this_thread::get_id(), threads == 1);
    }
  }
}

TEST(BatchPipeline, AFailureIsRethrownOnceNothingRunsAndLeavesNoBatchPending) {
  BatchPipeline pipeline(4);
  std::atomic<int> shares{0};
  EXPECT_THROW(pipeline.convert(
                   9,
                   [&](Index share, std::size_t, std::size_t) {
                     if (share == 1) throw std::runtime_error("share");
                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                     ++shares;
                   },
                   [](const BatchPipeline::Batch&) {}),
               std::runtime_error);
  // Four threads make three shares. Share 1 throws at once and the other two sleep before
  // counting, so 2 is certain only if convert waits for them.
  EXPECT_EQ(shares.load(), 2);
  EXPECT_EQ(pipeline.pending().count, 0u);

  // The calling thread's failure waits for the workers too, whose buffers it would free.
  shares = 0;
  EXPECT_THROW(pipeline.convert(
                   9,
                   [&](Index, std::size_t, std::size_t) {
                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                     ++shares;
                   },
                   [](const BatchPipeline::Batch&) { throw std::logic_error("writing"); }),
               std::logic_error);
  EXPECT_EQ(shares.load(), 3);

  // Both at once: the calling thread's failure, and the share's is not left for the next batch.
  EXPECT_THROW(pipeline.convert(
                   9, [](Index, std::size_t, std::size_t) { throw std::runtime_error("share"); },
                   [](const BatchPipeline::Batch&) { throw std::logic_error("writing"); }),
               std::logic_error);

  // It goes on afterwards.
  pipeline.convert(
      3, [&](Index, std::size_t, std::size_t) {}, [](const BatchPipeline::Batch&) {});
  // The new batch is accepted and now waits for the next convert or finish to write it.
  EXPECT_EQ(pipeline.pending().count, 3u);
}

TEST(BatchPipeline, AsksForAnInterruptBeforeEachBatchOnTheCallingThread) {
  // A query that answers true makes convert throw before any share starts.
  const InterruptQuery before = setInterruptQuery([] { return true; });
  BatchPipeline pipeline(3);
  bool converted = false;
  EXPECT_THROW(pipeline.convert(
                   4, [&](Index, std::size_t, std::size_t) { converted = true; },
                   [](const BatchPipeline::Batch&) {}),
               Interrupted);
  // The former query is put back, or later tests would be interrupted as well.
  setInterruptQuery(before);
  EXPECT_FALSE(converted);
}
