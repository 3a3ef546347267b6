#include "apply.h"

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
  std::vector<double> extra;
};

// Arguments 4 to 7; the count of extra arguments must not be negative.
bool unpackFixedArguments(SEXP functionName, SEXP output, SEXP margin, SEXP argCount,
                          IteratorCall& call, int& count) {
  if (!argString(functionName, "function name", call.functionName) ||
      !argString(output, "output", call.outputName) || !argInt(margin, "margin", call.margin) ||
      !argInt(argCount, "number of extra arguments", count)) {
    return false;
  }
  if (count >= 0) return true;
  reportError("the number of extra arguments (%d) must not be negative\n", count);
  return false;
}

// The first element of each extra argument. A list stands for its first entry, which keeps the
// single list argument of earlier calls, list(power), working.
bool unpackExtraArguments(const std::vector<SEXP>& extras, std::vector<double>& values) {
  values.clear();
  for (std::size_t j = 0; j < extras.size(); ++j) {
    SEXP extra = extras[j];
    if (TYPEOF(extra) == VECSXP && Rf_xlength(extra) > 0) extra = VECTOR_ELT(extra, 0);
    const std::string what = "extra argument " + std::to_string(j + 1);
    std::vector<double> element;
    if (!argDoubleVector(extra, what.c_str(), 1, element)) return false;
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
  const std::uint32_t argCount = static_cast<std::uint32_t>(call.extra.size());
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

// .Call passes at most 65 arguments: the seven fixed ones and this many extra ones.
constexpr int maxCallExtras = 58;

}  // namespace

// The extra parameters of the .Call form, declared out to the most that .Call can pass.
// clang-format off
#define ITERATOR_EXTRAS(X)                                                               \
  X(0)  X(1)  X(2)  X(3)  X(4)  X(5)  X(6)  X(7)  X(8)  X(9)  X(10) X(11) X(12) X(13)  \
  X(14) X(15) X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27)  \
  X(28) X(29) X(30) X(31) X(32) X(33) X(34) X(35) X(36) X(37) X(38) X(39) X(40) X(41)  \
  X(42) X(43) X(44) X(45) X(46) X(47) X(48) X(49) X(50) X(51) X(52) X(53) X(54) X(55)  \
  X(56) X(57)
// clang-format on
#define ITERATOR_EXTRA_PARAMETER(j) , SEXP extra##j
#define ITERATOR_EXTRA_CASE(j) \
  case j:                      \
    extras[j] = extra##j;      \
    break;

static_assert(7 + maxCallExtras == 65, "the .Call form declares every argument .Call can pass");

extern "C" {

// .Call(iterator, data, nvars, nobs, function, output, margin, k, extra 1, ..., extra k).
// Registered with no fixed count, since R does not tell a .Call routine how many arguments it
// was given: k is the caller's word, as the counts given to .C routines are. Extra argument j is
// read only for j < k, and a k outside 0 to 58 is refused before any is read. An eighth argument
// given with k = 0 is not read. Arguments 2 and 3 belong to the packed form, which is not
// supported, and are not read either.
SEXP iterator(SEXP data, SEXP, SEXP, SEXP functionName, SEXP output, SEXP margin,
              SEXP argCount ITERATOR_EXTRAS(ITERATOR_EXTRA_PARAMETER)) {
  return guarded([&]() -> SEXP {
    IteratorCall call;
    call.data = data;
    int count;
    if (!unpackFixedArguments(functionName, output, margin, argCount, call, count)) {
      return R_NilValue;
    }
    if (count > maxCallExtras) {
      reportError("the number of extra arguments (%d) is more than the %d that .Call can pass\n",
                  count, maxCallExtras);
      return R_NilValue;
    }
    std::vector<SEXP> extras(static_cast<std::size_t>(count));
    for (int j = 0; j < count; ++j) {
      switch (j) { ITERATOR_EXTRAS(ITERATOR_EXTRA_CASE) }
    }
    if (!unpackExtraArguments(extras, call.extra)) return R_NilValue;
    return runIterator(call);
  });
}

// .External(iterator_External, ...): the same arguments as a list, led by the routine's name. Here the
// number of extra arguments present is known, and a k that differs from it is refused before
// any of them is read.
SEXP iterator_External(SEXP args) {
  return guarded([&]() -> SEXP {
    std::vector<SEXP> given;
    for (SEXP at = CDR(args); at != R_NilValue; at = CDR(at)) given.push_back(CAR(at));
    if (given.size() < 7) {
      reportError("iterator takes 7 arguments followed by the extra arguments, not %ld\n",
                  static_cast<long>(given.size()));
      return R_NilValue;
    }
    IteratorCall call;
    call.data = given[0];
    int count;
    if (!unpackFixedArguments(given[3], given[4], given[5], given[6], call, count)) {
      return R_NilValue;
    }
    const std::size_t present = given.size() - 7;
    if (static_cast<std::size_t>(count) != present) {
      reportError("the number of extra arguments (%d) differs from the %ld extra arguments given\n",
                  count, static_cast<long>(present));
      return R_NilValue;
    }
    const std::vector<SEXP> extras(given.begin() + 7, given.end());
    if (!unpackExtraArguments(extras, call.extra)) return R_NilValue;
    return runIterator(call);
  });
}

SEXP apply_shape_R(SEXP functionName, SEXP inputLength) {
  return guarded([&]() -> SEXP {
    std::string name;
    int length;
    if (!argString(functionName, "function name", name) ||
        !argInt(inputLength, "input length", length)) {
      return R_NilValue;
    }
    if (length < 0) {
      reportError("argument 'input length' must be zero or more, not %d\n", length);
      return R_NilValue;
    }
    const MethodEntry* method = findMethod(name);
    if (method == nullptr) {
      reportError("No (valid) function supplied\n");
      return R_NilValue;
    }
    const ApplyShape shape = methodShape(*method, static_cast<Index>(length));
    SEXP result = allocVectorSafe(INTSXP, 2);
    INTEGER(result)[0] = static_cast<int>(shape.outCount);
    INTEGER(result)[1] = static_cast<int>(shape.outLength);
    return result;
  });
}

}  // extern "C"

const R_CallMethodDef applyEntryPoints[] = {{"iterator", (DL_FUNC)&iterator, -1},
                                            {"apply_shape_R", (DL_FUNC)&apply_shape_R, 2},
                                            {nullptr, nullptr, 0}};

// Under a name of its own: R names a registered routine's symbol by its name alone.
const R_ExternalMethodDef applyExternalEntryPoints[] = {
    {"iterator_External", (DL_FUNC)&iterator_External, -1}, {nullptr, nullptr, 0}};
