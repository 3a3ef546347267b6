/*
 * Checks that long work stops when interrupted and leaves no half-made output behind.
 * InterruptWhen installs a question that the code under test asks as it goes; once the condition
 * answers true, the work ends by throwing Interrupted. The tests then look at the disk for a
 * partial pair, a leftover temporary or a changed source. Conditions count questions or watch for
 * a temporary file, which places the interrupt at a chosen stage. The question and its condition
 * are shared state, so only one InterruptWhen may be alive at a time.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "compute/transposer.h"
#include "foundations/element_types.h"
#include "foundations/interruption.h"
#include "storage/file_format.h"
#include "storage/tarnel.h"
#include "storage/text_export.h"
#include "support_memory_matrix.h"
#include "support_pairs.h"
#include "support_publish.h"
#include "support_storage_files.h"
#include "text/text_import.h"

namespace {

// Installs a question that answers `condition` for the scope of a test. The question installs
// itself again each time it is asked, which restarts the interval between questions, so that
// every block boundary asks instead of one every few milliseconds.
class InterruptWhen {
 public:
  explicit InterruptWhen(std::function<bool()> condition) {
    // The condition goes in before the question is installed, because ask calls it without
    // checking that it is set.
    current() = std::move(condition);
    previous = setInterruptQuery(ask);
  }
  ~InterruptWhen() {
    // The former question comes back first, so that nothing can call the condition once it is
    // emptied.
    setInterruptQuery(previous);
    current() = nullptr;
  }
  // A copy would restore the former question a second time, when its own scope ends.
  InterruptWhen(const InterruptWhen&) = delete;
  InterruptWhen& operator=(const InterruptWhen&) = delete;

 private:
  // ask is static and has no object to reach, so the condition is kept in static storage too.
  static std::function<bool()>& current() {
    static std::function<bool()> condition;
    return condition;
  }
  static bool ask() {
    setInterruptQuery(ask);
    return current()();
  }
  InterruptQuery previous;
};

// A condition that holds from its n-th question on.
std::function<bool()> atQuestion(int n) {
  // Copies of a std::function share this counter, so passing the condition around does not restart
  // the count. With n = 3 the answers are false, false, true, and true from then on.
  auto asked = std::make_shared<int>(0);
  return [asked, n] { return ++*asked >= n; };
}

// An action that simply returns counts as a failure. Other exceptions, such as the int of an error
// exit, are not caught here and fail the test by themselves.
void expectInterrupted(const std::function<void()>& action) {
  try {
    action();
    ADD_FAILURE() << "not interrupted";
  } catch (const Interrupted&) {
  }
}

// A 5-variable, 7-observation INT source with names.
struct Interruption : StorageFilesTest {
  void SetUp() override {
    StorageFilesTest::SetUp();
    source = path("source");
    std::vector<int> values;
    for (int e = 0; e < 35; ++e) values.push_back(e);
    writePair<int>(source, 5, 7, INT, values, {"a", "b", "c", "d", "e"});
    // The bytes are kept before any test acts, for expectSourceIntact to compare with.
    sourceIndex = readFileBytes(source + ".tni");
    sourceData = readFileBytes(source + ".tnd");
  }

  void expectSourceIntact() {
    EXPECT_EQ(readFileBytes(source + ".tni"), sourceIndex);
    EXPECT_EQ(readFileBytes(source + ".tnd"), sourceData);
  }

  std::string source;
  std::string sourceIndex;
  std::string sourceData;
};

TEST_F(Interruption, TranspositionStopsBetweenBlocksAndLeavesItsDestinationAsItWas) {
  const std::string destination = path("destination");
  for (bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "over an existing pair" : "new pair");
    if (replacing) writePair<int>(destination, 1, 1, INT, {5});
    // When there is no pair yet, this holds whatever readFileBytes gives for an absent file, and
    // the comparison below expects the same again.
    const std::string before = readFileBytes(destination + ".tni");
    Transposer transposer;
    // A side of 2 cuts the 5 x 7 source into 3 x 4 = 12 blocks, so the third question comes long
    // before the work is done.
    transposer.square_size = 2;
    int blocks = 0;
    InterruptWhen interrupt([&] { return ++blocks == 3; });
    expectInterrupted([&] { transposer.process(source, destination, true); });
    // A count still at 3 shows that nothing asks again after the answer was yes.
    EXPECT_EQ(blocks, 3);
    EXPECT_EQ(headerOrDataExists(destination), replacing);
    EXPECT_EQ(readFileBytes(destination + ".tni"), before);
    EXPECT_EQ(temporariesIn(path("")), std::vector<std::string>{});
    expectSourceIntact();
  }
}

TEST_F(Interruption, ImportRemovesTheIntermediateAndTheFinalPair) {
  const std::string table = scratch.write("in.txt", "1 2 3\n4 5 6\n7 8 9\n10 11 12\n");
  const std::string out = path("out");
  struct Case {
    const char* name;
    int transpose;
    std::function<bool()> when;
  };
  // The second case waits for the temporary of the final pair to appear, which puts the interrupt
  // in the transposition, after the lines have been read into the intermediate pair.
  const std::vector<Case> cases = {
      {"reading lines", 0, atQuestion(3)},
      {"transposing", 0, [&] { return temporaryOfExists(out); }},
      {"lines as variables", 1, atQuestion(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InterruptWhen interrupt(c.when);
    expectInterrupted([&] {
      text2tnf("test", table, out, "", "", 0, 0, 0, 0, c.transpose, 0, DOUBLE, true, "NA");
    });
    EXPECT_FALSE(headerOrDataExists(out));
    // This suffix names the intermediate pair, which has to go as well as the final one.
    EXPECT_FALSE(headerOrDataExists(out + "_tntmp"));
  }
}

TEST_F(Interruption, AnInterruptedImportKeepsAnOlderFinalPair) {
  const std::string table = scratch.write("in.txt", "1 2\n3 4\n");
  const std::string out = path("out");
  // The older pair is 1 x 1 INT and the table would give 2 x 2 DOUBLE, so a replacement could not
  // go unnoticed in the bytes.
  writePair<int>(out, 1, 1, INT, {5});
  const std::string before = readFileBytes(out + ".tnd");
  // Lines as observations stop before transposing; lines as variables while writing the pair.
  for (int transpose : {0, 1}) {
    SCOPED_TRACE(transpose);
    InterruptWhen interrupt(atQuestion(1));
    expectInterrupted([&] {
      text2tnf("test", table, out, "", "", 0, 0, 0, 0, transpose, 0, DOUBLE, true, "NA");
    });
    EXPECT_EQ(readFileBytes(out + ".tnd"), before);
    EXPECT_FALSE(headerOrDataExists(out + "_tntmp"));
    EXPECT_FALSE(temporaryOfExists(out));
  }
}

TEST_F(Interruption, SavesStopBetweenBatchesAndLeaveNoPair) {
  // The counts 3 and 2 passed to the saves below are the lengths of these lists and must change
  // with them.
  Index vars[] = {4, 0, 2};
  Index obs[] = {6, 1};
  const std::vector<std::pair<const char*, std::function<void(Tarnel&, const std::string&)>>>
      saves = {
          {"whole", [](Tarnel& m, const std::string& to) { m.saveAs(to); }},
          {"variables", [&](Tarnel& m, const std::string& to) { m.saveVariablesAs(to, 3, vars); }},
          {"observations",
           [&](Tarnel& m, const std::string& to) { m.saveObservationsAs(to, 2, obs); }},
          {"both", [&](Tarnel& m, const std::string& to) { m.saveAs(to, 3, 2, vars, obs); }},
      };
  for (const auto& save : saves) {
    SCOPED_TRACE(save.first);
    const std::string to = path(save.first);
    Tarnel matrix(source, 1, true);
    // The first question comes once the new pair holds its names, before the first batch.
    int questions = 0;
    InterruptWhen interrupt([&] {
      EXPECT_TRUE(temporaryOfExists(to));
      return ++questions == 1;
    });
    expectInterrupted([&] { save.second(matrix, to); });
    EXPECT_EQ(questions, 1);
    EXPECT_FALSE(headerOrDataExists(to));
    // Removing the files is not enough: the destination must not stay registered as open either.
    EXPECT_FALSE(AbstractMatrix::isOpen(to));
  }
  expectSourceIntact();
}

TEST_F(Interruption, TextExportStopsBetweenLinesAndRemovesTheFile) {
  const std::string text = path("table.txt");
  {
    // The inner block closes the matrix and removes the first question before the files are
    // checked and a second question is installed.
    Tarnel matrix(source, 1, true);
    InterruptWhen interrupt(atQuestion(2));
    expectInterrupted([&] { matrix.saveAsText(text, true, true, "NA"); });
  }
  EXPECT_FALSE(file_exists(text));
  expectSourceIntact();

  MemoryMatrix memory(3, 2);
  InterruptWhen interrupt(atQuestion(3));
  expectInterrupted([&] { writeMatrixAsText(memory, text, false, false, "NA"); });
  EXPECT_FALSE(file_exists(text));
}

}  // namespace

TEST_F(Interruption, ATranspositionHearsAnInterruptInsideOneBlock) {
  // 300 x 2000 doubles fit in one block of the default side: asked once per block, the
  // transposition would run to its end.
  const std::string big = path("big");
  writePair<double>(big, 300, 2000, DOUBLE, std::vector<double>(600000, 1.0));
  const std::string destination = path("transposed");
  // The first question is answered no, so stopping depends on a second one being asked while the
  // only block is still in progress.
  InterruptWhen interrupt(atQuestion(2));
  expectInterrupted([&] { Transposer().process(big, destination, true); });
  EXPECT_FALSE(headerOrDataExists(destination));
  EXPECT_EQ(temporariesIn(path("")), std::vector<std::string>{});
}

// An interrupt at any question of a replacing writer leaves the old output whole, or, past the
// writer's last question, the new one.
TEST_F(Interruption, AnInterruptAtAnyMomentOfAReplacementLeavesTheOldOutputOrTheNew) {
  const std::string big = path("big");
  std::vector<double> values(40 * 3000);
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<double>(k) / 7;
  writePair<double>(big, 40, 3000, DOUBLE, values);
  const std::string table = path("big.txt");
  {
    Tarnel matrix(big, 1, true);
    matrix.saveAsText(table, false, false, "NA");
  }
  const std::string out = path("out");
  const std::vector<std::pair<const char*, std::function<void()>>> writers = {
      {"save", [&] { Tarnel(big, 1, true).saveAs(out); }},
      {"transpose",
       [&] {
         Transposer transposer;
         transposer.square_size = 500;
         transposer.process(big, out, true);
       }},
      {"import",
       [&] { text2tnf("test", table, out, "", "", 0, 0, 0, 0, 1, 0, DOUBLE, true, "NA"); }},
  };
  // The fixed seed repeats the same sequence of random numbers on every run, so a failing moment
  // can be found again.
  std::mt19937 random(20261226);
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.first);
    writer.second();
    // Each writer is compared with its own complete run, since their results differ: the
    // transposition, for one, swaps the dimensions.
    const std::string made = readFileBytes(out + ".tni") + readFileBytes(out + ".tnd");
    // The questions the writer asks when it runs to its end.
    int questions = 0;
    {
      // This question only counts and never interrupts. The run replaces an existing output, as
      // the rounds below do.
      InterruptWhen count([&] {
        ++questions;
        return false;
      });
      writer.second();
    }
    ASSERT_GE(questions, 1);
    // The upper bound lies one past the last question on purpose: the writer is then never told to
    // stop and must deliver the new output. With 5 questions, moments run from 1 to 6.
    std::uniform_int_distribution<int> moment(1, questions + 1);
    for (int round = 0; round < 8; ++round) {
      // Each round starts from the same small old pair, whatever the round before left behind.
      writePair<int>(out, 1, 1, INT, {5});
      const std::string old = readFileBytes(out + ".tni") + readFileBytes(out + ".tnd");
      const int at = moment(random);
      SCOPED_TRACE(at);
      bool interrupted = false;
      {
        InterruptWhen interrupt(atQuestion(at));
        try {
          writer.second();
        } catch (const Interrupted&) {
          interrupted = true;
        }
      }
      const std::string now = readFileBytes(out + ".tni") + readFileBytes(out + ".tnd");
      // Whether Interrupted came out decides which bytes are right, so throwing after the
      // replacement has already happened fails here, as does a mix of old and new files.
      EXPECT_EQ(now, interrupted ? old : made);
      EXPECT_EQ(temporariesIn(path("")), std::vector<std::string>{});
    }
  }
}
