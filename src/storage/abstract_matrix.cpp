/*
 * Implements what matrices share: the bookkeeping of open pairs and the plain versions of the
 * block, run, name and trace operations. The bookkeeping goes through the openPairs registry,
 * keyed by normalized pair name. The plain versions loop over the virtual single-element and
 * single-name reads, so a matrix that supplies those gets the rest, and the trace loops walk a
 * buffer in the same layout the reads filled.
 */
#include "abstract_matrix.h"

#include <cstddef>

#include "../foundations/logger.h"

OpenPairNames AbstractMatrix::fileNamesOpenForWriting(OpenPairNames::Which::writers);
OpenPairNames AbstractMatrix::fileNamesOpen(OpenPairNames::Which::open);

void AbstractMatrix::checkOpenForWriting(std::string fileName) {
  deepDbg << "checkOpenForWriting(" << fileName << ")"
          << "\n";
  // Checks and claims in one call: a false result means the name was not claimed, and the error
  // exit follows.
  if (!openPairs::claimWriter(normalizedPairName(fileName))) {
    errorLog << "File " << fileName << " is already opened."
             << "\n";
    errorLog << errorExit;
  }
}

void AbstractMatrix::closeForWriting(std::string fileName) {
  closeForWriting(fileName, normalizedPairName(fileName));
}

void AbstractMatrix::closeForWriting(const std::string& fileName, const std::string& pairName) {
  fmDbg << "closeForWriting(" << fileName << ")"
        << "\n";
  openPairs::releaseWriter(pairName);
}

// Takes the name as it is, while isOpen normalizes the one it looks up, so a name registered
// without normalizing could be missed.
void AbstractMatrix::registerOpen(const std::string& pairName) {
  openPairs::addOpening(pairName);
}

void AbstractMatrix::unregisterOpen(const std::string& pairName) {
  openPairs::removeOpening(pairName);
}

bool AbstractMatrix::isOpen(const std::string& fileName) {
  return fileNamesOpen.count(normalizedPairName(fileName)) > 0;
}

void AbstractMatrix::refuseIfOpen(const std::string& fileName) {
  if (isOpen(fileName)) {
    errorLog << "File " << fileName << " is open: close it before replacing it."
             << "\n";
    errorLog << errorExit;
  }
}

void AbstractMatrix::readVariableDirect(Index varIdx, void* outvec) {
  readVariable(varIdx, outvec);
}

void AbstractMatrix::readElementBlock(const Index* varIndexes, Index varCount,
                                      const Index* obsIndexes, Index obsCount, void* out) {
  const std::size_t width = getElementSize();
  char* into = static_cast<char*>(out);
  for (Index k = 0; k < varCount; ++k) {
    for (Index j = 0; j < obsCount; ++j) {
      // Widening k before the multiplication keeps large blocks from wrapping in Index arithmetic.
      // With obsCount 3 and width 8, k = 1 and j = 2 give element 5, at byte 40.
      readElement(varIndexes[k], obsIndexes[j], into + (std::size_t(k) * obsCount + j) * width);
    }
  }
}

void AbstractMatrix::readNameRange(bool variables, Index first, Index count, FixedChar* out) {
  for (Index i = 0; i < count; ++i) {
    out[i] = variables ? readVariableName(first + i) : readObservationName(first + i);
  }
}

void AbstractMatrix::traceElementRead(Index, Index, const void*) {}

void AbstractMatrix::traceElementBlock(const Index* varIndexes, Index varCount,
                                       const Index* obsIndexes, Index obsCount,
                                       const void* block) {
  // Leaves early to spare a virtual call per element when no trace would be shown.
  if (!tracesShown()) return;
  const std::size_t width = getElementSize();
  const char* from = static_cast<const char*>(block);
  for (Index k = 0; k < varCount; ++k) {
    for (Index j = 0; j < obsCount; ++j) {
      traceElementRead(varIndexes[k], obsIndexes[j],
                       from + (std::size_t(k) * obsCount + j) * width);
    }
  }
}

void AbstractMatrix::traceElementRun(Index varIdx, Index firstObs, Index count, const void* run) {
  if (!tracesShown()) return;
  const std::size_t width = getElementSize();
  const char* from = static_cast<const char*>(run);
  for (Index i = 0; i < count; ++i) traceElementRead(varIdx, firstObs + i, from + i * width);
}

void AbstractMatrix::readElementRun(Index varIdx, Index firstObs, Index count, void* out) {
  const std::size_t width = getElementSize();
  char* into = static_cast<char*>(out);
  for (Index i = 0; i < count; ++i) readElement(varIdx, firstObs + i, into + i * width);
}
