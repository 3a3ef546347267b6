#include <cmath>
#include <cstring>
#include <limits>

#include "../foundations/logger.h"
#include "tarnel.h"

namespace {

// The size in megabytes, rounded up, of a byte count given as a single-precision product.
Index roundedMb(float bytes) {
  return static_cast<Index>(std::ceil(static_cast<double>(bytes) * (1.0 / 1048576.0)));
}

[[noreturn]] void innerReadError() {
  errorLog << "Inner error reading file."
           << "\n";
  errorLog << errorExit;
}

[[noreturn]] void dataWriteError() {
  errorLog << "failed to write to data file\n";
  errorLog << errorExit;
}

}  // namespace

FilePos Tarnel::variableBytes() const {
  return static_cast<FilePos>(fileHeader.numObservations) * fileHeader.bytesPerRecord;
}

Index Tarnel::getCacheSizeInMb() { return cacheSizeMb; }

void Tarnel::setCacheSizeInMb(Index sizeMb) {
  cacheSizeMb = sizeMb;
  const FilePos variableSize = variableBytes();
  const Index numVariables = getNumVariables();
  // In 64 bits, so that requests of 4096 MB and more are not cut. Variables without
  // observations take no room: the window then holds all of them.
  FilePos fitting = variableSize == 0 ? std::numeric_limits<FilePos>::max()
                                      : (static_cast<FilePos>(sizeMb) << 20) / variableSize;
  Index windowVariables;
  if (fitting == 0 && numVariables > 0) {
    windowVariables = 1;
    cacheSizeMb = roundedMb(static_cast<float>(getNumObservations()) *
                            static_cast<float>(fileHeader.bytesPerRecord));
  } else if (fitting > numVariables) {
    windowVariables = numVariables;
    cacheSizeMb =
        roundedMb(static_cast<float>(numVariables) * static_cast<float>(getNumObservations()) *
                  static_cast<float>(fileHeader.bytesPerRecord));
  } else {
    windowVariables = static_cast<Index>(fitting);
  }

  cacheBuffer.reset();
  cacheSizeNvars = 0;
  cacheSizeBytes = 0;
  inCacheFrom = 1;
  inCacheTo = 0;
  FilePos bytes = windowVariables * variableSize;
  cacheBuffer.reset(new (std::nothrow) char[bytes]);
  if (!cacheBuffer) {
    errorLog << "failed to get memory for cache"
             << "\n";
    errorLog << errorExit;
  }
  cacheSizeNvars = windowVariables;
  cacheSizeBytes = bytes;
}

void Tarnel::calcCachePos(Index varIdx, Index& from, Index& to) {
  const Index windowVariables = cacheSizeNvars;
  const Index numVariables = getNumVariables();
  if (windowVariables >= numVariables) {
    from = 0;
    to = numVariables;
    return;
  }
  const Index half = windowVariables / 2;
  if (varIdx < half) {
    from = 0;
    to = windowVariables;
  } else if (static_cast<FilePos>(varIdx - half) + windowVariables > numVariables) {
    to = numVariables;
    from = numVariables - windowVariables;
  } else {
    from = varIdx - half;
    to = from + windowVariables;
  }
}

void Tarnel::loadWindowPart(Index firstVariable, Index count, char* into) {
  const FilePos variableSize = variableBytes();
  if (!dataFile.transferAt(firstVariable * variableSize, count * variableSize, into, false)) {
    // Whatever reached the buffer is not to be served.
    inCacheFrom = 1;
    inCacheTo = 0;
    innerReadError();
  }
}

void Tarnel::updateCache(Index varIdx) {
  if (!cacheBuffer) {
    errorLog << "failed to get memory for cache"
             << "\n";
    errorLog << errorExit;
  }
  const FilePos variableSize = variableBytes();
  char* buffer = cacheBuffer.get();
  if (inCacheFrom > inCacheTo) {
    Index from, to;
    calcCachePos(varIdx, from, to);
    dbg << "First time cache load."
        << "\n";
    loadWindowPart(from, to - from, buffer);
    inCacheFrom = from;
    inCacheTo = to;
    return;
  }
  if (getNumObservations() == 0) return;
  const Index centre = static_cast<Index>((static_cast<FilePos>(inCacheFrom) + inCacheTo) / 2);
  const Index distance = varIdx > centre ? varIdx - centre : centre - varIdx;
  if (distance < cacheSizeNvars / 4) return;
  Index newFrom, newTo;
  calcCachePos(varIdx, newFrom, newTo);
  if (newFrom == inCacheFrom && newTo == inCacheTo) return;

  Index readFrom = newFrom, readCount = newTo - newFrom;
  char* readInto = buffer;
  bool sameSize = newTo - newFrom == inCacheTo - inCacheFrom;
  if (sameSize && newFrom > inCacheFrom && newFrom < inCacheTo) {
    Index kept = inCacheTo - newFrom;
    std::memmove(buffer, buffer + (newFrom - inCacheFrom) * variableSize, kept * variableSize);
    readFrom = inCacheTo;
    readCount = newTo - inCacheTo;
    readInto = buffer + kept * variableSize;
  } else if (sameSize && newFrom < inCacheFrom && newTo > inCacheFrom) {
    Index kept = newTo - inCacheFrom;
    std::memmove(buffer + (inCacheFrom - newFrom) * variableSize, buffer, kept * variableSize);
    readCount = inCacheFrom - newFrom;
  }
  loadWindowPart(readFrom, readCount, readInto);
  inCacheFrom = newFrom;
  inCacheTo = newTo;
}

void Tarnel::getPrivateCacheData(Index* nvars, Index* from, Index* to) {
  *nvars = cacheSizeNvars;
  *from = inCacheFrom;
  *to = inCacheTo;
}

void Tarnel::checkObservation(Index obsIdx) {
  if (obsIdx >= getNumObservations()) {
    errorLog << "Observation number out of bounds (" << obsIdx << " >= " << getNumObservations()
             << ")"
             << "\n";
    errorLog << errorExit;
  }
}

Index Tarnel::nrnc_to_nelem(Index varIdx, Index obsIdx) {
  if (varIdx >= getNumVariables()) {
    errorLog << "Variable number out of bounds (" << varIdx << " >= " << getNumVariables() << ")"
             << "\n";
    errorLog << errorExit;
  }
  checkObservation(obsIdx);
  return varIdx * getNumObservations() + obsIdx;
}

void Tarnel::refuseIfReadOnly() {
  if (readOnly) {
    errorLog << "Trying to write to the readonly file.";
    errorLog << errorExit;
  }
}

void Tarnel::readVariable(Index varIdx, void* outvec) {
  if (varIdx >= getNumVariables()) {
    errorLog << "Variable number out of range (" << varIdx << " >= " << getNumVariables() << ")"
             << "\n";
    errorLog << errorExit;
  }
  updateCache(varIdx);
  const FilePos variableSize = variableBytes();
  std::memcpy(outvec, cacheBuffer.get() + (varIdx - inCacheFrom) * variableSize, variableSize);
}

void Tarnel::writeVariable(Index varIdx, void* datavec) {
  refuseIfReadOnly();
  const FilePos variableSize = variableBytes();
  FilePos position = static_cast<FilePos>(nrnc_to_nelem(varIdx, 0)) * fileHeader.bytesPerRecord;
  if (!dataFile.transferAt(position, variableSize, static_cast<char*>(datavec), true) ||
      !dataFile.flush()) {
    dataWriteError();
  }
  if (inCacheFrom <= varIdx && varIdx < inCacheTo) {
    std::memcpy(cacheBuffer.get() + (varIdx - inCacheFrom) * variableSize, datavec, variableSize);
  }
}

void Tarnel::readElement(Index varIdx, Index obsIdx, void* out) {
  Index element = nrnc_to_nelem(varIdx, obsIdx);
  deepDbg << "Tarnel.readElement(" << varIdx << "," << obsIdx << "), pos = " << element << ", ";
  const Index width = fileHeader.bytesPerRecord;
  if (!dataFile.transferAt(static_cast<FilePos>(element) * width, width, static_cast<char*>(out),
                           false)) {
    innerReadError();
  }
}

void Tarnel::writeElement(Index varIdx, Index obsIdx, void* data) {
  refuseIfReadOnly();
  deepDbg << "Tarnel.writeElement(" << varIdx << "," << obsIdx << ");"
          << "\n";
  Index element = nrnc_to_nelem(varIdx, obsIdx);
  const Index width = fileHeader.bytesPerRecord;
  if (!dataFile.transferAt(static_cast<FilePos>(element) * width, width, static_cast<char*>(data),
                           true) ||
      !dataFile.flush()) {
    dataWriteError();
  }
  if (inCacheFrom <= varIdx && varIdx < inCacheTo) {
    std::memcpy(cacheBuffer.get() + (varIdx - inCacheFrom) * variableBytes() +
                    static_cast<FilePos>(obsIdx) * width,
                data, width);
  }
}

void Tarnel::readObservation(Index obsIdx, void* outvec) {
  checkObservation(obsIdx);
  const Index width = fileHeader.bytesPerRecord;
  const FilePos variableSize = variableBytes();
  const FilePos offset = static_cast<FilePos>(obsIdx) * width;
  char* out = static_cast<char*>(outvec);
  // The element is taken straight from the window, which slides across the file once.
  for (Index v = 0; v < getNumVariables(); ++v) {
    updateCache(v);
    std::memcpy(out + static_cast<FilePos>(v) * width,
                cacheBuffer.get() + (v - inCacheFrom) * variableSize + offset, width);
  }
}

void Tarnel::writeObservation(Index obsIdx, void* invec) {
  refuseIfReadOnly();
  checkObservation(obsIdx);
  const Index width = fileHeader.bytesPerRecord;
  char* in = static_cast<char*>(invec);
  for (Index v = 0; v < getNumVariables(); ++v) {
    writeElement(v, obsIdx, in + static_cast<FilePos>(v) * width);
  }
}
