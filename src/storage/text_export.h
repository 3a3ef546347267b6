#pragma once

#include <string>

#include "abstract_matrix.h"

// Writes any matrix as a text table, one line per variable: the header line of observation
// names when showObsNames, each line led by its variable name when showVarNames, cells
// followed by one blank, missing elements as nanString. Used by Tarnel and by views. A failed or
// interrupted export removes the file it was writing.
void writeMatrixAsText(AbstractMatrix& matrix, std::string fileName, bool showVarNames,
                       bool showObsNames, std::string nanString);

// The one writer of text tables: one line per variable (variablesAsLines) or per observation,
// each led by its name when showLineNames, after a header line of the other names when
// showHeader. Lines of observations read runs of every variable, a batch of lines at a time.
void writeTableText(AbstractMatrix& matrix, const std::string& fileName, bool variablesAsLines,
                    bool showLineNames, bool showHeader, const std::string& nanString);

// True when a batch of observation lines is long enough for runs of every variable to pay; a
// matrix of very many variables is better written from a transposed copy, and one of fewer than
// 1024 observations keeps going through that copy, which costs it little.
bool observationLinesReadInRuns(AbstractMatrix& matrix);
