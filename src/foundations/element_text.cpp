#include "element_text.h"

namespace {

// The text of one value in a 512-byte buffer, as the element print formats want it.
template <class V>
std::string formatted(const char* format, V value) {
  char text[512];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string printedElement(unsigned short value) { return formatted("%hu", value); }
std::string printedElement(short value) { return formatted("%hd", value); }
std::string printedElement(unsigned int value) { return formatted("%u", value); }
std::string printedElement(int value) { return formatted("%d", value); }
std::string printedElement(float value) { return formatted("%f", static_cast<double>(value)); }
std::string printedElement(double value) { return formatted("%f", value); }
// CHAR is a signed byte whatever the platform's char.
std::string printedElement(char value) {
  return formatted("%d", static_cast<int>(static_cast<signed char>(value)));
}
std::string printedElement(unsigned char value) { return formatted("%d", static_cast<int>(value)); }
