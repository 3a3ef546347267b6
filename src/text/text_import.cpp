#include "text_import.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <vector>

#include "../compute/transposer.h"
#include "../foundations/batch_pipeline.h"
#include "../foundations/element_text.h"
#include "../foundations/element_types.h"
#include "../foundations/interruption.h"
#include "../foundations/logger.h"
#include "../foundations/progress.h"
#include "../foundations/reports.h"
#include "../foundations/work_threads.h"
#include "../storage/file_format.h"
#include "../storage/publish.h"
#include "../storage/tarnel.h"
#include "../storage/text_export.h"
#include "text_scanning.h"

namespace {

const std::string wordDelimiters = " \t";

// Data lines are converted a batch at a time, a batch of up to this many bytes of elements, side
// by side on the text threads, and the batch reaches the data file in one write.
constexpr std::size_t batchBytes = 8 << 20;

// The second reading of the input. Every data line is one variable of the intermediate matrix,
// whose variables follow one another in the order of the lines, so a batch of lines is one write
// of its data file. When the final pair is written directly, the batch, transposed, is one run
// in each of its variables.
struct LineImport {
  std::ifstream& in;
  std::string dataFileName;       // of the intermediate pair; empty when it is not written
  std::string finalDataFileName;  // of the final pair written directly; empty for none
  Index numRows;
  Index numColumns;
  Index skiprows;
  Index skipcols;
  long rowNameWord;      // 0-based position of the row-name word in a data line; -1 for none
  long namesLine;        // 1-based number of the column-names line; 0 for none
  Index skipNamesWords;  // leading words of the column-names line that name no column
  const std::string& nanString;
  std::vector<std::string>& colNames;
  std::vector<std::string>& rowNames;

  // The lines of a batch, and so the runs of the final pair, are as many as fit in batchBytes.
  static std::size_t linesPerBatch(std::size_t elementSize, Index numColumns) {
    const std::size_t lineBytes = elementSize * static_cast<std::size_t>(numColumns);
    return std::clamp<std::size_t>(batchBytes / std::max<std::size_t>(lineBytes, 1), 1, 65536);
  }

  template <class T>
  void run();

  static void openData(std::fstream& file, const std::string& name) {
    file.open(name, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) {
      errorLog << "Can not open data file '" << name << "' for writing\n";
      errorLog << errorExit;
    }
  }

  template <class T>
  static void writeAt(std::fstream& file, const std::string& name, FilePos position,
                      const T* elements, std::size_t count) {
    file.seekp(static_cast<std::streamoff>(position));
    file.write(reinterpret_cast<const char*>(elements),
               static_cast<std::streamsize>(count * sizeof(T)));
    if (!file) {
      errorLog << "Can not write data file '" << name << "'\n";
      errorLog << errorExit;
    }
  }

  static void closeData(std::fstream& file, const std::string& name) {
    file.close();
    if (file.fail()) {
      errorLog << "Can not write data file '" << name << "'\n";
      errorLog << errorExit;
    }
  }

  // Stores the values of one line at out[0], out[stride], ...: positions the line leaves
  // unfilled get the missing value, so no line ever carries values of the line before it; words
  // beyond numColumns values are ignored. Runs on a text thread: it touches only its own line,
  // values and name.
  template <class T>
  void convertLine(char* line, std::size_t length, const WordScanner& scanner,
                   const ElementParser<T>& parser, const char* format, T missing, T* out,
                   std::size_t stride, std::string* rowName) const {
    long position = 0;
    Index stored = 0;
    if (rowName != nullptr) rowName->clear();
    scanner.scan(line, length, [&](char* word, std::size_t wordLength) {
      if (position == rowNameWord) {
        rowName->assign(word, wordLength);
      } else if (position >= static_cast<long>(skipcols) && stored < numColumns) {
        char after = word[wordLength];
        word[wordLength] = '\0';
        parser.parse(word, wordLength, format, out[stored * stride]);
        word[wordLength] = after;
        ++stored;
      }
      ++position;
    });
    for (Index k = stored; k < numColumns; ++k) out[k * stride] = missing;
  }
};

// One run of a LineImport with elements of type T: its buffers, its open data files and the
// conversion of a batch. A batch is converted while the calling thread writes the one before, so
// two sets of buffers take turns.
template <class T>
class LineBatches {
 public:
  explicit LineBatches(LineImport& import)
      : import_(import),
        numColumns_(import.numColumns),
        batchLines_(LineImport::linesPerBatch(sizeof(T), import.numColumns)),
        lineMajor_(!import.dataFileName.empty()),
        columnMajor_(!import.finalDataFileName.empty()),
        missing_(missingValue()),
        parser_(import.nanString, missing_),
        format_(parseFormats[getDataType(missing_)]),
        scanner_(wordDelimiters),
        batchNames_(import.rowNameWord >= 0 ? batchLines_ : 0),
        pipeline_(textThreads()) {
    const std::size_t lineMajorSize = lineMajor_ ? batchLines_ * numColumns_ : 1;
    const std::size_t columnMajorSize = columnMajor_ ? batchLines_ * numColumns_ : 1;
    for (int turn = 0; turn < 2; ++turn) {
      values_[turn].reset(new (std::nothrow) T[lineMajorSize]);
      columns_[turn].reset(new (std::nothrow) T[columnMajorSize]);
      if (!values_[turn] || !columns_[turn]) {
        errorLog << "Can not allocate memory for a line of " << numColumns_ << " values\n";
        errorLog << errorExit;
      }
    }
    if (lineMajor_) LineImport::openData(data_, import.dataFileName);
    if (columnMajor_) LineImport::openData(finalData_, import.finalDataFileName);
  }

  // Reads the rest of the input: the column-names line and numRows data lines at most, should
  // the file have grown since it was measured. The names line lies among the skipped lines, so a
  // table without data still names its columns.
  void readAll() {
    LineChunks lines(import_.in);
    long lineNumber = 0;
    bool full = import_.numRows == 0;
    auto take = [&](char* line, std::size_t length) {
      checkInterrupt();
      ++lineNumber;
      if (lineNumber == import_.namesLine) {
        std::vector<std::string> words;
        tokenize(std::string(line, length), words, wordDelimiters);
        for (std::size_t p = import_.skipNamesWords; p < words.size(); ++p) {
          import_.colNames.push_back(words[p]);
        }
      } else if (lineNumber > static_cast<long>(import_.skiprows) && !full) {
        batch_.emplace_back(line, length);
        if (batch_.size() == batchLines_) flush();
        full = variable_ + batch_.size() == import_.numRows;
      }
    };
    while (lines.next(take)) {
      flush();
      if (full && lineNumber >= import_.namesLine) break;
    }
    pipeline_.finish([this](const BatchPipeline::Batch& written) { write(written); });
    if (lineMajor_) LineImport::closeData(data_, import_.dataFileName);
    if (columnMajor_) LineImport::closeData(finalData_, import_.finalDataFileName);
  }

 private:
  static T missingValue() {
    T missing;
    setNan(missing);
    return missing;
  }

  // Converts the lines of the batch, which stay valid until the next chunk of the input.
  void flush() {
    const std::size_t count = batch_.size();
    if (count == 0) return;
    pipeline_.convert(
        count, [&](Index, std::size_t from, std::size_t to) { convert(from, to, count); },
        [this](const BatchPipeline::Batch& written) { write(written); });
    for (std::size_t i = 0; i < count && import_.rowNameWord >= 0; ++i) {
      // A line too short to hold its row-name word keeps its default name, so the names of
      // the lines after it stay on their own rows.
      import_.rowNames.push_back(batchNames_[i].empty() ? std::to_string(variable_ + i + 1)
                                                        : std::move(batchNames_[i]));
    }
    variable_ += static_cast<Index>(count);
    progressTo(variable_);
    batch_.clear();
  }

  // Lines [from, to) of a batch of `count`, on a worker: it touches only its own lines' values
  // and names.
  void convert(std::size_t from, std::size_t to, std::size_t count) {
    T* const lineValues = values_[pipeline_.turn()].get();
    T* const columnValues = columns_[pipeline_.turn()].get();
    for (std::size_t i = from; i < to; ++i) {
      std::string* name = import_.rowNameWord >= 0 ? &batchNames_[i] : nullptr;
      char* const text = batch_[i].first;
      const std::size_t length = batch_[i].second;
      if (!lineMajor_) {
        import_.convertLine(text, length, scanner_, parser_, format_, missing_, columnValues + i,
                            count, name);
        continue;
      }
      T* line = lineValues + i * numColumns_;
      import_.convertLine(text, length, scanner_, parser_, format_, missing_, line, 1, name);
      for (Index c = 0; columnMajor_ && c < numColumns_; ++c) {
        columnValues[static_cast<std::size_t>(c) * count + i] = line[c];
      }
    }
  }

  // Without columns a line has no values to store.
  void write(const BatchPipeline::Batch& written) {
    const std::size_t lineBytes = sizeof(T) * static_cast<std::size_t>(numColumns_);
    if (written.count == 0 || lineBytes == 0) return;
    if (lineMajor_) {
      LineImport::writeAt(data_, import_.dataFileName,
                          static_cast<FilePos>(written.first) * lineBytes,
                          values_[written.buffers].get(), written.count * numColumns_);
    }
    for (Index c = 0; columnMajor_ && c < numColumns_; ++c) {
      LineImport::writeAt(
          finalData_, import_.finalDataFileName,
          (static_cast<FilePos>(c) * import_.numRows + written.first) * sizeof(T),
          columns_[written.buffers].get() + static_cast<std::size_t>(c) * written.count,
          written.count);
    }
  }

  LineImport& import_;
  const Index numColumns_;
  const std::size_t batchLines_;
  const bool lineMajor_;    // the intermediate pair is written
  const bool columnMajor_;  // the final pair is written directly
  const T missing_;
  const ElementParser<T> parser_;
  const char* const format_;
  const WordScanner scanner_;
  std::unique_ptr<T[]> values_[2];   // line by line, for the intermediate pair
  std::unique_ptr<T[]> columns_[2];  // column by column, for the final pair
  std::fstream data_;
  std::fstream finalData_;
  std::vector<std::pair<char*, std::size_t>> batch_;
  std::vector<std::string> batchNames_;
  Index variable_ = 0;  // lines converted
  BatchPipeline pipeline_;
};

template <class T>
void LineImport::run() {
  LineBatches<T>(*this).readAll();
}

void readNamesFile(std::ifstream& in, std::vector<std::string>& names) {
  std::string word;
  while (in >> word) names.push_back(word);
}

void printOption(const char* name, Index value) {
  msg << name;
  if (value != 0) {
    msg << value << "\n";
  } else {
    msg << "OFF\n";
  }
}

void printNamesSource(const char* name, const std::string& namesFile, int number, const char* unit,
                      const std::string& infile) {
  msg << name;
  if (!namesFile.empty()) {
    msg << "ON, using data from file '" << namesFile << "'\n";
  } else if (number != 0) {
    msg << "ON, using " << unit << " " << number << " of '" << infile << "'\n";
  } else {
    msg << "OFF\n";
  }
}

[[noreturn]] void layoutError(const char* text) {
  errorLog << text;
  errorLog << errorExit;
}

void printImportOptions(const std::string& infile, const std::string& outfile,
                        const std::string& rownamesfile, const std::string& colnamesfile, int rncol,
                        int cnrow, Index skiprows, Index skipcols, int transpose, int Rmatrix,
                        const std::string& nanString) {
  msg << "Options in effect: \n";
  msg << "\t --infile    = " << infile << "\n";
  msg << "\t --outfile   = " << outfile << "\n";
  printOption("\t --skiprows  = ", skiprows);
  printOption("\t --skipcols  = ", skipcols);
  printNamesSource("\t --cnrow     = ", colnamesfile, cnrow, "line", infile);
  printNamesSource("\t --rncol     = ", rownamesfile, rncol, "column", infile);
  msg << "\t --transpose = ";
  messageOnOff(transpose);
  msg << "\n";
  msg << "\t --Rmatrix   = ";
  messageOnOff(Rmatrix);
  msg << "\n";
  msg << "\t --nanString = " << nanString << "\n";
}

// Names taken from a line or column of the input need that line or column among the skipped ones.
void checkNamesLayout(bool rowNamesFileNamed, bool colNamesFileNamed, int rncol, int cnrow,
                      Index skiprows, Index skipcols) {
  const int signedSkipcols = static_cast<int>(skipcols);
  const int signedSkiprows = static_cast<int>(skiprows);
  if (!rowNamesFileNamed && skipcols == 0 && rncol > 0) {
    layoutError(
        "\n\nPlease tell how many columns to skip when you provide the column containing row "
        "names!\n\n");
  }
  if (signedSkipcols < rncol && skipcols != 0) layoutError("rncol > skipcols");
  if (!colNamesFileNamed && skiprows == 0 && cnrow > 0) {
    layoutError(
        "\n\nPlease tell how many rows to skip when you provide the row containing column "
        "names!\n\n");
  }
  if (signedSkiprows < cnrow && skiprows != 0) layoutError("cnrow > skiprows");
}

// Names from files of their own; a missing row-names file is a warning, a missing column-names
// file an error.
void readNamesFiles(const std::string& colnamesfile, const std::string& rownamesfile, bool quiet,
                    std::vector<std::string>& colNames, std::vector<std::string>& rowNames) {
  if (!colnamesfile.empty()) {
    msg << "Reading columns from " << colnamesfile << ": ";
    std::ifstream names(colnamesfile);
    if (!names) {
      errorLog << "Can not open column names file '" << colnamesfile << "'\n\n";
      errorLog << errorExit;
    }
    readNamesFile(names, colNames);
    if (!quiet) {
      msg << "Number of names in column-names file '" << colnamesfile << "' is "
          << static_cast<Index>(colNames.size()) << "\n\n";
    }
  }
  if (!rownamesfile.empty()) {
    std::ifstream names(rownamesfile);
    if (!names) {
      WarningScope warning(WarningCause::namesFile);
      errorLog << "Can not open row names file '" << rownamesfile << "'\n\n";
    } else {
      readNamesFile(names, rowNames);
    }
    if (!quiet) {
      msg << "number of names in row-names file '" << rownamesfile << "' is "
          << static_cast<Index>(rowNames.size()) << "\n\n"
          << "\n";
    }
  }
}

struct TableShape {
  Index rows;
  Index columns;
};

// The first reading of the input: its lines and the words of its first line.
TableShape measureTable(const std::string& infile, Index skiprows, Index skipcols, int cnrow,
                        int rncol, int Rmatrix) {
  const int rLayout = Rmatrix != 0 ? 1 : 0;
  const Index numLines = countLinesOnThreads(infile, textThreads());
  const Index numWords = calcNumWordsInFirstLine(infile);
  msg << "Number of lines in source file is " << numLines << "\n";
  msg << "Number of words in source file is " << numWords << "\n";
  msg << "skiprows = " << skiprows << "\n";
  msg << "cnrow = " << cnrow << "\n";
  msg << "skipcols = " << skipcols << "\n";
  msg << "rncol = " << rncol << "\n";
  msg << "Rmatrix = " << Rmatrix << "\n";
  msg << "numWords = " << numWords << "\n";

  // In the R layout the first line lacks the row-name word. A first line shorter than the
  // skipped words, or a file shorter than the skipped lines, leaves no columns or rows.
  const FilePos wordsWithRowName = static_cast<FilePos>(numWords) + rLayout;
  const Index numColumns =
      wordsWithRowName > skipcols ? static_cast<Index>(wordsWithRowName - skipcols) : 0;
  const Index numRows = numLines > skiprows ? numLines - skiprows : 0;
  msg << "Creating file with numRows = " << numRows << "\n";
  msg << "Creating file with numColumns = " << numColumns << "\n";
  return {numRows, numColumns};
}

void writeNames(const std::string& pair, const std::vector<std::string>& colNames,
                const std::vector<std::string>& rowNames) {
  Tarnel matrix(pair, 1);
  if (!colNames.empty() || !rowNames.empty()) matrix.cacheAllNames(true);
  for (std::size_t i = 0; i < colNames.size(); ++i) {
    matrix.writeObservationName(static_cast<Index>(i), FixedChar(colNames[i]));
  }
  for (std::size_t i = 0; i < rowNames.size(); ++i) {
    matrix.writeVariableName(static_cast<Index>(i), FixedChar(rowNames[i]));
  }
}

// The final pair of lines as observations from the intermediate pair: its names only, when its
// data was written directly under directName; otherwise its transposition.
void makeFinalPair(const std::string& intermediate, const std::string& outfile,
                   const std::string& directName) {
  msg << "Transposing " << intermediate << " => " << outfile << "."
      << "\n";
  if (!directName.empty()) {
    Tarnel source(intermediate, 1, true);
    Tarnel destination(directName, 1);
    Transposer().write_var_obs_names(&source, &destination);
  } else {
    Transposer transposer;
    transposer.process(intermediate, outfile, true);
  }
}

}  // namespace

void text2tnf(std::string callerName, std::string infile, std::string outfile,
              std::string rownamesfile, std::string colnamesfile, int rncol, int cnrow,
              Index skiprows, Index skipcols, int transpose, int Rmatrix, unsigned short type,
              bool quiet, std::string nanString) {
  text2tnf(callerName, infile, outfile, rownamesfile, colnamesfile, rncol, cnrow, skiprows,
           skipcols, transpose, Rmatrix, type, quiet, nanString, true);
}

void text2tnf(std::string, std::string infile, std::string outfile, std::string rownamesfile,
              std::string colnamesfile, int rncol, int cnrow, Index skiprows, Index skipcols,
              int transpose, int Rmatrix, unsigned short type, bool quiet, std::string nanString,
              bool keepIntermediate) {
  const int rLayout = Rmatrix != 0 ? 1 : 0;
  if (rLayout) {
    rncol = 1;
    cnrow = 1;
    skiprows = 1;
    skipcols = 1;
  }

  if (!quiet) {
    printImportOptions(infile, outfile, rownamesfile, colnamesfile, rncol, cnrow, skiprows,
                       skipcols, transpose, Rmatrix, nanString);
  }

  const std::string intermediateName = outfile + "_tntmp";
  const bool rowNamesFileNamed = !rownamesfile.empty();
  const bool colNamesFileNamed = !colnamesfile.empty();
  checkNamesLayout(rowNamesFileNamed, colNamesFileNamed, rncol, cnrow, skiprows, skipcols);

  if (transpose == 0) AbstractMatrix::refuseIfOpen(intermediateName);
  AbstractMatrix::refuseIfOpen(outfile);
  // Lines as variables go straight into the final pair, written under a temporary name beside
  // it and published when whole, so that a killed import never leaves a part of it.
  std::unique_ptr<Publication> linesAsVariables;
  if (transpose != 0) linesAsVariables.reset(new Publication(outfile, Publication::Kind::pair));
  const std::string writtenName = transpose == 0 ? intermediateName : linesAsVariables->temporary();

  std::ifstream in(infile);
  if (!in) {
    errorLog << "Can not open file '" << infile << "' for reading\n\n";
    errorLog << errorExit;
  }

  std::vector<std::string> colNames;
  std::vector<std::string> rowNames;
  readNamesFiles(colnamesfile, rownamesfile, quiet, colNames, rowNames);

  const TableShape shape = measureTable(infile, skiprows, skipcols, cnrow, rncol, Rmatrix);
  const Index numRows = shape.rows;
  const Index numColumns = shape.columns;

  // Written directly, the final pair takes each batch of lines as one run per variable; with
  // fewer lines than directLines the runs would be short, and the transposition of the
  // intermediate pair does as well.
  constexpr Index directLines = 1024;
  const bool direct = transpose == 0 && numRows >= directLines &&
                      LineImport::linesPerBatch(calcDataSize(type), numColumns) >= directLines;
  // The intermediate pair always takes the names, as the transposition copies them from there;
  // its data is left unwritten when the final pair is written directly and it is not kept.
  const bool intermediateData = !direct || keepIntermediate;

  // A failed or interrupted import leaves neither the intermediate pair nor the final one: the
  // transposition, like the direct writing, publishes the final pair only when it is whole.
  UnfinishedPair intermediate(transpose == 0 ? writtenName : std::string());
  initializeEmptyFile(writtenName, numRows, numColumns, type, true);
  // directName: the temporary name of the final pair written directly; empty for none.
  auto importLines = [&](const std::string& directName) {
    if (direct) initializeEmptyFile(directName, numColumns, numRows, type, true);
    // Progress counts data lines; a transposition that follows takes about as long as reading
    // them and has the second half.
    const std::uint64_t lines = numRows;
    ProgressScope progress(transpose == 0 && !direct ? 2 * lines : lines);
    LineImport import = {in,
                         intermediateData ? writtenName + DATA_FILE_SUFFIX : std::string(),
                         direct ? directName + DATA_FILE_SUFFIX : std::string(),
                         numRows,
                         numColumns,
                         skiprows,
                         skipcols,
                         rowNamesFileNamed ? -1L : static_cast<long>(rncol) - 1,
                         colNamesFileNamed || cnrow <= 0 ? 0L : static_cast<long>(cnrow),
                         skipcols - rLayout,
                         nanString,
                         colNames,
                         rowNames};
    withElementType(type, [&](auto zero) { import.run<decltype(zero)>(); });
    writeNames(writtenName, colNames, rowNames);
    if (transpose == 0) makeFinalPair(writtenName, outfile, directName);
  };
  if (direct) {
    publishingPair(outfile, importLines);
  } else {
    importLines(std::string());
    if (linesAsVariables) linesAsVariables->publish();
  }
  if (keepIntermediate) intermediate.keep();
  msg << "text2tnf finished."
      << "\n";
}
