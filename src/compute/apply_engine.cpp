/*
 * Applies one function out of a small table to every row or column of a matrix and hands each
 * result to an ApplyResults. The ApplyEngine constructor calls the function's wrapper with a null
 * input to learn the output shape; run() then takes the buffers, fills an input per step, lets the
 * wrapper write into stepOutput() and reports stepDone(). Columns are read one by one, while rows
 * come from transposed blocks or are accumulated as whole variables go by. For a new file pair,
 * create() and open() come before runIntoPair(), which ends in close() or discard().
 */
#include "apply_engine.h"

#include <cstddef>
#include <cstdio>
#include <limits>
#include <vector>

#include "../foundations/element_types.h"
#include "../foundations/interruption.h"
#include "../foundations/logger.h"
#include "../storage/file_format.h"
#include "../storage/pair_room.h"
#include "../storage/publish.h"
#include "../storage/tarnel.h"
#include "../views/filtered_matrix.h"

namespace {

// The engine's own copies of the functions: the exported plain names could be interposed by
// another library's symbol of the same name, so the wrappers never call through them.
double sumOf(const double* values, std::uint32_t n) {
  // Adds strictly from the first value to the last, the order in which reduceRowsByVariables()
  // builds the sum of a row; another order here could give the two paths different last bits.
  double total = 0.0;
  for (std::uint32_t i = 0; i < n; ++i) total += values[i];
  return total;
}

double productOf(const double* values, std::uint32_t n) {
  double product = 1.0;
  for (std::uint32_t i = 0; i < n; ++i) product *= values[i];
  return product;
}

double integerPower(double x, std::int32_t power) {
  // Negating in unsigned arithmetic also covers the lowest power: -2147483648 becomes 2147483648,
  // which has no signed 32-bit form.
  std::uint32_t bits =
      power < 0 ? 0u - static_cast<std::uint32_t>(power) : static_cast<std::uint32_t>(power);
  double result = (bits & 1u) ? x : 1.0;
  double square = x;
  // Walks the bits of the power from the lowest: square runs through x^2, x^4, x^8, and each set
  // bit multiplies its square in. For power 5 (binary 101) the result starts as x, skips x^2 and
  // takes x^4, giving x^5.
  for (bits >>= 1; bits != 0; bits >>= 1) {
    square *= square;
    if (bits & 1u) result *= square;
  }
  return power < 0 ? 1.0 / result : result;
}

double sumOfPowers(const double* values, std::uint32_t n, std::int32_t power) {
  double total = 0.0;
  for (std::uint32_t i = 0; i < n; ++i) total += integerPower(values[i], power);
  return total;
}

const double missingProbability = std::numeric_limits<double>::quiet_NaN();

void doseOf(const double* input, std::uint32_t n, double* output) {
  const std::uint32_t triples = n / 3;
  for (std::uint32_t t = 0; t < triples; ++t) {
    const double* p = input + 3 * static_cast<std::size_t>(t);
    const double dose = 2 * p[2] + p[1];
    // The sum tested here holds p[2] twice, so (0, 0, 0.06) reaches 0.12 and keeps its dose, while
    // probabilitiesOf() counts p[2] once and makes that triple missing.
    output[t] = p[0] + dose < 0.1 ? missingProbability : dose;
  }
}

// Writes two vectors of n / 3 values, first every p[2], then every p[1], matching the wrapper's
// shape. With n = 6 the first triple fills output[0] and output[2], the second output[1] and
// output[3].
void probabilitiesOf(const double* input, std::uint32_t n, double* output) {
  const std::uint32_t triples = n / 3;
  for (std::uint32_t t = 0; t < triples; ++t) {
    const double* p = input + 3 * static_cast<std::size_t>(t);
    const bool missing = (p[0] + p[1]) + p[2] < 0.1;
    output[t] = missing ? missingProbability : p[2];
    output[triples + t] = missing ? missingProbability : p[1];
  }
}

// The power of sumpower as the engine takes it from the first extra argument; false when the
// truncated value would not fit in 32 bits (NaN included).
bool powerFromArgument(double value, std::int32_t& power) {
  // Both bounds are open and one beyond the 32-bit range, because the cast drops the fraction:
  // 2147483647.9 still becomes 2147483647. The test must precede the cast, whose result is
  // undefined outside the range, and its negated form is what rejects NaN.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
  power = static_cast<std::int32_t>(value);
  return true;
}

void setShape(std::uint32_t* outCount, std::uint32_t* outLength, std::uint32_t count,
              std::uint32_t length) {
  *outCount = count;
  *outLength = length;
}

// A new[] of no elements would still have to be told apart from a failed one.
std::unique_ptr<double[]> doublesFor(std::uint64_t count) {
  return std::unique_ptr<double[]>(new double[count == 0 ? 1 : count]);
}

}  // namespace

extern "C" {

double sum(const double* values, std::uint32_t n) { return sumOf(values, n); }

double prod(const double* values, std::uint32_t n) { return productOf(values, n); }

double sumpower(const double* values, std::uint32_t n, std::int32_t power) {
  return sumOfPowers(values, n, power);
}

void quendrix_impute_prob_2_quendrix_mach_dose(const double* input, std::uint32_t n,
                                               double* output) {
  doseOf(input, n, output);
}

void quendrix_impute_prob_2_quendrix_mach_prob(const double* input, std::uint32_t n,
                                               double* output) {
  probabilitiesOf(input, n, output);
}

// The shape is set before the input is looked at, since methodShape() passes a null input and a
// null output just to learn it.
void sumWrapper(const double* input, std::uint32_t n, double* output, std::uint32_t* outCount,
                std::uint32_t* outLength, std::uint32_t, const double*) {
  setShape(outCount, outLength, 1, 1);
  if (input) output[0] = sumOf(input, n);
}

void prodWrapper(const double* input, std::uint32_t n, double* output, std::uint32_t* outCount,
                 std::uint32_t* outLength, std::uint32_t, const double*) {
  setShape(outCount, outLength, 1, 1);
  if (input) output[0] = productOf(input, n);
}

void sumpowerWrapper(const double* input, std::uint32_t n, double* output, std::uint32_t* outCount,
                     std::uint32_t* outLength, std::uint32_t argCount, const double* args) {
  setShape(outCount, outLength, 1, 1);
  if (!input) return;
  std::int32_t power = 0;
  const bool usable = argCount > 0 && powerFromArgument(args[0], power);
  output[0] = usable ? sumOfPowers(input, n, power) : missingProbability;
}

void quendrix_impute_prob_2_quendrix_mach_doseWrapper(const double* input, std::uint32_t n,
                                                      double* output, std::uint32_t* outCount,
                                                      std::uint32_t* outLength, std::uint32_t,
                                                      const double*) {
  setShape(outCount, outLength, 1, n / 3);
  if (input) doseOf(input, n, output);
}

void quendrix_impute_prob_2_quendrix_mach_probWrapper(const double* input, std::uint32_t n,
                                                      double* output, std::uint32_t* outCount,
                                                      std::uint32_t* outLength, std::uint32_t,
                                                      const double*) {
  setShape(outCount, outLength, 2, n / 3);
  if (input) probabilitiesOf(input, n, output);
}

// The wrapper's address doubles as the function's identity in rowReduction() and
// extraArgumentsProblem(). methodCount has to match this list: an entry left without an
// initialiser would have a null name, which findMethod() cannot compare with.
const MethodEntry methodConverter[methodCount] = {
    {"sum", sumWrapper},
    {"prod", prodWrapper},
    {"sumpower", sumpowerWrapper},
    {"quendrix_impute_prob_2_quendrix_mach_dose", quendrix_impute_prob_2_quendrix_mach_doseWrapper},
    {"quendrix_impute_prob_2_quendrix_mach_prob", quendrix_impute_prob_2_quendrix_mach_probWrapper},
};

bool getDataNew(AbstractMatrix* matrix, double* out, std::uint32_t n, std::uint32_t index,
                int margin) {
  if (margin == 2) {
    try {
      const Index numObservations = matrix->getNumObservations();
      // readVariableAs() is given no length, so the room in out has to be checked against the
      // whole variable first.
      if (n < numObservations) {
        errorLog << "getDataNew: room for " << n << " values, variable " << index << " has "
                 << numObservations << " observations."
                 << "\n";
        return false;
      }
      matrix->readVariableAs(index, out);
    } catch (int) {
      return false;
    }
    return true;
  }
  for (std::uint32_t i = 0; i < n; ++i) matrix->readElementAs(i, index, out[i]);
  return true;
}

}  // extern "C"

const MethodEntry* findMethod(const std::string& name) {
  for (const MethodEntry& entry : methodConverter) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

std::string extraArgumentsProblem(const MethodEntry& method, std::uint32_t argCount,
                                  const double* args) {
  if (method.wrapper != sumpowerWrapper) return std::string();
  if (argCount == 0) return "sumpower needs the power as an extra argument\n";
  std::int32_t power;
  if (powerFromArgument(args[0], power)) return std::string();
  char text[96];
  std::snprintf(text, sizeof text,
                "sumpower needs a power that is a number within 32 bits, not %g\n", args[0]);
  return text;
}

ApplyShape methodShape(const MethodEntry& method, Index inputLength) {
  ApplyShape shape;
  shape.inputLength = inputLength;
  // The shape depends on the input length alone: no extra argument is read without an input.
  const double noArgument = 0.0;
  method.wrapper(nullptr, inputLength, nullptr, &shape.outCount, &shape.outLength, 0, &noArgument);
  return shape;
}

ApplyOutputPair::ApplyOutputPair(std::string baseName) : baseName(std::move(baseName)) {}

ApplyOutputPair::~ApplyOutputPair() = default;

void ApplyOutputPair::create(const ApplyShape& runShape) {
  shape = runShape;
  stepValues = doublesFor(shape.stepValues());
  // The bound also keeps the casts to Index below and in stepDone() from losing digits.
  if (shape.outVectors() > std::numeric_limits<Index>::max()) {
    errorLog << "Matrix of " << static_cast<unsigned long>(shape.outVectors())
             << " variables is too large for the file format."
             << "\n";
    errorLog << errorExit;
  }
  AbstractMatrix::refuseIfOpen(baseName);
  if (headerOrDataExists(baseName)) {
    errorLog << "File '" << baseName << "' already exists."
             << "\n";
    errorLog << errorExit;
  }
  // Made only after the refusals above, so a refused run holds no Publication and discard() cannot
  // touch the files that were there.
  publication.reset(new Publication(baseName, Publication::Kind::pair));
  try {
    initializeEmptyFile(publication->temporary(), static_cast<Index>(shape.outVectors()),
                        shape.outLength, FLOAT, false);
    reservePairRoom(publication->temporary());
  } catch (...) {
    discard();
    throw;
  }
}

void ApplyOutputPair::open() {
  try {
    matrix.reset(new Tarnel(publication->temporary(), 64, false));
    view.reset(new FilteredMatrix(*matrix));
  } catch (...) {
    discard();
    throw;
  }
}

// One buffer serves every step, so stepDone() has to write a step out before the next one is
// computed.
double* ApplyOutputPair::stepOutput(Index) { return stepValues.get(); }

void ApplyOutputPair::stepDone(Index step) {
  for (std::uint32_t m = 0; m < shape.outCount; ++m) {
    // With outCount 2, step 3 fills variables 6 and 7 from offsets 0 and outLength of the buffer.
    // The number is formed in 64 bits and fits Index because create() checked the total.
    const std::uint64_t variable = static_cast<std::uint64_t>(step) * shape.outCount + m;
    view->writeVariableAs(static_cast<Index>(variable),
                          stepValues.get() + static_cast<std::size_t>(m) * shape.outLength);
  }
}

// The order matters: deleting the Tarnel writes the pair out, so publishing before that would put
// an unfinished pair under baseName. With the Publication gone afterwards, a later discard()
// leaves the published pair alone.
void ApplyOutputPair::close() {
  view.reset();
  matrix.reset();
  if (publication) publication->publish();
  publication.reset();
}

void ApplyOutputPair::discard() {
  // Resetting what is already empty does nothing, so this works at whatever stage create(), open()
  // or the run failed.
  view.reset();
  matrix.reset();
  publication.reset();
}

ApplyEngine::ApplyEngine(AbstractMatrix& matrix, const MethodEntry& method, int margin,
                         std::uint32_t argCount, const double* args)
    : matrix(matrix), method(method), margin(margin), argCount(argCount), args(args) {
  const Index numVariables = matrix.getNumVariables();
  const Index numObservations = matrix.getNumObservations();
  // A row is as long as there are variables: with 1000 observations of 20 variables, margin 1
  // means 1000 steps of 20 values.
  shape_ = methodShape(method, margin == 1 ? numVariables : numObservations);
  // Set after methodShape(), whose result replaces the whole shape and carries steps as 0.
  shape_.steps = margin == 1 ? numObservations : numVariables;
}

// Runs of this many variables are read before they are put into the rows of a block.
const Index runGroup = 16;
const std::uint64_t maxBlockBytes = std::uint64_t(8) << 20;

// Sums, products and sums of powers of a row can be built variable after variable: each row's
// value then sees its values in the same order, with the same operations, as the function over
// the whole row does, so reading whole variables gives the same doubles bit for bit.
ApplyEngine::RowReduction ApplyEngine::rowReduction() const {
  // A function not listed here goes through runRows(). Only one that gives a single value per row
  // can be added, since reduceRowsByVariables() writes just stepOutput(r)[0].
  if (method.wrapper == sumWrapper) return RowReduction::sum;
  if (method.wrapper == prodWrapper) return RowReduction::product;
  if (method.wrapper == sumpowerWrapper) return RowReduction::sumOfPowers;
  return RowReduction::none;
}

void ApplyEngine::reserveInput() {
  if (input) return;
  if (margin != 1) {
    input = doublesFor(shape_.inputLength);
    return;
  }
  const Index cacheMb = matrix.getCacheSizeInMb();
  // A cache size of 0 counts as 1 MB. That is 1048576 bytes, room for two doubles per row up to
  // 65536 rows.
  const std::uint64_t room = static_cast<std::uint64_t>(cacheMb == 0 ? 1 : cacheMb) << 20;
  // A value per row and one variable, within the cache's room.
  if (rowReduction() != RowReduction::none &&
      static_cast<std::uint64_t>(shape_.steps) * 2 * sizeof(double) <= room) {
    reduceRows = true;
    input = doublesFor(shape_.steps);
    run_ = doublesFor(shape_.steps);
    return;
  }
  // A block of rows takes the cache's room at most, so a row apply needs no more memory than
  // reading by columns does, and at least one row; beyond a few megabytes a block would no
  // longer stay in the processor's cache between being filled and being used.
  const std::uint64_t budget = room < maxBlockBytes ? room : maxBlockBytes;
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(shape_.inputLength) * sizeof(double);
  // With 1000 variables a row takes 8000 bytes, so a budget of 8388608 bytes gives 1048 rows. Rows
  // of no values all go into one block.
  std::uint64_t rows = rowBytes == 0 ? shape_.steps : budget / rowBytes;
  if (rows > shape_.steps) rows = shape_.steps;
  // A row larger than the budget divides to 0, and runRows() would never advance with blocks of 0
  // rows.
  if (rows == 0) rows = 1;
  blockRows = static_cast<Index>(rows);
  input = doublesFor(rows * shape_.inputLength);
  run_ = doublesFor(static_cast<std::uint64_t>(rows) * runGroup);
}

void ApplyEngine::runRows(ApplyResults& results) {
  const Index length = shape_.inputLength;
  double nan;
  setNan(nan);
  std::vector<Index> blockObservations(blockRows);
  Index groupVariables[runGroup];
  for (Index first = 0; first < shape_.steps; first += blockRows) {
    checkInterrupt();
    const Index rows = shape_.steps - first < blockRows ? shape_.steps - first : blockRows;
    // Each variable's run of the block's rows is read once, a group of variables per call (for a
    // file pair: copied from its mapped data file); a group at a time is put into the rows, so
    // that every row takes a few whole cache lines per group.
    for (Index r = 0; r < rows; ++r) blockObservations[r] = first + r;
    for (Index v0 = 0; v0 < length; v0 += runGroup) {
      const Index group = length - v0 < runGroup ? length - v0 : runGroup;
      for (Index g = 0; g < group; ++g) groupVariables[g] = v0 + g;
      matrix.readElementBlockAs(groupVariables, group, blockObservations.data(), rows, run_.get(),
                                nan);
      for (Index r = 0; r < rows; ++r) {
        double* into = input.get() + static_cast<std::size_t>(r) * length + v0;
        const double* from = run_.get() + r;
        // run_ holds variable after variable, each as a run of `rows` values. With rows = 4,
        // variable g = 2 of row r = 1 is taken from run_[9]. The stride is rows, not blockRows, so
        // a short last block is packed tighter.
        for (Index g = 0; g < group; ++g) into[g] = from[std::size_t(g) * rows];
      }
    }
    for (Index r = 0; r < rows; ++r) {
      checkInterrupt();
      std::uint32_t outCount;
      std::uint32_t outLength;
      const Index step = first + r;
      method.wrapper(input.get() + static_cast<std::size_t>(r) * length, length,
                     results.stepOutput(step), &outCount, &outLength, argCount, args);
      results.stepDone(step);
    }
  }
}

void ApplyEngine::reduceRowsByVariables(ApplyResults& results) {
  const Index rows = shape_.steps;
  const RowReduction kind = rowReduction();
  std::int32_t power = 0;
  const bool usable =
      kind != RowReduction::sumOfPowers || (argCount > 0 && powerFromArgument(args[0], power));
  double* values = input.get();
  double* column = run_.get();
  const double start = kind == RowReduction::product ? 1.0 : 0.0;
  for (Index r = 0; r < rows; ++r) values[r] = start;
  // Without a usable power nothing is read and each row gets NaN below, as sumpowerWrapper() would
  // give.
  for (Index v = 0; usable && v < shape_.inputLength; ++v) {
    checkInterrupt();
    matrix.readVariableAs(v, column);
    switch (kind) {
      case RowReduction::sum:
        for (Index r = 0; r < rows; ++r) values[r] += column[r];
        break;
      case RowReduction::product:
        for (Index r = 0; r < rows; ++r) values[r] *= column[r];
        break;
      default:
        for (Index r = 0; r < rows; ++r) values[r] += integerPower(column[r], power);
        break;
    }
  }
  for (Index r = 0; r < rows; ++r) {
    results.stepOutput(r)[0] = usable ? values[r] : missingProbability;
    results.stepDone(r);
  }
}

void ApplyEngine::run(ApplyResults& results) {
  reserveInput();
  if (margin == 1) {
    if (reduceRows) {
      reduceRowsByVariables(results);
    } else {
      runRows(results);
    }
    return;
  }
  for (Index step = 0; step < shape_.steps; ++step) {
    checkInterrupt();
    // The read has said why on errorLog already.
    if (!getDataNew(&matrix, input.get(), shape_.inputLength, step, margin)) {
      errorLog << errorExit;
    }
    std::uint32_t outCount;
    std::uint32_t outLength;
    method.wrapper(input.get(), shape_.inputLength, results.stepOutput(step), &outCount, &outLength,
                   argCount, args);
    results.stepDone(step);
  }
}

void ApplyEngine::runIntoPair(ApplyOutputPair& pair) {
  // close() stands inside the try as well, so a pair that fails while being written out or
  // published is discarded too.
  try {
    run(pair);
    pair.close();
  } catch (...) {
    pair.discard();
    throw;
  }
}
