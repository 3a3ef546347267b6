#pragma once

#include <string>

#include "abstract_matrix.h"

// Writes any matrix as a text table, one line per variable: the header line of observation
// names when showObsNames, each line led by its variable name when showVarNames, cells
// followed by one blank, missing elements as nanString. Used by Tarnel and by views.
void writeMatrixAsText(AbstractMatrix& matrix, std::string fileName, bool showVarNames,
                       bool showObsNames, std::string nanString);
