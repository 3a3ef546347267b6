/*
 * Tests the reading of delimited text at two levels: the splitting, separator detection and number
 * parsing on plain strings, and the whole import from a text file to a matrix pair. The import
 * tests write a table into a scratch folder, import it, then open the pair read-only and compare
 * names and elements. Elements come back column after column, so row r of column c is at c * rows
 * + r, both counted from 0. The thread count and the progress reporter are settings shared by the
 * process, so a test that changes them puts the earlier value back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console_shim.h"
#include "foundations/element_types.h"
#include "foundations/progress.h"
#include "foundations/work_threads.h"
#include "support_error_exit.h"
#include "support_pairs.h"
#include "support_tools.h"
#include "text/delimited_text.h"

namespace {

// A separator of 0 means runs of blanks and tabs, and a comment of 0 means that no character
// starts a comment. The rest of the layout, the quote among it, keeps its defaults.
std::vector<std::string> split(const std::string& line, char separator, char comment = 0) {
  DelimitedLayout layout;
  layout.separator = separator;
  layout.comment = comment;
  std::vector<std::string> fields;
  splitFields(line, layout, fields);
  return fields;
}

using Fields = std::vector<std::string>;

// Filled by recordProgress, which is a plain function and can only reach shared data; a test
// clears it before installing the reporter.
std::vector<double> reported;
void recordProgress(double fraction) { reported.push_back(fraction); }

}  // namespace

// Blank separation and a real separator treat emptiness differently. With 0, blanks at the ends
// make no field and an empty line has none. With a comma or tab, every separator divides two
// fields, so "3 ," ends in an empty one and an empty line is a single empty field.
TEST(DelimitedText, SplitsQuotedEmptyAndBlankSurroundedFields) {
  EXPECT_EQ(split("\"gene a\" 1.5  \"x\"\"y\"\t2", 0), (Fields{"gene a", "1.5", "x\"y", "2"}));
  EXPECT_EQ(split("  1 2  ", 0), (Fields{"1", "2"}));
  EXPECT_EQ(split("", 0), Fields{});
  EXPECT_EQ(split("\"\",\"a,b\", 3 ,", ','), (Fields{"", "a,b", "3", ""}));
  EXPECT_EQ(split("1\t\t3", '\t'), (Fields{"1", "", "3"}));
  EXPECT_EQ(split("", ','), (Fields{""}));
  // write.table escapes a quote inside quotes with a backslash; a lone backslash is text.
  EXPECT_EQ(split("\"say \\\"hi\\\"\" \"a\\b\" 1", 0), (Fields{"say \"hi\"", "a\\b", "1"}));
}

TEST(DelimitedText, ACommentMarkOutsideQuotesEndsTheLine) {
  EXPECT_EQ(split("1 2 # three", 0, '#'), (Fields{"1", "2"}));
  EXPECT_EQ(split("1 2#x", 0, '#'), (Fields{"1", "2"}));
  // The comma before the mark has already opened a third field, which stays empty when the comment
  // cuts the line.
  EXPECT_EQ(split("\"#1\",2,# c", ',', '#'), (Fields{"#1", "2", ""}));
  // Text directly after a closing quote continues the same field, so the quoted a# and the b join.
  EXPECT_EQ(split("\"a#\"b 1", 0, '#'), (Fields{"a#b", "1"}));
  EXPECT_EQ(split("1 #2", 0, 0), (Fields{"1", "#2"}));
}

TEST(DelimitedText, DetectsTheSeparatorAndReadsNumbersWhole) {
  EXPECT_EQ(detectSeparator({"\"a\",\"b\"", "\"r1\",1,2"}, '"'), ',');
  EXPECT_EQ(detectSeparator({"a\tb", "1\t2"}, '"'), '\t');
  // The semicolon divides both lines into two fields, while the comma occurs in the second line
  // only, as a decimal mark.
  EXPECT_EQ(detectSeparator({"a;b", "1,5;2"}, '"'), ';');
  EXPECT_EQ(detectSeparator({"\"a b\" c", "r 1 2"}, '"'), 0);
  // A ragged table keeps the separator most of its lines agree on.
  EXPECT_EQ(detectSeparator({"a,b", "1,2,3", "4,5,6", "7,8"}, '"'), ',');
  // One comma in one of three lines is not enough to outvote the blanks.
  EXPECT_EQ(detectSeparator({"a b", "1 2,5", "3 4"}, '"'), 0);
  double value = 0;
  EXPECT_TRUE(parseNumber(" -1.5e3 ", '.', value));
  EXPECT_EQ(value, -1500);
  EXPECT_TRUE(parseNumber("1,5", ',', value));
  EXPECT_EQ(value, 1.5);
  // A number must use up the whole field: "12abc" and "1.5.2" start with a valid number and are
  // refused all the same.
  for (const char* bad : {"1,5", "12abc", "", "abc", "1.5.2"}) {
    EXPECT_FALSE(parseNumber(bad, '.', value)) << bad;
  }
  EXPECT_FALSE(parseNumber("1.5", ',', value));
}

// The layouts R's writers produce give one matrix, names included, whatever the separator.
TEST(DelimitedText, ImportsTheLayoutsOfRsWriters) {
  ScratchDir dir;
  // The first table has a header one field short of its rows, the second an empty corner field,
  // the third a named corner, one line ending in \r\n, an empty cell and an empty last line. All
  // three must yield the same names and values.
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
    // NA and the empty cell are missing values; they become NaN without counting as unreadable.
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
  // Both "abc" and 1e6, which is above the short maximum of 32767, count as unreadable. The first
  // finding is reported with line and field counted from 1.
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
  // A ragged line ends the import with an error that leaves neither the pair nor its temporary
  // behind.
  const std::string ragged = dir.write("r.txt", "1 2\n3\n");
  expectErrorExit([&] { importDelimitedText(ragged, dir.path("r"), DOUBLE, DelimitedImport()); });
  EXPECT_FALSE(std::filesystem::exists(dir.path("r.tni")));
  EXPECT_FALSE(std::filesystem::exists(dir.path("r_tdtmp.tni")));
  expectErrorExit(
      [&] { importDelimitedText(dir.path("none.txt"), dir.path("n"), DOUBLE, DelimitedImport()); });
}

// Filling pads short lines to the widest line of the whole file, which may come late.
TEST(DelimitedText, FillPadsShortLinesToTheWidestAndNamesTheRaggedLineOtherwise) {
  ScratchDir dir;
  std::string table = "a b c\n";
  for (int line = 0; line < 40; ++line) table += "1 2\n";
  table += "4 5 6\n";
  const std::string text = dir.write("f.txt", table);
  DelimitedImport options;
  options.fill = true;
  DelimitedImportResult r = importDelimitedText(text, dir.path("f"), DOUBLE, options);
  EXPECT_TRUE(r.header);
  EXPECT_EQ(r.rows, 41u);
  EXPECT_EQ(r.columns, 3u);
  Tarnel matrix(dir.path("f"), 1, true);
  std::vector<double> values = elementsOf<double>(matrix);
  // The third column starts at 2 * 41 = 82. Its first 40 rows are padding, and row 40 holds the 6
  // of the one full line.
  EXPECT_TRUE(std::isnan(values[2 * 41]));
  EXPECT_EQ(values[2 * 41 + 40], 6);
  const std::string headless = dir.write("g.txt", table.substr(6));
  clearConsole();
  expectErrorExit([&] { importDelimitedText(headless, dir.path("g"), DOUBLE, DelimitedImport()); });
  EXPECT_NE(consoleText().find("Line 41 of '" + headless + "' has 3 fields, not 2"),
            std::string::npos)
      << consoleText();
}

// A first line of numbers is a header when it is one field short of every line after it.
TEST(DelimitedText, NumericHeaderNamesAreFoundAsFreadFindsThem) {
  ScratchDir dir;
  struct Case {
    const char* table;
    bool header;
    bool rowNames;
  };
  const Case cases[] = {{"2001 2002\na 1 2\nb 3 4\n", true, true},
                        {"1 2\n3 1 2\n4 3 4\n", true, true},
                        {"0 2001 2002\na 1 2\nb 3 4\n", false, true},
                        {"1 2\n3 4\n", false, false},
                        {"1 2\n3 4 5\n6 7\n", false, false}};
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string text = dir.write("h" + std::to_string(k) + ".txt", c.table);
    DelimitedImport options;
    // Lets the last, ragged table be imported instead of ending in an error.
    options.fill = true;
    DelimitedImportResult r =
        importDelimitedText(text, dir.path("h" + std::to_string(k++)), DOUBLE, options);
    EXPECT_EQ(r.header, c.header);
    EXPECT_EQ(r.rowNames, c.rowNames);
  }
}

// Decimals read into FLOAT are rounded as they are read, without the warning of a lost value.
TEST(DelimitedText, ReadsDecimalsIntoFloatWithoutAWarning) {
  ScratchDir dir;
  // 0.1 has no exact float and is rounded silently, whereas 1e39 is beyond the largest float
  // (about 3.4e38) and counts as unreadable.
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

// Batches of a few lines converted on several threads give the pair one thread gives, and the
// first unreadable field and a ragged line are found wherever they lie.
TEST(DelimitedText, BatchesOnThreadsGiveTheSameMatrixAndFindings) {
  ScratchDir dir;
  std::string table = "id,a,\"b c\",d\n";
  for (int line = 1; line <= 103; ++line) {
    table += "\"r " + std::to_string(line) + "\"," + std::to_string(line * 0.25) + "," +
             (line == 57   ? "x"
              : line == 90 ? "NA"
                           : std::to_string(-line)) +
             ",\"" + std::to_string(line) + "e-3\"\n";
  }
  const std::string text = dir.write("t.csv", table);
  DelimitedImport options;
  // The size counts converted doubles: three columns of 8 bytes are 24 a line, so 240 bytes hold
  // ten lines and the 103 lines make eleven batches.
  options.batchBytes = 8 * 3 * 10;  // 10 lines a batch
  struct Run {
    std::vector<double> values;
    std::vector<std::string> rows;
    DelimitedImportResult result;
  };
  // Each run writes a pair named after its thread count, so the second does not overwrite the
  // first. The former thread setting is put back before the matrix is read.
  auto run = [&](Index threads) {
    const Index before = setTextThreads(threads);
    const std::string pair = dir.path("m" + std::to_string(threads));
    Run r;
    r.result = importDelimitedText(text, pair, DOUBLE, options);
    setTextThreads(before);
    Tarnel matrix(pair, 1, true);
    EXPECT_EQ(variableNamesOf(matrix), (Fields{"a", "b c", "d"}));
    r.values = elementsOf<double>(matrix);
    r.rows = observationNamesOf(matrix);
    return r;
  };
  reported.clear();
  const ProgressReporter reporterBefore = setProgressReporter(recordProgress);
  const Run one = run(1);
  setProgressReporter(reporterBefore);
  // Eleven batches of lines, told as they are written.
  EXPECT_GE(reported.size(), 10u);
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  EXPECT_EQ(reported.back(), 1.0);
  const Run three = run(3);
  ASSERT_EQ(one.values.size(), 309u);
  EXPECT_EQ(one.values[0], 0.25);
  EXPECT_EQ(one.values[103 + 1], -2);
  EXPECT_TRUE(std::isnan(one.values[103 + 56]));
  EXPECT_TRUE(std::isnan(one.values[103 + 89]));
  EXPECT_EQ(one.values[2 * 103 + 102], 103e-3);
  EXPECT_EQ(one.rows.front(), "r 1");
  EXPECT_EQ(one.rows.back(), "r 103");
  for (const Run* r : {&one, &three}) {
    EXPECT_EQ(r->result.unreadable, 1u);
    EXPECT_EQ(r->result.firstLine, 58u);
    EXPECT_EQ(r->result.firstField, 3u);
    EXPECT_EQ(r->result.firstWord, "x");
  }
  // Compared as bytes because the NaN elements would not equal themselves.
  EXPECT_EQ(std::memcmp(one.values.data(), three.values.data(), 309 * sizeof(double)), 0);
  EXPECT_EQ(one.rows, three.rows);

  const std::string ragged = dir.write("r.csv", table + "\"r 104\",1,2\n" + "\"r 105\",1,2,3\n");
  const Index before = setTextThreads(3);
  clearConsole();
  expectErrorExit([&] { importDelimitedText(ragged, dir.path("r"), DOUBLE, options); });
  setTextThreads(before);
  EXPECT_NE(consoleText().find("Line 105 of"), std::string::npos) << consoleText();
  EXPECT_FALSE(std::filesystem::exists(dir.path("r.tni")));
}

// Every form a field takes reads as strtod reads the whole field; anything else is unreadable.
TEST(DelimitedText, NumbersReadAsTheCLibraryReadsThem) {
  const std::vector<std::string> words = {"1.5",
                                          "-0.000123",
                                          "1e-5",
                                          "+3",
                                          ".5",
                                          "5.",
                                          "1E+300",
                                          "0x1p3",
                                          "inf",
                                          "-Inf",
                                          "1e400",
                                          "1e-400",
                                          "123456789012345678901234",
                                          "0.1",
                                          "2.2250738585072011e-308",
                                          "1e",
                                          "1.2.3",
                                          "--1",
                                          "e5",
                                          "1,5",
                                          "0x",
                                          "nan",
                                          " 7 "};
  ScratchDir dir;
  std::string line;
  for (std::size_t k = 0; k < words.size(); ++k) line += (k ? "\t" : "") + words[k];
  // The line is written twice, giving two rows, so word k is found at 2 * k.
  const std::string text = dir.write("w.txt", line + "\n" + line + "\n");
  DelimitedImport options;
  // Header, row names, missing-value words and separator detection are all switched off, so that
  // every word reaches the number reader as a field of its own.
  options.header = 0;
  options.rowNames = 0;
  options.layout.naStrings = {};
  options.detectSeparator = false;
  options.layout.separator = '\t';
  importDelimitedText(text, dir.path("w"), DOUBLE, options);
  Tarnel matrix(dir.path("w"), 1, true);
  const std::vector<double> values = elementsOf<double>(matrix);
  for (std::size_t k = 0; k < words.size(); ++k) {
    SCOPED_TRACE(words[k]);
    std::string word = words[k];
    // strtod skips leading blanks but stops at trailing ones, so " 7 " would look half read if it
    // were not trimmed first.
    word.erase(0, word.find_first_not_of(' '));
    word.erase(word.find_last_not_of(' ') + 1);
    char* end = nullptr;
    const double expected = std::strtod(word.c_str(), &end);
    const double got = values[2 * k];
    // strtod reads the 1 of "1e" and stops at the e, so the field is not a number as a whole and
    // must come back as NaN.
    if (*end != '\0' || std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      // Comparing bytes also catches a difference in the last bit or in the sign of a zero.
      EXPECT_EQ(std::memcmp(&got, &expected, sizeof(double)), 0) << got << " " << expected;
    }
  }
}
