#include "entry_frame.h"

#include <cmath>
#include <csetjmp>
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
  if (std::isnan(value) || value >= 2147483648.0 || value <= -2147483649.0) return false;
  out = static_cast<int>(value);
  return true;
}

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

std::vector<Index> indexesOf(const std::vector<int>& numbers) {
  std::vector<Index> indexes(numbers.size());
  for (std::size_t k = 0; k < numbers.size(); ++k) indexes[k] = static_cast<Index>(numbers[k]) - 1;
  return indexes;
}

bool argLength(SEXP x, const char* what, R_xlen_t minLength) {
  return Rf_xlength(x) >= minLength || tooShort(what, minLength, x);
}

SEXP matrixHandleTag = nullptr;
SEXP viewHandleTag = nullptr;

void checkPointer(SEXP object) {
  if (TYPEOF(object) != EXTPTRSXP) {
    errorLog << "Pointer is not EXTPTRSXP"
             << "\n";
    errorLog << errorExit;
  }
  SEXP tag = R_ExternalPtrTag(object);
  if (tag == matrixHandleTag || tag == viewHandleTag) return;
  errorLog << "R_ExternalPtrTag(s) = " << static_cast<void*>(tag) << "\n";
  errorLog << "Pointer is not AbstractMatrix nor FilteredMatrix"
           << "\n";
  errorLog << errorExit;
}

AbstractMatrix* getAbstractMatrixFromSEXP(SEXP object) {
  checkPointer(object);
  auto* matrix = static_cast<AbstractMatrix*>(R_ExternalPtrAddr(object));
  return matrix == nullptr ? nullptr : matrix->castToAbstractMatrix();
}

AbstractMatrix* resolveHandle(SEXP handle, const char* releasedMessage) {
  AbstractMatrix* matrix = getAbstractMatrixFromSEXP(handle);
  if (matrix == nullptr) {
    ReportSink& sink = reportSink();
    sink.write(ReportKind::released, WarningCause::none, "ERROR in Zaruvu:");
    sink.write(ReportKind::released, WarningCause::none, releasedMessage);
  }
  return matrix;
}

int GuardedDepth::depth = 0;

namespace {

bool deferring = false;
PendingJump pendingJump{PendingJump::none, nullptr};

}  // namespace

void deferJumps(bool defer) { deferring = defer; }

PendingJump takePendingJump() {
  PendingJump jump = pendingJump;
  pendingJump = PendingJump{PendingJump::none, nullptr};
  return jump;
}

void resumeJump(PendingJump jump) {
  if (jump.kind == PendingJump::none) return;
  if (deferring) {
    pendingJump = jump;
    return;
  }
  if (jump.kind == PendingJump::unwind) R_ContinueUnwind(jump.token);
  Rf_onintr();
}

namespace {

// An R error inside R_UnwindProtect ends in R's C frame that called the clean-up; jumping back to
// rSafe() first lets the C++ exception start from a C++ frame.
struct JumpBack {
  std::jmp_buf buffer;
};

void jumpBack(void* data, Rboolean jump) {
  if (jump) std::longjmp(static_cast<JumpBack*>(data)->buffer, 1);
}

SEXP nothing(void*) { return R_NilValue; }
void noCleanup(void*, Rboolean) {}

SEXP unwindContinuation = nullptr;

void checkUserInterrupt(void*) { R_CheckUserInterrupt(); }

// Asked at block boundaries: R's own check jumps when an interrupt is pending, so it runs as a
// top-level call of its own, which the jump ends.
bool interruptPending() { return !R_ToplevelExec(checkUserInterrupt, nullptr); }

struct AllocArgs {
  SEXPTYPE type;
  R_xlen_t length;
};

SEXP callAlloc(void* data) {
  auto* args = static_cast<AllocArgs*>(data);
  return Rf_allocVector(args->type, args->length);
}

// R refuses a text with a NUL inside it with an error: the text ends at its first NUL instead.
SEXP callMkChar(void* data) { return Rf_mkChar(static_cast<const std::string*>(data)->c_str()); }

}  // namespace

void initializeEntryFrame() {
  matrixHandleTag = Rf_install("AbstractMatrix");
  viewHandleTag = Rf_install("FilteredMatrix");
  setInterruptQuery(interruptPending);
  // A library loaded again without having been unmapped keeps the continuation it made before.
  if (unwindContinuation != nullptr) return;
  unwindContinuation = R_MakeUnwindCont();
  R_PreserveObject(unwindContinuation);
}

SEXP rSafe(SEXP (*call)(void*), void* data) {
  JumpBack back;
  if (setjmp(back.buffer)) throw RUnwindSignal{unwindContinuation};
  SEXP result = R_UnwindProtect(call, data, jumpBack, &back, unwindContinuation);
  // The continuation holds on to the last value it returned, and it is preserved for the life
  // of the library: a handle made here would stay reachable until the next call. Returning
  // nothing through it lets go of the value, which the caller protects as it would anyway.
  R_UnwindProtect(nothing, nullptr, noCleanup, nullptr, unwindContinuation);
  return result;
}

SEXP allocVectorSafe(SEXPTYPE type, R_xlen_t length) {
  AllocArgs args{type, length};
  return rSafe(callAlloc, &args);
}

SEXP mkCharSafe(const std::string& text) {
  return rSafe(callMkChar, const_cast<std::string*>(&text));
}

namespace {

SEXP progressFunction = nullptr;

struct ProgressCall {
  SEXP function;
  double fraction;
};

SEXP evalProgress(void* data) {
  auto* call = static_cast<ProgressCall*>(data);
  SEXP fraction = Rf_protect(Rf_ScalarReal(call->fraction));
  SEXP expression = Rf_protect(Rf_lang2(call->function, fraction));
  Rf_eval(expression, R_GlobalEnv);
  Rf_unprotect(2);
  return R_NilValue;
}

SEXP ignoreError(SEXP, void*) { return R_NilValue; }

SEXP callProgress(void* data) { return R_tryCatchError(evalProgress, data, ignoreError, nullptr); }

void reportToR(double fraction) {
  ProgressCall call{progressFunction, fraction};
  rSafe(callProgress, &call);
}

}  // namespace

bool argProgress(SEXP x) {
  if (x == R_NilValue || Rf_isFunction(x)) return true;
  return wrongType("progress", "a function or NULL", x);
}

ProgressToR::ProgressToR(SEXP function)
    : previousFunction(progressFunction),
      previousReporter(setProgressReporter(function == R_NilValue ? nullptr : reportToR)) {
  progressFunction = function;
}

ProgressToR::~ProgressToR() {
  setProgressReporter(previousReporter);
  progressFunction = previousFunction;
}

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

SEXP logicalResult(bool value) {
  SEXP result = allocVectorSafe(LGLSXP, 1);
  LOGICAL(result)[0] = value ? TRUE : FALSE;
  return result;
}

// The R API's side of the boundary. Its functions call every entry point through `qx_call`,
// which records what the entry point reports (kind and text) instead of printing it, and hands
// the records back with the value, so that R raises conditions from the kinds without reading
// any wording. Entry points called with .Call directly print as always.

namespace {

struct Record {
  ReportKind kind;
  WarningCause cause;
  std::string text;
};

// The console marker of entry-point reports: the records carry the kind instead.
const char entryReportMarker[] = "ERROR in Zaruvu:";

class RecordingSink : public ReportSink {
 public:
  void write(ReportKind kind, WarningCause cause, const std::string& text) override {
    // Traces are for whoever switched them on, on the console as always.
    if (kind == ReportKind::trace || kind == ReportKind::info) {
      consoleSink().write(kind, cause, text);
      return;
    }
    // An empty piece starts a report; so does a change of kind.
    if (text.empty() || records_.empty() || records_.back().kind != kind ||
        records_.back().cause != cause) {
      records_.push_back(Record{kind, cause, std::string()});
    }
    if (text != entryReportMarker) records_.back().text += text;
  }

  void clear() { records_.clear(); }
  std::vector<Record>& records() { return records_; }

 private:
  std::vector<Record> records_;
};

RecordingSink recorder;

const char* kindName(const Record& record) {
  switch (record.kind) {
    case ReportKind::error:
      return "error";
    case ReportKind::failure:
      return "failure";
    case ReportKind::released:
      return "released";
    case ReportKind::progress:
      return "progress";
    case ReportKind::warning:
      switch (record.cause) {
        case WarningCause::precision:
          return "precision_warning";
        case WarningCause::nameCut:
          return "name_warning";
        case WarningCause::namesFile:
          return "names_file_warning";
        case WarningCause::recovered:
          return "recovery_warning";
        case WarningCause::none:
          break;
      }
      return "warning";
    default:
      return "info";
  }
}

// Drops a record's closing line ends, R shows a message as one line; true when something is
// left (a warning's opening marker alone says nothing).
bool trimmed(Record& record) {
  std::string::size_type end = record.text.find_last_not_of('\n');
  record.text.resize(end == std::string::npos ? 0 : end + 1);
  return !record.text.empty();
}

// list(value, kinds, texts), built while the records still live in the recorder: nothing of
// C++ with a destructor is in this frame if R's allocation jumps.
SEXP withReports(SEXP value) {
  Rf_protect(value);
  R_xlen_t count = 0;
  for (Record& record : recorder.records()) count += trimmed(record);
  SEXP kinds = Rf_protect(Rf_allocVector(STRSXP, count));
  SEXP texts = Rf_protect(Rf_allocVector(STRSXP, count));
  R_xlen_t at = 0;
  for (const Record& record : recorder.records()) {
    if (record.text.empty()) continue;
    SET_STRING_ELT(kinds, at, Rf_mkChar(kindName(record)));
    // Names from a file may hold any bytes: the text is taken as it is, in the native encoding.
    SET_STRING_ELT(texts, at, Rf_mkCharCE(record.text.c_str(), CE_NATIVE));
    ++at;
  }
  SEXP result = Rf_protect(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(result, 0, value);
  SET_VECTOR_ELT(result, 1, kinds);
  SET_VECTOR_ELT(result, 2, texts);
  // Some entry points return lists of their own: the class tells the records apart.
  Rf_setAttrib(result, R_ClassSymbol, Rf_mkString("qx_reports"));
  Rf_unprotect(4);
  return result;
}

// The registered routines by name, filled once the library has registered them.
struct Routine {
  DL_FUNC function;
  int argCount;  // -1: a .External routine, given the argument list
};

std::unordered_map<std::string, Routine>& routines() {
  static std::unordered_map<std::string, Routine> table;
  return table;
}

using Fn0 = SEXP (*)();
using Fn1 = SEXP (*)(SEXP);
using Fn2 = SEXP (*)(SEXP, SEXP);
using Fn3 = SEXP (*)(SEXP, SEXP, SEXP);
using Fn4 = SEXP (*)(SEXP, SEXP, SEXP, SEXP);
using Fn5 = SEXP (*)(SEXP, SEXP, SEXP, SEXP, SEXP);
using Fn6 = SEXP (*)(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);

// Calls a .Call routine with the arguments of a pairlist.
SEXP callWith(const Routine& routine, SEXP args) {
  SEXP a[6];
  for (int i = 0; i < routine.argCount; ++i, args = CDR(args)) a[i] = CAR(args);
  switch (routine.argCount) {
    case 0:
      return reinterpret_cast<Fn0>(routine.function)();
    case 1:
      return reinterpret_cast<Fn1>(routine.function)(a[0]);
    case 2:
      return reinterpret_cast<Fn2>(routine.function)(a[0], a[1]);
    case 3:
      return reinterpret_cast<Fn3>(routine.function)(a[0], a[1], a[2]);
    case 4:
      return reinterpret_cast<Fn4>(routine.function)(a[0], a[1], a[2], a[3]);
    case 5:
      return reinterpret_cast<Fn5>(routine.function)(a[0], a[1], a[2], a[3], a[4]);
    default:
      return reinterpret_cast<Fn6>(routine.function)(a[0], a[1], a[2], a[3], a[4], a[5]);
  }
}

// The routine named by the first argument, with its arguments; R's NULL after a report when
// there is no such routine or the count is wrong.
SEXP dispatch(SEXP args) {
  SEXP nameArg = CAR(args);
  if (TYPEOF(nameArg) != STRSXP || Rf_xlength(nameArg) != 1) {
    reportError("qx_call needs the name of an entry point\n");
    return R_NilValue;
  }
  const char* name = CHAR(STRING_ELT(nameArg, 0));
  auto found = routines().find(name);
  if (found == routines().end()) {
    reportError("no entry point named %s\n", name);
    return R_NilValue;
  }
  const Routine routine = found->second;
  // A .External routine takes the list with its own name first, as R would pass it.
  if (routine.argCount < 0) return reinterpret_cast<Fn1>(routine.function)(args);
  const int given = Rf_length(CDR(args));
  if (given != routine.argCount || routine.argCount > 6) {
    reportError("%s takes %d argument(s), not %d\n", name, routine.argCount, given);
    return R_NilValue;
  }
  return callWith(routine, CDR(args));
}

}  // namespace

// A routine registered in both forms is called in its .External form, which checks the number
// of arguments it is given.
void registerDispatchRoutines(const R_CallMethodDef* calls, const R_ExternalMethodDef* externals) {
  for (; externals->name != nullptr; ++externals) {
    routines()[externals->name] = Routine{externals->fun, -1};
  }
  for (; calls->name != nullptr; ++calls)
    routines().emplace(calls->name, Routine{calls->fun, calls->numArgs});
}

extern "C" {

// .External(qx_call, "entry point", arguments...): the value alone when the entry point
// reported nothing and returned a value; otherwise list(value, kinds, texts) of class
// "qx_reports".
SEXP qx_call(SEXP args) {
  recorder.clear();
  ReportSink* previous = setReportSink(&recorder);
  deferJumps(true);
  SEXP value = dispatch(CDR(args));
  deferJumps(false);
  setReportSink(previous);
  const PendingJump jump = takePendingJump();
  if (jump.kind != PendingJump::none) {
    recorder.clear();
    resumeJump(jump);
  }
  if (value != R_NilValue && recorder.records().empty()) return value;
  return withReports(value);
}

}  // extern "C"

const R_ExternalMethodDef frameExternalEntryPoints[] = {{"qx_call", (DL_FUNC)&qx_call, -1},
                                                        {nullptr, nullptr, 0}};
