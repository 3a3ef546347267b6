#pragma once

#include <cstring>
#include <type_traits>

#include "foundations/element_types.h"

// The element stored at the address, read at its own type and widened; CHAR is a signed byte
// whatever the platform's char.
inline double storedValue(const void* element, int type) {
  return withElementType(type, [element](auto kind) -> double {
    using E = decltype(kind);
    typename std::conditional<std::is_same<E, char>::value, signed char, E>::type value;
    std::memcpy(&value, element, sizeof value);
    return value;
  });
}
