/*
 * Serves reads, writes, names and exports on a matrix by turning view indexes into nested indexes
 * and passing the work to the nested matrix; no element data is kept here. Methods that take an
 * index check it against the length of a map before using it as a subscript. Element and block
 * calls then pass mapped indexes on, while whole-variable calls use a temporary buffer of nested
 * length and copy between it and the packed view order. setFilteredArea derives two facts about
 * the observation map, its end and whether it is a permutation, and readVariable and writeVariable
 * depend on them matching the map.
 */
#include "filtered_matrix.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "../foundations/element_types.h"
#include "../foundations/logger.h"
#include "../foundations/reports.h"
#include "../storage/text_export.h"

namespace {

// Above this share of the nested observations a variable write goes through one read and one
// write of the whole nested variable instead of single-element writes.
const double wholeVariableWriteRatio = 0.01;

// Callers go straight on to subscript a map after their check, so this must not return. Variable
// index 7 on a view of 5 variables gives "variable index 7 is out of range, the view has 5
// variables."
[[noreturn]] void refuseOutOfRange(const char* entry, Index value, const char* holder, Index count,
                                   const char* unit) {
  errorLog << "FilteredMatrix: " << entry << " " << value << " is out of range, " << holder
           << " has " << count << " " << unit << "."
           << "\n";
  errorLog << errorExit;
}

// The nothrow form yields null on failure, so the size can be reported before the exit. The
// returned bytes are uninitialised: a caller must fill every position it later reads or writes
// out.
std::unique_ptr<char[]> allocateNestedVariable(unsigned short elementSize, Index numObservations) {
  const FilePos bytes = static_cast<FilePos>(elementSize) * numObservations;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[bytes]);
  if (!buffer) {
    errorLog << "FilteredMatrix: can not allocate memory for a nested variable of "
             << static_cast<unsigned long>(bytes) << " bytes."
             << "\n";
    errorLog << errorExit;
  }
  return buffer;
}

// Moves elements between a view variable (packed) and a whole nested variable (indexed through
// the map); intoNested chooses the direction. Width 0 takes the element width from the
// argument; the fixed widths let the copy of one element compile to a single move.
template <std::size_t Width, bool intoNested>
void copyThroughMap(char* dest, const char* src, const std::vector<Index>& map,
                    unsigned short width) {
  // With w as std::size_t the byte offsets below are computed in that type. For 4-byte elements
  // and map {5, 2}, view element 0 pairs with nested bytes 20 to 23 and view element 1 with nested
  // bytes 8 to 11.
  const std::size_t w = Width != 0 ? Width : width;
  const std::size_t n = map.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (intoNested) {
      // Nested positions absent from the map are left untouched, and a position mapped twice ends
      // up with the later view element.
      std::memcpy(dest + w * map[i], src + w * i, w);
    } else {
      std::memcpy(dest + w * i, src + w * map[i], w);
    }
  }
}

// Turns the run-time element size into a compile-time width. Sizes other than 1, 2, 4 and 8 still
// work through the generic width 0 copy.
template <bool intoNested>
void copyThroughMap(unsigned short elementSize, char* dest, const char* src,
                    const std::vector<Index>& map) {
  switch (elementSize) {
    case 1:
      return copyThroughMap<1, intoNested>(dest, src, map, elementSize);
    case 2:
      return copyThroughMap<2, intoNested>(dest, src, map, elementSize);
    case 4:
      return copyThroughMap<4, intoNested>(dest, src, map, elementSize);
    case 8:
      return copyThroughMap<8, intoNested>(dest, src, map, elementSize);
    default:
      return copyThroughMap<0, intoNested>(dest, src, map, elementSize);
  }
}

// The cast comes before the multiplication so that the offset is computed in std::size_t; position
// 3 of 8-byte elements is byte 24.
char* elementAt(void* buffer, unsigned short elementSize, Index position) {
  return static_cast<char*>(buffer) + static_cast<std::size_t>(elementSize) * position;
}

}  // namespace

// Starts as the identity view, entry i mapping to i, which is why observationMapPermutation can
// keep its initial true. Only the address of the matrix is stored, so the matrix must outlive the
// view.
FilteredMatrix::FilteredMatrix(AbstractMatrix& matrix) : nestedMatrix(&matrix) {
  dbg << "Constructing FilteredMatrix from AbstractMatrix, ptr = " << static_cast<void*>(this)
      << "\n";
  const Index numVariables = matrix.getNumVariables();
  variableMap.reserve(numVariables);
  for (Index j = 0; j < numVariables; ++j) variableMap.push_back(j);
  const Index numObservations = matrix.getNumObservations();
  observationMap.reserve(numObservations);
  for (Index i = 0; i < numObservations; ++i) observationMap.push_back(i);
  observationMapEnd = numObservations;
}

// Both lists are checked in full before either map is assigned. Order and repeats are kept: {4, 0,
// 4} makes a view of three variables whose first and last are the same nested one.
void FilteredMatrix::setFilteredArea(const std::vector<Index>& varIndexes,
                                     const std::vector<Index>& obsIndexes) {
  const Index nestedVariables = nestedMatrix->getNumVariables();
  for (Index entry : varIndexes) {
    if (entry >= nestedVariables) {
      refuseOutOfRange("variable map entry", entry, "the nested matrix", nestedVariables,
                       "variables");
    }
  }
  const Index nestedObservations = nestedMatrix->getNumObservations();
  Index end = 0;
  for (Index entry : obsIndexes) {
    if (entry >= nestedObservations) {
      refuseOutOfRange("observation map entry", entry, "the nested matrix", nestedObservations,
                       "observations");
    }
    // The range check above keeps entry + 1 from overflowing. Entries {2, 7, 4} move end through
    // 3, 8 and 8.
    if (entry + 1 > end) end = entry + 1;
  }
  // Only a map as long as the nested variable can be a permutation of it; a short map on a
  // long matrix costs no table of every nested observation.
  bool permutation = obsIndexes.size() == nestedObservations;
  // As many entries as there are nested observations, all in range and none repeated, must cover
  // each position once. {2, 0, 1} passes, while {0, 0, 2} fails at its second entry because
  // position 1 would be missed.
  if (permutation) {
    std::vector<bool> seen(nestedObservations, false);
    for (Index entry : obsIndexes) {
      if (seen[entry]) {
        permutation = false;
        break;
      }
      seen[entry] = true;
    }
  }
  variableMap = varIndexes;
  observationMap = obsIndexes;
  observationMapEnd = end;
  observationMapPermutation = permutation;
}

void FilteredMatrix::checkVariableIndex(Index varIdx) {
  if (varIdx >= variableMap.size()) {
    refuseOutOfRange("variable index", varIdx, "the view", getNumVariables(), "variables");
  }
}

void FilteredMatrix::checkObservationIndex(Index obsIdx) {
  if (obsIdx >= observationMap.size()) {
    refuseOutOfRange("observation index", obsIdx, "the view", getNumObservations(), "observations");
  }
}

// Testing the largest entry alone covers the whole map without a scan. Entries {2, 7, 4} have end
// 8, so a nested matrix now holding 6 observations is refused with entry 7 in the message. An
// empty map has end 0 and passes.
Index FilteredMatrix::nestedObservationsCoveringMap() {
  const Index nestedObservations = nestedMatrix->getNumObservations();
  if (observationMapEnd > nestedObservations) {
    refuseOutOfRange("observation map entry", observationMapEnd - 1, "the nested matrix",
                     nestedObservations, "observations");
  }
  return nestedObservations;
}

// The flag only selects which check runs, so it must agree with the map passed in; otherwise an
// index could be tested against the wrong length. Indexes {1, 0} through map {5, 2, 9} become {2,
// 5}.
std::vector<Index> FilteredMatrix::translate(Index count, const Index* indexes,
                                             const std::vector<Index>& map, bool variables) {
  std::vector<Index> nested(count);
  for (Index i = 0; i < count; ++i) {
    if (variables) {
      checkVariableIndex(indexes[i]);
    } else {
      checkObservationIndex(indexes[i]);
    }
    nested[i] = map[indexes[i]];
  }
  return nested;
}

std::string FilteredMatrix::getFileName() { return nestedMatrix->getFileName(); }

Index FilteredMatrix::getNumVariables() { return static_cast<Index>(variableMap.size()); }

Index FilteredMatrix::getNumObservations() { return static_cast<Index>(observationMap.size()); }

void FilteredMatrix::saveAs(std::string newFileName) {
  // The maps already are lists of nested indexes, so they are handed over without translation.
  nestedMatrix->saveAs(newFileName, getNumVariables(), getNumObservations(), variableMap.data(),
                       observationMap.data());
}

// The given indexes are positions in the view and need translating, while the observation map goes
// along whole.
void FilteredMatrix::saveVariablesAs(std::string newFileName, Index count, Index* varIndexes) {
  std::vector<Index> nestedVariables = translate(count, varIndexes, variableMap, true);
  nestedMatrix->saveAs(newFileName, count, getNumObservations(), nestedVariables.data(),
                       observationMap.data());
}

void FilteredMatrix::saveObservationsAs(std::string newFileName, Index count, Index* obsIndexes) {
  std::vector<Index> nestedObservations = translate(count, obsIndexes, observationMap, false);
  nestedMatrix->saveAs(newFileName, getNumVariables(), count, variableMap.data(),
                       nestedObservations.data());
}

void FilteredMatrix::saveAs(std::string newFileName, Index varCount, Index obsCount,
                            Index* varIndexes, Index* obsIndexes) {
  // Observations are translated first, so when both lists hold a bad index the observation is the
  // one reported.
  std::vector<Index> nestedObservations = translate(obsCount, obsIndexes, observationMap, false);
  std::vector<Index> nestedVariables = translate(varCount, varIndexes, variableMap, true);
  nestedMatrix->saveAs(newFileName, varCount, obsCount, nestedVariables.data(),
                       nestedObservations.data());
}

void FilteredMatrix::saveAsText(std::string fileName, bool showVarNames, bool showObsNames,
                                std::string nanString) {
  // Passing the view itself rather than the nested matrix makes the export follow the view's
  // dimensions and order.
  writeMatrixAsText(*this, fileName, showVarNames, showObsNames, nanString);
}

void FilteredMatrix::readObservation(Index obsIdx, void* outvec) {
  checkObservationIndex(obsIdx);
  fmDbg << "readObservation(" << obsIdx << ");"
        << "\n";
  // One element of every view variable, in one call of the nested matrix.
  std::vector<Index> variables(getNumVariables());
  // These are view positions, not variableMap entries: readElementBlock does the translation, and
  // mapping here as well would apply the map twice.
  for (Index j = 0; j < variables.size(); ++j) variables[j] = j;
  readElementBlock(variables.data(), getNumVariables(), &obsIdx, 1, outvec);
}

void FilteredMatrix::writeObservation(Index obsIdx, void* invec) {
  // Checked up front so that a bad index is refused even when the view has no variables and the
  // loop does not run.
  checkObservationIndex(obsIdx);
  const unsigned short elementSize = getElementSize();
  for (Index j = 0; j < getNumVariables(); ++j) {
    writeElement(j, obsIdx, elementAt(invec, elementSize, j));
  }
}

// The name is stored under the nested index, so if the map is {4, 4}, renaming view variable 0
// renames view variable 1 too.
void FilteredMatrix::writeVariableName(Index varIdx, FixedChar name) {
  checkVariableIndex(varIdx);
  nestedMatrix->writeVariableName(variableMap[varIdx], name);
}

void FilteredMatrix::writeObservationName(Index obsIdx, FixedChar name) {
  checkObservationIndex(obsIdx);
  nestedMatrix->writeObservationName(observationMap[obsIdx], name);
}

Index FilteredMatrix::getCacheSizeInMb() { return nestedMatrix->getCacheSizeInMb(); }

// The setting lands on the nested matrix, so it also affects other users of that matrix.
void FilteredMatrix::setCacheSizeInMb(Index sizeMb) { nestedMatrix->setCacheSizeInMb(sizeMb); }

FixedChar FilteredMatrix::readObservationName(Index obsIdx) {
  checkObservationIndex(obsIdx);
  return nestedMatrix->readObservationName(observationMap[obsIdx]);
}

FixedChar FilteredMatrix::readVariableName(Index varIdx) {
  checkVariableIndex(varIdx);
  return nestedMatrix->readVariableName(variableMap[varIdx]);
}

void FilteredMatrix::cacheAllNames(bool doCache) { nestedMatrix->cacheAllNames(doCache); }

void FilteredMatrix::setUpdateNamesOnWrite(bool update) {
  nestedMatrix->setUpdateNamesOnWrite(update);
}

unsigned short FilteredMatrix::getElementSize() { return nestedMatrix->getElementSize(); }

unsigned short FilteredMatrix::getElementType() { return nestedMatrix->getElementType(); }

// Fetches the complete nested variable and then picks the mapped elements, so time and memory
// follow the nested length even for a short view. outvec needs room for getNumObservations()
// elements.
void FilteredMatrix::readVariable(Index varIdx, void* outvec) {
  checkVariableIndex(varIdx);
  fmDbg << "readVariable(" << varIdx << "), numObservations=" << getNumObservations() << ";"
        << "\n";
  const unsigned short elementSize = getElementSize();
  // Must come before the copy, which subscripts the buffer with map entries and does no bounds
  // checks of its own.
  const Index nestedObservations = nestedObservationsCoveringMap();
  std::unique_ptr<char[]> nestedVariable = allocateNestedVariable(elementSize, nestedObservations);
  nestedMatrix->readVariableDirect(variableMap[varIdx], nestedVariable.get());
  copyThroughMap<false>(elementSize, static_cast<char*>(outvec), nestedVariable.get(),
                        observationMap);
}

void FilteredMatrix::readElement(Index varIdx, Index obsIdx, void* out) {
  checkVariableIndex(varIdx);
  checkObservationIndex(obsIdx);
  fmDbg << "FilteredMatrix::readElement(" << varIdx << "," << obsIdx << ") = ";
  nestedMatrix->readElement(variableMap[varIdx], observationMap[obsIdx], out);
  // The test keeps bufToString from formatting a value for each element read while tracing is off.
  if (fmDbg.enabled) {
    fmDbg << bufToString(static_cast<short>(getElementType()), static_cast<char*>(out), "NAN")
          << "\n";
  }
}

// Picks between two ways of writing by the share of nested observations in the view. With 1000
// nested observations, a view of 5 (0.005) is written element by element and a view of 20 (0.02)
// as one whole variable.
void FilteredMatrix::writeVariable(Index varIdx, void* datavec) {
  checkVariableIndex(varIdx);
  fmDbg << "FilteredMatrix.writeVariable(" << varIdx << ")"
        << "\n";
  const unsigned short elementSize = getElementSize();
  const Index viewObservations = getNumObservations();
  const Index nestedObservations = nestedMatrix->getNumObservations();
  // The first test avoids dividing by zero, and the cast avoids an integer division that would
  // give 0 for a partial view. A share of exactly 0.01 still takes the element path.
  const bool wholeVariable =
      nestedObservations > 0 &&
      static_cast<double>(viewObservations) / nestedObservations > wholeVariableWriteRatio;
  if (!wholeVariable) {
    for (Index i = 0; i < viewObservations; ++i) {
      writeElement(varIdx, i, elementAt(datavec, elementSize, i));
    }
    return;
  }
  // Called only for its check, as the count is already known; an entry beyond the buffer would
  // otherwise make the copy write past its end.
  nestedObservationsCoveringMap();
  std::unique_ptr<char[]> nestedVariable = allocateNestedVariable(elementSize, nestedObservations);
  // Unless the map is a permutation of every nested observation, some of the buffer would
  // stay unset: read it first so that observations outside the view keep their values. A
  // nested view narrowed or widened since the maps were set has another count.
  if (!(observationMapPermutation && viewObservations == nestedObservations)) {
    // Map {2, 0, 1} was a permutation when set on 3 observations. If the nested matrix now has 5,
    // positions 3 and 4 must be loaded here or uninitialised bytes would be written back over
    // them.
    nestedMatrix->readVariable(variableMap[varIdx], nestedVariable.get());
  }
  // For repeated map entries the last view element wins, the same result as the element-by-element
  // path gives.
  copyThroughMap<true>(elementSize, nestedVariable.get(), static_cast<const char*>(datavec),
                       observationMap);
  nestedMatrix->writeVariable(variableMap[varIdx], nestedVariable.get());
}

void FilteredMatrix::writeElement(Index varIdx, Index obsIdx, void* data) {
  checkVariableIndex(varIdx);
  checkObservationIndex(obsIdx);
  fmDbg << "FilteredMatrix.writeElement (" << varIdx << "," << obsIdx << ")"
        << "\n";
  nestedMatrix->writeElement(variableMap[varIdx], observationMap[obsIdx], data);
}

// Returns the view, not the nested matrix, so calls through the result still go through the maps.
AbstractMatrix* FilteredMatrix::castToAbstractMatrix() { return this; }

// Access mode belongs to the nested matrix, so a change made through one view holds for its other
// users as well.
bool FilteredMatrix::setReadOnly(bool readOnly) { return nestedMatrix->setReadOnly(readOnly); }

void FilteredMatrix::addVariable(void*, std::string) {
  errorLog << "FilteredMatrix doesn't support addVariable."
           << "\n";
  errorLog << errorExit;
}

void FilteredMatrix::readElementBlock(const Index* varIndexes, Index varCount,
                                      const Index* obsIndexes, Index obsCount, void* out) {
  // Has to precede the next check, which reads varIndexes[0]; an empty block leaves out untouched.
  if (varCount == 0 || obsCount == 0) return;
  // Settles which bad index is reported first: the first variable, then any observation, then the
  // remaining variables. Without this line a bad observation would be reported ahead of a bad
  // first variable.
  checkVariableIndex(varIndexes[0]);
  std::vector<Index> nestedObservations = translate(obsCount, obsIndexes, observationMap, false);
  std::vector<Index> nestedVariables = translate(varCount, varIndexes, variableMap, true);
  {
    // The nested matrix's traces come with the view's own, element by element, below.
    TraceFilter nestedTraces;
    nestedMatrix->readElementBlock(nestedVariables.data(), varCount, nestedObservations.data(),
                                   obsCount, out);
  }
  // Runs once the inner scope has ended the TraceFilter, and takes view indexes because
  // traceElementRead maps them itself.
  traceElementBlock(varIndexes, varCount, obsIndexes, obsCount, out);
}

// Consecutive view observations may be scattered in the nested matrix, so the run becomes a block
// read whose index list is a slice of observationMap, with no translated copy.
void FilteredMatrix::readElementRun(Index varIdx, Index firstObs, Index count, void* out) {
  if (count == 0) return;
  checkVariableIndex(varIdx);
  checkObservationIndex(firstObs);
  // Summed in FilePos so that a large firstObs plus count is not cut to the range of Index.
  const FilePos end = static_cast<FilePos>(firstObs) + count;
  // The view's own count is the first index outside it, so this call refuses. With 10
  // observations, firstObs 8 and count 3 give end 11, and index 10 is reported.
  if (end > observationMap.size()) checkObservationIndex(getNumObservations());
  const Index nestedVariable = variableMap[varIdx];
  {
    TraceFilter nestedTraces;
    nestedMatrix->readElementBlock(&nestedVariable, 1, observationMap.data() + firstObs, count,
                                   out);
  }
  traceElementRun(varIdx, firstObs, count, out);
}

// Follows the output order of readElement: the view's prefix, the nested matrix's trace, then the
// value. The indexes are used unchecked, so callers must have validated them.
void FilteredMatrix::traceElementRead(Index varIdx, Index obsIdx, const void* element) {
  fmDbg << "FilteredMatrix::readElement(" << varIdx << "," << obsIdx << ") = ";
  nestedMatrix->traceElementRead(variableMap[varIdx], observationMap[obsIdx], element);
  if (fmDbg.enabled) {
    fmDbg << bufToString(static_cast<short>(getElementType()),
                         static_cast<char*>(const_cast<void*>(element)), "NAN")
          << "\n";
  }
}

void FilteredMatrix::readNameRange(bool variables, Index first, Index count, FixedChar* out) {
  if (count == 0) return;
  const std::vector<Index>& map = variables ? variableMap : observationMap;
  const FilePos end = static_cast<FilePos>(first) + count;
  // With 10 entries, first 8 and count 5 report index 10, while first 12 reports 12. Either value
  // fails its check, so the code below runs only for a range inside the map.
  if (end > map.size()) {
    // The first index the name-by-name read would refuse.
    const Index bad = first < map.size() ? static_cast<Index>(map.size()) : first;
    if (variables) {
      checkVariableIndex(bad);
    } else {
      checkObservationIndex(bad);
    }
  }
  Index low = map[first], high = map[first];
  // The mapped entries may be in any order, so the lowest and highest are found by scanning the
  // range.
  for (Index i = first; i < end; ++i) {
    low = map[i] < low ? map[i] : low;
    high = map[i] > high ? map[i] : high;
  }
  const FilePos span = FilePos(high) - low + 1;
  // For 10 names the limit is 104: entries spread over 104 nested positions are read at once,
  // while entries 0 and 5000 span 5001 and take the base class route, avoiding a large read for
  // few names. The constant 64 leaves short ranges some slack.
  if (span > 4 * FilePos(count) + 64) {
    AbstractMatrix::readNameRange(variables, first, count, out);
    return;
  }
  std::vector<FixedChar> nested(static_cast<std::size_t>(span));
  nestedMatrix->readNameRange(variables, low, static_cast<Index>(span), nested.data());
  // Subtracting low turns a nested index into a buffer position. Entries {7, 5, 9} give low 5 and
  // span 5, so the names come from positions 2, 0 and 4; repeated entries simply copy the same
  // name again.
  for (Index i = 0; i < count; ++i) out[i] = nested[map[first + i] - low];
}
