/*
 * Names, checks and creates the pair of files that stores a matrix: an index file with the header
 * and the names, and a data file with the elements. Names given with or without a suffix are
 * reduced to a base name, and normalizedPairName turns that into an absolute key for comparing
 * pairs. Creation checks the size limits, deals with an earlier pair of that name, writes both
 * files and compares their sizes with the computed ones. A failed write removes both files before
 * the error exit.
 */
#include "file_format.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "../foundations/element_types.h"
#include "../foundations/logger.h"
#include "../foundations/reports.h"
#include "pair_lock.h"
#include "publish.h"

const std::string INDEX_FILE_SUFFIX = ".tni";
const std::string DATA_FILE_SUFFIX = ".tnd";

namespace {

// Looks at the first occurrence only, so a name that also holds the suffix earlier does not match:
// in "a.tni.tni" it is found at 1, and 1 + 4 is not 9.
bool endsWithFirstOccurrence(const std::string& name, const std::string& suffix) {
  std::string::size_type at = name.find(suffix);
  return at != std::string::npos && at + suffix.size() == name.size();
}

}  // namespace

// Removes at most one suffix: "m.tnd.tni" becomes "m.tnd".
std::string extract_base_file_name(std::string fileName) {
  if (endsWithFirstOccurrence(fileName, INDEX_FILE_SUFFIX)) {
    return fileName.substr(0, fileName.size() - INDEX_FILE_SUFFIX.size());
  }
  if (endsWithFirstOccurrence(fileName, DATA_FILE_SUFFIX)) {
    return fileName.substr(0, fileName.size() - DATA_FILE_SUFFIX.size());
  }
  return fileName;
}

std::string absoluteFileName(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  // When the working directory cannot be read, the relative path is returned unchanged.
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// From the working directory /home/u, "./d/../m.tnd" becomes "/home/u/m". The folding works on the
// text alone, so symbolic links are not resolved and two paths to one file through a link stay
// different.
std::string normalizedPairName(const std::string& fileName) {
  std::string base = extract_base_file_name(fileName);
  // Without this, an empty name, or one that is just a suffix, would come out as "/".
  if (base.empty()) return base;
  // "." and ".." segments and repeated slashes folded, so "./m" and "m" compare equal.
  std::string folded = std::filesystem::path(absoluteFileName(base)).lexically_normal().string();
  while (folded.size() > 1 && folded.back() == '/') folded.pop_back();
  return folded.empty() ? "/" : folded;
}

// The fill leaves no terminating zero, so the name must be set before it is read as a string.
FixedChar::FixedChar() { std::memset(name, 0xAB, NAMELENGTH); }

FixedChar::FixedChar(const std::string& text) : FixedChar(text.c_str()) {}

FixedChar::FixedChar(const char* text) {
  // A name that is too long is reported and then cut, not refused; one byte is kept for the
  // terminator.
  if (std::strlen(text) > NAMELENGTH - 1) {
    WarningScope warning(WarningCause::nameCut);
    errorLog << "Overflow of FixedChar (length of name > NAMELENGTH (" << NAMELENGTH
             << "): " << text << "."
             << "\n";
  }
  // strncpy fills the rest of a short name with zeros, so the whole record has defined bytes when
  // it is written to a file.
  std::strncpy(name, text, NAMELENGTH - 1);
  name[NAMELENGTH - 1] = '\0';
}

FileHeader::FileHeader()
    : type(0),
      padding(0),
      nelements(0),
      numObservations(0),
      numVariables(0),
      bytesPerRecord(0),
      bitsPerRecord(0),
      namelength(NAMELENGTH),
      reserved{0, 0, 0, 0, 0} {}

void FileHeader::print() {
  std::string typeName = dataTypeToString(type);
  dbg << "type = " << static_cast<int>(type) << "(" << typeName << ")"
      << "\n";
  dbg << "nelements = " << nelements << "\n";
  dbg << "numObservations = " << numObservations << "\n";
  dbg << "numVariables = " << numVariables << ";"
      << "\n";
  dbg << "bytesPerRecord = " << bytesPerRecord << ";"
      << "\n";
  dbg << "bitsPerRecord = " << bitsPerRecord << ";"
      << "\n";
}

// True for a directory of that name too, and false whenever stat fails, whatever the reason.
bool file_exists(std::string path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

// Gives 0 for a missing file as well as for an empty one.
FilePos fileSize(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return 0;
  return static_cast<FilePos>(status.st_size);
}

// One file of the two is enough, so half a pair also counts as existing.
bool headerOrDataExists(std::string baseName) {
  return file_exists(baseName + INDEX_FILE_SUFFIX) || file_exists(baseName + DATA_FILE_SUFFIX);
}

// Opens the path exactly as given and adds no suffix, so the caller must name the file that begins
// with the header.
FileHeader get_file_type(char* fileName) {
  std::ifstream file(fileName, std::ios::in | std::ios::binary);
  if (!file) {
    errorLog << "can not open file for reading"
             << "\n";
    errorLog << errorExit;
  }
  FileHeader header;
  file.read(reinterpret_cast<char*>(&header), sizeof header);
  return header;
}

// Moves the data in pieces of at most 2147483647 bytes. The last pass takes the rest, which may be
// 0: a length of 3000000000 gives one full piece and then 852516353 bytes. Errors stay in the
// stream's state for the caller to check.
void blockWriteOrRead(std::fstream& stream, Index length, char* data, bool writeAction) {
  const Index chunk = 2147483647u;
  Index fullChunks = length / chunk;
  Index rest = length % chunk;
  for (Index k = 0; k <= fullChunks; ++k) {
    std::streamsize size = k < fullChunks ? chunk : rest;
    char* at = data + static_cast<std::size_t>(k) * chunk;
    if (writeAction) {
      stream.write(at, size);
    } else {
      stream.read(at, size);
    }
  }
}

namespace {

[[noreturn]] void failedToWrite(const std::string& fileName, const std::string& baseName) {
  // Fetched before the removals, since those can change errno.
  const std::string reason = writeFailureReason();
  // Half-made files would pass for a pair at the next opening attempt.
  std::remove((baseName + INDEX_FILE_SUFFIX).c_str());
  std::remove((baseName + DATA_FILE_SUFFIX).c_str());
  errorLog << "Can not create or write file '" << fileName << "': " << reason << "."
           << "\n";
  errorLog << errorExit;
}

// Names count from 1. Only the digits and the terminator are replaced in the shared record, so the
// bytes behind them keep what they held before.
void writeDefaultNames(std::ofstream& out, Index count, FixedChar& record) {
  for (Index i = 1; i <= count; ++i) {
    std::snprintf(record.name, NAMELENGTH, "%lu", static_cast<unsigned long>(i));
    out.write(record.name, NAMELENGTH);
  }
}

}  // namespace

// The counts arrive as FilePos, so the index size is worked out in that wider type and not in
// Index. A value equal to the limit still passes.
void checkFitsFileFormat(FilePos numVariables, FilePos numObservations) {
  // Counts are 32 bits wide in the header and the element count is kept modulo 2^32, so only
  // the counts and the index file's size bound a pair.
  const FilePos limit = 0xFFFFFFFFu;
  FilePos indexSize = sizeof(FileHeader) + NAMELENGTH * (numVariables + numObservations);
  if (numVariables > limit || numObservations > limit || indexSize > limit) {
    errorLog << "Matrix of " << numVariables << " variables and " << numObservations
             << " observations is too large for the file format."
             << "\n";
    errorLog << errorExit;
  }
}

void initializeEmptyFile(std::string baseName, Index numVariables, Index numObservations,
                         unsigned short type, bool override) {
  dbg << "Initializing empty file '" << baseName << "', type " << type << "."
      << "\n";
  FileHeader header;
  header.type = type;
  // Wraps for large matrices: 70000 by 70000 is stored as 605032704. The file sizes are therefore
  // computed from the full product below.
  header.nelements = numVariables * numObservations;
  header.numObservations = numObservations;
  header.numVariables = numVariables;
  header.bytesPerRecord = calcDataSize(type);
  header.bitsPerRecord = header.bytesPerRecord * 8;

  // Runs before the disk is touched, so a refused size leaves an existing pair as it was.
  checkFitsFileFormat(numVariables, numObservations);
  FilePos elements = static_cast<FilePos>(numVariables) * numObservations;
  FilePos indexSize =
      sizeof(FileHeader) + NAMELENGTH * (static_cast<FilePos>(numVariables) + numObservations);

  // What a killed publication of this name left is put back or removed before it is looked at
  // (a temporary pair's own name has none: its publication swept the folder just before).
  if (!isTemporaryName(baseName)) sweepTemporaries(baseName);
  std::string indexName = baseName + INDEX_FILE_SUFFIX;
  std::string dataName = baseName + DATA_FILE_SUFFIX;
  if (headerOrDataExists(baseName)) {
    if (override) {
      dbg << "Deleting existing file" << indexName << "\n";
      // Stays in scope for both removals and ends with this block, before the new files are
      // created.
      ReplacementLock removing(baseName, baseName);
      std::remove(indexName.c_str());
      std::remove(dataName.c_str());
    } else {
      errorLog << "File '" << baseName << "' already exists."
               << "\n";
      errorLog << errorExit;
    }
  }

  std::ofstream indexOut(indexName, std::ios::out | std::ios::binary | std::ios::trunc);
  std::ofstream dataOut(dataName, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!indexOut) failedToWrite(indexName, baseName);
  if (!dataOut) failedToWrite(dataName, baseName);

  deepDbg << "Writing Tarnel header."
          << "\n";
  header.print();
  indexOut.write(reinterpret_cast<char*>(&header), sizeof header);
  FixedChar record;
  deepDbg << "Writing " << numObservations << " observations."
          << "\n";
  // Observation names come before variable names in the index file, so this order is part of the
  // format.
  writeDefaultNames(indexOut, numObservations, record);
  deepDbg << "Writing " << numVariables << " variables."
          << "\n";
  writeDefaultNames(indexOut, numVariables, record);
  indexOut.close();
  // Checked after closing because buffered bytes may reach the disk only then, and a late failure
  // shows in the stream's state.
  if (!indexOut || fileSize(indexName) != indexSize) failedToWrite(indexName, baseName);

  deepDbg << "Writing data file."
          << "\n";
  // Writing just the last byte sets the file's length, and the gap before it reads as zeros. For 3
  // variables, 4 observations and 8 bytes per element the size is 96, and the byte goes to offset
  // 95. An empty matrix has no last byte, so nothing is written.
  FilePos dataSize = elements * header.bytesPerRecord;
  if (dataSize != 0) {
    dataOut.seekp(static_cast<std::streamoff>(dataSize - 1));
    dataOut.put('\0');
  }
  deepDbg << "Closing data file"
          << "\n";
  dataOut.close();
  if (!dataOut || fileSize(dataName) != dataSize) failedToWrite(dataName, baseName);
  dbg << "File '" << baseName << "' initialized."
      << "\n";
}
