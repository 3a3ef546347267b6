#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "../foundations/logger.h"
#include "../foundations/reports.h"
#include "../storage/file_format.h"
#include "../storage/tarnel.h"

// Last: through entry_frame.h it brings in R's headers.
#include "handles.h"

namespace {

// The view behind a view handle. It holds the matrix it reads through (its nested matrix) by a
// shared owner, so that the matrix lives as long as any view reads through it, whatever order
// R finalizes handles in. The owner comes first among the bases: it is let go of only after the
// view is gone.
struct NestedOwner {
  std::shared_ptr<AbstractMatrix> nested;
  bool ownsNested;  // opened for this view alone (open_FilteredMatrix_R)
};

class SharedView : private NestedOwner, public FilteredMatrix {
 public:
  SharedView(std::shared_ptr<AbstractMatrix> nestedMatrix, bool opened)
      : NestedOwner{std::move(nestedMatrix), opened}, FilteredMatrix(*nested) {}
  SharedView(const FilteredMatrix& source, std::shared_ptr<AbstractMatrix> nestedMatrix)
      : NestedOwner{std::move(nestedMatrix), false}, FilteredMatrix(source) {}
  SharedView(const SharedView&) = delete;
  SharedView& operator=(const SharedView&) = delete;

  const std::shared_ptr<AbstractMatrix>& nestedOwner() const { return nested; }
  bool opensNested() const { return ownsNested; }
};

// Every handle this library made whose finalizer R has not run yet, released ones included: the
// owner of its object (empty once released; views hold further shares, so "used by live views" is
// an owner's count beyond this one) and the weak reference that holds its finalizer. Unloading the
// library runs the finalizers: R would otherwise call into code that is gone when it collects the
// handles later, or at its shut-down.
struct HandleEntry {
  std::shared_ptr<AbstractMatrix> owner;
  SEXP finalizerRef;
};
std::map<SEXP, HandleEntry> handles;

SharedView* asView(AbstractMatrix* object) { return dynamic_cast<SharedView*>(object); }

void traceRelease(AbstractMatrix* object) {
  void* address = object;
  SharedView* view = asView(object);
  if (view == nullptr) {
    wrapperLog << "finalizing AbstractMatrix: " << address << "\n";
  } else if (view->opensNested()) {
    wrapperLog << "Finalizing FilteredMatrix: " << address << " and nested AbstractMatrix "
               << static_cast<void*>(view->nestedOwner().get()) << "\n";
  } else {
    wrapperLog << "Finalizing FilteredMatrix: " << address << "\n";
  }
}

// Clearing the address first makes every later disconnect, finalizer or entry point on this
// handle see a released handle, so the handle lets go of its object exactly once.
void releaseHandle(SEXP handle) {
  auto* object = static_cast<AbstractMatrix*>(R_ExternalPtrAddr(handle));
  R_ClearExternalPtr(handle);
  traceRelease(object);
  auto found = handles.find(handle);
  if (found != handles.end()) found->second.owner.reset();
}

void finalizeHandle(SEXP handle) {
  if (TYPEOF(handle) == EXTPTRSXP && R_ExternalPtrAddr(handle) != nullptr) {
    // A collection can come in the middle of an R API call: what closing reports is no part of
    // it.
    ReportSink* previous = setReportSink(nullptr);
    try {
      releaseHandle(handle);
    } catch (...) {
      // Nothing may unwind into R's collector; the message is on errorLog already.
    }
    setReportSink(previous);
  }
  handles.erase(handle);
}

// True (after the report) when releasing the object would close something a live view reads.
bool refuseWhileViewed(SEXP handle, AbstractMatrix* object) {
  auto found = handles.find(handle);
  if (found == handles.end() || !found->second.owner) return false;
  const long views = found->second.owner.use_count() - 1;
  if (views > 0) {
    reportError("the matrix is still used by %ld live view(s): disconnect them first\n", views);
    return true;
  }
  SharedView* view = asView(object);
  if (view == nullptr || !view->opensNested()) return false;
  const long others = view->nestedOwner().use_count() - 1;
  if (others > 0) {
    reportError(
        "the matrix of this view is still used by %ld other live view(s): disconnect them first\n",
        others);
    return true;
  }
  return false;
}

// An empty handle with its finalizer: the address is set only once nothing can fail any more.
SEXP newHandle(SEXP tag, SEXP keepAlive) {
  SEXP finalizerRef = R_NilValue;
  SEXP handle = cpp11::unwind_protect([&] {
    SEXP made = Rf_protect(R_MakeExternalPtr(nullptr, tag, keepAlive));
    finalizerRef = R_MakeWeakRefC(made, R_NilValue, finalizeHandle, TRUE);
    Rf_unprotect(1);
    return made;
  });
  handles[handle] = HandleEntry{nullptr, finalizerRef};
  return handle;
}

SEXP handleFor(std::shared_ptr<AbstractMatrix> object, SEXP tag, SEXP keepAlive) {
  SEXP handle = newHandle(tag, keepAlive);
  AbstractMatrix* address = object.get();
  handles[handle].owner = std::move(object);
  R_SetExternalPtrAddr(handle, address);
  return handle;
}

// The trace line of a new handle, on the process's standard output, when
// options(quendrix.trace = TRUE): off by default, so nothing lands in a user's output. Written
// past the C library's buffer, so that it is out at once and in order with R's own output.
void traceNewHandle(const char* text, AbstractMatrix* object) {
  SEXP value = cpp11::unwind_protect([] {
    static SEXP traceOption = Rf_install("quendrix.trace");
    return Rf_GetOption1(traceOption);
  });
  if (TYPEOF(value) != LGLSXP || Rf_xlength(value) != 1 || LOGICAL(value)[0] != TRUE) return;
  std::ostringstream line;
  line << text << static_cast<void*>(object) << "\n";
  const std::string bytes = line.str();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
}

std::shared_ptr<AbstractMatrix>& ownerOf(SEXP handle) {
  auto found = handles.find(handle);
  if (found == handles.end() || !found->second.owner) {
    errorLog << "The matrix behind the handle has no owner."
             << "\n";
    errorLog << errorExit;
  }
  return found->second.owner;
}

}  // namespace

SEXP makeMatrixHandle(std::unique_ptr<AbstractMatrix> matrix, const char* trace) {
  traceNewHandle(trace, matrix.get());
  return handleFor(std::shared_ptr<AbstractMatrix>(std::move(matrix)), matrixHandleTag, R_NilValue);
}

SEXP makeOwningViewHandle(std::unique_ptr<AbstractMatrix> nested) {
  std::shared_ptr<AbstractMatrix> owner(std::move(nested));
  return handleFor(std::make_shared<SharedView>(std::move(owner), true), viewHandleTag, R_NilValue);
}

SEXP makeViewOfHandle(SEXP source, const char* trace) {
  auto view = std::make_shared<SharedView>(ownerOf(source), false);
  traceNewHandle(trace, view.get());
  return handleFor(std::move(view), viewHandleTag, source);
}

SEXP makeViewCopyHandle(SEXP source, FilteredMatrix* view, const char* trace) {
  SharedView* shared = asView(view);
  if (shared == nullptr) {
    errorLog << "The view behind the handle has no owner."
             << "\n";
    errorLog << errorExit;
  }
  auto copy = std::make_shared<SharedView>(*view, shared->nestedOwner());
  traceNewHandle(trace, copy.get());
  // The copy reads through the source's nested matrix, which it shares.
  return handleFor(std::move(copy), viewHandleTag, source);
}

SEXP disconnectHandle(SEXP handle) {
  if (handle == R_NilValue) return R_NilValue;
  return guarded([&]() -> SEXP {
    checkPointer(handle);
    auto* object = static_cast<AbstractMatrix*>(R_ExternalPtrAddr(handle));
    if (object != nullptr && !refuseWhileViewed(handle, object)) releaseHandle(handle);
    return R_NilValue;
  });
}

void releaseAllHandles() {
  while (!handles.empty()) {
    const auto first = handles.begin();
    const SEXP handle = first->first;
    R_RunWeakRefFinalizer(first->second.finalizerRef);
    // Its finalizer has let go of it; a reference whose finalizer R ran already has none to run.
    handles.erase(handle);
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
  return makeMatrixHandle(std::move(matrix), "open_FileMatrix_R, ptr = ");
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

namespace {


}  // namespace

extern "C" {

// A weak reference to an R object: the R API's table of open pairs keeps the objects that use
// them without keeping them alive.
SEXP weak_ref_R(SEXP object) {
  return guarded([&]() -> SEXP {
    return cpp11::safe[R_MakeWeakRef](object, R_NilValue, R_NilValue, FALSE);
  });
}

// The object of a weak reference, or NULL once it has been collected.
SEXP weak_ref_value_R(SEXP ref) {
  return guarded([&]() -> SEXP {
    if (TYPEOF(ref) != WEAKREFSXP) {
      reportError("argument 'ref' must be a weak reference\n");
      return R_NilValue;
    }
    return R_WeakRefKey(ref);
  });
}

// An object restored from a file saved before the package's objects carried the S4 bit gets it
// in place: every binding of it shares the one list, and all of them dispatch %*% from then on.
SEXP mark_s4_R(SEXP object) {
  return guarded([&]() -> SEXP {
    if (TYPEOF(object) != VECSXP || !OBJECT(object)) {
      reportError("argument 'object' must be a matrix on disk\n");
      return R_NilValue;
    }
    SET_S4_OBJECT(object);
    return logicalResult(true);
  });
}

}  // extern "C"

const R_CallMethodDef handleEntryPoints[] = {
    {"open_FileMatrix_R", (DL_FUNC)&open_FileMatrix_R, 3},
    {"ini_empty_FileMatrix_R", (DL_FUNC)&ini_empty_FileMatrix_R, 4},
    {"checkNumBits", (DL_FUNC)&checkNumBits, 0},
    {"disconnect_R", (DL_FUNC)&disconnect_R, 1},
    {"externalptr_is_null", (DL_FUNC)&externalptr_is_null, 1},
    {"weak_ref_R", (DL_FUNC)&weak_ref_R, 1},
    {"weak_ref_value_R", (DL_FUNC)&weak_ref_value_R, 1},
    {"mark_s4_R", (DL_FUNC)&mark_s4_R, 1},
    {nullptr, nullptr, 0}};
