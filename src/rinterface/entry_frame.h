#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "../foundations/types.h"
#include "../storage/abstract_matrix.h"

// R's headers come after the C++ ones: R_NO_REMAP keeps their short macros out.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

// "ERROR in Zaruvu:" followed by the message, printf-style: one line on the console.
void reportError(const char* format, ...);

// Argument unpacking at the boundary. Each returns false after reporting "ERROR in Zaruvu:" and
// a message naming the argument (`what`) and what was expected; nothing is read past the end of
// an R vector. Integers given as doubles and flags given as integers or doubles are coerced;
// NA is refused wherever a number, flag or name is needed.
bool argString(SEXP x, const char* what, std::string& out);
bool argInt(SEXP x, const char* what, int& out);
bool argFlag(SEXP x, const char* what, bool& out);
// An integer vector of at least minLength elements (doubles coerced, NA refused).
bool argIntVector(SEXP x, const char* what, R_xlen_t minLength, std::vector<int>& out);
// A numeric vector of at least minLength values; NA and NaN are data (missing values).
bool argDoubleVector(SEXP x, const char* what, R_xlen_t minLength, std::vector<double>& out);
// argDoubleVector without copying a double vector: `values` then points at its own elements,
// which the caller only reads; any other numeric vector is converted into `converted`.
bool argDoubleValues(SEXP x, const char* what, R_xlen_t minLength, std::vector<double>& converted,
                     double*& values);
// A character vector of at least minLength elements (NA refused).
bool argStringVector(SEXP x, const char* what, R_xlen_t minLength, std::vector<std::string>& out);
// A logical vector of at least minLength elements (integers and doubles coerced, NA refused).
bool argFlagVector(SEXP x, const char* what, R_xlen_t minLength, std::vector<bool>& out);
// The length check alone, for a vector whose type was checked already and whose needed length
// is known only later (from the matrix, or from a count inside the vector).
bool argLength(SEXP x, const char* what, R_xlen_t minLength);

// Keeps one R object protected for the lifetime of a C++ scope, so every return path (the
// error exit included) leaves the protection stack balanced.
class ProtectScope {
 public:
  explicit ProtectScope(SEXP object) { Rf_protect(object); }
  ~ProtectScope() { Rf_unprotect(1); }
  ProtectScope(const ProtectScope&) = delete;
  ProtectScope& operator=(const ProtectScope&) = delete;
};

// The tags of matrix and view handles, installed when the library is loaded, so that making and
// checking handles never has R allocate a symbol while C++ objects are live.
extern SEXP matrixHandleTag;
extern SEXP viewHandleTag;
// At load: the two tags and the continuation that rSafe() needs, made before any entry point
// runs.
void initializeEntryFrame();

// Raises the error exit (after errorLog messages) when the object is no matrix handle.
void checkPointer(SEXP object);
// The matrix behind a handle, or null for a released handle; error exit for no handle.
AbstractMatrix* getAbstractMatrixFromSEXP(SEXP object);
// For entry points: getAbstractMatrixFromSEXP, reporting "pointer is NULL\n" (or the given
// message) for a released handle. Call it inside guarded().
AbstractMatrix* resolveHandle(SEXP handle, const char* releasedMessage = "pointer is NULL\n");

// Raised when an R API call made through rSafe() would have jumped out of C++ frames; the
// jump is resumed by guarded() once every C++ frame has unwound.
struct RUnwindSignal {
  SEXP token;
};

// Runs an R API call so that an R error cannot skip C++ destructors.
SEXP rSafe(SEXP (*call)(void*), void* data);
SEXP allocVectorSafe(SEXPTYPE type, R_xlen_t length);
SEXP mkCharSafe(const std::string& text);
// A logical vector of length 1.
SEXP logicalResult(bool value);

// Runs the work of an entry point: the error exit becomes R's NULL (after `failureReport`, when
// given, as "ERROR in Zaruvu:" + report); allocation failures and other C++ exceptions are
// reported and become NULL as well. Nothing unwinds into R. An R error caught by rSafe() is
// resumed from here, jumping over the caller's frame: an entry point keeps every C++ object
// (unpacked arguments included) inside `work`, so that none is skipped.
template <class Work>
SEXP guarded(Work work, const char* failureReport = nullptr) {
  SEXP pendingUnwind = nullptr;
  try {
    return work();
  } catch (int) {
    if (failureReport) reportError("%s", failureReport);
    return R_NilValue;
  } catch (const RUnwindSignal& signal) {
    pendingUnwind = signal.token;
  } catch (const std::bad_alloc&) {
    reportError("out of memory\n");
    return R_NilValue;
  } catch (const std::exception& e) {
    reportError("%s\n", e.what());
    return R_NilValue;
  }
  R_ContinueUnwind(pendingUnwind);
  return R_NilValue;
}

// Merged into one table by R_init_quendrix; each ends with {nullptr, nullptr, 0}.
extern const R_CallMethodDef handleEntryPoints[];
extern const R_CallMethodDef matrixEntryPoints[];
extern const R_CallMethodDef viewEntryPoints[];
extern const R_CallMethodDef conversionEntryPoints[];
extern const R_CallMethodDef applyEntryPoints[];
extern const R_CMethodDef cEntryPoints[];
