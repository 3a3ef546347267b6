// A file pair of any bytes opened read-only: refused with the error exit or opened, its names
// and first and last columns readable, never a crash. The first two bytes give the length of
// the index file; the rest is the data file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_files.h"
#include "storage/tarnel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t indexSize = (std::size_t(data[0]) << 8) | data[1];
  if (indexSize > size - 2) indexSize = size - 2;
  clearFuzzDirectory();
  writeFuzzFile("m.tni", data + 2, indexSize);
  writeFuzzFile("m.tnd", data + 2 + indexSize, size - 2 - indexSize);
  try {
    Tarnel matrix(fuzzDirectory() + "/m", 1, true);
    const Index nvars = matrix.getNumVariables();
    const Index nobs = matrix.getNumObservations();
    std::vector<double> column(nobs);
    for (Index v : {Index(0), nvars - 1}) {
      if (v >= nvars) continue;
      matrix.readVariableName(v);
      matrix.readVariableAs(v, column.data());
    }
    if (nobs > 0) matrix.readObservationName(nobs - 1);
  } catch (int) {
  }
  return 0;
}
