#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "../foundations/types.h"
#include "../storage/abstract_matrix.h"

class Tarnel;
class FilteredMatrix;

// The functions of the apply engine, reached by name through methodConverter. Every function
// is called through a wrapper of one signature: with a null input it only reports the shape of
// its output (outCount vectors of outLength values, depending on n alone); otherwise it also
// writes them, one vector after another, into output.
extern "C" {

typedef void (*ApplyWrapper)(const double* input, std::uint32_t n, double* output,
                             std::uint32_t* outCount, std::uint32_t* outLength,
                             std::uint32_t argCount, const double* args);

struct MethodEntry {
  const char* name;
  ApplyWrapper wrapper;
};

constexpr int methodCount = 5;
extern const MethodEntry methodConverter[methodCount];

double sum(const double* values, std::uint32_t n);
// Of no values: 1.
double prod(const double* values, std::uint32_t n);
double sumpower(const double* values, std::uint32_t n, std::int32_t power);
// Three genotype probabilities per individual; a remainder of fewer than three values is
// ignored.
void quendrix_impute_prob_2_quendrix_mach_dose(const double* input, std::uint32_t n,
                                               double* output);
void quendrix_impute_prob_2_quendrix_mach_prob(const double* input, std::uint32_t n,
                                               double* output);

void sumWrapper(const double* input, std::uint32_t n, double* output, std::uint32_t* outCount,
                std::uint32_t* outLength, std::uint32_t argCount, const double* args);
void prodWrapper(const double* input, std::uint32_t n, double* output, std::uint32_t* outCount,
                 std::uint32_t* outLength, std::uint32_t argCount, const double* args);
// The power is the first extra argument truncated towards zero; without a usable power (none,
// not finite, or outside 32 bits) the output is NaN.
void sumpowerWrapper(const double* input, std::uint32_t n, double* output, std::uint32_t* outCount,
                     std::uint32_t* outLength, std::uint32_t argCount, const double* args);
void quendrix_impute_prob_2_quendrix_mach_doseWrapper(const double* input, std::uint32_t n,
                                                      double* output, std::uint32_t* outCount,
                                                      std::uint32_t* outLength,
                                                      std::uint32_t argCount, const double* args);
void quendrix_impute_prob_2_quendrix_mach_probWrapper(const double* input, std::uint32_t n,
                                                      double* output, std::uint32_t* outCount,
                                                      std::uint32_t* outLength,
                                                      std::uint32_t argCount, const double* args);

// Fills out with variable index (margin 2) or observation index (any other margin) as doubles.
// Margin 2: out must hold the variable's getNumObservations() values; n below that, or a
// failed read, gives false after a message on errorLog. Other margins read the elements of
// variables 0 to n - 1 and let a failed read raise the error exit.
bool getDataNew(AbstractMatrix* matrix, double* out, std::uint32_t n, std::uint32_t index,
                int margin);

}  // extern "C"

// The entry of methodConverter with exactly this name, or null.
const MethodEntry* findMethod(const std::string& name);

// Why the function cannot run with these extra arguments, or empty when it can.
std::string extraArgumentsProblem(const MethodEntry& method, std::uint32_t argCount,
                                  const double* args);

// What one run produces: `steps` rows or columns of `inputLength` values each, every step
// giving outCount vectors of outLength values.
struct ApplyShape {
  Index inputLength = 0;
  Index steps = 0;
  std::uint32_t outCount = 0;
  std::uint32_t outLength = 0;

  std::uint64_t stepValues() const { return static_cast<std::uint64_t>(outCount) * outLength; }
  std::uint64_t outVectors() const { return static_cast<std::uint64_t>(steps) * outCount; }
  std::uint64_t totalValues() const { return outVectors() * outLength; }
};

// The shape of a function's output for one input of inputLength values.
ApplyShape methodShape(const MethodEntry& method, Index inputLength);

// Where the engine puts what the function makes of each row or column.
class ApplyResults {
 public:
  virtual ~ApplyResults() = default;
  // Room for the stepValues() doubles of one step, which the function fills.
  virtual double* stepOutput(Index step) = 0;
  // The function has filled stepOutput(step).
  virtual void stepDone(Index step) = 0;
};

// Results side by side in a buffer the caller owns, of totalValues() doubles: step after step,
// the outCount vectors of each step one after another.
class ApplyBuffer : public ApplyResults {
 public:
  ApplyBuffer(double* results, const ApplyShape& shape) : results(results), shape(shape) {}
  double* stepOutput(Index step) override { return results + step * shape.stepValues(); }
  void stepDone(Index) override {}

 private:
  double* results;
  ApplyShape shape;
};

class Publication;

// A new file pair of FLOAT elements, one variable per output vector (step-major), written
// through a view of it.
class ApplyOutputPair : public ApplyResults {
 public:
  explicit ApplyOutputPair(std::string baseName);
  ~ApplyOutputPair() override;
  ApplyOutputPair(const ApplyOutputPair&) = delete;
  ApplyOutputPair& operator=(const ApplyOutputPair&) = delete;

  // Takes the room for one step's output (std::bad_alloc when memory is short), then creates
  // the empty pair. A pair that exists, is open in this process, or has more variables than
  // the file format counts is refused with the error exit and left as it was.
  void create(const ApplyShape& shape);
  // Opens the new pair for writing; a failure removes it before the error exit goes on.
  void open();
  double* stepOutput(Index step) override;
  void stepDone(Index step) override;
  // Writes the pair out and closes it: complete from here on.
  void close();
  // Closes the pair and deletes both of its files; a pair that create() did not make (one that
  // existed already) is left alone.
  void discard();

 private:
  std::string baseName;
  // The pair is filled under its temporary name and published as baseName when it is whole.
  std::unique_ptr<Publication> publication;
  ApplyShape shape;
  std::unique_ptr<double[]> stepValues;
  // The view goes before the Tarnel, whose deletion writes the pair out and closes it.
  std::unique_ptr<Tarnel> matrix;
  std::unique_ptr<FilteredMatrix> view;
};

// Runs one function over every row (margin 1) or column (margin 2) of a matrix. The extra
// arguments belong to the caller and must outlive the engine.
class ApplyEngine {
 public:
  ApplyEngine(AbstractMatrix& matrix, const MethodEntry& method, int margin, std::uint32_t argCount,
              const double* args);

  const ApplyShape& shape() const { return shape_; }

  // The buffer of one column, or of one block of rows; std::bad_alloc when memory is short.
  // run() takes it when it was not taken before.
  void reserveInput();

  // Every step in order. Rows are served from blocks of rows (the matrix's cache size of
  // doubles, 8 MB at most), each block read with one run of observations per variable; sums,
  // products and sums of powers of rows are built while reading whole variables when a value
  // per row fits the cache's room. An interrupt
  // is looked for before each block and before each row or column; a failed read ends the run with
  // the error exit rather than computing on stale values.
  void run(ApplyResults& results);
  // run() into a pair made by create() and open(), then closed: whatever ends the run early
  // (the error exit, an interrupt) removes the pair, so no half-written output stays behind.
  void runIntoPair(ApplyOutputPair& pair);

 private:
  AbstractMatrix& matrix;
  const MethodEntry& method;
  int margin;
  std::uint32_t argCount;
  const double* args;
  enum class RowReduction { none, sum, product, sumOfPowers };
  RowReduction rowReduction() const;
  void runRows(ApplyResults& results);
  // Row sums, products and sums of powers, built while reading whole variables.
  void reduceRowsByVariables(ApplyResults& results);

  ApplyShape shape_;
  // Rows of one block (margin 1); the input then holds blockRows rows one after another.
  Index blockRows = 1;
  // Rows reduced variable by variable: the input holds one value per row, run_ one variable.
  bool reduceRows = false;
  std::unique_ptr<double[]> input;
  std::unique_ptr<double[]> run_;
};
