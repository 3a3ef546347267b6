/*
 * Maps the element type codes 1 to 8 to sizes, names, scan formats and missing-value markers, and
 * converts single stored elements to and from text. The integer markers and the formats are
 * globals filled by initConsts during static initialisation, and the functions that test, write
 * and parse elements rely on them. The typed overloads get their code from getDataType and hand an
 * address to the void* versions, which switch on that code. An unknown code takes the error exit,
 * except in the two name lookups.
 */
#include "element_types.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "element_text.h"
#include "logger.h"

// These markers are zero until initConsts has run, so a static initialiser elsewhere that ran
// earlier would take 0 for missing.
unsigned short UNSIGNED_SHORT_INT_NAN;
short SHORT_INT_NAN;
unsigned int UNSIGNED_INT_NAN;
int INT_NAN;
char CHAR_NAN;
unsigned char UNSIGNED_CHAR_NAN;
const char* parseFormats[9] = {nullptr};

namespace {

const char* const typeNames[9] = {
    nullptr, "UNSIGNED_SHORT_INT", "SHORT_INT", "UNSIGNED_INT", "INT", "FLOAT", "DOUBLE",
    "CHAR",  "UNSIGNED_CHAR"};

bool knownType(int type) { return type >= UNSIGNED_SHORT_INT && type <= UNSIGNED_CHAR; }

// The run-time NaN of 0.0 / 0.0 (sign bit set on x86-64), as written for missing values.
double runtimeNan() {
  // The volatile operand keeps the division at run time; folded by the compiler, the NaN could
  // carry another sign bit.
  volatile double zero = 0.0;
  return zero / zero;
}

}  // namespace

// The message goes first because streaming errorExit throws the int 1, which is also why callers
// need no return after this call.
[[noreturn]] void unknownTypeExit(int type) {
  errorLog << "file contains data of unknown type " << type << "\n";
  errorLog << errorExit;
}

int initConsts() {
  std::sscanf("32767", "%hi", &SHORT_INT_NAN);
  std::sscanf("65535", "%hu", &UNSIGNED_SHORT_INT_NAN);
  std::sscanf("2147483647", "%i", &INT_NAN);
  std::sscanf("4294967295", "%u", &UNSIGNED_INT_NAN);
  // "%i" stores a whole int, so the 8-bit markers are scanned into a wide variable and then
  // narrowed; scanning straight into a char would write past it.
  int wide = 0;
  std::sscanf("127", "%i", &wide);
  CHAR_NAN = static_cast<char>(wide);
  unsigned int uwide = 0;
  std::sscanf("255", "%u", &uwide);
  UNSIGNED_CHAR_NAN = static_cast<unsigned char>(uwide);
  parseFormats[0] = nullptr;
  parseFormats[UNSIGNED_SHORT_INT] = "%hu";
  parseFormats[SHORT_INT] = "%hd";
  parseFormats[UNSIGNED_INT] = "%u";
  parseFormats[INT] = "%d";
  parseFormats[FLOAT] = "%f";
  parseFormats[DOUBLE] = "%lf";
  // Unlike the "%d" of INT, "%i" also reads octal and hexadecimal prefixes: "010" gives 8 here but
  // 10 there. The scan target must be an int.
  parseFormats[CHAR] = "%i";
  parseFormats[UNSIGNED_CHAR] = "%i";
  return 0;
}

// Exists for its initialiser, which fills the markers and formats before ordinary calls need them.
int dummy = initConsts();

unsigned short calcDataSize(unsigned short type) {
  switch (type) {
    case UNSIGNED_SHORT_INT:
    case SHORT_INT:
      return 2;
    case UNSIGNED_INT:
    case INT:
    case FLOAT:
      return 4;
    case DOUBLE:
      return 8;
    case CHAR:
    case UNSIGNED_CHAR:
      return 1;
    default:
      unknownTypeExit(type);
  }
}

int dataTypeFromString(std::string name) {
  // Starts at 1 because slot 0 of the names is null, which must not be compared with a string.
  for (int type = UNSIGNED_SHORT_INT; type <= UNSIGNED_CHAR; ++type) {
    if (name == typeNames[type]) return type;
  }
  // 0 is no type code, so it signals that no name matched exactly, case included.
  return 0;
}

std::string dataTypeToString(int type) {
  if (!knownType(type)) throw std::out_of_range("unknown element type code");
  return typeNames[type];
}

bool checkNan(void* element, int type) {
  switch (type) {
    case UNSIGNED_SHORT_INT:
      return *static_cast<unsigned short*>(element) == UNSIGNED_SHORT_INT_NAN;
    case SHORT_INT:
      return *static_cast<short*>(element) == SHORT_INT_NAN;
    case UNSIGNED_INT:
      return *static_cast<unsigned int*>(element) == UNSIGNED_INT_NAN;
    case INT:
      return *static_cast<int*>(element) == INT_NAN;
    case FLOAT: {
      float value = *static_cast<float*>(element);
      // A NaN is the one value unequal to itself, so this catches every NaN, whatever its sign or
      // payload.
      return value != value;
    }
    case DOUBLE: {
      double value = *static_cast<double*>(element);
      return value != value;
    }
    case CHAR:
      return *static_cast<char*>(element) == CHAR_NAN;
    case UNSIGNED_CHAR:
      return *static_cast<unsigned char*>(element) == UNSIGNED_CHAR_NAN;
    default:
      unknownTypeExit(type);
  }
}

// Passing two arguments selects the void* version, so these overloads do not call themselves.
bool checkNan(unsigned char value) { return checkNan(&value, getDataType(value)); }
bool checkNan(char value) { return checkNan(&value, getDataType(value)); }
bool checkNan(double value) { return checkNan(&value, getDataType(value)); }
bool checkNan(float value) { return checkNan(&value, getDataType(value)); }
bool checkNan(int value) { return checkNan(&value, getDataType(value)); }
bool checkNan(unsigned int value) { return checkNan(&value, getDataType(value)); }
bool checkNan(short value) { return checkNan(&value, getDataType(value)); }
bool checkNan(unsigned short value) { return checkNan(&value, getDataType(value)); }

void setNan(void* element, int type) {
  switch (type) {
    case UNSIGNED_SHORT_INT:
      *static_cast<unsigned short*>(element) = UNSIGNED_SHORT_INT_NAN;
      break;
    case SHORT_INT:
      *static_cast<short*>(element) = SHORT_INT_NAN;
      break;
    case UNSIGNED_INT:
      *static_cast<unsigned int*>(element) = UNSIGNED_INT_NAN;
      break;
    case INT:
      *static_cast<int*>(element) = INT_NAN;
      break;
    case FLOAT:
      *static_cast<float*>(element) = static_cast<float>(runtimeNan());
      break;
    case DOUBLE:
      *static_cast<double*>(element) = runtimeNan();
      break;
    case CHAR:
      *static_cast<char*>(element) = CHAR_NAN;
      break;
    case UNSIGNED_CHAR:
      *static_cast<unsigned char*>(element) = UNSIGNED_CHAR_NAN;
      break;
    default:
      unknownTypeExit(type);
  }
}

void setNan(unsigned char& value) { setNan(&value, getDataType(value)); }
void setNan(char& value) { setNan(&value, getDataType(value)); }
void setNan(double& value) { setNan(&value, getDataType(value)); }
void setNan(float& value) { setNan(&value, getDataType(value)); }
void setNan(int& value) { setNan(&value, getDataType(value)); }
void setNan(unsigned int& value) { setNan(&value, getDataType(value)); }
void setNan(short& value) { setNan(&value, getDataType(value)); }
void setNan(unsigned short& value) { setNan(&value, getDataType(value)); }

std::string bufToString(short type, char* element, std::string nanString) {
  // Tested before formatting because the integer markers are ordinary numbers: a SHORT_INT of
  // 32767 yields nanString, not its digits.
  if (checkNan(element, type)) return nanString;
  return withElementType(type, [element](auto kind) {
    decltype(kind) value;
    std::memcpy(&value, element, sizeof value);
    std::string text;
    appendElementText(text, value);
    return text;
  });
}

void parseStringToArbType(std::string text, int type, void* out, std::string nanString) {
  // An unknown type is rejected before the lambda runs, so parseFormats is indexed with 1 to 8
  // only.
  withElementType(type, [&](auto kind) {
    decltype(kind) missing;
    setNan(missing);
    decltype(kind) value;
    ElementParser<decltype(kind)>(nanString, missing)
        .parse(text.c_str(), text.size(), parseFormats[type], value);
    // Copied only after parsing has returned, so an exception on the way leaves out untouched.
    std::memcpy(out, &value, sizeof value);
  });
}
