/*
 * Checks the routines that read and print matrix elements by comparing exact bits or characters,
 * with no tolerance. For reading, word lists go through expectParsesLikeScanFormat, which gives
 * each word to parseElementText and to an ElementParser and compares the bytes the two leave
 * behind. For printing, lists of values go through expectPrintsLikePrintFormat, which sets
 * appendElementText against printedElement. The last two tests stand alone: one holds
 * appendRoundTripText against to_chars, the other reads its text back with strtod and strtof. The
 * generators have fixed seeds and live inside their functions, so the tests share no state and
 * need no order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "foundations/element_text.h"
#include "foundations/element_types.h"

// The fast word parser and element printer against the C library's scan and print formats,
// word for word and byte for byte, on generated corpora for every element type.

namespace {

// The list covers words that are cut short ("1e+", "0x"), words with junk after a valid start,
// octal and hex forms, and the two sides of each integer limit, such as 65535 and 65536. Near the
// end, a 1 with 400 zeros is too large for a double, and 400 zeros before a 1 is too small for
// one. A new parsing rule needs its border cases added here, because the generated words hit an
// exact limit only by luck.
std::vector<std::string> handPickedWords() {
  return {"",
          " ",
          "0",
          "-0",
          "+0",
          "00",
          "-",
          "+",
          "+-1",
          "--1",
          ".",
          "-.",
          ".5",
          "-.5",
          "5.",
          "+.5e1",
          "1e",
          "1e+",
          "1e-",
          "1e5",
          "1E5",
          "1e+05",
          "1.5e-3x",
          "1e5e5",
          "1.2.3",
          "12abc",
          "abc",
          "NA",
          "na",
          "nan",
          "NaN",
          "-nan",
          "nan(123)",
          "inf",
          "-inf",
          "Infinity",
          "infx",
          "0x",
          "0X",
          "0x41",
          "0xfF",
          "-0x10",
          "0x1p3",
          "0x1.8p+1",
          "0xg",
          "0x.8",
          "010",
          "08",
          "09",
          "0777",
          "-010",
          "\r5",
          "\v-7",
          "\f+8",
          "5\r",
          "127",
          "128",
          "255",
          "256",
          "300",
          "-128",
          "-129",
          "32767",
          "32768",
          "-32768",
          "-32769",
          "65535",
          "65536",
          "-1",
          "2147483647",
          "2147483648",
          "-2147483648",
          "-2147483649",
          "4294967295",
          "4294967296",
          "9223372036854775807",
          "9223372036854775808",
          "-9223372036854775808",
          "-9223372036854775809",
          "18446744073709551615",
          "18446744073709551616",
          "-18446744073709551616",
          "99999999999999999999999999",
          "0x7fffffffffffffff",
          "0x8000000000000000",
          "0xffffffffffffffff",
          "0x10000000000000000",
          "1e308",
          "1.7976931348623157e308",
          "1.7976931348623159e308",
          "1e309",
          "-1e400",
          "4.9e-324",
          "2.4e-324",
          "2.5e-324",
          "1e-330",
          "2.2250738585072011e-308",
          "3.4028235e38",
          "3.4028236e38",
          "3.5e38",
          "1.4e-45",
          "7e-46",
          "1e-50",
          "0.1",
          "0.30000000000000004",
          "123456789012345678901234567890",
          "0.000000000000000000000000000000000000001234",
          "1" + std::string(400, '0'),
          "0." + std::string(400, '0') + "1",
          "2.5",
          "1_000",
          "1,5",
          "٣"};
}

// Words built from the pieces the scan formats tell apart: leading blanks, a sign, a prefix,
// digits of every base, a point, an exponent and trailing junk.
std::vector<std::string> generatedWords(std::size_t count) {
  // The seed is fixed and the engine's sequence is set by the C++ standard, so a failing word
  // turns up again on the next run.
  std::mt19937_64 random(20261224);
  auto pick = [&](const std::vector<std::string>& pieces) {
    // The choice is uniform over the entries, so repeating an entry raises its weight: four of the
    // seven leads are empty, and most words therefore start without a blank.
    return pieces[random() % pieces.size()];
  };
  const std::vector<std::string> leads = {"", "", "", "", "\r", "\v", "\f\f"};
  const std::vector<std::string> signs = {"", "", "", "-", "+"};
  const std::vector<std::string> prefixes = {"", "", "", "", "0", "0x", "0X", "00"};
  const std::string digitChars = "0123456789abcdefABCDEF";
  const std::vector<std::string> exponents = {"", "", "", "e", "E", "e+", "e-", "p", "e0"};
  const std::vector<std::string> tails = {"", "", "", "", "x", ".", "e", "-", "abc", "\r", "9z"};
  std::vector<std::string> words;
  for (std::size_t n = 0; n < count; ++n) {
    std::string word = pick(leads) + pick(signs) + pick(prefixes);
    const bool hex = random() % 4 == 0;
    // Zero digits is a possible result, which yields bare signs and bare prefixes. The larger
    // bound gives up to 23 digits, more than a 64-bit integer can hold, so overflow is covered
    // too.
    const std::size_t intDigits = random() % (random() % 3 == 0 ? 24 : 8);
    for (std::size_t k = 0; k < intDigits; ++k) {
      // The first ten characters are the decimal digits, so a bound of 10 leaves the letters out.
      // The choice does not look at the prefix: letters may follow a word without 0x, where a
      // decimal scan has to stop early.
      word += digitChars[random() % (hex ? digitChars.size() : 10)];
    }
    if (random() % 2 == 0) {
      word += '.';
      const std::size_t fracDigits = random() % 12;
      for (std::size_t k = 0; k < fracDigits; ++k) word += digitChars[random() % 10];
    }
    const std::string exponent = pick(exponents);
    word += exponent;
    // Zero to three digits follow the marker. None leaves an unfinished exponent such as "1e-",
    // and three reach up to 999, far outside the range of a double in both directions.
    if (!exponent.empty()) {
      const std::size_t expDigits = random() % 4;
      for (std::size_t k = 0; k < expDigits; ++k) word += digitChars[random() % 10];
    }
    word += pick(tails);
    words.push_back(word);
  }
  return words;
}

template <class T>
void expectParsesLikeScanFormat(const std::vector<std::string>& words, const std::string& nan) {
  T missing;
  // The type's own missing value is given to both parsers, so a word that either of them takes as
  // missing has one expected bit pattern.
  setNan(missing);
  const char* format = parseFormats[getDataType(missing)];
  const ElementParser<T> parser(nan, missing);
  for (const std::string& word : words) {
    T expected;
    T got;
    // The two results start from different bytes. If a parser left its output untouched, or wrote
    // only part of it, the patterns 0x5A and 0xA5 would remain and the comparison would fail, so
    // both must fill the whole element even for a word that is no number.
    std::memset(&expected, 0x5A, sizeof expected);
    std::memset(&got, 0xA5, sizeof got);
    parseElementText(word.c_str(), word.size(), format, nan, missing, expected);
    parser.parse(word.c_str(), word.size(), format, got);
    // Bytes are compared because == would reject two equal NaNs and accept 0 for -0. EXPECT lets
    // the loop go on, so one run lists all the words that differ.
    EXPECT_EQ(std::memcmp(&expected, &got, sizeof(T)), 0)
        << "type " << getDataType(missing) << " word '" << word << "'";
  }
}

TEST(ElementText, ParsesEveryWordAsTheScanFormatOfEveryType) {
  std::vector<std::string> words = handPickedWords();
  const std::vector<std::string> generated = generatedWords(30000);
  words.insert(words.end(), generated.begin(), generated.end());
  // The word that stands for a missing value is varied because it can clash with the data: "0" is
  // also a valid number, and the lists contain it.
  for (const std::string nan : {"NA", "0", ""}) {
    expectParsesLikeScanFormat<unsigned short>(words, nan);
    expectParsesLikeScanFormat<short>(words, nan);
    expectParsesLikeScanFormat<unsigned int>(words, nan);
    expectParsesLikeScanFormat<int>(words, nan);
    expectParsesLikeScanFormat<float>(words, nan);
    expectParsesLikeScanFormat<double>(words, nan);
    expectParsesLikeScanFormat<char>(words, nan);
    expectParsesLikeScanFormat<unsigned char>(words, nan);
  }
}

TEST(ElementText, ParsesRandomDecimalsOfEveryLengthAsStrtod) {
  // Shortest and longer texts of random doubles and floats, the forms tables are written in.
  std::mt19937_64 random(7);
  std::vector<std::string> words;
  char text[64];
  for (int n = 0; n < 20000; ++n) {
    std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // Random bits with all exponent bits set are an infinity or a NaN, which have no decimal text;
    // they are left out here.
    if (!std::isfinite(value)) continue;
    const char* formats[] = {"%.17g", "%.6f", "%.9g", "%.3e", "%.15g"};
    // A large double needs over 300 characters with "%.6f", but snprintf stops at 63 and adds the
    // terminator. The cut text is still a run of digits, and both parsers get the same one, so it
    // serves as a long integer word.
    std::snprintf(text, sizeof text, formats[n % 5], value);
    words.push_back(text);
    // Shifting by 40 leaves 24 bits, so the value before scaling is at most 16777215. For n = 12
    // it is divided by 2^12 and printed with 12 % 8 = 4 decimals, which gives short, table-like
    // numbers beside the extreme ones above.
    std::snprintf(text, sizeof text, "%.*f", n % 8,
                  std::ldexp(static_cast<double>(bits >> 40), -(n % 30)));
    words.push_back(text);
  }
  expectParsesLikeScanFormat<double>(words, "NA");
  // The same words are read as float, though many were printed from doubles beyond its range or
  // with more digits than it holds. That tests overflow, underflow and rounding to the narrower
  // type.
  expectParsesLikeScanFormat<float>(words, "NA");
}

template <class T>
void expectPrintsLikePrintFormat(const std::vector<T>& values) {
  for (T value : values) {
    // The leading "x" shows that appendElementText adds to the string and keeps what was there; a
    // routine that assigned would lose it.
    std::string got = "x";
    appendElementText(got, value);
    EXPECT_EQ(got, "x" + printedElement(value)) << static_cast<double>(value);
  }
}

template <class T>
std::vector<T> integerCorpus() {
  std::vector<T> values = {std::numeric_limits<T>::min(),
                           std::numeric_limits<T>::max(),
                           0,
                           1,
                           static_cast<T>(-1),
                           9,
                           10,
                           99,
                           100};
  std::mt19937_64 random(3);
  // A shift of 0 to 63 bits makes short numbers as common as long ones: a shift by 60, for
  // instance, leaves 0 to 15. Without it nearly all values of the wide types would have the full
  // number of digits. The cast then keeps the low bits that fit the type.
  for (int n = 0; n < 5000; ++n) values.push_back(static_cast<T>(random() >> (random() % 64)));
  return values;
}

TEST(ElementText, PrintsEveryIntegerTypeAsItsPrintFormat) {
  expectPrintsLikePrintFormat(integerCorpus<unsigned short>());
  expectPrintsLikePrintFormat(integerCorpus<short>());
  expectPrintsLikePrintFormat(integerCorpus<unsigned int>());
  expectPrintsLikePrintFormat(integerCorpus<int>());
  expectPrintsLikePrintFormat(integerCorpus<char>());
  expectPrintsLikePrintFormat(integerCorpus<unsigned char>());
}

TEST(ElementText, PrintsFloatingPointAsPercentF) {
  // 0.0078125 and 0.0234375 are exact in binary and lie midway between two millionths, at 7812.5
  // and 23437.5. Rounding half to even gives 0.007812 and 0.023438, so a printer that rounds
  // halves upward fails on the first. The tiny negative values must keep their sign, as in
  // "-0.000000".
  std::vector<double> doubles = {0.0,
                                 -0.0,
                                 1.5,
                                 -1.5,
                                 1e-7,
                                 -1e-7,
                                 5e-7,
                                 -5e-7,
                                 4.9999999e-7,
                                 0.0078125,
                                 0.0234375,
                                 1.0 / 3,
                                 2.0 / 3,
                                 4398046.5111,
                                 4398046.511104,
                                 4.4e6,
                                 1e15,
                                 1e300,
                                 -1e300,
                                 4.9e-324,
                                 1.7976931348623157e308,
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN()};
  std::mt19937_64 random(11);
  for (int n = 0; n < 20000; ++n) {
    // Exact halves of a millionth and their neighbours, where rounding the product could slip.
    const double half = (static_cast<double>(random() % 100000000) + 0.5) / 1e6;
    doubles.push_back(half);
    doubles.push_back(std::nextafter(half, 0.0));
    doubles.push_back(std::nextafter(half, 1e9));
    // An odd numerator k gives k times 7812.5 millionths, a true tie held exactly by the double.
    // The halves above are mostly inexact once divided by 1e6, so they test the other situation, a
    // value just beside a tie.
    doubles.push_back(static_cast<double>(random() % 1000000) / 128.0);
    doubles.push_back(
        std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 80)));
    std::uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    // Infinities and NaNs stay in this list, since the comparison is made on text and not on
    // numbers.
    doubles.push_back(any);
    doubles.push_back(-std::round(any * 1e4) / 1e4);
  }
  expectPrintsLikePrintFormat(doubles);
  std::vector<float> floats = {0.25f, -0.0f, 1e-7f, 3.4028235e38f, 1e-45f};
  for (int n = 0; n < 20000; ++n) {
    std::uint32_t bits = static_cast<std::uint32_t>(random());
    float any;
    std::memcpy(&any, &bits, sizeof any);
    floats.push_back(any);
    floats.push_back(static_cast<float>(doubles[n]));
  }
  expectPrintsLikePrintFormat(floats);
}

}  // namespace

// The fast shortest form is to_chars's own, byte for byte: decimals of every length at every
// scale, integers with trailing zeros, the neighbours of powers of ten and random bits.
TEST(ElementText, ShortestDecimalIsToCharsText) {
  std::vector<double> values = {1e-5,
                                0.0001,
                                0.001,
                                0.01,
                                0.1,
                                1,
                                10,
                                123000,
                                1e10,
                                1e14,
                                9e14,
                                1e15,
                                0.5,
                                0.25,
                                1.0 / 3,
                                2.0 / 3,
                                9.9999,
                                99.5,
                                1e-6,
                                0.123,
                                5e-5,
                                7e13,
                                123456789012345.0};
  // Each step multiplies the last result, so power may drift from the exact power of ten; the
  // neighbours are those of the drifted value. They need many digits right where the exponent
  // changes.
  for (double power = 1e-6; power < 1e16; power *= 10) {
    values.push_back(std::nextafter(power, 0.0));
    values.push_back(std::nextafter(power, 1e300));
  }
  std::mt19937_64 random(7);
  for (int n = 0; n < 200000; ++n) {
    const int decimals = static_cast<int>(random() % 16);
    const double whole = static_cast<double>(random() % 10000000000000000ULL);
    const double scale = std::pow(10.0, static_cast<int>(random() % 24) - 8);
    // Rounding sets how many digits remain. With whole = 1234567890123456 and decimals = 12 the
    // quotient rounds to 1235, and a scale of 100 then gives 1235 * 100 / 1e6 = 0.1235. The scale
    // runs from 1e-8 to 1e15.
    values.push_back(std::round(whole / std::pow(10.0, decimals)) * scale / 1e6);
    std::uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
  }
  for (double value : values) {
    for (double signedValue : {value, -value}) {
      char expected[48];
      // to_chars writes no terminator, so the expected string is built from the start and the
      // returned end. The shortest text of a double fits well within 48 characters.
      char* end = std::to_chars(expected, expected + sizeof expected, signedValue).ptr;
      std::string got;
      appendRoundTripText(got, signedValue, 0);
      ASSERT_EQ(got, std::string(expected, end)) << signedValue;
    }
  }
}

// The round-trip text of a double reads back to the same bits; that of a FLOAT reads back both
// to the double it widens to and, read as a FLOAT, to itself.
TEST(ElementText, RoundTripTextReadsBackToTheSameValue) {
  std::vector<double> doubles = {0.1,
                                 1.0 / 3,
                                 -0.0,
                                 1e-300,
                                 1e300,
                                 5e-324,
                                 2.2250738585072009e-308,
                                 std::numeric_limits<double>::max(),
                                 -123456789.125,
                                 1e22,
                                 1e-7};
  std::uint64_t bits = 0x9E3779B97F4A7C15ULL;
  for (int n = 0; n < 2000; ++n) {
    // Unsigned arithmetic wraps modulo 2^64 by definition, so this step gives the same bits on
    // every platform.
    bits = bits * 6364136223846793005ULL + 1442695040888963407ULL;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value)) doubles.push_back(value);
  }
  for (double value : doubles) {
    std::string text;
    appendRoundTripText(text, value, 0);
    const double back = std::strtod(text.c_str(), nullptr);
    // Comparing bytes makes the sign of -0.0 count, which == would let pass.
    EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
    const float narrow = static_cast<float>(value);
    if (!std::isfinite(narrow)) continue;
    text.clear();
    appendRoundTripText(text, narrow, 0);
    // The shortest text that identifies a float is not enough here. For 0.1f that is "0.1", which
    // strtod reads as the double 0.1, whereas the float widens to about 0.10000000149. The text
    // must carry the digits of the widened value.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), static_cast<double>(narrow)) << text;
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), narrow) << text;
  }
  struct Case {
    double value;
    int digits;
    const char* text;
  };
  // A digits value of 0 asks for the shortest text that reads back, and 3 asks for three
  // significant digits, so 123456 becomes 1.23e+05.
  const Case cases[] = {
      {1.0 / 0.0, 0, "Inf"}, {-1.0 / 0.0, 0, "-Inf"}, {-0.0, 0, "-0"},        {2, 0, "2"},
      {1.0 / 3, 3, "0.333"}, {1e300, 0, "1e+300"},    {123456, 3, "1.23e+05"}};
  for (const Case& c : cases) {
    std::string text;
    appendRoundTripText(text, c.value, c.digits);
    EXPECT_EQ(text, c.text);
  }
  std::string text;
  // A char is printed as the number -3 and not as a character. The second call appends 4294967294
  // to the same string, hence the joined text.
  appendRoundTripText(text, static_cast<char>(-3), 0);
  appendRoundTripText(text, std::numeric_limits<unsigned int>::max() - 1, 0);
  EXPECT_EQ(text, "-34294967294");
}
