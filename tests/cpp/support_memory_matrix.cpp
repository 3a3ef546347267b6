/*
 * Keeps the elements as raw bytes in one vector, variable after variable, and the names in two
 * more. Reads and writes copy whole elements without conversion, at addresses that element() works
 * out after checking both indexes. A refused call logs a message and then sends errorExit to the
 * log. Public counters let tests check how code reached the elements. The number of variables is
 * the number of variable names, so data and variableNames must grow together.
 */
#include "support_memory_matrix.h"

#include "foundations/logger.h"

// elementSize is declared before data, so it is already set when the byte count is worked out from
// it: 2 variables of 3 doubles take 48 bytes. The product is formed in size_t, not in Index.
MemoryMatrix::MemoryMatrix(Index numVariables, Index numObservations, unsigned short type,
                           std::string fileName)
    : fileName(fileName),
      numObservations(numObservations),
      type(type),
      elementSize(calcDataSize(type)),
      data(std::size_t(numVariables) * numObservations * elementSize, 0) {
  for (Index j = 0; j < numVariables; ++j) variableNames.emplace_back("var" + std::to_string(j));
  for (Index i = 0; i < numObservations; ++i)
    observationNames.emplace_back("obs" + std::to_string(i));
}

char* MemoryMatrix::element(Index varIdx, Index obsIdx) {
  checkVariable(varIdx);
  checkObservation(obsIdx);
  // With 3 observations of 8 bytes, variable 1, observation 2 starts at byte (1 * 3 + 2) * 8 = 40.
  return data.data() + (std::size_t(varIdx) * numObservations + obsIdx) * elementSize;
}

void MemoryMatrix::checkVariable(Index varIdx) {
  if (varIdx >= variableNames.size()) {
    errorLog << "MemoryMatrix: variable " << varIdx << " out of range"
             << "\n";
    errorLog << errorExit;
  }
}

void MemoryMatrix::checkObservation(Index obsIdx) {
  if (obsIdx >= numObservations) {
    errorLog << "MemoryMatrix: observation " << obsIdx << " out of range"
             << "\n";
    errorLog << errorExit;
  }
}

void MemoryMatrix::checkWritable() {
  if (readOnly) {
    errorLog << "MemoryMatrix: read-only"
             << "\n";
    errorLog << errorExit;
  }
}

std::string MemoryMatrix::getFileName() { return fileName; }
Index MemoryMatrix::getNumVariables() { return static_cast<Index>(variableNames.size()); }
Index MemoryMatrix::getNumObservations() { return numObservations; }

void MemoryMatrix::saveAs(std::string) {
  errorLog << "MemoryMatrix: saving is not supported"
           << "\n";
  errorLog << errorExit;
}
// The partial saves and the text save end in the same error through saveAs(newFileName), and their
// other arguments are not looked at.
void MemoryMatrix::saveVariablesAs(std::string newFileName, Index, Index*) { saveAs(newFileName); }
void MemoryMatrix::saveObservationsAs(std::string newFileName, Index, Index*) {
  saveAs(newFileName);
}
void MemoryMatrix::saveAs(std::string newFileName, Index, Index, Index*, Index*) {
  saveAs(newFileName);
}
void MemoryMatrix::saveAsText(std::string fileName, bool, bool, std::string) { saveAs(fileName); }

void MemoryMatrix::readObservation(Index obsIdx, void* outvec) {
  checkObservation(obsIdx);
  // The elements of one observation lie numObservations * elementSize bytes apart, so they are
  // gathered one by one. outvec needs room for one element per variable.
  for (Index j = 0; j < getNumVariables(); ++j)
    std::memcpy(static_cast<char*>(outvec) + std::size_t(j) * elementSize, element(j, obsIdx),
                elementSize);
}

void MemoryMatrix::writeObservation(Index obsIdx, void* invec) {
  checkObservation(obsIdx);
  // Checked before the loop, so a refused write leaves the whole observation as it was.
  checkWritable();
  for (Index j = 0; j < getNumVariables(); ++j)
    std::memcpy(element(j, obsIdx), static_cast<char*>(invec) + std::size_t(j) * elementSize,
                elementSize);
}

void MemoryMatrix::writeVariableName(Index varIdx, FixedChar name) {
  checkVariable(varIdx);
  checkWritable();
  variableNames[varIdx] = name;
}

void MemoryMatrix::writeObservationName(Index obsIdx, FixedChar name) {
  checkObservation(obsIdx);
  checkWritable();
  observationNames[obsIdx] = name;
}

Index MemoryMatrix::getCacheSizeInMb() { return cacheSizeMb; }
void MemoryMatrix::setCacheSizeInMb(Index sizeMb) { cacheSizeMb = sizeMb; }

FixedChar MemoryMatrix::readObservationName(Index obsIdx) {
  checkObservation(obsIdx);
  return observationNames[obsIdx];
}

FixedChar MemoryMatrix::readVariableName(Index varIdx) {
  checkVariable(varIdx);
  return variableNames[varIdx];
}

void MemoryMatrix::cacheAllNames(bool) {}
void MemoryMatrix::setUpdateNamesOnWrite(bool) {}
unsigned short MemoryMatrix::getElementSize() { return elementSize; }
unsigned short MemoryMatrix::getElementType() { return type; }

void MemoryMatrix::readVariable(Index varIdx, void* outvec) {
  // Counted before the checks, so a refused call counts too.
  ++readVariableCalls;
  checkVariable(varIdx);
  // Without observations, element(varIdx, 0) would end in the error exit, so an empty variable
  // copies nothing.
  if (numObservations > 0)
    std::memcpy(outvec, element(varIdx, 0), std::size_t(numObservations) * elementSize);
}

void MemoryMatrix::readElement(Index varIdx, Index obsIdx, void* out) {
  ++readElementCalls;
  std::memcpy(out, element(varIdx, obsIdx), elementSize);
}

void MemoryMatrix::writeVariable(Index varIdx, void* datavec) {
  ++writeVariableCalls;
  checkVariable(varIdx);
  checkWritable();
  if (numObservations > 0)
    std::memcpy(element(varIdx, 0), datavec, std::size_t(numObservations) * elementSize);
}

void MemoryMatrix::writeElement(Index varIdx, Index obsIdx, void* data) {
  ++writeElementCalls;
  // element() checks the indexes, so a bad index is reported ahead of a read-only matrix.
  char* target = element(varIdx, obsIdx);
  checkWritable();
  std::memcpy(target, data, elementSize);
}

AbstractMatrix* MemoryMatrix::castToAbstractMatrix() { return this; }

bool MemoryMatrix::setReadOnly(bool readOnly) {
  this->readOnly = readOnly;
  return true;
}

void MemoryMatrix::addVariable(void* invec, std::string varName) {
  checkWritable();
  const char* bytes = static_cast<const char*>(invec);
  // Growing data may move it, so pointers obtained from element() are stale afterwards, and invec
  // must not point into this matrix.
  data.insert(data.end(), bytes, bytes + std::size_t(numObservations) * elementSize);
  variableNames.emplace_back(varName);
}
