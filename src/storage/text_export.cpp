#include "text_export.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>

#include "../foundations/element_types.h"
#include "../foundations/interruption.h"
#include "../foundations/logger.h"

namespace {

// A name record's text: a record that was never written holds no NUL, so stop at its end.
std::string nameText(const FixedChar& name) {
  return std::string(name.name, strnlen(name.name, NAMELENGTH));
}

void endLine(std::ofstream& out, std::string& line, const std::string& fileName) {
  line += "\n";
  out << line;
  out.flush();
  line.clear();
  if (!out) {
    errorLog << "Can not write to file '" << fileName << "'"
             << "\n";
    errorLog << errorExit;
  }
}

void writeLines(AbstractMatrix& matrix, std::ofstream& out, const std::string& fileName,
                bool showVarNames, bool showObsNames, const std::string& nanString) {
  const Index numVariables = matrix.getNumVariables();
  const Index numObservations = matrix.getNumObservations();
  std::string line;
  if (showObsNames) {
    for (Index i = 0; i < numObservations; ++i) {
      line += nameText(matrix.readObservationName(i));
      line += " ";
    }
    endLine(out, line, fileName);
  }

  const unsigned short type = matrix.getElementType();
  const std::size_t elementSize = matrix.getElementSize();
  std::unique_ptr<char[]> variable(new (std::nothrow) char[elementSize * numObservations]);
  if (!variable) {
    errorLog << "can not allocate memory for in_variable"
             << "\n"
             << "\n";
    errorLog << errorExit;
  }
  for (Index j = 0; j < numVariables; ++j) {
    checkInterrupt();
    dbg << "Writing var " << j << " of " << numVariables << "\n";
    if (showVarNames) {
      line += nameText(matrix.readVariableName(j));
      line += " ";
    }
    matrix.readVariable(j, variable.get());
    for (Index k = 0; k < numObservations; ++k) {
      line += bufToString(type, variable.get() + elementSize * k, nanString);
      line += " ";
    }
    endLine(out, line, fileName);
  }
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
