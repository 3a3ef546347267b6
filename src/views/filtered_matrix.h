#pragma once

#include <string>
#include <vector>

#include "../foundations/types.h"
#include "../storage/abstract_matrix.h"

// A view of another matrix (the nested matrix) through a variable map and an observation map:
// view (varIdx, obsIdx) stands for nested (variableMap[varIdx], observationMap[obsIdx]).
// The view never owns or deletes the nested matrix.
class FilteredMatrix : public AbstractMatrix {
 public:
  explicit FilteredMatrix(AbstractMatrix& matrix);
  FilteredMatrix(const FilteredMatrix& other) = default;
  ~FilteredMatrix() override = default;

  // Replaces both maps (0-based indexes into the nested matrix). Entries at or beyond the
  // nested matrix's counts are refused with the error exit, leaving the view unchanged.
  void setFilteredArea(const std::vector<Index>& varIndexes, const std::vector<Index>& obsIndexes);

  AbstractMatrix* getNestedMatrix() { return nestedMatrix; }

  std::string getFileName() override;
  Index getNumVariables() override;
  Index getNumObservations() override;
  void saveAs(std::string newFileName) override;
  void saveVariablesAs(std::string newFileName, Index count, Index* varIndexes) override;
  void saveObservationsAs(std::string newFileName, Index count, Index* obsIndexes) override;
  void saveAs(std::string newFileName, Index varCount, Index obsCount, Index* varIndexes,
              Index* obsIndexes) override;
  void saveAsText(std::string fileName, bool showVarNames, bool showObsNames,
                  std::string nanString) override;
  void readObservation(Index obsIdx, void* outvec) override;
  void writeObservation(Index obsIdx, void* invec) override;
  void writeVariableName(Index varIdx, FixedChar name) override;
  void writeObservationName(Index obsIdx, FixedChar name) override;
  Index getCacheSizeInMb() override;
  void setCacheSizeInMb(Index sizeMb) override;
  FixedChar readObservationName(Index obsIdx) override;
  FixedChar readVariableName(Index varIdx) override;
  void cacheAllNames(bool doCache) override;
  void setUpdateNamesOnWrite(bool update) override;
  unsigned short getElementSize() override;
  unsigned short getElementType() override;
  void readVariable(Index varIdx, void* outvec) override;
  void readElement(Index varIdx, Index obsIdx, void* out) override;
  void writeVariable(Index varIdx, void* datavec) override;
  void writeElement(Index varIdx, Index obsIdx, void* data) override;
  AbstractMatrix* castToAbstractMatrix() override;
  bool setReadOnly(bool readOnly) override;
  void addVariable(void* invec, std::string varName) override;
  // Translated through the maps and served by the nested matrix's own fast path.
  void readElementBlock(const Index* varIndexes, Index varCount, const Index* obsIndexes,
                        Index obsCount, void* out) override;
  void readElementRun(Index varIdx, Index firstObs, Index count, void* out) override;
  // The nested names of the span the mapped entries cover, read at once when the span is not
  // much longer than the range; name by name otherwise.
  void readNameRange(bool variables, Index first, Index count, FixedChar* out) override;
  void traceElementRead(Index varIdx, Index obsIdx, const void* element) override;

 private:
  // Refuse, with a message on errorLog and the error exit, an index at or beyond the view's
  // own dimensions.
  void checkVariableIndex(Index varIdx);
  void checkObservationIndex(Index obsIdx);
  // The nested observation count, after making sure that every observation map entry lies
  // inside a whole nested variable: a nested view may have been narrowed since the maps were
  // set.
  Index nestedObservationsCoveringMap();
  // Translates count view indexes through map into a new list of nested indexes.
  std::vector<Index> translate(Index count, const Index* indexes, const std::vector<Index>& map,
                               bool variables);

  AbstractMatrix* nestedMatrix;
  std::vector<Index> observationMap;
  std::vector<Index> variableMap;
  // One past the largest observation map entry (0 for an empty map).
  Index observationMapEnd = 0;
  // The observation map was, when set, a permutation of every nested observation, so a
  // whole-variable write need not read the variable first while the nested count is the same.
  bool observationMapPermutation = true;
};
