#include "observation_lines.h"

#include "../compute/transposer.h"
#include "../storage/file_format.h"
#include "../storage/tarnel.h"
#include "../storage/text_export.h"

void saveMatrixAsText(AbstractMatrix& matrix, const std::string& fileName, bool showVarNames,
                      bool showObsNames, bool variablesAsLines, const std::string& nanString) {
  if (variablesAsLines) {
    matrix.saveAsText(fileName, showVarNames, showObsNames, nanString);
  } else {
    saveObservationsAsLines(matrix, fileName, showVarNames, showObsNames, nanString);
  }
}

void saveObservationsAsLines(AbstractMatrix& matrix, const std::string& fileName, bool showVarNames,
                             bool showObsNames, const std::string& nanString) {
  TextTableFormat format;
  format.nanString = nanString;
  saveObservationsAsLines(matrix, fileName, showVarNames, showObsNames, format);
}

void saveMatrixAsText(AbstractMatrix& matrix, const std::string& fileName, bool showVarNames,
                      bool showObsNames, bool variablesAsLines, const TextTableFormat& format) {
  if (variablesAsLines) {
    writeTableText(matrix, fileName, true, showVarNames, showObsNames, format);
  } else {
    saveObservationsAsLines(matrix, fileName, showVarNames, showObsNames, format);
  }
}

void saveObservationsAsLines(AbstractMatrix& matrix, const std::string& fileName, bool showVarNames,
                             bool showObsNames, const TextTableFormat& format) {
  if (observationLinesReadInRuns(matrix)) {
    writeTableText(matrix, fileName, false, showVarNames, showObsNames, format);
    return;
  }
  const std::string base = extract_base_file_name(matrix.getFileName());
  const std::string copyName = base + "_saveAsText_tmp";
  const std::string transposedName = base + "_saveAsText_tmp2";
  try {
    matrix.saveAs(copyName);
    Transposer().process(copyName, transposedName, true);
    Tarnel transposed(transposedName, matrix.getCacheSizeInMb(), false);
    writeTableText(transposed, fileName, true, showVarNames, showObsNames, format);
  } catch (...) {
    removeUnfinishedPair(copyName);
    removeUnfinishedPair(transposedName);
    throw;
  }
  removeUnfinishedPair(copyName);
  removeUnfinishedPair(transposedName);
}
