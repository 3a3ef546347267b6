#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundations/element_types.h"
#include "storage/file_format.h"
#include "storage/tarnel.h"
#include "support_error_exit.h"
#include "support_pairs.h"
#include "support_storage_files.h"
#include "tools/observation_lines.h"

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
  // A non-empty directory in place of the transposed data file stops the transposition.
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
