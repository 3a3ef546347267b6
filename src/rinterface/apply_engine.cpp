#include "apply_engine.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../foundations/element_types.h"
#include "../foundations/logger.h"
#include "../storage/file_format.h"
#include "../storage/tarnel.h"
#include "../views/filtered_matrix.h"
#include "entry_frame.h"

namespace {

// The engine's own copies of the functions: the exported plain names could be interposed by
// another library's symbol of the same name, so the wrappers never call through them.
double sumOf(const double* values, std::uint32_t n) {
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
  std::uint32_t bits =
      power < 0 ? 0u - static_cast<std::uint32_t>(power) : static_cast<std::uint32_t>(power);
  double result = (bits & 1u) ? x : 1.0;
  double square = x;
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
    output[t] = p[0] + dose < 0.1 ? missingProbability : dose;
  }
}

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
  if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
  power = static_cast<std::int32_t>(value);
  return true;
}

void setShape(std::uint32_t* outCount, std::uint32_t* outLength, std::uint32_t count,
              std::uint32_t length) {
  *outCount = count;
  *outLength = length;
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

namespace {

const std::uint64_t maxFileCount = std::numeric_limits<Index>::max();

// The output file pair and the view through which the results are written; the view goes
// before the Tarnel, whose deletion writes the pair out and closes it.
struct OutputPair {
  std::unique_ptr<Tarnel> matrix;
  std::unique_ptr<FilteredMatrix> view;

  void close() {
    view.reset();
    matrix.reset();
  }
};

bool hasRoom(std::unique_ptr<double[]>& buffer, std::uint64_t count, const char* report) {
  buffer.reset(new (std::nothrow) double[count == 0 ? 1 : count]);
  if (buffer) return true;
  reportError("%s", report);
  return false;
}

// The extra arguments of argument 8: NULL for none, a numeric vector with one extra argument
// per element, or a list of numeric vectors of which the first element of each is taken.
bool unpackExtraArguments(SEXP extra, std::vector<double>& values) {
  values.clear();
  if (extra == R_NilValue) return true;
  if (TYPEOF(extra) != VECSXP) return argDoubleVector(extra, "extra arguments", 0, values);
  const R_xlen_t count = Rf_xlength(extra);
  for (R_xlen_t j = 0; j < count; ++j) {
    std::vector<double> element;
    const std::string what = "extra argument " + std::to_string(j + 1);
    if (!argDoubleVector(VECTOR_ELT(extra, j), what.c_str(), 1, element)) return false;
    values.push_back(element[0]);
  }
  return true;
}

struct IteratorCall {
  SEXP data;
  std::string functionName;
  std::string outputName;
  int margin;
  int argCount;
  std::vector<double> extra;
};

// The function's needs of its extra arguments, checked before anything is created.
bool extraArgumentsFit(const MethodEntry& method, const std::vector<double>& args) {
  if (method.wrapper != sumpowerWrapper) return true;
  if (args.empty()) {
    reportError("sumpower needs the power as an extra argument\n");
    return false;
  }
  std::int32_t power;
  if (!powerFromArgument(args[0], power)) {
    reportError("sumpower needs a power that is a number within 32 bits, not %g\n", args[0]);
    return false;
  }
  return true;
}

SEXP runIterator(IteratorCall& call) {
  AbstractMatrix* matrix = nullptr;
  if (TYPEOF(call.data) == EXTPTRSXP) {
    matrix = resolveHandle(call.data, "Pointer to data is NULL\n");
    if (matrix == nullptr) return R_NilValue;
  } else if (TYPEOF(call.data) == STRSXP) {
    reportError("packed data are not supported: argument 'data' must be a matrix handle\n");
    return R_NilValue;
  } else {
    reportError("Incorrect data type\n");
    return R_NilValue;
  }

  const MethodEntry* method = nullptr;
  for (const MethodEntry& entry : methodConverter) {
    if (call.functionName == entry.name) {
      method = &entry;
      break;
    }
  }
  if (method == nullptr) {
    reportError("No (valid) function supplied\n");
    return R_NilValue;
  }

  const bool toR = call.outputName == "R";

  if (call.margin != 1 && call.margin != 2) {
    reportError("No (valid) margin supplied\n");
    return R_NilValue;
  }

  if (call.argCount < 0 || static_cast<std::size_t>(call.argCount) != call.extra.size()) {
    reportError("the number of extra arguments (%d) differs from the %ld extra arguments given\n",
                call.argCount, static_cast<long>(call.extra.size()));
    return R_NilValue;
  }
  if (!extraArgumentsFit(*method, call.extra)) return R_NilValue;
  const std::uint32_t argCount = static_cast<std::uint32_t>(call.argCount);
  const double* args = call.extra.data();

  const Index numVariables = matrix->getNumVariables();
  const Index numObservations = matrix->getNumObservations();
  const Index inputLength = call.margin == 1 ? numVariables : numObservations;
  const Index iterations = call.margin == 1 ? numObservations : numVariables;
  std::uint32_t outCount = 0;
  std::uint32_t outLength = 0;
  method->wrapper(nullptr, inputLength, nullptr, &outCount, &outLength, argCount, args);
  const std::uint64_t outVectors = static_cast<std::uint64_t>(iterations) * outCount;

  // Written to a file pair, the result is the number of variables written.
  const std::uint64_t total = toR ? outVectors * outLength : 1;
  if (total > static_cast<std::uint64_t>(R_XLEN_T_MAX)) {
    reportError("%llu results do not fit in an R vector\n", static_cast<unsigned long long>(total));
    return R_NilValue;
  }
  SEXP result = allocVectorSafe(REALSXP, static_cast<R_xlen_t>(total));
  ProtectScope protect(result);
  OutputPair output;
  if (!toR) {
    try {
      if (outVectors > maxFileCount) {
        errorLog << "Matrix of " << static_cast<unsigned long>(outVectors)
                 << " variables is too large for the file format."
                 << "\n";
        errorLog << errorExit;
      }
      AbstractMatrix::refuseIfOpen(call.outputName);
      initializeEmptyFile(call.outputName, static_cast<Index>(outVectors), outLength, FLOAT, false);
    } catch (int) {
      reportError("Failed in iterator - call - initializeEmptyFile");
      return R_NilValue;
    }
    try {
      output.matrix.reset(new Tarnel(call.outputName, 64, false));
      output.view.reset(new FilteredMatrix(*output.matrix));
    } catch (int) {
      reportError("Cannot initialize output file\n");
      return R_NilValue;
    }
  }

  // The outputs of one row or column are contiguous in the R result, so the function writes
  // them there; for a file pair they go through out_data, one variable each.
  const std::uint64_t stepLength = static_cast<std::uint64_t>(outCount) * outLength;
  std::unique_ptr<double[]> internalData;
  std::unique_ptr<double[]> outData;
  if (!hasRoom(internalData, inputLength, "can not allocate RAM for internal_data\n") ||
      (!toR && !hasRoom(outData, stepLength, "can not allocate RAM for out_data\n"))) {
    return R_NilValue;
  }

  double* const results = REAL(result);
  for (Index l = 0; l < iterations; ++l) {
    // A failed read leaves stale values in internal_data: stop instead of computing on them.
    if (!getDataNew(matrix, internalData.get(), inputLength, l, call.margin)) return R_NilValue;
    double* const stepOutput = toR ? results + l * stepLength : outData.get();
    method->wrapper(internalData.get(), inputLength, stepOutput, &outCount, &outLength, argCount,
                    args);
    if (toR) continue;
    for (std::uint32_t m = 0; m < outCount; ++m) {
      const std::uint64_t vector = static_cast<std::uint64_t>(l) * outCount + m;
      output.view->writeVariableAs(static_cast<Index>(vector), stepOutput + m * outLength);
    }
  }

  if (!toR) {
    output.close();
    results[0] = static_cast<double>(outVectors);
  }
  return result;
}

}  // namespace

// R's .Call passes a fixed number of arguments, so the extra arguments come together as
// argument 8: NULL, a numeric vector (one extra argument per element) or a list (the first
// element of each entry); argument 7 must equal their number. Arguments 2 and 3 belong to the
// packed form, which is not supported, and are not read.
extern "C" SEXP iterator(SEXP data, SEXP, SEXP, SEXP functionName, SEXP output, SEXP margin,
                         SEXP argCount, SEXP extraArgs) {
  return guarded([&]() -> SEXP {
    IteratorCall call;
    call.data = data;
    if (!argString(functionName, "function name", call.functionName) ||
        !argString(output, "output", call.outputName) || !argInt(margin, "margin", call.margin) ||
        !argInt(argCount, "number of extra arguments", call.argCount) ||
        !unpackExtraArguments(extraArgs, call.extra)) {
      return R_NilValue;
    }
    return runIterator(call);
  });
}

const R_CallMethodDef applyEntryPoints[] = {{"iterator", (DL_FUNC)&iterator, 8},
                                            {nullptr, nullptr, 0}};

const R_ExternalMethodDef applyExternalEntryPoints[] = {{nullptr, nullptr, 0}};
