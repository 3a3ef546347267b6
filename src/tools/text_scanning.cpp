#include "text_scanning.h"

#include <cstring>
#include <fstream>

#include "../foundations/logger.h"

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
