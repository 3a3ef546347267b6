#pragma once

#include <string>

#include "../foundations/types.h"

// Converts a whitespace-separated text table into a new matrix file pair.
void text2tnf(std::string callerName, std::string infile, std::string outfile,
              std::string rownamesfile, std::string colnamesfile, int rncol, int cnrow,
              Index skiprows, Index skipcols, int transpose, int Rmatrix, unsigned short type,
              bool quiet, std::string nanString);
