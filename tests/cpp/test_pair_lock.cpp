/*
 * Checks the locking between processes that protects an open pair. An opening in another process,
 * whether for reading or writing, makes a replacement or removal fail with a message and leaves
 * the pair as it was. Openings in the same process do not stand in the way, readers may join a
 * writer, and an opening waits while another process is replacing the pair. Child processes hold
 * the locks, and the single value in a pair tells which version was read.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "console_shim.h"
#include "foundations/element_types.h"
#include "storage/file_format.h"
#include "storage/pair_lock.h"
#include "storage/publish.h"
#include "storage/tarnel.h"
#include "support_child.h"
#include "support_pairs.h"
#include "support_storage_files.h"

namespace {

// The fixture supplies the exact refusal text and pairs of one element, so that reading one value
// is enough to identify a pair.
struct PairLock : StorageFilesTest {
  std::string refusal(const std::string& base) {
    return "File " + base +
           " is open in another process: it cannot be replaced or removed until that process "
           "closes it.\n";
  }
  // A closed pair of one element, value, under base.
  void makePair(const std::string& base, double value) {
    writePair<double>(base, 1, 1, DOUBLE, {value});
  }
};

// Every way of replacing or removing a pair, each with the value the pair holds after it.
std::vector<std::pair<const char*, std::function<double(PairLock&, const std::string&)>>>
replacements() {
  // Each entry returns the value to expect: 2 is published from a temporary pair, 0 is what a
  // newly created file holds, and 3 is written after the old pair has been removed. If a step
  // refuses, the exception leaves the lambda before anything later in it runs.
  return {
      {"published over",
       [](PairLock& t, const std::string& base) {
         publishingPair(base, [&](const std::string& temporary) { t.makePair(temporary, 2); });
         return 2.0;
       }},
      {"created over",
       [](PairLock&, const std::string& base) {
         initializeEmptyFile(base, 1, 1, DOUBLE, true);
         return 0.0;
       }},
      {"removed",
       [](PairLock& t, const std::string& base) {
         removePairLocked(base, base);
         t.makePair(base, 3);
         return 3.0;
       }},
  };
}

TEST_F(PairLock, AnOpeningInAnotherProcessKeepsItsPairFromBeingReplacedOrRemoved) {
  const std::string base = path("m");
  const std::vector<std::pair<const char*, bool>> holders = {{"reader", true},
                                                             {"writer", false}};
  for (const auto& holder : holders) {
    for (const auto& replace : replacements()) {
      SCOPED_TRACE(std::string(holder.first) + ", " + replace.first);
      makePair(base, 1);
      // The object is never deleted, so the child keeps the pair open until it is killed.
      HeldChild child([&] { new Tarnel(base, 1, holder.second); });
      ASSERT_TRUE(child.holding());
      clearConsole();
      // A refusal reaches the test as a thrown int, with its message on the captured console.
      EXPECT_THROW(replace.second(*this, base), int);
      EXPECT_EQ(consoleText(), refusal(base));
      {
        // The refusal has to come before any change: the old value 1 must still be readable while
        // the child holds the pair.
        Tarnel still(base, 1, true);
        EXPECT_EQ(elementsOf<double>(still), (std::vector<double>{1}));
      }
      // A killed holder gives the lock back.
      EXPECT_TRUE(child.kill().signalled);
      // The same replacement that was just refused now has to succeed, which shows that only the
      // child's opening stood in its way.
      const double now = replace.second(*this, base);
      Tarnel replaced(base, 1, true);
      EXPECT_EQ(elementsOf<double>(replaced), (std::vector<double>{now}));
    }
  }
}

TEST_F(PairLock, ThisProcessesOwnOpeningsDoNotRefuseItsReplacements) {
  const std::string base = path("m");
  makePair(base, 1);
  // Stays open through all three replacements, so each one happens while this process itself holds
  // an opening.
  Tarnel reader(base, 1, true);
  for (const auto& replace : replacements()) {
    SCOPED_TRACE(replace.first);
    const double now = replace.second(*this, base);
    // A new opening reads the files now under the name, not those the old object still holds.
    Tarnel fresh(base, 1, true);
    EXPECT_EQ(elementsOf<double>(fresh), (std::vector<double>{now}));
  }
  // The old object keeps reading its own files.
  EXPECT_EQ(elementsOf<double>(reader), (std::vector<double>{1}));
  EXPECT_EQ(consoleText(), "");
}

TEST_F(PairLock, ReadersStayAllowedBesideAWriterInAnotherProcess) {
  const std::string base = path("m");
  makePair(base, 1);
  HeldChild writer([&] { new Tarnel(base, 1); });
  ASSERT_TRUE(writer.holding());
  Tarnel reader(base, 1, true);
  EXPECT_EQ(elementsOf<double>(reader), (std::vector<double>{1}));
  clearConsole();
  // The lock is checked on base, but the message carries the second argument, so a caller can
  // report a name other than the one it tests.
  EXPECT_THROW(refuseIfOpenElsewhere(base, "shown"), int);
  EXPECT_EQ(consoleText(), refusal("shown"));
}

TEST_F(PairLock, OpeningWaitsForAReplacementUnderWay) {
  const std::string base = path("m");
  makePair(base, 1);
  // A child holds the replacement lock for a moment, then puts a new pair in place.
  const std::string next = path("next");
  makePair(next, 5);
  // The child replaces the pair in two visible steps, removal and then two renames. An opening
  // that did not wait would read the old 1 or find no complete pair.
  const pid_t child = startChild([&]() -> int {
    ReplacementLock replacing(base, base);
    usleep(300000);
    removePairLocked(base, base);
    const bool moved = std::rename((next + ".tnd").c_str(), (base + ".tnd").c_str()) == 0 &&
                       std::rename((next + ".tni").c_str(), (base + ".tni").c_str()) == 0;
    return moved ? 0 : 1;
  });
  // After 0.1 s the child should have the lock, which it keeps for 0.3 s, so the opening below has
  // to wait for the rest. Reading 5 shows that it did.
  usleep(100000);
  Tarnel opened(base, 1, true);
  EXPECT_EQ(elementsOf<double>(opened), (std::vector<double>{5}));
  EXPECT_EQ(waitForChild(child).code, 0);
}

}  // namespace
