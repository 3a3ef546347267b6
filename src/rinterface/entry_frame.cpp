/*
 * Checks and converts what R passes in, and carries errors, interrupts and progress back to R. The
 * argument readers return false once they have reported the problem through the current report
 * sink, so an entry point can simply return R's NULL. Matrix handles are recognised by tags that
 * initializeEntryFrame() sets, so it has to run before a handle is resolved; it also installs the
 * interrupt query. Progress goes through one shared function pointer, which a ProgressToR object
 * swaps in for its lifetime and reportToR() reads.
 */
#include "entry_frame.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "../foundations/interruption.h"
#include "../foundations/logger.h"
#include "../foundations/reports.h"

// R's own interrupt: signals the interrupt condition and jumps to its handler or the top level.
extern "C" void Rf_onintr(void);

namespace {

// Sends the marker and the formatted text as two pieces of the same kind, so that a recording sink
// can drop the marker by comparing it whole. Text beyond 2047 characters is cut by vsnprintf,
// which still ends it with a null.
void report(ReportKind kind, const char* format, va_list args) {
  char text[2048];
  std::vsnprintf(text, sizeof text, format, args);
  ReportSink& sink = reportSink();
  sink.write(kind, WarningCause::none, "ERROR in Zaruvu:");
  sink.write(kind, WarningCause::none, text);
}

}  // namespace

void reportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(ReportKind::error, format, args);
  va_end(args);
}

void reportFailure(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(ReportKind::failure, format, args);
  va_end(args);
}

namespace {

const char* typeWord(SEXP x) { return Rf_type2char(TYPEOF(x)); }

// Returns false, as tooShort() and naElement() do, so that a reader can report and fail in a
// single return statement.
bool wrongType(const char* what, const char* expected, SEXP x) {
  reportError("argument '%s' must be %s, not %s\n", what, expected, typeWord(x));
  return false;
}

bool tooShort(const char* what, R_xlen_t need, SEXP x) {
  reportError("argument '%s' must have at least %ld element(s), it has %ld\n", what,
              static_cast<long>(need), static_cast<long>(Rf_xlength(x)));
  return false;
}

// One element of an integer-like vector; false for NA or a value outside int.
bool intElement(SEXP x, R_xlen_t i, int& out) {
  if (TYPEOF(x) == INTSXP || TYPEOF(x) == LGLSXP) {
    int value = TYPEOF(x) == INTSXP ? INTEGER(x)[i] : LOGICAL(x)[i];
    if (value == NA_INTEGER) return false;
    out = value;
    return true;
  }
  double value = REAL(x)[i];
  // The bounds are those of the truncated value, since converting a double outside int's range is
  // undefined in C++: 2147483647.9 passes and becomes 2147483647, while 2147483648 is refused.
  // Fractions are dropped toward zero, 2.7 giving 2.
  if (std::isnan(value) || value >= 2147483648.0 || value <= -2147483649.0) return false;
  out = static_cast<int>(value);
  return true;
}

// Logicals are left out, so argInt() and argIntVector() refuse TRUE; the readers that accept
// logicals test for them separately.
bool isIntLike(SEXP x) { return TYPEOF(x) == INTSXP || TYPEOF(x) == REALSXP; }

bool naElement(const char* what, R_xlen_t i) {
  reportError("argument '%s' must hold whole numbers, element %ld is NA\n", what,
              static_cast<long>(i + 1));
  return false;
}

}  // namespace

bool argString(SEXP x, const char* what, std::string& out) {
  if (TYPEOF(x) != STRSXP) return wrongType(what, "a character string", x);
  if (Rf_xlength(x) < 1) return tooShort(what, 1, x);
  if (STRING_ELT(x, 0) == NA_STRING) {
    reportError("argument '%s' must not be NA\n", what);
    return false;
  }
  // Elements after the first are ignored. The assignment copies the characters, so the string does
  // not depend on R keeping its own.
  out = CHAR(STRING_ELT(x, 0));
  return true;
}

bool argInt(SEXP x, const char* what, int& out) {
  if (!isIntLike(x)) return wrongType(what, "an integer", x);
  if (Rf_xlength(x) < 1) return tooShort(what, 1, x);
  if (!intElement(x, 0, out)) {
    reportError("argument '%s' must be a whole number, not NA\n", what);
    return false;
  }
  return true;
}

bool argFlag(SEXP x, const char* what, bool& out) {
  std::vector<bool> flags;
  if (!argFlagVector(x, what, 1, flags)) return false;
  out = flags[0];
  return true;
}

bool argIntVector(SEXP x, const char* what, R_xlen_t minLength, std::vector<int>& out) {
  if (!isIntLike(x)) return wrongType(what, "an integer vector", x);
  R_xlen_t n = Rf_xlength(x);
  if (n < minLength) return tooShort(what, minLength, x);
  out.resize(static_cast<size_t>(n));
  // Integers are copied in one call, which also serves a compact sequence (1:n) without making
  // R expand it, an allocation that could jump out of this frame.
  if (TYPEOF(x) == INTSXP) {
    // The region is copied before the NA scan, so after a failure the output holds the copied
    // values, NA included, and must not be used.
    if (n > 0) INTEGER_GET_REGION(x, 0, n, out.data());
    for (R_xlen_t i = 0; i < n; ++i) {
      if (out[static_cast<size_t>(i)] == NA_INTEGER) return naElement(what, i);
    }
    return true;
  }
  for (R_xlen_t i = 0; i < n; ++i) {
    if (!intElement(x, i, out[static_cast<size_t>(i)])) return naElement(what, i);
  }
  return true;
}

// Unlike the integer readers, this one lets missing values through: an integer or logical NA
// becomes NaN, so c(1L, NA) gives 1.0 and NaN. Doubles are copied unchanged, including NA and
// infinities.
bool argDoubleVector(SEXP x, const char* what, R_xlen_t minLength, std::vector<double>& out) {
  if (!isIntLike(x) && TYPEOF(x) != LGLSXP) return wrongType(what, "a numeric vector", x);
  R_xlen_t n = Rf_xlength(x);
  if (n < minLength) return tooShort(what, minLength, x);
  out.resize(static_cast<size_t>(n));
  if (TYPEOF(x) == REALSXP) {
    const double* values = REAL(x);
    out.assign(values, values + n);
  } else {
    const int* values = TYPEOF(x) == INTSXP ? INTEGER(x) : LOGICAL(x);
    for (R_xlen_t i = 0; i < n; ++i) {
      out[static_cast<size_t>(i)] = values[i] == NA_INTEGER
                                        ? std::numeric_limits<double>::quiet_NaN()
                                        : static_cast<double>(values[i]);
    }
  }
  return true;
}

// Avoids copying a vector that already holds doubles: `values` then points into R's own memory, so
// writing through it would change the caller's object. Otherwise it points into `converted`, which
// must outlive it and must not be resized meanwhile.
bool argDoubleValues(SEXP x, const char* what, R_xlen_t minLength, std::vector<double>& converted,
                     double*& values) {
  if (TYPEOF(x) != REALSXP) {
    if (!argDoubleVector(x, what, minLength, converted)) return false;
    values = converted.data();
    return true;
  }
  if (!argLength(x, what, minLength)) return false;
  values = REAL(x);
  return true;
}

bool argStringVector(SEXP x, const char* what, R_xlen_t minLength, std::vector<std::string>& out) {
  if (TYPEOF(x) != STRSXP) return wrongType(what, "a character vector", x);
  R_xlen_t n = Rf_xlength(x);
  if (n < minLength) return tooShort(what, minLength, x);
  out.clear();
  out.reserve(static_cast<size_t>(n));
  for (R_xlen_t i = 0; i < n; ++i) {
    if (STRING_ELT(x, i) == NA_STRING) {
      reportError("argument '%s' must not hold NA, element %ld is NA\n", what,
                  static_cast<long>(i + 1));
      return false;
    }
    out.emplace_back(CHAR(STRING_ELT(x, i)));
  }
  return true;
}

// Numbers count as flags too, anything but zero being true: c(0, 0.5) gives false and true. NA is
// refused, since a bool has no third state.
bool argFlagVector(SEXP x, const char* what, R_xlen_t minLength, std::vector<bool>& out) {
  if (TYPEOF(x) != LGLSXP && !isIntLike(x)) return wrongType(what, "a logical", x);
  R_xlen_t n = Rf_xlength(x);
  if (n < minLength) return tooShort(what, minLength, x);
  out.assign(static_cast<size_t>(n), false);
  for (R_xlen_t i = 0; i < n; ++i) {
    bool missing;
    bool value;
    if (TYPEOF(x) == REALSXP) {
      missing = std::isnan(REAL(x)[i]);
      value = REAL(x)[i] != 0;
    } else {
      int v = TYPEOF(x) == LGLSXP ? LOGICAL(x)[i] : INTEGER(x)[i];
      missing = v == NA_INTEGER;
      value = v != 0;
    }
    if (missing) {
      reportError("argument '%s' must be TRUE or FALSE, not NA\n", what);
      return false;
    }
    out[static_cast<size_t>(i)] = value;
  }
  return true;
}

// Accepts `first` to `first` + count - 1 and stops at the first value outside. With count 5 and
// first 1, 5 passes because 5 - 1 is below 5, and 6 is reported as outside 1 to 5; with first 0
// the range is 0 to 4. A count of 0 refuses whatever value is given, but an empty range of values
// passes.
bool checkIndexes(const int* begin, const int* end, Index count, int first, const char* kind) {
  const char* form = first == 1 ? "number" : "position";
  for (const int* at = begin; at != end; ++at) {
    if (*at < first || static_cast<long>(*at) - first >= static_cast<long>(count)) {
      reportError("%s %s %d is outside %d to %ld\n", kind, form, *at, first,
                  static_cast<long>(count) - 1 + first);
      return false;
    }
  }
  return true;
}

bool checkNumbers(const std::vector<int>& numbers, Index count, const char* kind) {
  return checkIndexes(numbers.data(), numbers.data() + numbers.size(), count, 1, kind);
}

// Turns R's 1-based numbers into 0-based indexes, 1 becoming 0. Nothing is checked here, so run
// checkNumbers() first to rule out 0 and negative numbers.
std::vector<Index> indexesOf(const std::vector<int>& numbers) {
  std::vector<Index> indexes(numbers.size());
  for (std::size_t k = 0; k < numbers.size(); ++k) indexes[k] = static_cast<Index>(numbers[k]) - 1;
  return indexes;
}

bool argLength(SEXP x, const char* what, R_xlen_t minLength) {
  return Rf_xlength(x) >= minLength || tooShort(what, minLength, x);
}

// Symbols that mark the two kinds of handle; both are null until initializeEntryFrame() runs.
SEXP matrixHandleTag = nullptr;
SEXP viewHandleTag = nullptr;

void checkPointer(SEXP object) {
  if (TYPEOF(object) != EXTPTRSXP) {
    errorLog << "Pointer is not EXTPTRSXP"
             << "\n";
    errorLog << errorExit;
  }
  SEXP tag = R_ExternalPtrTag(object);
  // R keeps one symbol object per name, so comparing addresses is enough to compare tags.
  if (tag == matrixHandleTag || tag == viewHandleTag) return;
  errorLog << "R_ExternalPtrTag(s) = " << static_cast<void*>(tag) << "\n";
  errorLog << "Pointer is not AbstractMatrix nor FilteredMatrix"
           << "\n";
  errorLog << errorExit;
}

AbstractMatrix* getAbstractMatrixFromSEXP(SEXP object) {
  checkPointer(object);
  // The address comes back as a void pointer, so it must have been stored as an AbstractMatrix
  // pointer. It is null once the handle has been cleared, and the virtual-style cast below must
  // not be reached through null.
  auto* matrix = static_cast<AbstractMatrix*>(R_ExternalPtrAddr(object));
  return matrix == nullptr ? nullptr : matrix->castToAbstractMatrix();
}

// Reports a null handle under the kind `released` rather than `error`, which lets the receiver
// tell a closed matrix from a bad argument without reading the text. Callers must test for null
// before using the result.
AbstractMatrix* resolveHandle(SEXP handle, const char* releasedMessage) {
  AbstractMatrix* matrix = getAbstractMatrixFromSEXP(handle);
  if (matrix == nullptr) {
    ReportSink& sink = reportSink();
    sink.write(ReportKind::released, WarningCause::none, "ERROR in Zaruvu:");
    sink.write(ReportKind::released, WarningCause::none, releasedMessage);
  }
  return matrix;
}

int BoundaryFrame::depth_ = 0;
int RCodeScope::levels_ = 0;

// Can leave by a long jump, which skips C++ destructors, so call it when no frame that owns
// resources remains to be unwound.
void raiseInterrupt() { Rf_onintr(); }

namespace {

void checkUserInterrupt(void*) { R_CheckUserInterrupt(); }

// Asked at block boundaries: R's own check jumps when an interrupt is pending, so it runs as a
// top-level call of its own, which the jump ends; the interrupt itself is raised by the outermost
// entry point's frame once the work has unwound. R handles its events there too, which may run
// R code (a finalizer) that calls the module again.
bool interruptPending() {
  RCodeScope scope;
  // R_ToplevelExec returns FALSE when the check ended in a jump, hence the negation.
  return !R_ToplevelExec(checkUserInterrupt, nullptr);
}

}  // namespace

void initializeEntryFrame() {
  matrixHandleTag = Rf_install("AbstractMatrix");
  viewHandleTag = Rf_install("FilteredMatrix");
  setInterruptQuery(interruptPending);
}

namespace {

SEXP progressFunction = nullptr;

// Carries the call's data through the void pointer of R's C callback.
struct ProgressCall {
  SEXP function;
  double fraction;
};

// Swallows an R error raised by the progress function, so a faulty display does not end the
// computation.
SEXP ignoreError(SEXP, void*) { return R_NilValue; }

// cpp11 runs an unwind protection nested in one of the same kind without protecting it again.
// A progress function may start another long call whose progress comes back here while the
// outer call is still inside its own: each level of R code has a protection of its own kind.
template <int Level>
void callProgressAt(ProgressCall& call) {
  cpp11::unwind_protect([&] {
    R_tryCatchError(
        [](void* data) -> SEXP {
          auto* progress = static_cast<ProgressCall*>(data);
          // The fraction needs its own protection because building the call allocates and could
          // collect it. If the evaluation fails, the unprotect below is skipped and R restores the
          // protection stack itself.
          SEXP fraction = Rf_protect(Rf_ScalarReal(progress->fraction));
          SEXP expression = Rf_protect(Rf_lang2(progress->function, fraction));
          Rf_eval(expression, R_GlobalEnv);
          Rf_unprotect(2);
          return R_NilValue;
        },
        &call, ignoreError, nullptr);
  });
}

void reportToR(double fraction) {
  ProgressCall call{progressFunction, fraction};
  RCodeScope scope;
  // Maps the run-time nesting level to a template argument, which has to be known at compile time;
  // each case therefore uses a separate instantiation.
  switch (scope.level()) {
    case 0:
      return callProgressAt<0>(call);
    case 1:
      return callProgressAt<1>(call);
    case 2:
      return callProgressAt<2>(call);
    case 3:
      return callProgressAt<3>(call);
    default:
      // Progress four calls deep is not shown: it never stops the work.
      return;
  }
}

}  // namespace

bool argProgress(SEXP x) {
  if (x == R_NilValue || Rf_isFunction(x)) return true;
  return wrongType("progress", "a function or NULL", x);
}

// Saves the outer function and reporter before replacing them. A NULL function installs no
// reporter, which silences progress for this call even inside one that shows it. The function is
// not protected from garbage collection here, so it must stay reachable while the object lives, as
// an argument of the running call does.
ProgressToR::ProgressToR(SEXP function)
    : previousFunction(progressFunction),
      previousReporter(setProgressReporter(function == R_NilValue ? nullptr : reportToR)) {
  progressFunction = function;
}

// Puts back what the constructor found, so nested objects must end in the reverse order of their
// creation.
ProgressToR::~ProgressToR() {
  setProgressReporter(previousReporter);
  progressFunction = previousFunction;
}

// Unpacks a .External argument list, skipping the routine name at its head. `out` needs room for
// fixed + 1 entries. With fixed 3, three arguments leave out[3] as R's NULL, and a fourth
// overwrites it with the progress function, whose type is left to argProgress().
bool progressArguments(SEXP args, const char* name, int fixed, SEXP* out) {
  const int given = Rf_length(CDR(args));
  if (given != fixed && given != fixed + 1) {
    reportError("%s takes %d arguments and an optional progress function, not %d\n", name, fixed,
                given);
    return false;
  }
  out[fixed] = R_NilValue;
  SEXP at = CDR(args);
  for (int k = 0; k < given; ++k, at = CDR(at)) out[k] = CAR(at);
  return true;
}

// The vector comes back unprotected, so a caller that allocates again before returning it must
// protect it.
SEXP logicalResult(bool value) {
  SEXP result = allocVectorSafe(LGLSXP, 1);
  LOGICAL(result)[0] = value ? TRUE : FALSE;
  return result;
}
