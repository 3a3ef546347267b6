#pragma once

#include <string>

#include "../storage/abstract_matrix.h"
#include "../storage/text_export.h"

// Writes the matrix as a text table. With variablesAsLines each variable is a line, as the
// matrix's own saveAsText writes it; otherwise each observation is, through a transposed copy
// (saveObservationsAsLines). showVarNames leads each line with its name, showObsNames writes
// the header line of the other names.
void saveMatrixAsText(AbstractMatrix& matrix, const std::string& fileName, bool showVarNames,
                      bool showObsNames, bool variablesAsLines, const std::string& nanString);
// The same in another layout than the module's own.
void saveMatrixAsText(AbstractMatrix& matrix, const std::string& fileName, bool showVarNames,
                      bool showObsNames, bool variablesAsLines, const TextTableFormat& format);

// One line per observation, read as runs of every variable; for a matrix of very many variables
// the matrix is saved as a scratch pair beside the text file, transposed into another and
// exported from there. Both scratch pairs are removed once the text is written, and also when a
// step fails or is interrupted.
void saveObservationsAsLines(AbstractMatrix& matrix, const std::string& fileName, bool showVarNames,
                             bool showObsNames, const TextTableFormat& format);
void saveObservationsAsLines(AbstractMatrix& matrix, const std::string& fileName, bool showVarNames,
                             bool showObsNames, const std::string& nanString);
