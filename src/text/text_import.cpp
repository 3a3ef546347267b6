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
  void run() {
    const std::size_t lineBytes = sizeof(T) * static_cast<std::size_t>(numColumns);
    const std::size_t batchLines = linesPerBatch(sizeof(T), numColumns);
    const bool lineMajor = !dataFileName.empty();
    const bool columnMajor = !finalDataFileName.empty();
    // A batch is converted while the calling thread writes the one before: two sets of
    // buffers take turns.
    const std::size_t lineMajorSize = lineMajor ? batchLines * numColumns : 1;
    const std::size_t columnMajorSize = columnMajor ? batchLines * numColumns : 1;
    std::unique_ptr<T[]> values[2] = {std::unique_ptr<T[]>(new (std::nothrow) T[lineMajorSize]),
                                      std::unique_ptr<T[]>(new (std::nothrow) T[lineMajorSize])};
    std::unique_ptr<T[]> columns[2] = {std::unique_ptr<T[]>(new (std::nothrow) T[columnMajorSize]),
                                       std::unique_ptr<T[]>(new (std::nothrow) T[columnMajorSize])};
    if (!values[0] || !values[1] || !columns[0] || !columns[1]) {
      errorLog << "Can not allocate memory for a line of " << numColumns << " values\n";
      errorLog << errorExit;
    }
    std::fstream data;
    std::fstream finalData;
    if (lineMajor) openData(data, dataFileName);
    if (columnMajor) openData(finalData, finalDataFileName);
    T missing;
    setNan(missing);
    const ElementParser<T> parser(nanString, missing);
    const char* format = parseFormats[getDataType(missing)];
    const WordScanner scanner(wordDelimiters);
    std::vector<std::pair<char*, std::size_t>> batch;
    std::vector<std::string> batchNames(rowNameWord >= 0 ? batchLines : 0);
    BatchPipeline pipeline(textThreads());
    Index variable = 0;

    // Without columns a line has no values to store.
    auto write = [&](const BatchPipeline::Batch& written) {
      if (written.count == 0 || lineBytes == 0) return;
      const Index first = static_cast<Index>(written.first);
      const Index count = static_cast<Index>(written.count);
      if (lineMajor) {
        writeAt(data, dataFileName, static_cast<FilePos>(first) * lineBytes,
                values[written.buffers].get(), static_cast<std::size_t>(count) * numColumns);
      }
      for (Index c = 0; columnMajor && c < numColumns; ++c) {
        writeAt(finalData, finalDataFileName,
                (static_cast<FilePos>(c) * numRows + first) * sizeof(T),
                columns[written.buffers].get() + static_cast<std::size_t>(c) * count, count);
      }
    };

    auto flush = [&] {
      const Index count = static_cast<Index>(batch.size());
      if (count == 0) return;
      T* const lineValues = values[pipeline.turn()].get();
      T* const columnValues = columns[pipeline.turn()].get();
      auto convert = [&](Index, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
          std::string* name = rowNameWord >= 0 ? &batchNames[i] : nullptr;
          if (!lineMajor) {
            convertLine(batch[i].first, batch[i].second, scanner, parser, format, missing,
                        columnValues + i, count, name);
            continue;
          }
          T* line = lineValues + i * numColumns;
          convertLine(batch[i].first, batch[i].second, scanner, parser, format, missing, line, 1,
                      name);
          if (columnMajor) {
            for (Index c = 0; c < numColumns; ++c) {
              columnValues[static_cast<std::size_t>(c) * count + i] = line[c];
            }
          }
        }
      };
      pipeline.convert(count, convert, write);
      for (Index i = 0; i < count && rowNameWord >= 0; ++i) {
        // A line too short to hold its row-name word keeps its default name, so the names of
        // the lines after it stay on their own rows.
        rowNames.push_back(batchNames[i].empty() ? std::to_string(variable + i + 1)
                                                 : std::move(batchNames[i]));
      }
      variable += count;
      progressTo(variable);
      batch.clear();
    };

    LineChunks lines(in);
    long lineNumber = 0;
    // Stops at numRows data lines, should the file have grown since it was measured. The names
    // line lies among the skipped lines, so a table without data still names its columns.
    bool full = numRows == 0;
    auto take = [&](char* line, std::size_t length) {
      checkInterrupt();
      ++lineNumber;
      if (lineNumber == namesLine) {
        std::vector<std::string> words;
        tokenize(std::string(line, length), words, wordDelimiters);
        for (std::size_t p = skipNamesWords; p < words.size(); ++p) colNames.push_back(words[p]);
      } else if (lineNumber > static_cast<long>(skiprows) && !full) {
        batch.emplace_back(line, length);
        if (batch.size() == batchLines) flush();
        full = variable + batch.size() == numRows;
      }
    };
    while (lines.next(take)) {
      flush();
      if (full && lineNumber >= namesLine) break;
    }
    pipeline.finish(write);
    if (lineMajor) closeData(data, dataFileName);
    if (columnMajor) closeData(finalData, finalDataFileName);
  }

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

  const std::string intermediateName = outfile + "_tntmp";
  const bool rowNamesFileNamed = !rownamesfile.empty();
  const bool colNamesFileNamed = !colnamesfile.empty();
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
  if (colNamesFileNamed) {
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
  if (rowNamesFileNamed) {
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
    if (transpose == 0) {
      msg << "Transposing " << writtenName << " => " << outfile << "."
          << "\n";
    }
    if (direct) {
      Tarnel source(writtenName, 1, true);
      Tarnel destination(directName, 1);
      Transposer().write_var_obs_names(&source, &destination);
    } else if (transpose == 0) {
      Transposer transposer;
      transposer.process(writtenName, outfile, true);
    }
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
