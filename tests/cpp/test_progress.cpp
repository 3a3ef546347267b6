/*
 * Checks the fractions that long operations report while they run. Progress scopes turn counted
 * steps into fractions of a whole, nested scopes fill parts of the outer one, and a reporter
 * installed for the length of a test collects the results in a shared vector. The same rules are
 * then applied to transposition, text export and text import: one rising series that ends at
 * exactly 1, and silence when no reporter is installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "compute/transposer.h"
#include "foundations/element_types.h"
#include "foundations/progress.h"
#include "storage/tarnel.h"
#include "support_pairs.h"
#include "support_storage_files.h"
#include "text/observation_lines.h"
#include "text/text_import.h"

namespace {

// Shared by the reporter and the checks. It is emptied when a recording starts, not when it ends,
// so a test can still read it afterwards but must clear it before expecting silence.
std::vector<double> reports;

void record(double fraction) { reports.push_back(fraction); }

// Records what reaches the reporter for the scope of a test.
class Recording {
 public:
  Recording() {
    reports.clear();
    previous = setProgressReporter(record);
  }
  ~Recording() { setProgressReporter(previous); }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

 private:
  ProgressReporter previous;
};

// Growing by at least the reporting step, each within 0 to 1, the last one the whole.
void expectOneProgression(std::size_t atLeast) {
  // Leaves the helper if there are too few reports, so that back() below is not called on an empty
  // vector.
  ASSERT_GE(reports.size(), atLeast);
  for (std::size_t k = 0; k < reports.size(); ++k) {
    EXPECT_GT(reports[k], 0.0) << k;
    EXPECT_LE(reports[k], 1.0) << k;
    // The small slack allows for rounding when two fractions are subtracted.
    if (k > 0) EXPECT_GE(reports[k] - reports[k - 1], 0.01 - 1e-9) << k;
  }
  EXPECT_EQ(reports.back(), 1.0);
}

// With 1000 steps a hundredth is 10 steps, so 1000 advances give 100 reports. Telling the whole
// again, and the end of the scope, must add none.
TEST(ProgressScope, ReportsEveryHundredthOnceAndTheWhole) {
  Recording recording;
  {
    ProgressScope progress(1000);
    for (int k = 0; k < 1000; ++k) progressAdvance(1);
    progressTo(1000);
  }
  EXPECT_EQ(reports.size(), 100u);
  expectOneProgression(100);

  // Nothing at all is done as soon as it starts; telling without a scope tells nobody.
  reports.clear();
  {
    ProgressScope nothing(0);
    progressTo(0);
  }
  progressAdvance(5);
  EXPECT_EQ(reports, std::vector<double>{1.0});
}

TEST(ProgressScope, AnInnerScopeCarriesTheOuterOneOnToItsEnd) {
  Recording recording;
  ProgressScope outer(4);
  progressTo(1);
  {
    // Without a share of its own, the inner scope covers all that is left of the outer one, from
    // 0.25 to 1. Its first of three steps gives 0.25 + 0.75 / 3 = 0.5.
    ProgressScope inner(3);
    progressTo(1);
    progressTo(3);
  }
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_DOUBLE_EQ(reports[0], 0.25);
  EXPECT_DOUBLE_EQ(reports[1], 0.5);
  EXPECT_EQ(reports[2], 1.0);
  // Back in the outer scope, nothing after the whole is reported.
  progressTo(4);
  EXPECT_EQ(reports.size(), 3u);
}

TEST(ProgressScope, StepsShareTheEnclosingScope) {
  Recording recording;
  {
    ProgressScope outer(4);
    {
      // The second argument is the share in units of the enclosing scope: 1 of 4 here, so step 5
      // of 10 is 0.5 * 0.25 = 0.125.
      ProgressScope first(10, 1);
      progressTo(5);
      progressTo(10);
    }
    {
      // Starts at 0.25 and covers three units: step 1 of 2 gives 0.25 + 0.75 / 2 = 0.625. Step 2
      // is never told, so the final 1.0 has to come from the scopes ending.
      ProgressScope rest(2, 3);
      progressTo(1);
    }
  }
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_DOUBLE_EQ(reports[0], 0.125);
  EXPECT_DOUBLE_EQ(reports[1], 0.25);
  EXPECT_DOUBLE_EQ(reports[2], 0.625);
  EXPECT_EQ(reports[3], 1.0);
}

struct Progress : StorageFilesTest {
  // A table of `lines` lines of three numbers.
  std::string table(int lines) {
    std::string text;
    for (int k = 0; k < lines; ++k) text += std::to_string(k) + " 1.5 -2\n";
    return scratch.write("table.txt", text);
  }
};

TEST_F(Progress, TranspositionReportsItsBlocksOnlyToAnInstalledReporter) {
  const std::string source = path("source");
  std::vector<int> values(5 * 7, 1);
  writePair<int>(source, 5, 7, INT, values);
  Transposer transposer;
  // 5 and 7 elements in squares of 2 round up to 3 and 4, so 12 blocks, each well above the
  // hundredth that a report needs.
  transposer.square_size = 2;  // 3 x 4 blocks
  {
    Recording recording;
    transposer.process(source, path("t"), true);
    expectOneProgression(12);
  }
  // The recording has ended and taken its reporter away, so the second run must leave the vector
  // empty.
  reports.clear();
  transposer.process(source, path("t"), true);
  EXPECT_TRUE(reports.empty());
}

TEST_F(Progress, ObservationLinesThroughScratchPairsAreOneProgression) {
  // Few observations of many variables go through the transposed copy, then the text.
  const std::string source = path("wide");
  writePair<int>(source, 3000, 3, INT, std::vector<int>(9000, 4));
  Recording recording;
  {
    Tarnel matrix(source, 1, true);
    saveObservationsAsLines(matrix, path("wide.txt"), true, true, "NA");
  }
  expectOneProgression(2);
  // A single 1.0 shows that the copy and the text do not each run to the end on their own; the
  // exact 0.5 is where the first half hands over to the second.
  EXPECT_EQ(std::count(reports.begin(), reports.end(), 1.0), 1);
  EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](double f) { return f == 0.5; }));
}

TEST_F(Progress, WhitespaceImportReportsItsLinesAndTheTranspositionAfterThem) {
  // 65,536 lines of a batch: 140,000 lines are three batches.
  struct Case {
    const char* name;
    int lines;
    int transpose;
    std::size_t reports;
  };
  // 140,000 lines are two full batches and one of 8,928, hence at least three reports. Ten lines
  // are a single batch, so that case has one report for reading and at least one for the
  // transposition.
  const std::vector<Case> cases = {
      {"lines as variables", 140000, 1, 3},
      {"lines as observations, written directly", 140000, 0, 3},
      {"lines as observations, then transposed", 10, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = table(c.lines);
    Recording recording;
    text2tnf("test", in, path("out"), "", "", 0, 0, 0, 0, c.transpose, 0, DOUBLE, true, "NA",
             false);
    expectOneProgression(c.reports);
    // Reading is the first of two equal steps here, so its only batch ends at exactly one half.
    if (c.lines == 10) EXPECT_EQ(reports.front(), 0.5);
  }
  reports.clear();
  text2tnf("test", table(10), path("out"), "", "", 0, 0, 0, 0, 0, 0, DOUBLE, true, "NA", false);
  EXPECT_TRUE(reports.empty());
}

}  // namespace
