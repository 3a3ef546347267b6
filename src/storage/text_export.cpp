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
void appendCells(std::string& line, const T* values, Index count, const std::string& nanString) {
  T missing;
  setNan(missing);
  for (Index k = 0; k < count; ++k) {
    const bool isMissing =
        std::is_floating_point_v<T> ? values[k] != values[k] : values[k] == missing;
    if (isMissing) {
      line += nanString;
    } else {
      appendElementText(line, values[k]);
    }
    line += ' ';
  }
}

template <class T>
void writeValueLines(AbstractMatrix& matrix, std::ofstream& out, const std::string& fileName,
                     bool showVarNames, const std::string& nanString) {
  const Index numVariables = matrix.getNumVariables();
  const Index numObservations = matrix.getNumObservations();
  const std::size_t variableBytes = sizeof(T) * static_cast<std::size_t>(numObservations);
  const Index batch = static_cast<Index>(
      std::clamp<std::size_t>(batchBytes / std::max<std::size_t>(variableBytes, 1), 1, 4096));
  std::unique_ptr<T[]> values(new (std::nothrow)
                                  T[static_cast<std::size_t>(batch) * numObservations]);
  if (!values) {
    errorLog << "can not allocate memory for in_variable"
             << "\n"
             << "\n";
    errorLog << errorExit;
  }
  std::vector<std::string> lines(batch);
  const Index threads = textThreads();
  std::string text;
  for (Index first = 0; first < numVariables; first += batch) {
    const Index count = std::min(batch, numVariables - first);
    for (Index i = 0; i < count; ++i) {
      checkInterrupt();
      dbg << "Writing var " << first + i << " of " << numVariables << "\n";
      lines[i].clear();
      if (showVarNames) {
        lines[i] += nameText(matrix.readVariableName(first + i));
        lines[i] += ' ';
      }
      matrix.readVariable(first + i, values.get() + static_cast<std::size_t>(i) * numObservations);
    }
    const Index parts = std::min(threads, count);
    runParts(parts, [&](Index part) {
      for (Index i = part; i < count; i += parts) {
        appendCells(lines[i], values.get() + static_cast<std::size_t>(i) * numObservations,
                    numObservations, nanString);
        lines[i] += '\n';
      }
    });
    text.clear();
    for (Index i = 0; i < count; ++i) text += lines[i];
    writeText(out, text, fileName);
  }
}

void writeLines(AbstractMatrix& matrix, std::ofstream& out, const std::string& fileName,
                bool showVarNames, bool showObsNames, const std::string& nanString) {
  if (showObsNames) {
    std::string line;
    for (Index i = 0; i < matrix.getNumObservations(); ++i) {
      line += nameText(matrix.readObservationName(i));
      line += " ";
    }
    line += "\n";
    writeText(out, line, fileName);
  }
  withElementType(matrix.getElementType(), [&](auto kind) {
    writeValueLines<decltype(kind)>(matrix, out, fileName, showVarNames, nanString);
  });
}

}  // namespace

void writeMatrixAsText(AbstractMatrix& matrix, std::string fileName, bool showVarNames,
                       bool showObsNames, std::string nanString) {
  // Writing over a file of an open pair would destroy the data under a live matrix.
  if (extract_base_file_name(fileName) != fileName) AbstractMatrix::refuseIfOpen(fileName);
  std::ofstream out(fileName, std::ios::out | std::ios::trunc);
  if (!out) {
    errorLog << "Can not open file '" << fileName << "' for writing"
             << "\n";
    errorLog << errorExit;
  }
  try {
    writeLines(matrix, out, fileName, showVarNames, showObsNames, nanString);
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
