/*
 * Checks the conversion between double, the type callers work in here, and the element types a
 * matrix stores. MemoryMatrix keeps the raw elements; writeVariableAs and writeElementAs convert
 * on the way in, readVariableAs and readElementAs on the way out, and performCast is also called
 * directly. Each integer type gives up one value as a sentinel for missing, so stored values are
 * inspected raw as well as through the templates. A loss prints one warning, guarded by a flag the
 * matrix keeps, which is why fresh matrices and a cleared console matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "console_shim.h"
#include "foundations/element_types.h"
#include "foundations/logger.h"
#include "support_element_value.h"
#include "support_error_exit.h"
#include "support_memory_matrix.h"

#if defined(__SANITIZE_ADDRESS__)
// The allocation-failure tests ask for more memory than exists and expect a null answer.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

const std::string lossWarning(const std::string& typeName) {
  return "Loss of precision / loss of data during conversion from DOUBLE to " + typeName +
         ".\nFuther conversion warnings omitted.\n";
}

// The stored element read back at its own type, widened.
double rawValue(MemoryMatrix& m, Index var, Index obs) {
  // Goes past readElementAs, so a sentinel shows as its number, such as 2147483647 for INT, and
  // not as NaN.
  return storedValue(m.element(var, obs), m.getElementType());
}

struct TypedAccess : ::testing::Test {
  void SetUp() override { clearConsole(); }
};

struct WriteCase {
  unsigned short type;
  double value;
  double stored;
  bool warns;
};

TEST_F(TypedAccess, WritesConvertTruncateAndWarnOnLoss) {
  const double inf = std::numeric_limits<double>::infinity();
  // Fractions are cut towards zero and integers wrap at the width of the type: 70000 - 65536 =
  // 4464, 40000 - 65536 = -25536, -129 + 256 = 127. Writing the sentinel's own number, such as 127
  // to CHAR, warns as well, because it would read back as missing. For FLOAT a rounded value is a
  // loss, so 0.1 warns and 0.5 does not.
  const WriteCase cases[] = {
      {INT, 2.5, 2, true},
      {INT, -2.5, -2, true},
      {INT, -2147483648.0, -2147483648.0, false},
      {INT, 2147483647.0, 2147483647.0, true},
      {UNSIGNED_SHORT_INT, 70000, 4464, true},
      {UNSIGNED_SHORT_INT, -1, 65535, true},
      {UNSIGNED_SHORT_INT, 65535, 65535, true},
      {UNSIGNED_SHORT_INT, 65534, 65534, false},
      {SHORT_INT, -32768, -32768, false},
      {SHORT_INT, 40000, -25536, true},
      {UNSIGNED_INT, -1, 4294967295.0, true},
      {UNSIGNED_INT, 4294967294.0, 4294967294.0, false},
      {UNSIGNED_INT, 4294967296.0 + 7, 7, true},
      {CHAR, 127, 127, true},
      {CHAR, -128, -128, false},
      {CHAR, -129, 127, true},
      {UNSIGNED_CHAR, 255, 255, true},
      {UNSIGNED_CHAR, 300, 44, true},
      {FLOAT, 0.1, static_cast<float>(0.1), true},
      {FLOAT, 0.5, 0.5, false},
      {FLOAT, 1e300, inf, true},
      {FLOAT, -inf, -inf, false},
      {DOUBLE, 1e300, 1e300, false},
      {DOUBLE, -inf, -inf, false},
      // Beyond the intermediate integer nothing represents the value: stored as missing.
      {INT, 1e10, 2147483647.0, true},
      {UNSIGNED_SHORT_INT, -inf, 65535, true},
      {UNSIGNED_INT, 1e19, 4294967295.0, true},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(dataTypeToString(c.type) + " " + std::to_string(c.value));
    clearConsole();
    // Each case needs a new matrix, since a castWarningIssued left set would silence the next
    // warning.
    MemoryMatrix m(1, 1, c.type);
    double value = c.value;
    m.writeElementAs(0, 0, value);
    EXPECT_EQ(rawValue(m, 0, 0), c.stored);
    EXPECT_EQ(consoleText(), c.warns ? lossWarning(dataTypeToString(c.type)) : "");
    EXPECT_EQ(m.castWarningIssued, c.warns);
  }
}

TEST_F(TypedAccess, NaNBecomesTheSentinelSilentlyAndReadsBackAsNaN) {
  // Relies on the type codes being consecutive from UNSIGNED_SHORT_INT to UNSIGNED_CHAR.
  for (unsigned short type = UNSIGNED_SHORT_INT; type <= UNSIGNED_CHAR; ++type) {
    SCOPED_TRACE(dataTypeToString(type));
    MemoryMatrix m(1, 2, type);
    // All the types represent 1 exactly, so a warning could come from NaN alone.
    std::vector<double> column = {NaN, 1};
    m.writeVariableAs(0, column.data());
    EXPECT_TRUE(checkNan(m.element(0, 0), type));
    std::vector<double> back(2, 0.0);
    m.readVariableAs(0, back.data());
    EXPECT_TRUE(std::isnan(back[0]));
    EXPECT_EQ(back[1], 1.0);
    EXPECT_FALSE(m.castWarningIssued);
  }
  MemoryMatrix m(1, 1, INT);
  EXPECT_EQ(m.getRaw<int>(0, 0), 0);
  double value = NaN;
  m.writeElementAs(0, 0, value);
  EXPECT_EQ(m.getRaw<int>(0, 0), 2147483647);
  EXPECT_EQ(consoleText(), "");
}

TEST_F(TypedAccess, ReadsWidenExactlyAndOnlyTheSentinelIsMissing) {
  // In these matrices observation 0 holds a value that must survive the widening, and observation
  // 1 one that must read as missing.
  MemoryMatrix uint(1, 2, UNSIGNED_INT);
  uint.setRaw<unsigned int>(0, 0, 4294967294u);
  uint.setRaw<unsigned int>(0, 1, 4294967295u);
  MemoryMatrix int32(1, 2, INT);
  int32.setRaw<int>(0, 0, -2147483647 - 1);
  int32.setRaw<int>(0, 1, 2147483647);
  MemoryMatrix chars(1, 2, CHAR);
  // The same byte 0x80 is -128 as CHAR here and 128 as UNSIGNED_CHAR below.
  chars.setRaw<unsigned char>(0, 0, 0x80);
  chars.setRaw<unsigned char>(0, 1, 127);
  MemoryMatrix uchars(1, 2, UNSIGNED_CHAR);
  uchars.setRaw<unsigned char>(0, 0, 0x80);
  uchars.setRaw<unsigned char>(0, 1, 255);
  MemoryMatrix shorts(1, 2, SHORT_INT);
  shorts.setRaw<short>(0, 0, -32768);
  shorts.setRaw<short>(0, 1, 32767);
  MemoryMatrix floats(1, 2, FLOAT);
  floats.setRaw<float>(0, 0, 0.1f);
  // Set by its bits: an exponent of all ones with a nonzero fraction is NaN whatever the remaining
  // bits are, so the float and double checks must accept more than one NaN pattern.
  floats.setRaw<std::uint32_t>(0, 1, 0x7FC00123u);
  MemoryMatrix doubles(1, 2, DOUBLE);
  doubles.setRaw<double>(0, 0, -0.25);
  doubles.setRaw<std::uint64_t>(0, 1, 0x7FF00000000007A2ull);

  struct ReadCase {
    MemoryMatrix* matrix;
    double first;
  } cases[] = {{&uint, 4294967294.0}, {&int32, -2147483648.0}, {&chars, -128.0}, {&uchars, 128.0},
               {&shorts, -32768.0},   {&floats, double(0.1f)}, {&doubles, -0.25}};
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(dataTypeToString(c.matrix->getElementType()));
    double column[2] = {0, 0};
    c.matrix->readVariableAs(0, column);
    // For floats the expected value is the widened 0.1f, which differs from the double 0.1.
    EXPECT_EQ(column[0], c.first);
    EXPECT_TRUE(std::isnan(column[1]));
    double element = 0;
    c.matrix->readElementAs(0, 0, element);
    EXPECT_EQ(element, c.first);
    c.matrix->readElementAs(0, 1, element);
    EXPECT_TRUE(std::isnan(element));
    // Both observations came through a single read of the whole variable, not one read per
    // element.
    EXPECT_EQ(c.matrix->readVariableCalls, 1);
    EXPECT_EQ(c.matrix->readElementCalls, 2);
  }
  EXPECT_EQ(consoleText(), "");
}

TEST_F(TypedAccess, OneWarningPerMatrixObject) {
  MemoryMatrix first(2, 3, INT);
  // Two of these values lose their fraction, yet the warning may appear just once.
  std::vector<double> column = {1, 2.5, 3.7};
  first.writeVariableAs(0, column.data());
  EXPECT_EQ(first.getRaw<int>(0, 1), 2);
  EXPECT_EQ(first.getRaw<int>(0, 2), 3);
  EXPECT_EQ(consoleText(), lossWarning("INT"));
  double more = 7.9;
  first.writeElementAs(1, 0, more);
  first.writeVariableAs(1, column.data());
  EXPECT_EQ(first.getRaw<int>(1, 2), 3);
  // Later losses still truncate but add no text.
  EXPECT_EQ(consoleText(), lossWarning("INT"));
  EXPECT_EQ(first.writeVariableCalls, 2);
  EXPECT_EQ(first.writeElementCalls, 1);

  clearConsole();
  // The flag belongs to the object, so a second matrix warns again; 256 wraps to 0 in 8 bits.
  MemoryMatrix second(1, 1, UNSIGNED_CHAR);
  double big = 256;
  second.writeElementAs(0, 0, big);
  EXPECT_EQ(second.getRaw<unsigned char>(0, 0), 0);
  EXPECT_EQ(consoleText(), lossWarning("UNSIGNED_CHAR"));
}

TEST_F(TypedAccess, PerformCastSharesTheCallersFlag) {
  bool warned = false;
  char element[4];
  double value = 1.5;
  performCast(element, value, INT, warned);
  EXPECT_TRUE(warned);
  clearConsole();
  // A flag that is already set keeps the next loss quiet, but 9.5 is still cut to 9.
  warned = true;
  value = 9.5;
  performCast(element, value, SHORT_INT, warned);
  short stored;
  std::memcpy(&stored, element, sizeof stored);
  EXPECT_EQ(stored, 9);
  EXPECT_EQ(consoleText(), "");
  double back = 0;
  performCast(back, element, SHORT_INT, warned);
  EXPECT_EQ(back, 9.0);
}

TEST_F(TypedAccess, UnknownTypeFailsWithoutStoring) {
  const std::string message = "file contains data of unknown type 9\n";
  // NaN is tried too, because it is stored as a sentinel, and an unknown type has none to offer.
  for (double value : {1.0, NaN}) {
    clearConsole();
    bool warned = false;
    // The filler makes a store visible: after the failure the first byte must still be 0xCD.
    unsigned char element[8] = {0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD};
    expectErrorExit([&] { performCast(element, value, 9, warned); });
    EXPECT_EQ(consoleText(), message);
    EXPECT_EQ(element[0], 0xCD);
  }
  clearConsole();
  bool warned = false;
  char element[8] = {};
  double out = 5;
  expectErrorExit([&] { performCast(out, element, 9, warned); });
  EXPECT_EQ(consoleText(), message);
  EXPECT_EQ(out, 5);
}

TEST_F(TypedAccess, FailuresOfTheMatrixEndTheTemplates) {
  MemoryMatrix m(1, 2, DOUBLE);
  m.readOnly = true;
  std::vector<double> column = {1, 2};
  // Writes fail because of readOnly, reads because of an index past the end: variable 1 of 1 and
  // observation 2 of 2. Neither may change column or the stored elements.
  expectErrorExit([&] { m.writeVariableAs(0, column.data()); });
  expectErrorExit([&] { m.writeElementAs(0, 1, column[0]); });
  expectErrorExit([&] { m.readVariableAs(1, column.data()); });
  expectErrorExit([&] { m.readElementAs(0, 2, column[0]); });
  EXPECT_EQ(column, (std::vector<double>{1, 2}));
  EXPECT_EQ(m.getRaw<double>(0, 0), 0.0);
}

TEST_F(TypedAccess, WriteElementAsTracesOnDeepDbg) {
  MemoryMatrix m(2, 3, FLOAT);
  deepDbg.enabled = true;
  // FLOAT holds 2.5 exactly, so no loss warning mixes with the trace.
  double value = 2.5;
  m.writeElementAs(1, 2, value);
  deepDbg.enabled = false;
  EXPECT_EQ(consoleText(),
            "AbstractMatrix.writeElementAs(1,2,2.5)Alloc getElementSize() = 4\nPerform cast\n");
  EXPECT_EQ(m.getRaw<float>(1, 2), 2.5f);
}

// Claims a variable larger than the address space, so that no buffer for it can exist.
struct HugeMatrix : MemoryMatrix {
  // The base holds a single element; only the reported sizes are huge, 4294967295 * 65535 or about
  // 2.8e14 bytes, a product that needs 64 bits.
  HugeMatrix() : MemoryMatrix(1, 1, DOUBLE) {}
  Index getNumObservations() override { return 4294967295u; }
  unsigned short getElementSize() override { return 65535; }
};

TEST_F(TypedAccess, FailedVariableBufferIsReportedBeforeAnyTransfer) {
  HugeMatrix m;
  double values[1] = {1};
  expectErrorExit([&] { m.readVariableAs(0, values); });
  EXPECT_EQ(consoleText(), "readVariableAs allocation error\n");
  clearConsole();
  expectErrorExit([&] { m.writeVariableAs(0, values); });
  EXPECT_EQ(consoleText(), "writeVariableAs allocation error");
  EXPECT_EQ(m.readVariableCalls, 0);
  EXPECT_EQ(m.writeVariableCalls, 0);
  EXPECT_EQ(values[0], 1);
}

}  // namespace
