#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compute/apply_engine.h"
#include "compute/transposer.h"
#include "console_shim.h"
#include "foundations/element_types.h"
#include "storage/file_format.h"
#include "storage/tarnel.h"
#include "support_child.h"
#include "support_memory_matrix.h"
#include "support_pairs.h"
#include "support_publish.h"
#include "support_storage_files.h"

namespace {

using Names = std::vector<std::string>;

struct CrashSafety : StorageFilesTest {
  std::string pairBytes(const std::string& base) {
    return readFileBytes(base + ".tni") + "|" + readFileBytes(base + ".tnd");
  }
};

TEST_F(CrashSafety, AVariableAddedBeforeAKillStaysInThePair) {
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "names in memory" : "names in the file");
    const std::string base = path(cached ? "cached" : "uncached");
    writePair<double>(base, 2, 3, DOUBLE, {1, 2, 3, 4, 5, 6}, {"a", "b"});
    ChildEnd end = runChild([&]() -> int {
      Tarnel matrix(base, 64);
      if (cached) matrix.cacheAllNames(true);
      std::vector<double> added = {7, 8, 9};
      matrix.addVariable(added.data(), "c");
      killSelf();
    });
    ASSERT_TRUE(end.signalled);
    Tarnel reopened(base, 64, true);
    EXPECT_EQ(variableNamesOf(reopened), (Names{"a", "b", "c"}));
    EXPECT_EQ(elementsOf<double>(reopened), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  }
}

TEST_F(CrashSafety, AGrowthThatCannotBeWrittenLeavesThePairAsItWas) {
  struct Case {
    const char* name;
    Index variables;
    Index observations;
    unsigned short type;
    rlim_t limit;  // below the grown size of the file that fails
  };
  const std::vector<Case> cases = {
      // 10 x 10 doubles: the data file (800 bytes) is longer than the index file (688).
      {"data cut short", 10, 10, DOUBLE, 840},
      // 1 x 2 bytes: the data grow to 4 bytes, the index file is 144 bytes long already.
      {"name record refused", 1, 2, CHAR, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = path(c.name);
    initializeEmptyFile(base, c.variables, c.observations, c.type, true);
    const std::string before = pairBytes(base);
    ChildEnd end = runChild([&]() -> int {
      Tarnel matrix(base, 64);
      limitFileSize(c.limit);
      std::vector<char> added(8 * c.observations, 1);
      try {
        matrix.addVariable(added.data(), "x");
      } catch (int) {
        return matrix.getNumVariables() == c.variables ? 0 : 2;
      }
      return 1;
    });
    EXPECT_FALSE(end.signalled);
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(pairBytes(base), before);
    Tarnel reopened(base, 64, true);
    EXPECT_EQ(reopened.getNumVariables(), c.variables);
  }
}

TEST_F(CrashSafety, AWriterInAnotherProcessKeepsOtherWritersOut) {
  const std::string base = path("m");
  writePair<double>(base, 2, 1, DOUBLE, {1, 2});
  const std::string refusal =
      "File " + base + " is already opened. Another process has it open for writing.\n";
  HeldChild writer([&] { new Tarnel(base, 1); });
  ASSERT_TRUE(writer.holding());
  clearConsole();
  EXPECT_THROW(Tarnel(base, 1), int);
  EXPECT_EQ(consoleText(), refusal);
  {
    Tarnel reader(base + ".tni", 1, true);
    EXPECT_EQ(elementsOf<double>(reader), (std::vector<double>{1, 2}));
    clearConsole();
    EXPECT_THROW(reader.setReadOnly(false), int);
    EXPECT_EQ(consoleText(), "File " + base +
                                 ".tni is already opened. Another process has it "
                                 "open for writing.\n");
    EXPECT_EQ(elementsOf<double>(reader), (std::vector<double>{1, 2}));
  }
  // The kernel gives the lock back when its holder is killed.
  EXPECT_TRUE(writer.kill().signalled);
  Tarnel(base, 1);
}

TEST_F(CrashSafety, ClosingOrTurningReadOnlyGivesTheLockBack) {
  const std::string base = path("m");
  writePair<double>(base, 2, 1, DOUBLE, {1, 2});
  const std::vector<std::pair<const char*, std::function<void()>>> releases = {
      {"closed", [&] { Tarnel(base, 1); }},
      {"read-only", [&] { (new Tarnel(base, 1))->setReadOnly(true); }},
      {"reader only", [&] { new Tarnel(base, 1, true); }},
  };
  for (const auto& release : releases) {
    SCOPED_TRACE(release.first);
    HeldChild holder(release.second);
    ASSERT_TRUE(holder.holding());
    {
      Tarnel writer(base, 1);
      // Turning read-only and back takes the lock again without refusing itself.
      EXPECT_TRUE(writer.setReadOnly(true));
      EXPECT_TRUE(writer.setReadOnly(false));
    }
  }
  EXPECT_EQ(consoleText(), "");
}

TEST_F(CrashSafety, AChildForkedByAWriterDoesNotKeepItsLockAfterClosing) {
  const std::string base = path("m");
  writePair<double>(base, 2, 1, DOUBLE, {1, 2});
  auto writer = std::make_unique<Tarnel>(base, 1);
  HeldChild child([] {});
  ASSERT_TRUE(child.holding());
  writer.reset();
  Tarnel(base, 1);
  EXPECT_EQ(consoleText(), "");
}

TEST_F(CrashSafety, ApplyResultsAppearUnderTheirNameOnlyWhenWhole) {
  MemoryMatrix matrix(3, 4);
  ApplyEngine engine(matrix, *findMethod("sum"), 2, 0, nullptr);
  const std::string out = path("sums");
  ApplyOutputPair pair(out);
  pair.create(engine.shape());
  pair.open();
  EXPECT_FALSE(headerOrDataExists(out));
  EXPECT_TRUE(temporaryOfExists(out));
  engine.runIntoPair(pair);
  EXPECT_EQ(temporariesIn(path("")), Names{});
  Tarnel written(out, 1, true);
  EXPECT_EQ(written.getNumVariables(), 3u);
}

// Kills a child at moments spread over the time the operation takes (measured once here) and
// checks after each kill that the destination is absent or whole: the old pair or the new one,
// never a mix or a part. The next operation removes the temporaries the killed ones left.
struct KilledWhileMaking : CrashSafety {
  void SetUp() override {
    CrashSafety::SetUp();
    source = path("source");
    const Index variables = 300, observations = 4000;
    std::vector<double> values(static_cast<std::size_t>(variables) * observations);
    for (std::size_t e = 0; e < values.size(); ++e) values[e] = static_cast<double>(e) / 7;
    writePair<double>(source, variables, observations, DOUBLE, values);
  }

  void killAtRandomMoments(const std::function<void(const std::string&)>& make) {
    const std::string destination = path("made");
    const auto started = std::chrono::steady_clock::now();
    make(destination);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
    const std::string made = pairBytes(destination);
    writePair<double>(destination, 1, 2, DOUBLE, {1, 2});
    const std::string old = pairBytes(destination);
    std::mt19937 random(20261224);
    std::uniform_int_distribution<long> moment(0, took + took / 4);
    int absent = 0;
    for (int kill = 0; kill < 20; ++kill) {
      pid_t child = startChild([&] {
        make(destination);
        return 0;
      });
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      killChild(child);
      if (!file_exists(destination + ".tni")) {
        ++absent;
        continue;
      }
      const std::string now = pairBytes(destination);
      EXPECT_TRUE(now == made || now == old) << "after kill " << kill;
    }
    make(destination);
    EXPECT_EQ(pairBytes(destination), made);
    EXPECT_EQ(temporariesIn(path("")), Names{});
    EXPECT_LT(absent, 20);
  }

  std::string source;
};

TEST_F(KilledWhileMaking, ASaveLeavesTheOldPairOrTheNewOne) {
  killAtRandomMoments([&](const std::string& destination) {
    Tarnel matrix(source, 64, true);
    matrix.saveAs(destination);
  });
}

TEST_F(KilledWhileMaking, ATranspositionLeavesTheOldPairOrTheNewOne) {
  killAtRandomMoments([&](const std::string& destination) {
    Transposer transposer;
    transposer.square_size = 100;
    transposer.process(source, destination, true);
  });
}

}  // namespace
