#include <vector>

#include "entry_frame.h"

namespace {

std::vector<R_CallMethodDef> allCallEntryPoints() {
  std::vector<R_CallMethodDef> all;
  for (const R_CallMethodDef* table : {handleEntryPoints, matrixEntryPoints, viewEntryPoints,
                                       conversionEntryPoints, applyEntryPoints}) {
    for (const R_CallMethodDef* entry = table; entry->name != nullptr; ++entry) {
      all.push_back(*entry);
    }
  }
  all.push_back({nullptr, nullptr, 0});
  return all;
}

}  // namespace

extern "C" {

void R_init_quendrix(DllInfo* dll) {
  // R keeps pointers into the table, so it lives as long as the library.
  static std::vector<R_CallMethodDef> callEntries = allCallEntryPoints();
  R_registerRoutines(dll, cEntryPoints, callEntries.data(), nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}

void R_unload_quendrix(DllInfo*) { AbstractMatrix::fileNamesOpenForWriting.clear(); }

}  // extern "C"
