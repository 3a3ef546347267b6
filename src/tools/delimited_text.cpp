/*
 * Turns a delimited text table into a matrix file pair in two passes over the text. The first pass
 * counts the table's lines and keeps up to thirty as a sample, which settles the separator, the
 * header and the row names where the options leave them open. The second pass splits each line
 * again, converts its fields and writes them as one variable of an intermediate pair, which is
 * then transposed into the final one. Both passes go through the same line filter, so the size set
 * after the first fits what the second reads.
 */
#include "delimited_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>

#include "../foundations/element_types.h"
#include "../foundations/interruption.h"
#include "../foundations/logger.h"
#include "../storage/file_format.h"
#include "../storage/tarnel.h"
#include "range_conversion.h"
#include "transposer.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A line of the file without its line end, also a Windows one.
bool readLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool blankLine(const std::string& line) {
  for (char c : line) {
    if (!isBlank(c)) return false;
  }
  return true;
}

// The match is exact, with case and inner blanks counting; an empty field is missing whatever the
// list holds.
bool isMissingWord(const std::string& field, const std::vector<std::string>& naStrings) {
  for (const std::string& na : naStrings) {
    if (field == na) return true;
  }
  return field.empty();
}

bool isNumberOrMissing(const std::string& field, const DelimitedLayout& layout) {
  double value;
  return isMissingWord(field, layout.naStrings) || parseNumber(field, layout.decimal, value);
}

void removePair(const std::string& base) {
  std::remove((base + INDEX_FILE_SUFFIX).c_str());
  std::remove((base + DATA_FILE_SUFFIX).c_str());
}

[[noreturn]] void importError(const std::string& text) {
  errorLog << text << "\n";
  errorLog << errorExit;
}

// What the sample tells about the table. The field count includes the row name, while the column
// names leave out a heading above the row names and stay empty without a header.
struct Shape {
  std::vector<std::string> columnNames;
  std::size_t fields = 0;  // per data line
  bool header = false;
  bool rowNames = false;
};

// Needs at least one sample line, since the first is read unconditionally; options of zero or more
// override the detection.
Shape detectShape(const std::vector<std::vector<std::string>>& sample,
                  const DelimitedImport& options) {
  Shape shape;
  const std::vector<std::string>& first = sample[0];
  if (options.header >= 0) {
    shape.header = options.header == 1;
  } else {
    // A lone line is taken as a header. Otherwise one field that is neither a number nor missing
    // is enough, so "id,1,2" is a header; an empty first field also counts, although elsewhere
    // empty means missing.
    shape.header = sample.size() == 1;
    for (std::size_t k = 0; k < first.size() && !shape.header; ++k) {
      shape.header = !isNumberOrMissing(first[k], options.layout) || (k == 0 && first[k].empty());
    }
  }
  const std::size_t dataAt = shape.header ? 1 : 0;
  // The width comes from the first data line, because a header may be one field shorter.
  shape.fields = dataAt < sample.size() ? sample[dataAt].size() : first.size();
  // The tests run from the strongest sign to the weakest: a header one field short, as "a,b" over
  // "r1,1,2"; an empty corner field; and last, a first data field that does not read as a number.
  if (options.rowNames >= 0) {
    shape.rowNames = options.rowNames == 1;
  } else if (shape.header && dataAt < sample.size() && first.size() + 1 == shape.fields) {
    shape.rowNames = true;
  } else if (shape.header && !first.empty() && first[0].empty() && shape.fields > 1) {
    shape.rowNames = true;
  } else if (dataAt < sample.size() && !sample[dataAt].empty()) {
    shape.rowNames = !isNumberOrMissing(sample[dataAt][0], options.layout);
  }
  if (shape.header) {
    // A header as long as the lines names the row-name field too.
    const std::size_t skip = shape.rowNames && first.size() == shape.fields ? 1 : 0;
    shape.columnNames.assign(first.begin() + static_cast<std::ptrdiff_t>(skip), first.end());
  }
  return shape;
}

}  // namespace

// Separator 0 means that a run of blanks parts the fields, so an empty line gives no field; with
// any other separator it gives one empty field.
void splitFields(const std::string& line, const DelimitedLayout& layout,
                 std::vector<std::string>& fields) {
  fields.clear();
  const std::size_t n = line.size();
  const char separator = layout.separator;
  const bool whitespace = separator == 0;
  // Blanks around a field are no part of it, unless the blank is the separator.
  auto padding = [&](char c) { return isBlank(c) && c != separator; };
  auto ends = [&](char c) { return whitespace ? isBlank(c) : c == separator; };
  std::size_t i = 0;
  while (i < n && padding(line[i])) ++i;
  if (whitespace && i == n) return;
  while (true) {
    std::string field;
    if (layout.quote != 0 && i < n && line[i] == layout.quote) {
      ++i;
      while (i < n) {
        if (line[i] == layout.quote) {
          // A doubled quote inside quotes stands for one quote character, so "a""b" is read as
          // a"b.
          if (i + 1 < n && line[i + 1] == layout.quote) {
            field += layout.quote;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += line[i++];
      }
      // Anything between the closing quote and the separator belongs to the field.
      while (i < n && !ends(line[i])) field += line[i++];
      while (!field.empty() && padding(field.back())) field.pop_back();
    } else {
      const std::size_t start = i;
      while (i < n && !ends(line[i])) ++i;
      std::size_t end = i;
      while (end > start && padding(line[end - 1])) --end;
      field.assign(line, start, end - start);
    }
    fields.push_back(field);
    if (whitespace) {
      while (i < n && isBlank(line[i])) ++i;
      if (i == n) return;
    } else {
      if (i == n) return;
      ++i;  // the separator
      while (i < n && padding(line[i])) ++i;
      // A separator at the end of the line is followed by one more, empty field: "1,2," has three.
      if (i == n) {
        fields.emplace_back();
        return;
      }
    }
  }
}

// The candidates are tried in a fixed order, so the comma wins when several fit. The result 0
// stands for blanks, the fallback when none fits.
char detectSeparator(const std::vector<std::string>& lines, char quote) {
  // First a separator that gives every line as many fields; then one that gives the first line
  // one field fewer than the rest, as R's write.table writes its header.
  for (bool shortHeader : {false, true}) {
    for (char candidate : {',', '\t', ';', '|'}) {
      DelimitedLayout layout;
      layout.separator = candidate;
      layout.quote = quote;
      std::vector<std::string> fields;
      std::size_t headerCount = 0;
      std::size_t count = 0;
      bool consistent = lines.size() > (shortHeader ? 1u : 0u);
      for (std::size_t k = 0; k < lines.size() && consistent; ++k) {
        splitFields(lines[k], layout, fields);
        if (k == 0) headerCount = fields.size();
        if (k == (shortHeader ? 1u : 0u)) count = fields.size();
        consistent = k == 0 ? true : fields.size() == count;
      }
      // A character absent from the lines gives one field everywhere, which looks consistent;
      // requiring more than one rules it out. For "a,b" over "r1,1,2" the second round finds 2 + 1
      // == 3.
      if (consistent && count > 1 && headerCount + (shortHeader ? 1 : 0) == count) {
        return candidate;
      }
    }
  }
  return 0;
}

// The whole field must be a number apart from outer blanks: with a decimal comma "1,5" gives 1.5,
// while "12abc" is refused. On false, value may already be overwritten, here with 12.
bool parseNumber(const std::string& field, char decimal, double& value) {
  std::size_t start = 0;
  std::size_t end = field.size();
  while (start < end && isBlank(field[start])) ++start;
  while (end > start && isBlank(field[end - 1])) --end;
  if (start == end) return false;
  std::string text = field.substr(start, end - start);
  if (decimal != '.') {
    // The standard library reads only the point; a point in such a field is no decimal mark.
    for (char& c : text) {
      if (c == '.') return false;
      if (c == decimal) c = '.';
    }
  }
  char* stop = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &stop);
  if (stop != text.c_str() + text.size()) return false;
  // Beyond a double's range strtod gives an infinity, which R's own reading gives as well.
  return true;
}

DelimitedImportResult importDelimitedText(const std::string& textFile, const std::string& pairName,
                                          unsigned short type, const DelimitedImport& options) {
  std::ifstream in(textFile, std::ios::binary);
  if (!in) importError("Can not open file '" + textFile + "' for reading");
  DelimitedImportResult result;
  DelimitedLayout layout = options.layout;

  // The table's lines as numbered in the file, blank ones and the skipped ones left out.
  std::string line;
  std::size_t lineNumber = 0;
  // The skip option counts lines of the file, blank ones included: skipping 2 passes over a title
  // and the blank line below it.
  auto nextLine = [&]() {
    while (readLine(in, line)) {
      ++lineNumber;
      if (lineNumber <= options.skip || blankLine(line)) continue;
      return true;
    }
    return false;
  };

  std::vector<std::string> sampleLines;
  std::size_t numLines = 0;
  // Runs to the end of the file although the sample is soon full, because the pair is created with
  // its final size.
  while (nextLine()) {
    if (sampleLines.size() < 30) sampleLines.push_back(line);
    ++numLines;
  }
  if (numLines == 0) importError("The file '" + textFile + "' holds no table: it has no lines");
  if (options.detectSeparator) layout.separator = detectSeparator(sampleLines, layout.quote);
  result.separator = layout.separator;

  std::vector<std::vector<std::string>> sample(sampleLines.size());
  for (std::size_t k = 0; k < sampleLines.size(); ++k)
    splitFields(sampleLines[k], layout, sample[k]);
  const Shape shape = detectShape(sample, options);
  result.header = shape.header;
  result.rowNames = shape.rowNames;
  if (shape.fields <= (shape.rowNames ? 1u : 0u)) {
    importError("The file '" + textFile + "' holds no values: its lines have no field past " +
                (shape.rowNames ? "the row name" : "their start"));
  }
  // With a header and row names, 101 lines of 4 fields make 100 rows and 3 columns.
  const std::size_t numColumns = shape.fields - (shape.rowNames ? 1 : 0);
  const std::size_t numRows = numLines - (shape.header ? 1 : 0);
  if (shape.header && shape.columnNames.size() != numColumns) {
    importError("The header of '" + textFile + "' names " +
                std::to_string(shape.columnNames.size()) + " columns, but its lines hold " +
                std::to_string(numColumns) + " values");
  }
  checkFitsFileFormat(numRows, numColumns);
  result.rows = static_cast<Index>(numRows);
  result.columns = static_cast<Index>(numColumns);

  // Lines become variables of the intermediate pair, which the transposition turns into rows.
  const std::string intermediate = pairName + "_tdtmp";
  try {
    initializeEmptyFile(intermediate, result.rows, result.columns, type, true);
    {
      // Lives in a block of its own, so it is destroyed before the transposition takes up the same
      // pair by name.
      Tarnel matrix(intermediate, 1);
      matrix.cacheAllNames(true);
      // The first pass ran into the end of the file, and a seek fails while that failure state is
      // set. The line number restarts as well, since both the skipping and the error messages
      // depend on it.
      in.clear();
      in.seekg(0);
      lineNumber = 0;
      // Only moves past the header, whose names already come from the sample.
      if (shape.header) nextLine();
      std::vector<std::string> fields;
      std::vector<double> values(numColumns);
      for (Index row = 0; row < result.rows; ++row) {
        if (row % 1000 == 0) checkInterrupt();
        nextLine();
        splitFields(line, layout, fields);
        if (fields.size() != shape.fields) {
          importError("Line " + std::to_string(lineNumber) + " of '" + textFile + "' has " +
                      std::to_string(fields.size()) + " fields, not " +
                      std::to_string(shape.fields) + " as the lines before it");
        }
        const std::size_t offset = shape.rowNames ? 1 : 0;
        if (shape.rowNames) matrix.writeVariableName(row, FixedChar(fields[0]));
        for (std::size_t k = 0; k < numColumns; ++k) {
          const std::string& field = fields[k + offset];
          // Stays in place for a missing word, as the number parser is then not called.
          double value = std::numeric_limits<double>::quiet_NaN();
          bool readable = isMissingWord(field, layout.naStrings);
          if (!readable && parseNumber(field, layout.decimal, value)) {
            std::size_t first = 0;
            // A parsed number still counts as unreadable unless this check for the stored type
            // returns 0.
            readable = fitToElementType(type, &value, 1, first) == 0;
          }
          if (!readable) {
            // Parsing may have left part of a number behind, such as 12 from "12abc", so the
            // missing value is put back.
            value = std::numeric_limits<double>::quiet_NaN();
            // Every unreadable field is counted, but only the first is described. Its position
            // counts from 1 and includes the row name: the first value after a row name is field
            // 2.
            if (result.unreadable++ == 0) {
              result.firstLine = lineNumber;
              result.firstField = k + offset + 1;
              result.firstWord = field;
            }
          }
          // Text holds decimals that single precision rounds, as the module's own import
          // reads them: rounding here is the reading, not a loss worth a warning.
          if (type == FLOAT) value = static_cast<float>(value);
          values[k] = value;
        }
        matrix.writeVariableAs(row, values.data());
      }
      // Columns of the text are observations until the transposition, so their names are written
      // as observation names; without a header there are none.
      for (std::size_t k = 0; k < shape.columnNames.size(); ++k) {
        matrix.writeObservationName(static_cast<Index>(k), FixedChar(shape.columnNames[k]));
      }
    }
    Transposer().process(intermediate, pairName, true);
  } catch (...) {
    // Both pairs go, since the failure may have come midway through the transposition; the
    // exception then travels on to the caller.
    removePair(intermediate);
    removePair(pairName);
    throw;
  }
  removePair(intermediate);
  return result;
}
