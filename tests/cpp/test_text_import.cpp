/*
 * Feeds small text tables to text2tnf and checks what comes out: the pair read back through
 * Tarnel, the console text, and which pairs exist on disk. The fixture gives a test a scratch
 * directory, cleared console text and a target path in out. import() writes the table, then
 * converts it into whatever out names at that moment, so a test that converts twice changes out in
 * between. With transpose off, the lines first go to a pair named out plus "_tntmp", which is then
 * transposed into the final pair. Console text accumulates, so loops that compare it whole clear
 * it on each round.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "compute/transposer.h"
#include "console_shim.h"
#include "foundations/element_types.h"
#include "foundations/logger.h"
#include "foundations/work_threads.h"
#include "storage/abstract_matrix.h"
#include "storage/file_format.h"
#include "storage/tarnel.h"
#include "support_pairs.h"
#include "support_storage_files.h"
#include "support_tools.h"
#include "text/text_import.h"

namespace {

// The defaults describe a table of bare doubles with no names and nothing skipped, so a test sets
// just the fields it is about.
struct Options {
  std::string rownamesfile;
  std::string colnamesfile;
  int rncol = 0;
  int cnrow = 0;
  Index skiprows = 0;
  Index skipcols = 0;
  int transpose = 0;
  int Rmatrix = 0;
  unsigned short type = DOUBLE;
  bool quiet = true;
  std::string nanString = "NA";
};

struct TextImportTest : ::testing::Test {
  ScratchDir dir;
  // Must stay declared after dir: members are initialised in declaration order, and this
  // initialiser calls dir.path().
  std::string out = dir.path("out");

  void SetUp() override { clearConsole(); }

  // Writes the table to in.txt, replacing that of an earlier call. The last parameter of text2tnf,
  // which decides whether the intermediate pair is kept, stays at its default; tests that need to
  // set it call text2tnf directly.
  void import(const std::string& table, const Options& o) {
    text2tnf("test", dir.write("in.txt", table), out, o.rownamesfile, o.colnamesfile, o.rncol,
             o.cnrow, o.skiprows, o.skipcols, o.transpose, o.Rmatrix, o.type, o.quiet, o.nanString);
  }

  bool pairExists(const std::string& name) { return headerOrDataExists(name); }
};

using Names = std::vector<std::string>;
using Values = std::vector<double>;

// NaN-aware equality, so that missing values can be expected in place.
void expectValues(const Values& actual, const Values& expected) {
  // A failed ASSERT leaves only this helper, not the calling test. It is here to stop the loop
  // from indexing past the shorter vector.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // NaN compares unequal even to itself, so an expected missing value needs its own test instead
    // of EXPECT_EQ.
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(actual[i])) << "element " << i << " is " << actual[i];
    } else {
      EXPECT_EQ(actual[i], expected[i]) << "element " << i;
    }
  }
}

const double NA = std::nan("");

TEST_F(TextImportTest, PlainTableInBothOrientations) {
  const std::string table = "1 2 3 4\n5 6 7 8\n9 10 11 12\n";
  import(table, Options());
  {
    // The block closes this reader before the second conversion and frees the name result for the
    // second pair.
    Tarnel result(out, 1, true);
    EXPECT_EQ(result.getNumVariables(), 4u);
    EXPECT_EQ(result.getNumObservations(), 3u);
    // Elements come variable by variable. With transpose off the columns are the variables, so the
    // first three values are column one: 1, 5, 9.
    expectValues(elementsOf<double>(result), {1, 5, 9, 2, 6, 10, 3, 7, 11, 4, 8, 12});
    EXPECT_EQ(variableNamesOf(result), (Names{"1", "2", "3", "4"}));
    EXPECT_EQ(observationNamesOf(result), (Names{"1", "2", "3"}));
  }
  EXPECT_TRUE(pairExists(out + "_tntmp"));

  out = dir.path("lines");
  Options asVariables;
  asVariables.transpose = 1;
  import(table, asVariables);
  Tarnel result(out, 1, true);
  EXPECT_EQ(result.getNumVariables(), 3u);
  EXPECT_EQ(result.getNumObservations(), 4u);
  expectValues(elementsOf<double>(result), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  // With transpose on, the lines are already the variables of the final pair, so no intermediate
  // pair is needed.
  EXPECT_FALSE(pairExists(out + "_tntmp"));
}

TEST_F(TextImportTest, RLayoutEchoesForcedOptionsAndTakesBothNameSets) {
  Options o;
  // Rmatrix alone turns on skiprows, skipcols, cnrow and rncol: the options leave them at 0, yet
  // the echo below shows each as 1. The names line has three words and the data lines four, and
  // the word count comes from the names line. Of the three lines one is skipped, which gives
  // numRows = 2.
  o.Rmatrix = 1;
  o.quiet = false;
  const std::string in = dir.path("in.txt");
  import("a b c\nr1 1 2 3\nr2 4 5 6\n", o);
  EXPECT_EQ(consoleText(),
            "Options in effect: \n"
            "\t --infile    = " +
                in +
                "\n"
                "\t --outfile   = " +
                out +
                "\n"
                "\t --skiprows  = 1\n"
                "\t --skipcols  = 1\n"
                "\t --cnrow     = ON, using line 1 of '" +
                in +
                "'\n"
                "\t --rncol     = ON, using column 1 of '" +
                in +
                "'\n"
                "\t --transpose = OFF\n"
                "\t --Rmatrix   = ON\n"
                "\t --nanString = NA\n"
                "Number of lines in source file is 3\n"
                "Number of words in source file is 3\n"
                "skiprows = 1\ncnrow = 1\nskipcols = 1\nrncol = 1\nRmatrix = 1\nnumWords = 3\n"
                "Creating file with numRows = 2\n"
                "Creating file with numColumns = 3\n"
                "Transposing " +
                out + "_tntmp => " + out +
                ".\n"
                "text2tnf finished.\n");
  Tarnel result(out, 1, true);
  EXPECT_EQ(variableNamesOf(result), (Names{"a", "b", "c"}));
  EXPECT_EQ(observationNamesOf(result), (Names{"r1", "r2"}));
  expectValues(elementsOf<double>(result), {1, 4, 2, 5, 3, 6});
}

TEST_F(TextImportTest, EchoOfPlainOptionsAndNamesFiles) {
  Options o;
  o.quiet = false;
  o.transpose = 1;
  o.colnamesfile = dir.write("cols.txt", "x y\n");
  o.rownamesfile = dir.write("rows.txt", "p q\n");
  const std::string in = dir.path("in.txt");
  import("1 2\n3 4\n", o);
  // Keeps what is printed before the progress lines: the echo of the options and the reports on
  // the two names files.
  const std::string echo = consoleText().substr(0, consoleText().find("Number of lines"));
  EXPECT_EQ(echo,
            "Options in effect: \n"
            "\t --infile    = " +
                in +
                "\n"
                "\t --outfile   = " +
                out +
                "\n"
                "\t --skiprows  = OFF\n"
                "\t --skipcols  = OFF\n"
                "\t --cnrow     = ON, using data from file '" +
                o.colnamesfile +
                "'\n"
                "\t --rncol     = ON, using data from file '" +
                o.rownamesfile +
                "'\n"
                "\t --transpose = ON\n"
                "\t --Rmatrix   = OFF\n"
                "\t --nanString = NA\n"
                "Reading columns from " +
                o.colnamesfile +
                ": "
                "Number of names in column-names file '" +
                o.colnamesfile +
                "' is 2\n\n"
                "number of names in row-names file '" +
                o.rownamesfile + "' is 2\n\n\n");
  Tarnel result(out, 1, true);
  // With transpose on, the table's columns are observations, so the column names file names
  // observations and the row names file names variables.
  EXPECT_EQ(observationNamesOf(result), (Names{"x", "y"}));
  EXPECT_EQ(variableNamesOf(result), (Names{"p", "q"}));
}

// quiet suppresses the echo of the options and the count of names found in the file, but not the
// "Reading columns" text or the progress lines.
TEST_F(TextImportTest, QuietKeepsTheProgressLines) {
  Options o;
  o.colnamesfile = dir.write("cols.txt", "x\ny\n");
  import("1 2\n", o);
  EXPECT_EQ(consoleText(),
            "Reading columns from " + o.colnamesfile + ": " +
                "Number of lines in source file is 1\nNumber of words in source file is 2\n"
                "skiprows = 0\ncnrow = 0\nskipcols = 0\nrncol = 0\nRmatrix = 0\nnumWords = 2\n"
                "Creating file with numRows = 1\nCreating file with numColumns = 2\n"
                "Transposing " +
                out + "_tntmp => " + out + ".\ntext2tnf finished.\n");
}

TEST_F(TextImportTest, SkippedWordsAndLinesWithNamesInside) {
  Options o;
  o.skipcols = 2;
  o.rncol = 1;
  o.skiprows = 2;
  o.cnrow = 2;
  import("a comment of four\nid junk a b\nr1 x 1 2\nr2 y 3 4\n", o);
  Tarnel result(out, 1, true);
  EXPECT_EQ(variableNamesOf(result), (Names{"a", "b"}));
  EXPECT_EQ(observationNamesOf(result), (Names{"r1", "r2"}));
  expectValues(elementsOf<double>(result), {1, 3, 2, 4});
}

TEST_F(TextImportTest, EmptyLineKeepsItsDefaultNameAndLaterNamesStayOnTheirRows) {
  Options o;
  o.skipcols = 1;
  o.rncol = 1;
  import("r1 1 2\n\nr3 5 6\n", o);
  Tarnel result(out, 1, true);
  // The empty line still takes up row 2, with its default name and missing values. Were it
  // dropped, r3 would move up to the second row.
  EXPECT_EQ(observationNamesOf(result), (Names{"r1", "2", "r3"}));
  expectValues(elementsOf<double>(result), {1, NA, 5, 2, NA, 6});
}

TEST_F(TextImportTest, LayoutChecksRefuseBeforeCreatingAnything) {
  struct Case {
    int rncol, cnrow;
    Index skiprows, skipcols;
    std::string message;
  };
  // The cases come in two pairs, row names first, then column names. In each pair the name
  // position is first given with nothing skipped, then lies beyond the skipped part, as with rncol
  // = 2 and skipcols = 1.
  const Case cases[] = {
      {1, 0, 0, 0,
       "\n\nPlease tell how many columns to skip when you provide the column containing row "
       "names!\n\n"},
      {2, 0, 0, 1, "rncol > skipcols"},
      {0, 1, 0, 0,
       "\n\nPlease tell how many rows to skip when you provide the row containing column "
       "names!\n\n"},
      {0, 2, 1, 0, "cnrow > skiprows"},
  };
  for (const Case& c : cases) {
    // SetUp ran once for the whole test, so without this the message of the previous case would
    // still be in the compared text.
    clearConsole();
    Options o;
    o.rncol = c.rncol;
    o.cnrow = c.cnrow;
    o.skiprows = c.skiprows;
    o.skipcols = c.skipcols;
    EXPECT_THROW(import("1 2\n", o), int);
    EXPECT_EQ(consoleText(), c.message);
    EXPECT_FALSE(pairExists(out + "_tntmp"));
    EXPECT_FALSE(pairExists(out));
  }
}

TEST_F(TextImportTest, MissingInputOrColumnNamesFileEndsTheCall) {
  clearConsole();
  std::string missing = dir.path("absent.txt");
  // Called directly because import() would create the input file first.
  EXPECT_THROW(text2tnf("test", missing, out, "", "", 0, 0, 0, 0, 0, 0, DOUBLE, true, "NA"), int);
  EXPECT_EQ(consoleText(), "Can not open file '" + missing + "' for reading\n\n");

  clearConsole();
  Options o;
  o.colnamesfile = missing;
  EXPECT_THROW(import("1 2\n", o), int);
  // The "Reading columns" text is printed before the file is opened, so it precedes the error even
  // though the options are quiet.
  EXPECT_EQ(consoleText(), "Reading columns from " + missing +
                               ": Can not open column names file '" + missing + "'\n\n");
  EXPECT_FALSE(pairExists(out + "_tntmp"));
}

TEST_F(TextImportTest, FailureAfterTheDataLeavesNeitherPair) {
  // More row names than lines fails at the first name past the end, after every line was
  // written.
  for (int transpose : {0, 1}) {
    // The two settings differ in where the lines are written: transpose 0 sends them to the
    // intermediate pair, transpose 1 straight to the final one. The failure must remove either.
    SCOPED_TRACE(transpose);
    Options o;
    o.rownamesfile = dir.write("rows.txt", "r1 r2 r3\n");
    o.transpose = transpose;
    EXPECT_THROW(import("1 2\n3 4\n", o), int);
    EXPECT_FALSE(pairExists(out));
    EXPECT_FALSE(pairExists(out + "_tntmp"));
  }
}

// Unlike a missing column names file, a missing row names file does not end the call. The import
// does not fall back on rncol either: r1 and r2 are skipped as words, and the rows keep the names
// 1 and 2.
TEST_F(TextImportTest, MissingRowNamesFileLeavesDefaultNames) {
  Options o;
  o.rownamesfile = dir.path("absent.txt");
  o.rncol = 1;
  o.skipcols = 1;
  import("r1 1 2\nr2 3 4\n", o);
  // rfind with start position 0 can match only at the beginning, so this checks that the console
  // text starts with the message.
  EXPECT_EQ(consoleText().rfind("Can not open row names file '" + o.rownamesfile + "'\n\n", 0), 0u);
  EXPECT_NE(consoleText().find("text2tnf finished.\n"), std::string::npos);
  Tarnel result(out, 1, true);
  EXPECT_EQ(observationNamesOf(result), (Names{"1", "2"}));
  expectValues(elementsOf<double>(result), {1, 3, 2, 4});
}

TEST_F(TextImportTest, ShortLinesGetMissingValuesAndSurplusWordsAreIgnored) {
  Options o;
  o.transpose = 1;
  import("1 2 3\n4\n\n5 6 7 8 9\n", o);
  Tarnel result(out, 1, true);
  // The first line fixes the width at three. The line "4" is filled with two missing values, the
  // empty line with three, and the last line loses its surplus 8 and 9.
  expectValues(elementsOf<double>(result), {1, 2, 3, 4, NA, NA, NA, NA, NA, 5, 6, 7});

  // In the R layout a first data line shorter than the names line is filled the same way.
  out = dir.path("r");
  Options r;
  r.Rmatrix = 1;
  r.type = INT;
  import("a b c\nr1 1\nr2 4 5 6\n", r);
  Tarnel rResult(out, 1, true);
  // Transposed, so column a gives 1, 4 and column b gives a missing value, then 5. Integer types
  // have no NaN, so INT_NAN marks the gap.
  EXPECT_EQ(elementsOf<int>(rResult), (std::vector<int>{1, 4, INT_NAN, 5, INT_NAN, 6}));

  // An empty first line leaves no columns: the lines become variables without observations.
  out = dir.path("none");
  import("\n1 2\n", o);
  Tarnel empty(out, 1, true);
  EXPECT_EQ(empty.getNumVariables(), 2u);
  EXPECT_EQ(empty.getNumObservations(), 0u);
}

TEST_F(TextImportTest, RLayoutWithoutDataLinesOrWithoutNames) {
  // The names line of a table without data lines still names the columns.
  Options o;
  o.Rmatrix = 1;
  import("a b c\n", o);
  {
    Tarnel result(out, 1, true);
    EXPECT_EQ(result.getNumObservations(), 0u);
    EXPECT_EQ(variableNamesOf(result), (Names{"a", "b", "c"}));
  }

  // An empty names line leaves no columns, the row-name word being the only one it lacks.
  out = dir.path("unnamed");
  import("\nr1 5\n", o);
  Tarnel result(out, 1, true);
  // The width comes from the empty names line, so the 5 counts as surplus while r1 is still taken
  // as the row's name.
  EXPECT_EQ(result.getNumVariables(), 0u);
  EXPECT_EQ(observationNamesOf(result), (Names{"r1"}));
}

// The names line no longer supplies names here, but it still sets the width. Its three words stand
// against four in the data line, and the value 3 must not be lost to the skipped row-name word.
// The names file has no final newline, and z is still read.
TEST_F(TextImportTest, RLayoutWithColumnNamesFileKeepsTheLastColumn) {
  Options o;
  o.Rmatrix = 1;
  o.colnamesfile = dir.write("cols.txt", "x y z");
  import("a b c\nr1 1 2 3\n", o);
  Tarnel result(out, 1, true);
  EXPECT_EQ(variableNamesOf(result), (Names{"x", "y", "z"}));
  expectValues(elementsOf<double>(result), {1, 2, 3});
}

// Uses parseStringToArbType as the reference for each element type. The words include trailing
// letters, a hexadecimal form, a leading zero, numbers too large for the narrower types, and a
// number wrapped in carriage returns.
TEST_F(TextImportTest, WordsConvertAsParseStringToArbTypeDoes) {
  const std::vector<std::string> words = {"NA",  "12abc", "0x41",  "017",        "300", "-3",
                                          "abc", "2.5",   "70000", "4294967295", "1e3", "\r7\r"};
  std::string line;
  // A tab and a space after each word check that a run of separators counts as one; otherwise the
  // number of observations would exceed the number of words.
  for (const std::string& w : words) line += w + "\t ";
  // Relies on the type codes being consecutive from UNSIGNED_SHORT_INT to UNSIGNED_CHAR.
  for (unsigned short type = UNSIGNED_SHORT_INT; type <= UNSIGNED_CHAR; ++type) {
    out = dir.path("t" + std::to_string(type));
    Options o;
    o.transpose = 1;
    o.type = type;
    import(line + "\n", o);
    Tarnel result(out, 1, true);
    ASSERT_EQ(result.getNumObservations(), words.size());
    const unsigned short width = calcDataSize(type);
    std::vector<char> imported(words.size() * width);
    result.readVariable(0, imported.data());
    for (std::size_t i = 0; i < words.size(); ++i) {
      std::vector<char> expected(width);
      parseStringToArbType(words[i], type, expected.data(), "NA");
      // Missing values are compared by meaning through checkNan, because different bit patterns
      // can stand for NaN.
      if (checkNan(expected.data(), type)) {
        EXPECT_TRUE(checkNan(imported.data() + i * width, type)) << words[i] << " type " << type;
      } else {
        // The strings are built with an explicit length, so zero bytes inside an element take part
        // in the comparison.
        EXPECT_EQ(std::string(imported.data() + i * width, width),
                  std::string(expected.data(), width))
            << words[i] << " type " << type;
      }
    }
  }
}

TEST_F(TextImportTest, NumericMissingWordWins) {
  Options o;
  o.transpose = 1;
  o.type = SHORT_INT;
  o.nanString = "0";
  import("0 1 00\n", o);
  Tarnel result(out, 1, true);
  // The missing word is matched as text, not as a number: "0" becomes missing while "00" converts
  // to 0.
  EXPECT_EQ(elementsOf<short>(result), (std::vector<short>{SHORT_INT_NAN, 1, 0}));
}

TEST_F(TextImportTest, NamesAreCutToThirtyOneCharacters) {
  const std::string longName(40, 'n');
  Options o;
  o.cnrow = 1;
  o.skiprows = 1;
  import("short " + longName + "\n1 2\n", o);
  EXPECT_NE(consoleText().find(
                "Overflow of FixedChar (length of name > NAMELENGTH (32): " + longName + ".\n"),
            std::string::npos);
  Tarnel result(out, 1, true);
  // A name field holds 32 characters including the terminating zero, so 31 of the 40 remain. The
  // overflow is reported with the full name, and the import goes on.
  EXPECT_EQ(variableNamesOf(result), (Names{"short", longName.substr(0, 31)}));
}

// Too few column names are accepted: the first column is renamed and the others keep their
// position as name.
TEST_F(TextImportTest, FewerColumnNamesThanColumnsKeepTheDefaults) {
  Options o;
  o.colnamesfile = dir.write("cols.txt", "first\n");
  import("1 2 3\n", o);
  Tarnel result(out, 1, true);
  EXPECT_EQ(variableNamesOf(result), (Names{"first", "2", "3"}));
}

TEST_F(TextImportTest, OpenFinalOrIntermediatePairIsRefused) {
  for (const std::string suffix : {"", "_tntmp"}) {
    // The suffix lengths 0 and 6 give each round its own target, busy0 and busy6.
    out = dir.path("busy" + std::to_string(suffix.size()));
    const std::string busy = out + suffix;
    writePair(busy, 1, 1, DOUBLE, Values{7});
    // Stays open during the import, which is what makes the import refuse to replace the pair.
    Tarnel reader(busy, 1, true);
    clearConsole();
    EXPECT_THROW(import("1 2\n", Options()), int);
    EXPECT_EQ(consoleText(), "File " + busy + " is open: close it before replacing it.\n");
    // The open reader must still see the old value, so the refusal has to come before anything is
    // overwritten.
    EXPECT_EQ(elementsOf<double>(reader), Values{7});
    EXPECT_FALSE(pairExists(suffix.empty() ? out + "_tntmp" : out));
  }
}

// Restores the thread count of text import when a test ends.
struct ThreadsFor {
  Index before;
  // setTextThreads returns the previous count, which the destructor puts back at the end of the
  // block, also when a failed ASSERT leaves the test early.
  explicit ThreadsFor(Index threads) : before(setTextThreads(threads)) {}
  ~ThreadsFor() { setTextThreads(before); }
};

// Enough lines of 1000 columns for several batches that, written directly into the final pair,
// land as runs at their place in every variable; more text than one part of the reading, so
// lines straddle parts. Every value tells its line and column apart.
std::string longTable(Index lines, Index columns) {
  std::string table = "id";
  for (Index c = 0; c < columns; ++c) table += " c" + std::to_string(c);
  table += "\n";
  for (Index l = 0; l < lines; ++l) {
    table += "r" + std::to_string(l);
    for (Index c = 0; c < columns; ++c) {
      const Index v = (l * 31 + c * 7) % 1009;
      table += v == 5 ? " NA" : v == 6 ? " x" : " " + std::to_string(v) + (c % 3 == 0 ? ".5" : "");
    }
    table += l % 100 == 7 ? "\n" : " \n";
  }
  return table;
}

TEST_F(TextImportTest, LongTablesWrittenDirectlyEqualTheTransposedIntermediate) {
  const std::string in = dir.write("long.txt", longTable(2300, 1000));
  // With names from the table, and with the default names, whose records the transposition
  // copies byte for byte from the intermediate pair.
  for (int named = 0; named < 2; ++named) {
    SCOPED_TRACE(named ? "names" : "default names");
    // Only the use of the names changes between the rounds. The calls below skip one line and one
    // word in both, so the values stay the same.
    const int rncol = named ? 1 : 0;
    const int cnrow = named ? 1 : 0;
    const std::string kept = dir.path("kept" + std::to_string(named));
    const std::string reference = dir.path("reference" + std::to_string(named));
    {
      ThreadsFor threads(4);
      text2tnf("test", in, kept, "", "", rncol, cnrow, 1, 1, 0, 0, DOUBLE, true, "NA", true);
    }
    ASSERT_TRUE(pairExists(kept + "_tntmp"));
    // Transposes the kept intermediate pair separately, giving a reference for both ways of
    // producing the final pair.
    Transposer().process(kept + "_tntmp", reference, true);
    for (const std::string* suffix : {&INDEX_FILE_SUFFIX, &DATA_FILE_SUFFIX}) {
      // Comparing inside EXPECT_TRUE keeps a failure from printing the whole contents of both
      // files.
      EXPECT_TRUE(readFileBytes(kept + *suffix) == readFileBytes(reference + *suffix)) << *suffix;
    }
    {
      Tarnel result(kept, 1, true);
      EXPECT_EQ(result.getNumVariables(), 1000u);
      EXPECT_EQ(result.getNumObservations(), 2300u);
      // Positions count from 0 but default names from 1, so the last observation, 2299, is r2299
      // with names and 2300 without.
      EXPECT_EQ(std::string(result.readObservationName(2299).name), named ? "r2299" : "2300");
      EXPECT_EQ(std::string(result.readVariableName(999).name), named ? "c999" : "1000");
    }

    // Without the intermediate pair, on one thread: the same final pair, and no other.
    const std::string alone = dir.path("alone" + std::to_string(named));
    {
      ThreadsFor threads(1);
      text2tnf("test", in, alone, "", "", rncol, cnrow, 1, 1, 0, 0, DOUBLE, true, "NA", false);
    }
    EXPECT_FALSE(pairExists(alone + "_tntmp"));
    for (const std::string* suffix : {&INDEX_FILE_SUFFIX, &DATA_FILE_SUFFIX}) {
      EXPECT_TRUE(readFileBytes(alone + *suffix) == readFileBytes(reference + *suffix)) << *suffix;
    }
  }
  // After all imports and transpositions, no file with ".qxtmp" in its name may remain in the
  // scratch directory.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path(""))) {
    EXPECT_EQ(entry.path().string().find(".qxtmp"), std::string::npos) << entry.path();
  }
}

TEST_F(TextImportTest, ShortTablesLeaveNoIntermediateWhenNotKept) {
  const std::string in = dir.write("short.txt", "1 2\n3 4\n5 6\n");
  text2tnf("test", in, out, "", "", 0, 0, 0, 0, 0, 0, INT, true, "NA", false);
  EXPECT_FALSE(pairExists(out + "_tntmp"));
  Tarnel result(out, 1, true);
  EXPECT_EQ(elementsOf<int>(result), (std::vector<int>{1, 3, 5, 2, 4, 6}));
}

TEST_F(TextImportTest, ALineLongerThanAPartOfTheReadingIsOneLine) {
  std::string line;
  // 2,500,000 words of one digit and one separator make a line of 5,000,000 characters, with
  // spaces and tabs alternating.
  for (int k = 0; k < 2500000; ++k) line += k % 2 == 0 ? "1 " : "2\t";
  Options o;
  o.transpose = 1;
  o.type = CHAR;
  import("3\n" + line + "\n4", o);
  Tarnel result(out, 1, true);
  // The first line has one word, so the long line contributes a single value. It must still count
  // as one line, and the final 4 as another although no newline follows it.
  ASSERT_EQ(result.getNumVariables(), 3u);
  ASSERT_EQ(result.getNumObservations(), 1u);
  std::vector<char> second(2500000);
  out = dir.path("wide");
  import(line, o);
  Tarnel wide(out, 1, true);
  ASSERT_EQ(wide.getNumObservations(), 2500000u);
  wide.readVariable(0, second.data());
  long sum = 0;
  for (char c : second) sum += c;
  // The digits alternate between 1 and 2, so 1,250,000 pairs add up to 3 each. A word lost or
  // split where two parts of the reading meet would change the sum.
  EXPECT_EQ(sum, 1250000L * 3);
}

}  // namespace
