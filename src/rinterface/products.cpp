#include <memory>
#include <vector>

#include "../compute/matrix_products.h"
#include "../storage/tarnel.h"
#include "entry_frame.h"

// Products of a matrix on disk with dense vectors, for the iterative decompositions of the R
// API: each call reads the matrix once, in blocks, on threads.

namespace {

bool argScaling(SEXP x, ProductScaling& scaling) {
  if (x == R_NilValue) return true;
  if (TYPEOF(x) != VECSXP || Rf_xlength(x) != 4) {
    reportError("argument 'scaling' must be NULL or list(along, centre, factor, fill)\n");
    return false;
  }
  int along;
  if (!argInt(VECTOR_ELT(x, 0), "along", along)) return false;
  if (along != 1 && along != 2) {
    reportError("argument 'along' must be 1 (rows) or 2 (columns), not %d\n", along);
    return false;
  }
  scaling.along = along == 1 ? ProductScaling::observations : ProductScaling::variables;
  return argDoubleVector(VECTOR_ELT(x, 1), "centre", 0, scaling.centre) &&
         argDoubleVector(VECTOR_ELT(x, 2), "factor", 0, scaling.factor) &&
         argDoubleVector(VECTOR_ELT(x, 3), "fill", 0, scaling.fill);
}

}  // namespace

extern "C" {

// The product of a matrix or view A (its elements scaled by `scaling`, see ProductScaling) with
// the columns of `vectors`: A %*% vectors, or t(A) %*% vectors when `transposed`, as an R matrix,
// computed on `threads` threads.
SEXP matrix_product_R(SEXP handle, SEXP vectorsArg, SEXP transposedArg, SEXP scalingArg,
                      SEXP threadsArg) {
  return guarded([&]() -> SEXP {
    bool transposed;
    int threads;
    ProductScaling scaling;
    if (!argFlag(transposedArg, "transposed", transposed) ||
        !argInt(threadsArg, "threads", threads) || !argScaling(scalingArg, scaling)) {
      return R_NilValue;
    }
    if (threads < 1) {
      reportError("argument 'threads' must be 1 or more, it is %d\n", threads);
      return R_NilValue;
    }
    if (TYPEOF(vectorsArg) != REALSXP) {
      reportError("argument 'vectors' must be a double vector or matrix\n");
      return R_NilValue;
    }
    AbstractMatrix* matrix = resolveHandle(handle);
    if (matrix == nullptr) return R_NilValue;
    const R_xlen_t inLength = transposed ? matrix->getNumObservations() : matrix->getNumVariables();
    const R_xlen_t outLength =
        transposed ? matrix->getNumVariables() : matrix->getNumObservations();
    const R_xlen_t given = Rf_xlength(vectorsArg);
    if ((inLength == 0 && given != 0) || (inLength > 0 && given % inLength != 0)) {
      reportError("argument 'vectors' must have %.0f rows, one per %s of the matrix\n",
                  static_cast<double>(inLength), transposed ? "row" : "column");
      return R_NilValue;
    }
    const R_xlen_t k = inLength == 0 ? 0 : given / inLength;
    SEXP result = allocVectorSafe(REALSXP, outLength * k);
    ProtectScope protect(result);
    // A pair is opened again, read-only with a small window, for every thread beyond the
    // first, so that the threads read it side by side: one reader would keep them waiting.
    std::vector<std::unique_ptr<Tarnel>> opened;
    std::vector<AbstractMatrix*> readers;
    if (threads > 1 && dynamic_cast<Tarnel*>(matrix) != nullptr) {
      readers.push_back(matrix);
      for (int t = 1; t < threads; ++t) {
        opened.push_back(std::make_unique<Tarnel>(matrix->getFileName(), 1, true));
        readers.push_back(opened.back().get());
      }
    }
    if (transposed) {
      matrixTransposedTimes(*matrix, scaling, REAL(vectorsArg), static_cast<Index>(k), REAL(result),
                            static_cast<Index>(threads), readers);
    } else {
      matrixTimes(*matrix, scaling, REAL(vectorsArg), static_cast<Index>(k), REAL(result),
                  static_cast<Index>(threads), readers);
    }
    SEXP dim = allocVectorSafe(INTSXP, 2);
    ProtectScope protectDim(dim);
    INTEGER(dim)[0] = static_cast<int>(outLength);
    INTEGER(dim)[1] = static_cast<int>(k);
    cpp11::safe[Rf_setAttrib](result, R_DimSymbol, dim);
    return result;
  });
}

}  // extern "C"

const R_CallMethodDef productEntryPoints[] = {{"matrix_product_R", (DL_FUNC)&matrix_product_R, 5},
                                              {nullptr, nullptr, 0}};
