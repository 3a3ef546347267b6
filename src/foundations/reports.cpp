#include "reports.h"

#include "work_threads.h"

// Provided by R, or by the console stand-in of the C++ tests.
extern "C" void Rprintf(const char* format, ...);

namespace {

class ConsoleSink : public ReportSink {
 public:
  void write(ReportKind, WarningCause, const std::string& text) override {
    // The text is always an argument, never the format: a '%' in a message prints as itself.
    Rprintf("%s", text.c_str());
  }
};

class DroppingSink : public ReportSink {
 public:
  void write(ReportKind, WarningCause, const std::string&) override {}
};

ConsoleSink console;
DroppingSink dropping;
ReportSink* installed = nullptr;
WarningCause warningCause = WarningCause::none;

}  // namespace

ReportSink& consoleSink() { return console; }

ReportSink& reportSink() {
  expectOwningThread("a report");
  return installed ? *installed : console;
}

ReportSink* setReportSink(ReportSink* sink) {
  ReportSink* previous = installed;
  installed = sink;
  return previous;
}

WarningScope::WarningScope(WarningCause cause) : previous_(warningCause) {
  warningCause = cause;
  // An empty piece marks where the warning starts, so that a sink that gathers whole reports
  // does not join it to an error or warning streamed just before.
  reportSink().write(ReportKind::warning, cause, std::string());
}

WarningScope::~WarningScope() { warningCause = previous_; }

WarningCause currentWarningCause() { return warningCause; }

namespace {

int traceFilters = 0;

}  // namespace

TraceFilter::TraceFilter() : previous_(setReportSink(this)) { ++traceFilters; }

TraceFilter::~TraceFilter() {
  --traceFilters;
  setReportSink(previous_);
}

void TraceFilter::write(ReportKind kind, WarningCause cause, const std::string& text) {
  if (kind != ReportKind::trace) (previous_ ? *previous_ : console).write(kind, cause, text);
}

bool tracesHeldBack() { return traceFilters > 0; }

SilentScope::SilentScope() : previous_(setReportSink(&dropping)) {}

SilentScope::~SilentScope() { setReportSink(previous_); }
