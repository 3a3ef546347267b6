#include "progress.h"

#include <exception>

namespace {

ProgressReporter installed = nullptr;
ProgressScope* innermost = nullptr;
double reported = 0;  // the last fraction the reporter received in the outermost scope
// A reporter runs R code, which may start another long operation: its progress is not this
// one's, and reporting it would call the reporter back into itself.
bool reporting = false;

// A hundredth: finer steps would only cost the reporter's time. Less the rounding of the
// fractions, so that every hundredth is reported.
constexpr double reportStep = 0.01 - 1e-9;

struct Reporting {
  Reporting() { reporting = true; }
  ~Reporting() { reporting = false; }
};

void report(double fraction) {
  if (reported >= 1 || (fraction < 1 && fraction < reported + reportStep)) return;
  reported = fraction;
  Reporting during;
  installed(fraction);
}

}  // namespace

ProgressReporter setProgressReporter(ProgressReporter reporter) {
  ProgressReporter previous = installed;
  installed = reporter;
  return previous;
}

ProgressScope::ProgressScope(std::uint64_t total) : total_(total), enclosing_(innermost) {
  if (enclosing_ == nullptr) {
    from_ = 0;
    to_ = 1;
    reported = 0;
  } else {
    from_ = enclosing_->fraction();
    to_ = enclosing_->to_;
  }
  innermost = this;
}

ProgressScope::ProgressScope(std::uint64_t total, std::uint64_t units) : ProgressScope(total) {
  if (enclosing_ == nullptr) return;
  to_ = enclosing_->fractionAt(enclosing_->done_ + units);
  stepUnits_ = units;
}

ProgressScope::~ProgressScope() {
  innermost = enclosing_;
  // A step cut short by a failure or an interrupt is no progress of the enclosing scope.
  if (stepUnits_ != 0 && std::uncaught_exceptions() == 0) progressAdvance(stepUnits_);
}

double ProgressScope::fraction() const { return fractionAt(done_); }

double ProgressScope::fractionAt(std::uint64_t done) const {
  // The end exactly, so that the whole reads as 1; no work at all is done as soon as it starts.
  if (done >= total_) return to_;
  return from_ + (to_ - from_) * static_cast<double>(done) / static_cast<double>(total_);
}

void progressTo(std::uint64_t done) {
  if (innermost == nullptr) return;
  innermost->done_ = done;
  if (installed != nullptr && !reporting) report(innermost->fraction());
}

void progressAdvance(std::uint64_t units) {
  if (innermost != nullptr) progressTo(innermost->done_ + units);
}
