#include "text_import.h"

#include <fstream>
#include <memory>
#include <new>
#include <vector>

#include "../foundations/element_types.h"
#include "../foundations/interruption.h"
#include "../foundations/logger.h"
#include "../foundations/reports.h"
#include "../storage/file_format.h"
#include "../storage/tarnel.h"
#include "../storage/text_export.h"
#include "text_scanning.h"
#include "transposer.h"

namespace {

const std::string wordDelimiters = " \t";

// The second reading of the input: every data line becomes one variable of the matrix.
struct LineImport {
  std::ifstream& in;
  Tarnel& matrix;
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

  template <class T>
  void run() {
    std::unique_ptr<T[]> values(new (std::nothrow) T[numColumns]);
    if (!values) {
      errorLog << "Can not allocate memory for a line of " << numColumns << " values\n";
      errorLog << errorExit;
    }
    T missing;
    setNan(missing);
    const char* format = parseFormats[getDataType(missing)];
    WordScanner scanner(wordDelimiters);
    std::string line;
    Index variable = 0;
    for (long lineNumber = 1; std::getline(in, line); ++lineNumber) {
      checkInterrupt();
      if (lineNumber == namesLine) {
        std::vector<std::string> words;
        tokenize(line, words, wordDelimiters);
        for (std::size_t p = skipNamesWords; p < words.size(); ++p) colNames.push_back(words[p]);
      } else if (lineNumber > static_cast<long>(skiprows)) {
        // Stops at numRows data lines, should the file have grown since it was measured. The
        // names line lies among the skipped lines, so a table without data still names its
        // columns.
        if (variable == numRows) break;
        convertLine(line, scanner, format, missing, values.get());
        // A line too short to hold its row-name word keeps its default name, so the names of
        // the lines after it stay on their own rows.
        if (rowNameWord >= 0 && rowNames.size() <= variable) {
          rowNames.push_back(std::to_string(variable + 1));
        }
        // Without columns a line has no values to store; the Tarnel refuses an empty write.
        if (numColumns > 0) matrix.writeVariable(variable, values.get());
        ++variable;
      }
    }
  }

  // Positions the line leaves unfilled get the missing value, so no line ever carries values
  // of the line before it; words beyond numColumns values are ignored.
  template <class T>
  void convertLine(std::string& line, const WordScanner& scanner, const char* format, T missing,
                   T* values) {
    long position = 0;
    Index stored = 0;
    scanner.scan(&line[0], line.size(), [&](char* word, std::size_t length) {
      if (position == rowNameWord) {
        rowNames.emplace_back(word, length);
      } else if (position >= static_cast<long>(skipcols) && stored < numColumns) {
        char after = word[length];
        word[length] = '\0';
        parseElementText(word, length, format, nanString, missing, values[stored]);
        word[length] = after;
        ++stored;
      }
      ++position;
    });
    for (Index k = stored; k < numColumns; ++k) values[k] = missing;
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

}  // namespace

void text2tnf(std::string, std::string infile, std::string outfile, std::string rownamesfile,
              std::string colnamesfile, int rncol, int cnrow, Index skiprows, Index skipcols,
              int transpose, int Rmatrix, unsigned short type, bool quiet, std::string nanString) {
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

  const std::string writtenName = transpose == 0 ? outfile + "_tntmp" : outfile;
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

  AbstractMatrix::refuseIfOpen(writtenName);
  if (transpose == 0) AbstractMatrix::refuseIfOpen(outfile);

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

  const Index numLines = calcNumLines(infile);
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

  initializeEmptyFile(writtenName, numRows, numColumns, type, true);
  // A failed or interrupted import leaves neither the intermediate pair nor the final one: the
  // transposition removes what it wrote of the final pair.
  removingPairOnFailure(writtenName, [&] {
    {
      Tarnel matrix(writtenName, 1);
      LineImport import = {in,
                           matrix,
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

      if (!colNames.empty() || !rowNames.empty()) matrix.cacheAllNames(true);
      for (std::size_t i = 0; i < colNames.size(); ++i) {
        matrix.writeObservationName(static_cast<Index>(i), FixedChar(colNames[i]));
      }
      for (std::size_t i = 0; i < rowNames.size(); ++i) {
        matrix.writeVariableName(static_cast<Index>(i), FixedChar(rowNames[i]));
      }
    }

    if (transpose == 0) {
      msg << "Transposing " << writtenName << " => " << outfile << "."
          << "\n";
      Transposer transposer;
      transposer.process(writtenName, outfile, true);
    }
  });
  msg << "text2tnf finished."
      << "\n";
}
