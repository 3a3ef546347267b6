#include <cstdint>
#include <vector>

#include "../compute/matrix_statistics.h"
#include "entry_frame.h"

// Entry points of the passes over a whole matrix on threads: their thread count, and the
// counts of values per row or column.

extern "C" {

// Sets the threads of the passes over a matrix (statistics, counts); 0 restores the default
// (the cores, at most 8). The result is the number in use before, so that a caller can put it
// back.
SEXP set_pass_threads_R(SEXP threadsArg) {
  return guarded([&]() -> SEXP {
    int threads;
    if (!argInt(threadsArg, "threads", threads)) return R_NilValue;
    if (threads < 0) {
      reportError("argument 'threads' must be 0 or more, not %d\n", threads);
      return R_NilValue;
    }
    const Index before = setPassThreads(static_cast<Index>(threads));
    SEXP result = allocVectorSafe(INTSXP, 1);
    INTEGER(result)[0] = static_cast<int>(before);
    return result;
  });
}

// An integer matrix of steps x (values + 1): per row (margin 1) or column (margin 2), how many
// elements equal each value, then how many are missing. Integer element types only.
SEXP margin_counts_R(SEXP handle, SEXP marginArg, SEXP valuesArg) {
  return guarded([&]() -> SEXP {
    int margin;
    std::vector<double> values;
    if (!argInt(marginArg, "margin", margin) || !argDoubleVector(valuesArg, "values", 0, values)) {
      return R_NilValue;
    }
    AbstractMatrix* matrix = resolveHandle(handle);
    if (matrix == nullptr) return R_NilValue;
    const std::vector<std::uint32_t> counts = marginCounts(*matrix, margin, values);
    const Index steps = margin == 1 ? matrix->getNumObservations() : matrix->getNumVariables();
    SEXP result = allocVectorSafe(INTSXP, static_cast<R_xlen_t>(counts.size()));
    ProtectScope protect(result);
    int* out = INTEGER(result);
    for (std::size_t i = 0; i < counts.size(); ++i) out[i] = static_cast<int>(counts[i]);
    SEXP dim = allocVectorSafe(INTSXP, 2);
    ProtectScope protectDim(dim);
    INTEGER(dim)[0] = static_cast<int>(steps);
    INTEGER(dim)[1] = static_cast<int>(values.size() + 1);
    return cpp11::unwind_protect([&] {
      Rf_setAttrib(result, R_DimSymbol, dim);
      return result;
    });
  });
}

}  // extern "C"

const R_CallMethodDef passEntryPoints[] = {{"set_pass_threads_R", (DL_FUNC)&set_pass_threads_R, 1},
                                           {"margin_counts_R", (DL_FUNC)&margin_counts_R, 3},
                                           {nullptr, nullptr, 0}};
