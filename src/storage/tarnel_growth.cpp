#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>

#include "../foundations/logger.h"
#include "../foundations/reports.h"
#include "publish.h"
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

Index interruptedGrowth(const FileHeader& header, FilePos indexSize, FilePos dataSize) {
  const FilePos columnBytes = FilePos(header.numObservations) * header.bytesPerRecord;
  const FilePos expectedIndex =
      sizeof(FileHeader) +
      FilePos(NAMELENGTH) * (FilePos(header.numObservations) + header.numVariables);
  const FilePos expectedData = FilePos(header.numVariables) * columnBytes;
  if (columnBytes == 0 || indexSize < expectedIndex || dataSize <= expectedData) return 0;
  const FilePos extraData = dataSize - expectedData;
  const FilePos extraIndex = indexSize - expectedIndex;
  // The data of a new variable is written first, its name record second, the header last.
  if (extraData % columnBytes != 0 || extraIndex % NAMELENGTH != 0 ||
      extraIndex / NAMELENGTH > extraData / columnBytes || extraData / columnBytes > 0xFFFFFFFFu) {
    return 0;
  }
  return static_cast<Index>(extraData / columnBytes);
}

void Tarnel::undoInterruptedGrowth(FilePos& indexSize, FilePos& dataSize) {
  const Index variables = interruptedGrowth(fileHeader, indexSize, dataSize);
  if (variables == 0) return;
  const FilePos expectedIndex =
      sizeof(FileHeader) +
      FilePos(NAMELENGTH) * (FilePos(fileHeader.numObservations) + fileHeader.numVariables);
  const FilePos expectedData = FilePos(fileHeader.numVariables) * variableBytes();
  if (readOnly) {
    errorLog << "File " << fileName << " holds " << variables
             << (variables == 1 ? " variable" : " variables")
             << " past its header, left by an addition of variables that was interrupted."
             << " Opening it for writing recovers it (the matrix as it was before the addition)."
             << "\n";
    errorLog << errorExit;
  }
  cutBack(dataFilename, expectedData);
  cutBack(indexFilename, expectedIndex);
  dataSize = fileSize(dataFilename);
  indexSize = fileSize(indexFilename);
  WarningScope warning(WarningCause::recovered);
  errorLog << "File " << fileName << " held " << variables
           << (variables == 1 ? " variable" : " variables")
           << " past its header, left by an addition of variables that was interrupted: cut back"
           << " to the matrix as it was before the addition."
           << "\n";
}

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
    const std::string reason = writeFailureReason();
    cutBack(dataFilename, dataSize);
    errorLog << "failed to write to data file: " << reason << "\n";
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
    const std::string reason = writeFailureReason();
    // The header in the file may be either one; the one in memory still describes the old pair.
    indexFile.transferAt(0, sizeof fileHeader, reinterpret_cast<char*>(&fileHeader), true);
    cutBack(indexFilename, namePosition);
    cutBack(dataFilename, dataSize);
    errorLog << "failed to write to index file: " << reason << "\n";
    errorLog << errorExit;
  }
  fileHeader = grown;
  if (names) variableNames = std::move(names);
  // A matrix that had no variables had an empty window.
  if (cacheSizeNvars == 0) setCacheSizeInMb(cacheSizeMb);
}
