/*
 * Exports a matrix as text with one line per observation and compares the file with text built by
 * hand. A matrix of many variables goes through a transposed copy in scratch pairs, while one of
 * few variables and many observations is read in runs; both routes must give the same format. The
 * tests also check that no temporary is left in the scratch directory after a success, a failure
 * or two exports at once.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundations/element_text.h"
#include "foundations/element_types.h"
#include "storage/file_format.h"
#include "storage/tarnel.h"
#include "storage/text_export.h"
#include "support_child.h"
#include "support_error_exit.h"
#include "support_pairs.h"
#include "support_publish.h"
#include "support_storage_files.h"
#include "text/observation_lines.h"

namespace {

// Each test starts with a closed pair of two variables and three observations under base, its
// values given variable by variable; some tests write a larger pair over it.
class ObservationLinesTest : public StorageFilesTest {
 protected:
  void SetUp() override {
    StorageFilesTest::SetUp();
    writePair<double>(base, 2, 3, DOUBLE, {1.5, 2, 3, 4, 5, -6}, {"a", "b"}, {"x", "y", "z"});
  }

  std::vector<std::string> temporaries() const { return temporariesIn(path("")); }

  const std::string base = path("m");
  const std::string text = path("m.txt");
};

// getline drops the newline but keeps the space that ends each line, so the expected lines must
// have it too.
std::vector<std::string> linesOf(const std::string& fileName) {
  std::ifstream in(fileName);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST_F(ObservationLinesTest, ManyVariablesGoThroughTheTransposedCopyToTheSameText) {
  const std::string wide = path("wide");
  std::vector<double> values;
  std::vector<std::string> names;
  for (int v = 0; v < 5000; ++v) {
    values.push_back(v * 0.25);
    values.push_back(-v);
    names.push_back("v" + std::to_string(v));
  }
  writePair<double>(wide, 5000, 2, DOUBLE, values, names, {"x", "y"});
  Tarnel matrix(wide, 1, true);
  // Confirms that this shape takes the transposed route; if the choice changed, the test would
  // otherwise go on passing without covering it.
  ASSERT_FALSE(observationLinesReadInRuns(matrix));
  saveObservationsAsLines(matrix, text, true, true, "NA");
  std::string expected;
  for (const std::string& name : names) expected += name + " ";
  expected += "\n";
  for (int o = 0; o < 2; ++o) {
    expected += o == 0 ? "x " : "y ";
    // Each variable has two values in a row, so observation o of variable v is at 2 * v + o:
    // variable 3 in line y is values[7], which is -3.
    for (int v = 0; v < 5000; ++v) expected += printedElement(values[2 * v + o]) + " ";
    expected += "\n";
  }
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two texts of ten thousand numbers.
  EXPECT_TRUE(readFileBytes(text) == expected);
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(ObservationLinesTest, ManyObservationsAreReadInRunsWithoutTemporaryPairs) {
  const std::string tall = path("tall");
  std::vector<int> values;
  // Every seventh element is missing. The first line takes k = 0 and k = 3000, so it is "- 0 ":
  // missing, then 3000 - 3000.
  for (int k = 0; k < 2 * 3000; ++k) values.push_back(k % 7 == 0 ? INT_NAN : k - 3000);
  writePair<int>(tall, 2, 3000, INT, values, {"a", "b"});
  Tarnel matrix(tall, 1, true);
  ASSERT_TRUE(observationLinesReadInRuns(matrix));
  // The first flag writes observation names at the start of lines and is off, since this pair has
  // none; the second writes the heading of variable names.
  saveObservationsAsLines(matrix, text, false, true, "-");
  std::string expected = "a b \n";
  for (int o = 0; o < 3000; ++o) {
    for (int v = 0; v < 2; ++v) {
      const int value = values[v * 3000 + o];
      expected += (value == INT_NAN ? std::string("-") : std::to_string(value)) + " ";
    }
    expected += "\n";
  }
  EXPECT_TRUE(readFileBytes(text) == expected);
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(ObservationLinesTest, LinesAreVariablesOrObservationsAndNoTemporaryStays) {
  Tarnel matrix(base, 1, true);
  // The third flag chooses what a line is: a variable when true, an observation when false. The
  // second save goes to the same path and has to replace the first text completely.
  saveMatrixAsText(matrix, text, true, true, true, "NA");
  EXPECT_EQ(linesOf(text), (std::vector<std::string>{"x y z ", "a 1.500000 2.000000 3.000000 ",
                                                     "b 4.000000 5.000000 -6.000000 "}));
  saveMatrixAsText(matrix, text, true, true, false, "NA");
  EXPECT_EQ(linesOf(text),
            (std::vector<std::string>{"a b ", "x 1.500000 4.000000 ", "y 2.000000 5.000000 ",
                                      "z 3.000000 -6.000000 "}));
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(ObservationLinesTest, AFailedStepRemovesTheScratchPairsAndKeepsTheOldText) {
  // Lines of so many variables go through the transposed copy, which a file size limit below
  // the copy's data stops.
  writePair<double>(base, 5000, 1, DOUBLE, std::vector<double>(5000, 1.0));
  // The stream is a temporary, so the text is flushed and closed before the child starts.
  std::ofstream(text) << "old";
  // The size limit belongs in a child, where it cannot affect later tests. The copy needs 5000 * 8
  // = 40000 bytes of data and stops at 20000; the child must then end by itself with code 99, not
  // be killed by a signal.
  ChildEnd end = runChild([&] {
    Tarnel matrix(base, 1, true);
    limitFileSize(20000);
    saveObservationsAsLines(matrix, text, true, true, "NA");
    return 0;
  });
  EXPECT_FALSE(end.signalled);
  EXPECT_EQ(end.code, 99);
  EXPECT_EQ(readFileBytes(text), "old");
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(ObservationLinesTest, TwoProcessesExportingOneMatrixAtOnceDoNotMeet) {
  std::vector<double> values(3000 * 2);
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<double>(k);
  writePair<double>(base, 3000, 2, DOUBLE, values);
  // The expected text comes from an export made alone, and the matrix is closed again before any
  // child starts.
  std::string expected;
  {
    Tarnel matrix(base, 1, true);
    ASSERT_FALSE(observationLinesReadInRuns(matrix));
    saveObservationsAsLines(matrix, text, true, true, "NA");
    expected = readFileBytes(text);
  }
  std::vector<pid_t> children;
  for (const char* name : {"first.txt", "second.txt"}) {
    const std::string out = path(name);
    // Both children are started before either is waited for, so their exports can overlap, and
    // five rounds give them more chances to. Each opens the matrix itself and ends with 1 at the
    // first text that differs.
    children.push_back(startChild([&, out] {
      Tarnel matrix(base, 1, true);
      for (int round = 0; round < 5; ++round) {
        saveObservationsAsLines(matrix, out, true, true, "NA");
        if (readFileBytes(out) != expected) return 1;
      }
      return 0;
    }));
  }
  for (pid_t child : children) {
    ChildEnd end = waitForChild(child);
    EXPECT_FALSE(end.signalled);
    EXPECT_EQ(end.code, 0);
  }
  // Checked only after both children have ended, because a running export may still own scratch
  // files.
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}
