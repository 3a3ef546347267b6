#include "delimited_text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <utility>

#include "../compute/range_conversion.h"
#include "../foundations/batch_pipeline.h"
#include "../foundations/element_text.h"
#include "../foundations/element_types.h"
#include "../foundations/interruption.h"
#include "../foundations/logger.h"
#include "../foundations/progress.h"
#include "../foundations/work_threads.h"
#include "../storage/abstract_matrix.h"
#include "../storage/file_format.h"
#include "../storage/pair_room.h"
#include "../storage/publish.h"
#include "../storage/tarnel.h"
#include "text_scanning.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isMissingField(const char* field, std::size_t length,
                    const std::vector<std::string>& naStrings) {
  for (const std::string& na : naStrings) {
    if (length == na.size() && std::memcmp(field, na.data(), length) == 0) return true;
  }
  return length == 0;
}

bool isNumberOrMissing(const std::string& field, const DelimitedLayout& layout) {
  double value;
  return isMissingField(field.data(), field.size(), layout.naStrings) ||
         parseNumber(field, layout.decimal, value);
}

[[noreturn]] void importError(const std::string& text) {
  errorLog << text << "\n";
  errorLog << errorExit;
}

struct Shape {
  std::vector<std::string> columnNames;
  std::size_t fields = 0;  // per data line
  bool header = false;
  bool rowNames = false;
};

// The field counts of the lines, for filling: the most any line has, and the most any line
// after the first has.
struct Widths {
  std::size_t all = 0;
  std::size_t afterFirst = 0;
};

// The number of fields most of the sample's lines from `from` have; a tie goes to the count
// that fits the first line (as many fields or one more), then to the larger.
std::size_t usualFieldCount(const std::vector<std::vector<std::string>>& sample, std::size_t from) {
  std::vector<std::pair<std::size_t, std::size_t>> counts;  // fields, lines
  for (std::size_t k = from; k < sample.size(); ++k) {
    const std::size_t fields = sample[k].size();
    auto seen = std::find_if(counts.begin(), counts.end(),
                             [&](const auto& c) { return c.first == fields; });
    if (seen == counts.end()) {
      counts.emplace_back(fields, 1);
    } else {
      ++seen->second;
    }
  }
  const std::size_t head = sample[0].size();
  auto fits = [&](std::size_t fields) { return fields == head || fields == head + 1; };
  std::pair<std::size_t, std::size_t> best = counts[0];
  for (const auto& c : counts) {
    if (c.second > best.second || (c.second == best.second &&
                                   (fits(c.first) > fits(best.first) ||
                                    (fits(c.first) == fits(best.first) && c.first > best.first)))) {
      best = c;
    }
  }
  return best.first;
}

Shape detectShape(const std::vector<std::vector<std::string>>& sample,
                  const DelimitedImport& options, const Widths& widths) {
  Shape shape;
  const std::vector<std::string>& first = sample[0];
  // The fields of a data line, the first line being the header or not.
  auto dataFields = [&](bool header) {
    const std::size_t from = header ? 1 : 0;
    if (from >= sample.size()) return first.size();
    if (options.fill) return header ? widths.afterFirst : widths.all;
    return usualFieldCount(sample, from);
  };
  if (options.header >= 0) {
    shape.header = options.header == 1;
  } else {
    // A first line of numbers one field shorter than every line after it names their columns,
    // as write.table writes numeric names (and fread reads them); as long as the lines, it is
    // data.
    bool shortFirst = sample.size() > 1;
    for (std::size_t k = 1; k < sample.size() && shortFirst; ++k) {
      shortFirst = sample[k].size() == first.size() + 1;
    }
    shape.header = sample.size() == 1 || shortFirst;
    for (std::size_t k = 0; k < first.size() && !shape.header; ++k) {
      shape.header = !isNumberOrMissing(first[k], options.layout) || (k == 0 && first[k].empty());
    }
  }
  const std::size_t dataAt = shape.header ? 1 : 0;
  shape.fields = dataFields(shape.header);
  if (options.rowNames >= 0) {
    shape.rowNames = options.rowNames == 1;
  } else if (shape.header && dataAt < sample.size() && first.size() + 1 == shape.fields) {
    shape.rowNames = true;
  } else if (shape.header && !first.empty() && first[0].empty() && shape.fields > 1) {
    shape.rowNames = true;
  } else {
    // A first column with a word among its numbers holds names, as fread types a column.
    for (std::size_t k = dataAt; k < sample.size() && !shape.rowNames; ++k) {
      shape.rowNames = !sample[k].empty() && !isNumberOrMissing(sample[k][0], options.layout);
    }
  }
  if (shape.header) {
    // A header as long as the lines names the row-name field too.
    const std::size_t skip = shape.rowNames && first.size() == shape.fields ? 1 : 0;
    shape.columnNames.assign(first.begin() + static_cast<std::ptrdiff_t>(skip), first.end());
  }
  return shape;
}

}  // namespace

namespace {

// Calls emit(start, length) for each field of line[0, n), as splitFields gives them: an
// unquoted field points into the line, a quoted one into `unquoted`, which holds it until the
// next field.
template <class Emit>
void forEachField(const char* line, std::size_t n, const DelimitedLayout& layout,
                  std::string& unquoted, Emit&& emit) {
  const char separator = layout.separator;
  const char quote = layout.quote;
  const char comment = layout.comment;
  const bool whitespace = separator == 0;
  auto commented = [&](char c) { return comment != 0 && c == comment; };
  // Blanks around a field are no part of it, unless the blank is the separator.
  auto padding = [&](char c) { return isBlank(c) && c != separator; };
  auto ends = [&](char c) { return (whitespace ? isBlank(c) : c == separator) || commented(c); };
  std::size_t i = 0;
  while (i < n && padding(line[i])) ++i;
  if (i < n && commented(line[i])) n = i;
  if (whitespace && i == n) return;
  while (true) {
    if (quote != 0 && i < n && line[i] == quote) {
      unquoted.clear();
      ++i;
      while (i < n) {
        const char c = line[i];
        // A quote inside is doubled (write.csv) or escaped by a backslash (write.table).
        if ((c == quote || c == '\\') && i + 1 < n && line[i + 1] == quote) {
          unquoted += quote;
          i += 2;
          continue;
        }
        ++i;
        if (c == quote) break;
        unquoted += c;
      }
      // Anything between the closing quote and the separator belongs to the field.
      while (i < n && !ends(line[i])) unquoted += line[i++];
      while (!unquoted.empty() && padding(unquoted.back())) unquoted.pop_back();
      emit(unquoted.data(), unquoted.size());
    } else {
      const std::size_t start = i;
      while (i < n && !ends(line[i])) ++i;
      std::size_t end = i;
      while (end > start && padding(line[end - 1])) --end;
      emit(line + start, end - start);
    }
    if (i < n && commented(line[i])) n = i;
    if (whitespace) {
      while (i < n && isBlank(line[i])) ++i;
      if (i < n && commented(line[i])) n = i;
      if (i == n) return;
    } else {
      if (i == n) return;
      ++i;  // the separator
      while (i < n && padding(line[i])) ++i;
      if (i < n && commented(line[i])) n = i;
      if (i == n) {
        emit(line + n, 0);
        return;
      }
    }
  }
}

}  // namespace

void splitFields(const std::string& line, const DelimitedLayout& layout,
                 std::vector<std::string>& fields) {
  fields.clear();
  std::string unquoted;
  forEachField(line.data(), line.size(), layout, unquoted,
               [&](const char* start, std::size_t length) { fields.emplace_back(start, length); });
}

char detectSeparator(const std::vector<std::string>& lines, char quote, char comment) {
  // First a separator that gives every line as many fields; then one that gives the first line
  // one field fewer than the rest, as R's write.table writes its header.
  for (bool shortHeader : {false, true}) {
    for (char candidate : {',', '\t', ';', '|'}) {
      DelimitedLayout layout;
      layout.separator = candidate;
      layout.quote = quote;
      layout.comment = comment;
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
      if (consistent && count > 1 && headerCount + (shortHeader ? 1 : 0) == count) {
        return candidate;
      }
    }
  }
  // A ragged table: the separator that splits most lines alike into more than one field, when
  // that is at least half of them; the lines that differ are refused (or filled) later.
  char best = 0;
  std::size_t bestLines = 0;
  for (char candidate : {',', '\t', ';', '|'}) {
    DelimitedLayout layout;
    layout.separator = candidate;
    layout.quote = quote;
    layout.comment = comment;
    std::vector<std::vector<std::string>> split(lines.size());
    for (std::size_t k = 0; k < lines.size(); ++k) splitFields(lines[k], layout, split[k]);
    for (const std::vector<std::string>& line : split) {
      if (line.size() < 2) continue;
      const std::size_t alike = static_cast<std::size_t>(std::count_if(
          split.begin(), split.end(), [&](const auto& o) { return o.size() == line.size(); }));
      if (alike > bestLines) {
        best = candidate;
        bestLines = alike;
      }
    }
  }
  return bestLines * 2 >= lines.size() ? best : 0;
}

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

namespace {

// parseNumber of field[0, length): the common decimal forms without building a string, every
// other form through parseNumber itself.
bool readNumber(const char* field, std::size_t length, char decimal, bool plainPoint,
                double& value) {
  while (length > 0 && isBlank(*field)) {
    ++field;
    --length;
  }
  while (length > 0 && isBlank(field[length - 1])) --length;
  if (length == 0) return false;
  // A decimal form that fills the field is read as strtod reads it; a form that ends early (a
  // word after a number, say) is left to strtod too.
  const char* stop = nullptr;
  if (decimal == '.' && plainPoint &&
      element_text::scanDecimalFloat(field, field + length, value, &stop) ==
          element_text::Scan::value &&
      stop == field + length) {
    return true;
  }
  return parseNumber(std::string(field, length), decimal, value);
}

// Reads the input from its start, calling line(text, length, number) for every line of the
// table (blank lines, comment lines and the first `skip` lines left out, a Windows line end
// dropped) and partDone() after the lines of each part of the input, which stay valid until
// then.
template <class Line, class PartDone>
void readTableLines(std::istream& in, std::size_t skip, char comment, Line&& line,
                    PartDone&& partDone) {
  in.clear();
  in.seekg(0);
  LineChunks parts(in);
  std::size_t number = 0;
  auto take = [&](char* text, std::size_t length) {
    ++number;
    if (length > 0 && text[length - 1] == '\r') --length;
    if (number <= skip) return;
    std::size_t k = 0;
    while (k < length && isBlank(text[k])) ++k;
    if (k < length && (comment == 0 || text[k] != comment)) line(text, length, number);
  };
  while (parts.next(take)) partDone();
}

struct TableLine {
  const char* text;
  std::size_t length;
  std::size_t number;  // in the file, from 1
};

// What converting some lines found: fields that became missing values, and the first line
// with another number of fields than the table's.
struct LineFindings {
  std::size_t unreadable = 0;
  std::size_t firstLine = 0;
  std::size_t firstField = 0;
  std::string firstWord;
  std::size_t raggedLine = 0;  // 0 for none
  std::size_t raggedFields = 0;
};

// Data lines are converted a batch at a time, side by side on the text threads; a batch, column
// by column, is one run of each column of the pair's data file, written while the next batch is
// converted.
class BatchImport {
 public:
  BatchImport(const std::string& textFile, const DelimitedLayout& layout, const Shape& shape,
              bool fill, unsigned short type, Index numRows, std::size_t numColumns,
              const std::string& dataFile, std::size_t batchBytes)
      : textFile_(textFile),
        fill_(fill),
        layout_(layout),
        shape_(shape),
        type_(type),
        numRows_(numRows),
        numColumns_(numColumns),
        elementSize_(calcDataSize(type)),
        plainPoint_(element_text::plainDecimalPoint()),
        range_(elementRange(type)),
        dataFile_(dataFile) {
    batchLines_ =
        std::clamp<std::size_t>(batchBytes / (8 * std::max<std::size_t>(numColumns, 1)), 1, 65536);
    values_.resize(batchLines_ * numColumns);
    for (std::vector<char>& bytes : bytes_) bytes.resize(batchLines_ * numColumns * elementSize_);
    data_ = std::fopen(dataFile.c_str(), "r+b");
    if (data_ == nullptr) importError("Can not open data file '" + dataFile + "' for writing");
  }

  ~BatchImport() {
    if (data_ != nullptr) std::fclose(data_);
  }

  BatchImport(const BatchImport&) = delete;
  BatchImport& operator=(const BatchImport&) = delete;

  // A data line, valid until the next flush. Lines beyond the table's rows, should the file
  // have grown since it was measured, are left out.
  void add(const char* text, std::size_t length, std::size_t number) {
    if (rowsTaken_ + batch_.size() == static_cast<std::size_t>(numRows_)) return;
    batch_.push_back({text, length, number});
    if (batch_.size() == batchLines_) flush();
  }

  void flush() {
    const std::size_t count = batch_.size();
    if (count == 0) return;
    std::vector<LineFindings> findings(pipeline_.shares());
    if (shape_.rowNames) names_.resize(count);
    pipeline_.convert(
        count,
        [&](Index share, std::size_t from, std::size_t to) {
          convert(from, to, count, findings[share]);
        },
        [this](const BatchPipeline::Batch& written) { write(written); });
    for (const LineFindings& found : findings) {
      if (found.raggedLine != 0) {
        const std::size_t fields = found.raggedFields;
        importError("Line " + std::to_string(found.raggedLine) + " of '" + textFile_ + "' has " +
                    std::to_string(fields) + (fields == 1 ? " field" : " fields") + ", not " +
                    std::to_string(shape_.fields) + " as the table's other lines" +
                    (fields < shape_.fields ? " (fill = TRUE pads short lines with NA)" : ""));
      }
      if (found.unreadable > 0 && unreadable_ == 0) first_ = found;
      unreadable_ += found.unreadable;
    }
    progressAdvance(count);
    for (std::string& name : names_) rowNames_.push_back(std::move(name));
    rowsTaken_ += count;
    batch_.clear();
  }

  // Writes the last batch and closes the data file; a file that ended early is refused.
  void finish(DelimitedImportResult& result) {
    flush();
    pipeline_.finish([this](const BatchPipeline::Batch& written) { write(written); });
    const bool closed = std::fclose(data_) == 0;
    data_ = nullptr;
    if (!closed) importError("Can not write data file '" + dataFile_ + "'");
    if (rowsTaken_ != static_cast<std::size_t>(numRows_)) {
      importError("The file '" + textFile_ + "' changed while it was read");
    }
    result.unreadable = unreadable_;
    result.firstLine = first_.firstLine;
    result.firstField = first_.firstField;
    result.firstWord = first_.firstWord;
  }

  std::vector<std::string>& rowNames() { return rowNames_; }

 private:
  // Lines [from, to) of a batch of `count`, on a text thread: it touches only its own lines'
  // values, elements, names and findings.
  void convert(std::size_t from, std::size_t to, std::size_t count, LineFindings& found) {
    const std::size_t offset = shape_.rowNames ? 1 : 0;
    std::string unquoted;
    for (std::size_t i = from; i < to; ++i) {
      const TableLine& line = batch_[i];
      std::size_t field = 0;
      if (offset > 0) names_[i].clear();
      forEachField(line.text, line.length, layout_, unquoted,
                   [&](const char* text, std::size_t length) {
                     if (field < offset) {
                       names_[i].assign(text, length);
                     } else if (field - offset < numColumns_) {
                       values_[(field - offset) * count + i] =
                           value(text, length, line.number, field + 1, found);
                     }
                     ++field;
                   });
      if (field < shape_.fields && fill_) {
        for (std::size_t f = std::max(field, offset); f < shape_.fields; ++f) {
          values_[(f - offset) * count + i] = std::numeric_limits<double>::quiet_NaN();
        }
      } else if (field != shape_.fields && found.raggedLine == 0) {
        found.raggedLine = line.number;
        found.raggedFields = field;
      }
    }
    for (std::size_t c = 0; c < numColumns_ && to > from; ++c) {
      const std::size_t at = c * count + from;
      doublesToElements(bytes_[pipeline_.turn()].data() + at * elementSize_, values_.data() + at,
                        static_cast<Index>(to - from), type_);
    }
  }

  double value(const char* text, std::size_t length, std::size_t line, std::size_t field,
               LineFindings& found) const {
    double value = std::numeric_limits<double>::quiet_NaN();
    bool readable = isMissingField(text, length, layout_.naStrings);
    if (!readable && readNumber(text, length, layout_.decimal, plainPoint_, value)) {
      readable = std::isnan(value) || fitsElementRange(range_, value);
    }
    if (!readable) {
      value = std::numeric_limits<double>::quiet_NaN();
      if (found.unreadable++ == 0) {
        found.firstLine = line;
        found.firstField = field;
        found.firstWord.assign(text, length);
      }
    }
    // Text holds decimals that single precision rounds, as the module's own import reads
    // them: rounding here is the reading, not a loss worth a warning.
    if (type_ == FLOAT) value = static_cast<float>(value);
    return value;
  }

  // A converted batch, one run per column.
  void write(const BatchPipeline::Batch& written) {
    const std::vector<char>& bytes = bytes_[written.buffers];
    for (std::size_t c = 0; c < numColumns_ && written.count > 0; ++c) {
      const FilePos position =
          (static_cast<FilePos>(c) * numRows_ + written.first) * static_cast<FilePos>(elementSize_);
      const char* run = bytes.data() + c * written.count * elementSize_;
      if (fseeko(data_, static_cast<off_t>(position), SEEK_SET) != 0 ||
          std::fwrite(run, elementSize_, written.count, data_) != written.count) {
        importError("Can not write data file '" + dataFile_ + "'");
      }
    }
  }

  const std::string& textFile_;
  const bool fill_;
  const DelimitedLayout& layout_;
  const Shape& shape_;
  const unsigned short type_;
  const Index numRows_;
  const std::size_t numColumns_;
  const std::size_t elementSize_;
  const bool plainPoint_;
  const ElementRange range_;
  const std::string dataFile_;
  std::FILE* data_ = nullptr;
  std::size_t batchLines_ = 1;
  std::vector<TableLine> batch_;
  std::vector<double> values_;
  std::vector<char> bytes_[2];
  BatchPipeline pipeline_{textThreads()};
  std::vector<std::string> names_;
  std::vector<std::string> rowNames_;
  std::size_t rowsTaken_ = 0;
  std::size_t unreadable_ = 0;
  LineFindings first_;
};

}  // namespace

DelimitedImportResult importDelimitedText(const std::string& inputFile, const std::string& pairName,
                                          unsigned short type, const DelimitedImport& options) {
  const std::string& textFile = options.shownName.empty() ? inputFile : options.shownName;
  std::ifstream in(inputFile, std::ios::binary);
  if (!in) importError("Can not open file '" + textFile + "' for reading");
  DelimitedImportResult result;
  DelimitedLayout layout = options.layout;

  std::vector<std::string> sampleLines;
  std::size_t numLines = 0;
  // The separator is found from the first lines; filling also needs the widest line.
  bool layoutKnown = false;
  Widths widths;
  std::string unquoted;
  auto measure = [&](const char* text, std::size_t length, bool first) {
    std::size_t fields = 0;
    forEachField(text, length, layout, unquoted, [&](const char*, std::size_t) { ++fields; });
    widths.all = std::max(widths.all, fields);
    if (!first) widths.afterFirst = std::max(widths.afterFirst, fields);
  };
  auto knowLayout = [&] {
    if (layoutKnown) return;
    layoutKnown = true;
    if (options.detectSeparator)
      layout.separator = detectSeparator(sampleLines, layout.quote, layout.comment);
    if (!options.fill) return;
    for (std::size_t k = 0; k < sampleLines.size(); ++k) {
      measure(sampleLines[k].data(), sampleLines[k].size(), k == 0);
    }
  };
  readTableLines(
      in, options.skip, layout.comment,
      [&](const char* text, std::size_t length, std::size_t) {
        if (sampleLines.size() < 30) {
          sampleLines.emplace_back(text, length);
        } else {
          knowLayout();
          if (options.fill) measure(text, length, false);
        }
        ++numLines;
      },
      [] { checkInterrupt(); });
  if (numLines == 0) importError("The file '" + textFile + "' holds no table: it has no lines");
  knowLayout();
  result.separator = layout.separator;

  std::vector<std::vector<std::string>> sample(sampleLines.size());
  for (std::size_t k = 0; k < sampleLines.size(); ++k)
    splitFields(sampleLines[k], layout, sample[k]);
  const Shape shape = detectShape(sample, options, widths);
  result.header = shape.header;
  result.rowNames = shape.rowNames;
  if (shape.fields <= (shape.rowNames ? 1u : 0u)) {
    importError("The file '" + textFile + "' holds no values: its lines have no field past " +
                (shape.rowNames ? "the row name" : "their start"));
  }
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

  // Lines become rows: written column by column straight into the new pair, which is
  // published only when it is whole.
  publishingPair(pairName, [&](const std::string& temporary) {
    initializeEmptyFile(temporary, result.columns, result.rows, type, true);
    reservePairRoom(temporary);
    BatchImport import(textFile, layout, shape, options.fill, type, result.rows, numColumns,
                       temporary + DATA_FILE_SUFFIX, options.batchBytes);
    ProgressScope progress(numRows);
    bool headerLine = shape.header;
    readTableLines(
        in, options.skip, layout.comment,
        [&](const char* text, std::size_t length, std::size_t number) {
          if (headerLine) {
            headerLine = false;
            return;
          }
          import.add(text, length, number);
        },
        [&] { import.flush(); });
    import.finish(result);
    Tarnel matrix(temporary, 1);
    const std::vector<std::string>& rowNames = import.rowNames();
    if (!rowNames.empty() || !shape.columnNames.empty()) matrix.cacheAllNames(true);
    for (std::size_t k = 0; k < rowNames.size(); ++k) {
      matrix.writeObservationName(static_cast<Index>(k), FixedChar(rowNames[k]));
    }
    for (std::size_t k = 0; k < shape.columnNames.size(); ++k) {
      matrix.writeVariableName(static_cast<Index>(k), FixedChar(shape.columnNames[k]));
    }
  });
  return result;
}
