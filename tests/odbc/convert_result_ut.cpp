// Conversion of results to application types: every cell of the table of column type by
// application type as a table of cases (value, buffer, return code, SQLSTATE, native code,
// bytes and indicator), then the character copy in pieces, the buffer lengths and null
// pointers that must be refused, bind offsets, NULL values and the check-only mode.
#include <climits>
#include <memory>

#include "convert_test_support.h"
#include "tests/support/decimal_comma_locale.h"

namespace zuktest {
namespace {

using namespace zuk::odbc;

// No case can expect this value by accident: the real indicators here are lengths of zero or more,
// or SQL_NULL_DATA, which is -1.
constexpr SQLLEN kAny = LLONG_MIN;  // the indicator is not checked
// A case with this expectation compares zero bytes, so it says nothing about whether the buffer
// was written. Where that matters, the case lists the bytes (zeros after some failures) or the
// test looks for the 0xEE fill.
const ByteString kNone;             // no bytes are checked

// The tables fill this aggregate by position, so a new field belongs at the end with a default, as
// `row` has. Put anywhere else, it would shift the values of every case. The native code is
// compared only when rc is not 0, so the 0 in the successful cases is just a filler.
struct Cell {
  const char* name;
  Value source;
  int16_t cType;
  int64_t room;  // the buffer's length (its exact size)
  int rc;
  const char* state;
  int32_t native;
  ByteString bytes;  // the first bytes the buffer must hold
  SQLLEN indicator;
  std::shared_ptr<RowMessage> row = nullptr;
};

// Builds the row block as the server would send it, for conversions that take the column's bytes
// from there and not from the unpacked value. The pointer is shared because the cases are copied
// from the initializer list into the vector, which a unique_ptr would not allow.
std::shared_ptr<RowMessage> row(uint16_t type, uint16_t len, const ByteString& wire) {
  return std::make_shared<RowMessage>(type, len, wire);
}

// Lays out the 19 bytes expected for SQL_C_NUMERIC: precision, scale, sign (1 for plus or zero, 0
// for minus), then a 16-byte magnitude with the lowest byte first. For example, 12345 is 0x3039
// and gives 0x39, 0x30 and fourteen zero bytes.
ByteString numeric(int precision, int scale, int sign, uint64_t value) {
  ByteString out{static_cast<uint8_t>(precision), static_cast<uint8_t>(scale),
                 static_cast<uint8_t>(sign)};
  // The value has only 8 bytes, and shifting a uint64_t by 64 bits or more is undefined, so the
  // upper half is filled with zeros without shifting.
  for (int i = 0; i < 16; ++i) out.push_back(i < 8 ? static_cast<uint8_t>(value >> 8 * i) : 0);
  return out;
}

// Runs each case twice, once through the plain conversion and once through delivery to a bound
// column, so a change that makes the two paths differ shows up in every table. The checks are
// EXPECTs carrying the case's name: one wrong cell is reported and the rest still run.
void runCells(const std::vector<Cell>& cells) {
  for (const Cell& c : cells) {
    // Each case gets a new buffer of exactly the stated length, so no bytes, indicator or piece
    // offset carry over from the case before.
    Buffer buffer(c.room);
    ConvertTarget target = buffer.target(c.cType);
    const Outcome o = convert(c.source, target, nullptr, c.row.get());
    EXPECT_EQ(c.rc, o.rc) << c.name;
    EXPECT_EQ(std::string(c.state), o.state) << c.name;
    if (c.rc != 0) {
      EXPECT_EQ(c.native, o.native) << c.name;
    }
    // Only as many bytes as the case lists are compared, so a longer result would pass here. It is
    // the indicator and, for text, the zero byte added by nul() that pin the end of the value.
    EXPECT_EQ(c.bytes, buffer.prefix(c.bytes.size())) << c.name;
    if (c.indicator != kAny) {
      EXPECT_EQ(c.indicator, buffer.indicator) << c.name;
    }
    // A bound column's delivery gives every cell exactly as the table does.
    expectDeliveryAsTheTable(c.source, c.cType, c.room, nullptr, c.row.get(), c.name);
  }
}

// This SQLSTATE comes with two native codes: kNativeUnsupported for a pair the conversion does not
// offer, and kNativeRawBinary for raw binary asked of a column that cannot give it. The cases
// therefore always name the native code too.
const char* const X = "HYC00";  // X1 and X2
const char* const BIN = "07006";
const char* const RANGE = "22003";
// The underscore is needed because NAN is a macro of <cmath>, which would replace the plain name.
const char* const NAN_ = "22018";

// Text needs one byte more than its length for the terminator. The ten characters of the date fit
// in 11 bytes; in 10 bytes only nine arrive, with return code 1 and 01004, while the indicator
// still reports the full 10 so that the application can see what it missed.
TEST(ResultTable, DateTimeAndTimestampColumns) {
  const Value date = fixed(385, "2024-01-31");
  // The same date in EBCDIC. The BINARY case must return these bytes and not the unpacked text,
  // which shows that the conversion reads the row block.
  const auto wire = row(385, 10, ebcdic("2024-01-31"));
  // A date is no number, yet the failed conversion still writes: DATE to LONG expects four zero
  // bytes and the source length 10 in the indicator, and DATE to SHORT expects two zero bytes. The
  // buffer starts out filled with 0xEE, so these zeros can only come from the conversion.
  const std::vector<Cell> cells = {
      {"DATE to CHAR", date, SQL_C_CHAR, 16, 0, "", 0, nul("2024-01-31"), 10},
      {"DATE to CHAR, just fitting", date, SQL_C_CHAR, 11, 0, "", 0, nul("2024-01-31"), 10},
      {"DATE to CHAR, cut", date, SQL_C_CHAR, 10, 1, "01004", kNativeTruncated, nul("2024-01-3"), 10},
      {"TIME to CHAR", fixed(389, "12.30.00"), SQL_C_CHAR, 9, 0, "", 0, nul("12.30.00"), 8},
      {"TIMESTAMP to DEFAULT", fixed(393, "2024-01-31-12.30.00.000000"), SQL_C_DEFAULT, 27, 0, "",
       0, nul("2024-01-31-12.30.00.000000"), 26},
      {"DATE to NUMERIC", date, SQL_C_NUMERIC, 19, -1, X, kNativeUnsupported, kNone, kAny},
      {"DATE to LONG", date, SQL_C_LONG, 4, -1, NAN_, kNativeNotNumber, {0, 0, 0, 0}, 10},
      {"DATE to SLONG", date, SQL_C_SLONG, 4, -1, NAN_, kNativeNotNumber, kNone, kAny},
      {"DATE to SHORT", date, SQL_C_SHORT, 2, -1, NAN_, kNativeNotNumber, {0, 0}, kAny},
      {"DATE to SSHORT", date, SQL_C_SSHORT, 2, -1, NAN_, kNativeNotNumber, kNone, kAny},
      {"DATE to ULONG", date, SQL_C_ULONG, 4, -1, NAN_, kNativeNotNumber, kNone, kAny},
      {"DATE to USHORT", date, SQL_C_USHORT, 2, -1, NAN_, kNativeNotNumber, kNone, kAny},
      {"DATE to FLOAT", date, SQL_C_FLOAT, 4, -1, NAN_, kNativeNotNumber, kNone, kAny},
      {"DATE to DOUBLE", date, SQL_C_DOUBLE, 8, -1, NAN_, kNativeNotNumber, kNone, kAny},
      {"DATE to BINARY: the row block's bytes", date, SQL_C_BINARY, 10, 0, "", 0,
       ebcdic("2024-01-31"), 10, wire},
      {"DATE to RAWBINARY", date, SQL_C_RAWBINARY, 16, -1, X, kNativeRawBinary, kNone, kAny},
  };
  runCells(cells);
}

TEST(ResultTable, CharColumns) {
  // The blanks around the digits matter. Character targets must return all five characters, while
  // the numeric targets must skip the blanks on both sides and read 42.
  const Value c42 = fixed(453, " 42  ");
  const auto wire = row(453, 5, ebcdic(" 42  "));
  // The last cases fix the number rules for text. A fraction is cut toward zero with a warning, so
  // -7.5 becomes -7 with 01S07. 70000 is beyond the 32767 of a short, so it is refused and leaves
  // zeros. An exponent is read when the text begins with a sign: +1.5E+10 is a number, 1.5E+10 is
  // not.
  const std::vector<Cell> cells = {
      {"CHAR to CHAR", c42, SQL_C_CHAR, 8, 0, "", 0, nul(" 42  "), 5},
      {"CHAR to DEFAULT", c42, SQL_C_DEFAULT, 6, 0, "", 0, nul(" 42  "), 5},
      {"CHAR to NUMERIC", c42, SQL_C_NUMERIC, 19, -1, X, kNativeUnsupported, kNone, kAny},
      {"CHAR to LONG", c42, SQL_C_LONG, 4, 0, "", 0, bytesOf<int32_t>(42), 4},
      {"CHAR to SLONG", c42, SQL_C_SLONG, 4, 0, "", 0, bytesOf<int32_t>(42), 4},
      {"CHAR to SHORT", c42, SQL_C_SHORT, 2, 0, "", 0, bytesOf<int16_t>(42), 2},
      {"CHAR to SSHORT", c42, SQL_C_SSHORT, 2, 0, "", 0, bytesOf<int16_t>(42), 2},
      {"CHAR to ULONG", c42, SQL_C_ULONG, 4, 0, "", 0, bytesOf<uint32_t>(42), 4},
      {"CHAR to USHORT", c42, SQL_C_USHORT, 2, 0, "", 0, bytesOf<uint16_t>(42), 2},
      {"CHAR to FLOAT", c42, SQL_C_FLOAT, 4, 0, "", 0, bytesOf(42.0f), 4},
      {"CHAR to DOUBLE", c42, SQL_C_DOUBLE, 8, 0, "", 0, bytesOf(42.0), 8},
      {"CHAR to BINARY: as the server sent it", c42, SQL_C_BINARY, 5, 0, "", 0, ebcdic(" 42  "), 5,
       wire},
      {"CHAR to RAWBINARY: raw text", c42, SQL_C_RAWBINARY, 6, 0, "", 0, nul(" 42  "), 5},
      {"CHAR -7.5 to SHORT", fixed(453, "-7.5"), SQL_C_SHORT, 2, 1, "01S07", kNativeFraction,
       bytesOf<int16_t>(-7), 2},
      {"CHAR 70000 to SHORT", fixed(453, "70000"), SQL_C_SHORT, 2, -1, RANGE, kNativeRange,
       ByteString(2, 0), kAny},
      {"CHAR to DOUBLE, 1.5E+10 is no number", fixed(453, "1.5E+10"), SQL_C_DOUBLE, 8, -1, NAN_,
       kNativeNotNumber, kNone, kAny},
      {"CHAR to DOUBLE, +1.5E+10", fixed(453, "+1.5E+10"), SQL_C_DOUBLE, 8, 0, "", 0,
       bytesOf(1.5e10), 8},
  };
  runCells(cells);
}

TEST(ResultTable, VaryingAndNulTerminatedColumns) {
  // The declared length is 10 but the value has 4 characters, so a conversion that used the
  // declared length would show up in the indicator and the text.
  const Value v = varchar("-7.5", 10);
  const auto wire = row(449, 4, ebcdic("-7.5"));
  // For unsigned targets the sign is decisive: -7.5 is refused with 22003 and not cut to a whole
  // number with a warning. The values of type 461 end at their first zero byte, so "abc" in an
  // 8-byte area has length 3; without a zero byte the declared length ends them. Raw binary, which
  // fixed CHAR allows, is refused for every type in this table.
  const std::vector<Cell> cells = {
      {"VARCHAR to CHAR", v, SQL_C_CHAR, 8, 0, "", 0, nul("-7.5"), 4},
      {"VARCHAR to DEFAULT", v, SQL_C_DEFAULT, 8, 0, "", 0, nul("-7.5"), 4},
      {"VARCHAR to NUMERIC", v, SQL_C_NUMERIC, 19, -1, X, kNativeUnsupported, kNone, kAny},
      {"VARCHAR to LONG", v, SQL_C_LONG, 4, 1, "01S07", kNativeFraction, bytesOf<int32_t>(-7), 4},
      {"VARCHAR to SLONG", v, SQL_C_SLONG, 4, 1, "01S07", kNativeFraction, bytesOf<int32_t>(-7), 4},
      {"VARCHAR to SHORT", v, SQL_C_SHORT, 2, 1, "01S07", kNativeFraction, bytesOf<int16_t>(-7), 2},
      {"VARCHAR to SSHORT", v, SQL_C_SSHORT, 2, 1, "01S07", kNativeFraction, bytesOf<int16_t>(-7),
       2},
      {"VARCHAR to ULONG, negative", v, SQL_C_ULONG, 4, -1, RANGE, kNativeRange, kNone, kAny},
      {"VARCHAR to USHORT, negative", v, SQL_C_USHORT, 2, -1, RANGE, kNativeRange, kNone, kAny},
      {"VARCHAR to FLOAT", v, SQL_C_FLOAT, 4, 0, "", 0, bytesOf(-7.5f), 4},
      {"VARCHAR to DOUBLE", v, SQL_C_DOUBLE, 8, 0, "", 0, bytesOf(-7.5), 8},
      {"VARCHAR to BINARY", v, SQL_C_BINARY, 4, 0, "", 0, ebcdic("-7.5"), 4, wire},
      {"VARCHAR to RAWBINARY", v, SQL_C_RAWBINARY, 8, -1, X, kNativeRawBinary, kNone, kAny},
      {"LONG VARCHAR to CHAR", varying(457, 100, text("long text")), SQL_C_CHAR, 10, 0, "", 0,
       nul("long text"), 9},
      {"LONG VARCHAR to DOUBLE", varying(457, 100, text("  .25")), SQL_C_DOUBLE, 8, 0, "", 0,
       bytesOf(0.25), 8},
      {"LONG VARCHAR to RAWBINARY", varying(457, 100, text("x")), SQL_C_RAWBINARY, 8, -1, X,
       kNativeRawBinary, kNone, kAny},
      {"NUL-terminated to CHAR: up to its zero byte", Value(461, 8, nul("abc") + ByteString(4)),
       SQL_C_CHAR, 8, 0, "", 0, nul("abc"), 3},
      {"NUL-terminated to LONG", Value(461, 6, nul("12") + ByteString(3)), SQL_C_LONG, 4, 0, "", 0,
       bytesOf<int32_t>(12), 4},
      {"NUL-terminated without its zero byte", Value(461, 3, text("xyz")), SQL_C_CHAR, 8, 0, "", 0,
       nul("xyz"), 3},
      {"NUL-terminated to RAWBINARY", Value(461, 3, text("xyz")), SQL_C_RAWBINARY, 8, -1, X,
       kNativeRawBinary, kNone, kAny},
  };
  runCells(cells);
}

TEST(ResultTable, GraphicColumns) {
  // Graphic values are in the client's code page once unpacked.
  const Value g = Value(469, 2, text("1234"));
  // The lengths of graphic columns count characters of two bytes, so the four bytes of "1234" are
  // two characters, within the four declared here.
  const Value vg = varying(465, 4, text("1234"), 2);
  // The length of one character stands for two bytes, but a value that begins with shift-out
  // (0x0E) also carries the closing shift-in (0x0F). All four bytes must be delivered; taking
  // length times two would lose the last two.
  const Value so = Value(469, 1, ByteString{0x0E, 'A', 'B', 0x0F});
  // The row block in the BINARY case holds 0x42 and 0x43, which differ from the unpacked "1234" on
  // purpose. Were both the same, the case could not tell which of the two sources the bytes came
  // from.
  const std::vector<Cell> cells = {
      {"GRAPHIC to CHAR", g, SQL_C_CHAR, 8, 0, "", 0, nul("1234"), 4},
      {"GRAPHIC beginning with SO: two bytes more", so, SQL_C_CHAR, 8, 0, "", 0,
       ByteString{0x0E, 'A', 'B', 0x0F, 0}, 4},
      {"GRAPHIC to DEFAULT", g, SQL_C_DEFAULT, 8, 0, "", 0, nul("1234"), 4},
      {"GRAPHIC to NUMERIC", g, SQL_C_NUMERIC, 19, -1, X, kNativeUnsupported, kNone, kAny},
      {"GRAPHIC to LONG", g, SQL_C_LONG, 4, 0, "", 0, bytesOf<int32_t>(1234), 4},
      {"VARGRAPHIC to SHORT", vg, SQL_C_SHORT, 2, 0, "", 0, bytesOf<int16_t>(1234), 2},
      {"VARGRAPHIC to ULONG", vg, SQL_C_ULONG, 4, 0, "", 0, bytesOf<uint32_t>(1234), 4},
      {"VARGRAPHIC to USHORT", vg, SQL_C_USHORT, 2, 0, "", 0, bytesOf<uint16_t>(1234), 2},
      {"VARGRAPHIC to FLOAT", vg, SQL_C_FLOAT, 4, 0, "", 0, bytesOf(1234.0f), 4},
      {"LONG VARGRAPHIC to DOUBLE", varying(473, 4, text("1234"), 2), SQL_C_DOUBLE, 8, 0, "", 0,
       bytesOf(1234.0), 8},
      {"GRAPHIC to BINARY: two bytes a character", g, SQL_C_BINARY, 4, 0, "", 0,
       ByteString{0x42, 0x42, 0x43, 0x43}, 4, row(469, 2, ByteString{0x42, 0x42, 0x43, 0x43})},
      {"GRAPHIC to RAWBINARY", g, SQL_C_RAWBINARY, 8, -1, X, kNativeRawBinary, kNone, kAny},
  };
  runCells(cells);
}

TEST(ResultTable, FloatColumns) {
  // Both values are exact in binary, so the expected float and double bytes can be compared bit
  // for bit, also after 2.5 is widened from float to double.
  const Value f = floating(2.5f);
  const Value d = floating(-3.75);
  // REAL is written with 6 digits and DOUBLE with 15, and this reaches the integer targets. The
  // REAL 1234567 reads 1.23457e+06, so the case expects a fraction warning although the integer
  // delivered is exact; as a DOUBLE the same number gives no warning. 0.5 to LONG is refused as
  // out of range, not cut to 0. 1e39 and 1e-39 lie outside a float's normal range and are refused,
  // but a true zero passes.
  const std::vector<Cell> cells = {
      {"REAL to CHAR: 6 digits", floating(1.0f / 3), SQL_C_CHAR, 16, 0, "", 0, nul("0.333333"), 8},
      {"DOUBLE to CHAR: 15 digits", floating(1.0 / 3), SQL_C_CHAR, 20, 0, "", 0,
       nul("0.333333333333333"), 17},
      {"DOUBLE to DEFAULT", d, SQL_C_DEFAULT, 8, 0, "", 0, nul("-3.75"), 5},
      {"FLOAT to NUMERIC", d, SQL_C_NUMERIC, 19, -1, X, kNativeUnsupported, kNone, kAny},
      {"REAL to LONG", f, SQL_C_LONG, 4, 1, "01S07", kNativeFraction, bytesOf<int32_t>(2), 4},
      {"DOUBLE to SLONG", d, SQL_C_SLONG, 4, 1, "01S07", kNativeFraction, bytesOf<int32_t>(-3), 4},
      {"REAL to SHORT", f, SQL_C_SHORT, 2, 1, "01S07", kNativeFraction, bytesOf<int16_t>(2), 2},
      {"DOUBLE to SSHORT", floating(40000.0), SQL_C_SSHORT, 2, -1, RANGE, kNativeRange, kNone,
       kAny},
      {"DOUBLE to ULONG, negative", d, SQL_C_ULONG, 4, -1, RANGE, kNativeRange, kNone, kAny},
      {"DOUBLE to ULONG", floating(7.0), SQL_C_ULONG, 4, 0, "", 0, bytesOf<uint32_t>(7), 4},
      {"DOUBLE to USHORT", floating(65535.0), SQL_C_USHORT, 2, 0, "", 0, bytesOf<uint16_t>(65535),
       2},
      {"DOUBLE to USHORT, too big", floating(65536.0), SQL_C_USHORT, 2, -1, RANGE, kNativeRange,
       kNone, kAny},
      {"FLOAT 0.5 to LONG", floating(0.5), SQL_C_LONG, 4, -1, RANGE, kNativeRange, kNone, kAny},
      {"REAL 1234567 to LONG: 1.23457e+06", floating(1234567.0f), SQL_C_LONG, 4, 1, "01S07",
       kNativeFraction, bytesOf<int32_t>(1234567), 4},
      {"DOUBLE 1234567 to LONG", floating(1234567.0), SQL_C_LONG, 4, 0, "", 0,
       bytesOf<int32_t>(1234567), 4},
      {"REAL to FLOAT", f, SQL_C_FLOAT, 4, 0, "", 0, bytesOf(2.5f), 4},
      {"DOUBLE to FLOAT, beyond a float", floating(1e39), SQL_C_FLOAT, 4, -1, RANGE, kNativeRange,
       kNone, kAny},
      {"DOUBLE to FLOAT, below a float", floating(1e-39), SQL_C_FLOAT, 4, -1, RANGE, kNativeRange,
       kNone, kAny},
      {"DOUBLE 0 to FLOAT", floating(0.0), SQL_C_FLOAT, 4, 0, "", 0, bytesOf(0.0f), 4},
      {"DOUBLE to DOUBLE", d, SQL_C_DOUBLE, 8, 0, "", 0, bytesOf(-3.75), 8},
      {"REAL to DOUBLE", f, SQL_C_DOUBLE, 8, 0, "", 0, bytesOf(2.5), 8},
      {"REAL to BINARY", f, SQL_C_BINARY, 4, 0, "", 0, bytesOf(2.5f), 4},
      {"DOUBLE to BINARY", d, SQL_C_BINARY, 8, 0, "", 0, bytesOf(-3.75), 8},
      {"DOUBLE to BINARY, short buffer", d, SQL_C_BINARY, 7, -1, RANGE, kNativeRange, kNone, kAny},
      {"FLOAT to RAWBINARY", d, SQL_C_RAWBINARY, 8, -1, X, kNativeRawBinary, kNone, kAny},
  };
  runCells(cells);
}

TEST(ResultTable, DecimalColumns) {
  // Packed decimal holds two digits a byte, with the sign in the last half byte: C for plus, D for
  // minus. The bytes 12 34 5C are the digits 12345 and a plus, and scale 2 puts the point before
  // the last two.
  const Value p = decimal(5, 2, {0x12, 0x34, 0x5C});          // 123.45
  const Value n = decimal(5, 2, {0x12, 0x34, 0x5D});          // -123.45
  const Value big = decimal(7, 0, {0x00, 0x70, 0x00, 0x0C});  // 70000
  // Ten digits and a sign fill only 11 of the 12 half bytes in six bytes, so DECIMAL(10,2) comes
  // out in the NUMERIC structure with precision 11. As text, a value with no integer places starts
  // with the point (.123), while DECIMAL(5,3) keeps one zero (0.123). Seventeen integer digits are
  // refused for DOUBLE. A half byte above 9 in a digit's place, or a scale larger than the
  // precision, makes the value no number for any target tried here.
  const std::vector<Cell> cells = {
      {"DECIMAL to CHAR", p, SQL_C_CHAR, 8, 0, "", 0, nul("123.45"), 6},
      {"DECIMAL(3,3) to CHAR", decimal(3, 3, {0x12, 0x3C}), SQL_C_CHAR, 8, 0, "", 0, nul(".123"),
       4},
      {"DECIMAL(5,3) to CHAR", decimal(5, 3, {0x00, 0x12, 0x3C}), SQL_C_CHAR, 8, 0, "", 0,
       nul("0.123"), 5},
      {"DECIMAL to DEFAULT", n, SQL_C_DEFAULT, 8, 0, "", 0, nul("-123.45"), 7},
      {"DECIMAL to NUMERIC", p, SQL_C_NUMERIC, 19, 0, "", 0, numeric(5, 2, 1, 12345), 19},
      {"DECIMAL(21,2) 0.00 to NUMERIC", decimal(21, 2, ByteString(10, 0) + ByteString{0x0C}),
       SQL_C_NUMERIC, 19, 0, "", 0, numeric(21, 2, 1, 0), 19},
      {"DECIMAL(10,2) -12345678.90 to NUMERIC",
       decimal(10, 2, {0x01, 0x23, 0x45, 0x67, 0x89, 0x0D}), SQL_C_NUMERIC, 19, 0, "", 0,
       numeric(11, 2, 0, 1234567890), 19},
      {"DECIMAL to LONG", p, SQL_C_LONG, 4, 1, "01S07", kNativeFraction, bytesOf<int32_t>(123), 4},
      {"DECIMAL to SLONG", n, SQL_C_SLONG, 4, 1, "01S07", kNativeFraction, bytesOf<int32_t>(-123),
       4},
      {"DECIMAL to SHORT", p, SQL_C_SHORT, 2, 1, "01S07", kNativeFraction, bytesOf<int16_t>(123),
       2},
      {"DECIMAL 70000 to SSHORT", big, SQL_C_SSHORT, 2, -1, RANGE, kNativeRange, kNone, kAny},
      {"DECIMAL to ULONG, negative", n, SQL_C_ULONG, 4, -1, RANGE, kNativeRange, kNone, kAny},
      {"DECIMAL 70000 to ULONG", big, SQL_C_ULONG, 4, 0, "", 0, bytesOf<uint32_t>(70000), 4},
      {"DECIMAL 70000 to USHORT", big, SQL_C_USHORT, 2, -1, RANGE, kNativeRange, kNone, kAny},
      {"DECIMAL beyond 32 bits to LONG", decimal(11, 0, {0x09, 0x99, 0x99, 0x99, 0x99, 0x9C}),
       SQL_C_LONG, 4, -1, RANGE, kNativeRange, kNone, kAny},
      {"DECIMAL to FLOAT", p, SQL_C_FLOAT, 4, 0, "", 0, bytesOf(123.45f), 4},
      {"DECIMAL to DOUBLE", n, SQL_C_DOUBLE, 8, 0, "", 0, bytesOf(-123.45), 8},
      {"DECIMAL of 17 integer digits to DOUBLE",
       decimal(17, 0, ByteString(8, 0x11) + ByteString{0x1C}), SQL_C_DOUBLE, 8, -1, RANGE,
       kNativeRange, kNone, kAny},
      {"DECIMAL to BINARY: packed bytes", p, SQL_C_BINARY, 3, 0, "", 0,
       ByteString{0x12, 0x34, 0x5C}, 3},
      {"DECIMAL to BINARY, short buffer", p, SQL_C_BINARY, 2, -1, RANGE, kNativeRange, kNone, kAny},
      {"DECIMAL to RAWBINARY", p, SQL_C_RAWBINARY, 8, -1, X, kNativeRawBinary, kNone, kAny},
      {"DECIMAL with a bad digit", decimal(3, 0, {0x1A, 0x3C}), SQL_C_CHAR, 8, -1, NAN_,
       kNativeNotNumber, kNone, kAny},
      {"DECIMAL with a bad digit to DOUBLE", decimal(4, 0, {0x01, 0x2A, 0x3C}), SQL_C_DOUBLE, 8, -1, NAN_,
       kNativeNotNumber, kNone, kAny},
      {"DECIMAL with a scale beyond its precision to DOUBLE", decimal(3, 5, {0x12, 0x3C}), SQL_C_DOUBLE, 8, -1,
       NAN_, kNativeNotNumber, kNone, kAny},
      {"DECIMAL with a scale beyond its precision", decimal(3, 5, {0x12, 0x3C}), SQL_C_LONG, 4, -1,
       NAN_, kNativeNotNumber, kNone, kAny},
  };
  runCells(cells);
}

TEST(ResultTable, IntegerColumns) {
  // 70000 fits in 32 bits but in neither kind of 16-bit integer, so this one value covers both the
  // passing and the range cases.
  const Value i = integer(70000);
  const Value m = integer(-5);
  // Text and binary targets treat a short buffer differently. "70000" in 5 bytes is cut to "7000"
  // with return code 1, and even a buffer of length 0 gets the warning and the length 5. Four
  // integer bytes in a 3-byte BINARY buffer are refused with 22003, because part of a number is of
  // no use.
  const std::vector<Cell> cells = {
      {"INTEGER to CHAR", i, SQL_C_CHAR, 8, 0, "", 0, nul("70000"), 5},
      {"INTEGER to CHAR, cut", i, SQL_C_CHAR, 5, 1, "01004", kNativeTruncated, nul("7000"), 5},
      {"INTEGER to CHAR, no room", i, SQL_C_CHAR, 0, 1, "01004", kNativeTruncated, kNone, 5},
      {"INTEGER to DEFAULT: copy 4", i, SQL_C_DEFAULT, 4, 0, "", 0, bytesOf<int32_t>(70000), 4},
      {"INTEGER to NUMERIC", i, SQL_C_NUMERIC, 19, -1, X, kNativeUnsupported, kNone, kAny},
      {"INTEGER to LONG", i, SQL_C_LONG, 4, 0, "", 0, bytesOf<int32_t>(70000), 4},
      {"INTEGER to SLONG", m, SQL_C_SLONG, 4, 0, "", 0, bytesOf<int32_t>(-5), 4},
      {"INTEGER 70000 to SHORT", i, SQL_C_SHORT, 2, -1, RANGE, kNativeRange, kNone, kAny},
      {"INTEGER to SSHORT", m, SQL_C_SSHORT, 2, 0, "", 0, bytesOf<int16_t>(-5), 2},
      {"INTEGER to ULONG", i, SQL_C_ULONG, 4, 0, "", 0, bytesOf<uint32_t>(70000), 4},
      {"INTEGER -5 to ULONG", m, SQL_C_ULONG, 4, -1, RANGE, kNativeRange, kNone, kAny},
      {"INTEGER 65535 to USHORT", integer(65535), SQL_C_USHORT, 2, 0, "", 0,
       bytesOf<uint16_t>(65535), 2},
      {"INTEGER 70000 to USHORT", i, SQL_C_USHORT, 2, -1, RANGE, kNativeRange, kNone, kAny},
      {"INTEGER -5 to USHORT", m, SQL_C_USHORT, 2, -1, RANGE, kNativeRange, kNone, kAny},
      {"INTEGER to FLOAT", i, SQL_C_FLOAT, 4, 0, "", 0, bytesOf(70000.0f), 4},
      {"INTEGER to DOUBLE", m, SQL_C_DOUBLE, 8, 0, "", 0, bytesOf(-5.0), 8},
      {"INTEGER to BINARY", i, SQL_C_BINARY, 4, 0, "", 0, bytesOf<int32_t>(70000), 4},
      {"INTEGER to BINARY, short buffer", i, SQL_C_BINARY, 3, -1, RANGE, kNativeRange, kNone, kAny},
      {"INTEGER to RAWBINARY", i, SQL_C_RAWBINARY, 4, -1, X, kNativeRawBinary, kNone, kAny},
  };
  runCells(cells);
}

TEST(ResultTable, SmallintColumns) {
  // With -1 all bits are set, so widening without the sign would give 65535 in a LONG. The
  // unsigned targets must refuse it and not pass on the bit pattern.
  const Value s = smallint(-1);
  // A SMALLINT whose entry says 4 bytes holds its value in a 4-byte field.
  const Value wide = Value(501, 4, bytesOf<int32_t>(300));
  // The last cases show that the wider field does not widen the type: 300 is delivered in two
  // bytes, while 70000, though it fits the 4-byte field, is refused even for SQL_C_DEFAULT.
  const std::vector<Cell> cells = {
      {"SMALLINT to CHAR", s, SQL_C_CHAR, 8, 0, "", 0, nul("-1"), 2},
      {"SMALLINT to DEFAULT: copy 2", s, SQL_C_DEFAULT, 2, 0, "", 0, bytesOf<int16_t>(-1), 2},
      {"SMALLINT to NUMERIC", s, SQL_C_NUMERIC, 19, -1, X, kNativeUnsupported, kNone, kAny},
      {"SMALLINT to LONG: widened", s, SQL_C_LONG, 4, 0, "", 0, bytesOf<int32_t>(-1), 4},
      {"SMALLINT to SLONG", s, SQL_C_SLONG, 4, 0, "", 0, bytesOf<int32_t>(-1), 4},
      {"SMALLINT to SHORT", s, SQL_C_SHORT, 2, 0, "", 0, bytesOf<int16_t>(-1), 2},
      {"SMALLINT to SSHORT", s, SQL_C_SSHORT, 2, 0, "", 0, bytesOf<int16_t>(-1), 2},
      {"SMALLINT -1 to ULONG", s, SQL_C_ULONG, 4, -1, RANGE, kNativeRange, kNone, kAny},
      {"SMALLINT 9 to ULONG", smallint(9), SQL_C_ULONG, 4, 0, "", 0, bytesOf<uint32_t>(9), 4},
      {"SMALLINT -1 to USHORT", s, SQL_C_USHORT, 2, -1, RANGE, kNativeRange, kNone, kAny},
      {"SMALLINT 9 to USHORT", smallint(9), SQL_C_USHORT, 2, 0, "", 0, bytesOf<uint16_t>(9), 2},
      {"SMALLINT to FLOAT", s, SQL_C_FLOAT, 4, 0, "", 0, bytesOf(-1.0f), 4},
      {"SMALLINT to DOUBLE", s, SQL_C_DOUBLE, 8, 0, "", 0, bytesOf(-1.0), 8},
      {"SMALLINT to BINARY", s, SQL_C_BINARY, 2, 0, "", 0, bytesOf<int16_t>(-1), 2},
      {"SMALLINT to BINARY, short buffer", s, SQL_C_BINARY, 1, -1, RANGE, kNativeRange, kNone,
       kAny},
      {"SMALLINT to RAWBINARY", s, SQL_C_RAWBINARY, 2, -1, X, kNativeRawBinary, kNone, kAny},
      {"4-byte SMALLINT to SHORT", wide, SQL_C_SHORT, 2, 0, "", 0, bytesOf<int16_t>(300), 2},
      {"4-byte SMALLINT to CHAR", wide, SQL_C_CHAR, 4, 0, "", 0, nul("300"), 3},
      {"4-byte SMALLINT to LONG", wide, SQL_C_LONG, 4, 0, "", 0, bytesOf<int32_t>(300), 4},
      {"4-byte SMALLINT out of its range", Value(501, 4, bytesOf<int32_t>(70000)), SQL_C_DEFAULT, 2,
       -1, RANGE, kNativeRange, kNone, kAny},
  };
  runCells(cells);
}

TEST(ResultTable, BinaryColumns) {
  const Value b = Value(913, 3, {0x0A, 0x1B, 0x2C});
  const Value vb = varying(909, 4, {0xDE, 0xAD});
  // 16837 is 453 with the 0x4000 mark, just as 16833 and 16841 are 449 and 457 with it: character
  // types whose bytes are binary data. The zero byte in this value must come out as "00", so the
  // conversion has to go by the length and not stop at a zero.
  const Value bc = Value(16837, 2, {0xC1, 0x00});
  const Value bv = varying(16833, 4, {0xC1, 0xC2});
  const Value bl = varying(16841, 4, {0x01});
  // Hex text takes two characters a byte plus the terminator, so three bytes need 7. With room for
  // 4 just one whole byte is converted, giving "0a". The indicator of hex text counts the source
  // bytes converted by the call, here 1, whereas a cut BINARY copy reports the full length, here
  // 3. Numeric and raw binary targets are refused with 07006.
  const std::vector<Cell> cells = {
      {"BINARY to CHAR: hex", b, SQL_C_CHAR, 7, 0, "", 0, nul("0a1b2c"), 3},
      {"BINARY to CHAR: hex cut", b, SQL_C_CHAR, 4, 1, "01004", kNativeTruncated, nul("0a"), 1},
      {"BINARY to DEFAULT: raw", b, SQL_C_DEFAULT, 3, 0, "", 0, ByteString{0x0A, 0x1B, 0x2C}, 3},
      {"BINARY to NUMERIC", b, SQL_C_NUMERIC, 19, -1, BIN, kNativeBinaryColumn, kNone, kAny},
      {"BINARY to LONG", b, SQL_C_LONG, 4, -1, BIN, kNativeBinaryColumn, kNone, kAny},
      {"BINARY to SLONG", b, SQL_C_SLONG, 4, -1, BIN, kNativeBinaryColumn, kNone, kAny},
      {"VARBINARY to LONG", vb, SQL_C_LONG, 4, -1, BIN, kNativeBinaryColumn, kNone, kAny},
      {"BINARY to SHORT", b, SQL_C_SHORT, 2, -1, BIN, kNativeBinaryColumn, kNone, kAny},
      {"BINARY to SSHORT", b, SQL_C_SSHORT, 2, -1, BIN, kNativeBinaryColumn, kNone, kAny},
      {"BINARY to ULONG", b, SQL_C_ULONG, 4, -1, BIN, kNativeBinaryColumn, kNone, kAny},
      {"BINARY to USHORT", b, SQL_C_USHORT, 2, -1, BIN, kNativeBinaryColumn, kNone, kAny},
      {"BINARY to FLOAT", b, SQL_C_FLOAT, 4, -1, BIN, kNativeBinaryColumn, kNone, kAny},
      {"BINARY to DOUBLE", b, SQL_C_DOUBLE, 8, -1, BIN, kNativeBinaryColumn, kNone, kAny},
      {"BINARY to BINARY", b, SQL_C_BINARY, 3, 0, "", 0, ByteString{0x0A, 0x1B, 0x2C}, 3},
      {"BINARY to BINARY, cut", b, SQL_C_BINARY, 2, 1, "01004", kNativeTruncated,
       ByteString{0x0A, 0x1B}, 3},
      {"BINARY to RAWBINARY", b, SQL_C_RAWBINARY, 8, -1, BIN, kNativeBinaryColumn, kNone, kAny},
      {"VARBINARY to CHAR", vb, SQL_C_CHAR, 8, 0, "", 0, nul("dead"), 2},
      {"binary CHAR to CHAR: hex of its bytes", bc, SQL_C_CHAR, 8, 0, "", 0, nul("c100"), 2},
      {"binary CHAR to RAWBINARY", bc, SQL_C_RAWBINARY, 8, -1, BIN, kNativeBinaryColumn, kNone,
       kAny},
      {"binary VARCHAR to BINARY", bv, SQL_C_BINARY, 4, 0, "", 0, ByteString{0xC1, 0xC2}, 2},
      {"binary VARCHAR to DOUBLE", bv, SQL_C_DOUBLE, 8, -1, BIN, kNativeBinaryColumn, kNone, kAny},
      {"binary LONG VARCHAR to DEFAULT", bl, SQL_C_DEFAULT, 4, 0, "", 0, ByteString{0x01}, 1},
  };
  runCells(cells);
}

// The mark on a type other than the character types gives the same hex and raw copies as a binary
// column. The refusals differ, however: numeric targets get HYC00 with kNativeUnsupported here,
// where binary columns get 07006.
TEST(ResultTable, OtherTypesWithTheBinaryMark) {
  const Value m = Value(0x4000 | 385, 2, {0x01, 0xF2});
  const std::vector<Cell> cells = {
      {"marked DATE to CHAR: hex", m, SQL_C_CHAR, 8, 0, "", 0, nul("01f2"), 2},
      {"marked DATE to DEFAULT: raw", m, SQL_C_DEFAULT, 2, 0, "", 0, ByteString{0x01, 0xF2}, 2},
      {"marked DATE to NUMERIC", m, SQL_C_NUMERIC, 19, -1, X, kNativeUnsupported, kNone, kAny},
      {"marked DATE to LONG", m, SQL_C_LONG, 4, -1, X, kNativeUnsupported, kNone, kAny},
      {"marked DATE to SSHORT", m, SQL_C_SSHORT, 2, -1, X, kNativeUnsupported, kNone, kAny},
      {"marked DATE to ULONG", m, SQL_C_ULONG, 4, -1, X, kNativeUnsupported, kNone, kAny},
      {"marked DATE to USHORT", m, SQL_C_USHORT, 2, -1, X, kNativeUnsupported, kNone, kAny},
      {"marked DATE to FLOAT", m, SQL_C_FLOAT, 4, -1, X, kNativeUnsupported, kNone, kAny},
      {"marked DATE to DOUBLE", m, SQL_C_DOUBLE, 8, -1, X, kNativeUnsupported, kNone, kAny},
      {"marked DATE to BINARY", m, SQL_C_BINARY, 2, 0, "", 0, ByteString{0x01, 0xF2}, 2},
      {"marked DATE to RAWBINARY", m, SQL_C_RAWBINARY, 8, -1, X, kNativeUnsupported, kNone, kAny},
  };
  runCells(cells);
}

TEST(ResultTable, OtherTypes) {
  // 504: numeric display, its bytes as text (precision / 2 + 1 of them).
  const Value d = Value(505, 5 << 8, text("123"));
  // The length word 5 << 8 carries precision 5 in its high byte, and 5 / 2 + 1 gives the 3 bytes
  // of "123". Read as a plain length it would be 1280, far beyond the value. The last case uses an
  // application type the conversion does not know, which is refused like an unsupported pair.
  const std::vector<Cell> cells = {
      {"504 to CHAR", d, SQL_C_CHAR, 8, 0, "", 0, nul("123"), 3},
      {"504 to DEFAULT", d, SQL_C_DEFAULT, 8, 0, "", 0, nul("123"), 3},
      {"504 to NUMERIC", d, SQL_C_NUMERIC, 19, -1, X, kNativeUnsupported, kNone, kAny},
      {"504 to LONG", d, SQL_C_LONG, 4, 0, "", 0, bytesOf<int32_t>(123), 4},
      {"504 to SHORT", d, SQL_C_SHORT, 2, 0, "", 0, bytesOf<int16_t>(123), 2},
      {"504 to ULONG", d, SQL_C_ULONG, 4, 0, "", 0, bytesOf<uint32_t>(123), 4},
      {"504 to USHORT", d, SQL_C_USHORT, 2, 0, "", 0, bytesOf<uint16_t>(123), 2},
      {"504 to FLOAT", d, SQL_C_FLOAT, 4, 0, "", 0, bytesOf(123.0f), 4},
      {"504 to DOUBLE", d, SQL_C_DOUBLE, 8, 0, "", 0, bytesOf(123.0), 8},
      {"504 to BINARY: its bytes", d, SQL_C_BINARY, 3, 0, "", 0, text("123"), 3},
      {"504 to RAWBINARY", d, SQL_C_RAWBINARY, 8, -1, X, kNativeRawBinary, kNone, kAny},
      {"an unknown application type", d, 17, 8, -1, X, kNativeUnsupported, kNone, kAny},
  };
  runCells(cells);
}

// ---- The character copy and its pieces ---------------------------------------------------

TEST(ResultCopy, CharInPiecesForGetData) {
  // Ten characters through a 6-byte buffer come as "ABCDE", then "FGHIJ", then nothing. The
  // indicator tells what was left before each call: 10, 5 and 0.
  const Value v = fixed(453, "ABCDEFGHIJ");
  Buffer buffer(6);
  // The target remembers in pieceOffset how far the value has been read, so all the calls must use
  // this same object. A new target would begin again at "A".
  ConvertTarget target = buffer.target(SQL_C_CHAR);
  Outcome o = convert(v, target);
  EXPECT_EQ(1, o.rc);
  EXPECT_EQ("01004", o.state);
  EXPECT_EQ(kNativeTruncated, o.native);
  EXPECT_EQ("ABCDE", buffer.str());
  EXPECT_EQ(10, buffer.indicator);
  EXPECT_EQ(5u, target.pieceOffset);
  o = convert(v, target);
  EXPECT_EQ(0, o.rc);
  EXPECT_EQ("FGHIJ", buffer.str());
  EXPECT_EQ(5, buffer.indicator);
  EXPECT_EQ(10u, target.pieceOffset);
  o = convert(v, target);  // nothing left
  EXPECT_EQ(0, o.rc);
  EXPECT_EQ("", buffer.str());
  EXPECT_EQ(0, buffer.indicator);
}

TEST(ResultCopy, LongValueComesBackWholeInPieces) {
  std::string value;
  // The letters repeat every 26 characters, so a piece that is skipped, repeated or shifted by one
  // spoils the comparison at the end.
  for (int i = 0; i < 3000; ++i) value += static_cast<char>('a' + i % 26);
  const Value v = varying(457, 32700, text(value));
  // The sizes surround the value's 3000 characters. 2 bytes deliver one character a call; 2999 and
  // 3000 leave two and one characters for a second call; 3001 is the first size that holds
  // everything with its terminator.
  for (int64_t room : {1000, 2, 2999, 3000, 3001}) {
    Buffer buffer(room);
    ConvertTarget target = buffer.target(SQL_C_CHAR);
    std::string got;
    // The limit only stops a conversion that never finishes. The smallest buffer needs 3000 calls,
    // so it must stay above that.
    for (int call = 0; call < 4000; ++call) {
      // This must be computed before the new piece is added to `got`, because the indicator
      // reports what was left when the call began.
      const SQLLEN left = static_cast<SQLLEN>(value.size() - got.size());
      const Outcome o = convert(v, target);
      EXPECT_EQ(left, buffer.indicator) << room;
      got += buffer.str();
      if (o.rc == 0) break;
      // After a warning the loop goes on; any other code ends the test at once, since a failing
      // call would otherwise be repeated up to the limit.
      ASSERT_EQ(1, o.rc);
    }
    EXPECT_EQ(value, got) << room;
  }
}

TEST(ResultCopy, BinaryAndHexInPieces) {
  // Five bytes do not divide evenly into pieces of two, so the last call of both loops delivers a
  // single byte.
  const Value b = varying(909, 10, {1, 2, 3, 4, 5});
  Buffer raw(2);
  ConvertTarget t = raw.target(SQL_C_BINARY);
  ByteString got;
  for (int call = 0; call < 10; ++call) {
    const Outcome o = convert(b, t);
    const SQLLEN left = 5 - static_cast<SQLLEN>(got.size());
    EXPECT_EQ(left, raw.indicator);
    // The last piece has one byte while the buffer holds two, and the second is left over from the
    // call before. Taking the smaller of the two lengths keeps it out of the result.
    got = got + raw.prefix(std::min<SQLLEN>(left, 2));
    if (o.rc == 0) break;
  }
  EXPECT_EQ((ByteString{1, 2, 3, 4, 5}), got);
  // Room for two bytes as four hex digits and the terminator, which gives "0102", "0304" and "05".
  Buffer hex(5);
  ConvertTarget h = hex.target(SQL_C_CHAR);
  std::string text;
  for (int call = 0; call < 10; ++call) {
    const Outcome o = convert(b, h);
    text += hex.str();
    if (o.rc == 0) break;
    // This comes after the break because the last call converts one byte only, and so has no 2 in
    // its indicator.
    EXPECT_EQ(2, hex.indicator) << "bytes converted by the call";
  }
  EXPECT_EQ("0102030405", text);
}

TEST(ResultCopy, EmptyBufferReportsTheLength) {
  const Value v = fixed(453, "ABC");
  Buffer buffer(0);
  ConvertTarget target = buffer.target(SQL_C_CHAR);
  Outcome o = convert(v, target);
  EXPECT_EQ(1, o.rc);
  EXPECT_EQ("01004", o.state);
  EXPECT_EQ(3, buffer.indicator);
  EXPECT_EQ(0xEE, buffer.bytes[0]) << "a buffer of length 0 is not written";
  // Nothing is lost when an empty value meets a buffer without room, so this is a plain success
  // and not a truncation.
  const Value empty = varchar("", 4);
  o = convert(empty, target);
  EXPECT_EQ(0, o.rc);
  EXPECT_EQ(0, buffer.indicator);
  // Exactly the value's length leaves no room for the terminator.
  Buffer three(3);
  ConvertTarget t3 = three.target(SQL_C_CHAR);
  o = convert(v, t3);
  EXPECT_EQ(1, o.rc);
  EXPECT_EQ("AB", three.str());
}

// ---- Bad input --------------------------------------------------------------------------

TEST(ResultInput, RefusedWithoutWriting) {
  const Value v = fixed(453, "ABC");
  Buffer buffer(8);
  // A braced list in a range-for must have elements of one type. The ODBC constants are plain
  // ints, so they are converted to match SQL_C_RAWBINARY.
  for (int16_t type : {int16_t{SQL_C_CHAR}, int16_t{SQL_C_BINARY}, SQL_C_RAWBINARY}) {
    ConvertTarget target = buffer.target(type);
    target.octetLength = -1;
    // Passed to every call so that SQL_C_BINARY has the row message it needs; the refusal can then
    // only be due to the negative length.
    const RowMessage wire(453, 3, ebcdic("ABC"));
    const Outcome o = convert(v, target, nullptr, &wire);
    EXPECT_EQ(-1, o.rc) << type;
    EXPECT_EQ("HY090", o.state) << type;
    EXPECT_EQ(kNativeBufferLength, o.native);
    EXPECT_EQ(0xEE, buffer.bytes[0]);
  }
  const Value b = Value(913, 2, {1, 2});
  ConvertTarget hex = buffer.target(SQL_C_CHAR);
  // The smallest 64-bit value also catches arithmetic on the length before it is checked, as
  // subtracting one for the terminator would overflow.
  hex.octetLength = INT64_MIN;
  EXPECT_EQ("HY090", convert(b, hex).state);

  // No data pointer: HY009, the native code left as it was.
  ConvertTarget none = buffer.target(SQL_C_CHAR);
  none.data = nullptr;
  char state[6] = "";
  // An arbitrary mark that must still be there after the call, to show that this error does not
  // set a native code.
  int32_t native = 4711;
  EXPECT_EQ(
      -1, fnConvertResult(v.var, none, nullptr, state, &native, false, true, nullptr, nullptr, 0));
  EXPECT_STREQ("HY009", state);
  EXPECT_EQ(4711, native);

  // A character column to BINARY needs the row message.
  ConvertTarget bin = buffer.target(SQL_C_BINARY);
  const Outcome o = convert(v, bin);
  EXPECT_EQ(-1, o.rc);
  EXPECT_EQ("HY000", o.state);
  EXPECT_EQ(kNativeNoRowMessage, o.native);
  // A row message without that column is no better.
  const RowMessage other(453, 3, ebcdic("ABC"));
  EXPECT_EQ(-1, fnConvertResult(v.var, bin, nullptr, state, &native, false, true, nullptr,
                                other.body.data(), 5));
  EXPECT_STREQ("HY000", state);

  // A value without its area.
  Value lost = fixed(453, "ABC");
  lost.var.sqldata = nullptr;
  ConvertTarget t = buffer.target(SQL_C_CHAR);
  EXPECT_EQ("HY000", convert(lost, t).state);
}

TEST(ResultInput, LengthsBeyondTheValueStayInside) {
  // A length word beyond the declared length reads no further than the value's area.
  Value v = varying(449, 4, text("abcd"));
  // The first two bytes of the area are the length word. Believing 60000 would read far past the 4
  // bytes declared, so the result must stop at "abcd".
  const uint16_t bogus = 60000;
  std::memcpy(v.area.get(), &bogus, 2);
  Buffer buffer(100);
  ConvertTarget target = buffer.target(SQL_C_CHAR);
  EXPECT_EQ(0, convert(v, target).rc);
  EXPECT_EQ("abcd", buffer.str());
  // A piece offset beyond the value returns nothing.
  target.pieceOffset = 999;
  // The piece offset is held to the value's end. Otherwise 4 minus 999 would give a negative or,
  // unsigned, a huge remaining length.
  EXPECT_EQ(0, convert(v, target).rc);
  EXPECT_EQ("", buffer.str());
  EXPECT_EQ(0, buffer.indicator);
  // A value of 32768 bytes or more is no value for the conversion.
  Value huge = varying(457, 40000, ByteString(33000, 'x'));
  ConvertTarget t2 = buffer.target(SQL_C_CHAR);
  const Outcome o = convert(huge, t2);
  EXPECT_EQ("HYC00", o.state);
  EXPECT_EQ(kNativeUnsupported, o.native);
}

TEST(ResultInput, BindOffsetMovesDataAndIndicator) {
  // Models row-wise binding, with each row's value and its indicator side by side. One offset of
  // the structure's size must move both pointers from the first row to the second.
  struct RowOfTwo {
    int32_t value;
    SQLLEN indicator;
  } rows[2] = {{-1, -1}, {-1, -1}};
  ConvertTarget target;
  target.type = SQL_C_LONG;
  target.data = &rows[0].value;
  target.indicator = &rows[0].indicator;
  const SQLLEN offset = sizeof(RowOfTwo);
  const Value v = integer(77);
  char state[6];
  int32_t native;
  ASSERT_EQ(
      0, fnConvertResult(v.var, target, &offset, state, &native, false, true, nullptr, nullptr, 0));
  // The first row keeps its -1 in both fields. An offset applied to only one of the pointers would
  // change this row.
  EXPECT_EQ(-1, rows[0].value);
  EXPECT_EQ(-1, rows[0].indicator);
  EXPECT_EQ(77, rows[1].value);
  EXPECT_EQ(4, rows[1].indicator);
}

// ---- NULL values and delivery -------------------------------------------------------------

TEST(ResultDelivery, NullValues) {
  Value v = fixed(453, "ABC");
  v.null();
  Buffer buffer(8);
  ConvertTarget target = buffer.target(SQL_C_CHAR);
  char state[6] = "";
  int32_t native = 0;
  // NULL is reported by the indicator alone: the call succeeds and the data buffer keeps its 0xEE
  // fill.
  EXPECT_EQ(0, fnDeliverValue(v.var, target, nullptr, state, &native, false, nullptr, nullptr, 0));
  EXPECT_EQ(SQL_NULL_DATA, buffer.indicator);
  EXPECT_EQ(0xEE, buffer.bytes[0]);
  // Without an indicator there is nowhere to report NULL, so delivery must fail with 22002 and not
  // leave the application with old data that looks like a value.
  target.indicator = nullptr;
  EXPECT_EQ(-1, fnDeliverValue(v.var, target, nullptr, state, &native, true, nullptr, nullptr, 0));
  EXPECT_STREQ("22002", state);
  EXPECT_EQ(kNativeNullNoIndicator, native);
  EXPECT_EQ(0xEE, buffer.bytes[0]) << "the buffer is left unchanged";
  // A non-nullable entry is never NULL, whatever its indicator says.
  Value notNullable = fixed(452, "ABC");
  // Type 452 is the form of 453 that cannot be NULL. The indicator set here must be ignored and
  // "ABC" delivered.
  notNullable.null();
  target = buffer.target(SQL_C_CHAR);
  EXPECT_EQ(0, fnDeliverValue(notNullable.var, target, nullptr, state, &native, false, nullptr,
                              nullptr, 0));
  EXPECT_EQ("ABC", buffer.str());
}

TEST(ResultDelivery, BoundColumnsStartAtTheFirstByteGetDataGoesOn) {
  const Value v = fixed(453, "ABCDEFGH");
  Buffer buffer(4);
  ConvertTarget target = buffer.target(SQL_C_CHAR);
  char state[6];
  int32_t native;
  // The `true` asks delivery to go on from the piece offset kept in the target, the `false`
  // further down to start over. Four bytes hold three characters, so the first two calls give
  // "ABC" and "DEF", and the third gives "ABC" again.
  EXPECT_EQ(1, fnDeliverValue(v.var, target, nullptr, state, &native, true, nullptr, nullptr, 0));
  EXPECT_EQ(1, fnDeliverValue(v.var, target, nullptr, state, &native, true, nullptr, nullptr, 0));
  EXPECT_EQ("DEF", buffer.str());
  EXPECT_EQ(1, fnDeliverValue(v.var, target, nullptr, state, &native, false, nullptr, nullptr, 0));
  EXPECT_EQ("ABC", buffer.str()) << "a bound column starts again at offset 0";
  // A bound column without a data pointer only gets its indicator.
  ConvertTarget noData = buffer.target(SQL_C_CHAR);
  // Delivery accepts a missing data pointer and sets the indicator to 0, not to the value's length
  // of 8. The conversion itself refuses such a target with HY009.
  noData.data = nullptr;
  EXPECT_EQ(0, fnDeliverValue(v.var, noData, nullptr, state, &native, false, nullptr, nullptr, 0));
  EXPECT_EQ(0, buffer.indicator);
}

// ---- Check-only mode and the bindable types -------------------------------------------------

TEST(ResultCheckOnly, TellsThePairWithoutWriting) {
  struct Pair {
    uint16_t sqlType;
    int16_t cType;
    int rc;
    const char* state;
  };
  // Check-only judges the pair of types and nothing else. CHAR to BINARY passes although no row
  // message is given, which a real conversion would refuse. The table also keeps the two refusals
  // apart: a marked character type gives 07006 for a number, a marked INTEGER gives HYC00. The
  // unknown type 0 still passes for BINARY.
  const Pair pairs[] = {
      {453, SQL_C_CHAR, 0, ""},
      {453, SQL_C_BINARY, 0, ""},
      {453, SQL_C_RAWBINARY, 0, ""},
      {449, SQL_C_RAWBINARY, -1, "HYC00"},
      {453, SQL_C_NUMERIC, -1, "HYC00"},
      {481, SQL_C_LONG, 0, ""},
      {485, SQL_C_NUMERIC, 0, ""},
      {497, SQL_C_BINARY, 0, ""},
      {913, SQL_C_LONG, -1, "07006"},
      {913, SQL_C_CHAR, 0, ""},
      {16837, SQL_C_DEFAULT, 0, ""},
      {16837, SQL_C_DOUBLE, -1, "07006"},
      {0x4000 | 497, SQL_C_LONG, -1, "HYC00"},
      {505, SQL_C_DOUBLE, 0, ""},
      {0, SQL_C_BINARY, 0, ""},
      {0, SQL_C_RAWBINARY, -1, "HYC00"},
  };
  for (const Pair& p : pairs) {
    // The zeroed entry has no data or indicator pointer, and the target gets no buffer below. The
    // answer must come from the type and length alone, without touching a value.
    SQLVAR v{};
    v.sqltype = p.sqlType;
    // For DECIMAL the length word holds the precision in its high byte and the scale in its low
    // byte, here 5 and 2. A plain 4 would mean precision 0.
    v.sqllen = p.sqlType == 485 ? (5 << 8 | 2) : 4;
    SQLLEN indicator = -77;
    ConvertTarget target;
    target.type = p.cType;
    target.indicator = &indicator;
    char state[6] = "";
    int32_t native = 0;
    EXPECT_EQ(p.rc,
              fnConvertResult(v, target, nullptr, state, &native, true, true, nullptr, nullptr, 0))
        << p.sqlType << " " << p.cType;
    EXPECT_STREQ(p.state, state) << p.sqlType << " " << p.cType;
    EXPECT_EQ(-77, indicator) << "check-only writes nothing";
  }
}

TEST(ResultCheckOnly, BindableTypes) {
  for (int t : {SQL_C_CHAR, SQL_C_NUMERIC, SQL_C_LONG, SQL_C_SHORT, SQL_C_FLOAT, SQL_C_DOUBLE,
                SQL_C_DEFAULT, SQL_C_BINARY, SQL_C_SSHORT, SQL_C_SLONG, SQL_C_USHORT, SQL_C_ULONG,
                int{SQL_C_RAWBINARY}})
    EXPECT_TRUE(fnIsBindableCType(static_cast<int16_t>(t))) << t;
  for (int16_t t : {0, 3, 6, 9, 91, SQL_C_WCHAR, SQL_C_SBIGINT, SQL_C_TINYINT, SQL_C_BIT})
    EXPECT_FALSE(fnIsBindableCType(t)) << t;
  // The flag turns just the plain BINARY types into their raw forms. VARBINARY stays as it is even
  // with the flag set, and without the flag BINARY does too.
  EXPECT_EQ(SQL_C_RAWBINARY, fnBoundCType(SQL_C_BINARY, true));
  EXPECT_EQ(SQL_C_BINARY, fnBoundCType(SQL_C_BINARY, false));
  EXPECT_EQ(kSqlRawBinary, fnBoundSqlType(SQL_BINARY, true));
  EXPECT_EQ(SQL_VARBINARY, fnBoundSqlType(SQL_VARBINARY, true));
}

// ---- Numbers under a decimal comma ----------------------------------------------------------

class ResultsUnderDecimalComma : public DecimalCommaLocale {};

// The C library's number formatting and parsing follow the process locale, so a conversion relying
// on them would write "-2,5" or stop reading "2.75" at the point. Results must not depend on the
// application's locale, and for the same reason "2,75" stays no number here.
TEST_F(ResultsUnderDecimalComma, NumbersKeepThePoint) {
  const std::vector<Cell> cells = {
      {"DOUBLE to CHAR", floating(-2.5), SQL_C_CHAR, 8, 0, "", 0, nul("-2.5"), 4},
      {"REAL to CHAR", floating(0.75f), SQL_C_CHAR, 8, 0, "", 0, nul("0.75"), 4},
      {"DECIMAL to CHAR", decimal(5, 2, {0x12, 0x34, 0x5C}), SQL_C_CHAR, 8, 0, "", 0, nul("123.45"),
       6},
      {"DECIMAL to DOUBLE", decimal(5, 2, {0x12, 0x34, 0x5C}), SQL_C_DOUBLE, 8, 0, "", 0,
       bytesOf(123.45), 8},
      {"CHAR to DOUBLE", fixed(453, "2.75"), SQL_C_DOUBLE, 8, 0, "", 0, bytesOf(2.75), 8},
      {"CHAR with a comma is no number", fixed(453, "2,75"), SQL_C_DOUBLE, 8, -1, NAN_,
       kNativeNotNumber, kNone, kAny},
  };
  runCells(cells);
  // Shows that the decimal comma was really in force and that the conversions did not leave
  // another locale behind. Without this check the cases above could pass under a locale with a
  // point and prove nothing.
  EXPECT_EQ("1,50", processFormat(1.5)) << "the process locale was changed";
}

}  // namespace
}  // namespace zuktest
