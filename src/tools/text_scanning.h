#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "../foundations/types.h"

Index calcNumLines(std::string fileName);
Index calcNumWordsInFirstLine(std::string fileName);
// The count of calcNumLines, the file read in parts side by side on up to `threads` threads
// when it is large.
Index countLinesOnThreads(const std::string& fileName, Index threads);
void tokenize(const std::string& text, std::vector<std::string>& words,
              const std::string& delimiters);
void messageOnOff(int value);

// Finds the words of a text as tokenize does, without building strings: a word is a maximal
// run of characters outside the delimiter set. Text import walks every data line with it.
class WordScanner {
 public:
  explicit WordScanner(const std::string& delimiters);

  // Calls visit(start, length) for each word of text[0, length), in order; start points into
  // text, so a caller holding writable text may terminate a word in place.
  template <class Char, class Visit>
  void scan(Char* text, std::size_t length, Visit&& visit) const {
    std::size_t pos = 0;
    while (true) {
      while (pos < length && isDelimiter(text[pos])) ++pos;
      if (pos == length) return;
      std::size_t start = pos;
      while (pos < length && !isDelimiter(text[pos])) ++pos;
      visit(text + start, pos - start);
    }
  }

 private:
  bool isDelimiter(char c) const { return delimiter[static_cast<unsigned char>(c)]; }

  bool delimiter[256] = {};
};
