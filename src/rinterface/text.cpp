#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "../compute/transposer.h"
#include "../foundations/types.h"
#include "../foundations/work_threads.h"
#include "../text/delimited_text.h"
#include "../text/observation_lines.h"
#include "../text/text_import.h"
#include "entry_frame.h"

namespace {

bool isWhite(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The first `wanted` words of a line, split at any white space.
void splitWords(const std::string& line, size_t wanted, std::vector<std::string>& words) {
  words.clear();
  size_t at = 0;
  while (words.size() < wanted) {
    while (at < line.size() && isWhite(line[at])) ++at;
    if (at == line.size()) break;
    size_t end = at;
    while (end < line.size() && !isWhite(line[end])) ++end;
    words.emplace_back(line, at, end - at);
    at = end;
  }
}

SEXP importText(SEXP textsArg, SEXP numbersArg, SEXP progressArg) {
  return guarded(
      [&]() -> SEXP {
        std::vector<std::string> texts;
        std::vector<int> numbers;
        if (!argStringVector(textsArg, "character options", 5, texts) ||
            !argIntVector(numbersArg, "integer options", 7, numbers) || !argProgress(progressArg)) {
          return R_NilValue;
        }
        // An eighth integer, 0, asks for no "_tntmp" pair to be left behind.
        const bool keepIntermediate = numbers.size() < 8 || numbers[7] != 0;
        ProgressToR progress(progressArg);
        text2tnf("text2tnf_R", texts[0], texts[1], texts[2], texts[3], numbers[0], numbers[1],
                 static_cast<Index>(numbers[2]), static_cast<Index>(numbers[3]), numbers[4],
                 numbers[5], static_cast<unsigned short>(numbers[6] & 0xFFFF), false, texts[4],
                 keepIntermediate);
        return logicalResult(true);
      },
      "failed in text2tnf_R\n");
}

SEXP transposePair(SEXP sourceArg, SEXP destinationArg, SEXP overwriteArg, SEXP progressArg) {
  return guarded(
      [&]() -> SEXP {
        std::string source;
        std::string destination;
        bool overwrite;
        if (!argString(sourceArg, "source", source) ||
            !argString(destinationArg, "destination", destination) ||
            !argFlag(overwriteArg, "overwrite", overwrite) || !argProgress(progressArg)) {
          return R_NilValue;
        }
        ProgressToR progress(progressArg);
        Transposer().process(source, destination, overwrite);
        return logicalResult(true);
      },
      "failed in transpose_R\n");
}

}  // namespace

extern "C" {

// .Call(text2tnf_R, texts, numbers) and .External(text2tnf_R_External, texts, numbers,
// progress): R does not tell a .Call routine how many arguments it was given, so the optional
// progress function comes through the .External form, which the R API calls.
SEXP text2tnf_R(SEXP textsArg, SEXP numbersArg) {
  return importText(textsArg, numbersArg, R_NilValue);
}

SEXP text2tnf_R_External(SEXP args) {
  return withProgressArguments<2>(args, "text2tnf_R",
                                  [](SEXP* a) { return importText(a[0], a[1], a[2]); });
}

// .Call(transpose_R, source, destination, overwrite); the .External form (transpose_R_External)
// takes a progress function after them.
SEXP transpose_R(SEXP sourceArg, SEXP destinationArg, SEXP overwriteArg) {
  return transposePair(sourceArg, destinationArg, overwriteArg, R_NilValue);
}

SEXP transpose_R_External(SEXP args) {
  return withProgressArguments<3>(args, "transpose_R",
                                  [](SEXP* a) { return transposePair(a[0], a[1], a[2], a[3]); });
}

SEXP extract_text_file_column_cpp(SEXP fileArg, SEXP positionsArg) {
  return guarded([&]() -> SEXP {
    std::string fileName;
    std::vector<int> positions;
    if (!argString(fileArg, "file name", fileName) ||
        !argIntVector(positionsArg, "positions", 0, positions)) {
      return R_NilValue;
    }
    for (size_t k = 0; k < positions.size(); ++k) {
      if (positions[k] < 0) {
        reportError("argument 'positions' must hold positions of 0 or more, element %ld is %d\n",
                    static_cast<long>(k + 1), positions[k]);
        return R_NilValue;
      }
    }
    std::ifstream in(fileName);
    if (!in.is_open()) {
      reportError("can not open file '%s'\n\n", fileName.c_str());
      return R_NilValue;
    }
    std::vector<std::string> extracted;
    if (!positions.empty()) {
      const size_t wanted =
          static_cast<size_t>(*std::max_element(positions.begin(), positions.end())) + 1;
      std::string line;
      std::vector<std::string> words;
      while (std::getline(in, line)) {
        splitWords(line, wanted, words);
        // Past a line's last word a position repeats that word; a line without words gives "".
        for (int position : positions) {
          size_t p = static_cast<size_t>(position);
          extracted.push_back(words.empty() ? std::string() : words[std::min(p, words.size() - 1)]);
        }
      }
    }
    SEXP result = allocVectorSafe(STRSXP, static_cast<R_xlen_t>(extracted.size()));
    ProtectScope protect(result);
    for (size_t i = 0; i < extracted.size(); ++i) {
      SET_STRING_ELT(result, static_cast<R_xlen_t>(i), mkCharSafe(extracted[i]));
    }
    return result;
  });
}

// Sets the number of threads text import and export share their work among and returns the
// number set before, so that a caller can put it back.
SEXP set_text_threads_R(SEXP threadsArg) {
  return guarded([&]() -> SEXP {
    int threads;
    if (!argInt(threadsArg, "threads", threads)) return R_NilValue;
    if (threads < 1) {
      reportError("argument 'threads' must be 1 or more, it is %d\n", threads);
      return R_NilValue;
    }
    SEXP result = allocVectorSafe(INTSXP, 1);
    INTEGER(result)[0] = static_cast<int>(setTextThreads(static_cast<Index>(threads)));
    return result;
  });
}

}  // extern "C"

namespace {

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
    import.layout.comment = static_cast<char>(options[8]);
    if (strings.size() > 2) import.shownName = strings[2];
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

// Reads a delimited text table into a new pair, replacing one of that name. Arguments: c(text
// file, pair name, optionally the name messages give the file); c(type code, separator (-1:
// detect, 0: blanks and tabs, else its character code), quote (0: none), decimal mark, header
// (-1: detect, 0, 1), row names (-1, 0, 1), lines to skip, and optionally fill (0, 1) and comment
// mark (0: none)); the missing-value words. The result is list(c(rows, columns, header, row
// names, separator, unreadable fields, line and field of the first), its word). The .External
// form takes a progress function after the three (see text2tnf_R).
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
static SEXP exportText(SEXP handle, SEXP nameArg, SEXP flagsArg, SEXP nanArg, SEXP layoutArg,
                       SEXP progressArg) {
  return guarded([&]() -> SEXP {
    std::string fileName;
    std::vector<bool> flags;
    std::string nanString;
    std::vector<int> layout;
    if (!argString(nameArg, "text file name", fileName) ||
        !argFlagVector(flagsArg, "flags", 3, flags) || !argString(nanArg, "nanString", nanString) ||
        !argIntVector(layoutArg, "layout", 2, layout) || !argProgress(progressArg)) {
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
      ProgressToR progress(progressArg);
      saveMatrixAsText(*matrix, fileName, flags[0], flags[1], flags[2], format);
    } catch (int) {
      reportFailure("can not save data to file %s\n", fileName.c_str());
      return R_NilValue;
    }
    return logicalResult(true);
  });
}

SEXP export_text_R(SEXP handle, SEXP nameArg, SEXP flagsArg, SEXP nanArg, SEXP layoutArg) {
  return exportText(handle, nameArg, flagsArg, nanArg, layoutArg, R_NilValue);
}

// The .External form takes a progress function after the arguments of export_text_R, which
// hears the lines written.
SEXP export_text_R_External(SEXP args) {
  return withProgressArguments<5>(args, "export_text_R", [](SEXP* a) {
    return exportText(a[0], a[1], a[2], a[3], a[4], a[5]);
  });
}

}  // extern "C"

const R_CallMethodDef textEntryPoints[] = {
    {"text2tnf_R", (DL_FUNC)&text2tnf_R, 2},
    {"transpose_R", (DL_FUNC)&transpose_R, 3},
    {"extract_text_file_column_cpp", (DL_FUNC)&extract_text_file_column_cpp, 2},
    {"set_text_threads_R", (DL_FUNC)&set_text_threads_R, 1},
    {"import_delimited_R", (DL_FUNC)&import_delimited_R, 3},
    {"export_text_R", (DL_FUNC)&export_text_R, 5},
    {nullptr, nullptr, 0}};

// Under names of their own: R names a registered routine's symbol by its name alone.
const R_ExternalMethodDef textExternalEntryPoints[] = {
    {"text2tnf_R_External", (DL_FUNC)&text2tnf_R_External, -1},
    {"transpose_R_External", (DL_FUNC)&transpose_R_External, -1},
    {"import_delimited_R_External", (DL_FUNC)&import_delimited_R_External, -1},
    {"export_text_R_External", (DL_FUNC)&export_text_R_External, -1},
    {nullptr, nullptr, 0}};
