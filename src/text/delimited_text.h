#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "../foundations/types.h"

// Text tables as R users have them: fields split by one separator character, or by runs of
// blanks and tabs; fields in quotes may hold the separator, blanks and quotes, doubled or
// escaped by a backslash (write.table). A comment mark outside quotes ends the line.
struct DelimitedLayout {
  char separator = 0;  // 0: runs of blanks and tabs
  char quote = '"';    // 0: quotes are ordinary characters
  char decimal = '.';
  char comment = 0;  // 0: none
  std::vector<std::string> naStrings = {"NA"};
};

// The fields of one line, quotes dropped; blanks around a field are not part of it. An empty
// field between two separators is an empty string.
void splitFields(const std::string& line, const DelimitedLayout& layout,
                 std::vector<std::string>& fields);

// The separator that splits every line of the sample into the same number (more than one) of
// fields: comma, tab, semicolon or bar, in that order of preference; 0 (blanks and tabs) when
// none does.
char detectSeparator(const std::vector<std::string>& lines, char quote, char comment = 0);

// The whole field as a number (blanks around it allowed), with `decimal` as the decimal mark;
// false for anything else, an empty field included.
bool parseNumber(const std::string& field, char decimal, double& value);

struct DelimitedImport {
  DelimitedLayout layout;
  bool detectSeparator = true;  // otherwise layout.separator is taken as given
  int header = -1;              // -1: detect; 0: none; 1: the first line holds column names
  int rowNames = -1;            // -1: detect; 0: none; 1: the first field of a line is its name
  Index skip = 0;               // leading lines that are not part of the table
  bool fill = false;            // short lines are padded with missing values
  std::string shownName;        // the file's name in messages (a decompressed copy's source)
  std::size_t batchBytes = 8 << 20;  // the values of the lines converted at a time, as doubles
};

struct DelimitedImportResult {
  Index rows = 0;
  Index columns = 0;
  bool header = false;
  bool rowNames = false;
  char separator = 0;
  // Fields that are neither a missing-value word nor a number the element type stores (words,
  // numbers outside its range, fractions for an integer type): written as missing values.
  std::size_t unreadable = 0;
  std::size_t firstLine = 0;  // 1-based line of the file and field of the line of the first
  std::size_t firstField = 0;
  std::string firstWord;
};

// Reads the table into a new pair `pairName` of element type `type`, replacing one that exists:
// lines become rows, fields columns. Blank lines and comment lines are skipped. The lines have
// the number of fields most lines of the first 30 have (with fill, the most any line has).
// Detected, a header is a first line with a field that is not a number, a first line of numbers
// one field shorter than the lines (write.table of numeric names, as fread reads it), or the
// only line; row names are the first fields when the header has one field fewer than the lines
// (R's write.table), when its first field is empty (write.csv), or when the first field of a
// data line among the first 30 is not a number. A line with another number of fields is refused
// with the error exit, which names it; with fill, a short line is padded. The pair is
// written column by column under a temporary name beside it, a batch of lines at a time on the
// text threads, and published when whole; whatever fails, or is interrupted (looked for at
// every batch), leaves the destination as it was.
DelimitedImportResult importDelimitedText(const std::string& textFile, const std::string& pairName,
                                          unsigned short type, const DelimitedImport& options);
