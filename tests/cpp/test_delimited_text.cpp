#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "console_shim.h"
#include "foundations/element_types.h"
#include "support_error_exit.h"
#include "support_pairs.h"
#include "support_tools.h"
#include "tools/delimited_text.h"

namespace {

std::vector<std::string> split(const std::string& line, char separator) {
  DelimitedLayout layout;
  layout.separator = separator;
  std::vector<std::string> fields;
  splitFields(line, layout, fields);
  return fields;
}

using Fields = std::vector<std::string>;

}  // namespace

TEST(DelimitedText, SplitsQuotedEmptyAndBlankSurroundedFields) {
  EXPECT_EQ(split("\"gene a\" 1.5  \"x\"\"y\"\t2", 0), (Fields{"gene a", "1.5", "x\"y", "2"}));
  EXPECT_EQ(split("  1 2  ", 0), (Fields{"1", "2"}));
  EXPECT_EQ(split("", 0), Fields{});
  EXPECT_EQ(split("\"\",\"a,b\", 3 ,", ','), (Fields{"", "a,b", "3", ""}));
  EXPECT_EQ(split("1\t\t3", '\t'), (Fields{"1", "", "3"}));
  EXPECT_EQ(split("", ','), (Fields{""}));
}

TEST(DelimitedText, DetectsTheSeparatorAndReadsNumbersWhole) {
  EXPECT_EQ(detectSeparator({"\"a\",\"b\"", "\"r1\",1,2"}, '"'), ',');
  EXPECT_EQ(detectSeparator({"a\tb", "1\t2"}, '"'), '\t');
  EXPECT_EQ(detectSeparator({"a;b", "1,5;2"}, '"'), ';');
  EXPECT_EQ(detectSeparator({"\"a b\" c", "r 1 2"}, '"'), 0);
  double value = 0;
  EXPECT_TRUE(parseNumber(" -1.5e3 ", '.', value));
  EXPECT_EQ(value, -1500);
  EXPECT_TRUE(parseNumber("1,5", ',', value));
  EXPECT_EQ(value, 1.5);
  for (const char* bad : {"1,5", "12abc", "", "abc", "1.5.2"}) {
    EXPECT_FALSE(parseNumber(bad, '.', value)) << bad;
  }
  EXPECT_FALSE(parseNumber("1.5", ',', value));
}

// The layouts R's writers produce give one matrix, names included, whatever the separator.
TEST(DelimitedText, ImportsTheLayoutsOfRsWriters) {
  ScratchDir dir;
  const std::vector<std::string> tables = {
      "\"c 1\" \"c2\"\n\"r 1\" 1 2.5\n\"r2\" NA 4\n",       // write.table
      "\"\",\"c 1\",\"c2\"\n\"r 1\",1,2.5\n\"r2\",NA,4\n",  // write.csv
      "rn\tc 1\tc2\nr 1\t1\t2.5\r\nr2\t\t4\n\n",            // tab-separated, empty cell
  };
  for (std::size_t k = 0; k < tables.size(); ++k) {
    SCOPED_TRACE(k);
    const std::string text = dir.write("t" + std::to_string(k) + ".txt", tables[k]);
    const std::string pair = dir.path("m" + std::to_string(k));
    DelimitedImportResult r = importDelimitedText(text, pair, DOUBLE, DelimitedImport());
    EXPECT_TRUE(r.header);
    EXPECT_TRUE(r.rowNames);
    EXPECT_EQ(r.unreadable, 0u);
    Tarnel matrix(pair, 1, true);
    EXPECT_EQ(variableNamesOf(matrix), (Fields{"c 1", "c2"}));
    EXPECT_EQ(observationNamesOf(matrix), (Fields{"r 1", "r2"}));
    std::vector<double> values = elementsOf<double>(matrix);
    EXPECT_EQ(values[0], 1);
    EXPECT_TRUE(std::isnan(values[1]));
    EXPECT_EQ(values[2], 2.5);
    EXPECT_EQ(values[3], 4);
    EXPECT_FALSE(std::filesystem::exists(pair + "_tdtmp.tni"));
  }
}

TEST(DelimitedText, CountsWordsAndValuesOutsideTheTypeAndRefusesRaggedLines) {
  ScratchDir dir;
  const std::string text = dir.write("t.txt", "1 2\n3 abc\n1e6 -4\n");
  DelimitedImportResult r = importDelimitedText(text, dir.path("m"), SHORT_INT, DelimitedImport());
  EXPECT_FALSE(r.header);
  EXPECT_FALSE(r.rowNames);
  EXPECT_EQ(r.unreadable, 2u);
  EXPECT_EQ(r.firstLine, 2u);
  EXPECT_EQ(r.firstField, 2u);
  EXPECT_EQ(r.firstWord, "abc");
  Tarnel matrix(dir.path("m"), 1, true);
  EXPECT_EQ(elementsOf<short>(matrix),
            (std::vector<short>{1, 3, SHORT_INT_NAN, 2, SHORT_INT_NAN, -4}));
  const std::string ragged = dir.write("r.txt", "1 2\n3\n");
  expectErrorExit([&] { importDelimitedText(ragged, dir.path("r"), DOUBLE, DelimitedImport()); });
  EXPECT_FALSE(std::filesystem::exists(dir.path("r.tni")));
  EXPECT_FALSE(std::filesystem::exists(dir.path("r_tdtmp.tni")));
  expectErrorExit(
      [&] { importDelimitedText(dir.path("none.txt"), dir.path("n"), DOUBLE, DelimitedImport()); });
}

// Decimals read into FLOAT are rounded as they are read, without the warning of a lost value.
TEST(DelimitedText, ReadsDecimalsIntoFloatWithoutAWarning) {
  ScratchDir dir;
  const std::string text = dir.write("f.txt", "0.1,0.2\n1e39,3\n");
  clearConsole();
  DelimitedImportResult r = importDelimitedText(text, dir.path("f"), FLOAT, DelimitedImport());
  EXPECT_EQ(consoleText().find("Loss of precision"), std::string::npos);
  EXPECT_EQ(r.unreadable, 1u);
  Tarnel matrix(dir.path("f"), 1, true);
  std::vector<float> values = elementsOf<float>(matrix);
  EXPECT_EQ(values[0], 0.1f);
  EXPECT_TRUE(std::isnan(values[1]));
}
