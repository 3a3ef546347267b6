#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "../foundations/reports.h"
#include "../storage/abstract_matrix.h"
#include "../storage/file_format.h"
#include "entry_frame.h"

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

void registerDispatchRoutines(const R_CallMethodDef* calls, const R_ExternalMethodDef* externals) {
  for (; calls->name != nullptr; ++calls) {
    routines()[calls->name] = Routine{calls->fun, calls->numArgs};
  }
  for (; externals->name != nullptr; ++externals) {
    routines()[externals->name] = Routine{externals->fun, -1};
  }
}

extern "C" {

// .External(qx_call, "entry point", arguments...): the value alone when the entry point
// reported nothing and returned a value; otherwise list(value, kinds, texts).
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

// c(observations, variables, element type code) of a matrix or view.
SEXP get_info_R(SEXP handle) {
  return guarded([&]() -> SEXP {
    AbstractMatrix* matrix = resolveHandle(handle);
    if (matrix == nullptr) return R_NilValue;
    const Index nobs = matrix->getNumObservations();
    const Index nvars = matrix->getNumVariables();
    const int type = matrix->getElementType();
    SEXP info = allocVectorSafe(INTSXP, 3);
    INTEGER(info)[0] = static_cast<int>(nobs);
    INTEGER(info)[1] = static_cast<int>(nvars);
    INTEGER(info)[2] = type;
    return info;
  });
}

// The name under which the module knows a pair: suffix stripped, directory made absolute.
SEXP pair_name_R(SEXP nameArg) {
  return guarded([&]() -> SEXP {
    std::string name;
    if (!argString(nameArg, "file name", name)) return R_NilValue;
    const std::string pair = normalizedPairName(name);
    SEXP result = allocVectorSafe(STRSXP, 1);
    ProtectScope protect(result);
    SET_STRING_ELT(result, 0, mkCharSafe(pair));
    return result;
  });
}

}  // extern "C"

const R_ExternalMethodDef apiExternalEntryPoints[] = {{"qx_call", (DL_FUNC)&qx_call, -1},
                                                      {nullptr, nullptr, 0}};

const R_CallMethodDef apiEntryPoints[] = {{"get_info_R", (DL_FUNC)&get_info_R, 1},
                                          {"pair_name_R", (DL_FUNC)&pair_name_R, 1},
                                          {nullptr, nullptr, 0}};
