/*
 * Checks the ways a Tarnel copies itself to a new pair, whole or by selected variables and
 * observations, and the ways a matrix is written as text. The copies are judged through the files:
 * helpers open the finished pair, read it and close it again. The tests also check that pairs open
 * in this process are not replaced and that a failed copy leaves neither files nor registrations
 * behind. For text, small tables are compared literally, and a generated corpus compares the
 * threaded writer with a cell-by-cell reference for eight element types in both orientations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "console_shim.h"
#include "foundations/element_text.h"
#include "foundations/element_types.h"
#include "foundations/logger.h"
#include "foundations/work_threads.h"
#include "storage/abstract_matrix.h"
#include "storage/file_format.h"
#include "storage/tarnel.h"
#include "storage/text_export.h"
#include "support_error_exit.h"
#include "support_memory_matrix.h"
#include "support_pairs.h"
#include "support_publish.h"
#include "support_storage_files.h"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

struct Shape {
  Index variables;
  Index observations;
  unsigned short type;
};

// Like the three helpers below, opens the pair read-only for the length of the call. What it
// returns comes from the files, and no registration is left to block a later save.
Shape shapeOf(const std::string& name) {
  Tarnel matrix(name, 1, true);
  return {matrix.getNumVariables(), matrix.getNumObservations(), matrix.getElementType()};
}

std::vector<double> valuesOf(const std::string& name) {
  Tarnel matrix(name, 1, true);
  return elementsOf<double>(matrix);
}

std::vector<std::string> varNamesOf(const std::string& name) {
  Tarnel matrix(name, 1, true);
  return variableNamesOf(matrix);
}

std::vector<std::string> obsNamesOf(const std::string& name) {
  Tarnel matrix(name, 1, true);
  return observationNamesOf(matrix);
}

// A 3-variable, 2-observation DOUBLE source: variable j holds 10j + 1 and 10j + 2.
struct TarnelSave : StorageFilesTest {
  // Clears the console after building the source, so a test can compare the whole text with what
  // its own calls printed.
  void SetUp() override {
    StorageFilesTest::SetUp();
    source = path("source");
    writePair<double>(source, 3, 2, DOUBLE, {1, 2, 11, 12, 21, 22}, {"a", "b", "c"}, {"r1", "r2"});
    clearConsole();
  }
  std::string source;
};

TEST_F(TarnelSave, SaveAsCopiesTheWholeMatrixOverAClosedPair) {
  const std::string copy = path("copy");
  // A pair of another shape and type already stands there, so the save has to replace size, type,
  // names and data together.
  writePair<int>(copy, 1, 1, INT, {5});
  {
    Tarnel matrix(source, 64, true);
    matrix.saveAs(copy);
  }
  Shape shape = shapeOf(copy);
  EXPECT_EQ(shape.variables, 3u);
  EXPECT_EQ(shape.observations, 2u);
  EXPECT_EQ(shape.type, DOUBLE);
  EXPECT_EQ(valuesOf(copy), (std::vector<double>{1, 2, 11, 12, 21, 22}));
  EXPECT_EQ(varNamesOf(copy), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(obsNamesOf(copy), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(readFileBytes(source + ".tnd"), readFileBytes(copy + ".tnd"));
  EXPECT_EQ(consoleText(), "");
}

TEST_F(TarnelSave, SelectionsReorderAndRepeat) {
  struct Case {
    std::string name;
    std::function<void(Tarnel&, const std::string&)> save;
    std::vector<double> values;
    std::vector<std::string> varNames;
    std::vector<std::string> obsNames;
  };
  // A count of 0 comes with a null index array. The side that was not selected keeps its names:
  // saving no variables still records r1 and r2, although the data file is empty.
  const std::vector<Case> cases = {
      {"both",
       [](Tarnel& m, const std::string& to) {
         // Variable 2 holds 21 and 22, and observation 1 taken twice gives 22, 22; variable 0 then
         // gives 2, 2. The order of the index arrays is the order of the result, and names follow
         // their values.
         Index vars[] = {2, 0};
         Index obs[] = {1, 1};
         m.saveAs(to, 2, 2, vars, obs);
       },
       {22, 22, 2, 2},
       {"c", "a"},
       {"r2", "r2"}},
      {"variables",
       [](Tarnel& m, const std::string& to) {
         Index vars[] = {1, 1, 0};
         m.saveVariablesAs(to, 3, vars);
       },
       {11, 12, 11, 12, 1, 2},
       {"b", "b", "a"},
       {"r1", "r2"}},
      {"observations",
       [](Tarnel& m, const std::string& to) {
         Index obs[] = {1, 0, 1};
         m.saveObservationsAs(to, 3, obs);
       },
       {2, 1, 2, 12, 11, 12, 22, 21, 22},
       {"a", "b", "c"},
       {"r2", "r1", "r2"}},
      {"no-variables",
       [](Tarnel& m, const std::string& to) { m.saveVariablesAs(to, 0, nullptr); },
       {},
       {},
       {"r1", "r2"}},
      {"no-observations",
       [](Tarnel& m, const std::string& to) { m.saveObservationsAs(to, 0, nullptr); },
       {},
       {"a", "b", "c"},
       {}},
      {"neither",
       [](Tarnel& m, const std::string& to) { m.saveAs(to, 0, 0, nullptr, nullptr); },
       {},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string to = path(c.name);
    {
      Tarnel matrix(source, 64, true);
      c.save(matrix, to);
    }
    EXPECT_EQ(valuesOf(to), c.values);
    EXPECT_EQ(varNamesOf(to), c.varNames);
    EXPECT_EQ(obsNamesOf(to), c.obsNames);
  }
  EXPECT_EQ(readFileBytes(path("no-variables.tnd")), "");
  EXPECT_EQ(readFileBytes(path("no-observations.tnd")), "");
  EXPECT_EQ(consoleText(), "");
}

TEST_F(TarnelSave, SuffixOfTheNewNameIsStripped) {
  Tarnel matrix(source, 64, true);
  Index vars[] = {0};
  Index obs[] = {0};
  matrix.saveAs(path("whole.tni"));
  matrix.saveVariablesAs(path("vars.tnd"), 1, vars);
  matrix.saveObservationsAs(path("obs.tni"), 1, obs);
  matrix.saveAs(path("both.tnd"), 1, 1, vars, obs);
  // A suffix left in the name would produce files such as whole.tni.tni, which the last two checks
  // look for.
  for (const char* base : {"whole", "vars", "obs", "both"}) {
    SCOPED_TRACE(base);
    EXPECT_TRUE(file_exists(path(base) + ".tni"));
    EXPECT_TRUE(file_exists(path(base) + ".tnd"));
    EXPECT_FALSE(headerOrDataExists(path(std::string(base) + ".tni")));
    EXPECT_FALSE(headerOrDataExists(path(std::string(base) + ".tnd")));
  }
  EXPECT_EQ(valuesOf(path("both")), (std::vector<double>{1}));
}

TEST_F(TarnelSave, SelectingSavesRefuseAnExistingPairUntouched) {
  const std::string existing = path("existing");
  // This pair is closed, so its mere existence is what stops these two saves; the plain saveAs
  // replaces a closed pair.
  writePair<int>(existing, 1, 1, INT, {5});
  const std::string indexBefore = readFileBytes(existing + ".tni");
  const std::string dataBefore = readFileBytes(existing + ".tnd");
  Tarnel matrix(source, 64, true);
  Index vars[] = {0};
  Index obs[] = {0};
  clearConsole();
  expectErrorExit([&] { matrix.saveAs(existing, 1, 1, vars, obs); });
  EXPECT_EQ(consoleText(), "File " + existing + " already exists.\n");
  clearConsole();
  expectErrorExit([&] { matrix.saveObservationsAs(existing + ".tnd", 1, obs); });
  // Here the message quotes the name as it was given, suffix included, and ends without a full
  // stop, unlike the one above.
  EXPECT_EQ(consoleText(), "File " + existing + ".tnd already exists\n");
  EXPECT_EQ(readFileBytes(existing + ".tni"), indexBefore);
  EXPECT_EQ(readFileBytes(existing + ".tnd"), dataBefore);
}

TEST_F(TarnelSave, APairOpenInThisProcessIsNeverReplaced) {
  const std::string other = path("other");
  writePair<int>(other, 1, 1, INT, {5});
  Tarnel matrix(source, 64);
  // An object open just for reading protects its pair as well, since replacing the files would
  // change them under it.
  Tarnel reader(other, 1, true);
  const std::string sourceBytes = readFileBytes(source + ".tnd");
  const std::string otherBytes = readFileBytes(other + ".tni");
  Index vars[] = {0};
  // Covers a matrix saved onto itself, its name with a suffix, the pair of another object, and
  // another path to that pair. The check must compare resolved files, not names.
  const std::vector<std::pair<std::string, std::function<void()>>> attempts = {
      {source, [&] { matrix.saveAs(source); }},
      {source + ".tni", [&] { matrix.saveAs(source + ".tni"); }},
      {other, [&] { matrix.saveVariablesAs(other, 1, vars); }},
      {path("./other.tnd"), [&] { reader.saveAs(path("./other.tnd")); }},
  };
  for (const auto& attempt : attempts) {
    SCOPED_TRACE(attempt.first);
    clearConsole();
    expectErrorExit(attempt.second);
    EXPECT_EQ(consoleText(), "File " + attempt.first + " is open: close it before replacing it.\n");
  }
  EXPECT_EQ(readFileBytes(source + ".tnd"), sourceBytes);
  EXPECT_EQ(readFileBytes(other + ".tni"), otherBytes);
  // After four refusals the source must still be open and readable.
  std::vector<double> first(2);
  matrix.readVariableAs(0, first.data());
  EXPECT_EQ(first, (std::vector<double>{1, 2}));
}

TEST_F(TarnelSave, AFailedCopyLeavesNoPairAndUnregistersIt) {
  const std::string replaced = path("replaced");
  writePair<int>(replaced, 1, 1, INT, {5});
  {
    Tarnel matrix(source, 64, true);
    // Observation 2 is one past the end of the 2 observations, so the copy fails at the second
    // name it looks up.
    Index obs[] = {0, 2};
    expectErrorExit([&] { matrix.saveObservationsAs(path("names"), 2, obs); });
    EXPECT_EQ(consoleText(), "trying to get name of obs out of range");
    clearConsole();
    // Fails after the first variable was copied.
    Index vars[] = {0, 3};
    Index fine[] = {1};
    expectErrorExit([&] { matrix.saveAs(path("variables"), 2, 1, vars, fine); });
    EXPECT_EQ(consoleText(), "trying to get name of var out of range");
    // A save that was to replace a closed pair leaves it as it was.
    const std::string before = readFileBytes(replaced + ".tni") + readFileBytes(replaced + ".tnd");
    // The target exists and the copy fails midway, so the new data must not be put in place of the
    // old before it is complete.
    expectErrorExit([&] { matrix.saveVariablesAs(replaced, 2, vars); });
    EXPECT_EQ(readFileBytes(replaced + ".tni") + readFileBytes(replaced + ".tnd"), before);
  }
  for (const char* name : {"names", "variables", "replaced"}) {
    SCOPED_TRACE(name);
    if (std::string(name) != "replaced") {
      EXPECT_FALSE(headerOrDataExists(path(name)));
    }
    // A target left registered would count as open and make a second attempt under the same name
    // fail.
    EXPECT_FALSE(AbstractMatrix::isOpen(path(name)));
  }
  EXPECT_EQ(temporariesIn(path("")), std::vector<std::string>{});
}

TEST_F(TarnelSave, CopyVariableGathersAndChecksEachIndex) {
  Tarnel matrix(source, 64, true);
  double in[2] = {1.5, 2.5};
  double out[3] = {0, 0, 0};
  // Each output cell takes the input cell its index names: in[1], in[0], in[1]. Repeats and any
  // order are allowed.
  Index obs[] = {1, 0, 1};
  matrix.copyVariable(reinterpret_cast<char*>(out), reinterpret_cast<char*>(in), 3, obs);
  EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{2.5, 1.5, 2.5}));
  // A count of -1 must pass without an error exit.
  matrix.copyVariable(reinterpret_cast<char*>(out), reinterpret_cast<char*>(in), -1, obs);
  Index bad[] = {0, 2};
  expectErrorExit([&] {
    matrix.copyVariable(reinterpret_cast<char*>(out), reinterpret_cast<char*>(in), 2, bad);
  });
  EXPECT_EQ(consoleText(),
            "When saving selected observations: index in obsindexes(2) is out of range, source "
            "obsIdx is 2\n");
  // Indexes are checked as the copy goes along: index 0 has already replaced the earlier 2.5 with
  // 1.5 when index 2 is refused. A caller cannot count on an unchanged output after a failure.
  EXPECT_EQ(out[0], 1.5);
}

TEST_F(TarnelSave, SaveAsTextWritesOneLinePerVariable) {
  const std::string text = path("table.txt");
  Tarnel matrix(source, 64);
  double missing = NaN;
  // The matrix is open for writing, so the text must show these two changes, not the values the
  // pair was built with.
  matrix.writeElementAs(1, 0, missing);
  double half = 1.5;
  matrix.writeElementAs(0, 1, half);
  matrix.saveAsText(text, true, true, "NA");
  // In this layout a space follows each field, even the last, and the header has no field above
  // the column of variable names.
  EXPECT_EQ(readFileBytes(text),
            "r1 r2 \n"
            "a 1.000000 1.500000 \n"
            "b NA 12.000000 \n"
            "c 21.000000 22.000000 \n");
  // The same file is written again: the shorter text must replace the old one completely.
  matrix.saveAsText(text, false, false, "-");
  EXPECT_EQ(readFileBytes(text), "1.000000 1.500000 \n- 12.000000 \n21.000000 22.000000 \n");
  EXPECT_EQ(consoleText(), "");
}

TEST_F(TarnelSave, TextCellsFollowTheElementType) {
  const std::string chars = path("chars");
  // 127 is the missing-value marker of CHAR, so it prints as NA while -3 prints as a number. The
  // pair was given no names, so the defaults 1 and 2 lead the lines.
  writePair<signed char>(chars, 2, 2, CHAR, {127, -3, 0, 5});
  Tarnel matrix(chars, 1, true);
  matrix.saveAsText(path("chars.txt"), true, false, "NA");
  EXPECT_EQ(readFileBytes(path("chars.txt")), "1 NA -3 \n2 0 5 \n");

  MemoryMatrix unnamed(1, 0, UNSIGNED_INT);
  // A FixedChar that was given no text prints as 32 bytes of 0xAB, a full record without a
  // terminator. With 0 observations the header is an empty line and the variable's line is just
  // its name.
  unnamed.writeVariableName(0, FixedChar());
  writeMatrixAsText(unnamed, path("unnamed.txt"), true, true, "NA");
  EXPECT_EQ(readFileBytes(path("unnamed.txt")), "\n" + std::string(32, '\xAB') + " \n");
}

// The layout R's readers read back: no separator after the last field, names quoted where a
// reader would split them, a quote escaped as the separator's readers expect.
TEST_F(TarnelSave, RoundTripTextQuotesNamesAndWritesExactNumbers) {
  MemoryMatrix matrix(2, 2, DOUBLE);
  // The first index is the variable, so with observations as lines the first line pairs 1.5 with
  // 1e-300. The infinity is a value and not missing, so it prints as -Inf.
  const double values[2][2] = {{1.5, NaN}, {1e-300, -1.0 / 0.0}};
  for (Index v = 0; v < 2; ++v) matrix.writeVariable(v, const_cast<double*>(values[v]));
  matrix.writeVariableName(0, FixedChar("a b"));
  matrix.writeVariableName(1, FixedChar("c\"d"));
  matrix.writeObservationName(0, FixedChar("r1"));
  matrix.writeObservationName(1, FixedChar("x,y"));
  const std::string text = path("round.txt");
  writeTableText(matrix, text, false, true, true, roundTripFormat(' ', 0, "NA"));
  EXPECT_EQ(readFileBytes(text), "\"a b\" \"c\\\"d\"\nr1 1.5 1e-300\n\"x,y\" NA -Inf\n");
  // With these settings the header gains an empty quoted field above the row names, and the quote
  // inside c"d is doubled instead of preceded by a backslash.
  writeTableText(matrix, text, false, true, true, roundTripFormat(',', 2, "-"));
  EXPECT_EQ(readFileBytes(text), "\"\",\"a b\",\"c\"\"d\"\nr1,1.5,1e-300\n\"x,y\",-,-Inf\n");
  // The flag turns the table round: a line is now a variable, with neither header nor names.
  writeTableText(matrix, text, true, false, false, roundTripFormat('\t', 0, "NA"));
  EXPECT_EQ(readFileBytes(text), "1.5\tNA\n1e-300\t-Inf\n");
}

TEST_F(TarnelSave, TextFileThatCannotBeWrittenIsReported) {
  Tarnel matrix(source, 64, true);
  const std::string nowhere = path("missing-dir/table.txt");
  expectErrorExit([&] { matrix.saveAsText(nowhere, true, true, "NA"); });
  EXPECT_EQ(consoleText(), "Can not open file '" + nowhere + "' for writing\n");
  EXPECT_FALSE(file_exists(nowhere));

  clearConsole();
  // The target is the data file of the matrix being exported. The refusal has to come before the
  // file is opened for writing, which would already empty it.
  const std::string dataFile = source + ".tnd";
  const std::string before = readFileBytes(dataFile);
  expectErrorExit([&] { matrix.saveAsText(dataFile, false, false, "NA"); });
  EXPECT_EQ(consoleText(), "File " + dataFile + " is open: close it before replacing it.\n");
  EXPECT_EQ(readFileBytes(dataFile), before);
}

// Values of every kind a type holds: its limits, its missing value, zeros, and for the floating
// point types infinities, halves of a millionth and arbitrary bit patterns.
template <class T>
std::vector<T> textCorpus(std::size_t count) {
  std::vector<T> values = {std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max(),
                           static_cast<T>(0), static_cast<T>(1), static_cast<T>(-1)};
  T missing;
  setNan(missing);
  values.push_back(missing);
  if constexpr (std::is_floating_point_v<T>) {
    values.push_back(std::numeric_limits<T>::infinity());
    values.push_back(-std::numeric_limits<T>::infinity());
    values.push_back(static_cast<T>(-0.0));
    // 0.0078125 is exactly 1/128, halfway between two texts of six decimals, so the cell depends
    // on how ties are rounded. 2.5e-7 rounds down to zero.
    values.push_back(static_cast<T>(0.0078125));
    values.push_back(static_cast<T>(2.5e-7));
  }
  // A xorshift generator with a fixed start gives the same corpus on each run. The start must not
  // be zero, because shifts and xors would keep it zero.
  std::uint64_t state = 88172645463325252ULL;
  while (values.size() < count) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    T value;
    // Copying bytes instead of converting reaches patterns that arithmetic seldom gives, such as
    // NaNs with odd bits and subnormal numbers.
    std::memcpy(&value, &state, sizeof value);
    if constexpr (std::is_floating_point_v<T>) {
      // About a third become multiples of 1/128 up to 2000000 / 128 = 15625. The odd multiples
      // have a seventh and last decimal of 5, so they are exact ties at six decimals; float also
      // holds them exactly.
      if (state % 3 == 0) value = static_cast<T>(static_cast<double>(state % 2000001) / 128.0);
    }
    values.push_back(value);
  }
  return values;
}

// The reference for one cell: the missing-value text or the type's print format, with the space
// that this layout puts after each field.
template <class T>
std::string expectedCell(T value, const std::string& nanString) {
  return (checkNan(value) ? nanString : printedElement(value)) + " ";
}

// Both orientations of a table of 2 variables and 5000 observations, more lines than one batch
// holds, against the print formats element by element.
template <class T>
void expectTextOfType(const std::string& base) {
  const Index numVariables = 2;
  const Index numObservations = 5000;
  const std::vector<T> values = textCorpus<T>(numVariables * numObservations);
  std::vector<std::string> varNames = {"v0", "v1"};
  std::vector<std::string> obsNames;
  for (Index i = 0; i < numObservations; ++i) obsNames.push_back("o" + std::to_string(i));
  T zero{};
  writePair<T>(base, numVariables, numObservations, getDataType(zero), values, varNames, obsNames);
  Tarnel matrix(base, 1, true);
  // Three threads share the lines, so the comparison also shows that their output is joined in
  // line order. The old count is kept because the setting outlives this function.
  const Index before = setTextThreads(3);
  for (bool variablesAsLines : {true, false}) {
    std::string expected;
    const std::vector<std::string>& header = variablesAsLines ? obsNames : varNames;
    const std::vector<std::string>& leads = variablesAsLines ? varNames : obsNames;
    for (const std::string& name : header) expected += name + " ";
    expected += "\n";
    for (Index line = 0; line < leads.size(); ++line) {
      expected += leads[line] + " ";
      const Index cells = variablesAsLines ? numObservations : numVariables;
      for (Index cell = 0; cell < cells; ++cell) {
        const Index v = variablesAsLines ? line : cell;
        const Index o = variablesAsLines ? cell : line;
        expected += expectedCell(values[static_cast<std::size_t>(v) * numObservations + o], "NA");
      }
      expected += "\n";
    }
    writeTableText(matrix, base + ".txt", variablesAsLines, true, true, "NA");
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both texts of
    // 10000 cells.
    EXPECT_TRUE(readFileBytes(base + ".txt") == expected)
        << "type " << getDataType(zero) << (variablesAsLines ? " variables" : " observations");
  }
  setTextThreads(before);
}

TEST_F(TarnelSave, TextOfEveryTypeIsItsPrintFormatInBothOrientations) {
  expectTextOfType<unsigned short>(path("t1"));
  expectTextOfType<short>(path("t2"));
  expectTextOfType<unsigned int>(path("t3"));
  expectTextOfType<int>(path("t4"));
  expectTextOfType<float>(path("t5"));
  expectTextOfType<double>(path("t6"));
  expectTextOfType<char>(path("t7"));
  expectTextOfType<unsigned char>(path("t8"));
}

}  // namespace
