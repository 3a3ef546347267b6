#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "foundations/element_types.h"
#include "storage/abstract_matrix.h"

// A matrix held in memory, for testing code that works through the AbstractMatrix interface
// without files. Elements start as zero bytes; names start as "var<j>" and "obs<i>". Index
// errors, writes to a read-only matrix and the save operations end in the error exit.
class MemoryMatrix : public AbstractMatrix {
 public:
  MemoryMatrix(Index numVariables, Index numObservations, unsigned short type = DOUBLE,
               std::string fileName = "memory");

  int readVariableCalls = 0;
  int writeVariableCalls = 0;
  int readElementCalls = 0;
  int writeElementCalls = 0;
  bool readOnly = false;

  // The stored bytes of one element, for setting up and checking raw values.
  char* element(Index varIdx, Index obsIdx);
  template <class E>
  void setRaw(Index varIdx, Index obsIdx, E value) {
    std::memcpy(element(varIdx, obsIdx), &value, sizeof value);
  }
  template <class E>
  E getRaw(Index varIdx, Index obsIdx) {
    E value;
    std::memcpy(&value, element(varIdx, obsIdx), sizeof value);
    return value;
  }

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

 private:
  void checkVariable(Index varIdx);
  void checkObservation(Index obsIdx);
  void checkWritable();

  std::string fileName;
  Index numObservations;
  unsigned short type;
  unsigned short elementSize;
  Index cacheSizeMb = 64;
  std::vector<char> data;
  std::vector<FixedChar> variableNames;
  std::vector<FixedChar> observationNames;
};
