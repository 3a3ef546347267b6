#include <cstring>
#include <string>
#include <vector>

#include "../storage/hdf5_description.h"
#include "entry_frame.h"

// Descriptions of a pair that other engines read it through, in place.

extern "C" {

// The bytes of an HDF5 file whose dataset keeps its elements in `dataFile` (hdf5Description):
// observations and variables as c(rows, columns), the element type's code.
SEXP describe_hdf5_R(SEXP dataFileArg, SEXP dimsArg, SEXP typeArg) {
  return guarded([&]() -> SEXP {
    std::string dataFile;
    std::vector<int> dims;
    int type;
    if (!argString(dataFileArg, "data file", dataFile) || !argIntVector(dimsArg, "dims", 2, dims) ||
        !argInt(typeArg, "type", type)) {
      return R_NilValue;
    }
    if (dims[0] < 0 || dims[1] < 0) {
      reportError("argument 'dims' must hold two counts of 0 or more\n");
      return R_NilValue;
    }
    const std::vector<unsigned char> bytes =
        hdf5Description(dataFile, static_cast<Index>(dims[0]), static_cast<Index>(dims[1]), type);
    SEXP result = allocVectorSafe(RAWSXP, static_cast<R_xlen_t>(bytes.size()));
    std::memcpy(RAW(result), bytes.data(), bytes.size());
    return result;
  });
}

}  // extern "C"

const R_CallMethodDef describeEntryPoints[] = {{"describe_hdf5_R", (DL_FUNC)&describe_hdf5_R, 3},
                                               {nullptr, nullptr, 0}};
