#pragma once

#include <exception>
#include <thread>
#include <vector>

#include "types.h"

// Reports and interrupt questions belong to the thread that loaded the module (R's own); a
// worker that reaches either is a fault. Builds with QUENDRIX_THREAD_CHECKS (the C++ tests) stop
// at once where it happens; elsewhere the check costs nothing.
void expectOwningThread(const char* what);

// The number of threads that text import and text export share their work among. 1 does all of
// it on the calling thread.
Index textThreads();

// Sets the number of threads, at least 1; returns the number set before.
Index setTextThreads(Index threads);

// The cores of the machine, at most 8: more rarely pay for themselves on a text table.
Index defaultTextThreads();

// Runs work(part) for every part in [0, parts), part 0 on the calling thread and each other one
// on a thread of its own. Workers must not print or ask for interrupts: both belong to the
// calling thread. The first exception of any part is rethrown here once every part has ended; a
// thread that can not be started has its part run here.
template <class Work>
void runParts(Index parts, const Work& work) {
  std::vector<std::exception_ptr> errors(parts);
  auto guardedPart = [&work, &errors](Index part) {
    try {
      work(part);
    } catch (...) {
      errors[part] = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  std::vector<Index> inlineParts;
  for (Index part = 1; part < parts; ++part) {
    try {
      workers.emplace_back(guardedPart, part);
    } catch (...) {
      inlineParts.push_back(part);
    }
  }
  if (parts > 0) guardedPart(0);
  for (Index part : inlineParts) guardedPart(part);
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}
