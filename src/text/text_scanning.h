#pragma once

#include <cstddef>
#include <cstring>
#include <istream>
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

// Lines of the parts of a text read in turn, each line valid until the next part is asked for:
// a line is the text up to a newline or up to the end of the input, as std::getline takes it.
class LineChunks {
 public:
  explicit LineChunks(std::istream& in) : in_(in), buffer_(chunkBytes + 1) {}

  // Calls visit(line, length) for each line completed by reading the next part of the input;
  // the byte after each line is writable. False once the input is used up.
  template <class Visit>
  bool next(Visit&& visit) {
    if (done_) return false;
    std::memmove(buffer_.data(), buffer_.data() + begin_, filled_ - begin_);
    filled_ -= begin_;
    begin_ = 0;
    // A line longer than the buffer doubles it; one byte stays free behind the text.
    if (filled_ + 1 >= buffer_.size()) buffer_.resize(buffer_.size() * 2);
    in_.read(buffer_.data() + filled_, static_cast<std::streamsize>(buffer_.size() - 1 - filled_));
    filled_ += static_cast<std::size_t>(in_.gcount());
    const bool atEnd = !in_;
    char* line = buffer_.data();
    char* const end = line + filled_;
    while (char* newline = static_cast<char*>(std::memchr(line, '\n', end - line))) {
      visit(line, static_cast<std::size_t>(newline - line));
      line = newline + 1;
    }
    begin_ = static_cast<std::size_t>(line - buffer_.data());
    if (atEnd) {
      if (line < end) visit(line, static_cast<std::size_t>(end - line));
      done_ = true;
    }
    return true;
  }

 private:
  static constexpr std::size_t chunkBytes = 4 << 20;
  std::istream& in_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t filled_ = 0;
  bool done_ = false;
};
