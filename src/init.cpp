#include <vector>

#include "rinterface/handles.h"

extern "C" void R_unload_quendrix(DllInfo*);

namespace {

std::vector<R_CallMethodDef> allCallEntryPoints() {
  std::vector<R_CallMethodDef> all;
  for (const R_CallMethodDef* table : {handleEntryPoints, matrixEntryPoints, viewEntryPoints,
                                       textEntryPoints, applyEntryPoints, fileEntryPoints,
                                       reportEntryPoints, passEntryPoints,
                                       productEntryPoints, describeEntryPoints}) {
    for (const R_CallMethodDef* entry = table; entry->name != nullptr; ++entry) {
      all.push_back(*entry);
    }
  }
  all.push_back({nullptr, nullptr, 0});
  return all;
}

std::vector<R_ExternalMethodDef> allExternalEntryPoints() {
  std::vector<R_ExternalMethodDef> all;
  for (const R_ExternalMethodDef* table :
       {applyExternalEntryPoints, textExternalEntryPoints}) {
    for (const R_ExternalMethodDef* entry = table; entry->name != nullptr; ++entry) {
      all.push_back(*entry);
    }
  }
  all.push_back({nullptr, nullptr, 0});
  return all;
}

// With dynamic lookup off, R looks up the unload routine among the registered ones only: left
// out, it would never run and the finalizers of live handles would outlive the library.
std::vector<R_CMethodDef> allCEntryPoints() {
  std::vector<R_CMethodDef> all;
  for (const R_CMethodDef* entry = cEntryPoints; entry->name != nullptr; ++entry) {
    all.push_back(*entry);
  }
  all.push_back({"R_unload_quendrix", (DL_FUNC)&R_unload_quendrix, 1, nullptr});
  all.push_back({nullptr, nullptr, 0, nullptr});
  return all;
}

}  // namespace

extern "C" {

void R_init_quendrix(DllInfo* dll) {
  // R keeps pointers into the tables, so they live as long as the library.
  static std::vector<R_CallMethodDef> callEntries = allCallEntryPoints();
  static std::vector<R_CMethodDef> cEntries = allCEntryPoints();
  static std::vector<R_ExternalMethodDef> externalEntries = allExternalEntryPoints();
  R_registerRoutines(dll, cEntries.data(), callEntries.data(), nullptr, externalEntries.data());
  R_useDynamicSymbols(dll, FALSE);
  initializeEntryFrame();
}

void R_unload_quendrix(DllInfo*) {
  releaseAllHandles();
  AbstractMatrix::fileNamesOpenForWriting.clear();
  AbstractMatrix::fileNamesOpen.clear();
}

}  // extern "C"
