#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "../foundations/interruption.h"
#include "../foundations/reports.h"
#include "../storage/abstract_matrix.h"
#include "../storage/file_format.h"
#include "../tools/block_access.h"
#include "entry_frame.h"

// The matrix entry points this file builds on (matrix_entries.cpp).
extern "C" {
SEXP assignDoubleMatrix(SEXP handle, SEXP obsArg, SEXP varArg, SEXP valuesArg, SEXP directionArg);
SEXP get_all_obsnames_R(SEXP handle);
SEXP get_all_varnames_R(SEXP handle);
}

// The R API's side of the boundary. Its functions call every entry point through `qx_call`,
// which records what the entry point reports (kind and text) instead of printing it, and hands
// the records back with the value, so that R raises conditions from the kinds without reading
// any wording. Entry points called with .Call directly print as always.

namespace {

struct Record {
  ReportKind kind;
  WarningCause cause;
  std::string text;
};

// The console marker of entry-point reports: the records carry the kind instead.
const char entryReportMarker[] = "ERROR in Zaruvu:";

class RecordingSink : public ReportSink {
 public:
  void write(ReportKind kind, WarningCause cause, const std::string& text) override {
    // Traces are for whoever switched them on, on the console as always.
    if (kind == ReportKind::trace || kind == ReportKind::info) {
      consoleSink().write(kind, cause, text);
      return;
    }
    // An empty piece starts a report; so does a change of kind.
    if (text.empty() || records_.empty() || records_.back().kind != kind ||
        records_.back().cause != cause) {
      records_.push_back(Record{kind, cause, std::string()});
    }
    if (text != entryReportMarker) records_.back().text += text;
  }

  void clear() { records_.clear(); }
  std::vector<Record>& records() { return records_; }

 private:
  std::vector<Record> records_;
};

RecordingSink recorder;

const char* kindName(const Record& record) {
  switch (record.kind) {
    case ReportKind::error:
      return "error";
    case ReportKind::failure:
      return "failure";
    case ReportKind::released:
      return "released";
    case ReportKind::progress:
      return "progress";
    case ReportKind::warning:
      switch (record.cause) {
        case WarningCause::precision:
          return "precision_warning";
        case WarningCause::nameCut:
          return "name_warning";
        case WarningCause::namesFile:
          return "names_file_warning";
        case WarningCause::none:
          break;
      }
      return "warning";
    default:
      return "info";
  }
}

// Drops a record's closing line ends, R shows a message as one line; true when something is
// left (a warning's opening marker alone says nothing).
bool trimmed(Record& record) {
  std::string::size_type end = record.text.find_last_not_of('\n');
  record.text.resize(end == std::string::npos ? 0 : end + 1);
  return !record.text.empty();
}

// list(value, kinds, texts), built while the records still live in the recorder: nothing of
// C++ with a destructor is in this frame if R's allocation jumps.
SEXP withReports(SEXP value) {
  Rf_protect(value);
  R_xlen_t count = 0;
  for (Record& record : recorder.records()) count += trimmed(record);
  SEXP kinds = Rf_protect(Rf_allocVector(STRSXP, count));
  SEXP texts = Rf_protect(Rf_allocVector(STRSXP, count));
  R_xlen_t at = 0;
  for (const Record& record : recorder.records()) {
    if (record.text.empty()) continue;
    SET_STRING_ELT(kinds, at, Rf_mkChar(kindName(record)));
    // Names from a file may hold any bytes: the text is taken as it is, in the native encoding.
    SET_STRING_ELT(texts, at, Rf_mkCharCE(record.text.c_str(), CE_NATIVE));
    ++at;
  }
  SEXP result = Rf_protect(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(result, 0, value);
  SET_VECTOR_ELT(result, 1, kinds);
  SET_VECTOR_ELT(result, 2, texts);
  // Some entry points return lists of their own: the class tells the records apart.
  Rf_setAttrib(result, R_ClassSymbol, Rf_mkString("qx_reports"));
  Rf_unprotect(4);
  return result;
}

// The registered routines by name, filled once the library has registered them.
struct Routine {
  DL_FUNC function;
  int argCount;  // -1: a .External routine, given the argument list
};

std::unordered_map<std::string, Routine>& routines() {
  static std::unordered_map<std::string, Routine> table;
  return table;
}

using Fn0 = SEXP (*)();
using Fn1 = SEXP (*)(SEXP);
using Fn2 = SEXP (*)(SEXP, SEXP);
using Fn3 = SEXP (*)(SEXP, SEXP, SEXP);
using Fn4 = SEXP (*)(SEXP, SEXP, SEXP, SEXP);
using Fn5 = SEXP (*)(SEXP, SEXP, SEXP, SEXP, SEXP);
using Fn6 = SEXP (*)(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);

// Calls a .Call routine with the arguments of a pairlist.
SEXP callWith(const Routine& routine, SEXP args) {
  SEXP a[6];
  for (int i = 0; i < routine.argCount; ++i, args = CDR(args)) a[i] = CAR(args);
  switch (routine.argCount) {
    case 0:
      return reinterpret_cast<Fn0>(routine.function)();
    case 1:
      return reinterpret_cast<Fn1>(routine.function)(a[0]);
    case 2:
      return reinterpret_cast<Fn2>(routine.function)(a[0], a[1]);
    case 3:
      return reinterpret_cast<Fn3>(routine.function)(a[0], a[1], a[2]);
    case 4:
      return reinterpret_cast<Fn4>(routine.function)(a[0], a[1], a[2], a[3]);
    case 5:
      return reinterpret_cast<Fn5>(routine.function)(a[0], a[1], a[2], a[3], a[4]);
    default:
      return reinterpret_cast<Fn6>(routine.function)(a[0], a[1], a[2], a[3], a[4], a[5]);
  }
}

// The routine named by the first argument, with its arguments; R's NULL after a report when
// there is no such routine or the count is wrong.
SEXP dispatch(SEXP args) {
  SEXP nameArg = CAR(args);
  if (TYPEOF(nameArg) != STRSXP || Rf_xlength(nameArg) != 1) {
    reportError("qx_call needs the name of an entry point\n");
    return R_NilValue;
  }
  const char* name = CHAR(STRING_ELT(nameArg, 0));
  auto found = routines().find(name);
  if (found == routines().end()) {
    reportError("no entry point named %s\n", name);
    return R_NilValue;
  }
  const Routine routine = found->second;
  // A .External routine takes the list with its own name first, as R would pass it.
  if (routine.argCount < 0) return reinterpret_cast<Fn1>(routine.function)(args);
  const int given = Rf_length(CDR(args));
  if (given != routine.argCount || routine.argCount > 6) {
    reportError("%s takes %d argument(s), not %d\n", name, routine.argCount, given);
    return R_NilValue;
  }
  return callWith(routine, CDR(args));
}

struct BlockShape {
  SEXP values;
  R_xlen_t rows;
  R_xlen_t cols;
  SEXP rowNames;
  SEXP colNames;
  bool drop;
};

// Gives a block its dimensions and names; an R call, run through rSafe().
SEXP shapeBlock(void* data) {
  auto* shape = static_cast<BlockShape*>(data);
  if (shape->drop && (shape->rows == 1 || shape->cols == 1)) {
    // As R drops: the names of the side kept, unless it is empty.
    SEXP names = shape->rows != 1 ? shape->rowNames : shape->colNames;
    if (names != R_NilValue && Rf_xlength(names) > 0) {
      Rf_setAttrib(shape->values, R_NamesSymbol, names);
    }
    return shape->values;
  }
  SEXP dim = Rf_protect(Rf_allocVector(INTSXP, 2));
  INTEGER(dim)[0] = static_cast<int>(shape->rows);
  INTEGER(dim)[1] = static_cast<int>(shape->cols);
  Rf_setAttrib(shape->values, R_DimSymbol, dim);
  if (shape->rowNames != R_NilValue || shape->colNames != R_NilValue) {
    SEXP names = Rf_protect(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(names, 0, shape->rowNames);
    SET_VECTOR_ELT(names, 1, shape->colNames);
    Rf_setAttrib(shape->values, R_DimNamesSymbol, names);
    Rf_unprotect(1);
  }
  Rf_unprotect(1);
  return shape->values;
}

}  // namespace

// A routine registered in both forms is called in its .External form, which checks the number
// of arguments it is given.
void registerDispatchRoutines(const R_CallMethodDef* calls, const R_ExternalMethodDef* externals) {
  for (; externals->name != nullptr; ++externals) {
    routines()[externals->name] = Routine{externals->fun, -1};
  }
  for (; calls->name != nullptr; ++calls)
    routines().emplace(calls->name, Routine{calls->fun, calls->numArgs});
}

extern "C" {

// .External(qx_call, "entry point", arguments...): the value alone when the entry point
// reported nothing and returned a value; otherwise list(value, kinds, texts) of class
// "qx_reports".
SEXP qx_call(SEXP args) {
  recorder.clear();
  ReportSink* previous = setReportSink(&recorder);
  deferJumps(true);
  SEXP value = dispatch(CDR(args));
  deferJumps(false);
  setReportSink(previous);
  const PendingJump jump = takePendingJump();
  if (jump.kind != PendingJump::none) {
    recorder.clear();
    resumeJump(jump);
  }
  if (value != R_NilValue && recorder.records().empty()) return value;
  return withReports(value);
}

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

// The name under which the module knows a pair (suffix stripped, directory made absolute),
// then its index file, its data file, the intermediate pair that text import writes on the
// way to it, and the default name of its transposed pair.
SEXP pair_name_R(SEXP nameArg) {
  return guarded([&]() -> SEXP {
    std::string name;
    if (!argString(nameArg, "file name", name)) return R_NilValue;
    const std::string pair = normalizedPairName(name);
    SEXP result = allocVectorSafe(STRSXP, 5);
    ProtectScope protect(result);
    SET_STRING_ELT(result, 0, mkCharSafe(pair));
    SET_STRING_ELT(result, 1, mkCharSafe(pair + INDEX_FILE_SUFFIX));
    SET_STRING_ELT(result, 2, mkCharSafe(pair + DATA_FILE_SUFFIX));
    SET_STRING_ELT(result, 3, mkCharSafe(pair + "_tntmp"));
    SET_STRING_ELT(result, 4, mkCharSafe(pair + "_transposed"));
    return result;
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
    BlockShape shape{nullptr,  numRows,  static_cast<R_xlen_t>(variables.size()),
                     rowNames, colNames, drop};
    shape.values = allocVectorSafe(REALSXP, shape.rows * shape.cols);
    ProtectScope protectValues(shape.values);
    double* values = REAL(shape.values);
    // Missing elements become NA in the conversion itself.
    if (rows == R_NilValue) {
      for (std::size_t k = 0; k < variables.size(); ++k) {
        checkInterrupt();
        matrix->readVariableAs(variables[k], values + k * shape.rows, NA_REAL);
      }
    } else if (shape.rows * shape.cols > 0) {
      readBlock(*matrix, indexesOf(rowNumbers), variables, values, NA_REAL);
    }
    return rSafe(shapeBlock, &shape);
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

}  // extern "C"

const R_ExternalMethodDef apiExternalEntryPoints[] = {{"qx_call", (DL_FUNC)&qx_call, -1},
                                                      {nullptr, nullptr, 0}};

const R_CallMethodDef apiEntryPoints[] = {{"get_info_R", (DL_FUNC)&get_info_R, 1},
                                          {"read_block_R", (DL_FUNC)&read_block_R, 6},
                                          {"get_dimnames_R", (DL_FUNC)&get_dimnames_R, 1},
                                          {"pair_name_R", (DL_FUNC)&pair_name_R, 1},
                                          {nullptr, nullptr, 0}};
