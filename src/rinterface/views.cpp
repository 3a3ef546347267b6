/*
 * Carries out R's calls on views: opening a file pair behind a view, viewing or copying what a
 * handle holds, choosing the variables and observations shown, and disconnecting. Handles are
 * resolved and checked first, and a refused argument is reported before the entry returns R's
 * NULL. Numbers from R count from 1 in the viewed matrix and are turned into 0-based indexes
 * before the view sees them. The table at the end gives R the names and argument counts.
 */
#include <memory>
#include <utility>
#include <vector>

#include "../foundations/logger.h"
#include "../views/filtered_matrix.h"
#include "handles.h"

namespace {

// Compares by pointer, so the tag must be the very object viewHandleTag, not merely one with the
// same text.
bool taggedAsView(SEXP handle) { return R_ExternalPtrTag(handle) == viewHandleTag; }

// The view behind a handle tagged FilteredMatrix. A matrix handle has no maps to copy or set:
// reported as `entry` refusing it. Null after a report.
FilteredMatrix* resolveView(SEXP handle, const char* entry) {
  // Comes first because the tag is read from the handle next, which has a meaning only for an
  // external pointer.
  checkPointer(handle);
  if (!taggedAsView(handle)) {
    reportError("%s needs a view handle (tagged FilteredMatrix), not a matrix handle\n", entry);
    return nullptr;
  }
  AbstractMatrix* matrix = resolveHandle(handle);
  if (matrix == nullptr) return nullptr;
  // The tag only labels the handle; the cast checks the object itself and gives null, not a
  // wrongly typed pointer, when it is no view.
  auto* view = dynamic_cast<FilteredMatrix*>(matrix);
  if (view == nullptr) {
    reportError("%s needs a view handle, this handle holds no view\n", entry);
  }
  return view;
}

// 1-based numbers of the nested matrix into 0-based indexes; false after reporting the first
// number outside 1 to count.
bool nestedIndexes(const std::vector<int>& numbers, Index count, const char* unit,
                   std::vector<Index>& out) {
  out.clear();
  out.reserve(numbers.size());
  for (int number : numbers) {
    // Testing for less than 1 first keeps negative numbers from the cast. With count 5, the number
    // 5 passes and becomes 4, while 0 and 6 are refused. Order and duplicates are kept as given.
    if (number < 1 || static_cast<Index>(number) > count) {
      reportError("%s number %d is outside 1 to %u, the %ss of the viewed matrix\n", unit, number,
                  count, unit);
      return false;
    }
    out.push_back(static_cast<Index>(number - 1));
  }
  return true;
}

// Handed to openFilePairHandle as a callback; the move passes ownership of the opened matrix on to
// the view's handle.
SEXP wrapInOwningView(std::unique_ptr<AbstractMatrix> nested) {
  return makeOwningViewHandle(std::move(nested));
}

}  // namespace

extern "C" {

SEXP open_FilteredMatrix_R(SEXP fileName, SEXP cacheSizeMb, SEXP readOnly) {
  return openFilePairHandle(fileName, cacheSizeMb, readOnly, wrapInOwningView);
}

SEXP create_FilteredMatrixFromAbstractMatrix_R(SEXP handle) {
  return guarded([&]() -> SEXP {
    // Resolved only as a check: the view is made from the handle, not from this pointer.
    if (resolveHandle(handle) == nullptr) return R_NilValue;
    return makeViewOfHandle(handle, "create_FilteredMatrixFromAbstractMatrix_R = ");
  });
}

SEXP create_FilteredMatrixFromFilteredMatrix_R(SEXP handle) {
  return guarded([&]() -> SEXP {
    FilteredMatrix* source = resolveView(handle, "create_FilteredMatrixFromFilteredMatrix_R");
    if (source == nullptr) return R_NilValue;
    return makeViewCopyHandle(handle, source, "create_FilteredMatrixFromFilteredMatrix_R = ");
  });
}

SEXP setFilteredArea_R(SEXP handle, SEXP varNumbers, SEXP obsNumbers) {
  return guarded([&]() -> SEXP {
    std::vector<int> varList;
    std::vector<int> obsList;
    if (!argIntVector(varNumbers, "variable numbers", 0, varList) ||
        !argIntVector(obsNumbers, "observation numbers", 0, obsList)) {
      return R_NilValue;
    }
    FilteredMatrix* view = resolveView(handle, "setFilteredArea_R");
    if (view == nullptr) return R_NilValue;
    // Ranges come from the nested matrix, not from the view's present selection, so a narrowed
    // view can be widened again.
    AbstractMatrix* nested = view->getNestedMatrix();
    std::vector<Index> varIndexes;
    std::vector<Index> obsIndexes;
    if (!nestedIndexes(varList, nested->getNumVariables(), "variable", varIndexes) ||
        !nestedIndexes(obsList, nested->getNumObservations(), "observation", obsIndexes)) {
      return R_NilValue;
    }
    fmDbg << "setFilteredArea()"
          << "\n";
    // Reached only once both lists have passed, so a refused number leaves the previous selection
    // in place.
    view->setFilteredArea(varIndexes, obsIndexes);
    return handle;
  });
}

SEXP disconnectFiltered_R(SEXP handle) { return disconnectHandle(handle); }

SEXP disconnectFilteredAndAbstract_R(SEXP handle) { return disconnectHandle(handle); }

}  // extern "C"

// Each number is the count of arguments R passes and must match the function's parameters; the
// null record ends the table.
const R_CallMethodDef viewEntryPoints[] = {
    {"open_FilteredMatrix_R", (DL_FUNC)&open_FilteredMatrix_R, 3},
    {"create_FilteredMatrixFromAbstractMatrix_R",
     (DL_FUNC)&create_FilteredMatrixFromAbstractMatrix_R, 1},
    {"create_FilteredMatrixFromFilteredMatrix_R",
     (DL_FUNC)&create_FilteredMatrixFromFilteredMatrix_R, 1},
    {"setFilteredArea_R", (DL_FUNC)&setFilteredArea_R, 3},
    {"disconnectFiltered_R", (DL_FUNC)&disconnectFiltered_R, 1},
    {"disconnectFilteredAndAbstract_R", (DL_FUNC)&disconnectFilteredAndAbstract_R, 1},
    {nullptr, nullptr, 0}};
