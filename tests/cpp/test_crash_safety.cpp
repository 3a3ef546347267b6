#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "console_shim.h"
#include "foundations/element_types.h"
#include "storage/file_format.h"
#include "storage/tarnel.h"
#include "support_child.h"
#include "support_pairs.h"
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
  pid_t writer = holdInChild([&] { new Tarnel(base, 1); });
  ASSERT_GT(writer, 0);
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
  EXPECT_TRUE(killChild(writer).signalled);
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
    pid_t holder = holdInChild(release.second);
    ASSERT_GT(holder, 0);
    {
      Tarnel writer(base, 1);
      // Turning read-only and back takes the lock again without refusing itself.
      EXPECT_TRUE(writer.setReadOnly(true));
      EXPECT_TRUE(writer.setReadOnly(false));
    }
    killChild(holder);
  }
  EXPECT_EQ(consoleText(), "");
}

}  // namespace
