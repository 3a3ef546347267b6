/*
 * Checks the lowest layer: loggers and the sink their reports go to, the codes of the element
 * types, missing values, and the conversion between text and raw elements. Logger tests start from
 * an empty captured console and compare its exact text; the element tests have no such fixture, so
 * those that read the console clear it themselves. Loggers such as dbg and the installed sink are
 * shared by the whole program, so a test that changes one puts it back. An error exit arrives here
 * as a thrown int.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "console_shim.h"
#include "foundations/element_types.h"
#include "foundations/logger.h"
#include "foundations/reports.h"
#include "support_element_value.h"

namespace {

// Console text would otherwise carry over from one test to the next, and these tests compare the
// whole of it.
struct LoggerTest : ::testing::Test {
  void SetUp() override { clearConsole(); }
};

TEST_F(LoggerTest, PrintsEachValueAtOnceInStreamForm) {
  Logger log = {0, true};
  log << "a % b " << 4294967295u << " " << -1 << " " << 0.1 << " " << 2.5 << " " << 1234567.0
      << "\n";
  // Numbers take the stream's default six significant digits, so 1234567.0 prints as 1.23457e+06.
  // The percent sign passes through as plain text.
  EXPECT_EQ(consoleText(), "a % b 4294967295 -1 0.1 2.5 1.23457e+06\n");
}

TEST_F(LoggerTest, DisabledLoggerPrintsNothingButChains) {
  Logger log = {1, false};
  Logger& same = log << "x" << 5 << std::string("y");
  // A disabled logger still has to return itself, or the rest of the chain would go to another
  // object.
  EXPECT_EQ(&same, &log);
  EXPECT_EQ(consoleText(), "");
}

TEST_F(LoggerTest, ErrorExitThrowsIntOneWhetherOrNotEnabled) {
  for (bool enabled : {true, false}) {
    Logger log = {2, enabled};
    try {
      // errorExit is streamed like a value but throws, even on a disabled logger: silencing the
      // output must not let code run on past an error.
      log << errorExit;
      FAIL() << "no error exit";
    } catch (int code) {
      EXPECT_EQ(code, 1);
    }
  }
  EXPECT_EQ(consoleText(), "");
}

TEST_F(LoggerTest, InitialStatesAtLoad) {
  // These flags are read as they stand when the test runs, so any test that switches a logger on
  // has to restore it, as the sink test below does with dbg.
  EXPECT_FALSE(dbg.enabled);
  EXPECT_FALSE(deepDbg.enabled);
  EXPECT_FALSE(fmDbg.enabled);
  EXPECT_FALSE(wrapperLog.enabled);
  EXPECT_TRUE(inf.enabled);
  EXPECT_TRUE(msg.enabled);
  EXPECT_TRUE(testDbg.enabled);
  EXPECT_TRUE(errorLog.enabled);
  EXPECT_EQ(errorLog.level, 2);
  EXPECT_EQ(dummy, 0);
}

// Records each piece as (kind, cause, text), as the R API's sink does.
struct PieceSink : ReportSink {
  struct Piece {
    ReportKind kind;
    WarningCause cause;
    std::string text;
  };
  std::vector<Piece> pieces;
  void write(ReportKind kind, WarningCause cause, const std::string& text) override {
    pieces.push_back(Piece{kind, cause, text});
  }
};

TEST_F(LoggerTest, ReportsReachTheInstalledSinkByKindAndNotTheConsole) {
  PieceSink sink;
  ReportSink* previous = setReportSink(&sink);
  // dbg is off by default and would send nothing to the sink, so it is switched on here and its
  // former state kept.
  const bool traceWas = dbg.enabled;
  dbg.enabled = true;
  errorLog << "bad";
  {
    // While this object lives, what goes to errorLog counts as a warning with this cause. Leaving
    // the block turns errorLog back to plain errors, which "again" checks.
    WarningScope warning(WarningCause::nameCut);
    errorLog << "cut";
  }
  msg << "step";
  dbg << "trace";
  errorLog << "again";
  dbg.enabled = traceWas;
  // The sink is a local object, so it must be uninstalled before the test returns, or later
  // reports would go through a dangling pointer.
  setReportSink(previous);
  EXPECT_EQ(consoleText(), "");
  // Five writes give six pieces, because the warning accounts for two of them.
  const std::vector<std::pair<ReportKind, WarningCause>> expected = {
      {ReportKind::error, WarningCause::none},      {ReportKind::warning, WarningCause::nameCut},
      {ReportKind::warning, WarningCause::nameCut}, {ReportKind::progress, WarningCause::none},
      {ReportKind::trace, WarningCause::none},      {ReportKind::error, WarningCause::none}};
  // This check is fatal because the loop below indexes both lists with the same i.
  ASSERT_EQ(sink.pieces.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(sink.pieces[i].kind, expected[i].first) << i;
    EXPECT_EQ(sink.pieces[i].cause, expected[i].second) << i;
  }
  // A warning opens with an empty piece, so that it never joins the error before it.
  EXPECT_EQ(sink.pieces[1].text, "");
  EXPECT_EQ(sink.pieces[2].text, "cut");
  // Back on the console, as before.
  errorLog << "shown";
  EXPECT_EQ(consoleText(), "shown");
}

TEST(ElementTypes, SentinelsWidthsAndNames) {
  // Integer types have no NaN, so each gives up its largest value as the missing mark, for example
  // 127 for CHAR and 32767 for SHORT_INT.
  EXPECT_EQ(UNSIGNED_SHORT_INT_NAN, 65535);
  EXPECT_EQ(SHORT_INT_NAN, 32767);
  EXPECT_EQ(UNSIGNED_INT_NAN, 4294967295u);
  EXPECT_EQ(INT_NAN, 2147483647);
  EXPECT_EQ(CHAR_NAN, 127);
  EXPECT_EQ(UNSIGNED_CHAR_NAN, 255);
  // Indexed by type code. Codes start at 1, so entry 0 is only a filler.
  const unsigned short widths[] = {0, 2, 2, 4, 4, 4, 8, 1, 1};
  for (unsigned short type = 1; type <= 8; ++type) {
    EXPECT_EQ(calcDataSize(type), widths[type]);
    EXPECT_EQ(dataTypeFromString(dataTypeToString(type)), type);
  }
  // Names match by exact case, and an unknown name gives 0, which is no type code.
  EXPECT_EQ(dataTypeFromString("double"), 0);
  EXPECT_EQ(dataTypeFromString("DOUBLE"), 6);
  // An unknown code throws a std::exception here, unlike calcDataSize, which throws an int.
  EXPECT_THROW(dataTypeToString(9), std::exception);
}

TEST(ElementTypes, UnknownTypeIsReportedWithErrorExit) {
  // These are the nearest codes on either side of the valid range 1 to 8.
  for (unsigned short type : {0, 9}) {
    clearConsole();
    EXPECT_THROW(calcDataSize(type), int);
    EXPECT_EQ(consoleText(), "file contains data of unknown type " + std::to_string(type) + "\n");
  }
  double value = 1;
  clearConsole();
  EXPECT_THROW(setNan(&value, 9), int);
  // A refused type must leave the caller's buffer untouched.
  EXPECT_EQ(value, 1);
  EXPECT_THROW(checkNan(&value, 0), int);
}

TEST(ElementTypes, DispatchGivesEachCodeItsOwnType) {
  for (int type = 1; type <= 8; ++type) {
    // The lambda receives a zero of the C++ type chosen for the code, and getDataType turns that
    // type back into a code, so a wrong branch in the dispatch shows up as a different number.
    const int seen = withElementType(type, [](auto element) {
      EXPECT_EQ(element, 0);
      return getDataType(element);
    });
    EXPECT_EQ(seen, type);
  }
  for (int type : {0, 9}) {
    clearConsole();
    bool called = false;
    EXPECT_THROW(withElementType(type, [&](auto) { called = true; }), int);
    EXPECT_FALSE(called);
    EXPECT_EQ(consoleText(), "file contains data of unknown type " + std::to_string(type) + "\n");
  }
}

TEST(ElementTypes, MissingValues) {
  double hostNa;
  std::uint64_t bits = 0x7FF00000000007A2ULL;  // a NaN with a payload
  // Copying the bytes keeps the bit pattern; converting the integer to double would give a large
  // ordinary number instead.
  std::memcpy(&hostNa, &bits, sizeof bits);
  EXPECT_TRUE(checkNan(hostNa));
  double written = 0;
  setNan(written);
  EXPECT_TRUE(std::isnan(written));
  // isnan ignores the sign, so the sign bit that ends up in the stored bytes needs a check of its
  // own.
  EXPECT_TRUE(std::signbit(written));
  float writtenFloat = 0;
  setNan(writtenFloat);
  EXPECT_TRUE(std::isnan(writtenFloat));
  EXPECT_TRUE(checkNan(static_cast<short>(32767)));
  // Only the top of a signed range is the missing mark; the lowest value remains ordinary data.
  EXPECT_FALSE(checkNan(static_cast<short>(-32768)));
  EXPECT_TRUE(checkNan(static_cast<unsigned char>(255)));
  EXPECT_FALSE(checkNan(static_cast<char>(-128)));
  EXPECT_TRUE(checkNan(2147483647));
  EXPECT_FALSE(checkNan(-2147483647 - 1));
}

TEST(ElementTypes, ParsesTextIntoEveryType) {
  // The prefix sets the number base, so 0x41 is 65 and 010 is octal 8. Parsing stops at the first
  // character that does not fit, so 12abc gives 12, while text without a leading number is
  // missing. 300 wraps in one unsigned byte to 300 - 256 = 44.
  struct Case {
    const char* text;
    int type;
    double expected;  // NaN: missing
  } cases[] = {
      {"NA", DOUBLE, NAN},    {"abc", INT, NAN},
      {"12abc", INT, 12},     {"300", UNSIGNED_CHAR, 44},
      {"0x41", CHAR, 65},     {"", FLOAT, NAN},
      {"  2.5", DOUBLE, 2.5}, {"010", CHAR, 8},
      {"-3", CHAR, -3},       {"65534", UNSIGNED_SHORT_INT, 65534},
      {"-7", SHORT_INT, -7},  {"4000000000", UNSIGNED_INT, 4e9},
  };
  for (const Case& c : cases) {
    // Eight bytes, the width of DOUBLE, hold an element of any type.
    unsigned char element[8] = {0};
    parseStringToArbType(c.text, c.type, element, "NA");
    bool missing = checkNan(element, c.type);
    const double value = storedValue(element, c.type);
    // NaN never equals itself, so an expected NaN selects the missing check instead of a
    // comparison.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(missing) << c.text;
    } else {
      EXPECT_FALSE(missing) << c.text;
      EXPECT_EQ(value, c.expected) << c.text;
    }
  }
  // The missing-value word wins even when it is a number.
  int element = 5;
  parseStringToArbType("0", INT, &element, "0");
  EXPECT_EQ(element, INT_NAN);
}

TEST(ElementTypes, FormatsElements) {
  double d = 1.5;
  EXPECT_EQ(bufToString(DOUBLE, reinterpret_cast<char*>(&d), "NA"), "1.500000");
  setNan(d);
  EXPECT_EQ(bufToString(DOUBLE, reinterpret_cast<char*>(&d), "NA"), "NA");
  // One-byte elements print as numbers, not as characters.
  char c = -3;
  EXPECT_EQ(bufToString(CHAR, &c, "NA"), "-3");
  c = 127;
  EXPECT_EQ(bufToString(CHAR, &c, "NA"), "NA");
  // The top bit is set, so reading this byte as signed would print -128.
  unsigned char u = 0x80;
  EXPECT_EQ(bufToString(UNSIGNED_CHAR, reinterpret_cast<char*>(&u), "NA"), "128");
  float f = 0.25f;
  EXPECT_EQ(bufToString(FLOAT, reinterpret_cast<char*>(&f), "NA"), "0.250000");
  EXPECT_THROW(bufToString(9, &c, "NA"), int);
  // The widest ordinary values of the wider integer types print in full, at their signedness.
  unsigned short us = 65534;
  EXPECT_EQ(bufToString(UNSIGNED_SHORT_INT, reinterpret_cast<char*>(&us), "NA"), "65534");
  short s = -32768;
  EXPECT_EQ(bufToString(SHORT_INT, reinterpret_cast<char*>(&s), "NA"), "-32768");
  unsigned int ui = 4294967294u;
  EXPECT_EQ(bufToString(UNSIGNED_INT, reinterpret_cast<char*>(&ui), "NA"), "4294967294");
  int i = -2147483647 - 1;
  EXPECT_EQ(bufToString(INT, reinterpret_cast<char*>(&i), "NA"), "-2147483648");
  d = -1e300;
  // The text has a sign, 301 digits, a point and six decimals: 1 + 301 + 1 + 6 = 309 characters,
  // far more than ordinary values need.
  EXPECT_EQ(bufToString(DOUBLE, reinterpret_cast<char*>(&d), "NA").size(), 309u);
}

}  // namespace
