#pragma once

#include <cstddef>
#include <vector>

#include "../foundations/types.h"
#include "../storage/abstract_matrix.h"

// A block of elements as doubles: the listed observations of each listed variable, 0-based,
// at values[k * observations.size() + j] for variable k and observation j of the lists (R's
// column order). A list may repeat an index; when writing, the later value wins.
//
// Reading, fewer than half of the observations are gathered from where they lie (for a file
// pair, its mapped data file), in groups of variables; from half on, each listed variable is
// read whole once. Writing, few observations of a tall matrix (under 1 in 100) are written
// element by element; otherwise each listed variable is read whole, patched and written back,
// so that the observations not listed keep their values. An interrupt is looked for before each
// listed variable (reading by groups: before each group); what was written before it, or before
// an error exit, stays written. An index outside the matrix is refused with the error exit
// before anything is read or written. Missing elements read as `missingAs`.
void readBlock(AbstractMatrix& matrix, const std::vector<Index>& observations,
               const std::vector<Index>& variables, double* values);
void readBlock(AbstractMatrix& matrix, const std::vector<Index>& observations,
               const std::vector<Index>& variables, double* values, double missingAs);
void writeBlock(AbstractMatrix& matrix, const std::vector<Index>& observations,
                const std::vector<Index>& variables, const double* values);

// writeBlock of values that the element type may not store: each such value (outside the type's
// range, or a fraction for an integer type) is written as the missing value, never wrapped.
// Returns how many were; the position of the first goes to `first` (untouched when none was).
// The values are only read. Whole variables of the integer types and DOUBLE are checked and
// converted in one pass, DOUBLE ones written straight from the values when they hold no NaN;
// FLOAT, whose fractions may lose precision with a warning, and other blocks go the plain way.
std::size_t writeBlockInRange(AbstractMatrix& matrix, const std::vector<Index>& observations,
                              const std::vector<Index>& variables, const double* values,
                              std::size_t& first);
// writeBlockInRange of every observation of the listed variables, without their list.
std::size_t writeVariablesInRange(AbstractMatrix& matrix, const std::vector<Index>& variables,
                                  const double* values, std::size_t& first);
