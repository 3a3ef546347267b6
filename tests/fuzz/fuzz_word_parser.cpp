// Words of any bytes through the parser of every element type: a value, a missing value or the
// error exit, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundations/element_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string word(reinterpret_cast<const char*>(data), size);
  for (int type = 1; type <= 8; ++type) {
    double out[1];  // wide enough for every element type
    try {
      parseStringToArbType(word, type, out, "NA");
    } catch (int) {
    }
  }
  return 0;
}
