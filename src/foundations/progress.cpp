#include "progress.h"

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

ProgressScope::~ProgressScope() { innermost = enclosing_; }

double ProgressScope::fraction() const {
  // The end exactly, so that the whole reads as 1; no work at all is done as soon as it starts.
  if (done_ >= total_) return to_;
  return from_ + (to_ - from_) * static_cast<double>(done_) / static_cast<double>(total_);
}

void progressTo(std::uint64_t done) {
  if (innermost == nullptr) return;
  innermost->done_ = done;
  if (installed != nullptr && !reporting) report(innermost->fraction());
}

void progressAdvance(std::uint64_t units) {
  if (innermost != nullptr) progressTo(innermost->done_ + units);
}
