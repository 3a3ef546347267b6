#include "../storage/abstract_matrix.h"

// R's headers come after the C++ ones: R_NO_REMAP keeps their short macros out.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

extern "C" {

static const R_CallMethodDef callEntries[] = {{nullptr, nullptr, 0}};

void R_init_quendrix(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, callEntries, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}

void R_unload_quendrix(DllInfo*) { AbstractMatrix::fileNamesOpenForWriting.clear(); }

}  // extern "C"
