#include "text_export.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <vector>

#include "../foundations/batch_pipeline.h"
#include "../foundations/element_text.h"
#include "../foundations/element_types.h"
#include "../foundations/interruption.h"
#include "../foundations/logger.h"
#include "../foundations/progress.h"
#include "../foundations/work_threads.h"
#include "publish.h"

namespace {

// A name record's text: a record that was never written holds no NUL, so stop at its end.
std::string nameText(const FixedChar& name) {
  return std::string(name.name, strnlen(name.name, NAMELENGTH));
}

[[noreturn]] void cannotWrite(const std::string& fileName) {
  errorLog << "Can not write to file '" << fileName << "': " << writeFailureReason() << "\n";
  errorLog << errorExit;
}

void writeText(std::ofstream& out, const std::string& text, const std::string& fileName) {
  out << text;
  out.flush();
  if (!out) cannotWrite(fileName);
}

// Variables are read a batch at a time, a batch of up to this many bytes of elements, so that
// their lines can be formatted side by side and reach the file in one write.
constexpr std::size_t batchBytes = 8 << 20;

template <class T, class Cell>
void appendCellsAs(std::string& line, const T* values, Index count, std::size_t stride,
                   const TextTableFormat& format, Cell cell) {
  T missing;
  setNan(missing);
  const char separator = format.separator;
  for (Index k = 0; k < count; ++k) {
    const T value = values[k * stride];
    const bool isMissing = std::is_floating_point_v<T> ? value != value : value == missing;
    if (isMissing) {
      line += format.nanString;
    } else {
      cell(line, value);
    }
    line += separator;
  }
}

// The cells of one line, each followed by the separator.
template <class T>
void appendCells(std::string& line, const T* values, Index count, std::size_t stride,
                 const TextTableFormat& format) {
  if (format.numbers == TextTableFormat::Numbers::fixedSix) {
    appendCellsAs(line, values, count, stride, format,
                  [](std::string& text, T value) { appendElementText(text, value); });
  } else {
    const int digits = format.digits;
    appendCellsAs(line, values, count, stride, format, [digits](std::string& text, T value) {
      appendRoundTripText(text, value, digits);
    });
  }
}

// Ends a line that `format` writes without a separator after its last field.
void endLine(std::string& text, std::size_t lineStart, const TextTableFormat& format) {
  if (!format.separatorAfterLast && text.size() > lineStart && text.back() == format.separator) {
    text.pop_back();
  }
  text += '\n';
}

Index linesPerBatch(std::size_t lineBytes) {
  return static_cast<Index>(
      std::clamp<std::size_t>(batchBytes / std::max<std::size_t>(lineBytes, 1), 1, 4096));
}

// Reads lines [first, first + count) into `values`, line by line for lines of variables and
// variable by variable for lines of observations; their names fields into `leads` when shown.
template <class T>
void readLines(AbstractMatrix& matrix, Index first, Index count, bool variablesAsLines,
               bool showLineNames, const TextTableFormat& format, T* values,
               std::vector<std::string>& leads) {
  const Index numLines = variablesAsLines ? matrix.getNumVariables() : matrix.getNumObservations();
  const std::size_t cells =
      variablesAsLines ? matrix.getNumObservations() : matrix.getNumVariables();
  leads.resize(showLineNames ? count : 0);
  for (Index i = 0; i < count; ++i) {
    checkInterrupt();
    dbg << "Writing var " << first + i << " of " << numLines << "\n";
    if (showLineNames) {
      leads[i] = nameField(nameText(variablesAsLines ? matrix.readVariableName(first + i)
                                                     : matrix.readObservationName(first + i)),
                           format);
    }
    if (variablesAsLines) matrix.readVariable(first + i, values + i * cells);
  }
  for (Index j = 0; !variablesAsLines && j < matrix.getNumVariables(); ++j) {
    matrix.readElementRun(j, first, count, values + static_cast<std::size_t>(j) * count);
  }
}

// Appends lines [from, to) of a batch of `count` lines of `cells` values, as readLines left
// them, with their names fields when there are.
template <class T>
void formatLines(std::string& text, std::size_t from, std::size_t to, Index count, Index cells,
                 const T* values, const std::vector<std::string>& leads, bool variablesAsLines,
                 const TextTableFormat& format) {
  for (std::size_t i = from; i < to; ++i) {
    const std::size_t lineStart = text.size();
    if (!leads.empty()) {
      text += leads[i];
      text += format.separator;
    }
    if (variablesAsLines) {
      appendCells(text, values + i * cells, cells, 1, format);
    } else {
      appendCells(text, values + i, cells, count, format);
    }
    endLine(text, lineStart, format);
  }
}

// Lines of variables are read whole; lines of observations a batch at a time, as one run of
// each variable, and formatted from there.
template <class T>
void writeValueLines(AbstractMatrix& matrix, std::ofstream& out, const std::string& fileName,
                     bool variablesAsLines, bool showLineNames, const TextTableFormat& format) {
  const Index numVariables = matrix.getNumVariables();
  const Index numObservations = matrix.getNumObservations();
  const Index numLines = variablesAsLines ? numVariables : numObservations;
  const Index cells = variablesAsLines ? numObservations : numVariables;
  const Index batch = linesPerBatch(sizeof(T) * static_cast<std::size_t>(cells));
  // The calling thread writes the text of the batch before and reads the next batch while the
  // workers format this one: two sets of values, names and texts take turns.
  const std::size_t batchSize = static_cast<std::size_t>(batch) * cells;
  std::unique_ptr<T[]> values[2] = {std::unique_ptr<T[]>(new (std::nothrow) T[batchSize]),
                                    std::unique_ptr<T[]>(new (std::nothrow) T[batchSize])};
  if (!values[0] || !values[1]) {
    errorLog << "can not allocate memory for in_variable"
             << "\n"
             << "\n";
    errorLog << errorExit;
  }
  std::vector<std::string> leads[2];
  auto readBatch = [&](Index first, int into) {
    readLines(matrix, first, std::min(batch, numLines - first), variablesAsLines, showLineNames,
              format, values[into].get(), leads[into]);
  };
  // Each formatter writes a run of consecutive lines into a text of its own.
  BatchPipeline pipeline(textThreads());
  std::vector<std::string> pieces[2] = {std::vector<std::string>(pipeline.shares()),
                                        std::vector<std::string>(pipeline.shares())};
  auto write = [&](const BatchPipeline::Batch& written) {
    if (written.count == 0) return;
    for (const std::string& piece : pieces[written.buffers]) writeText(out, piece, fileName);
  };
  // Progress counts lines written: the text of a batch reaches the file while the next one is
  // formatted, so a batch counts once its text is out.
  ProgressScope progress(numLines);
  if (numLines > 0) readBatch(0, 0);
  for (Index first = 0; first < numLines; first += batch) {
    const Index count = std::min(batch, numLines - first);
    const Index next = first + count;
    const int turn = pipeline.turn();
    std::vector<std::string>& current = pieces[turn];
    const T* const batchValues = values[turn].get();
    const std::vector<std::string>& batchLeads = leads[turn];
    auto formatShare = [&](Index share, std::size_t from, std::size_t to) {
      // Formatted in a string of the formatter's own and swapped in: neighbouring strings of the
      // vector share cache lines, which every append would otherwise contend for.
      std::string piece;
      piece.swap(current[share]);
      piece.clear();
      formatLines(piece, from, to, count, cells, batchValues, batchLeads, variablesAsLines, format);
      piece.swap(current[share]);
    };
    pipeline.convert(count, formatShare, [&](const BatchPipeline::Batch& written) {
      write(written);
      if (next < numLines) readBatch(next, 1 - turn);
    });
    if (first > 0) progressAdvance(batch);
  }
  pipeline.finish(write);
  progressTo(numLines);
}

void writeLines(AbstractMatrix& matrix, std::ofstream& out, const std::string& fileName,
                bool variablesAsLines, bool showLineNames, bool showHeader,
                const TextTableFormat& format) {
  if (showHeader) {
    std::string line;
    const Index count = variablesAsLines ? matrix.getNumObservations() : matrix.getNumVariables();
    if (showLineNames && format.headerNamesNameColumn) {
      line += "\"\"";
      line += format.separator;
    }
    for (Index i = 0; i < count; ++i) {
      line += nameField(
          nameText(variablesAsLines ? matrix.readObservationName(i) : matrix.readVariableName(i)),
          format);
      line += format.separator;
    }
    endLine(line, 0, format);
    writeText(out, line, fileName);
  }
  withElementType(matrix.getElementType(), [&](auto kind) {
    writeValueLines<decltype(kind)>(matrix, out, fileName, variablesAsLines, showLineNames, format);
  });
}

}  // namespace

void writeMatrixAsText(AbstractMatrix& matrix, std::string fileName, bool showVarNames,
                       bool showObsNames, std::string nanString) {
  writeTableText(matrix, fileName, true, showVarNames, showObsNames, nanString);
}

bool observationLinesReadInRuns(AbstractMatrix& matrix) {
  return matrix.getNumObservations() >= 1024 &&
         linesPerBatch(static_cast<std::size_t>(matrix.getElementSize()) *
                       matrix.getNumVariables()) >= 256;
}

std::string nameField(const std::string& name, const TextTableFormat& format) {
  if (!format.quoteNames) return name;
  bool quoted = name.empty() || name == format.nanString;
  for (char c : name) {
    // The separators a reader may guess count as well, so that a guess never splits a name.
    quoted = quoted || c == format.separator || c == '"' || c == ' ' || c == '\t' || c == '\n' ||
             c == '\r' || c == '#' || c == ',' || c == ';' || c == '|';
  }
  if (!quoted) return name;
  std::string field = "\"";
  for (char c : name) {
    if (c == '"') field += format.separator == ' ' ? '\\' : '"';
    field += c;
  }
  field += '"';
  return field;
}

TextTableFormat roundTripFormat(char separator, int digits, const std::string& nanString) {
  TextTableFormat format;
  format.separator = separator;
  format.separatorAfterLast = false;
  format.numbers = TextTableFormat::Numbers::roundTrip;
  format.digits = digits;
  format.quoteNames = true;
  format.headerNamesNameColumn = separator != ' ';
  format.nanString = nanString;
  return format;
}

void writeTableText(AbstractMatrix& matrix, const std::string& fileName, bool variablesAsLines,
                    bool showLineNames, bool showHeader, const std::string& nanString) {
  TextTableFormat format;
  format.nanString = nanString;
  writeTableText(matrix, fileName, variablesAsLines, showLineNames, showHeader, format);
}

void writeTableText(AbstractMatrix& matrix, const std::string& fileName, bool variablesAsLines,
                    bool showLineNames, bool showHeader, const TextTableFormat& format) {
  // Writing over a file of an open pair would destroy the data under a live matrix.
  if (extract_base_file_name(fileName) != fileName) AbstractMatrix::refuseIfOpen(fileName);
  // Half a table would pass for a whole one: the table is written beside the file and renamed
  // into place when finished, so a failed, interrupted or killed export leaves the file as it
  // was. Messages name the file asked for.
  publishingFile(fileName, [&](const std::string& temporary) {
    std::ofstream out(temporary, std::ios::out | std::ios::trunc);
    if (!out) {
      errorLog << "Can not open file '" << fileName << "' for writing"
               << "\n";
      errorLog << errorExit;
    }
    writeLines(matrix, out, fileName, variablesAsLines, showLineNames, showHeader, format);
    out.close();
    if (!out) cannotWrite(fileName);
  });
}
