#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "../foundations/interruption.h"
#include "../foundations/progress.h"
#include "../foundations/types.h"
#include "../storage/abstract_matrix.h"

// R's headers come after the C++ ones: R_NO_REMAP keeps their short macros out.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

// "ERROR in Zaruvu:" followed by the message, printf-style: one line on the console. An error
// report of the entry point itself (a wrong argument, a refusal).
void reportError(const char* format, ...);
// The same, for the closing summary of a failure whose reason was reported before it ("failed
// in text2tnf_R"): the summary names the entry point, so the R API keeps it out of its messages.
void reportFailure(const char* format, ...);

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
// runs; the interrupt question of long operations.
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

// Runs an R API call so that an R error cannot skip C++ destructors: the error becomes an
// RUnwindSignal thrown from this C++ frame.
SEXP rSafe(SEXP (*call)(void*), void* data);
SEXP allocVectorSafe(SEXPTYPE type, R_xlen_t length);
SEXP mkCharSafe(const std::string& text);
// Refuses, naming it, the first entry outside first .. first + count - 1 ("ERROR in Zaruvu:"
// "<kind> number 5 is outside 1 to 4"): R numbers count from 1, save layouts from 0. Checked
// before anything is read, written or created.
bool checkIndexes(const int* begin, const int* end, Index count, int first, const char* kind);
bool checkNumbers(const std::vector<int>& numbers, Index count, const char* kind);
// 0-based indexes of R numbers that checkNumbers has accepted.
std::vector<Index> indexesOf(const std::vector<int>& numbers);

// A logical vector of length 1.
SEXP logicalResult(bool value);

// The progress argument of a long entry point: R's NULL for none, or a function of one argument
// that receives the fraction of the work done, 0 to 1. False after a report for anything else.
bool argProgress(SEXP x);

// For the lifetime of the scope, inside guarded(), long operations report to the function of
// argProgress (nothing for NULL). The function is run through rSafe(), since its R errors and
// conditions must not jump over C++ frames; an error of its own is ignored, as progress must
// never break the work, while an interrupt stops the work as at any block boundary.
class ProgressToR {
 public:
  explicit ProgressToR(SEXP function);
  ~ProgressToR();
  ProgressToR(const ProgressToR&) = delete;
  ProgressToR& operator=(const ProgressToR&) = delete;

 private:
  SEXP previousFunction;
  ProgressReporter previousReporter;
};

// The arguments of the .External form of an entry point of `fixed` arguments and an optional
// progress function after them: out[0 .. fixed], R's NULL last when the function is not given.
// False after a report for any other number of arguments.
bool progressArguments(SEXP args, const char* name, int fixed, SEXP* out);

// The .External form of such an entry point: `work` gets the Fixed + 1 arguments.
template <int Fixed, class Work>
SEXP withProgressArguments(SEXP args, const char* name, Work work) {
  SEXP a[Fixed + 1];
  return progressArguments(args, name, Fixed, a) ? work(a) : R_NilValue;
}

// A jump into R that has to wait until no C++ frame is live: an R error caught by rSafe(), or
// an interrupt noticed by checkInterrupt().
struct PendingJump {
  enum Kind { none, unwind, interrupt } kind;
  SEXP token;
};

// Performs the jump now, or, while calls are deferring their jumps (the R API's dispatcher,
// which must restore its own state first), records it for takePendingJump().
void resumeJump(PendingJump jump);
// While true, resumeJump() records instead of jumping.
void deferJumps(bool defer);
// The jump recorded while deferring (kind none when there is none); clears it.
PendingJump takePendingJump();

// Counts the guarded() regions on the stack: only the outermost one may jump into R.
struct GuardedDepth {
  static int depth;
  GuardedDepth() { ++depth; }
  ~GuardedDepth() { --depth; }
  GuardedDepth(const GuardedDepth&) = delete;
  GuardedDepth& operator=(const GuardedDepth&) = delete;
};

// Runs the work of an entry point: the error exit becomes R's NULL (after `failureReport`, when
// given, as "ERROR in Zaruvu:" + report); allocation failures and other C++ exceptions are
// reported and become NULL as well. Nothing unwinds into R. An R error caught by rSafe(), and an
// interrupt, are resumed from here once `work` has unwound: an entry point keeps every C++
// object (unpacked arguments included) inside `work`, so that none is skipped.
template <class Work>
SEXP guarded(Work work, const char* failureReport = nullptr) {
  PendingJump jump{PendingJump::none, nullptr};
  {
    GuardedDepth region;
    try {
      return work();
    } catch (int) {
      if (failureReport) reportFailure("%s", failureReport);
      return R_NilValue;
    } catch (const RUnwindSignal& signal) {
      if (GuardedDepth::depth > 1) throw;
      jump = PendingJump{PendingJump::unwind, signal.token};
    } catch (const Interrupted&) {
      if (GuardedDepth::depth > 1) throw;
      jump = PendingJump{PendingJump::interrupt, nullptr};
    } catch (const std::bad_alloc&) {
      reportError("out of memory\n");
      return R_NilValue;
    } catch (const std::exception& e) {
      reportError("%s\n", e.what());
      return R_NilValue;
    }
  }
  resumeJump(jump);
  return R_NilValue;
}

// Merged into one table by R_init_quendrix; each ends with {nullptr, nullptr, 0}.
extern const R_CallMethodDef handleEntryPoints[];
extern const R_CallMethodDef matrixEntryPoints[];
extern const R_CallMethodDef viewEntryPoints[];
extern const R_CallMethodDef textEntryPoints[];
extern const R_CallMethodDef applyEntryPoints[];
extern const R_CallMethodDef fileEntryPoints[];
extern const R_CMethodDef cEntryPoints[];
// .External routines, merged the same way.
extern const R_ExternalMethodDef applyExternalEntryPoints[];
extern const R_ExternalMethodDef textExternalEntryPoints[];
extern const R_ExternalMethodDef matrixExternalEntryPoints[];
extern const R_ExternalMethodDef frameExternalEntryPoints[];
// Makes the routines of the merged tables callable through the R API's dispatcher.
void registerDispatchRoutines(const R_CallMethodDef* calls, const R_ExternalMethodDef* externals);
