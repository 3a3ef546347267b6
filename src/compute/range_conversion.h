#pragma once

#include <cmath>
#include <cstddef>

// The values an element type stores unchanged. An integer type holds the whole numbers from its
// smallest value to one below its largest, which is its missing-value marker; FLOAT holds every
// magnitude up to its largest finite value (and the infinities), rounded to single precision;
// DOUBLE holds everything.
struct ElementRange {
  double lowest;
  double highest;
  bool wholeNumbers;
};

// The range of a type code; an unknown code takes the error exit.
ElementRange elementRange(int type);

// Whether the type of `range` stores value unchanged (NaN aside: it is the missing value).
inline bool fitsElementRange(const ElementRange& range, double value) {
  if (range.wholeNumbers) {
    return value >= range.lowest && value <= range.highest && value == std::trunc(value);
  }
  // Infinities are values of the floating-point types; a finite value beyond FLOAT's largest
  // would silently become one.
  return std::isinf(value) || (value >= range.lowest && value <= range.highest);
}

// Replaces every value that the element type cannot store by NaN, so that it is written as the
// missing value instead of wrapping: a value outside the range, or with a fraction for an
// integer type. NaN stays NaN and is not counted. Returns how many values were replaced; the
// position of the first goes to `first` (untouched when none was).
std::size_t fitToElementType(int type, double* values, std::size_t count, std::size_t& first);
