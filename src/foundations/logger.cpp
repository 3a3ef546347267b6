/*
 * Turns each streamed value into text and passes it at once to the current report sink, labelled
 * with a kind that follows from which global logger was used. A disabled logger drops its text
 * before the sink is looked up.
 */
#include "logger.h"

#include <sstream>

#include "reports.h"

namespace {

// What a logger's output is to the caller: errorLog carries errors, and warnings while a
// WarningScope is open; msg carries progress; the debugging loggers carry traces.
ReportKind kindOf(const Logger& logger) {
  // Loggers are told apart by address, so a copy of errorLog would count as a trace logger.
  if (&logger == &errorLog) {
    return currentWarningCause() == WarningCause::none ? ReportKind::error : ReportKind::warning;
  }
  if (&logger == &msg) return ReportKind::progress;
  if (&logger == &inf || &logger == &testDbg) return ReportKind::info;
  return ReportKind::trace;
}

void print(const Logger& logger, const std::string& text) {
  if (logger.enabled) reportSink().write(kindOf(logger), currentWarningCause(), text);
}

template <class T>
Logger& streamValue(Logger& logger, T value) {
  // Each value gets a fresh stream with default formatting, so the double 1234567.0 prints as
  // 1.23457e+06.
  if (logger.enabled) {
    std::ostringstream out;
    out << value;
    print(logger, out.str());
  }
  return logger;
}

}  // namespace

Logger& Logger::operator<<(const char* text) {
  print(*this, text);
  return *this;
}
Logger& Logger::operator<<(std::string text) {
  print(*this, text);
  return *this;
}
Logger& Logger::operator<<(void* address) { return streamValue(*this, address); }
Logger& Logger::operator<<(double value) { return streamValue(*this, value); }
Logger& Logger::operator<<(int value) { return streamValue(*this, value); }
Logger& Logger::operator<<(unsigned int value) { return streamValue(*this, value); }
Logger& Logger::operator<<(long value) { return streamValue(*this, value); }
Logger& Logger::operator<<(unsigned long value) { return streamValue(*this, value); }

// Throws even when the logger is disabled, since enabled governs printing alone.
void operator<<(Logger&, const ErrorExitMarker&) { throw 1; }

bool tracesShown() {
  return (dbg.enabled || deepDbg.enabled || fmDbg.enabled || wrapperLog.enabled) &&
         !tracesHeldBack();
}

// Constant initialisers set these before any dynamic initialisation runs.
Logger inf = {0, true};
Logger dbg = {1, false};
Logger msg = {0, true};
Logger testDbg = {1, true};
Logger deepDbg = {1, false};
Logger fmDbg = {1, false};
Logger wrapperLog = {1, false};
Logger errorLog = {2, true};
ErrorExitMarker errorExit;
