/*
 * Turns an element type code into the interval of doubles it can store, and blanks the values in a
 * buffer that fall outside it. fitToElementType looks the range up once, then tests each value in
 * place.
 */
#include "range_conversion.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "../foundations/element_types.h"

namespace {

template <class T>
ElementRange integerRange() {
  // The top value is held back as the missing marker, so signed char gives -128 to 126.
  return ElementRange{static_cast<double>(std::numeric_limits<T>::lowest()),
                      static_cast<double>(std::numeric_limits<T>::max()) - 1.0, true};
}

}  // namespace

ElementRange elementRange(int type) {
  switch (type) {
    case UNSIGNED_SHORT_INT:
      return integerRange<unsigned short>();
    case SHORT_INT:
      return integerRange<short>();
    case UNSIGNED_INT:
      return integerRange<unsigned int>();
    case INT:
      return integerRange<int>();
    case FLOAT:
      return ElementRange{-static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX), false};
    case DOUBLE:
      return ElementRange{-std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::infinity(), false};
    case CHAR:
      return integerRange<signed char>();
    case UNSIGNED_CHAR:
      return integerRange<unsigned char>();
    default:
      unknownTypeExit(type);
  }
}

std::size_t fitToElementType(int type, double* values, std::size_t count, std::size_t& first) {
  const ElementRange range = elementRange(type);
  std::size_t replaced = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double value = values[i];
    // NaN fails every range comparison, so without its own test it would be counted as replaced.
    // For CHAR, {5, NaN, 127, 1.5} returns 2 with first = 2.
    if (std::isnan(value) || fitsElementRange(range, value)) continue;
    if (replaced == 0) first = i;
    ++replaced;
    values[i] = std::numeric_limits<double>::quiet_NaN();
  }
  return replaced;
}
