#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "../foundations/types.h"

// A matrix is a pair of files sharing a base name: the index file (header and names) and the
// data file (elements, one variable after another).
extern const std::string INDEX_FILE_SUFFIX;  // ".tni"
extern const std::string DATA_FILE_SUFFIX;   // ".tnd"

constexpr unsigned NAMELENGTH = 32;

// One name record: at most 31 characters and a terminating NUL.
struct FixedChar {
  char name[NAMELENGTH];

  FixedChar();                         // all 32 bytes 0xAB
  FixedChar(const std::string& text);  // longer than 31 characters: warning, then cut
  FixedChar(const char* text);
};

// The first 48 bytes of an index file.
struct FileHeader {
  unsigned short type;
  unsigned short padding;
  std::uint32_t nelements;
  std::uint32_t numObservations;
  std::uint32_t numVariables;
  std::uint32_t bytesPerRecord;
  std::uint32_t bitsPerRecord;
  std::uint32_t namelength;
  std::uint32_t reserved[5];

  FileHeader();  // zeros, namelength 32
  void print();  // six lines on dbg
};

static_assert(sizeof(FileHeader) == 48, "the index file header is 48 bytes");
static_assert(sizeof(FixedChar) == NAMELENGTH, "a name record is 32 bytes");

void initializeEmptyFile(std::string baseName, Index numVariables, Index numObservations,
                         unsigned short type, bool override);
// Refuses, with a message on errorLog and the error exit, dimensions whose element count or
// index file size does not fit the header's 32-bit fields.
void checkFitsFileFormat(FilePos numVariables, FilePos numObservations);
bool headerOrDataExists(std::string baseName);
bool file_exists(std::string path);
std::string extract_base_file_name(std::string fileName);
FileHeader get_file_type(char* fileName);

// Size of a file in bytes, 0 when it cannot be obtained.
FilePos fileSize(const std::string& path);

// The path joined to the working directory when it is relative; nothing else is changed.
std::string absoluteFileName(const std::string& path);

// The name under which a pair is known process-wide: suffix stripped, path made absolute,
// so that "m", "m.tni" and "./m" are one pair.
std::string normalizedPairName(const std::string& fileName);

// Moves length bytes at the stream's position, in chunks of at most 2^31 - 1 bytes.
void blockWriteOrRead(std::fstream& stream, Index length, char* data, bool writeAction);
