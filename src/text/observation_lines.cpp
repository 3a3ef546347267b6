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
  if (observationLinesReadInRuns(matrix)) {
    writeTableText(matrix, fileName, false, showVarNames, showObsNames, nanString);
    return;
  }
  const std::string base = extract_base_file_name(matrix.getFileName());
  const std::string copyName = base + "_saveAsText_tmp";
  const std::string transposedName = base + "_saveAsText_tmp2";
  try {
    matrix.saveAs(copyName);
    Transposer().process(copyName, transposedName, true);
    Tarnel transposed(transposedName, matrix.getCacheSizeInMb(), false);
    transposed.saveAsText(fileName, showVarNames, showObsNames, nanString);
  } catch (...) {
    removeUnfinishedPair(copyName);
    removeUnfinishedPair(transposedName);
    throw;
  }
  removeUnfinishedPair(copyName);
  removeUnfinishedPair(transposedName);
}
