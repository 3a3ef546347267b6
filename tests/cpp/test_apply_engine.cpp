/*
 * Tests the apply functions on plain arrays, their lookup by name, and the engine that runs them
 * over the rows or columns of a matrix. Input comes from a MemoryMatrix, whose call counters show
 * how far a run got. Results go either into a buffer of doubles or into a file pair of floats, and
 * the buffered results serve as the expected values for the pair. Interrupts and failing reads are
 * provoked on purpose, to check what a stopped run leaves behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "compute/apply_engine.h"
#include "console_shim.h"
#include "foundations/element_types.h"
#include "foundations/interruption.h"
#include "foundations/logger.h"
#include "storage/file_format.h"
#include "storage/tarnel.h"
#include "support_error_exit.h"
#include "support_memory_matrix.h"
#include "support_pairs.h"
#include "support_storage_files.h"

namespace {

const char* const dose = "quendrix_impute_prob_2_quendrix_mach_dose";
const char* const probabilities = "quendrix_impute_prob_2_quendrix_mach_prob";

// Observations x variables, given column by column.
void fill(MemoryMatrix& matrix, const std::vector<std::vector<double>>& columns) {
  // setRaw copies the eight bytes of a double, so the matrix must hold DOUBLE elements; with a
  // smaller type the bytes would run into the neighbouring elements.
  for (Index v = 0; v < columns.size(); ++v) {
    for (Index o = 0; o < columns[v].size(); ++o) matrix.setRaw<double>(v, o, columns[v][o]);
  }
}

// Margin 2 applies the method to each variable, margin 1 to each observation. args is taken by
// value, so the pointer given to the engine stays valid until the run is over.
std::vector<double> applyToR(AbstractMatrix& matrix, const char* name, int margin,
                             std::vector<double> args = {}) {
  ApplyEngine engine(matrix, *findMethod(name), margin, static_cast<std::uint32_t>(args.size()),
                     args.data());
  // The engine knows how many values the method yields for this matrix and margin, so the result
  // is sized from its shape before the buffer is laid over it.
  std::vector<double> results(engine.shape().totalValues());
  ApplyBuffer buffer(results.data(), engine.shape());
  engine.run(buffer);
  return results;
}

// NaN where NaN is expected, the value elsewhere.
void expectValues(const std::vector<double>& actual, const std::vector<double>& expected) {
  // A size mismatch ends this helper only, not the calling test; the loop below needs both vectors
  // to be equally long.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // NaN compares unequal to itself, so it needs its own branch.
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(actual[i])) << "at " << i;
    } else {
      EXPECT_DOUBLE_EQ(actual[i], expected[i]) << "at " << i;
    }
  }
}

const double missing = std::nan("");

bool answerYes() { return true; }

// Installs an interrupt question for the scope of a test. Installing restarts the interval
// between questions, so the next block boundary asks.
class InterruptQuestion {
 public:
  // Keeps the query that was installed before, so the destructor can put it back even when a test
  // stops early at a failed assertion.
  explicit InterruptQuestion(InterruptQuery query) : previous(setInterruptQuery(query)) {}
  ~InterruptQuestion() { setInterruptQuery(previous); }
  InterruptQuestion(const InterruptQuestion&) = delete;
  InterruptQuestion& operator=(const InterruptQuestion&) = delete;

 private:
  InterruptQuery previous;
};

// A MemoryMatrix that runs `onRead` once variable `trigger` has been read.
class TrippingMatrix : public MemoryMatrix {
 public:
  TrippingMatrix(Index numVariables, Index numObservations, Index trigger,
                 std::function<void()> onRead)
      : MemoryMatrix(numVariables, numObservations), trigger(trigger), onRead(std::move(onRead)) {}

  void readVariable(Index varIdx, void* outvec) override {
    // The base class reads first, so the read is counted and outvec is filled before onRead gets
    // the chance to throw.
    MemoryMatrix::readVariable(varIdx, outvec);
    if (varIdx == trigger) onRead();
  }

 private:
  Index trigger;
  std::function<void()> onRead;
};

}  // namespace

TEST(ApplyFunctions, GiveTheWorkedResults) {
  const double values[] = {1.0, 2.0, 3.0, 6.5};
  EXPECT_DOUBLE_EQ(sum(values, 4), 12.5);
  EXPECT_DOUBLE_EQ(sum(values, 0), 0.0);
  EXPECT_DOUBLE_EQ(prod(values, 4), 39.0);
  EXPECT_DOUBLE_EQ(prod(values, 0), 1.0);
  const struct {
    std::int32_t power;
    double expected;
  } powers[] = {{0, 4.0},
                {1, 12.5},
                {2, 1 + 4 + 9 + 42.25},
                {3, 1 + 8 + 27 + 274.625},
                {-1, 1 + 0.5 + 1.0 / 3 + 1 / 6.5},
                {-2, 1 + 0.25 + 1.0 / 9 + 1 / 42.25}};
  // Power 0 turns each of the four values into 1, hence 4; negative powers add up reciprocals.
  for (const auto& c : powers) {
    EXPECT_DOUBLE_EQ(sumpower(values, 4, c.power), c.expected) << "power " << c.power;
  }

  // The threshold counts p2 twice: 0.08 + 2 * 0.02 is not below 0.1.
  const double triples[] = {0.2, 0.3, 0.5, 0.0, 0.05, 0.0, 0.08, 0.0, 0.02, 0.7};
  std::vector<double> doses(3);
  // Ten inputs make three triples, and the last 0.7 is left over. The first triple gives 0.3 + 2 *
  // 0.5 = 1.3; the second holds only 0.05 in all and gives NaN; the third gives 2 * 0.02 = 0.04.
  quendrix_impute_prob_2_quendrix_mach_dose(triples, 10, doses.data());
  expectValues(doses, {1.3, missing, 0.04});
  // The last members of the three triples come first, then the middle ones, so two values per
  // triple need room for six.
  std::vector<double> probs(6);
  quendrix_impute_prob_2_quendrix_mach_prob(triples, 10, probs.data());
  expectValues(probs, {0.5, missing, 0.02, 0.3, missing, 0.0});
}

TEST(ApplyFunctions, AreFoundByExactNameWithTheirShapes) {
  const struct {
    const char* name;
    std::uint32_t outCount;
    std::uint32_t outLength;
  } cases[] = {
      {"sum", 1, 1}, {"prod", 1, 1}, {"sumpower", 1, 1}, {dose, 1, 3}, {probabilities, 2, 3}};
  for (const auto& c : cases) {
    const MethodEntry* method = findMethod(c.name);
    ASSERT_NE(method, nullptr) << c.name;
    // With an input length of 10, the triple methods yield 10 / 3 = 3 values per output vector.
    const ApplyShape shape = methodShape(*method, 10);
    EXPECT_EQ(shape.outCount, c.outCount) << c.name;
    EXPECT_EQ(shape.outLength, c.outLength) << c.name;
  }
  // The lookup ignores neither case nor trailing blanks.
  EXPECT_EQ(findMethod("Sum"), nullptr);
  EXPECT_EQ(findMethod("sum "), nullptr);
}

TEST(ApplyFunctions, OnlySumpowerNeedsAUsablePower) {
  const MethodEntry& sumpowerEntry = *findMethod("sumpower");
  const double fine = 2.9;
  EXPECT_EQ(extraArgumentsProblem(sumpowerEntry, 1, &fine), "");
  // The count decides, not the pointer: with a count of 0 the usable value behind it does not
  // help.
  EXPECT_EQ(extraArgumentsProblem(sumpowerEntry, 0, &fine),
            "sumpower needs the power as an extra argument\n");
  // NaN has no integer value, and 3e9 in either direction lies outside the 32-bit range that
  // sumpower takes.
  for (double bad : {missing, 3e9, -3e9}) {
    EXPECT_NE(extraArgumentsProblem(sumpowerEntry, 1, &bad).find("sumpower needs a power"),
              std::string::npos)
        << bad;
  }
  EXPECT_EQ(extraArgumentsProblem(*findMethod("sum"), 0, nullptr), "");
}

TEST(ApplyEngine, RunsAlongRowsAndColumnsIntoABuffer) {
  MemoryMatrix matrix(2, 3);
  fill(matrix, {{1, 2, 3}, {4, 5, 6.5}});
  // The variables sum to 1 + 2 + 3 = 6 and 4 + 5 + 6.5 = 15.5; across them, the first observation
  // gives 1 + 4 = 5.
  expectValues(applyToR(matrix, "sum", 2), {6, 15.5});
  expectValues(applyToR(matrix, "sum", 1), {5, 7, 9.5});
  expectValues(applyToR(matrix, "prod", 1), {4, 10, 19.5});
  // The power is truncated towards zero.
  expectValues(applyToR(matrix, "sumpower", 2, {2.9}), {14, 16 + 25 + 42.25});
  // Sums and products of rows are built from whole variables, as columns are read.
  EXPECT_EQ(matrix.readElementCalls, 0);

  MemoryMatrix genotypes(2, 6);
  // Each variable holds two triples. The all-zero one has too little probability and becomes NaN.
  fill(genotypes, {{0.2, 0.3, 0.5, 0, 0, 0}, {0, 1, 0, 1, 0, 0}});
  // Each column gives its second homozygotes, then its heterozygotes.
  expectValues(applyToR(genotypes, probabilities, 2), {0.5, missing, 0.3, missing, 0, 0, 1, 0});
  expectValues(applyToR(genotypes, dose, 2), {1.3, missing, 1, 0});
}

TEST(ApplyEngine, AStoppedRunLeavesTheBufferAsItWas) {
  MemoryMatrix matrix(3, 2);
  // The question is in place before the run, so the engine asks, and stops, before its first read.
  InterruptQuestion question(answerYes);
  // The matrix is all zeros, so a finished sum would be 0; -1 can only be the value put here.
  std::vector<double> results(3, -1.0);
  ApplyEngine engine(matrix, *findMethod("sum"), 2, 0, nullptr);
  ApplyBuffer buffer(results.data(), engine.shape());
  EXPECT_THROW(engine.run(buffer), Interrupted);
  EXPECT_EQ(results, std::vector<double>(3, -1.0));
  EXPECT_EQ(matrix.readVariableCalls, 0);
}

class ApplyOutputPairTest : public StorageFilesTest {};

TEST_F(ApplyOutputPairTest, WritesOneFloatVariablePerOutputVector) {
  MemoryMatrix matrix(3, 6);
  // Two triples per variable and two output vectors per variable make 3 * 2 = 6 variables of 2
  // observations in the pair.
  fill(matrix, {{0.2, 0.3, 0.5, 0, 0, 0}, {0, 1, 0, 1, 0, 0}, {0, 0, 1, 0.5, 0.5, 0}});
  ApplyEngine engine(matrix, *findMethod(probabilities), 2, 0, nullptr);
  const std::string out = path("out");
  ApplyOutputPair pair(out);
  pair.create(engine.shape());
  pair.open();
  engine.runIntoPair(pair);

  Tarnel written(out, 1, true);
  EXPECT_EQ(written.getElementType(), FLOAT);
  EXPECT_EQ(written.getNumVariables(), 6u);
  EXPECT_EQ(written.getNumObservations(), 2u);
  const std::vector<float> values = elementsOf<float>(written);
  // The same method run into a buffer gives doubles, which are narrowed below because the pair
  // stores floats.
  const std::vector<double> expected = applyToR(matrix, probabilities, 2);
  ASSERT_EQ(values.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(values[i])) << i;
    } else {
      EXPECT_FLOAT_EQ(values[i], static_cast<float>(expected[i])) << i;
    }
  }
}

TEST_F(ApplyOutputPairTest, AnExistingPairIsRefusedAndKept) {
  const std::string out = path("out");
  writePair<double>(out, 1, 2, DOUBLE, {7, 8});
  // Taken before the attempt, so that a pair rewritten with the same size would still be noticed.
  const std::string before = readFileBytes(out + DATA_FILE_SUFFIX);
  MemoryMatrix matrix(2, 2);
  ApplyEngine engine(matrix, *findMethod("sum"), 2, 0, nullptr);
  ApplyOutputPair pair(out);
  expectErrorExit([&] { pair.create(engine.shape()); });
  // After a refused create, discard must not delete the pair, because this object did not make it.
  pair.discard();
  EXPECT_EQ(readFileBytes(out + DATA_FILE_SUFFIX), before);
  EXPECT_TRUE(file_exists(out + INDEX_FILE_SUFFIX));
}

// Whatever stops a run half way, the pair it was filling goes: an interrupt noticed before the
// third column, or a read of the second column that fails.
TEST_F(ApplyOutputPairTest, AnInterruptedOrFailedRunLeavesNoPair) {
  for (bool interrupt : {true, false}) {
    SCOPED_TRACE(interrupt ? "interrupt" : "failed read");
    // Starts the round without a question. At the end of the round its destructor also undoes the
    // answerYes that the callback installs.
    InterruptQuestion question(nullptr);
    // Trigger 1 is the second variable, so one column has gone through before anything goes wrong.
    TrippingMatrix matrix(4, 3, 1, [interrupt] {
      if (interrupt) {
        setInterruptQuery(answerYes);
        return;
      }
      errorLog << "unreadable"
               << "\n";
      errorLog << errorExit;
    });
    ApplyEngine engine(matrix, *findMethod("sum"), 2, 0, nullptr);
    const std::string out = path(interrupt ? "interrupted" : "failed");
    ApplyOutputPair pair(out);
    pair.create(engine.shape());
    pair.open();
    if (interrupt) {
      EXPECT_THROW(engine.runIntoPair(pair), Interrupted);
    } else {
      expectErrorExit([&] { engine.runIntoPair(pair); });
    }
    // Variables 0 and 1 were read in both rounds; variable 2 was never asked for.
    EXPECT_EQ(matrix.readVariableCalls, 2);
    // pair is still in scope here, so the files must have been removed by the failing run itself
    // and not by the destructor.
    EXPECT_FALSE(file_exists(out + INDEX_FILE_SUFFIX));
    EXPECT_FALSE(file_exists(out + DATA_FILE_SUFFIX));
    EXPECT_FALSE(AbstractMatrix::isOpen(out));
  }
}
