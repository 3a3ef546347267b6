#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "foundations/interruption.h"
#include "foundations/logger.h"
#include "foundations/work_threads.h"

TEST(RunParts, RunsEveryPartOnceAndRethrowsTheFirstFailureAfterAll) {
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
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([] { errorLog << "from a worker\n"; }).join(),
               "a report reached from a worker thread");
  EXPECT_DEATH(std::thread([] { checkInterrupt(); }).join(),
               "an interrupt check reached from a worker thread");
}
