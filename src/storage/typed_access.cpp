#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "../foundations/element_types.h"
#include "../foundations/logger.h"
#include "../foundations/reports.h"
#include "abstract_matrix.h"

namespace {

// The integer a value is truncated to before its low bits are kept: 64 bits for
// UNSIGNED_INT, so that all of 0 .. 4294967295 converts, 32 bits for the narrower ones.
template <class E>
using Intermediate = typename std::conditional<std::is_same<E, unsigned int>::value, std::int64_t,
                                               std::int32_t>::type;

// Converts a native value that is not missing. A value whose truncation falls outside the
// intermediate integer (infinities included) has no element to stand for it, so it is stored
// as missing rather than as invented bits; the loss test then reports it.
template <class E, class T>
E toElement(T src, E missing) {
  if constexpr (std::is_floating_point<E>::value) {
    if constexpr (std::is_same<E, float>::value) {
      // Beyond FLT_MAX plus half an ulp, rounding to nearest gives an infinity.
      if (std::fabs(static_cast<double>(src)) >= 0x1.ffffffp127) {
        return std::signbit(static_cast<double>(src)) ? -INFINITY : INFINITY;
      }
    }
    return static_cast<E>(src);
  } else {
    using Wide = Intermediate<E>;
    constexpr bool wide64 = std::is_same<Wide, std::int64_t>::value;
    constexpr double lowest = wide64 ? -0x1p63 : -0x1p31;
    constexpr double beyond = wide64 ? 0x1p63 : 0x1p31;
    const double whole = std::trunc(static_cast<double>(src));
    if (!(whole >= lowest && whole < beyond)) return missing;
    using UWide = typename std::make_unsigned<Wide>::type;
    return static_cast<E>(static_cast<UWide>(static_cast<Wide>(whole)));
  }
}

template <class E, class T>
bool lostInConversion(E stored, T src, E missing) {
  return static_cast<double>(stored) != static_cast<double>(src) || isMissingElement(stored, missing);
}

template <class T>
void warnLoss(T& src, int type) {
  WarningScope warning(WarningCause::precision);
  errorLog << "Loss of precision / loss of data during conversion from "
           << dataTypeToString(getDataType(src)) << " to " << dataTypeToString(type) << "."
           << "\n";
  errorLog << "Futher conversion warnings omitted."
           << "\n";
}

template <class E, class T>
void nativeToElements(char* dest, T* src, Index count, int type, bool& warningIssued) {
  const E missing = missingElement<E>(type);
  bool warned = warningIssued;
  for (Index i = 0; i < count; ++i) {
    const bool srcMissing = src[i] != src[i];
    E stored = srcMissing ? missing : toElement<E>(src[i], missing);
    std::memcpy(dest + std::size_t(i) * sizeof(E), &stored, sizeof(E));
    if (!warned && !srcMissing && lostInConversion(stored, src[i], missing)) {
      warnLoss(src[i], type);
      warned = warningIssued = true;
    }
  }
}

template <class E, class T>
void elementsToNative(T* dest, const char* src, Index count, int type, T nan) {
  if constexpr (std::is_same<E, T>::value && std::is_floating_point<T>::value) {
    // Read into the values themselves: only the missing ones change, and a loop that only
    // compares runs at the speed of memory.
    if (static_cast<const void*>(dest) == static_cast<const void*>(src)) {
      // Most variables hold no missing value: one pass that only looks, with four independent
      // chains of comparisons, and the fixing pass only where it found one.
      Index i = 0;
      for (; i + 512 <= count; i += 512) {
        int a = 0, b = 0, c = 0, d = 0;
        const T* x = dest + i;
        for (Index k = 0; k < 512; k += 4) {
          a |= x[k] != x[k];
          b |= x[k + 1] != x[k + 1];
          c |= x[k + 2] != x[k + 2];
          d |= x[k + 3] != x[k + 3];
        }
        if ((a | b | c | d) == 0) continue;
        for (Index k = 0; k < 512; ++k) {
          if (dest[i + k] != dest[i + k]) dest[i + k] = nan;
        }
      }
      for (; i < count; ++i) {
        if (dest[i] != dest[i]) dest[i] = nan;
      }
      return;
    }
  }
  const E missing = missingElement<E>(type);
  for (Index i = 0; i < count; ++i) {
    E element;
    std::memcpy(&element, src + std::size_t(i) * sizeof(E), sizeof(E));
    dest[i] = isMissingElement(element, missing) ? nan : static_cast<T>(element);
  }
}

// The stored representation of a native element type: CHAR is read as signed whatever the
// platform's char.
template <class E>
using Stored = typename std::conditional<std::is_same<E, char>::value, signed char, E>::type;

template <class T>
void toElements(char* dest, T* src, Index count, int type, bool& warningIssued) {
  if (count == 0) return;
  withElementType(type, [&](auto element) {
    nativeToElements<Stored<decltype(element)>>(dest, src, count, type, warningIssued);
  });
}

// Missing elements become `missingAs`.
template <class T>
void toNative(T* dest, const char* src, Index count, int type, T missingAs) {
  if (count == 0) return;
  withElementType(type, [&](auto element) {
    elementsToNative<Stored<decltype(element)>>(dest, src, count, type, missingAs);
  });
}

// Elements of this type are values of T already: read straight into the values and converted
// in place (only the missing ones change).
template <class T>
bool storedAsNative(int type, unsigned short width) {
  return width == sizeof(T) && ((std::is_same<T, double>::value && type == DOUBLE) ||
                                (std::is_same<T, float>::value && type == FLOAT));
}

template <class T>
T notANumber() {
  T nan;
  setNan(nan);
  return nan;
}

// A zero-filled element buffer; a failed allocation is reported under the operation's name.
// writeVariableAs has always ended its message without a line end.
std::unique_ptr<char[]> elementBuffer(std::size_t bytes, const char* operation,
                                      const char* ending = "\n") {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[bytes]());
  if (!buffer) {
    errorLog << operation << " allocation error" << ending;
    errorLog << errorExit;
  }
  return buffer;
}

}  // namespace

template <class T>
void performCast(void* dest, T& src, int type, bool& warningIssued) {
  toElements(static_cast<char*>(dest), &src, 1, type, warningIssued);
}

template <class T>
void performCast(T& dest, void* src, int type, bool&) {
  toNative(&dest, static_cast<const char*>(src), 1, type, notANumber<T>());
}

template <class T>
void AbstractMatrix::readVariableAs(Index varIdx, T* outvec) {
  readVariableAs(varIdx, outvec, notANumber<T>());
}

template <class T>
void AbstractMatrix::readVariableAs(Index varIdx, T* outvec, T missingAs) {
  const Index count = getNumObservations();
  const int type = getElementType();
  // Read straight into the values when they have the stored type, converted in place.
  if (storedAsNative<T>(type, getElementSize())) {
    readVariableDirect(varIdx, outvec);
    toNative(outvec, reinterpret_cast<const char*>(outvec), count, type, missingAs);
    return;
  }
  std::unique_ptr<char[]> buffer =
      elementBuffer(std::size_t(getElementSize()) * count, "readVariableAs");
  readVariableDirect(varIdx, buffer.get());
  toNative(outvec, buffer.get(), count, getElementType(), missingAs);
}

template <class T>
void AbstractMatrix::readElementBlockAs(const Index* varIndexes, Index varCount,
                                        const Index* obsIndexes, Index obsCount, T* out,
                                        T missingAs) {
  if (varCount == 0 || obsCount == 0) return;
  const int type = getElementType();
  if (storedAsNative<T>(type, getElementSize())) {
    readElementBlock(varIndexes, varCount, obsIndexes, obsCount, out);
    toNative(out, reinterpret_cast<const char*>(out), varCount * obsCount, type, missingAs);
    return;
  }
  const std::size_t width = getElementSize();
  // The variables go in groups whose elements take about a megabyte, read in one call each.
  const std::size_t perVariable = width * obsCount;
  const std::size_t groupSize =
      perVariable >= (std::size_t(1) << 20) ? 1 : (std::size_t(1) << 20) / perVariable;
  const Index group = static_cast<Index>(groupSize < varCount ? groupSize : varCount);
  std::unique_ptr<char[]> buffer = elementBuffer(perVariable * group, "readElementBlockAs");
  for (Index k = 0; k < varCount; k += group) {
    const Index these = varCount - k < group ? varCount - k : group;
    readElementBlock(varIndexes + k, these, obsIndexes, obsCount, buffer.get());
    toNative(out + std::size_t(k) * obsCount, buffer.get(), these * obsCount, type, missingAs);
  }
}

template <class T>
void AbstractMatrix::readElementRunAs(Index varIdx, Index firstObs, Index count, T* out,
                                      T missingAs) {
  if (count == 0) return;
  const int type = getElementType();
  if (storedAsNative<T>(type, getElementSize())) {
    readElementRun(varIdx, firstObs, count, out);
    toNative(out, reinterpret_cast<const char*>(out), count, type, missingAs);
    return;
  }
  std::unique_ptr<char[]> buffer =
      elementBuffer(std::size_t(getElementSize()) * count, "readElementRunAs");
  readElementRun(varIdx, firstObs, count, buffer.get());
  toNative(out, buffer.get(), count, getElementType(), missingAs);
}

template <class T>
void AbstractMatrix::writeVariableAs(Index varIdx, T* datavec) {
  const Index count = getNumObservations();
  std::unique_ptr<char[]> buffer =
      elementBuffer(std::size_t(getElementSize()) * count, "writeVariableAs", "");
  toElements(buffer.get(), datavec, count, getElementType(), castWarningIssued);
  writeVariable(varIdx, buffer.get());
}

template <class T>
void AbstractMatrix::readElementAs(Index varIdx, Index obsIdx, T& out) {
  // Every element type fits: no allocation for one element.
  alignas(8) char element[8] = {};
  readElement(varIdx, obsIdx, element);
  performCast(out, element, getElementType(), castWarningIssued);
}

template <class T>
void AbstractMatrix::writeElementAs(Index varIdx, Index obsIdx, T& data) {
  deepDbg << "AbstractMatrix.writeElementAs(" << varIdx << "," << obsIdx << ","
          << static_cast<double>(data) << ")"
          << "Alloc getElementSize() = " << static_cast<int>(getElementSize()) << "\n";
  std::unique_ptr<char[]> buffer = elementBuffer(getElementSize(), "writeElementAs");
  deepDbg << "Perform cast"
          << "\n";
  performCast(buffer.get(), data, getElementType(), castWarningIssued);
  writeElement(varIdx, obsIdx, buffer.get());
}

void doublesToElements(char* dest, const double* src, Index count, int type) {
  bool noWarning = true;
  toElements(dest, const_cast<double*>(src), count, type, noWarning);
}

template void AbstractMatrix::readVariableAs<double>(Index, double*);
template void AbstractMatrix::readVariableAs<double>(Index, double*, double);
template void AbstractMatrix::writeVariableAs<double>(Index, double*);
template void AbstractMatrix::readElementAs<double>(Index, Index, double&);
template void AbstractMatrix::readElementBlockAs<double>(const Index*, Index, const Index*, Index,
                                                         double*, double);
template void AbstractMatrix::readElementRunAs<double>(Index, Index, Index, double*, double);
template void AbstractMatrix::writeElementAs<double>(Index, Index, double&);
template void performCast<double>(void*, double&, int, bool&);
template void performCast<double>(double&, void*, int, bool&);
