/*
 * Interrupts the writers of matrix pairs (an index file .tni and a data file .tnd) by kills,
 * refused writes, full disks and competing processes, then checks what the files hold. Most tests
 * build a pair, run a writer in a child process and compare the bytes in the parent once the child
 * has ended. After a kill the name has to be opened before its bytes are read, because opening
 * puts back what the dead process set aside. Leftover temporaries are checked only after a further
 * complete write of the same name, which is what removes them. Hooks, size limits and deliberately
 * leaked objects are set up inside the child, so the parent keeps none of them.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
#include "storage/publish.h"
#include "storage/tarnel.h"
#include "support_child.h"
#include "support_memory_matrix.h"
#include "support_pairs.h"
#include "support_publish.h"
#include "support_storage_files.h"
#include "text/delimited_text.h"

namespace {

using Names = std::vector<std::string>;

struct CrashSafety : StorageFilesTest {
  // Joins both files with a separator so that one comparison covers the pair: a new index beside
  // old data equals neither the old string nor the new one.
  std::string pairBytes(const std::string& base) {
    return readFileBytes(base + ".tni") + "|" + readFileBytes(base + ".tnd");
  }
};

TEST_F(CrashSafety, AVariableAddedBeforeAKillStaysInThePair) {
  // Both ways of holding names are tried, since the new name has to reach the index file even when
  // the names are served from memory.
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "names in memory" : "names in the file");
    const std::string base = path(cached ? "cached" : "uncached");
    writePair<double>(base, 2, 3, DOUBLE, {1, 2, 3, 4, 5, 6}, {"a", "b"});
    // The kill skips the destructor of the matrix, so only what addVariable wrote itself can be
    // found later. The return type is spelled out because the body has no return statement to
    // deduce it from.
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
    // Elements lie variable after variable, so the three values of "c" follow the six that were
    // there and nothing before them moves.
    EXPECT_EQ(elementsOf<double>(reopened), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  }
}

TEST_F(CrashSafety, AGrowthThatCannotBeWrittenLeavesThePairAsItWas) {
  // The limit chooses which file fails. With 840, the data would grow from 800 to 880 bytes and
  // fail, while the index with one more 32-byte name record (688 + 32 = 720) would fit. With 100,
  // the 4 bytes of data fit, but the index is past the limit before anything is added.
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
      // Set after the opening, so that the addition is what meets the limit, and inside the child,
      // so that the parent can still write its files.
      limitFileSize(c.limit);
      // Eight bytes an observation suffice for both types in the table: 80 bytes for the ten
      // doubles, and 16 for the two CHAR values, which need 2.
      std::vector<char> added(8 * c.observations, 1);
      try {
        matrix.addVariable(added.data(), "x");
      } catch (int) {
        // The exit code tells the outcomes apart: 0 for a refusal that left the count alone, 2 for
        // a refusal after which the object reports another count, 1 for an addition that went
        // through.
        return matrix.getNumVariables() == c.variables ? 0 : 2;
      }
      return 1;
    });
    EXPECT_FALSE(end.signalled);
    EXPECT_EQ(end.code, 0);
    // The child may already have written one of the two files when the other failed, so equal
    // bytes mean that this part was undone as well.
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
  // The object is never deleted, so the child keeps the pair open for writing until it is killed
  // below.
  HeldChild writer([&] { new Tarnel(base, 1); });
  ASSERT_TRUE(writer.holding());
  clearConsole();
  EXPECT_THROW(Tarnel(base, 1), int);
  EXPECT_EQ(consoleText(), refusal);
  {
    // A reader is admitted beside the writer. It opens the pair by its .tni name, and the refusal
    // below repeats the name in that form.
    Tarnel reader(base + ".tni", 1, true);
    EXPECT_EQ(elementsOf<double>(reader), (std::vector<double>{1, 2}));
    clearConsole();
    EXPECT_THROW(reader.setReadOnly(false), int);
    EXPECT_EQ(consoleText(), "File " + base +
                                 ".tni is already opened. Another process has it "
                                 "open for writing.\n");
    // A refused change to writing must leave the reader as it was, still able to read its
    // elements.
    EXPECT_EQ(elementsOf<double>(reader), (std::vector<double>{1, 2}));
  }
  // The kernel gives the lock back when its holder is killed.
  EXPECT_TRUE(writer.kill().signalled);
  // The temporary opens and closes the pair at once; a lock still held would throw here and fail
  // the test.
  Tarnel(base, 1);
}

TEST_F(CrashSafety, ClosingOrTurningReadOnlyGivesTheLockBack) {
  const std::string base = path("m");
  writePair<double>(base, 2, 1, DOUBLE, {1, 2});
  // Three ways for a live process to end up without the lock: destroying the writer, turning it
  // read-only, and opening read-only from the start. The last two leak their object on purpose, so
  // the pair stays open in the child.
  const std::vector<std::pair<const char*, std::function<void()>>> releases = {
      {"closed", [&] { Tarnel(base, 1); }},
      {"read-only", [&] { (new Tarnel(base, 1))->setReadOnly(true); }},
      {"reader only", [&] { new Tarnel(base, 1, true); }},
  };
  for (const auto& release : releases) {
    SCOPED_TRACE(release.first);
    // The child is still running while the parent opens the pair, so the lock must have been
    // released by the action itself and not by the end of the process.
    HeldChild holder(release.second);
    ASSERT_TRUE(holder.holding());
    {
      Tarnel writer(base, 1);
      // Turning read-only and back takes the lock again without refusing itself.
      EXPECT_TRUE(writer.setReadOnly(true));
      EXPECT_TRUE(writer.setReadOnly(false));
    }
  }
  // Checked once after the loop: no opening or change of mode in the parent may have printed a
  // refusal.
  EXPECT_EQ(consoleText(), "");
}

TEST_F(CrashSafety, AChildForkedByAWriterDoesNotKeepItsLockAfterClosing) {
  const std::string base = path("m");
  writePair<double>(base, 2, 1, DOUBLE, {1, 2});
  auto writer = std::make_unique<Tarnel>(base, 1);
  // The child does nothing itself but inherits the descriptors the writer has open at the fork. It
  // stays alive past the reset below, so a lock that lasted as long as those copies would make the
  // next opening fail.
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
  // create and open work on temporaries only. The result gets its own name inside runIntoPair,
  // after which no temporary may be left.
  EXPECT_FALSE(headerOrDataExists(out));
  EXPECT_TRUE(temporaryOfExists(out));
  engine.runIntoPair(pair);
  EXPECT_EQ(temporariesIn(path("")), Names{});
  Tarnel written(out, 1, true);
  EXPECT_EQ(written.getNumVariables(), 3u);
}

// Kills a child at moments spread over the time the operation takes (measured once here) and
// checks after each kill that the destination holds the old pair or the new one, never a mix, a
// part or nothing. The next operation removes the temporaries the killed ones left.
struct KilledWhileMaking : CrashSafety {
  void SetUp() override {
    CrashSafety::SetUp();
    source = path("source");
    // 300 x 4000 doubles are 9.6 MB, enough work for a kill to land in the middle of it.
    const Index variables = 300, observations = 4000;
    std::vector<double> values(static_cast<std::size_t>(variables) * observations);
    // Every element is different, so a block written to the wrong place or left out changes the
    // bytes.
    for (std::size_t e = 0; e < values.size(); ++e) values[e] = static_cast<double>(e) / 7;
    writePair<double>(source, variables, observations, DOUBLE, values);
  }

  // The first, undisturbed run supplies both the duration and the bytes of a complete result. A
  // small 1 x 2 pair then takes its place as the old content, so the two accepted states cannot be
  // confused.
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
    // The fixed seed repeats the same sequence of draws, but the moments themselves scale with the
    // measured time and so differ from run to run.
    std::mt19937 random(20261224);
    // Drawing up to twice the measured time lets kills fall after the publication too, and allows
    // for a child slower than the measured run.
    std::uniform_int_distribution<long> moment(0, 2 * took);
    // Kills at a given step of the publication: KilledAtARename.
    for (int kill = 0; kill < 20; ++kill) {
      pid_t child = startChild([&] {
        make(destination);
        return 0;
      });
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      killChild(child);
      // The opening puts back what a kill between the renames set aside.
      try {
        // Has to come before the bytes are read: a kill between two renames can leave the old
        // files under other names until an opening restores them.
        Tarnel(destination, 1, true);
      } catch (int) {
        ADD_FAILURE() << "no pair after kill " << kill;
      }
      const std::string now = pairBytes(destination);
      // Once a child has got as far as the commit, the destination holds the made pair, and the
      // later kills replace it by equal bytes. Both states therefore stay acceptable in every
      // round.
      EXPECT_TRUE(now == made || now == old) << "after kill " << kill;
    }
    make(destination);
    EXPECT_EQ(pairBytes(destination), made);
    EXPECT_EQ(temporariesIn(path("")), Names{});
  }

  // The pair that each operation reads; the tests open it but never write it, so one copy serves
  // all the kills.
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

namespace {

// The rename before which the child ends itself; see setPublicationStepHook.
int killAtRename = 0;
// Called with the number of the coming step, counted from 1, so the initial 0 of killAtRename
// matches none. The number travels in a global because a plain function captures nothing.
void killAtStep(int rename) {
  if (rename == killAtRename) killSelf();
}

struct KilledAtARename : CrashSafety {
  void SetUp() override {
    CrashSafety::SetUp();
    source = path("source");
    writePair<double>(source, 3, 2, DOUBLE, {1, 2, 3, 4, 5, 6}, {"a", "b", "c"}, {"x", "y"});
    // The temporary stream is closed at the end of the statement, so the table is complete on disk
    // before an import reads it.
    std::ofstream(path("table.csv")) << "p,q\n1,2\n3,4\n";
  }
  std::string source;
};

}  // namespace

// Every writer publishes through one type: a kill before any rename leaves the name as it was,
// a kill after the commit leaves the new pair; the next opening of the name puts back what the
// killed process set aside, and its next publication removes the rest.
TEST_F(KilledAtARename, EveryWriterLeavesTheOldPairOrTheNewOne) {
  // Each writer is reduced to a function of the output name, so the same kills and checks run over
  // all of them.
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> writers = {
      {"save", [&](const std::string& out) { Tarnel(source, 1, true).saveAs(out); }},
      {"transpose", [&](const std::string& out) { Transposer().process(source, out, true); }},
      {"delimited import",
       [&](const std::string& out) {
         importDelimitedText(path("table.csv"), out, DOUBLE, DelimitedImport());
       }},
      {"apply output",
       [&](const std::string& out) {
         Tarnel matrix(source, 1, true);
         ApplyEngine engine(matrix, *findMethod("sum"), 2, 0, nullptr);
         ApplyOutputPair pair(out);
         pair.create(engine.shape());
         pair.open();
         engine.runIntoPair(pair);
       }},
  };
  for (const auto& writer : writers) {
    for (bool replacing : {true, false}) {
      // Replacing takes four renames, two to set the old files aside and two to bring the new ones
      // in. A new name needs only the last two.
      const int renames = replacing ? 4 : 2;
      // Goes one past the last rename, where the hook is called once more after the commit. When
      // replacing, kills at 1 to 4 must give the old pair and a kill at 5 the new one.
      for (int rename = 1; rename <= renames + 1; ++rename) {
        SCOPED_TRACE(std::string(writer.first) + (replacing ? ", replacing" : ", new") +
                     ", killed at rename " + std::to_string(rename));
        const std::string out = path("out");
        // Clears what the previous round left, because the reference pair is made under the same
        // name and the apply output accepts no existing pair.
        std::remove((out + ".tni").c_str());
        std::remove((out + ".tnd").c_str());
        writer.second(out);
        const std::string made = pairBytes(out);
        std::remove((out + ".tni").c_str());
        std::remove((out + ".tnd").c_str());
        // The apply engine refuses an existing pair: it only ever makes new ones.
        if (replacing && std::string(writer.first) == "apply output") continue;
        if (replacing) writePair<double>(out, 1, 1, DOUBLE, {42});
        // Stays empty for a new name, and is then never compared: the check below uses it only
        // when a pair was being replaced.
        const std::string old = replacing ? pairBytes(out) : std::string();
        ChildEnd end = runChild([&] {
          // The child changes its own copy of the variable and of the hook, so the writers run
          // later in the parent are not killed.
          killAtRename = rename;
          setPublicationStepHook(killAtStep);
          writer.second(out);
          return 0;
        });
        ASSERT_TRUE(end.signalled);
        // Opening the name recovers it.
        bool opens = true;
        try {
          Tarnel(out, 1, true);
        } catch (int) {
          opens = false;
        }
        clearConsole();
        const bool committed = rename > renames;
        if (committed || replacing) {
          EXPECT_TRUE(opens);
          EXPECT_EQ(pairBytes(out), committed ? made : old);
        } else {
          // Also holds for a kill at rename 2, when one file already has its final name: the
          // failed opening must not leave half a pair behind.
          EXPECT_FALSE(opens);
          EXPECT_FALSE(file_exists(out + ".tni"));
          EXPECT_FALSE(file_exists(out + ".tnd"));
        }
        // What is left after a commit goes with the next publication of the name.
        std::remove((out + ".tni").c_str());
        std::remove((out + ".tnd").c_str());
        writer.second(out);
        EXPECT_EQ(temporariesIn(path("")), Names{});
      }
    }
  }
}

TEST_F(KilledAtARename, ATextExportLeavesTheOldFileOrTheNewOne) {
  const std::string out = path("m.txt");
  // A text export is a single file and makes one rename. The hook is never called with 2, so that
  // child ends normally, unlike a pair writer, which reports a step after its commit.
  for (int rename : {1, 2}) {
    SCOPED_TRACE(rename);
    std::ofstream(out) << "old";
    ChildEnd end = runChild([&] {
      killAtRename = rename;
      setPublicationStepHook(killAtStep);
      Tarnel(source, 1, true).saveAsText(out, true, true, "NA");
      return 0;
    });
    if (rename == 1) {
      ASSERT_TRUE(end.signalled);
      EXPECT_EQ(readFileBytes(out), "old");
    } else {
      // One rename only: the export ran to its end.
      EXPECT_FALSE(end.signalled);
      // The first line of the export starts with the observation names, x and y.
      EXPECT_EQ(readFileBytes(out).substr(0, 4), "x y ");
    }
    // The next export of that name removes what the killed one left.
    Tarnel(source, 1, true).saveAsText(out, true, true, "NA");
    EXPECT_EQ(temporariesIn(path("")), Names{});
  }
}

// A kill inside addVariable after the data (and perhaps the name record) but before the header
// leaves files longer than the header says.
TEST_F(CrashSafety, AnInterruptedGrowthIsCutBackByAWritableOpening) {
  // One variable of two doubles takes 16 bytes and one name record 32. The excess can be cut back
  // when it is whole variables with no more names than variables: 16 with 32 or 0 passes, while 8
  // (half a variable), 32 bytes of names without data, and 64 (two names for one variable) do not.
  struct Case {
    const char* name;
    std::size_t extraData;  // bytes past the header's size
    std::size_t extraIndex;
    bool recovered;
  };
  const std::vector<Case> cases = {
      {"data and name record", 16, 32, true},
      {"data only", 16, 0, true},
      {"half a variable", 8, 0, false},
      {"a name record without data", 0, 32, false},
      {"more names than variables", 16, 64, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = path(c.name);
    writePair<double>(base, 2, 2, DOUBLE, {1, 2, 3, 4}, {"a", "b"});
    const std::string before = pairBytes(base);
    // Appending leaves the header and the real elements untouched, so the files differ from a
    // sound pair by their length alone.
    std::ofstream(base + ".tnd", std::ios::app) << std::string(c.extraData, '\7');
    std::ofstream(base + ".tni", std::ios::app) << std::string(c.extraIndex, 'n');
    clearConsole();
    // A read-only opening refuses in every case, since it may not change the files; what differs
    // is the message.
    EXPECT_THROW(Tarnel(base, 1, true), int);
    if (c.recovered) {
      EXPECT_EQ(consoleText(), "File " + base +
                                   " holds 1 variable past its header, left by an addition of "
                                   "variables that was interrupted. Opening it for writing "
                                   "recovers it (the matrix as it was before the addition).\n");
      clearConsole();
      {
        Tarnel matrix(base, 1);
        EXPECT_EQ(variableNamesOf(matrix), (Names{"a", "b"}));
        EXPECT_EQ(elementsOf<double>(matrix), (std::vector<double>{1, 2, 3, 4}));
      }
      EXPECT_EQ(consoleText(), "File " + base +
                                   " held 1 variable past its header, left by an addition of "
                                   "variables that was interrupted: cut back to the matrix as "
                                   "it was before the addition.\n");
      // The cut has to restore both files to their exact earlier bytes, not merely make the pair
      // open again.
      EXPECT_EQ(pairBytes(base), before);
    } else {
      EXPECT_THROW(Tarnel(base, 1), int);
      // The console was last cleared before the read-only attempt, so the text searched here comes
      // from both refused openings.
      EXPECT_NE(consoleText().find("differs from the expected"), std::string::npos);
    }
  }
}

namespace {

// A small tmpfs mounted in the test's scratch folder for the life of the object, when the
// process may mount one (root, or the capability); mounted() tells.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, const char* size) : folder(folder) {
    std::filesystem::create_directory(folder);
    const std::string options = std::string("size=") + size;
    // A refused mount is not an error here: the folder stays an ordinary directory and mounted()
    // returns false.
    isMounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    // Detaching works even while a file on the disk is still open, where a plain unmount would
    // fail as busy. The object dies before the fixture is torn down, so the scratch folder is no
    // longer a mount point by then.
    if (isMounted) ::umount2(folder.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same folder a second time.
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return isMounted; }

 private:
  std::string folder;
  bool isMounted = false;
};

}  // namespace

TEST_F(CrashSafety, AFullDiskFailsEveryWriterWithItsReasonAndKeepsTheOldOutput) {
  SmallDisk disk(path("disk"), "256k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  // The sources lie outside the small disk, so only the outputs compete for its 256 KB.
  const std::string big = path("big");
  std::vector<double> values(200 * 400);
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<double>(k) / 3;
  writePair<double>(big, 200, 400, DOUBLE, values);  // 640 KB of data
  {
    std::ofstream table(path("big.csv"));
    for (int line = 0; line < 400; ++line) {
      for (int field = 0; field < 200; ++field) table << (field ? "," : "") << line * 0.5 + field;
      table << "\n";
    }
  }
  const std::string keep = path("disk/keep");
  const std::vector<std::pair<const char*, std::function<void()>>> writers = {
      {"save", [&] { Tarnel(big, 1, true).saveAs(keep); }},
      {"transpose", [&] { Transposer().process(big, keep, true); }},
      {"delimited import",
       [&] { importDelimitedText(path("big.csv"), keep, DOUBLE, DelimitedImport()); }},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.first);
    // The old 1 x 1 pair is small enough to fit and is written again for each writer, so a failure
    // of one does not carry over to the next.
    writePair<double>(keep, 1, 1, DOUBLE, {42});
    const std::string old = pairBytes(keep);
    clearConsole();
    EXPECT_THROW(writer.second(), int);
    EXPECT_NE(consoleText().find("Not enough room on the disk"), std::string::npos)
        << consoleText();
    EXPECT_EQ(pairBytes(keep), old);
    // A writer that fails, unlike one that is killed, still runs its own cleanup, so no further
    // publication is needed before this check.
    EXPECT_EQ(temporariesIn(path("disk")), Names{});
  }
  SCOPED_TRACE("text export");
  const std::string text = path("disk/keep.txt");
  std::ofstream(text) << "old";
  clearConsole();
  EXPECT_THROW(Tarnel(big, 1, true).saveAsText(text, true, true, "NA"), int);
  // The text export words its refusal differently from the pair writers, hence the separate check
  // after the loop.
  EXPECT_NE(consoleText().find("no space left on the disk"), std::string::npos) << consoleText();
  EXPECT_EQ(readFileBytes(text), "old");
  EXPECT_EQ(temporariesIn(path("disk")), Names{});
}

TEST_F(CrashSafety, TwoProcessesReplacingOneNameTakeTurns) {
  const std::string first = path("first");
  const std::string second = path("second");
  // Constant contents of 1.0 and 2.0 in equal shapes make any mixture of the two sources visible
  // in the bytes.
  writePair<double>(first, 50, 200, DOUBLE, std::vector<double>(50 * 200, 1.0));
  writePair<double>(second, 50, 200, DOUBLE, std::vector<double>(50 * 200, 2.0));
  const std::string out = path("out");
  Tarnel(first, 1, true).saveAs(out);
  const std::string fromFirst = pairBytes(out);
  Tarnel(second, 1, true).saveAs(out);
  const std::string fromSecond = pairBytes(out);
  std::vector<pid_t> children;
  for (const std::string& source : {first, second}) {
    children.push_back(startChild([&, source] {
      Tarnel matrix(source, 1, true);
      // Both children replace the same name thirty times, so their publications overlap again and
      // again. A save that gave up because the other was publishing would show in the child's exit
      // below.
      for (int round = 0; round < 30; ++round) matrix.saveAs(out);
      return 0;
    }));
  }
  for (pid_t child : children) {
    ChildEnd end = waitForChild(child);
    EXPECT_FALSE(end.signalled);
    EXPECT_EQ(end.code, 0);
  }
  const std::string now = pairBytes(out);
  // Which process publishes last is open, so either complete pair is right.
  EXPECT_TRUE(now == fromFirst || now == fromSecond);
  EXPECT_EQ(temporariesIn(path("")), Names{});
}
