#pragma once

#include <cctype>
#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

// Fast conversions between one element and its text that give exactly what the element's scan
// format (sscanf) and print format (snprintf) give. Each takes the common forms itself and hands
// every form it cannot prove equal to the C library, so the fast paths change speed only.

namespace element_text {

enum class Scan { value, nothing, unsure };

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The scan formats skip the white space of the locale, as isspace sees it.
inline const char* skipSpace(const char* p, const char* end) {
  // Words of a table mostly start with a digit or a sign, which no locale counts as white space.
  while (p < end && !isDigit(*p) && *p != '-' && std::isspace(static_cast<unsigned char>(*p))) {
    ++p;
  }
  return p;
}

inline int digitValue(char c, int base) {
  int d;
  if (c >= '0' && c <= '9') {
    d = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    d = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    d = c - 'A' + 10;
  } else {
    return -1;
  }
  return d < base ? d : -1;
}

// The bits an integer conversion holds before it is narrowed to its destination: the long of
// strtol (signed conversions) or the unsigned long of strtoul, applied to the characters the scan
// collects: blanks skipped, a sign, with autoBase ("%i") a 0x or 0 prefix, then digits. Overflow
// clamps as those functions do; narrowing then keeps the low bits.
inline Scan scanIntegerBits(const char* p, const char* end, bool isSigned, bool autoBase,
                            unsigned long& bits) {
  p = skipSpace(p, end);
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) {
    negative = *p == '-';
    ++p;
  }
  int base = autoBase ? 0 : 10;
  bool any = false;
  if (p < end && *p == '0') {
    any = true;
    ++p;
    if (base == 0) {
      if (p < end && (*p == 'x' || *p == 'X')) {
        base = 16;
        ++p;
      } else {
        base = 8;
      }
    }
  }
  if (base == 0) base = 10;
  constexpr unsigned long longMax = static_cast<unsigned long>(std::numeric_limits<long>::max());
  const unsigned long limit =
      isSigned ? (negative ? longMax + 1 : longMax) : std::numeric_limits<unsigned long>::max();
  unsigned long magnitude = 0;
  bool overflow = false;
  for (; p < end; ++p) {
    const int d = digitValue(*p, base);
    if (d < 0) break;
    any = true;
    if (!overflow) {
      if (magnitude > (limit - static_cast<unsigned long>(d)) / static_cast<unsigned long>(base)) {
        overflow = true;
      } else {
        magnitude = magnitude * base + d;
      }
    }
  }
  if (!any) return Scan::nothing;
  if (overflow) {
    bits = isSigned ? (negative ? longMax + 1 : longMax) : limit;
  } else {
    bits = negative ? 0UL - magnitude : magnitude;
  }
  return Scan::value;
}

// Powers of ten that double and float hold exactly.
constexpr double exactPowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr float exactFloatPowersOfTen[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                             1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// m * 10^e with one rounding, which is the correctly rounded value, when m and 10^e are exact in
// F: m up to 2^53 (2^24 for float) and |e| up to 22 (10). False otherwise, and false where the
// arithmetic may be carried out in a wider type, which would round twice. The common decimals of
// a text table take this path; from_chars alone halves the speed of a one-thread import.
template <class F>
bool exactDecimal(std::uint64_t m, long e, bool negative, F& out) {
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
  constexpr bool isDouble = std::is_same_v<F, double>;
  constexpr std::uint64_t mantissaLimit = isDouble ? (1ULL << 53) : (1ULL << 24);
  constexpr long exponentLimit = isDouble ? 22 : 10;
  if (m > mantissaLimit || e < -exponentLimit || e > exponentLimit) return false;
  F value = static_cast<F>(m);
  const F power = isDouble ? static_cast<F>(exactPowersOfTen[e < 0 ? -e : e])
                           : static_cast<F>(exactFloatPowersOfTen[e < 0 ? -e : e]);
  value = e < 0 ? value / power : value * power;
  out = negative ? -value : value;
  return true;
#else
  (void)m;
  (void)e;
  (void)negative;
  (void)out;
  return false;
#endif
}

// The decimal forms, [sign] digits [. digits] [e [sign] digits], are converted with correct
// rounding, as strtod and strtof convert them; hexadecimal, infinity, NaN, a result out of range
// and any form without a digit are left to the scan format. With a value, *stop (when asked for)
// is where the form ended.
template <class F>
Scan scanDecimalFloat(const char* p, const char* end, F& out, const char** stop = nullptr) {
  p = skipSpace(p, end);
  // from_chars takes a minus but no plus.
  const char* begin = p < end && *p == '+' ? p + 1 : p;
  const bool negative = p < end && *p == '-';
  const char* q = p < end && (*p == '+' || *p == '-') ? p + 1 : p;
  const char* mantissa = q;
  // The significant digits, from the first that is not 0, as long as 19 of them fit.
  std::uint64_t m = 0;
  int significant = 0;
  bool exact = true;
  long scale = 0;
  auto take = [&](char c) {
    if (m == 0 && c == '0') return;
    if (significant == 19) {
      exact = false;
      return;
    }
    m = m * 10 + static_cast<std::uint64_t>(c - '0');
    ++significant;
  };
  while (q < end && isDigit(*q)) take(*q++);
  bool digits = q > mantissa;
  if (digits && *mantissa == '0' && q == mantissa + 1 && q < end && (*q == 'x' || *q == 'X')) {
    return Scan::unsure;
  }
  if (q < end && *q == '.') {
    const char* fraction = ++q;
    while (q < end && isDigit(*q)) {
      take(*q++);
      --scale;
    }
    digits = digits || q > fraction;
  }
  if (!digits) return Scan::unsure;
  long exponent = 0;
  if (q < end && (*q == 'e' || *q == 'E')) {
    const char* r = q + 1;
    const bool negativeExponent = r < end && *r == '-';
    if (r < end && (*r == '-' || *r == '+')) ++r;
    if (r < end && isDigit(*r)) {
      q = r;
      for (; q < end && isDigit(*q); ++q) {
        if (exponent < 100000) exponent = exponent * 10 + (*q - '0');
      }
      if (negativeExponent) exponent = -exponent;
    }
  }
  if (stop != nullptr) *stop = q;
  if (exact && exactDecimal(m, scale + exponent, negative, out)) return Scan::value;
  F value;
  const std::from_chars_result got = std::from_chars(begin, q, value);
  if (got.ec != std::errc() || got.ptr != q) return Scan::unsure;
  out = value;
  return Scan::value;
}

// True while numbers use the decimal point '.', the only one the decimal forms know.
inline bool plainDecimalPoint() {
  const char* point = std::localeconv()->decimal_point;
  return point[0] == '.' && point[1] == '\0';
}

}  // namespace element_text

// Parses the words of one element type as parseElementText does with the type's scan format:
// the missing-value word wins, unscannable text is missing. Set up once per run of words.
template <class T>
class ElementParser {
 public:
  ElementParser(const std::string& nanString, T missing)
      : nanString_(nanString), missing_(missing), plainPoint_(element_text::plainDecimalPoint()) {}

  // word[0, length) followed by a NUL, as the C library's scan needs it for the unsure forms.
  void parse(const char* word, std::size_t length, const char* format, T& out) const {
    if (length == nanString_.size() && std::memcmp(word, nanString_.data(), length) == 0) {
      out = missing_;
      return;
    }
    using element_text::Scan;
    const char* end = word + length;
    if constexpr (std::is_floating_point_v<T>) {
      if (plainPoint_) {
        Scan got = element_text::scanDecimalFloat(word, end, out);
        if (got == Scan::value) return;
      }
      if (std::sscanf(word, format, &out) != 1) out = missing_;
    } else {
      // The 8-bit types scan with "%i" into an int and keep its low byte.
      constexpr bool eightBit = sizeof(T) == 1;
      constexpr bool isSigned = eightBit || std::is_signed_v<T>;
      unsigned long bits = 0;
      if (element_text::scanIntegerBits(word, end, isSigned, eightBit, bits) != Scan::value) {
        out = missing_;
      } else if constexpr (eightBit) {
        out = static_cast<T>(static_cast<unsigned char>(bits & 0xFF));
      } else {
        out = static_cast<T>(bits);
      }
    }
  }

 private:
  std::string nanString_;
  T missing_;
  bool plainPoint_;
};

namespace element_text {

// Integers in decimal, as "%d", "%u", "%hd" and "%hu" print them.
// The buffer at `at` holds the sign and the 20 digits of any 64-bit integer.
template <class I>
char* printInteger(char* at, I value) {
  return std::to_chars(at, at + 21, value).ptr;
}

// "%f" of a double: six digits after the point, rounded from the exact binary value. The product
// x * 1e6 is within a 2^-11 of the exact one while it stays below 2^42, so rounding it to the
// nearest integer gives the exact rounding whenever it lies farther than that from a half; the
// rest (near halves, ties, large values, infinities) go to snprintf. Returns null for those.
inline char* printFixedSix(char* at, double value) {
  constexpr double bound = 4398046511104.0;  // 2^42
  const double scaled = std::fabs(value) * 1e6;
  if (!(scaled < bound)) return nullptr;
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;
  constexpr double margin = 1.0 / 1024;
  if (std::fabs(fraction - 0.5) <= margin) return nullptr;
  const unsigned long long units =
      static_cast<unsigned long long>(whole) + (fraction > 0.5 ? 1ULL : 0ULL);
  if (std::signbit(value)) *at++ = '-';
  at = printInteger(at, units / 1000000ULL);
  *at++ = '.';
  unsigned long long micro = units % 1000000ULL;
  for (int k = 5; k >= 0; --k) {
    at[k] = static_cast<char>('0' + micro % 10);
    micro /= 10;
  }
  return at + 6;
}

// The eight decimal digits of value (below 10^8), leading zeros included, two at a time.
inline void printEightDigits(char* at, std::uint32_t value) {
  static constexpr char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  const std::uint32_t high = value / 10000;
  const std::uint32_t low = value % 10000;
  std::memcpy(at, pairs + 2 * (high / 100), 2);
  std::memcpy(at + 2, pairs + 2 * (high % 100), 2);
  std::memcpy(at + 4, pairs + 2 * (low / 100), 2);
  std::memcpy(at + 6, pairs + 2 * (low % 100), 2);
}

// std::to_chars(value)'s text, the shortest that reads back to the same double, for the common
// values: finite, |value| from 1e-5 to below 1e15, with at most 15 significant digits. The
// value is rounded to 15 significant digits, m / 10^d (d decimals); when that reads back (m and
// 10^d are exact, so m / 10^d is the one correct rounding that reading the decimal gives), it
// is the only 15-digit decimal that does, so the shortest form is it without its trailing
// zeros. Then the shorter of the fixed and the exponent form is written, the fixed on a tie, as
// to_chars chooses. Returns null for every other value, and where the decimal exponent was
// misjudged.
inline char* printShortestDecimal(char* at, double value) {
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-5 && magnitude < 1e15)) return nullptr;
  constexpr double powers[] = {1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0,  1e1,  1e2,  1e3,  1e4, 1e5,
                               1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::uint64_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int binary = static_cast<int>(bits >> 52) - 1023;  // magnitude is normal here
  // floor(log10(2^binary)), then one step up where the value reaches the next power.
  int leading = (binary * 78913) >> 18;
  if (leading < -5) leading = -5;
  if (leading < 14 && magnitude >= powers[leading + 6]) ++leading;
  int decimals = 14 - leading;
  if (decimals < 0 || decimals > 22) return nullptr;
  const double scale = exactPowersOfTen[decimals];
  const double scaled = magnitude * scale;
  if (!(scaled < 1e15)) return nullptr;
  // Rounded by truncation, which the baseline instruction set has (floor may be a call); the
  // sum is exact below 2^52.
  const unsigned long long kept = static_cast<unsigned long long>(scaled + 0.5);
  if (static_cast<double>(kept) / scale != magnitude) return nullptr;
  // The digits of m, 14 or 15 of them, in two halves of 8 side by side; then its trailing zeros
  // dropped, decimals first (eight at a time where the lower half is all zeros).
  char buffer[16];
  const std::uint32_t low = static_cast<std::uint32_t>(kept % 100000000ULL);
  printEightDigits(buffer, static_cast<std::uint32_t>(kept / 100000000ULL));
  printEightDigits(buffer + 8, low);
  const int count = kept >= 100000000000000ULL ? 15 : 14;
  const char* const digits = buffer + 16 - count;
  int length = count;
  if (low == 0 && decimals >= 8) {
    length -= 8;
    decimals -= 8;
  }
  while (decimals > 0 && digits[length - 1] == '0') {
    --length;
    --decimals;
  }
  int significant = length;
  if (decimals == 0) {
    while (significant > 1 && digits[significant - 1] == '0') --significant;
  }
  const int exponent = length - decimals - 1;  // of the leading digit
  const int fixedLength = (exponent >= 0 ? length : decimals + 1) + (decimals > 0 ? 1 : 0);
  const int exponentLength = significant + (significant > 1 ? 1 : 0) + 4;
  if (std::signbit(value)) *at++ = '-';
  if (fixedLength <= exponentLength) {
    if (exponent >= 0) {
      const int whole = length - decimals;
      std::memcpy(at, digits, static_cast<std::size_t>(whole));
      at += whole;
      if (decimals > 0) {
        *at++ = '.';
        std::memcpy(at, digits + whole, static_cast<std::size_t>(decimals));
        at += decimals;
      }
    } else {
      *at++ = '0';
      *at++ = '.';
      for (int k = 0; k < decimals - length; ++k) *at++ = '0';
      std::memcpy(at, digits, static_cast<std::size_t>(length));
      at += length;
    }
    return at;
  }
  *at++ = digits[0];
  if (significant > 1) {
    *at++ = '.';
    std::memcpy(at, digits + 1, static_cast<std::size_t>(significant - 1));
    at += significant - 1;
  }
  *at++ = 'e';
  *at++ = exponent < 0 ? '-' : '+';
  const int power = exponent < 0 ? -exponent : exponent;
  *at++ = static_cast<char>('0' + power / 10);
  *at++ = static_cast<char>('0' + power % 10);
  return at;
}

}  // namespace element_text

// The print formats' text of one element, as bufToString gives it for a value that is not
// missing; the plain path goes through snprintf for every value.
std::string printedElement(unsigned short value);
std::string printedElement(short value);
std::string printedElement(unsigned int value);
std::string printedElement(int value);
std::string printedElement(float value);
std::string printedElement(double value);
std::string printedElement(char value);
std::string printedElement(unsigned char value);

// Appends the same text as printedElement, faster.
template <class T>
void appendElementText(std::string& text, T value) {
  char buffer[48];
  char* end;
  if constexpr (std::is_floating_point_v<T>) {
    end = element_text::printFixedSix(buffer, static_cast<double>(value));
    if (end == nullptr) {
      text += printedElement(value);
      return;
    }
  } else if constexpr (std::is_same_v<T, char>) {
    // CHAR is a signed byte whatever the platform's char.
    end = element_text::printInteger(buffer, static_cast<int>(static_cast<signed char>(value)));
  } else {
    end = element_text::printInteger(buffer, value);
  }
  text.append(buffer, end);
}

// Appends the text of an element as R reads it back: integers in decimal, CHAR as a signed byte,
// floating-point values in the shortest decimal form that reads back to the same double
// (digits 0) or with at most `digits` significant digits, infinities as Inf and -Inf. A FLOAT
// is written as the double it widens to, so that the text reads back both to that double and,
// rounded to single precision, to the FLOAT itself.
template <class T>
void appendRoundTripText(std::string& text, T value, int digits) {
  char buffer[48];
  char* end;
  if constexpr (std::is_floating_point_v<T>) {
    const double wide = static_cast<double>(value);
    if (std::isinf(wide)) {
      text += wide < 0 ? "-Inf" : "Inf";
      return;
    }
    end = digits > 0 ? nullptr : element_text::printShortestDecimal(buffer, wide);
    if (end == nullptr) {
      end = (digits > 0 ? std::to_chars(buffer, buffer + sizeof buffer, wide,
                                        std::chars_format::general, digits)
                        : std::to_chars(buffer, buffer + sizeof buffer, wide))
                .ptr;
    }
  } else if constexpr (std::is_same_v<T, char>) {
    end = element_text::printInteger(buffer, static_cast<int>(static_cast<signed char>(value)));
  } else {
    end = element_text::printInteger(buffer, value);
  }
  text.append(buffer, end);
}
