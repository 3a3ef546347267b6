/*
 * Records text passed to Rprintf in one string that lives as long as the process, so tests can
 * search what was printed and empty it between checks.
 */
#include "console_shim.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

std::string& consoleText() {
  static std::string text;
  return text;
}

void clearConsole() { consoleText().clear(); }

extern "C" void Rprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Formatting uses up an argument list, so the length is measured on a copy.
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length > 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    consoleText().append(buffer.data(), static_cast<size_t>(length));
  }
  va_end(args);
}
