/*
 * Serves reads and writes of elements, variables and observations from one data file that stores
 * variable after variable. Only readVariable reads through the window: updateCache picks a range
 * with calcCachePos, loadWindowPart fills it, windowSlot finds the variable in it. The other reads
 * go to the file or its mapping, so writes put the data in the file first and then refresh the
 * window's copy. The range inCacheFrom to inCacheTo excludes its end, and from greater than to
 * means an empty window. setCacheSizeInMb empties the window, and the next updateCache refills it.
 */
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "../foundations/logger.h"
#include "tarnel.h"

namespace {

// The size in megabytes, rounded up, of a byte count given as a single-precision product.
Index roundedMb(float bytes) {
  // Rounding up keeps the reported size at 1 or more for any nonzero byte count: 5,000,000 bytes
  // are about 4.77 megabytes and give 5. The result is only reported as the cache size; the buffer
  // is sized from 64-bit byte counts.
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

// Sets how many whole variables the window holds and replaces the buffer. With 1000 observations
// of 8 bytes, a request of 1 MB gives 1048576 / 8000 = 131 variables. The window is empty
// afterwards.
void Tarnel::setCacheSizeInMb(Index sizeMb) {
  cacheSizeMb = sizeMb;
  const FilePos variableSize = variableBytes();
  const Index numVariables = getNumVariables();
  // In 64 bits, so that requests of 4096 MB and more are not cut. Variables without
  // observations take no room: the window then holds all of them.
  FilePos fitting = variableSize == 0 ? std::numeric_limits<FilePos>::max()
                                      : (static_cast<FilePos>(sizeMb) << 20) / variableSize;
  Index windowVariables;
  // Less than one variable fits, but readVariable needs its variable in the window, so one is held
  // anyway and the reported size is raised to what it takes.
  if (fitting == 0 && numVariables > 0) {
    windowVariables = 1;
    cacheSizeMb = roundedMb(static_cast<float>(getNumObservations()) *
                            static_cast<float>(fileHeader.bytesPerRecord));
  } else if (fitting > numVariables) {
    // More room than the matrix needs: the window is cut to all the variables and the reported
    // size lowered to match.
    windowVariables = numVariables;
    cacheSizeMb =
        roundedMb(static_cast<float>(numVariables) * static_cast<float>(getNumObservations()) *
                  static_cast<float>(fileHeader.bytesPerRecord));
  } else {
    windowVariables = static_cast<Index>(fitting);
  }

  // The old buffer goes before the new one is requested, so the two never take memory together,
  // and the window is marked empty first, so a failed allocation leaves no range pointing at a
  // missing buffer.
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

// Chooses the window for varIdx: centred on it where possible, shifted at either end so that it
// stays full. With 100 variables and a window of 10, variable 3 gives 0 to 10, variable 50 gives
// 45 to 55, and variable 97 gives 90 to 100.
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

// The window is a ring: variable v always sits in slot v mod N, so a move reads the entering
// variables into the slots of the leaving ones and the kept ones are never copied.
char* Tarnel::windowSlot(Index varIdx) {
  // In a window of 10, variable 47 sits in slot 7. The answer is meaningful only for a variable
  // inside the current window, and the window must hold at least one variable.
  return cacheBuffer.get() + static_cast<FilePos>(varIdx % cacheSizeNvars) * variableBytes();
}

// Reads consecutive variables into their ring slots; count must not exceed the window's size. In a
// ring of 10, five variables from 47 on start at slot 7: three go to slots 7 to 9, the other two
// to slots 0 and 1.
void Tarnel::loadWindowPart(Index firstVariable, Index count, char* into) {
  const FilePos variableSize = variableBytes();
  // At most two reads: up to the end of the ring, then from its start.
  const Index slot = cacheSizeNvars == 0 ? 0 : firstVariable % cacheSizeNvars;
  const Index first = count < cacheSizeNvars - slot ? count : cacheSizeNvars - slot;
  bool read = dataFile.transferAt(firstVariable * variableSize, first * variableSize,
                                  into + slot * variableSize, false);
  if (read && first < count) {
    read = dataFile.transferAt((static_cast<FilePos>(firstVariable) + first) * variableSize,
                               (count - first) * variableSize, into, false);
  }
  if (!read) {
    // Whatever reached the buffer is not to be served.
    inCacheFrom = 1;
    inCacheTo = 0;
    innerReadError();
  }
}

// Brings varIdx into the window, moving it only when varIdx is a quarter of the window or more
// from its centre, so that small steps back and forth cause no reads. The caller checks varIdx
// beforehand.
void Tarnel::updateCache(Index varIdx) {
  if (!cacheBuffer) {
    errorLog << "failed to get memory for cache"
             << "\n";
    errorLog << errorExit;
  }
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
  // Variables without observations have no bytes to load.
  if (getNumObservations() == 0) return;
  const Index centre = static_cast<Index>((static_cast<FilePos>(inCacheFrom) + inCacheTo) / 2);
  const Index distance = varIdx > centre ? varIdx - centre : centre - varIdx;
  // With a window of 40 to 50 the centre is 45 and the limit 10 / 4 = 2: variable 46 leaves the
  // window alone, variable 47 moves it to 42 to 52. Below four variables the limit is 0 and the
  // position is worked out each time.
  if (distance < cacheSizeNvars / 4) return;
  Index newFrom, newTo;
  calcCachePos(varIdx, newFrom, newTo);
  // At the ends of the matrix a variable can be far from the centre while the window cannot move
  // further.
  if (newFrom == inCacheFrom && newTo == inCacheTo) return;

  // Only the variables entering the window are read; those it keeps stay in their slots.
  Index readFrom = newFrom, readTo = newTo;
  // Moving up from 40 to 50 to 42 to 52 reads only variables 50 and 51, into the slots that 40 and
  // 41 leave. Windows that do not overlap are read whole.
  if (newFrom > inCacheFrom && newFrom < inCacheTo) {
    readFrom = inCacheTo;
  } else if (newFrom < inCacheFrom && newTo > inCacheFrom) {
    readTo = inCacheFrom;
  }
  loadWindowPart(readFrom, readTo - readFrom, buffer);
  // The range changes only after the load succeeded; a failed load has already marked the window
  // empty.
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

// Turns a variable and observation into an element number, refusing either when out of bounds.
// With 100 observations, variable 2 and observation 3 give 203. Callers multiply by the element
// width to get a byte position.
FilePos Tarnel::nrnc_to_nelem(Index varIdx, Index obsIdx) {
  if (varIdx >= getNumVariables()) {
    errorLog << "Variable number out of bounds (" << varIdx << " >= " << getNumVariables() << ")"
             << "\n";
    errorLog << errorExit;
  }
  checkObservation(obsIdx);
  return static_cast<FilePos>(varIdx) * getNumObservations() + obsIdx;
}

void Tarnel::refuseIfReadOnly() {
  if (readOnly) {
    errorLog << "Trying to write to the readonly file.";
    errorLog << errorExit;
  }
}

// Checks the variable alone, since a matrix without observations has no element for nrnc_to_nelem
// to accept.
void Tarnel::checkVariable(Index varIdx) {
  if (varIdx >= getNumVariables()) {
    errorLog << "Variable number out of range (" << varIdx << " >= " << getNumVariables() << ")"
             << "\n";
    errorLog << errorExit;
  }
}

void Tarnel::readVariable(Index varIdx, void* outvec) {
  checkVariable(varIdx);
  updateCache(varIdx);
  std::memcpy(outvec, windowSlot(varIdx), variableBytes());
}

// Leaves the window where it is, so a single read far away does not displace what is cached.
void Tarnel::readVariableDirect(Index varIdx, void* outvec) {
  checkVariable(varIdx);
  if (!dataFile.transferAt(static_cast<FilePos>(varIdx) * variableBytes(), variableBytes(),
                           static_cast<char*>(outvec), false)) {
    innerReadError();
  }
}

void Tarnel::writeVariable(Index varIdx, void* datavec) {
  refuseIfReadOnly();
  const FilePos variableSize = variableBytes();
  FilePos position = nrnc_to_nelem(varIdx, 0) * fileHeader.bytesPerRecord;
  if (!dataFile.transferAt(position, variableSize, static_cast<char*>(datavec), true) ||
      !dataFile.flush()) {
    dataWriteError();
  }
  // Reached only once the file has taken the data, so the window never holds a value whose write
  // failed. An empty window, 1 to 0, fails this test for every variable.
  if (inCacheFrom <= varIdx && varIdx < inCacheTo) {
    std::memcpy(windowSlot(varIdx), datavec, variableSize);
  }
}

void Tarnel::readElement(Index varIdx, Index obsIdx, void* out) {
  FilePos element = nrnc_to_nelem(varIdx, obsIdx);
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
  FilePos element = nrnc_to_nelem(varIdx, obsIdx);
  const Index width = fileHeader.bytesPerRecord;
  if (!dataFile.transferAt(static_cast<FilePos>(element) * width, width, static_cast<char*>(data),
                           true) ||
      !dataFile.flush()) {
    dataWriteError();
  }
  if (inCacheFrom <= varIdx && varIdx < inCacheTo) {
    std::memcpy(windowSlot(varIdx) + static_cast<FilePos>(obsIdx) * width, data, width);
  }
}

void Tarnel::readObservation(Index obsIdx, void* outvec) {
  checkObservation(obsIdx);
  // One element of every variable: gathered from the data file, not slid through the window.
  const Index numVariables = getNumVariables();
  std::vector<Index> variables(numVariables);
  for (Index v = 0; v < numVariables; ++v) variables[v] = v;
  readElementBlock(variables.data(), numVariables, &obsIdx, 1, outvec);
}

// Writes and flushes one element per variable through writeElement, which also updates the window.
// A failure part way leaves the earlier variables written.
void Tarnel::writeObservation(Index obsIdx, void* invec) {
  refuseIfReadOnly();
  checkObservation(obsIdx);
  const Index width = fileHeader.bytesPerRecord;
  char* in = static_cast<char*>(invec);
  for (Index v = 0; v < getNumVariables(); ++v) {
    writeElement(v, obsIdx, in + static_cast<FilePos>(v) * width);
  }
}

namespace {

// Gathers the listed elements of one variable; the fixed widths let one element's copy compile
// to a single move.
template <std::size_t Width>
void gather(char* out, const char* variable, const Index* obsIndexes, Index count,
            std::size_t width) {
  // Width 0 stands for a width known only at run time; otherwise the constant replaces the
  // argument.
  const std::size_t w = Width != 0 ? Width : width;
  for (Index j = 0; j < count; ++j) {
    std::memcpy(out + w * j, variable + w * obsIndexes[j], w);
  }
}

void gatherElements(char* out, const char* variable, const Index* obsIndexes, Index count,
                    std::size_t width) {
  switch (width) {
    case 1:
      return gather<1>(out, variable, obsIndexes, count, width);
    case 2:
      return gather<2>(out, variable, obsIndexes, count, width);
    case 4:
      return gather<4>(out, variable, obsIndexes, count, width);
    case 8:
      return gather<8>(out, variable, obsIndexes, count, width);
    default:
      return gather<0>(out, variable, obsIndexes, count, width);
  }
}

}  // namespace

// Fills out variable by variable in the order of the lists, which may be unsorted or hold
// duplicates. With 4 observations listed, the third variable's second element lands at 2 * 4 + 1 =
// 9.
void Tarnel::readElementBlock(const Index* varIndexes, Index varCount, const Index* obsIndexes,
                              Index obsCount, void* out) {
  if (varCount == 0 || obsCount == 0) return;
  // Refused as the element-by-element read would refuse its first bad element, before anything
  // is read.
  nrnc_to_nelem(varIndexes[0], obsIndexes[0]);
  // Each index is checked once, not once per pair, because the mapped copy below has no bounds
  // checks of its own.
  for (Index j = 1; j < obsCount; ++j) checkObservation(obsIndexes[j]);
  for (Index k = 1; k < varCount; ++k) nrnc_to_nelem(varIndexes[k], obsIndexes[0]);
  const char* data = dataFile.mapped(0, static_cast<FilePos>(getNumVariables()) * variableBytes());
  // Without a mapping the base class does the whole block.
  if (data == nullptr) {
    AbstractMatrix::readElementBlock(varIndexes, varCount, obsIndexes, obsCount, out);
    return;
  }
  const std::size_t width = fileHeader.bytesPerRecord;
  char* into = static_cast<char*>(out);
  for (Index k = 0; k < varCount; ++k) {
    gatherElements(into + std::size_t(k) * obsCount * width,
                   data + static_cast<FilePos>(varIndexes[k]) * variableBytes(), obsIndexes,
                   obsCount, width);
  }
  traceElementBlock(varIndexes, varCount, obsIndexes, obsCount, out);
}

void Tarnel::readElementRun(Index varIdx, Index firstObs, Index count, void* out) {
  // An empty run returns before its indexes are checked.
  if (count == 0) return;
  const Index numObservations = getNumObservations();
  const FilePos element = nrnc_to_nelem(varIdx, firstObs);
  // The first observation past the end, as the element-by-element read would name it.
  if (static_cast<FilePos>(firstObs) + count > numObservations) checkObservation(numObservations);
  const Index width = fileHeader.bytesPerRecord;
  if (!dataFile.transferAt(static_cast<FilePos>(element) * width,
                           static_cast<FilePos>(count) * width, static_cast<char*>(out), false)) {
    innerReadError();
  }
  traceElementRun(varIdx, firstObs, count, out);
}

// Gives the same text as readElement, so a trace looks alike whichever path read the element.
void Tarnel::traceElementRead(Index varIdx, Index obsIdx, const void*) {
  deepDbg << "Tarnel.readElement(" << varIdx << "," << obsIdx
          << "), pos = " << nrnc_to_nelem(varIdx, obsIdx) << ", ";
}

bool Tarnel::readRunAt(Index varIdx, Index firstObs, FilePos count, char* out) {
  const FilePos first = static_cast<FilePos>(varIdx) * getNumObservations() + firstObs;
  const FilePos elements = static_cast<FilePos>(getNumVariables()) * getNumObservations();
  // Testing first against elements before subtracting keeps the difference from going below zero.
  // With 1000 elements, a run of 60 from element 950 is refused, as only 50 remain. A closed file
  // has no handler and also gives false.
  if (first > elements || count > elements - first || dataFile.realHandler == nullptr) {
    return false;
  }
  const FilePos width = fileHeader.bytesPerRecord;
  return dataFile.realHandler->transfer(first * width, count * width, out, false);
}
