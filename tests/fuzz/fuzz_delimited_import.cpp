// Delimited text import of any bytes, with the layout (filling and comments included), the
// element type, the batch size and the threads taken from the first bytes: a new pair or the
// error exit, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundations/work_threads.h"
#include "fuzz_files.h"
#include "text/delimited_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  DelimitedImport options;
  const char separators[] = {0, ',', '\t', ';', ' '};
  options.detectSeparator = data[0] % 6 == 5;
  options.layout.separator = separators[data[0] % 6 % 5];
  options.layout.quote = (data[0] >> 3) & 1 ? '"' : 0;
  options.layout.decimal = (data[0] >> 4) & 1 ? ',' : '.';
  options.fill = (data[0] >> 5) & 1;
  options.layout.comment = (data[0] >> 6) & 1 ? '#' : 0;
  options.header = data[1] % 3 - 1;
  options.rowNames = (data[1] / 3) % 3 - 1;
  options.skip = (data[1] >> 6) & 1;
  const unsigned short type = static_cast<unsigned short>(1 + data[2] % 8);
  options.batchBytes = 8 * (1 + data[3] % 64);
  setTextThreads(1 + (data[2] >> 4) % 3);
  clearFuzzDirectory();
  const std::string table = writeFuzzFile("t.txt", data + 4, size - 4);
  try {
    importDelimitedText(table, fuzzDirectory() + "/out", type, options);
  } catch (int) {
  }
  return 0;
}
