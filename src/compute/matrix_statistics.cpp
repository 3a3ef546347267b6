#include "matrix_statistics.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "../foundations/interruption.h"
#include "../foundations/logger.h"

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Running sums of one slot. The centred sum of squares (m2) is kept around the running mean,
// which stays accurate where a sum of squares would cancel.
struct Accumulator {
  double count = 0;
  double missing = 0;
  long double sum = 0;
  double mean = 0;
  double m2 = 0;
  double minimum = infinity;
  double maximum = -infinity;

  void add(double x) {
    if (std::isnan(x)) {
      ++missing;
      return;
    }
    ++count;
    sum += x;
    const double delta = x - mean;
    mean += delta / count;
    m2 += delta * (x - mean);
    if (x < minimum) minimum = x;
    if (x > maximum) maximum = x;
  }

  // Joins the sums of another set of values, as if they had been added one by one.
  void merge(const Accumulator& other) {
    missing += other.missing;
    if (other.count == 0) return;
    const double total = count + other.count;
    const double delta = other.mean - mean;
    m2 += other.m2 + delta * delta * count * other.count / total;
    mean += delta * other.count / total;
    count = total;
    sum += other.sum;
    if (other.minimum < minimum) minimum = other.minimum;
    if (other.maximum > maximum) maximum = other.maximum;
  }
};

// The sums of one column in memory: the mean first, then the squares around it.
Accumulator summariseColumn(const std::vector<double>& column) {
  Accumulator a;
  for (double x : column) {
    if (std::isnan(x)) {
      ++a.missing;
      continue;
    }
    ++a.count;
    a.sum += x;
    if (x < a.minimum) a.minimum = x;
    if (x > a.maximum) a.maximum = x;
  }
  if (a.count == 0) return a;
  a.mean = static_cast<double>(a.sum / a.count);
  for (double x : column) {
    if (std::isnan(x)) continue;
    const double d = x - a.mean;
    a.m2 += d * d;
  }
  return a;
}

MarginStatistics finish(const std::vector<Accumulator>& slots, bool removeMissing) {
  MarginStatistics s;
  for (const Accumulator& a : slots) {
    s.count.push_back(a.count);
    s.missing.push_back(a.missing);
    if (a.missing > 0 && !removeMissing) {
      for (auto* v : {&s.sum, &s.mean, &s.variance, &s.minimum, &s.maximum}) {
        v->push_back(notANumber);
      }
      continue;
    }
    s.sum.push_back(static_cast<double>(a.sum));
    // The mean from the sum, not the running mean, so that an infinite value gives an infinite
    // mean rather than NaN.
    s.mean.push_back(a.count > 0 ? static_cast<double>(a.sum / a.count) : notANumber);
    s.variance.push_back(a.count > 1 ? a.m2 / (a.count - 1) : notANumber);
    s.minimum.push_back(a.minimum);
    s.maximum.push_back(a.maximum);
  }
  return s;
}

}  // namespace

MarginStatistics marginStatistics(AbstractMatrix& matrix, int margin, bool removeMissing) {
  if (margin < 0 || margin > 2) {
    errorLog << "The margin " << margin
             << " is none of 0 (the whole matrix), 1 (rows) and 2 (columns)."
             << "\n";
    errorLog << errorExit;
  }
  const Index numObservations = matrix.getNumObservations();
  const Index numVariables = matrix.getNumVariables();
  const std::size_t numSlots = margin == 1 ? numObservations : margin == 2 ? numVariables : 1;
  std::vector<Accumulator> slots(numSlots);
  std::vector<double> column(numObservations);
  for (Index v = 0; v < numVariables; ++v) {
    checkInterrupt();
    matrix.readVariableAs(v, column.data());
    if (margin == 1) {
      for (Index i = 0; i < numObservations; ++i) slots[i].add(column[i]);
    } else if (margin == 2) {
      slots[v] = summariseColumn(column);
    } else {
      slots[0].merge(summariseColumn(column));
    }
  }
  return finish(slots, removeMissing);
}
