#pragma once

#include <string>

#include "abstract_matrix.h"

// Writes any matrix as a text table, one line per variable: the header line of observation
// names when showObsNames, each line led by its variable name when showVarNames, cells
// followed by one blank, missing elements as nanString. Used by Tarnel and by views. A failed or
// interrupted export removes the file it was writing.
void writeMatrixAsText(AbstractMatrix& matrix, std::string fileName, bool showVarNames,
                       bool showObsNames, std::string nanString);

// How the names and cells of a text table are written. The default is the module's own layout:
// every name and cell followed by one blank, numbers with six decimals, names as they are.
struct TextTableFormat {
  enum class Numbers { fixedSix, roundTrip };
  char separator = ' ';
  bool separatorAfterLast = true;
  Numbers numbers = Numbers::fixedSix;
  int digits = 0;  // roundTrip: significant digits, 0 for the shortest exact form
  // Names that the readers of R would split or change are quoted: those holding the separator
  // or one a reader may guess (comma, semicolon, bar, tab), a quote, a blank, a line end or a
  // comment mark, empty names and the missing-value word.
  // A quote inside is escaped by a backslash after blanks (write.table), doubled otherwise.
  bool quoteNames = false;
  // The header of lines led by names starts with an empty cell for the name column (write.csv's
  // layout) instead of leaving it out (write.table's).
  bool headerNamesNameColumn = false;
  std::string nanString = "NA";
};

// The layout that R's read.table, fread and the delimited import read back to the same
// values: fields split by `separator`, the shortest exact numbers (or `digits` significant
// ones), names quoted where they must be; after blanks the header leaves the name column out
// (write.table), after another separator it names it "" (write.csv), which fread needs there.
TextTableFormat roundTripFormat(char separator, int digits, const std::string& nanString);

// The one writer of text tables: one line per variable (variablesAsLines) or per observation,
// each led by its name when showLineNames, after a header line of the other names when
// showHeader. Lines of observations read runs of every variable, a batch of lines at a time.
void writeTableText(AbstractMatrix& matrix, const std::string& fileName, bool variablesAsLines,
                    bool showLineNames, bool showHeader, const TextTableFormat& format);
void writeTableText(AbstractMatrix& matrix, const std::string& fileName, bool variablesAsLines,
                    bool showLineNames, bool showHeader, const std::string& nanString);

// The text of a name as `format` writes it.
std::string nameField(const std::string& name, const TextTableFormat& format);

// True when a batch of observation lines is long enough for runs of every variable to pay; a
// matrix of very many variables is better written from a transposed copy, and one of fewer than
// 1024 observations keeps going through that copy, which costs it little.
bool observationLinesReadInRuns(AbstractMatrix& matrix);
