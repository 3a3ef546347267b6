#pragma once

#include <cstdint>
#include <string>

#include "../foundations/types.h"

// Why the files under a pair's name cannot be opened as a pair, in numbers, so that a caller can
// say so in its own words and suggest the way out. The opening itself reports in its own text.
enum class PairProblem {
  none,
  // A file of the pair is missing.
  missingFiles,
  // The index file has no header of a pair: too short, or an unknown element type, or widths
  // and counts that disagree (a text table given as a pair, say).
  notAPair,
  // The header is sound but the index file's size is not what its names need.
  indexSize,
  // The header is sound but the data file's size is not what its elements need.
  dataSize,
  // Both files are longer than the header says by whole variables (`size` of them): an addition
  // of variables that was interrupted, which a writable opening cuts back.
  interruptedGrowth,
};

struct PairDiagnosis {
  PairProblem problem = PairProblem::none;
  // The size of the file at fault and the size the header asks for.
  FilePos size = 0;
  FilePos expected = 0;
  Index rows = 0;
  Index columns = 0;
  unsigned short type = 0;
  // The first bytes of the index file (at most 16), for a file that is no pair's.
  std::string firstBytes;
};

PairDiagnosis diagnosePair(const std::string& baseName);
