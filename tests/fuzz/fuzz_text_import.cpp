// Text import of any bytes, with layout options taken from the first bytes: a new pair or the
// error exit, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_files.h"
#include "text/text_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int rncol = data[0] % 3;
  const int cnrow = data[1] % 3;
  const int transpose = data[2] & 1;
  const int rLayout = (data[2] >> 1) & 1;
  const unsigned short type = static_cast<unsigned short>(1 + (data[2] >> 2) % 8);
  clearFuzzDirectory();
  const std::string table = writeFuzzFile("t.txt", data + 3, size - 3);
  try {
    text2tnf("fuzz", table, fuzzDirectory() + "/out", "", "", rncol, cnrow,
             static_cast<Index>(cnrow), static_cast<Index>(rncol), transpose, rLayout, type, true,
             "NA");
  } catch (int) {
  }
  return 0;
}
