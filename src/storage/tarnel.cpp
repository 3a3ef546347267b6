#include "tarnel.h"

#include <cstring>
#include <fstream>

#include "../foundations/element_types.h"
#include "../foundations/logger.h"

namespace {

const FilePos HEADER_BYTES = sizeof(FileHeader);

// A record read from a damaged or short index file may lack its NUL; readers stop at the first
// NUL, so such a record is cut at its last byte. Records the module wrote are left untouched.
void terminateRecord(FixedChar& record) {
  if (std::memchr(record.name, '\0', NAMELENGTH) == nullptr) record.name[NAMELENGTH - 1] = '\0';
}

}  // namespace

Tarnel::Tarnel(std::string fileName, Index cacheSizeMb, bool readOnly)
    : fileName(fileName), readOnly(readOnly) {
  initialize(cacheSizeMb);
}

Tarnel::~Tarnel() { deInitialize(); }

void Tarnel::initialize(Index requestedCacheMb) {
  // Opening over an open object would strand its pooled handles.
  if (opened) deInitialize();
  dbg << "Opening Tarnel '" << fileName << "'."
      << "\n";
  // The destructor does not run for a constructor that fails, and a failed reopening leaves
  // the object closed: either way, whatever this opening obtained is given back here.
  struct ReleaseUnlessOpened {
    Tarnel& matrix;
    ~ReleaseUnlessOpened() {
      if (!matrix.opened) matrix.releaseFiles(false);
    }
  } release{*this};

  pairName = normalizedPairName(fileName);
  if (!readOnly && !registeredForWriting) {
    AbstractMatrix::checkOpenForWriting(fileName);
    registeredForWriting = true;
  }
  std::string baseName = extract_base_file_name(fileName);
  indexFilename = baseName + INDEX_FILE_SUFFIX;
  dataFilename = baseName + DATA_FILE_SUFFIX;
  if (!file_exists(indexFilename)) {
    errorLog << "Index file not exists: " << indexFilename << "\n";
    errorLog << errorExit;
  }
  if (!file_exists(dataFilename)) {
    errorLog << "Data file not exists: " << dataFilename << "\n";
    errorLog << errorExit;
  }
  FilePos dataSize = fileSize(dataFilename);
  FilePos indexSize = fileSize(indexFilename);

  indexFile = ReusableFileHandle::getHandle(indexFilename, readOnly);
  if (!indexFile.isOk) {
    errorLog << "Opening file " << indexFilename << " for write & read failed\n";
    errorLog << errorExit;
  }
  dataFile = ReusableFileHandle::getHandle(dataFilename, readOnly);
  if (!dataFile.isOk) {
    errorLog << "Opening file " << dataFilename << " for write & read failed\n";
    errorLog << errorExit;
  }

  if (!indexFile.transferAt(0, HEADER_BYTES, reinterpret_cast<char*>(&fileHeader), false)) {
    errorLog << "Failed to read datainfo from file:" << indexFilename << "\n";
  }
  Index width = getElementSize();
  if (width != fileHeader.bytesPerRecord) {
    errorLog << "System data type size (" << width << ") and file data type size ("
             << fileHeader.bytesPerRecord << ") do not match.\n";
    errorLog << errorExit;
  }
  const Index numVariables = fileHeader.numVariables;
  const Index numObservations = fileHeader.numObservations;
  // In 64 bits: a product that only matches modulo 2^32 would place elements wrongly.
  if (static_cast<FilePos>(numVariables) * numObservations != fileHeader.nelements) {
    errorLog << "Number of variables (" << numVariables << ") and observations (" << numObservations
             << ") do not multiply to nelements"
             << "(" << fileHeader.nelements << ") (file integrity issue?)\n";
    errorLog << errorExit;
  }
  if (fileHeader.bytesPerRecord != fileHeader.bitsPerRecord / 8 ||
      fileHeader.bitsPerRecord % 8 != 0 || fileHeader.bitsPerRecord < 8) {
    errorLog << "Size in bytes/bits do not match or bit-size of char !=8 or "
             << "non-byte recods (file integrity issue?)";
    errorLog << errorExit;
  }
  FilePos expectedIndex =
      (static_cast<FilePos>(numObservations) + numVariables) * NAMELENGTH + HEADER_BYTES;
  if (indexSize != expectedIndex) {
    errorLog << "Index file " << indexFilename << " size(" << indexSize
             << ") differs from the expected(" << expectedIndex << ")"
             << "\n";
    errorLog << errorExit;
  }
  FilePos expectedData = static_cast<FilePos>(numVariables) * numObservations * width;
  if (dataSize != expectedData) {
    errorLog << "Data file size (" << dataSize << ") differs from the expected (" << expectedData
             << ")"
             << "\n"
             << " [" << numVariables << "," << numObservations << "]"
             << "\n";
    errorLog << errorExit;
  }

  variableNames.reset();
  observationNames.reset();
  setCacheSizeInMb(requestedCacheMb);
  updateCache(0);
  opened = true;
  AbstractMatrix::registerOpen(pairName);
  dbg << "Tarnel " << fileName << " opened."
      << "\n";
}

void Tarnel::releaseFiles(bool keepWriterRegistration) {
  cacheBuffer.reset();
  observationNames.reset();
  variableNames.reset();
  indexFile.close();
  dataFile.close();
  if (registeredForWriting && !keepWriterRegistration) {
    AbstractMatrix::closeForWriting(fileName, pairName);
    registeredForWriting = false;
  }
  fileHeader = FileHeader();
  cacheSizeNvars = 0;
  cacheSizeBytes = 0;
  inCacheFrom = 1;
  inCacheTo = 0;
}

void Tarnel::closeObject(bool keepWriterRegistration) {
  if (!opened) return;
  saveIndexFile();
  releaseFiles(keepWriterRegistration);
  opened = false;
  AbstractMatrix::unregisterOpen(pairName);
}

void Tarnel::deInitialize() { closeObject(false); }

void Tarnel::saveIndexFile() {
  if (readOnly || !indexFile.isOk) return;
  bool written = indexFile.transferAt(0, HEADER_BYTES, reinterpret_cast<char*>(&fileHeader), true);
  if (variableNames && observationNames) {
    written = indexFile.transferAt(HEADER_BYTES, FilePos(NAMELENGTH) * getNumObservations(),
                                   reinterpret_cast<char*>(observationNames.get()), true) &&
              written;
    written = indexFile.transferAt(HEADER_BYTES + FilePos(NAMELENGTH) * getNumObservations(),
                                   FilePos(NAMELENGTH) * getNumVariables(),
                                   reinterpret_cast<char*>(variableNames.get()), true) &&
              written;
  }
  // Closing runs from destructors: the failure is told, but cannot end in the error exit.
  if (!indexFile.flush() || !written) errorLog << "failed to write to index file\n";
}

std::string Tarnel::getFileName() { return fileName; }
Index Tarnel::getNumVariables() { return fileHeader.numVariables; }
Index Tarnel::getNumObservations() { return fileHeader.numObservations; }
unsigned short Tarnel::getElementType() { return fileHeader.type; }
unsigned short Tarnel::getElementSize() { return calcDataSize(fileHeader.type); }
AbstractMatrix* Tarnel::castToAbstractMatrix() { return this; }
void Tarnel::setUpdateNamesOnWrite(bool update) { updateNamesOnWrite = update; }

FixedChar Tarnel::readNameRecord(FilePos position) {
  FixedChar record;
  indexFile.transferAt(position, NAMELENGTH, record.name, false);
  terminateRecord(record);
  return record;
}

void Tarnel::writeNameRecord(FilePos position, FixedChar& name) {
  if (!indexFile.transferAt(position, NAMELENGTH, name.name, true) || !indexFile.flush()) {
    errorLog << "failed to write to index file\n";
    errorLog << errorExit;
  }
}

FixedChar Tarnel::readObservationName(Index obsIdx) {
  if (obsIdx >= getNumObservations()) {
    errorLog << "trying to get name of obs out of range";
    errorLog << errorExit;
  }
  if (observationNames) return observationNames[obsIdx];
  return readNameRecord(HEADER_BYTES + FilePos(NAMELENGTH) * obsIdx);
}

FixedChar Tarnel::readVariableName(Index varIdx) {
  if (varIdx >= getNumVariables()) {
    errorLog << "trying to get name of var out of range";
    errorLog << errorExit;
  }
  if (variableNames) return variableNames[varIdx];
  return readNameRecord(HEADER_BYTES +
                        FilePos(NAMELENGTH) * (FilePos(getNumObservations()) + varIdx));
}

void Tarnel::writeObservationName(Index obsIdx, FixedChar name) {
  if (obsIdx >= getNumObservations()) {
    errorLog << "Trying to set name of obs out of range (" << obsIdx << ")\n\n"
             << "\n";
    errorLog << errorExit;
  }
  if ((updateNamesOnWrite || !observationNames) && !readOnly) {
    writeNameRecord(HEADER_BYTES + FilePos(NAMELENGTH) * obsIdx, name);
  }
  if (observationNames) observationNames[obsIdx] = name;
}

void Tarnel::writeVariableName(Index varIdx, FixedChar name) {
  if (varIdx >= getNumVariables()) {
    errorLog << "Trying to set name of vars out of range (" << varIdx << ")\n\n"
             << "\n";
    errorLog << errorExit;
  }
  if ((updateNamesOnWrite || !variableNames) && !readOnly) {
    writeNameRecord(HEADER_BYTES + FilePos(NAMELENGTH) * (FilePos(getNumObservations()) + varIdx),
                    name);
  }
  if (variableNames) variableNames[varIdx] = name;
}

void Tarnel::cacheAllNames(bool doCache) {
  if (!doCache) {
    variableNames.reset();
    observationNames.reset();
  } else if (variableNames || observationNames) {
    dbg << "Tarnel.cacheAllNames(true) called while variable names are already cached."
        << "\n";
  } else {
    readNames();
  }
}

void Tarnel::readNames() {
  variableNames.reset();
  observationNames.reset();
  const Index numVariables = getNumVariables();
  const Index numObservations = getNumObservations();
  std::unique_ptr<FixedChar[]> variables(new (std::nothrow) FixedChar[numVariables]);
  if (!variables) {
    errorLog << "can not get RAM for variable names";
    errorLog << errorExit;
  }
  std::unique_ptr<FixedChar[]> observations(new (std::nothrow) FixedChar[numObservations]);
  if (!observations) {
    errorLog << "can not get RAM for observation names";
    errorLog << errorExit;
  }
  indexFile.transferAt(HEADER_BYTES, FilePos(NAMELENGTH) * numObservations,
                       reinterpret_cast<char*>(observations.get()), false);
  indexFile.transferAt(HEADER_BYTES + FilePos(NAMELENGTH) * numObservations,
                       FilePos(NAMELENGTH) * numVariables, reinterpret_cast<char*>(variables.get()),
                       false);
  for (Index i = 0; i < numObservations; ++i) terminateRecord(observations[i]);
  for (Index i = 0; i < numVariables; ++i) terminateRecord(variables[i]);
  variableNames = std::move(variables);
  observationNames = std::move(observations);
}

bool Tarnel::setReadOnly(bool toReadOnly) {
  if (toReadOnly == readOnly) return true;
  if (toReadOnly) {
    deInitialize();
    readOnly = true;
    initialize(cacheSizeMb);
    return true;
  }
  {
    std::fstream index(indexFilename, std::ios::in | std::ios::out | std::ios::binary);
    bool writable = index.is_open();
    if (writable) {
      std::fstream data(dataFilename, std::ios::in | std::ios::out | std::ios::binary);
      writable = data.is_open();
    }
    if (!writable) {
      errorLog << "Can't open " << fileName << "for writing. "
               << "\n";
      return false;
    }
  }
  // Registered while still open read-only, so a refusal leaves the object as it was.
  AbstractMatrix::checkOpenForWriting(fileName);
  registeredForWriting = true;
  closeObject(true);
  readOnly = false;
  initialize(cacheSizeMb);
  return true;
}
