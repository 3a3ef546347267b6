/*
 * Writes a matrix as a text table with either its variables or its observations as lines. The
 * overloads taking a missing-value word pass variables to the matrix's own writer, and wrap the
 * word in a default layout for observations. Observations end in the last function, which writes
 * them straight from the matrix or transposes a scratch copy first.
 */
#include "observation_lines.h"

#include "../compute/transposer.h"
#include "../foundations/progress.h"
#include "../storage/file_format.h"
#include "../storage/publish.h"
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
  // The copies are scratch pairs beside the text file, which this export writes anyway: two
  // exports of one matrix never meet, and the matrix's folder may be read-only.
  ScratchPair copy(fileName);
  // The transposition works from one named pair to another, so it needs a second name besides the
  // copy's.
  ScratchPair transposed(fileName);
  // One progression: the copies take the first half, the text the second.
  ProgressScope progress(2);
  {
    ProgressScope copying(1, 1);
    matrix.saveAs(copy.name());
    Transposer().process(copy.name(), transposed.name(), true);
  }
  ProgressScope writing(1, 1);
  // Declared after both scratch pairs, so it is destroyed before them and no longer holds the
  // transposed pair when that is removed.
  Tarnel lines(transposed.name(), matrix.getCacheSizeInMb(), true);
  // Observations are the variables of the transposed pair, hence true: 3 variables of 5
  // observations become 5 lines of 3 values, and showVarNames leads each with its observation's
  // name.
  writeTableText(lines, fileName, true, showVarNames, showObsNames, format);
}
