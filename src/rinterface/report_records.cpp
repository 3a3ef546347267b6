#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../foundations/reports.h"
#include "entry_frame.h"

// The R API's records of what entry points report. Its one way into the module, qx_run, opens a
// recording scope, calls the entry point by its registered symbol and closes the scope, taking
// the records (kind and text) instead of the console lines, so that R raises conditions from the
// kinds without reading any wording. Scopes nest: an entry point called by R code that runs
// inside another (a progress function) records in a scope of its own, and closing a scope puts
// back the sink that was current when it was opened. R closes every scope it opens, on any exit.
// Entry points called with .Call directly print as always.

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

  std::vector<Record> take() { return std::move(records_); }

 private:
  std::vector<Record> records_;
};

struct RecordingScope {
  RecordingSink sink;
  ReportSink* previous;
};

// Open scopes, innermost last.
std::vector<std::unique_ptr<RecordingScope>> scopes;

// Closes the innermost scope, putting back the sink it replaced; its records.
std::vector<Record> closeInnermost() {
  std::vector<Record> records = scopes.back()->sink.take();
  setReportSink(scopes.back()->previous);
  scopes.pop_back();
  return records;
}

const char* kindName(const Record& record) {
  switch (record.kind) {
    case ReportKind::error:
    case ReportKind::released:
      return "error";
    case ReportKind::failure:
      return "failure";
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

// list(kinds, texts) of the records that say something, or NULL when none does.
SEXP recordsList(std::vector<Record>& records) {
  R_xlen_t count = 0;
  for (Record& record : records) count += trimmed(record);
  if (count == 0) return R_NilValue;
  SEXP result = allocVectorSafe(VECSXP, 2);
  ProtectScope protect(result);
  SEXP kinds = allocVectorSafe(STRSXP, count);
  SET_VECTOR_ELT(result, 0, kinds);
  SEXP texts = allocVectorSafe(STRSXP, count);
  SET_VECTOR_ELT(result, 1, texts);
  R_xlen_t at = 0;
  for (const Record& record : records) {
    if (record.text.empty()) continue;
    SET_STRING_ELT(kinds, at, mkCharSafe(kindName(record)));
    // Names from a file may hold any bytes: the text is taken as it is, in the native encoding.
    SET_STRING_ELT(texts, at, cpp11::safe[Rf_mkCharCE](record.text.c_str(), CE_NATIVE));
    ++at;
  }
  return result;
}

// A scope of its own for one call, closed on every way out of it.
class CallScope {
 public:
  CallScope() : depth_(scopes.size() + 1) {
    scopes.push_back(std::unique_ptr<RecordingScope>(new RecordingScope{{}, nullptr}));
    scopes.back()->previous = setReportSink(&scopes.back()->sink);
  }
  ~CallScope() {
    while (scopes.size() >= depth_) closeInnermost();
  }
  std::vector<Record> close() {
    while (scopes.size() > depth_) closeInnermost();
    return scopes.size() == depth_ ? closeInnermost() : std::vector<Record>();
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  std::size_t depth_;
};

}  // namespace

SEXP recordedCall(SEXP handle, const std::function<SEXP()>& entry) {
  return guarded([&]() -> SEXP {
    if (TYPEOF(handle) == EXTPTRSXP && R_ExternalPtrAddr(handle) == nullptr) return R_NilValue;
    CallScope scope;
    SEXP value = entry();
    ProtectScope protectValue(value);
    std::vector<Record> records = scope.close();
    SEXP reports = recordsList(records);
    if (reports == R_NilValue && value != R_NilValue) return value;
    ProtectScope protectReports(reports);
    SEXP both = allocVectorSafe(VECSXP, 2);
    SET_VECTOR_ELT(both, 0, value);
    SET_VECTOR_ELT(both, 1, reports);
    return both;
  });
}

extern "C" {

// Opens a recording scope; its depth, for qx_recorded_reports.
SEXP qx_record_reports() {
  return guarded([&]() -> SEXP {
    // Nothing can fail once the scope is open: R closes only the scopes it was told of.
    SEXP depth = allocVectorSafe(INTSXP, 1);
    scopes.push_back(std::unique_ptr<RecordingScope>(new RecordingScope{{}, nullptr}));
    scopes.back()->previous = setReportSink(&scopes.back()->sink);
    INTEGER(depth)[0] = static_cast<int>(scopes.size());
    return depth;
  });
}

// Closes the scope of that depth (and any left open inside it): list(kinds, texts) of what was
// reported in it, or NULL when nothing was, or when the scope is closed already.
SEXP qx_recorded_reports(SEXP depthArg) {
  return guarded([&]() -> SEXP {
    int depth;
    if (!argInt(depthArg, "depth", depth)) return R_NilValue;
    if (depth < 1 || static_cast<std::size_t>(depth) > scopes.size()) return R_NilValue;
    while (scopes.size() > static_cast<std::size_t>(depth)) closeInnermost();
    std::vector<Record> records = closeInnermost();
    return recordsList(records);
  });
}

}  // extern "C"

const R_CallMethodDef reportEntryPoints[] = {
    {"qx_record_reports", (DL_FUNC)&qx_record_reports, 0},
    {"qx_recorded_reports", (DL_FUNC)&qx_recorded_reports, 1},
    {nullptr, nullptr, 0}};
