#include "text_export.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <vector>

#include "../foundations/element_text.h"
#include "../foundations/element_types.h"
#include "../foundations/interruption.h"
#include "../foundations/logger.h"
#include "../foundations/work_threads.h"

namespace {

// A name record's text: a record that was never written holds no NUL, so stop at its end.
std::string nameText(const FixedChar& name) {
  return std::string(name.name, strnlen(name.name, NAMELENGTH));
}

void writeText(std::ofstream& out, const std::string& text, const std::string& fileName) {
  out << text;
  out.flush();
  if (!out) {
    errorLog << "Can not write to file '" << fileName << "'"
             << "\n";
    errorLog << errorExit;
  }
}

// Variables are read a batch at a time, a batch of up to this many bytes of elements, so that
// their lines can be formatted side by side and reach the file in one write.
constexpr std::size_t batchBytes = 8 << 20;

template <class T>
void appendCells(std::string& line, const T* values, Index count, std::size_t stride,
                 const std::string& nanString) {
  T missing;
  setNan(missing);
  for (Index k = 0; k < count; ++k) {
    const T value = values[k * stride];
    const bool isMissing = std::is_floating_point_v<T> ? value != value : value == missing;
    if (isMissing) {
      line += nanString;
    } else {
      appendElementText(line, value);
    }
    line += ' ';
  }
}

Index linesPerBatch(std::size_t lineBytes) {
  return static_cast<Index>(
      std::clamp<std::size_t>(batchBytes / std::max<std::size_t>(lineBytes, 1), 1, 4096));
}

// Lines of variables are read whole; lines of observations a batch at a time, as one run of
// each variable, and formatted from there.
template <class T>
void writeValueLines(AbstractMatrix& matrix, std::ofstream& out, const std::string& fileName,
                     bool variablesAsLines, bool showLineNames, const std::string& nanString) {
  const Index numVariables = matrix.getNumVariables();
  const Index numObservations = matrix.getNumObservations();
  const Index numLines = variablesAsLines ? numVariables : numObservations;
  const Index cells = variablesAsLines ? numObservations : numVariables;
  const Index batch = linesPerBatch(sizeof(T) * static_cast<std::size_t>(cells));
  std::unique_ptr<T[]> values(new (std::nothrow) T[static_cast<std::size_t>(batch) * cells]);
  if (!values) {
    errorLog << "can not allocate memory for in_variable"
             << "\n"
             << "\n";
    errorLog << errorExit;
  }
  // The lines of one batch are formatted while the calling thread writes those of the batch
  // before: two sets of lines take turns.
  std::vector<std::string> lines[2] = {std::vector<std::string>(batch),
                                       std::vector<std::string>(batch)};
  Index pending = 0;  // lines of the batch before, still to be written
  std::string text;
  auto writePending = [&](const std::vector<std::string>& written) {
    text.clear();
    for (Index i = 0; i < pending; ++i) text += written[i];
    if (pending > 0) writeText(out, text, fileName);
  };
  const Index threads = textThreads();
  int turn = 0;
  for (Index first = 0; first < numLines; first += batch) {
    const Index count = std::min(batch, numLines - first);
    std::vector<std::string>& current = lines[turn];
    for (Index i = 0; i < count; ++i) {
      checkInterrupt();
      dbg << "Writing var " << first + i << " of " << numLines << "\n";
      current[i].clear();
      if (showLineNames) {
        current[i] += nameText(variablesAsLines ? matrix.readVariableName(first + i)
                                                : matrix.readObservationName(first + i));
        current[i] += ' ';
      }
      if (variablesAsLines) {
        matrix.readVariable(first + i, values.get() + static_cast<std::size_t>(i) * cells);
      }
    }
    for (Index j = 0; !variablesAsLines && j < numVariables; ++j) {
      matrix.readElementRun(j, first, count, values.get() + static_cast<std::size_t>(j) * count);
    }
    // With more than one thread the calling one only writes; alone, it does both in turn.
    const Index parts = std::min(threads, count + 1);
    const Index formatters = parts > 1 ? parts - 1 : 1;
    runParts(parts, [&](Index part) {
      if (part == 0) writePending(lines[1 - turn]);
      if (part == 0 && parts > 1) return;
      for (Index i = parts > 1 ? part - 1 : 0; i < count; i += formatters) {
        if (variablesAsLines) {
          appendCells(current[i], values.get() + static_cast<std::size_t>(i) * cells, cells, 1,
                      nanString);
        } else {
          appendCells(current[i], values.get() + i, cells, count, nanString);
        }
        current[i] += '\n';
      }
    });
    pending = count;
    turn = 1 - turn;
  }
  writePending(lines[1 - turn]);
}

void writeLines(AbstractMatrix& matrix, std::ofstream& out, const std::string& fileName,
                bool variablesAsLines, bool showLineNames, bool showHeader,
                const std::string& nanString) {
  if (showHeader) {
    std::string line;
    const Index count = variablesAsLines ? matrix.getNumObservations() : matrix.getNumVariables();
    for (Index i = 0; i < count; ++i) {
      line +=
          nameText(variablesAsLines ? matrix.readObservationName(i) : matrix.readVariableName(i));
      line += " ";
    }
    line += "\n";
    writeText(out, line, fileName);
  }
  withElementType(matrix.getElementType(), [&](auto kind) {
    writeValueLines<decltype(kind)>(matrix, out, fileName, variablesAsLines, showLineNames,
                                    nanString);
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

void writeTableText(AbstractMatrix& matrix, const std::string& fileName, bool variablesAsLines,
                    bool showLineNames, bool showHeader, const std::string& nanString) {
  // Writing over a file of an open pair would destroy the data under a live matrix.
  if (extract_base_file_name(fileName) != fileName) AbstractMatrix::refuseIfOpen(fileName);
  std::ofstream out(fileName, std::ios::out | std::ios::trunc);
  if (!out) {
    errorLog << "Can not open file '" << fileName << "' for writing"
             << "\n";
    errorLog << errorExit;
  }
  try {
    writeLines(matrix, out, fileName, variablesAsLines, showLineNames, showHeader, nanString);
  } catch (...) {
    // Half a table would pass for a whole one.
    out.close();
    std::remove(fileName.c_str());
    throw;
  }
}

void removeUnfinishedPair(const std::string& baseName) {
  if (AbstractMatrix::isOpen(baseName)) return;
  std::remove((baseName + INDEX_FILE_SUFFIX).c_str());
  std::remove((baseName + DATA_FILE_SUFFIX).c_str());
}
