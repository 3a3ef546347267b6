#include "tarnel.h"

#include <cstring>
#include <fstream>

#include "../foundations/element_types.h"
#include "../foundations/logger.h"
#include "pair_lock.h"
#include "publish.h"

namespace {

const FilePos HEADER_BYTES = sizeof(FileHeader);

// The in-process registry cannot see writers in other processes; their lock on the index file
// can be seen. Refused like a second writer in this process, saying where the first one is.
void lockAgainstOtherProcesses(const std::string& fileName, const std::string& pairName,
                               const std::string& indexFilename) {
  if (takeWriterLock(pairName, indexFilename) == LockOutcome::heldElsewhere) {
    errorLog << "File " << fileName << " is already opened."
             << " Another process has it open for writing."
             << "\n";
    errorLog << errorExit;
  }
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

  openFiles();
  readHeader();

  variableNames.reset();
  observationNames.reset();
  setCacheSizeInMb(requestedCacheMb);
  updateCache(0);
  opened = true;
  AbstractMatrix::registerOpen(pairName);
  dbg << "Tarnel " << fileName << " opened."
      << "\n";
}

// Registers the opening, puts back what a killed publication left and takes the files' handles
// and locks.
void Tarnel::openFiles() {
  pairName = normalizedPairName(fileName);
  if (!readOnly && !registeredForWriting) {
    AbstractMatrix::checkOpenForWriting(fileName);
    registeredForWriting = true;
  }
  std::string baseName = extract_base_file_name(fileName);
  indexFilename = baseName + INDEX_FILE_SUFFIX;
  dataFilename = baseName + DATA_FILE_SUFFIX;
  // A replacement killed before its commit leaves a file of the pair missing: what it set aside
  // is put back before the pair is read. Reading the folder costs at every opening, so the
  // leftovers of publications that did commit wait for the next publication of the name.
  if (!file_exists(indexFilename) || !file_exists(dataFilename)) sweepTemporaries(baseName);
  if (!file_exists(indexFilename)) {
    errorLog << "Index file not exists: " << indexFilename << "\n";
    errorLog << errorExit;
  }
  if (!file_exists(dataFilename)) {
    errorLog << "Data file not exists: " << dataFilename << "\n";
    errorLog << errorExit;
  }
  if (openLock.take(dataFilename) == LockOutcome::heldElsewhere) {
    errorLog << "File " << fileName << " is being replaced or removed by another process."
             << "\n";
    errorLog << errorExit;
  }
  if (!readOnly) lockAgainstOtherProcesses(fileName, pairName, indexFilename);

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
}

// Reads the header and checks it against the element type and the files' sizes.
void Tarnel::readHeader() {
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
  // The header keeps the element count modulo 2^32, so that a pair of more elements keeps the
  // format; the data file's size, checked below in 64 bits, tells the rest.
  if (((static_cast<FilePos>(numVariables) * numObservations) & 0xFFFFFFFFu) !=
      fileHeader.nelements) {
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
  FilePos dataSize = fileSize(dataFilename);
  FilePos indexSize = fileSize(indexFilename);
  undoInterruptedGrowth(indexSize, dataSize);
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
}

void Tarnel::releaseFiles(bool keepWriterRegistration) {
  cacheBuffer.reset();
  observationNames.reset();
  variableNames.reset();
  indexFile.close();
  dataFile.close();
  openLock.release();
  if (registeredForWriting && !keepWriterRegistration) {
    AbstractMatrix::closeForWriting(fileName, pairName);
    releaseWriterLock(pairName);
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
  try {
    lockAgainstOtherProcesses(fileName, pairName, indexFilename);
  } catch (...) {
    AbstractMatrix::closeForWriting(fileName);
    throw;
  }
  registeredForWriting = true;
  closeObject(true);
  readOnly = false;
  initialize(cacheSizeMb);
  return true;
}
