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
#include "support_error_exit.h"
#include "support_pairs.h"
#include "support_storage_files.h"
#include "text/observation_lines.h"

namespace {

class ObservationLinesTest : public StorageFilesTest {
 protected:
  void SetUp() override {
    StorageFilesTest::SetUp();
    writePair<double>(base, 2, 3, DOUBLE, {1.5, 2, 3, 4, 5, -6}, {"a", "b"}, {"x", "y", "z"});
  }

  std::vector<std::string> temporaries() const {
    std::vector<std::string> files;
    for (const char* pair : {"_saveAsText_tmp", "_saveAsText_tmp2"}) {
      for (const std::string& suffix : {INDEX_FILE_SUFFIX, DATA_FILE_SUFFIX}) {
        files.push_back(base + pair + suffix);
      }
    }
    return files;
  }

  const std::string base = path("m");
  const std::string text = path("m.txt");
};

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
  ASSERT_FALSE(observationLinesReadInRuns(matrix));
  saveObservationsAsLines(matrix, text, true, true, "NA");
  std::string expected;
  for (const std::string& name : names) expected += name + " ";
  expected += "\n";
  for (int o = 0; o < 2; ++o) {
    expected += o == 0 ? "x " : "y ";
    for (int v = 0; v < 5000; ++v) expected += printedElement(values[2 * v + o]) + " ";
    expected += "\n";
  }
  EXPECT_TRUE(readFileBytes(text) == expected);
  EXPECT_FALSE(file_exists(wide + "_saveAsText_tmp" + DATA_FILE_SUFFIX));
}

TEST_F(ObservationLinesTest, ManyObservationsAreReadInRunsWithoutTemporaryPairs) {
  const std::string tall = path("tall");
  std::vector<int> values;
  for (int k = 0; k < 2 * 3000; ++k) values.push_back(k % 7 == 0 ? INT_NAN : k - 3000);
  writePair<int>(tall, 2, 3000, INT, values, {"a", "b"});
  // The transposed copy could not be made: a directory stands in its place.
  std::filesystem::create_directory(tall + "_saveAsText_tmp2" + DATA_FILE_SUFFIX);
  Tarnel matrix(tall, 1, true);
  ASSERT_TRUE(observationLinesReadInRuns(matrix));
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
  EXPECT_FALSE(file_exists(tall + "_saveAsText_tmp" + DATA_FILE_SUFFIX));
}

TEST_F(ObservationLinesTest, LinesAreVariablesOrObservationsAndNoTemporaryStays) {
  Tarnel matrix(base, 1, true);
  saveMatrixAsText(matrix, text, true, true, true, "NA");
  EXPECT_EQ(linesOf(text), (std::vector<std::string>{"x y z ", "a 1.500000 2.000000 3.000000 ",
                                                     "b 4.000000 5.000000 -6.000000 "}));
  saveMatrixAsText(matrix, text, true, true, false, "NA");
  EXPECT_EQ(linesOf(text),
            (std::vector<std::string>{"a b ", "x 1.500000 4.000000 ", "y 2.000000 5.000000 ",
                                      "z 3.000000 -6.000000 "}));
  for (const std::string& file : temporaries()) EXPECT_FALSE(file_exists(file)) << file;
}

TEST_F(ObservationLinesTest, AFailedStepRemovesTheTemporaryPairs) {
  // Lines of so many variables go through the transposed copy; a non-empty directory in place
  // of the transposed data file stops the transposition.
  writePair<double>(base, 5000, 1, DOUBLE, std::vector<double>(5000, 1.0));
  const std::string blocker = base + "_saveAsText_tmp2" + DATA_FILE_SUFFIX;
  std::filesystem::create_directory(blocker);
  std::ofstream(blocker + "/keep") << "keep";
  {
    Tarnel matrix(base, 1, true);
    expectErrorExit([&] { saveObservationsAsLines(matrix, text, true, true, "NA"); });
  }
  for (const std::string& file : temporaries()) {
    if (file == blocker) continue;
    EXPECT_FALSE(file_exists(file)) << file;
  }
  EXPECT_TRUE(file_exists(blocker + "/keep"));
}
