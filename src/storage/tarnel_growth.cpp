#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>

#include "../foundations/logger.h"
#include "tarnel.h"

namespace {

// Cuts a file back to the size it had before a growth that could not finish. Through the name:
// the pooled descriptor may be shared, and the size is all that changes.
void cutBack(const std::string& fileName, FilePos size) {
#if defined(_WIN32)
  (void)fileName;
  (void)size;
#else
  if (::truncate(fileName.c_str(), static_cast<off_t>(size)) != 0) {
    errorLog << "Can not restore the size of '" << fileName << "'\n";
  }
#endif
}

}  // namespace

// The pair stays one that opens after every step: the data grow first, then the name record,
// and the header, which makes both longer files part of the matrix, comes last. A kill after the
// call has returned leaves the new variable in place; a failed write leaves the pair as it was.
void Tarnel::addVariable(void* invec, std::string varName) {
  deepDbg << "addVariable(" << varName << ")"
          << "\n";
  refuseIfReadOnly();
  // Without observations there is nothing to write: refused before the matrix changes.
  checkObservation(0);
  const Index numObservations = getNumObservations();
  const Index numVariables = getNumVariables() + 1;
  checkFitsFileFormat(numVariables, numObservations);
  FixedChar name(varName);

  std::unique_ptr<FixedChar[]> names;
  if (variableNames && observationNames) {
    names.reset(new (std::nothrow) FixedChar[numVariables]);
    if (!names) {
      errorLog << "Can not allocate memory in addVariable()";
      errorLog << errorExit;
    }
    std::memcpy(names.get(), variableNames.get(), sizeof(FixedChar) * (numVariables - 1));
    names[numVariables - 1] = name;
  }

  const FilePos dataSize = static_cast<FilePos>(numVariables - 1) * variableBytes();
  const FilePos namePosition =
      sizeof(FileHeader) + FilePos(NAMELENGTH) * (FilePos(numObservations) + numVariables - 1);
  if (!dataFile.transferAt(dataSize, variableBytes(), static_cast<char*>(invec), true) ||
      !dataFile.flush()) {
    cutBack(dataFilename, dataSize);
    errorLog << "failed to write to data file\n";
    errorLog << errorExit;
  }
  FileHeader grown = fileHeader;
  grown.numVariables = numVariables;
  grown.nelements = numVariables * numObservations;
  // The record is written even while names are held in memory: the index file must have the
  // length the new header gives it.
  if (!indexFile.transferAt(namePosition, NAMELENGTH, name.name, true) ||
      !indexFile.transferAt(0, sizeof grown, reinterpret_cast<char*>(&grown), true) ||
      !indexFile.flush()) {
    // The header in the file may be either one; the one in memory still describes the old pair.
    indexFile.transferAt(0, sizeof fileHeader, reinterpret_cast<char*>(&fileHeader), true);
    cutBack(indexFilename, namePosition);
    cutBack(dataFilename, dataSize);
    errorLog << "failed to write to index file\n";
    errorLog << errorExit;
  }
  fileHeader = grown;
  if (names) variableNames = std::move(names);
  // A matrix that had no variables had an empty window.
  if (cacheSizeNvars == 0) setCacheSizeInMb(cacheSizeMb);
}
