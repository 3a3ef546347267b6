#include "abstract_matrix.h"

#include "../foundations/logger.h"

std::set<std::string> AbstractMatrix::fileNamesOpenForWriting;
std::map<std::string, int> AbstractMatrix::fileNamesOpen;

void AbstractMatrix::checkOpenForWriting(std::string fileName) {
  deepDbg << "checkOpenForWriting(" << fileName << ")"
          << "\n";
  if (!fileNamesOpenForWriting.insert(normalizedPairName(fileName)).second) {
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
  fileNamesOpenForWriting.erase(pairName);
}

void AbstractMatrix::registerOpen(const std::string& pairName) { ++fileNamesOpen[pairName]; }

void AbstractMatrix::unregisterOpen(const std::string& pairName) {
  auto entry = fileNamesOpen.find(pairName);
  if (entry == fileNamesOpen.end()) return;
  if (--entry->second <= 0) fileNamesOpen.erase(entry);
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
