#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "../foundations/logger.h"
#include "../storage/file_format.h"
#include "../storage/tarnel.h"

// Last: through entry_frame.h it brings in R's headers.
#include "handles.h"

namespace {

// What the object behind a handle is to the others. A view reads through `viewed` (its nested
// matrix) and closes it when `ownsViewed`. An object is deleted only once its owner has let go
// of it (`letGo`) and no live view reads through it any more: when a view and its matrix are
// collected together, or at R's shut-down, their finalizers run in any order, and a matrix
// whose finalizer comes first must wait for its views.
struct Holding {
  AbstractMatrix* viewed = nullptr;
  bool isView = false;
  bool ownsViewed = false;
  int liveViews = 0;
  bool letGo = false;
};

std::map<AbstractMatrix*, Holding> holdings;

void dropObject(AbstractMatrix* object) {
  auto found = holdings.find(object);
  Holding holding;
  if (found != holdings.end()) {
    holding = found->second;
    holdings.erase(found);
  }
  delete object;
  if (holding.viewed == nullptr) return;
  auto viewed = holdings.find(holding.viewed);
  if (viewed == holdings.end()) {
    if (holding.ownsViewed) delete holding.viewed;
    return;
  }
  --viewed->second.liveViews;
  if (holding.ownsViewed) viewed->second.letGo = true;
  if (viewed->second.letGo && viewed->second.liveViews == 0) dropObject(holding.viewed);
}

void letGoOf(AbstractMatrix* object) {
  auto found = holdings.find(object);
  if (found != holdings.end()) {
    found->second.letGo = true;
    if (found->second.liveViews > 0) return;
  }
  dropObject(object);
}

void traceRelease(AbstractMatrix* object) {
  auto found = holdings.find(object);
  void* address = object;
  if (found == holdings.end() || !found->second.isView) {
    wrapperLog << "finalizing AbstractMatrix: " << address << "\n";
  } else if (found->second.ownsViewed) {
    wrapperLog << "Finalizing FilteredMatrix: " << address << " and nested AbstractMatrix "
               << static_cast<void*>(found->second.viewed) << "\n";
  } else {
    wrapperLog << "Finalizing FilteredMatrix: " << address << "\n";
  }
}

// Clearing the address first makes every later disconnect, finalizer or entry point on this
// handle see a released handle, so the object is let go of exactly once.
void releaseHandle(SEXP handle) {
  auto* object = static_cast<AbstractMatrix*>(R_ExternalPtrAddr(handle));
  R_ClearExternalPtr(handle);
  traceRelease(object);
  letGoOf(object);
}

// Every handle whose finalizer R has not run yet, released ones included, with the weak reference
// that holds the finalizer. Unloading the library runs them all: R would otherwise call into
// code that is gone when it collects the handles later, or at its shut-down.
std::map<SEXP, SEXP> pendingFinalizers;

void finalizeHandle(SEXP handle) {
  pendingFinalizers.erase(handle);
  if (TYPEOF(handle) != EXTPTRSXP || R_ExternalPtrAddr(handle) == nullptr) return;
  try {
    releaseHandle(handle);
  } catch (...) {
    // Nothing may unwind into R's collector; the message is on errorLog already.
  }
}

// True (after the report) when releasing the object would delete something a live view reads.
bool refuseWhileViewed(AbstractMatrix* object) {
  auto found = holdings.find(object);
  if (found == holdings.end()) return false;
  const Holding& holding = found->second;
  if (holding.liveViews > 0) {
    reportError("the matrix is still used by %d live view(s): disconnect them first\n",
                holding.liveViews);
    return true;
  }
  if (!holding.ownsViewed) return false;
  auto nested = holdings.find(holding.viewed);
  const int others = nested == holdings.end() ? 0 : nested->second.liveViews - 1;
  if (others > 0) {
    reportError(
        "the matrix of this view is still used by %d other live view(s): disconnect them first\n",
        others);
    return true;
  }
  return false;
}

struct HandleShape {
  SEXP tag;
  SEXP keepAlive;
  SEXP finalizerRef;
};

// An empty handle with its finalizer: the address is set only once nothing can fail any more.
SEXP newEmptyHandle(void* data) {
  auto* shape = static_cast<HandleShape*>(data);
  SEXP handle = Rf_protect(R_MakeExternalPtr(nullptr, shape->tag, shape->keepAlive));
  shape->finalizerRef = R_MakeWeakRefC(handle, R_NilValue, finalizeHandle, TRUE);
  Rf_unprotect(1);
  return handle;
}

SEXP newHandle(SEXP tag, SEXP keepAlive) {
  HandleShape shape{tag, keepAlive, R_NilValue};
  SEXP handle = rSafe(newEmptyHandle, &shape);
  pendingFinalizers[handle] = shape.finalizerRef;
  return handle;
}

}  // namespace

SEXP makeMatrixHandle(std::unique_ptr<AbstractMatrix> matrix) {
  SEXP handle = newHandle(matrixHandleTag, R_NilValue);
  holdings[matrix.get()] = Holding{};
  R_SetExternalPtrAddr(handle, matrix.release());
  return handle;
}

SEXP makeViewHandle(std::unique_ptr<FilteredMatrix> view,
                    std::unique_ptr<AbstractMatrix> ownedNested, SEXP keepAlive) {
  SEXP handle = newHandle(viewHandleTag, keepAlive);
  AbstractMatrix* nested = view->getNestedMatrix();
  Holding& nestedHolding = holdings[nested];
  Holding& viewHolding = holdings[view.get()];
  viewHolding = Holding{nested, true, ownedNested != nullptr, 0, false};
  ++nestedHolding.liveViews;
  ownedNested.release();
  R_SetExternalPtrAddr(handle, static_cast<AbstractMatrix*>(view.release()));
  return handle;
}

SEXP disconnectHandle(SEXP handle) {
  if (handle == R_NilValue) return R_NilValue;
  return guarded([&]() -> SEXP {
    checkPointer(handle);
    auto* object = static_cast<AbstractMatrix*>(R_ExternalPtrAddr(handle));
    if (object != nullptr && !refuseWhileViewed(object)) releaseHandle(handle);
    return R_NilValue;
  });
}

void releaseAllHandles() {
  while (!pendingFinalizers.empty()) {
    SEXP finalizerRef = pendingFinalizers.begin()->second;
    pendingFinalizers.erase(pendingFinalizers.begin());
    R_RunWeakRefFinalizer(finalizerRef);
  }
}

namespace {

bool argCount(SEXP x, const char* what, Index& out) {
  int value = 0;
  if (!argInt(x, what, value)) return false;
  if (value < 0) {
    reportError("argument '%s' must not be negative, it is %d\n", what, value);
    return false;
  }
  out = static_cast<Index>(value);
  return true;
}

SEXP wrapInMatrixHandle(std::unique_ptr<AbstractMatrix> matrix) {
  std::cout << "open_FileMatrix_R, ptr = " << static_cast<void*>(matrix.get()) << std::endl;
  return makeMatrixHandle(std::move(matrix));
}

}  // namespace

SEXP openFilePairHandle(SEXP fileName, SEXP cacheSizeMb, SEXP readOnly,
                        SEXP (*wrap)(std::unique_ptr<AbstractMatrix> matrix)) {
  return guarded([&]() -> SEXP {
    std::string name;
    Index cacheSize = 0;
    bool readOnlyFlag = false;
    if (!argString(fileName, "fileName", name) ||
        !argCount(cacheSizeMb, "cacheSizeMb", cacheSize) ||
        !argFlag(readOnly, "readOnly", readOnlyFlag)) {
      return R_NilValue;
    }
    return wrap(std::unique_ptr<AbstractMatrix>(new Tarnel(name, cacheSize, readOnlyFlag)));
  });
}

extern "C" {

SEXP open_FileMatrix_R(SEXP fileName, SEXP cacheSizeMb, SEXP readOnly) {
  return openFilePairHandle(fileName, cacheSizeMb, readOnly, wrapInMatrixHandle);
}

SEXP ini_empty_FileMatrix_R(SEXP fileName, SEXP numVariables, SEXP numObservations, SEXP typeCode) {
  return guarded(
      [&]() -> SEXP {
        std::string name;
        Index nvars = 0;
        Index nobs = 0;
        int code = 0;
        if (!argString(fileName, "fileName", name) ||
            !argCount(numVariables, "numVariables", nvars) ||
            !argCount(numObservations, "numObservations", nobs) ||
            !argInt(typeCode, "type", code)) {
          return R_NilValue;
        }
        const auto type = static_cast<unsigned short>(static_cast<unsigned int>(code) & 0xFFFFu);
        if (type < 1 || type > 8) {
          reportError("Unknown data type %u\n", static_cast<unsigned int>(type));
          return R_NilValue;
        }
        initializeEmptyFile(name, nvars, nobs, type, false);
        return logicalResult(true);
      },
      "failed in ini_empty_FileMatrix_R");
}

SEXP checkNumBits() {
  errorLog << "YOU APPEAR TO WORK ON 32-BIT SYSTEM. LARGE FILES ARE NOT SUPPORTED."
           << "\n";
  return R_NilValue;
}

SEXP disconnect_R(SEXP handle) { return disconnectHandle(handle); }

SEXP externalptr_is_null(SEXP handle) {
  return guarded([&]() -> SEXP {
    checkPointer(handle);
    return logicalResult(R_ExternalPtrAddr(handle) == nullptr);
  });
}

}  // extern "C"

const R_CallMethodDef handleEntryPoints[] = {
    {"open_FileMatrix_R", (DL_FUNC)&open_FileMatrix_R, 3},
    {"ini_empty_FileMatrix_R", (DL_FUNC)&ini_empty_FileMatrix_R, 4},
    {"checkNumBits", (DL_FUNC)&checkNumBits, 0},
    {"disconnect_R", (DL_FUNC)&disconnect_R, 1},
    {"externalptr_is_null", (DL_FUNC)&externalptr_is_null, 1},
    {nullptr, nullptr, 0}};
