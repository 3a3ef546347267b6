#pragma once

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "../foundations/interruption.h"
#include "../foundations/progress.h"
#include "../foundations/types.h"
#include "../storage/abstract_matrix.h"

// R's headers come after the C++ ones, through cpp11's, which keep R's short macros out.
#include <cpp11/protect.hpp>

#include <R.h>
#include <R_ext/Rdynload.h>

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
// At load: the two tags; the interrupt question of long operations.
void initializeEntryFrame();

// Raises the error exit (after errorLog messages) when the object is no matrix handle.
void checkPointer(SEXP object);
// The matrix behind a handle, or null for a released handle; error exit for no handle.
AbstractMatrix* getAbstractMatrixFromSEXP(SEXP object);
// For entry points: getAbstractMatrixFromSEXP, reporting "pointer is NULL\n" (or the given
// message) for a released handle. Call it inside guarded().
AbstractMatrix* resolveHandle(SEXP handle, const char* releasedMessage = "pointer is NULL\n");

// R allocations for entry points, through cpp11's safe calls: an R error (memory exhausted)
// unwinds the C++ frames as an exception before R goes on with it.
inline SEXP allocVectorSafe(SEXPTYPE type, R_xlen_t length) {
  return cpp11::safe[Rf_allocVector](type, length);
}
// R refuses a text with a NUL inside it with an error: the text ends at its first NUL instead.
inline SEXP mkCharSafe(const std::string& text) { return cpp11::safe[Rf_mkChar](text.c_str()); }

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
// argProgress (nothing for NULL). An error of the function is ignored, as progress must never
// break the work; a jump out of it (an interrupt, a restart) unwinds the work like an interrupt
// at a block boundary, and R goes on with the jump once the entry point's frames are gone. The
// function may call the module again.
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

// R's interrupt, signalled as R would at a prompt: the jump ends at its handler or the top level.
void raiseInterrupt();

// The entry points' frames on the C++ stack since R last called into the module: R code run from
// inside an entry point (a progress function) may call entry points again, and R may only go on
// with a jump (an R error, an interrupt, a restart) once the outermost of them has unwound. The
// R code itself runs inside cpp11's unwind protection, which turns a jump out of it into an
// exception in the C++ frames below.
class BoundaryFrame {
 public:
  BoundaryFrame() : outermost_(depth_++ == 0) {}
  ~BoundaryFrame() { --depth_; }
  BoundaryFrame(const BoundaryFrame&) = delete;
  BoundaryFrame& operator=(const BoundaryFrame&) = delete;
  bool outermost() const { return outermost_; }

 private:
  friend class RCodeScope;
  static int depth_;
  bool outermost_;
};

// While R code runs on behalf of the frames below, entry points that it calls start a stack of
// their own. `level` counts such scopes, outermost 0.
class RCodeScope {
 public:
  RCodeScope() : savedDepth_(BoundaryFrame::depth_), level_(levels_++) { BoundaryFrame::depth_ = 0; }
  ~RCodeScope() {
    --levels_;
    BoundaryFrame::depth_ = savedDepth_;
  }
  RCodeScope(const RCodeScope&) = delete;
  RCodeScope& operator=(const RCodeScope&) = delete;
  int level() const { return level_; }

 private:
  static int levels_;
  int savedDepth_;
  int level_;
};

// Runs the work of an entry point: the error exit becomes R's NULL (after `failureReport`, when
// given, as "ERROR in Zaruvu:" + report); allocation failures and other C++ exceptions are
// reported and become NULL as well. Nothing unwinds into R. A jump out of R code (caught by
// cpp11's unwind protection) and an interrupt go on from the outermost frame, once `work` has
// unwound: an entry point keeps every C++ object (unpacked arguments included) inside `work`, so
// that none is skipped.
template <class Work>
SEXP guarded(Work work, const char* failureReport = nullptr) {
  SEXP jump = nullptr;
  {
    BoundaryFrame frame;
    try {
      return work();
    } catch (int) {
      if (failureReport) reportFailure("%s", failureReport);
      return R_NilValue;
    } catch (const cpp11::unwind_exception& unwind) {
      if (!frame.outermost()) throw;
      jump = unwind.token;
    } catch (const Interrupted&) {
      if (!frame.outermost()) throw;
    } catch (const std::bad_alloc&) {
      reportError("out of memory\n");
      return R_NilValue;
    } catch (const std::exception& e) {
      reportError("%s\n", e.what());
      return R_NilValue;
    }
  }
  if (jump != nullptr) R_ContinueUnwind(jump);
  raiseInterrupt();
  return R_NilValue;
}

// The R API's one-call way into an entry point on a handle: `entry` runs inside a recording
// scope of its own (see report_records.cpp); its value when it reported nothing, else
// list(value, reports as qx_recorded_reports gives them). R's NULL, without running `entry`, for
// a released handle, which R then attaches anew.
SEXP recordedCall(SEXP handle, const std::function<SEXP()>& entry);

// Merged into one table by R_init_quendrix; each ends with {nullptr, nullptr, 0}.
extern const R_CallMethodDef handleEntryPoints[];
extern const R_CallMethodDef matrixEntryPoints[];
extern const R_CallMethodDef viewEntryPoints[];
extern const R_CallMethodDef textEntryPoints[];
extern const R_CallMethodDef applyEntryPoints[];
extern const R_CallMethodDef fileEntryPoints[];
extern const R_CallMethodDef productEntryPoints[];
extern const R_CallMethodDef describeEntryPoints[];
extern const R_CallMethodDef passEntryPoints[];
extern const R_CMethodDef cEntryPoints[];
extern const R_CallMethodDef reportEntryPoints[];
// .External routines, merged the same way.
extern const R_ExternalMethodDef applyExternalEntryPoints[];
extern const R_ExternalMethodDef textExternalEntryPoints[];
