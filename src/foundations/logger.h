#pragma once

#include <cstdint>
#include <string>

// A minimal output stream to the R console. Every streamed value is printed at once when
// the logger is enabled; there is no prefix and no buffering.
struct Logger {
  int level;
  bool enabled;

  Logger& operator<<(const char* text);
  Logger& operator<<(std::string text);
  Logger& operator<<(void* address);
  Logger& operator<<(double value);
  Logger& operator<<(int value);
  Logger& operator<<(unsigned int value);  // also the module's Index
  Logger& operator<<(long value);
  Logger& operator<<(unsigned long value);  // 64-bit byte positions and sizes
};

// Streaming this marker into a logger raises the error exit: an exception carrying the int 1.
// The R entry points catch it; nothing inside the core does.
struct ErrorExitMarker {};

[[noreturn]] void operator<<(Logger& logger, const ErrorExitMarker& marker);

// True when a trace logger (dbg, deepDbg, fmDbg, wrapperLog) is on and no TraceFilter holds
// traces back: whether writing the traces of a block of work can show anything.
bool tracesShown();

extern Logger inf;
extern Logger dbg;
extern Logger msg;
extern Logger testDbg;
extern Logger deepDbg;
extern Logger fmDbg;
extern Logger wrapperLog;
extern Logger errorLog;
extern ErrorExitMarker errorExit;
