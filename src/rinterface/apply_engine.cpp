#include "apply_engine.h"

#include <cstddef>
#include <new>
#include <string>
#include <vector>

namespace {

struct IteratorCall {
  SEXP data;
  std::string functionName;
  std::string outputName;
  int margin;
  int argCount;
  std::vector<double> extra;
};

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

  const MethodEntry* method = findMethod(call.functionName);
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
  const std::uint32_t argCount = static_cast<std::uint32_t>(call.argCount);
  const double* args = call.extra.data();
  const std::string problem = extraArgumentsProblem(*method, argCount, args);
  if (!problem.empty()) {
    reportError("%s", problem.c_str());
    return R_NilValue;
  }

  ApplyEngine engine(*matrix, *method, call.margin, argCount, args);
  const ApplyShape& shape = engine.shape();
  // Written to a file pair, the result is the number of variables written.
  const std::uint64_t total = toR ? shape.totalValues() : 1;
  if (total > static_cast<std::uint64_t>(R_XLEN_T_MAX)) {
    reportError("%llu results do not fit in an R vector\n", static_cast<unsigned long long>(total));
    return R_NilValue;
  }
  SEXP result = allocVectorSafe(REALSXP, static_cast<R_xlen_t>(total));
  ProtectScope protect(result);
  try {
    engine.reserveInput();
  } catch (const std::bad_alloc&) {
    reportError("can not allocate RAM for internal_data\n");
    return R_NilValue;
  }
  if (toR) {
    ApplyBuffer buffer(REAL(result), shape);
    engine.run(buffer);
    return result;
  }

  ApplyOutputPair pair(call.outputName);
  try {
    pair.create(shape);
  } catch (int) {
    reportFailure("Failed in iterator - call - initializeEmptyFile");
    return R_NilValue;
  } catch (const std::bad_alloc&) {
    reportError("can not allocate RAM for out_data\n");
    return R_NilValue;
  }
  try {
    pair.open();
  } catch (int) {
    reportError("Cannot initialize output file\n");
    return R_NilValue;
  }
  engine.runIntoPair(pair);
  REAL(result)[0] = static_cast<double>(shape.outVectors());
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
