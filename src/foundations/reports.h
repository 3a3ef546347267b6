#pragma once

#include <string>

// What the module tells its caller, by kind, so that a caller can act on a report without
// reading its wording. The loggers and the entry points' own reports all go to the current sink.
enum class ReportKind {
  error,     // why an operation failed
  failure,   // an entry point's closing summary of a failure, naming the entry point
  released,  // an entry point was given a released handle
  warning,   // the work went on; `WarningCause` says why it warns
  progress,  // progress of a long operation (msg)
  trace,     // debugging traces (dbg, deepDbg, fmDbg, wrapperLog)
  info       // inf and testDbg, kept for other native code
};

enum class WarningCause { none, precision, nameCut, namesFile, recovered };

class ReportSink {
 public:
  virtual ~ReportSink() = default;
  // One piece of text as it is streamed; the pieces of one message arrive one after another.
  virtual void write(ReportKind kind, WarningCause cause, const std::string& text) = 0;
};

// The sink in use; the console (R's Rprintf) unless another was installed.
ReportSink& reportSink();
// Installs a sink (null: the console) and returns the one it replaces.
ReportSink* setReportSink(ReportSink* sink);
ReportSink& consoleSink();

// While a scope lives, what is streamed into errorLog is a warning of the given cause rather
// than an error. A new scope starts a new report.
class WarningScope {
 public:
  explicit WarningScope(WarningCause cause);
  ~WarningScope();
  WarningScope(const WarningScope&) = delete;
  WarningScope& operator=(const WarningScope&) = delete;

 private:
  WarningCause previous_;
};

WarningCause currentWarningCause();

// While a scope lives, traces are held back and every other report passes to the sink it found:
// a fast path that reads through another matrix in blocks writes the traces of what it read
// itself, in the order of the plain path, once the block is read.
class TraceFilter : public ReportSink {
 public:
  TraceFilter();
  ~TraceFilter() override;
  TraceFilter(const TraceFilter&) = delete;
  TraceFilter& operator=(const TraceFilter&) = delete;
  void write(ReportKind kind, WarningCause cause, const std::string& text) override;

 private:
  ReportSink* previous_;
};

// True while a TraceFilter holds traces back.
bool tracesHeldBack();

// While a scope lives, every report is dropped: for a fast attempt that, should it fail, is
// repeated on the plain path, which then says why exactly once.
class SilentScope {
 public:
  SilentScope();
  ~SilentScope();
  SilentScope(const SilentScope&) = delete;
  SilentScope& operator=(const SilentScope&) = delete;

 private:
  ReportSink* previous_;
};
