#pragma once

#include <string>

#include "../foundations/types.h"

// Converts a whitespace-separated text table into a new matrix file pair.
void text2tnf(std::string callerName, std::string infile, std::string outfile,
              std::string rownamesfile, std::string colnamesfile, int rncol, int cnrow,
              Index skiprows, Index skipcols, int transpose, int Rmatrix, unsigned short type,
              bool quiet, std::string nanString);

// The same; with keepIntermediate false and lines as observations (transpose 0), the import
// leaves no "_tntmp" pair behind and, for a table of many lines, never writes one.
void text2tnf(std::string callerName, std::string infile, std::string outfile,
              std::string rownamesfile, std::string colnamesfile, int rncol, int cnrow,
              Index skiprows, Index skipcols, int transpose, int Rmatrix, unsigned short type,
              bool quiet, std::string nanString, bool keepIntermediate);
