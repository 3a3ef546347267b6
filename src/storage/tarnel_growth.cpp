#include <cstring>
#include <memory>
#include <new>

#include "../foundations/logger.h"
#include "tarnel.h"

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
  // The data go first: if they cannot be written, the header still describes the file.
  if (!dataFile.transferAt(static_cast<FilePos>(numVariables - 1) * variableBytes(),
                           variableBytes(), static_cast<char*>(invec), true) ||
      !dataFile.flush()) {
    errorLog << "failed to write to data file\n";
    errorLog << errorExit;
  }
  fileHeader.numVariables = numVariables;
  fileHeader.nelements = numVariables * numObservations;
  FilePos namePosition =
      sizeof(FileHeader) + FilePos(NAMELENGTH) * (FilePos(numObservations) + numVariables - 1);
  if (names) variableNames = std::move(names);
  if (!variableNames || updateNamesOnWrite) writeNameRecord(namePosition, name);
  // A matrix that had no variables had an empty window.
  if (cacheSizeNvars == 0) setCacheSizeInMb(cacheSizeMb);
}
