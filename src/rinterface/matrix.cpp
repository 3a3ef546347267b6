#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "../compute/block_access.h"
#include "../compute/matrix_statistics.h"
#include "../foundations/interruption.h"
#include "../foundations/reports.h"
#include "../foundations/types.h"
#include "../storage/abstract_matrix.h"
#include "../text/observation_lines.h"
#include "entry_frame.h"

// After entry_frame.h, which brings in R's own headers.
#include <R_ext/Applic.h>

namespace {

SEXP integerResult(Index value) {
  SEXP result = allocVectorSafe(INTSXP, 1);
  INTEGER(result)[0] = static_cast<int>(value);
  return result;
}

// A default name record carries no NUL, so the text stops at the record's end at the latest.
std::string nameText(const FixedChar& name) {
  return std::string(name.name, strnlen(name.name, NAMELENGTH));
}

// The two name axes of a matrix differ only in which operations they call and what they say.
struct NameAxis {
  Index (AbstractMatrix::*count)();
  FixedChar (AbstractMatrix::*read)(Index);
  void (AbstractMatrix::*write)(Index, FixedChar);
  const char* countFailure;
  const char* writeFailure;
  const char* readFailure;
  bool variables;
};

const NameAxis observationAxis{&AbstractMatrix::getNumObservations,
                               &AbstractMatrix::readObservationName,
                               &AbstractMatrix::writeObservationName,
                               "can not p->getNumObservations()\n",
                               "can not set observation name for observation %ul\n",
                               "something went terribly wrong in get_all_obsnames_R\n",
                               false};

const NameAxis variableAxis{&AbstractMatrix::getNumVariables,
                            &AbstractMatrix::readVariableName,
                            &AbstractMatrix::writeVariableName,
                            "can not p->getNumVariables()\n",
                            "can not set variable name for variable %ul\n",
                            "something went terribly wrong in get_all_varnames_R\n",
                            true};

SEXP countOf(SEXP handle, Index (AbstractMatrix::*count)()) {
  return guarded([&]() -> SEXP {
    AbstractMatrix* matrix = resolveHandle(handle);
    if (matrix == nullptr) return R_NilValue;
    Index n = (matrix->*count)();
    return n == 0 ? R_NilValue : integerResult(n);
  });
}

SEXP getAllNames(SEXP handle, const NameAxis& axis) {
  return guarded([&]() -> SEXP {
    AbstractMatrix* matrix = resolveHandle(handle);
    if (matrix == nullptr) return R_NilValue;
    Index n = (matrix->*axis.count)();
    SEXP names = allocVectorSafe(STRSXP, n);
    ProtectScope protect(names);
    try {
      // Read in runs, each with one transfer: a read per name would cost a system call each.
      const Index run = 4096;
      std::vector<FixedChar> records(n < run ? n : run);
      for (Index first = 0; first < n; first += run) {
        const Index count = n - first < run ? n - first : run;
        bool whole = true;
        try {
          SilentScope silent;
          matrix->readNameRange(axis.variables, first, count, records.data());
        } catch (int) {
          whole = false;
        }
        for (Index i = 0; i < count; ++i) {
          // A run that failed is read again name by name, so that every name before the
          // failing one is kept and the failure is told once, as the plain read tells it.
          const FixedChar name = whole ? records[i] : (matrix->*axis.read)(first + i);
          SET_STRING_ELT(names, first + i, mkCharSafe(nameText(name)));
        }
      }
    } catch (int) {
      reportFailure("%s", axis.readFailure);
    }
    return names;
  });
}

SEXP setAllNames(SEXP handle, SEXP namesArg, const NameAxis& axis) {
  return guarded([&]() -> SEXP {
    AbstractMatrix* matrix = resolveHandle(handle);
    if (matrix == nullptr) return R_NilValue;
    Index n;
    try {
      n = (matrix->*axis.count)();
    } catch (int) {
      reportFailure("%s", axis.countFailure);
      return R_NilValue;
    }
    std::vector<std::string> names;
    if (!argStringVector(namesArg, "names", n, names)) return R_NilValue;
    Index i = 0;
    try {
      for (; i < n; ++i) (matrix->*axis.write)(i, FixedChar(names[i]));
    } catch (int) {
      reportFailure(axis.writeFailure, i);
      return R_NilValue;
    }
    return logicalResult(true);
  });
}

// R's numbers count from 1; 0 and negative numbers become indexes no matrix has.
Index fromRNumber(int number) { return static_cast<Index>(number) - 1; }

// Names of the listed rows or columns only: reading every name of a tall matrix to show a few
// would cost one index-file read per row.
SEXP getNamesAt(SEXP handle, SEXP numbersArg, const NameAxis& axis, const char* kind) {
  return guarded([&]() -> SEXP {
    AbstractMatrix* matrix = resolveHandle(handle);
    if (matrix == nullptr) return R_NilValue;
    std::vector<int> numbers;
    if (!argIntVector(numbersArg, "numbers", 0, numbers)) return R_NilValue;
    if (!checkNumbers(numbers, (matrix->*axis.count)(), kind)) return R_NilValue;
    SEXP names = allocVectorSafe(STRSXP, static_cast<R_xlen_t>(numbers.size()));
    ProtectScope protect(names);
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      SET_STRING_ELT(names, static_cast<R_xlen_t>(k),
                     mkCharSafe(nameText((matrix->*axis.read)(fromRNumber(numbers[k])))));
    }
    return names;
  });
}

// argIntVector for lists of row or column numbers: an integer vector is taken in one call, since
// R's accessor per element costs more than writing a whole column does.
bool argNumbers(SEXP x, const char* what, std::vector<int>& out) {
  if (TYPEOF(x) != INTSXP) return argIntVector(x, what, 0, out);
  out.resize(static_cast<std::size_t>(Rf_xlength(x)));
  // The region read may make R expand a compact sequence (1:n), an allocation that can fail.
  cpp11::unwind_protect(
      [&] { INTEGER_GET_REGION(x, 0, static_cast<R_xlen_t>(out.size()), out.data()); });
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == NA_INTEGER) {
      reportError("argument '%s' must hold whole numbers, element %ld is NA\n", what,
                  static_cast<long>(i + 1));
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" {

SEXP get_nobs_R(SEXP handle) { return countOf(handle, &AbstractMatrix::getNumObservations); }

SEXP get_nvars_R(SEXP handle) { return countOf(handle, &AbstractMatrix::getNumVariables); }

SEXP get_cachesizeMb_R(SEXP handle) {
  return guarded([&]() -> SEXP {
    AbstractMatrix* matrix = resolveHandle(handle);
    if (matrix == nullptr) return R_NilValue;
    return integerResult(matrix->getCacheSizeInMb());
  });
}

SEXP set_cachesizeMb_R(SEXP handle, SEXP sizeArg) {
  int sizeMb;
  if (!argInt(sizeArg, "cache size", sizeMb)) return R_NilValue;
  return guarded(
      [&]() -> SEXP {
        AbstractMatrix* matrix = resolveHandle(handle);
        if (matrix == nullptr) return R_NilValue;
        matrix->setCacheSizeInMb(static_cast<Index>(sizeMb));
        return logicalResult(true);
      },
      "cannot reset cache size\n");
}

SEXP setReadOnly_R(SEXP handle, SEXP flagArg) {
  bool readOnly;
  if (!argFlag(flagArg, "read-only flag", readOnly)) return R_NilValue;
  return guarded([&]() -> SEXP {
    AbstractMatrix* matrix = resolveHandle(handle);
    if (matrix == nullptr) return R_NilValue;
    return logicalResult(matrix->setReadOnly(readOnly));
  });
}

SEXP get_all_obsnames_R(SEXP handle) { return getAllNames(handle, observationAxis); }

SEXP get_all_varnames_R(SEXP handle) { return getAllNames(handle, variableAxis); }

SEXP get_obsnames_R(SEXP handle, SEXP numbers) {
  return getNamesAt(handle, numbers, observationAxis, "observation");
}

SEXP get_varnames_R(SEXP handle, SEXP numbers) {
  return getNamesAt(handle, numbers, variableAxis, "variable");
}

SEXP set_all_obsnames_R(SEXP handle, SEXP names) {
  return setAllNames(handle, names, observationAxis);
}

SEXP set_all_varnames_R(SEXP handle, SEXP names) {
  return setAllNames(handle, names, variableAxis);
}

SEXP read_variable_double_FileMatrix_R(SEXP varArg, SEXP handle) {
  int varNumber;
  if (!argInt(varArg, "variable", varNumber)) return R_NilValue;
  return guarded([&]() -> SEXP {
    AbstractMatrix* matrix = resolveHandle(handle);
    if (matrix == nullptr) return R_NilValue;
    Index n = matrix->getNumObservations();
    // The R vector is the read buffer: no second copy of the column.
    SEXP column = allocVectorSafe(REALSXP, n);
    ProtectScope protect(column);
    matrix->readVariableAs(fromRNumber(varNumber), REAL(column));
    return column;
  });
}

SEXP write_variable_double_FileMatrix_R(SEXP varArg, SEXP valuesArg, SEXP handle) {
  return guarded([&]() -> SEXP {
    int varNumber;
    if (!argInt(varArg, "variable", varNumber)) return R_NilValue;
    std::vector<double> converted;
    double* values;
    try {
      if (!argDoubleValues(valuesArg, "values", 0, converted, values)) return R_NilValue;
    } catch (const std::bad_alloc&) {
      reportError("internal_data pointer is NULL\n");
      return R_NilValue;
    }
    AbstractMatrix* matrix = resolveHandle(handle);
    if (matrix == nullptr) return R_NilValue;
    Index v = fromRNumber(varNumber);
    if (v >= matrix->getNumVariables()) {
      reportError("nvar (%lu) out of range!\n", static_cast<unsigned long>(v));
      return R_NilValue;
    }
    if (!argLength(valuesArg, "values", matrix->getNumObservations())) return R_NilValue;
    try {
      matrix->writeVariableAs(v, values);
    } catch (int) {
      reportFailure("can not write variable %ul\n", v);
      return R_NilValue;
    }
    return logicalResult(true);
  });
}

SEXP assignDoubleMatrix(SEXP handle, SEXP obsArg, SEXP varArg, SEXP valuesArg, SEXP directionArg) {
  return guarded([&]() -> SEXP {
    std::vector<int> obsNumbers;
    std::vector<int> varNumbers;
    bool reading;
    if (!argNumbers(obsArg, "observations", obsNumbers) ||
        !argNumbers(varArg, "variables", varNumbers) ||
        !argFlag(directionArg, "direction", reading)) {
      return R_NilValue;
    }
    const size_t q = obsNumbers.size();
    const size_t w = varNumbers.size();
    const R_xlen_t needed = static_cast<R_xlen_t>(q * w);
    if (reading && TYPEOF(valuesArg) != REALSXP) {
      reportError("argument 'values' must be a double vector to read into, not %s\n",
                  Rf_type2char(TYPEOF(valuesArg)));
      return R_NilValue;
    }
    std::vector<double> converted;
    double* values;
    if (!argDoubleValues(valuesArg, "values", needed, converted, values)) return R_NilValue;
    AbstractMatrix* matrix = resolveHandle(handle);
    if (matrix == nullptr) return R_NilValue;
    if (!checkNumbers(obsNumbers, matrix->getNumObservations(), "observation") ||
        !checkNumbers(varNumbers, matrix->getNumVariables(), "variable")) {
      return R_NilValue;
    }
    const std::vector<Index> observations = indexesOf(obsNumbers);
    const std::vector<Index> variables = indexesOf(varNumbers);
    if (reading) {
      readBlock(*matrix, observations, variables, values);
    } else {
      writeBlock(*matrix, observations, variables, values);
    }
    return logicalResult(true);
  });
}

SEXP save_R(SEXP nameArg, SEXP layoutArg, SEXP handle) {
  return guarded([&]() -> SEXP {
    std::string newFileName;
    std::vector<int> layout;
    if (!argString(nameArg, "new file name", newFileName) ||
        !argIntVector(layoutArg, "layout", 2, layout)) {
      return R_NilValue;
    }
    if (layout[0] < 0 || layout[1] < 0) {
      reportError("argument 'layout' must start with two counts of zero or more, not %d and %d\n",
                  layout[0], layout[1]);
      return R_NilValue;
    }
    const size_t varCount = static_cast<size_t>(layout[0]);
    const size_t obsCount = static_cast<size_t>(layout[1]);
    if (!argLength(layoutArg, "layout", static_cast<R_xlen_t>(2 + varCount + obsCount)))
      return R_NilValue;
    AbstractMatrix* matrix = resolveHandle(handle);
    if (matrix == nullptr) return R_NilValue;
    const int* varPositions = layout.data() + 2;
    const int* obsPositions = varPositions + varCount;
    // A bad position found by the save itself would leave a half-written pair behind.
    if (!checkIndexes(varPositions, obsPositions, matrix->getNumVariables(), 0, "variable") ||
        !checkIndexes(obsPositions, obsPositions + obsCount, matrix->getNumObservations(), 0,
                      "observation")) {
      return R_NilValue;
    }
    std::vector<Index> varIndexes;
    std::vector<Index> obsIndexes;
    try {
      varIndexes.assign(varPositions, obsPositions);
      obsIndexes.assign(obsPositions, obsPositions + obsCount);
    } catch (const std::bad_alloc&) {
      reportError("pointer is NULL\n");
      return R_NilValue;
    }
    try {
      matrix->saveAs(newFileName, static_cast<Index>(varCount), static_cast<Index>(obsCount),
                     varIndexes.data(), obsIndexes.data());
    } catch (int) {
      reportFailure("can not save data to file %s\n", newFileName.c_str());
      return R_NilValue;
    }
    return logicalResult(true);
  });
}

SEXP saveAsText(SEXP handle, SEXP nameArg, SEXP flagsArg, SEXP nanArg) {
  return guarded([&]() -> SEXP {
    std::string fileName;
    std::vector<bool> flags;
    std::string nanString;
    if (!argString(nameArg, "text file name", fileName) ||
        !argFlagVector(flagsArg, "flags", 3, flags) || !argString(nanArg, "nanString", nanString)) {
      return R_NilValue;
    }
    const bool showVarNames = flags[0];
    const bool showObsNames = flags[1];
    const bool variablesAsLines = flags[2];
    AbstractMatrix* matrix = resolveHandle(handle);
    if (matrix == nullptr) return R_NilValue;
    try {
      saveMatrixAsText(*matrix, fileName, showVarNames, showObsNames, variablesAsLines, nanString);
    } catch (int) {
      reportFailure("can not save data to file %s\n", fileName.c_str());
      return R_NilValue;
    }
    return logicalResult(true);
  });
}

// R's own QR least-squares fit, reachable from R code through .C.
void CPP_dqrls(double* x, int* n, int* p, double* y, int* ny, double* tol, double* b, double* rsd,
               double* qty, int* k, int* jpvt, double* qraux, double* work) {
  F77_CALL(dqrls)(x, n, p, y, ny, tol, b, rsd, qty, k, jpvt, qraux, work);
}

}  // extern "C"

// Blocks, summaries and the matrix as R sees it (dimensions and names in one call).

namespace {

// Gives a block its dimensions and names, or drops them as R's [ does.
SEXP shapeBlock(SEXP values, R_xlen_t rows, R_xlen_t cols, SEXP rowNames, SEXP colNames,
                bool drop) {
  return cpp11::unwind_protect([&] {
    if (drop && (rows == 1 || cols == 1)) {
      // As R drops: the names of the side kept, unless it is empty.
      SEXP names = rows != 1 ? rowNames : colNames;
      if (names != R_NilValue && Rf_xlength(names) > 0) Rf_setAttrib(values, R_NamesSymbol, names);
      return values;
    }
    SEXP dim = Rf_protect(Rf_allocVector(INTSXP, 2));
    INTEGER(dim)[0] = static_cast<int>(rows);
    INTEGER(dim)[1] = static_cast<int>(cols);
    Rf_setAttrib(values, R_DimSymbol, dim);
    if (rowNames != R_NilValue || colNames != R_NilValue) {
      SEXP names = Rf_protect(Rf_allocVector(VECSXP, 2));
      SET_VECTOR_ELT(names, 0, rowNames);
      SET_VECTOR_ELT(names, 1, colNames);
      Rf_setAttrib(values, R_DimNamesSymbol, names);
      Rf_unprotect(1);
    }
    Rf_unprotect(1);
    return values;
  });
}

// 1-based numbers from R into 0-based indexes; the core refuses those outside the matrix.
bool argIndexes(SEXP x, const char* what, std::vector<Index>& out) {
  std::vector<int> numbers;
  if (!argIntVector(x, what, 0, numbers)) return false;
  out.clear();
  for (int number : numbers) {
    if (number < 1) {
      reportError("argument '%s' must hold numbers from 1, not %d\n", what, number);
      return false;
    }
    out.push_back(static_cast<Index>(number - 1));
  }
  return true;
}

// R's missing value for a statistic that is missing; a mean over no values (none there, or all
// left out) is R's NaN, as base R gives it.
SEXP statisticVector(const std::vector<double>& values, const MarginStatistics* meanOf, bool naRm) {
  SEXP result = allocVectorSafe(REALSXP, static_cast<R_xlen_t>(values.size()));
  double* out = REAL(result);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const bool noValues = meanOf && meanOf->count[i] == 0 && (naRm || meanOf->missing[i] == 0);
    out[i] = !std::isnan(values[i]) ? values[i] : noValues ? R_NaN : NA_REAL;
  }
  return result;
}

}  // namespace

extern "C" {

// c(observations, variables, element type code) of a matrix or view.
SEXP get_info_R(SEXP handle) {
  return guarded([&]() -> SEXP {
    AbstractMatrix* matrix = resolveHandle(handle);
    if (matrix == nullptr) return R_NilValue;
    const Index nobs = matrix->getNumObservations();
    const Index nvars = matrix->getNumVariables();
    const int type = matrix->getElementType();
    // Counts past R's integers (a column of more than 2^31 - 1 observations) come as doubles.
    const Index intMax = 2147483647u;
    if (nobs > intMax || nvars > intMax) {
      SEXP info = allocVectorSafe(REALSXP, 3);
      REAL(info)[0] = nobs;
      REAL(info)[1] = nvars;
      REAL(info)[2] = type;
      return info;
    }
    SEXP info = allocVectorSafe(INTSXP, 3);
    INTEGER(info)[0] = static_cast<int>(nobs);
    INTEGER(info)[1] = static_cast<int>(nvars);
    INTEGER(info)[2] = type;
    return info;
  });
}

// The R matrix rows x cols of a matrix (1-based numbers, no NA; NULL rows: every row, read as
// whole columns straight into the result), stored missing values as NA, in one call. The names
// given for the rows and columns (NULL for none) are put on it; with drop, a block of one row or
// one column becomes a plain vector named along the other side, as R's [ does.
SEXP read_block_R(SEXP handle, SEXP rows, SEXP cols, SEXP dropArg, SEXP rowNames, SEXP colNames) {
  return guarded([&]() -> SEXP {
    bool drop;
    if (!argFlag(dropArg, "drop", drop)) return R_NilValue;
    if ((rows != R_NilValue && TYPEOF(rows) != INTSXP) || TYPEOF(cols) != INTSXP) {
      reportError("arguments 'rows' and 'cols' must be integer vectors\n");
      return R_NilValue;
    }
    std::vector<int> rowNumbers;
    std::vector<int> colNumbers;
    if ((rows != R_NilValue && !argIntVector(rows, "rows", 0, rowNumbers)) ||
        !argIntVector(cols, "cols", 0, colNumbers)) {
      return R_NilValue;
    }
    AbstractMatrix* matrix = resolveHandle(handle);
    if (matrix == nullptr) return R_NilValue;
    if ((rows != R_NilValue &&
         !checkNumbers(rowNumbers, matrix->getNumObservations(), "observation")) ||
        !checkNumbers(colNumbers, matrix->getNumVariables(), "variable")) {
      return R_NilValue;
    }
    const std::vector<Index> variables = indexesOf(colNumbers);
    const R_xlen_t numRows = rows == R_NilValue
                                 ? static_cast<R_xlen_t>(matrix->getNumObservations())
                                 : static_cast<R_xlen_t>(rowNumbers.size());
    const R_xlen_t numCols = static_cast<R_xlen_t>(variables.size());
    SEXP block = allocVectorSafe(REALSXP, numRows * numCols);
    ProtectScope protectValues(block);
    double* values = REAL(block);
    // Missing elements become NA in the conversion itself.
    if (rows == R_NilValue) {
      for (std::size_t k = 0; k < variables.size(); ++k) {
        checkInterrupt();
        matrix->readVariableAs(variables[k], values + k * numRows, NA_REAL);
      }
    } else if (numRows * numCols > 0) {
      readBlock(*matrix, indexesOf(rowNumbers), variables, values, NA_REAL);
    }
    return shapeBlock(block, numRows, numCols, rowNames, colNames, drop);
  });
}

// list(row names, column names) of a matrix or view.
SEXP get_dimnames_R(SEXP handle) {
  return guarded([&]() -> SEXP {
    SEXP rowNames = get_all_obsnames_R(handle);
    if (rowNames == R_NilValue) return R_NilValue;
    ProtectScope protectRows(rowNames);
    SEXP colNames = get_all_varnames_R(handle);
    if (colNames == R_NilValue) return R_NilValue;
    ProtectScope protectCols(colNames);
    SEXP names = allocVectorSafe(VECSXP, 2);
    SET_VECTOR_ELT(names, 0, rowNames);
    SET_VECTOR_ELT(names, 1, colNames);
    return names;
  });
}

// Writes the values (one per pair of listed row and column, R's column order) into a matrix or
// view, 1-based numbers, after replacing every value its element type cannot store by the
// missing value. The result is c(number of values replaced, 1-based position of the first, or
// 0 when none was).
SEXP write_block_in_range_R(SEXP handle, SEXP rowsArg, SEXP colsArg, SEXP valuesArg) {
  return guarded([&]() -> SEXP {
    std::vector<Index> rows;
    std::vector<Index> cols;
    // NULL rows: every row, without R making and handing over their numbers.
    if ((rowsArg != R_NilValue && !argIndexes(rowsArg, "rows", rows)) ||
        !argIndexes(colsArg, "cols", cols)) {
      return R_NilValue;
    }
    AbstractMatrix* matrix = resolveHandle(handle);
    if (matrix == nullptr) return R_NilValue;
    const R_xlen_t numRows = rowsArg == R_NilValue
                                 ? static_cast<R_xlen_t>(matrix->getNumObservations())
                                 : static_cast<R_xlen_t>(rows.size());
    const R_xlen_t count = numRows * static_cast<R_xlen_t>(cols.size());
    // Doubles in memory are read where they are; anything else is converted into a copy.
    const double* direct = TYPEOF(valuesArg) == REALSXP && Rf_xlength(valuesArg) >= count
                               ? static_cast<const double*>(REAL_OR_NULL(valuesArg))
                               : nullptr;
    std::vector<double> values;
    if (direct == nullptr) {
      if (!argDoubleVector(valuesArg, "values", count, values)) return R_NilValue;
      values.resize(static_cast<std::size_t>(count));
      direct = values.data();
    }
    std::size_t first = 0;
    const std::size_t replaced = rowsArg == R_NilValue
                                     ? writeVariablesInRange(*matrix, cols, direct, first)
                                     : writeBlockInRange(*matrix, rows, cols, direct, first);
    SEXP result = allocVectorSafe(REALSXP, 2);
    REAL(result)[0] = static_cast<double>(replaced);
    REAL(result)[1] = replaced ? static_cast<double>(first + 1) : 0.0;
    return result;
  });
}

// read_block_R and write_block_in_range_R in one call of the R API (see recordedCall): the
// small reads and writes of [ and [<- cost a native call each, not three.
SEXP read_block_recorded_R(SEXP handle, SEXP rows, SEXP cols, SEXP drop, SEXP rowNames,
                           SEXP colNames) {
  return recordedCall(handle,
                      [&]() { return read_block_R(handle, rows, cols, drop, rowNames, colNames); });
}

SEXP write_block_recorded_R(SEXP handle, SEXP rows, SEXP cols, SEXP values) {
  return recordedCall(handle, [&]() { return write_block_in_range_R(handle, rows, cols, values); });
}

// list(count, missing, sum, mean, var, min, max) of a matrix or view, one value per row
// (margin 1), per column (margin 2) or for the whole matrix (margin 0); missing values left out
// when na_rm is TRUE.
SEXP matrix_statistics_R(SEXP handle, SEXP marginArg, SEXP naRmArg) {
  return guarded([&]() -> SEXP {
    int margin;
    bool naRm;
    if (!argInt(marginArg, "margin", margin) || !argFlag(naRmArg, "na_rm", naRm)) {
      return R_NilValue;
    }
    AbstractMatrix* matrix = resolveHandle(handle);
    if (matrix == nullptr) return R_NilValue;
    const MarginStatistics s = marginStatistics(*matrix, margin, naRm);
    static const char* const names[] = {"count", "missing", "sum", "mean", "var", "min", "max"};
    const std::vector<double>* columns[] = {&s.count,    &s.missing, &s.sum,    &s.mean,
                                            &s.variance, &s.minimum, &s.maximum};
    SEXP list = allocVectorSafe(VECSXP, 7);
    ProtectScope protect(list);
    for (int k = 0; k < 7; ++k) {
      SET_VECTOR_ELT(list, k, statisticVector(*columns[k], k == 3 ? &s : nullptr, naRm));
    }
    return cpp11::unwind_protect([&] {
      SEXP listNames = Rf_protect(Rf_allocVector(STRSXP, 7));
      for (int k = 0; k < 7; ++k) SET_STRING_ELT(listNames, k, Rf_mkChar(names[k]));
      Rf_setAttrib(list, R_NamesSymbol, listNames);
      Rf_unprotect(1);
      return list;
    });
  });
}

}  // extern "C"

const R_CallMethodDef matrixEntryPoints[] = {
    {"get_nobs_R", (DL_FUNC)&get_nobs_R, 1},
    {"get_nvars_R", (DL_FUNC)&get_nvars_R, 1},
    {"get_cachesizeMb_R", (DL_FUNC)&get_cachesizeMb_R, 1},
    {"set_cachesizeMb_R", (DL_FUNC)&set_cachesizeMb_R, 2},
    {"setReadOnly_R", (DL_FUNC)&setReadOnly_R, 2},
    {"get_all_obsnames_R", (DL_FUNC)&get_all_obsnames_R, 1},
    {"get_all_varnames_R", (DL_FUNC)&get_all_varnames_R, 1},
    {"get_obsnames_R", (DL_FUNC)&get_obsnames_R, 2},
    {"get_varnames_R", (DL_FUNC)&get_varnames_R, 2},
    {"set_all_obsnames_R", (DL_FUNC)&set_all_obsnames_R, 2},
    {"set_all_varnames_R", (DL_FUNC)&set_all_varnames_R, 2},
    {"read_variable_double_FileMatrix_R", (DL_FUNC)&read_variable_double_FileMatrix_R, 2},
    {"write_variable_double_FileMatrix_R", (DL_FUNC)&write_variable_double_FileMatrix_R, 3},
    {"assignDoubleMatrix", (DL_FUNC)&assignDoubleMatrix, 5},
    {"save_R", (DL_FUNC)&save_R, 3},
    {"saveAsText", (DL_FUNC)&saveAsText, 4},
    {"get_info_R", (DL_FUNC)&get_info_R, 1},
    {"read_block_R", (DL_FUNC)&read_block_R, 6},
    {"get_dimnames_R", (DL_FUNC)&get_dimnames_R, 1},
    {"write_block_in_range_R", (DL_FUNC)&write_block_in_range_R, 4},
    {"read_block_recorded_R", (DL_FUNC)&read_block_recorded_R, 6},
    {"write_block_recorded_R", (DL_FUNC)&write_block_recorded_R, 4},
    {"matrix_statistics_R", (DL_FUNC)&matrix_statistics_R, 3},
    {nullptr, nullptr, 0}};

namespace {

// Declared types let .C coerce or refuse mistyped arguments before the routine runs.
R_NativePrimitiveArgType dqrlsTypes[] = {REALSXP, INTSXP,  INTSXP,  REALSXP, INTSXP,
                                         REALSXP, REALSXP, REALSXP, REALSXP, INTSXP,
                                         INTSXP,  REALSXP, REALSXP};

}  // namespace

const R_CMethodDef cEntryPoints[] = {{"CPP_dqrls", (DL_FUNC)&CPP_dqrls, 13, dqrlsTypes},
                                     {nullptr, nullptr, 0, nullptr}};
