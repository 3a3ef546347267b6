/*
 * Pins down how text is counted and split, by comparing the scanners with small tables of inputs
 * and, where two routines do the same job, with each other. Files are written to a ScratchDir and
 * passed on by the path that write returns; printed text is read back through consoleText.
 * calcNumLines is the reference for countLinesOnThreads, and tokenize for WordScanner, so a change
 * to a reference shifts both sides of those checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_shim.h"
#include "foundations/logger.h"
#include "support_tools.h"
#include "text/text_scanning.h"

namespace {

TEST(TextScanning, CountsLinesAsTheLineReaderSeesThem) {
  struct Case {
    const char* content;
    Index lines;
  };
  // An unfinished last line counts, so "x" is 1 line, while a final newline opens no further one:
  // "\n" is 1, not 2. Empty lines count too.
  const Case cases[] = {
      {"1 2\n3 4\n5 6\n", 3},
      {"1 2\n3 4\n5 6", 3},
      {"1 2\n\n3 4\n5 6\n", 4},
      {"a\n\nb", 3},
      {"\n", 1},
      {"", 0},
      {"x", 1},
      {"\r\n\r\n", 2},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    EXPECT_EQ(calcNumLines(dir.write("t.txt", c.content)), c.lines) << "content: " << c.content;
  }
  EXPECT_EQ(calcNumLines(dir.path("missing.txt")), 0u);
}

TEST(TextScanning, CountsLinesAcrossReadChunks) {
  ScratchDir dir;
  // 3145728 bytes with a newline at index 99, 199 and so on hold 31457 of them; the 28 bytes left
  // over and "tail" make one unfinished line, 31458 in all.
  std::string content(3 << 20, 'x');
  for (std::size_t i = 99; i < content.size(); i += 100) content[i] = '\n';
  content += "tail";
  EXPECT_EQ(calcNumLines(dir.write("big.txt", content)), (3u << 20) / 100 + 1);
}

TEST(TextScanning, CountsLinesOnThreadsAsCalcNumLines) {
  ScratchDir dir;
  // Large enough to be read in parts; lines of every length, empty ones, newlines at the ends
  // of parts, and with and without a last newline.
  std::string content;
  for (std::size_t k = 0; content.size() < (18u << 20); ++k)
    content += std::string(k % 701, 'x') + "\n";
  // Relative to the bare content, these tails add no line, one unfinished line and two empty
  // lines.
  for (const std::string& tail : {std::string(), std::string("last"), std::string("\n\n")}) {
    const std::string file = dir.write("big.txt", content + tail);
    const Index expected = calcNumLines(file);
    for (Index threads : {1u, 2u, 3u, 8u}) {
      EXPECT_EQ(countLinesOnThreads(file, threads), expected) << threads << " tail " << tail;
    }
  }
  for (const char* small : {"", "\n", "a", "a\nb"}) {
    const std::string file = dir.write("small.txt", small);
    EXPECT_EQ(countLinesOnThreads(file, 4), calcNumLines(file)) << small;
  }
  EXPECT_EQ(countLinesOnThreads(dir.path("missing.txt"), 4), 0u);
}

TEST(TextScanning, CountsWordsOfTheFirstLineOnly) {
  struct Case {
    const char* content;
    Index words;
  };
  // A carriage return does not separate words: "a\rb c\r\n" gives "a\rb" and "c\r". An empty first
  // line gives 0 although words follow below it.
  const Case cases[] = {
      {"  id\t\tx   y \n1 2 3 4 5\n", 3},
      {"\n1 2 3\n", 0},
      {"", 0},
      {"a\rb c\r\n", 2},
      {"single", 1},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    EXPECT_EQ(calcNumWordsInFirstLine(dir.write("t.txt", c.content)), c.words)
        << "content: " << c.content;
  }
  EXPECT_EQ(calcNumWordsInFirstLine(dir.path("missing.txt")), 0u);
}

TEST(TextScanning, TokenizeAppendsMaximalRunsOutsideTheDelimiters) {
  struct Case {
    std::string text;
    std::string delimiters;
    std::vector<std::string> words;
  };
  // With no delimiters the whole text is one word, spaces included.
  const Case cases[] = {
      {" a  b\tc ", " \t", {"a", "b", "c"}},
      {"abc", " \t", {"abc"}},
      {"", " \t", {}},
      {" \t \t", " \t", {}},
      {"x\ry\f z\v", " \t", {"x\ry\f", "z\v"}},
      {" a b ", "", {" a b "}},
      {"a,,b;c", ",;", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words;
    tokenize(c.text, words, c.delimiters);
    EXPECT_EQ(words, c.words) << "text: " << c.text;
  }
}

TEST(TextScanning, TokenizeKeepsWhatTheVectorHeld) {
  std::vector<std::string> words = {"p", "q"};
  tokenize(" a  b\tc ", words, " \t");
  EXPECT_EQ(words, (std::vector<std::string>{"p", "q", "a", "b", "c"}));
}

TEST(TextScanning, WordScannerFindsTheWordsTokenizeFinds) {
  const std::string texts[] = {" a  b\tc ", "abc",        "",
                               " \t",       "x\ry z\v\n", std::string("a\0b c", 5)};
  // One scanner serves all texts, so a scan must leave nothing behind for the next.
  WordScanner scanner(" \t");
  for (const std::string& text : texts) {
    std::vector<std::string> expected;
    tokenize(text, expected, " \t");
    std::vector<std::string> found;
    // Words arrive as a start and a length, which keeps the zero byte in "a\0b" from ending that
    // word early.
    scanner.scan(text.data(), text.size(),
                 [&](const char* start, std::size_t length) { found.emplace_back(start, length); });
    EXPECT_EQ(found, expected) << "text: " << text;
  }
}

TEST(TextScanning, MessageOnOffPrintsOnMsgWithoutLineEnd) {
  const std::pair<int, const char*> cases[] = {{0, "OFF"}, {1, "ON"}, {-7, "ON"}};
  for (const auto& c : cases) {
    clearConsole();
    messageOnOff(c.first);
    EXPECT_EQ(consoleText(), c.second);
  }
  clearConsole();
  // msg is shared with other tests, so it is switched on again before the check.
  msg.enabled = false;
  messageOnOff(1);
  msg.enabled = true;
  EXPECT_EQ(consoleText(), "");
}

}  // namespace
