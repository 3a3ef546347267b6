#include "interruption.h"

#include <chrono>

#include "work_threads.h"

namespace {

InterruptQuery installed = nullptr;
std::chrono::steady_clock::time_point lastAsked;

// Asking R runs its event loop; a block boundary can come every microsecond.
constexpr std::chrono::milliseconds askEvery(20);

}  // namespace

InterruptQuery setInterruptQuery(InterruptQuery query) {
  InterruptQuery previous = installed;
  installed = query;
  lastAsked = std::chrono::steady_clock::time_point();
  return previous;
}

void checkInterrupt() {
  expectOwningThread("an interrupt check");
  if (installed == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastAsked < askEvery) return;
  lastAsked = now;
  if (installed()) throw Interrupted{};
}
