#include "text_scanning.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "../foundations/logger.h"
#include "../foundations/work_threads.h"
#include "../storage/file_format.h"

namespace {

constexpr std::size_t countChunkBytes = 1 << 20;

}  // namespace

// A line ends with a newline or with the end of the file, so the count is the number of
// newlines plus one for a last line that lacks its newline. Counting newlines in chunks gives
// exactly what reading line by line gives, without holding a line of unbounded length.
Index calcNumLines(std::string fileName) {
  std::ifstream in(fileName);
  if (!in) return 0;
  std::vector<char> chunk(countChunkBytes);
  Index lines = 0;
  char last = '\n';
  while (in) {
    in.read(chunk.data(), countChunkBytes);
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    const char* const end = chunk.data() + got;
    for (const char* p = chunk.data();
         (p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr; ++p) {
      ++lines;
    }
    last = chunk[got - 1];
  }
  if (last != '\n') ++lines;
  return lines;
}

namespace {

// Newlines in bytes [from, to) of a file, or -1 when it can not be read.
long long newlinesIn(const std::string& fileName, FilePos from, FilePos to) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in || !in.seekg(static_cast<std::streamoff>(from))) return -1;
  std::vector<char> chunk(countChunkBytes);
  long long lines = 0;
  for (FilePos at = from; at < to;) {
    const std::size_t want = static_cast<std::size_t>(std::min<FilePos>(to - at, countChunkBytes));
    in.read(chunk.data(), static_cast<std::streamsize>(want));
    if (static_cast<std::size_t>(in.gcount()) != want) return -1;
    const char* const end = chunk.data() + want;
    for (const char* p = chunk.data();
         (p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr; ++p) {
      ++lines;
    }
    at += want;
  }
  return lines;
}

}  // namespace

Index countLinesOnThreads(const std::string& fileName, Index threads) {
  const FilePos size = fileSize(fileName);
  const Index parts = static_cast<Index>(
      std::clamp<FilePos>(size / (4 * countChunkBytes), 1, std::max<Index>(threads, 1)));
  if (parts == 1) return calcNumLines(fileName);
  std::vector<long long> counts(parts, -1);
  runParts(parts, [&](Index part) {
    counts[part] = newlinesIn(fileName, size * part / parts, size * (part + 1) / parts);
  });
  long long lines = 0;
  for (long long count : counts) {
    // A file that changed or could not be read is counted the plain way.
    if (count < 0) return calcNumLines(fileName);
    lines += count;
  }
  std::ifstream in(fileName, std::ios::binary);
  char last = '\n';
  if (!in.seekg(static_cast<std::streamoff>(size - 1)) || !in.get(last)) {
    return calcNumLines(fileName);
  }
  return static_cast<Index>(lines + (last != '\n' ? 1 : 0));
}

Index calcNumWordsInFirstLine(std::string fileName) {
  std::ifstream in(fileName);
  std::string line;
  if (in) std::getline(in, line);
  std::vector<std::string> words;
  tokenize(line, words, " \t");
  return static_cast<Index>(words.size());
}

void tokenize(const std::string& text, std::vector<std::string>& words,
              const std::string& delimiters) {
  std::string::size_type start = text.find_first_not_of(delimiters, 0);
  std::string::size_type end = text.find_first_of(delimiters, start);
  while (start != std::string::npos || end != std::string::npos) {
    words.push_back(text.substr(start, end - start));
    start = text.find_first_not_of(delimiters, end);
    end = text.find_first_of(delimiters, start);
  }
}

void messageOnOff(int value) { msg << (value != 0 ? "ON" : "OFF"); }

WordScanner::WordScanner(const std::string& delimiters) {
  for (char c : delimiters) delimiter[static_cast<unsigned char>(c)] = true;
}
