/*
 * Diagnoses a pair from its header and file sizes, changing neither file. Checks run from
 * existence through header consistency to sizes, and the first failure decides the problem
 * reported. Dimensions and type are filled in only once the header has passed.
 */
#include "pair_check.h"

#include <cstring>
#include <fstream>

#include "../foundations/element_types.h"
#include "file_format.h"
#include "tarnel.h"

PairDiagnosis diagnosePair(const std::string& baseName) {
  PairDiagnosis found;
  const std::string indexName = baseName + INDEX_FILE_SUFFIX;
  const std::string dataName = baseName + DATA_FILE_SUFFIX;
  if (!file_exists(indexName) || !file_exists(dataName)) {
    found.problem = PairProblem::missingFiles;
    return found;
  }
  std::ifstream index(indexName, std::ios::binary);
  // Zeroed so that a short read still leaves defined bytes to copy into the header.
  char bytes[sizeof(FileHeader)] = {};
  index.read(bytes, sizeof bytes);
  const std::streamsize got = index.gcount();
  found.firstBytes.assign(bytes, static_cast<std::size_t>(got < 16 ? got : 16));
  FileHeader header;
  std::memcpy(&header, bytes, sizeof header);
  // The element type is checked before its width is asked, which would end in the error exit.
  const bool known = header.type >= 1 && header.type <= 8;
  // The product is compared modulo 2^32, the width of nelements: 70000 by 70000 is 4900000000,
  // stored as 605032704.
  if (got < static_cast<std::streamsize>(sizeof header) || !known ||
      header.bytesPerRecord != calcDataSize(header.type) ||
      header.bitsPerRecord != header.bytesPerRecord * 8 ||
      ((static_cast<FilePos>(header.numVariables) * header.numObservations) & 0xFFFFFFFFu) !=
          header.nelements) {
    found.problem = PairProblem::notAPair;
    return found;
  }
  found.firstBytes.clear();
  found.rows = header.numObservations;
  found.columns = header.numVariables;
  found.type = header.type;
  // For 3 observations and 2 variables the index needs 5 * 32 + 48 = 208 bytes; with 4-byte
  // elements the data file needs 24.
  const FilePos indexExpected =
      (static_cast<FilePos>(header.numObservations) + header.numVariables) * NAMELENGTH +
      sizeof(FileHeader);
  const FilePos dataExpected = static_cast<FilePos>(header.numVariables) *
                               header.numObservations * header.bytesPerRecord;
  // Tested before the plain size checks, which could otherwise report an interrupted growth as a
  // mere mismatch. When both sizes are wrong, only the index file is reported.
  if (const Index grown = interruptedGrowth(header, fileSize(indexName), fileSize(dataName))) {
    found.problem = PairProblem::interruptedGrowth;
    found.size = grown;
  } else if (fileSize(indexName) != indexExpected) {
    found.problem = PairProblem::indexSize;
    found.size = fileSize(indexName);
    found.expected = indexExpected;
  } else if (fileSize(dataName) != dataExpected) {
    found.problem = PairProblem::dataSize;
    found.size = fileSize(dataName);
    found.expected = dataExpected;
  }
  return found;
}
