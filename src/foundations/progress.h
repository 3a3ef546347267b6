#pragma once

#include <cstdint>

// Long operations tell how far they are at block boundaries, on the calling thread only (never
// from worker threads). The R interface installs a reporter for the length of one call;
// without one nothing is reported, and telling costs a test of a pointer.
//
//   ProgressScope progress(totalLines);  // at the start of the operation
//   ...
//   progressAdvance(batchLines);         // after each batch
//
// The reporter receives the fraction of the work done, 0 to 1: growing, by at least a
// hundredth between two reports, and 1 once the whole is done.
using ProgressReporter = void (*)(double fraction);

// Installs the reporter (null: none) and returns the one it replaces.
ProgressReporter setProgressReporter(ProgressReporter reporter);

// One operation of `total` units of work (lines, blocks), for the lifetime of the scope. A scope
// opened inside another stands for what is left of the enclosing one, so that an import followed
// by its transposition is one progression from 0 to 1.
class ProgressScope {
 public:
  explicit ProgressScope(std::uint64_t total);
  // A step of the enclosing scope: `units` of its work, no more (the whole of what is left
  // without an enclosing scope). The enclosing scope advances by them when the step ends.
  ProgressScope(std::uint64_t total, std::uint64_t units);
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  friend void progressTo(std::uint64_t done);
  friend void progressAdvance(std::uint64_t units);
  double fraction() const;
  double fractionAt(std::uint64_t done) const;

  std::uint64_t total_;
  std::uint64_t done_ = 0;
  // The part of the outermost operation this one covers.
  double from_;
  double to_;
  ProgressScope* enclosing_;
  // Units of the enclosing scope to advance by when this one ends: 0 for an ordinary scope.
  std::uint64_t stepUnits_ = 0;
};

// `done` units of the innermost open scope are done / `units` more are; nothing without a scope.
void progressTo(std::uint64_t done);
void progressAdvance(std::uint64_t units);
