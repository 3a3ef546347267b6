#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "../storage/file_format.h"
#include "../tools/block_access.h"
#include "../tools/delimited_text.h"
#include "../tools/matrix_statistics.h"
#include "../tools/observation_lines.h"
#include "../tools/range_conversion.h"
#include "entry_frame.h"

// Entry points of the R user's API: writes that never wrap, and summaries computed on disk.

namespace {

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

struct NamedList {
  SEXP list;
  const char* const* names;
  int count;
};

SEXP nameList(void* data) {
  auto* named = static_cast<NamedList*>(data);
  SEXP names = Rf_protect(Rf_allocVector(STRSXP, named->count));
  for (int k = 0; k < named->count; ++k) SET_STRING_ELT(names, k, Rf_mkChar(named->names[k]));
  Rf_setAttrib(named->list, R_NamesSymbol, names);
  Rf_unprotect(1);
  return named->list;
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

SEXP makeWeakRef(void* data) {
  return R_MakeWeakRef(static_cast<SEXP>(data), R_NilValue, R_NilValue, FALSE);
}

SEXP importDelimited(SEXP stringsArg, SEXP optionsArg, SEXP naArg, SEXP progressArg) {
  return guarded([&]() -> SEXP {
    std::vector<std::string> strings;
    std::vector<int> options;
    DelimitedImport import;
    if (!argStringVector(stringsArg, "strings", 2, strings) ||
        !argIntVector(optionsArg, "options", 7, options) ||
        !argStringVector(naArg, "na_strings", 0, import.layout.naStrings) ||
        !argProgress(progressArg)) {
      return R_NilValue;
    }
    import.detectSeparator = options[1] < 0;
    import.layout.separator = options[1] < 0 ? 0 : static_cast<char>(options[1]);
    import.layout.quote = static_cast<char>(options[2]);
    import.layout.decimal = static_cast<char>(options[3]);
    import.header = options[4];
    import.rowNames = options[5];
    import.skip = static_cast<Index>(options[6] < 0 ? 0 : options[6]);
    // Callers of seven options read without filling and without comments.
    options.resize(std::max<std::size_t>(options.size(), 9), 0);
    import.fill = options[7] != 0;
    if (strings.size() > 2) import.shownName = strings[2];
    import.layout.comment = static_cast<char>(options[8]);
    ProgressToR progress(progressArg);
    const DelimitedImportResult r = importDelimitedText(
        strings[0], strings[1], static_cast<unsigned short>(options[0]), import);
    SEXP result = allocVectorSafe(VECSXP, 2);
    ProtectScope protect(result);
    SEXP numbers = allocVectorSafe(REALSXP, 8);
    SET_VECTOR_ELT(result, 0, numbers);
    const double values[] = {static_cast<double>(r.rows),
                             static_cast<double>(r.columns),
                             r.header ? 1.0 : 0.0,
                             r.rowNames ? 1.0 : 0.0,
                             static_cast<double>(r.separator),
                             static_cast<double>(r.unreadable),
                             static_cast<double>(r.firstLine),
                             static_cast<double>(r.firstField)};
    for (int k = 0; k < 8; ++k) REAL(numbers)[k] = values[k];
    SEXP word = allocVectorSafe(STRSXP, 1);
    SET_VECTOR_ELT(result, 1, word);
    SET_STRING_ELT(word, 0, mkCharSafe(r.firstWord));
    return result;
  });
}

}  // namespace

extern "C" {

// Writes the values (one per pair of listed row and column, R's column order) into a matrix or
// view, 1-based numbers, after replacing every value its element type cannot store by the
// missing value. The result is c(number of values replaced, 1-based position of the first, or
// 0 when none was).
SEXP write_block_in_range_R(SEXP handle, SEXP rowsArg, SEXP colsArg, SEXP valuesArg) {
  return guarded([&]() -> SEXP {
    std::vector<Index> rows;
    std::vector<Index> cols;
    if (!argIndexes(rowsArg, "rows", rows) || !argIndexes(colsArg, "cols", cols)) {
      return R_NilValue;
    }
    const R_xlen_t count = static_cast<R_xlen_t>(rows.size()) * static_cast<R_xlen_t>(cols.size());
    std::vector<double> values;
    if (!argDoubleVector(valuesArg, "values", count, values)) return R_NilValue;
    values.resize(static_cast<std::size_t>(count));
    AbstractMatrix* matrix = resolveHandle(handle);
    if (matrix == nullptr) return R_NilValue;
    std::size_t first = 0;
    const std::size_t replaced =
        fitToElementType(matrix->getElementType(), values.data(), values.size(), first);
    writeBlock(*matrix, rows, cols, values.data());
    SEXP result = allocVectorSafe(REALSXP, 2);
    REAL(result)[0] = static_cast<double>(replaced);
    REAL(result)[1] = replaced ? static_cast<double>(first + 1) : 0.0;
    return result;
  });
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
    NamedList named{list, names, 7};
    return rSafe(nameList, &named);
  });
}

// c(open in this process, open for writing in this process) for a pair by name.
SEXP pair_open_R(SEXP nameArg) {
  return guarded([&]() -> SEXP {
    std::string name;
    if (!argString(nameArg, "file name", name)) return R_NilValue;
    const bool open = AbstractMatrix::isOpen(name);
    const bool writing =
        AbstractMatrix::fileNamesOpenForWriting.count(normalizedPairName(name)) > 0;
    SEXP result = allocVectorSafe(LGLSXP, 2);
    LOGICAL(result)[0] = open ? TRUE : FALSE;
    LOGICAL(result)[1] = writing ? TRUE : FALSE;
    return result;
  });
}

// Reads a delimited text table into a new pair, replacing one of that name. Arguments: c(text
// file, pair name, optionally the name messages give the file); c(type code, separator (-1: detect,
// 0: blanks and tabs, else its character code), quote (0: none), decimal mark, header (-1: detect,
// 0, 1), row names (-1, 0, 1), lines to skip, and optionally fill (0, 1) and comment mark (0:
// none)); the missing-value words. The result is list(c(rows, columns, header, row names,
// separator, unreadable fields, line and field of the first), its word). The .External form takes a
// progress function after the three (see text2tnf_R).
SEXP import_delimited_R(SEXP stringsArg, SEXP optionsArg, SEXP naArg) {
  return importDelimited(stringsArg, optionsArg, naArg, R_NilValue);
}

SEXP import_delimited_R_External(SEXP args) {
  return withProgressArguments<3>(args, "import_delimited_R",
                                  [](SEXP* a) { return importDelimited(a[0], a[1], a[2], a[3]); });
}

// Writes a matrix or view as a text table that R's readers read back to the same values.
// Arguments: the handle; the text file; c(line names, header, variables as lines); the
// missing-value word; c(separator's character code, significant digits (0: the shortest exact
// form)).
SEXP export_text_R(SEXP handle, SEXP nameArg, SEXP flagsArg, SEXP nanArg, SEXP layoutArg) {
  return guarded([&]() -> SEXP {
    std::string fileName;
    std::vector<bool> flags;
    std::string nanString;
    std::vector<int> layout;
    if (!argString(nameArg, "text file name", fileName) ||
        !argFlagVector(flagsArg, "flags", 3, flags) || !argString(nanArg, "nanString", nanString) ||
        !argIntVector(layoutArg, "layout", 2, layout)) {
      return R_NilValue;
    }
    if (layout[0] < 1 || layout[0] > 127 || layout[1] < 0 || layout[1] > 17) {
      reportError(
          "argument 'layout' must hold a separator code from 1 to 127 and digits from "
          "0 to 17\n");
      return R_NilValue;
    }
    AbstractMatrix* matrix = resolveHandle(handle);
    if (matrix == nullptr) return R_NilValue;
    const TextTableFormat format =
        roundTripFormat(static_cast<char>(layout[0]), layout[1], nanString);
    try {
      saveMatrixAsText(*matrix, fileName, flags[0], flags[1], flags[2], format);
    } catch (int) {
      reportFailure("can not save data to file %s\n", fileName.c_str());
      return R_NilValue;
    }
    return logicalResult(true);
  });
}

// A weak reference to an R object: the R API's table of open pairs keeps the objects that use
// them without keeping them alive.
SEXP weak_ref_R(SEXP object) {
  return guarded([&]() -> SEXP { return rSafe(makeWeakRef, object); });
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

}  // extern "C"

const R_CallMethodDef userApiEntryPoints[] = {
    {"write_block_in_range_R", (DL_FUNC)&write_block_in_range_R, 4},
    {"matrix_statistics_R", (DL_FUNC)&matrix_statistics_R, 3},
    {"pair_open_R", (DL_FUNC)&pair_open_R, 1},
    {"import_delimited_R", (DL_FUNC)&import_delimited_R, 3},
    {"export_text_R", (DL_FUNC)&export_text_R, 5},
    {"weak_ref_R", (DL_FUNC)&weak_ref_R, 1},
    {"weak_ref_value_R", (DL_FUNC)&weak_ref_value_R, 1},
    {nullptr, nullptr, 0}};

const R_ExternalMethodDef userApiExternalEntryPoints[] = {
    {"import_delimited_R", (DL_FUNC)&import_delimited_R_External, -1}, {nullptr, nullptr, 0}};
