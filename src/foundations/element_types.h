#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

// Element type codes as stored in the file header; 0 is no type.
enum ElementTypeCode : unsigned short {
  UNSIGNED_SHORT_INT = 1,
  SHORT_INT = 2,
  UNSIGNED_INT = 3,
  INT = 4,
  FLOAT = 5,
  DOUBLE = 6,
  CHAR = 7,
  UNSIGNED_CHAR = 8,
};

// Missing-value sentinels: the largest value of each integer type. FLOAT and DOUBLE use NaN.
extern unsigned short UNSIGNED_SHORT_INT_NAN;
extern short SHORT_INT_NAN;
extern unsigned int UNSIGNED_INT_NAN;
extern int INT_NAN;
extern char CHAR_NAN;
extern unsigned char UNSIGNED_CHAR_NAN;

// Scan formats by type code; slot 0 is null.
extern const char* parseFormats[9];
extern int dummy;

int initConsts();

unsigned short calcDataSize(unsigned short type);
int dataTypeFromString(std::string name);
std::string dataTypeToString(int type);

inline int getDataType(unsigned short) { return UNSIGNED_SHORT_INT; }
inline int getDataType(short) { return SHORT_INT; }
inline int getDataType(unsigned int) { return UNSIGNED_INT; }
inline int getDataType(int) { return INT; }
inline int getDataType(float) { return FLOAT; }
inline int getDataType(double) { return DOUBLE; }
inline int getDataType(char) { return CHAR; }
inline int getDataType(unsigned char) { return UNSIGNED_CHAR; }

bool checkNan(void* element, int type);
bool checkNan(unsigned char value);
bool checkNan(char value);
bool checkNan(double value);
bool checkNan(float value);
bool checkNan(int value);
bool checkNan(unsigned int value);
bool checkNan(short value);
bool checkNan(unsigned short value);

void setNan(void* element, int type);
void setNan(unsigned char& value);
void setNan(char& value);
void setNan(double& value);
void setNan(float& value);
void setNan(int& value);
void setNan(unsigned int& value);
void setNan(short& value);
void setNan(unsigned short& value);

std::string bufToString(short type, char* element, std::string nanString);
void parseStringToArbType(std::string text, int type, void* out, std::string nanString);

// One word of text into an element of C++ type T: the missing-value word wins, then a scan with
// the type's format (leading blanks skipped, trailing text ignored); anything unscannable is
// missing. The word must be NUL-terminated at length. Callers converting many words look the
// format and the missing value up once.
template <class T>
void parseElementText(const char* word, std::size_t length, const char* format,
                      const std::string& nanString, T missing, T& out) {
  if (length == nanString.size() && std::memcmp(word, nanString.data(), length) == 0) {
    out = missing;
    return;
  }
  if constexpr (sizeof(T) == 1) {
    // "%i" scans the 8-bit types into an int, keeping the low byte, so 300 gives 44.
    int wide = 0;
    if (std::sscanf(word, format, &wide) == 1) {
      out = static_cast<T>(static_cast<unsigned char>(wide & 0xFF));
      return;
    }
  } else {
    if (std::sscanf(word, format, &out) == 1) return;
  }
  out = missing;
}

// Reports an unknown type code on errorLog and raises the error exit.
[[noreturn]] void unknownTypeExit(int type);

// Calls f with a value-initialised object of the C++ type of element type code `type`, so that
// a generic lambda runs one typed loop per element type; an unknown code takes the error exit.
// Every call of f must return the same type.
template <class F>
decltype(auto) withElementType(int type, F&& f) {
  switch (type) {
    case UNSIGNED_SHORT_INT:
      return f(static_cast<unsigned short>(0));
    case SHORT_INT:
      return f(static_cast<short>(0));
    case UNSIGNED_INT:
      return f(0u);
    case INT:
      return f(0);
    case FLOAT:
      return f(0.0f);
    case DOUBLE:
      return f(0.0);
    case CHAR:
      return f(static_cast<char>(0));
    case UNSIGNED_CHAR:
      return f(static_cast<unsigned char>(0));
    default:
      unknownTypeExit(type);
  }
}

// The stored missing-value marker of element type `type` as its C++ type E; for FLOAT and
// DOUBLE the NaN that setNan writes. Looked up once per column, so that typed loops never ask.
template <class E>
E missingElement(int type) {
  E value;
  setNan(&value, type);
  return value;
}

// Whether a stored element is missing: the marker for the integer types, any NaN for the two
// floating-point types. Without a branch on the type, so that loops over a column vectorise.
template <class E>
bool isMissingElement(E value, E marker) {
  if constexpr (std::is_floating_point<E>::value) {
    return value != value;
  } else {
    return value == marker;
  }
}
