/*
 * Tests FilteredMatrix, a view that translates its own variable and observation indexes through
 * two maps into a nested matrix. Views sit on a MemoryMatrix, which counts the calls it receives,
 * or on a Tarnel, whose files are reopened to see what was stored. Element values encode their
 * nested position, so a wrong translation shows up as a wrong number. The nested matrix is owned
 * outside the view and has to outlive it, and several views may share it. Refused operations print
 * one message and throw an int, and the exact text is compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console_shim.h"
#include "foundations/element_types.h"
#include "foundations/logger.h"
#include "support_memory_matrix.h"
#include "support_pairs.h"
#include "support_storage_files.h"
#include "support_tools.h"
#include "views/filtered_matrix.h"

namespace {

// An INT matrix whose element (j, i) holds 10 * j + i, so that every read names its source.
std::unique_ptr<MemoryMatrix> numberedMatrix(Index numVariables, Index numObservations) {
  auto matrix = std::make_unique<MemoryMatrix>(numVariables, numObservations, INT);
  // With more than ten observations the codes of different variables overlap: (1, 0) and (0, 10)
  // both hold 10. At the same observation, neighbouring variables still differ by 10.
  for (Index j = 0; j < numVariables; ++j)
    for (Index i = 0; i < numObservations; ++i) matrix->setRaw<int>(j, i, int(10 * j + i));
  return matrix;
}

// The buffer is sized by the view's observation count, not the nested one, and is only right for
// INT elements.
std::vector<int> readViewVariable(FilteredMatrix& view, Index varIdx) {
  std::vector<int> values(view.getNumObservations());
  view.readVariable(varIdx, values.data());
  return values;
}

std::string nameText(const FixedChar& name) { return std::string(name.name); }

// Called after the maps are set and before the operation under test, so that setup calls are not
// counted.
void resetCounters(MemoryMatrix& matrix) {
  matrix.readVariableCalls = matrix.writeVariableCalls = 0;
  matrix.readElementCalls = matrix.writeElementCalls = 0;
}

// Runs action and expects the error exit with exactly this text on the console.
void expectRefused(const std::function<void()>& action, const std::string& message) {
  clearConsole();
  EXPECT_THROW(action(), int) << message;
  EXPECT_EQ(consoleText(), message);
}

// Turns a trace logger on for one test.
struct TraceOn {
  // The logger is off afterwards whatever its state was before.
  explicit TraceOn(Logger& logger) : logger(logger) { logger.enabled = true; }
  ~TraceOn() { logger.enabled = false; }
  Logger& logger;
};

// The test framework builds a new fixture for each test, so changes to the 3 by 4 nested matrix do
// not carry over.
struct FilteredMatrixTest : ::testing::Test {
  void SetUp() override { clearConsole(); }
  std::unique_ptr<MemoryMatrix> nested = numberedMatrix(3, 4);
};

TEST_F(FilteredMatrixTest, IdentityViewReadsLikeTheNestedMatrix) {
  FilteredMatrix view(*nested);
  EXPECT_EQ(view.getNumVariables(), 3u);
  EXPECT_EQ(view.getNumObservations(), 4u);
  EXPECT_EQ(view.getElementType(), INT);
  EXPECT_EQ(view.getElementSize(), 4u);
  EXPECT_EQ(view.getFileName(), "memory");
  EXPECT_FALSE(view.castWarningIssued);
  EXPECT_EQ(view.castToAbstractMatrix(), &view);
  EXPECT_EQ(view.getNestedMatrix(), nested.get());
  for (Index j = 0; j < 3; ++j) {
    EXPECT_EQ(readViewVariable(view, j),
              (std::vector<int>{int(10 * j), int(10 * j + 1), int(10 * j + 2), int(10 * j + 3)}));
    EXPECT_EQ(nameText(view.readVariableName(j)), "var" + std::to_string(j));
  }
  int value = 0;
  view.readElement(2, 3, &value);
  EXPECT_EQ(value, 23);
  EXPECT_EQ(consoleText(), "");
}

TEST_F(FilteredMatrixTest, ConstructionTracesTheViewAddressOnDbg) {
  TraceOn trace(dbg);
  FilteredMatrix view(*nested);
  std::ostringstream address;
  // The address changes from run to run, so the expected text is formatted from the view itself.
  address << static_cast<void*>(&view);
  EXPECT_EQ(consoleText(),
            "Constructing FilteredMatrix from AbstractMatrix, ptr = " + address.str() + "\n");
}

TEST_F(FilteredMatrixTest, TranslatesEveryOperationThroughTheMaps) {
  FilteredMatrix view(*nested);
  // View variables 0 and 1 are nested 2 and 0; view observations 0, 1 and 2 are nested 1, 1 and 3.
  // A map may reorder, skip and repeat. Element (0, 1) of the view is therefore nested (2, 1),
  // which holds 21.
  view.setFilteredArea({2, 0}, {1, 1, 3});
  EXPECT_EQ(view.getNumVariables(), 2u);
  EXPECT_EQ(view.getNumObservations(), 3u);

  int value = 0;
  view.readElement(0, 1, &value);
  EXPECT_EQ(value, 21);
  EXPECT_EQ(readViewVariable(view, 1), (std::vector<int>{1, 1, 3}));
  EXPECT_EQ(nameText(view.readVariableName(0)), "var2");
  EXPECT_EQ(nameText(view.readObservationName(2)), "obs3");

  view.writeObservationName(2, FixedChar("renamed"));
  EXPECT_EQ(nameText(nested->readObservationName(3)), "renamed");
  view.writeVariableName(1, FixedChar("first"));
  EXPECT_EQ(nameText(nested->readVariableName(0)), "first");

  int element = 99;
  // View element (1, 2) translates to nested (0, 3).
  view.writeElement(1, 2, &element);
  EXPECT_EQ(nested->getRaw<int>(0, 3), 99);

  resetCounters(*nested);
  int row[2] = {0, 0};
  // An observation is gathered with one nested element read per view variable, from (2, 1) and (0,
  // 1), which makes two calls.
  view.readObservation(0, row);
  EXPECT_EQ(row[0], 21);
  EXPECT_EQ(row[1], 1);
  EXPECT_EQ(nested->readElementCalls, 2);

  int newRow[2] = {-5, -6};
  view.writeObservation(2, newRow);
  EXPECT_EQ(nested->writeElementCalls, 2);
  EXPECT_EQ(nested->getRaw<int>(2, 3), -5);
  EXPECT_EQ(nested->getRaw<int>(0, 3), -6);
  // Nested variable 1 is not in the map, so its value at the written observation stays 13.
  EXPECT_EQ(nested->getRaw<int>(1, 3), 13);
}

TEST_F(FilteredMatrixTest, NewMapsIndexTheNestedMatrixNotThePreviousView) {
  FilteredMatrix view(*nested);
  view.setFilteredArea({2, 1}, {3, 2});
  // If the new maps were applied on top of the old ones, element (0, 0) would be nested (2, 3) and
  // read 23; indexing the nested matrix directly gives 0.
  view.setFilteredArea({0}, {0});
  int value = -1;
  view.readElement(0, 0, &value);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(view.getNumVariables(), 1u);
  EXPECT_EQ(view.getNumObservations(), 1u);
}

TEST_F(FilteredMatrixTest, EmptyMapsGiveAnEmptyView) {
  FilteredMatrix view(*nested);
  view.setFilteredArea({1}, {});
  EXPECT_EQ(view.getNumObservations(), 0u);
  EXPECT_TRUE(readViewVariable(view, 0).empty());
  // With no observations there is nothing to copy, so a null buffer is accepted and no nested
  // write is made.
  view.writeVariable(0, nullptr);
  EXPECT_EQ(nested->writeVariableCalls + nested->writeElementCalls, 0);
}

TEST_F(FilteredMatrixTest, RefusesViewIndexesBeyondTheViewsDimensions) {
  FilteredMatrix view(*nested);
  // The view has 2 variables and 3 observations, so the indexes 2 and 3 used below are the first
  // ones past the end. Both exist in the nested matrix, which shows that the check uses the view's
  // dimensions.
  view.setFilteredArea({2, 0}, {1, 1, 3});
  const std::string badVariable =
      "FilteredMatrix: variable index 2 is out of range, the view has 2 variables.\n";
  const std::string badObservation =
      "FilteredMatrix: observation index 3 is out of range, the view has 3 observations.\n";
  std::vector<int> buffer(8, 0);
  void* data = buffer.data();
  // The bad entry stands last in each list, so a check of the first entry alone would miss it.
  Index twoVariables[] = {0, 2};
  Index threeObservations[] = {0, 1, 3};

  // The message is held by reference, so the two message strings must outlive the table.
  struct Case {
    std::function<void()> action;
    const std::string& message;
  };
  // In the last case both lists hold a bad entry; the expected message shows that observations are
  // checked before variables.
  const std::vector<Case> cases = {
      {[&] { view.readVariable(2, data); }, badVariable},
      {[&] { view.writeVariable(2, data); }, badVariable},
      {[&] { view.readElement(2, 0, data); }, badVariable},
      {[&] { view.readElement(0, 3, data); }, badObservation},
      {[&] { view.writeElement(0, 3, data); }, badObservation},
      {[&] { view.readObservation(3, data); }, badObservation},
      {[&] { view.writeObservation(3, data); }, badObservation},
      {[&] { view.readVariableName(2); }, badVariable},
      {[&] { view.writeVariableName(2, FixedChar("x")); }, badVariable},
      {[&] { view.readObservationName(3); }, badObservation},
      {[&] { view.writeObservationName(3, FixedChar("x")); }, badObservation},
      {[&] { view.saveVariablesAs("never", 2, twoVariables); }, badVariable},
      {[&] { view.saveObservationsAs("never", 3, threeObservations); }, badObservation},
      {[&] { view.saveAs("never", 2, 3, twoVariables, threeObservations); }, badObservation},
  };
  for (const Case& refused : cases) expectRefused(refused.action, refused.message);

  // None of the refused writes, even those with one valid index, reached the nested matrix.
  EXPECT_EQ(nested->writeVariableCalls + nested->writeElementCalls, 0);
  EXPECT_EQ(nameText(nested->readVariableName(2)), "var2");
}

TEST_F(FilteredMatrixTest, RefusesMapEntriesBeyondTheNestedMatrixAndKeepsTheOldMaps) {
  FilteredMatrix view(*nested);
  view.setFilteredArea({2, 0}, {1, 1, 3});
  expectRefused(
      [&] {
        view.setFilteredArea({0, 3}, {0});
      },
      "FilteredMatrix: variable map entry 3 is out of range, the nested matrix has 3 "
      "variables.\n");
  expectRefused(
      [&] {
        // 4294967295 is the largest 32-bit value: a check that added one before comparing would
        // wrap to 0 and let it through.
        view.setFilteredArea({0}, {0, 4294967295u});
      },
      "FilteredMatrix: observation map entry 4294967295 is out of range, the nested "
      "matrix has 4 observations.\n");
  // The valid half of a refused call must not be applied either: the first call had a good
  // observation map and the second a good variable map, yet both old maps are intact.
  EXPECT_EQ(view.getNumVariables(), 2u);
  EXPECT_EQ(view.getNumObservations(), 3u);
  EXPECT_EQ(readViewVariable(view, 0), (std::vector<int>{21, 21, 23}));
}

// A view of a view whose nested view was narrowed afterwards holds entries beyond the nested
// variable: the whole-variable paths refuse instead of gathering outside their buffer.
TEST_F(FilteredMatrixTest, RefusesMapEntriesLeftBeyondANarrowedNestedView) {
  FilteredMatrix inner(*nested);
  // Through the interface type: a FilteredMatrix argument would pick the copy constructor.
  FilteredMatrix view(static_cast<AbstractMatrix&>(inner));
  view.setFilteredArea({0}, {0, 3});
  // Entry 3 was valid when the outer map was set, as inner had 4 observations then. Narrowing
  // inner to 2 does not notify the outer view, so the entry has to be checked again when it is
  // used.
  inner.setFilteredArea({0, 1}, {0, 1});
  const std::string message =
      "FilteredMatrix: observation map entry 3 is out of range, the nested matrix has 2 "
      "observations.\n";
  int buffer[2] = {7, 8};
  expectRefused([&] { view.readVariable(0, buffer); }, message);
  expectRefused([&] { view.writeVariable(0, buffer); }, message);
  EXPECT_EQ(nested->getRaw<int>(0, 0), 0);
}

// The map length matches the nested count only after the nested view was narrowed: the map
// is no permutation, so the whole-variable write must read the nested variable first.
TEST_F(FilteredMatrixTest, NestedCountMatchingARepeatingMapLaterStillReadsFirst) {
  FilteredMatrix inner(*nested);
  FilteredMatrix view(static_cast<AbstractMatrix&>(inner));
  // Two entries for four observations at this point. Once inner has two observations the lengths
  // match, and a decision by length alone would skip the read and lose the value of observation 0.
  view.setFilteredArea({0}, {1, 1});
  inner.setFilteredArea({0, 1}, {0, 1});
  resetCounters(*nested);
  int values[2] = {-1, -2};
  view.writeVariable(0, values);
  // One read for the outer view, one for the inner view's own write of half its variable.
  EXPECT_EQ(nested->readVariableCalls, 2);
  // Both values go to observation 1, where -2 replaces -1; observation 0 gets back the 0 that was
  // read first.
  EXPECT_EQ(nested->getRaw<int>(0, 0), 0);
  EXPECT_EQ(nested->getRaw<int>(0, 1), -2);
}

// The three call counts are what the nested matrix should receive for one writeVariable through
// the map. No read and one write means that the map covers all nested observations, so no old
// value has to be preserved.
struct WriteStrategy {
  const char* name;
  Index nestedObservations;
  std::vector<Index> map;
  int readVariableCalls;
  int writeVariableCalls;
  int writeElementCalls;
};

// Yields the even indexes below count: for 1000 these are 0 to 998, 500 entries.
std::vector<Index> everyOther(Index count) {
  std::vector<Index> map;
  for (Index i = 0; i < count; i += 2) map.push_back(i);
  return map;
}

std::vector<Index> firstOf(Index count) {
  std::vector<Index> map;
  for (Index i = 0; i < count; ++i) map.push_back(i);
  return map;
}

TEST(FilteredMatrixWrite, ChoosesTheStrategyByTheShareOfNestedObservations) {
  // The limit is a share of 0.01 and belongs to the element path: 10 of 1000 is written by
  // element, 11 of 1000 as a whole variable. The last map has four entries for four observations
  // but never names observation 2, so the old values must be read first.
  const std::vector<WriteStrategy> strategies = {
      {"1 of 1000 by element", 1000, {417}, 0, 0, 1},
      {"10 of 1000 (ratio 0.01) by element", 1000, firstOf(10), 0, 0, 10},
      {"11 of 1000 by whole variable", 1000, firstOf(11), 1, 1, 0},
      {"500 of 1000 by whole variable", 1000, everyOther(1000), 1, 1, 0},
      {"identity without a first read", 1000, firstOf(1000), 0, 1, 0},
      {"reversed permutation without a first read", 4, {3, 2, 1, 0}, 0, 1, 0},
      {"as many entries as observations, one repeated", 4, {0, 1, 1, 3}, 1, 1, 0},
  };
  for (const WriteStrategy& strategy : strategies) {
    SCOPED_TRACE(strategy.name);
    auto nested = numberedMatrix(2, strategy.nestedObservations);
    FilteredMatrix view(*nested);
    // The view's only variable is nested variable 1, whose original values are 10 + i.
    view.setFilteredArea({1}, strategy.map);
    resetCounters(*nested);
    std::vector<int> values;
    // Negative values cannot be confused with the original ones, which are zero or more.
    for (Index i = 0; i < strategy.map.size(); ++i) values.push_back(-1 - int(i));
    view.writeVariable(0, values.data());
    EXPECT_EQ(nested->readVariableCalls, strategy.readVariableCalls);
    EXPECT_EQ(nested->writeVariableCalls, strategy.writeVariableCalls);
    EXPECT_EQ(nested->writeElementCalls, strategy.writeElementCalls);

    // Mapped observations hold the view's values (the later of repeated entries), all others
    // keep theirs, and the other variable is untouched.
    std::vector<int> expected;
    for (Index i = 0; i < strategy.nestedObservations; ++i) expected.push_back(int(10 + i));
    // Applying the entries in ascending order lets a later repeat overwrite an earlier one, the
    // same rule the view has to follow.
    for (Index i = 0; i < strategy.map.size(); ++i) expected[strategy.map[i]] = values[i];
    for (Index i = 0; i < strategy.nestedObservations; ++i) {
      ASSERT_EQ(nested->getRaw<int>(1, i), expected[i]) << "observation " << i;
      ASSERT_EQ(nested->getRaw<int>(0, i), int(i)) << "observation " << i;
    }
  }
}

TEST(FilteredMatrixWrite, LaterOfRepeatedEntriesWinsInBothStrategies) {
  // Three entries are a share of 0.3 with 10 observations, which takes the whole-variable path,
  // and 0.003 with 1000, which goes by element.
  for (Index nestedObservations : {10u, 1000u}) {
    SCOPED_TRACE(nestedObservations);
    auto nested = numberedMatrix(1, nestedObservations);
    FilteredMatrix view(*nested);
    // Observation 5 is named first and last, so it receives 100 and then 300.
    view.setFilteredArea({0}, {5, 2, 5});
    int values[3] = {100, 200, 300};
    view.writeVariable(0, values);
    EXPECT_EQ(nested->getRaw<int>(0, 5), 300);
    EXPECT_EQ(nested->getRaw<int>(0, 2), 200);
    EXPECT_EQ(nested->getRaw<int>(0, 4), 4);
  }
}

// Every element width goes through its own copy loop; a round trip through a shuffled view
// must move exactly the mapped bytes.
TEST(FilteredMatrixWrite, GathersAndScattersEveryElementWidth) {
  for (unsigned short type :
       {UNSIGNED_SHORT_INT, SHORT_INT, UNSIGNED_INT, INT, FLOAT, DOUBLE, CHAR, UNSIGNED_CHAR}) {
    SCOPED_TRACE(dataTypeToString(type));
    MemoryMatrix nested(2, 6, type);
    const unsigned short width = calcDataSize(type);
    // All bytes of nested observation i hold i + 1, so a byte taken from the wrong element shows
    // up at any width. Variable 0 is not filled and is expected to stay zero where nothing is
    // written.
    for (Index i = 0; i < 6; ++i) std::memset(nested.element(1, i), int(i + 1), width);
    FilteredMatrix view(nested);
    view.setFilteredArea({1, 0}, {4, 0, 4, 2});
    std::vector<char> gathered(4 * width);
    view.readVariable(0, gathered.data());
    // View variable 0 is nested variable 1, and the map 4, 0, 4, 2 picks the fill bytes 5, 1, 5,
    // 3.
    const char expectedBytes[] = {5, 1, 5, 3};
    for (Index i = 0; i < 4; ++i)
      for (unsigned short b = 0; b < width; ++b)
        ASSERT_EQ(gathered[i * width + b], expectedBytes[i]);

    std::vector<char> written(4 * width);
    for (Index i = 0; i < 4; ++i) std::memset(&written[i * width], int(50 + i), width);
    view.writeVariable(1, written.data());
    // The values 50 to 53 go to observations 4, 0, 4 and 2. Observation 4 takes 50 and then 52,
    // observation 0 takes 51, observation 2 takes 53, and the odd ones keep 0.
    const char expectedNested[] = {51, 0, 53, 0, 52, 0};
    for (Index i = 0; i < 6; ++i)
      for (unsigned short b = 0; b < width; ++b)
        ASSERT_EQ(nested.element(0, i)[b], expectedNested[i]) << "observation " << i;
  }
}

TEST_F(FilteredMatrixTest, TracesOnFmDbg) {
  FilteredMatrix view(*nested);
  view.setFilteredArea({2, 0}, {1, 3});
  TraceOn trace(fmDbg);

  int value = 0;
  clearConsole();
  // Traces quote view indexes, not nested ones: (0,1) is nested (2, 3), hence the value 23.
  view.readElement(0, 1, &value);
  EXPECT_EQ(consoleText(), "FilteredMatrix::readElement(0,1) = 23\n");

  clearConsole();
  view.writeElement(1, 0, &value);
  EXPECT_EQ(consoleText(), "FilteredMatrix.writeElement (1,0)\n");

  int values[2] = {0, 0};
  clearConsole();
  view.readVariable(1, values);
  EXPECT_EQ(consoleText(), "readVariable(1), numObservations=2;\n");

  clearConsole();
  // The observation is read through the view's own readElement, so each element adds its trace
  // line after the first.
  view.readObservation(1, values);
  EXPECT_EQ(consoleText(),
            "readObservation(1);\nFilteredMatrix::readElement(0,1) = 23\n"
            "FilteredMatrix::readElement(1,1) = 3\n");

  clearConsole();
  view.writeObservation(0, values);
  EXPECT_EQ(consoleText(),
            "FilteredMatrix.writeElement (0,0)\nFilteredMatrix.writeElement (1,0)\n");

  // Two of four observations is above the ratio: one whole-variable write, no element traces.
  clearConsole();
  view.writeVariable(0, values);
  EXPECT_EQ(consoleText(), "FilteredMatrix.writeVariable(0)\n");
}

TEST(FilteredMatrixTraces, ElementByElementWriteTracesEachElement) {
  auto nested = numberedMatrix(1, 1000);
  FilteredMatrix view(*nested);
  // Two of 1000 observations lie below the ratio, so the write goes through writeElement. The
  // traces count 0 and 1 in the view, not 7 and 9.
  view.setFilteredArea({0}, {7, 9});
  TraceOn trace(fmDbg);
  clearConsole();
  int values[2] = {1, 2};
  view.writeVariable(0, values);
  EXPECT_EQ(consoleText(),
            "FilteredMatrix.writeVariable(0)\nFilteredMatrix.writeElement (0,0)\n"
            "FilteredMatrix.writeElement (0,1)\n");
}

TEST_F(FilteredMatrixTest, RefusesAddVariable) {
  FilteredMatrix view(*nested);
  std::vector<int> values(4, 1);
  expectRefused([&] { view.addVariable(values.data(), "extra"); },
                "FilteredMatrix doesn't support addVariable.\n");
  // After the refusal neither the view nor the nested matrix has gained a variable.
  EXPECT_EQ(nested->getNumVariables(), 3u);
  EXPECT_EQ(view.getNumVariables(), 3u);
}

TEST_F(FilteredMatrixTest, SettingsActOnTheNestedMatrixForEveryView) {
  FilteredMatrix first(*nested);
  FilteredMatrix second(*nested);
  second.setFilteredArea({1}, {2});
  // The view keeps no cache size of its own: what is set through one view is read back through the
  // other and from the nested matrix.
  first.setCacheSizeInMb(8);
  EXPECT_EQ(nested->getCacheSizeInMb(), 8u);
  EXPECT_EQ(second.getCacheSizeInMb(), 8u);

  EXPECT_TRUE(second.setReadOnly(true));
  EXPECT_TRUE(nested->readOnly);
  int value = 5;
  // Read-only was set through the second view, yet the first one is stopped too. The message is
  // the nested matrix's, so the refusal comes from there.
  expectRefused([&] { first.writeElement(0, 0, &value); }, "MemoryMatrix: read-only\n");
  EXPECT_EQ(nested->getRaw<int>(0, 0), 0);
}

TEST_F(FilteredMatrixTest, CopyHasItsOwnMapsAndOutlivesItsSource) {
  // Held on the heap so that it can be destroyed while its copy is still in use.
  auto source = std::make_unique<FilteredMatrix>(*nested);
  source->setFilteredArea({2}, {3, 0});
  source->castWarningIssued = true;
  FilteredMatrix copy(*source);
  // Changing the source after the copy must not reach the copy, which still maps to nested (2, 3)
  // and (2, 0), that is 23 and 20.
  source->setFilteredArea({0}, {0});
  EXPECT_EQ(readViewVariable(copy, 0), (std::vector<int>{23, 20}));
  source.reset();
  EXPECT_TRUE(copy.castWarningIssued);
  EXPECT_EQ(copy.getNestedMatrix(), nested.get());
  int values[2] = {-1, -2};
  copy.writeVariable(0, values);
  EXPECT_EQ(nested->getRaw<int>(2, 3), -1);
  EXPECT_EQ(nested->getRaw<int>(2, 0), -2);
}

TEST_F(FilteredMatrixTest, DeletingAViewThroughTheInterfaceLeavesTheNestedMatrixUsable) {
  // Deleting through the base type needs a virtual destructor, and the view must not free the
  // nested matrix, which the fixture owns.
  std::unique_ptr<AbstractMatrix> view = std::make_unique<FilteredMatrix>(*nested);
  view.reset();
  EXPECT_EQ(nested->getRaw<int>(1, 2), 12);
  EXPECT_EQ(nested->getNumVariables(), 3u);
}

// Records the lists that a view hands to the five-argument save of its nested matrix.
class SaveRecorder : public MemoryMatrix {
 public:
  using MemoryMatrix::MemoryMatrix;
  using MemoryMatrix::saveAs;
  // Copies both lists during the call, because the pointers may refer to storage that ends with
  // it. The using-declaration for saveAs keeps the inherited overloads visible, which this
  // override would otherwise hide.
  void saveAs(std::string newFileName, Index varCount, Index obsCount, Index* varIndexes,
              Index* obsIndexes) override {
    ++saves;
    savedName = newFileName;
    savedVariables.assign(varIndexes, varIndexes + varCount);
    savedObservations.assign(obsIndexes, obsIndexes + obsCount);
  }
  int saves = 0;
  std::string savedName;
  std::vector<Index> savedVariables;
  std::vector<Index> savedObservations;
};

TEST(FilteredMatrixSave, HandsTheNestedMatrixTranslatedLists) {
  SaveRecorder nested(4, 5, INT);
  FilteredMatrix view(nested);
  view.setFilteredArea({3, 1, 2}, {4, 4, 0, 2});

  // Without index lists the view passes its complete maps, repeated entries included.
  view.saveAs("whole");
  EXPECT_EQ(nested.savedName, "whole");
  EXPECT_EQ(nested.savedVariables, (std::vector<Index>{3, 1, 2}));
  EXPECT_EQ(nested.savedObservations, (std::vector<Index>{4, 4, 0, 2}));

  Index variables[] = {1};
  // Only the variable list is given, so the observations come from the complete map.
  view.saveVariablesAs("variables", 1, variables);
  EXPECT_EQ(nested.savedVariables, (std::vector<Index>{1}));
  EXPECT_EQ(nested.savedObservations, (std::vector<Index>{4, 4, 0, 2}));

  Index observations[] = {3, 0};
  // View observations 3 and 0 become nested 2 and 4 through the map 4, 4, 0, 2.
  view.saveObservationsAs("observations", 2, observations);
  EXPECT_EQ(nested.savedVariables, (std::vector<Index>{3, 1, 2}));
  EXPECT_EQ(nested.savedObservations, (std::vector<Index>{2, 4}));

  Index someVariables[] = {2, 2, 0};
  // Repeats in the caller's list are kept: 2, 2, 0 becomes 2, 2, 3.
  view.saveAs("both", 3, 2, someVariables, observations);
  EXPECT_EQ(nested.savedVariables, (std::vector<Index>{2, 2, 3}));
  EXPECT_EQ(nested.savedObservations, (std::vector<Index>{2, 4}));
  // The translation is built in separate lists; the caller's arrays still hold view indexes.
  EXPECT_EQ(observations[0], 3u);
  EXPECT_EQ(someVariables[0], 2u);
  EXPECT_EQ(nested.saves, 4);
}

TEST(FilteredMatrixSave, TextHoldsTheViewWithItsMappedNames) {
  auto nested = numberedMatrix(3, 4);
  // The missing value sits at nested (0, 1). The map names observation 1 twice, so the marker text
  // appears twice in the row of var0.
  nested->setRaw<int>(0, 1, INT_NAN);
  FilteredMatrix view(*nested);
  view.setFilteredArea({2, 0}, {3, 1, 1});
  ScratchDir scratch;
  const std::string fileName = scratch.path("view.txt");
  view.saveAsText(fileName, true, true, "NA");
  EXPECT_EQ(readFileBytes(fileName), "obs3 obs1 obs1 \nvar2 23 21 21 \nvar0 3 NA NA \n");
  // With both flags off, the line of observation names and the leading variable names are gone,
  // and the marker is the one passed in.
  view.saveAsText(fileName, false, false, "-");
  EXPECT_EQ(readFileBytes(fileName), "23 21 21 \n3 - - \n");
}

// Views over a Tarnel: what a saved or written view leaves in the files.
struct FilteredTarnelTest : StorageFilesTest {
  void SetUp() override {
    // Overriding SetUp replaces the base version, so it has to be called explicitly.
    StorageFilesTest::SetUp();
    source = path("source");
    // The values are listed variable by variable and follow the 10 * j + i pattern.
    writePair<double>(source, 3, 4, DOUBLE, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23},
                      {"a", "b", "c"}, {"r0", "r1", "r2", "r3"});
  }
  std::string source;
};

TEST_F(FilteredTarnelTest, SaveAsCreatesTheViewInMapOrderWithMappedNames) {
  {
    // The inner scope destroys the view and its source before the saved pairs are opened.
    Tarnel nested(source, 1, true);
    FilteredMatrix view(nested);
    view.setFilteredArea({2, 0}, {3, 1, 1});
    view.saveAs(path("whole"));
    // Index 1 counts in the view, so the variable saved is nested variable 0, named "a".
    Index second[] = {1};
    view.saveVariablesAs(path("second"), 1, second);
  }
  Tarnel whole(path("whole"), 1, true);
  EXPECT_EQ(variableNamesOf(whole), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(observationNamesOf(whole), (std::vector<std::string>{"r3", "r1", "r1"}));
  EXPECT_EQ(elementsOf<double>(whole), (std::vector<double>{23, 21, 21, 3, 1, 1}));
  Tarnel second(path("second"), 1, true);
  EXPECT_EQ(variableNamesOf(second), (std::vector<std::string>{"a"}));
  EXPECT_EQ(observationNamesOf(second), (std::vector<std::string>{"r3", "r1", "r1"}));
  EXPECT_EQ(elementsOf<double>(second), (std::vector<double>{3, 1, 1}));
}

TEST_F(FilteredTarnelTest, SaveWithAViewIndexOutOfRangeCreatesNoFiles) {
  Tarnel nested(source, 1, true);
  FilteredMatrix view(nested);
  view.setFilteredArea({2}, {0, 1});
  // Index 1 exists in the source, which has three variables, but not in the view, which has one.
  // The check has to come before the output files are created.
  Index beyond[] = {1};
  expectRefused([&] { view.saveVariablesAs(path("never"), 1, beyond); },
                "FilteredMatrix: variable index 1 is out of range, the view has 1 variables.\n");
  EXPECT_FALSE(headerOrDataExists(path("never")));
}

TEST_F(FilteredTarnelTest, WritesThroughACopyReachTheFileInBothStrategies) {
  std::vector<double> longValues;
  for (int i = 0; i < 200; ++i) longValues.push_back(i);
  writePair<double>(path("long"), 1, 200, DOUBLE, longValues);
  {
    Tarnel nested(source, 1);
    auto original = std::make_unique<FilteredMatrix>(nested);
    original->setFilteredArea({1, 2}, {2, 2, 0, 3});
    FilteredMatrix copy(*original);
    original.reset();
    // Four entries for four observations, one repeated: observation 1 keeps its value.
    double whole[] = {-1, -2, -3, -4};
    // The copy's variable 0 is nested variable 1. Observation 2 takes -1 and then -2, observation
    // 0 takes -3 and observation 3 takes -4, so the stored row becomes -3, 11, -2, -4.
    copy.writeVariable(0, whole);

    Tarnel longNested(path("long"), 1);
    FilteredMatrix single(longNested);
    // One of 200 observations is a share of 0.005, below the ratio, so this write goes by element.
    single.setFilteredArea({0}, {150});
    double value[] = {-9};
    single.writeVariable(0, value);
  }
  // The pairs are reopened after the writing objects are gone, so the values come from the files
  // and not from memory those objects held.
  Tarnel written(source, 1, true);
  EXPECT_EQ(elementsOf<double>(written),
            (std::vector<double>{0, 1, 2, 3, -3, 11, -2, -4, 20, 21, 22, 23}));
  Tarnel longWritten(path("long"), 1, true);
  longValues[150] = -9;
  EXPECT_EQ(elementsOf<double>(longWritten), longValues);
}

}  // namespace
