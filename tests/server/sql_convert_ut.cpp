// SQL value conversion, one table per family: each case a source value, a target type and
// length, and the target's exact bytes or the (SQLCODE, reason) of the refusal. Targets are
// exactly as large as their type needs, so a write past the area shows under the sanitizer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "server/sqlvar_support.h"
#include "support/decimal_comma_locale.h"
#include "zuk_qnode.h"
#include "zuk_storage.h"

namespace {

using ztest::ErrorOf;
using ztest::Hex;
using ztest::SqlError;
using ztest::Value;

// Checks the conversion of SQL values between types, along with negation, the convertibility test
// on parse-tree nodes and the creation of a value for a node. Rows of a Case table go through
// Check, which builds source and target, calls ConvertSQLVar or V2_ConvertSQLVar, and compares
// either the whole target area or the error. Short functions describe the source of a row and
// build it when called; others compose the expected bytes. The two forms of the conversion give
// different reasons for most of the same refusals and differ in how they find null indicators, so
// several tests run both or compare them.
std::string B(const char* s, size_t n) { return std::string(s, n); }
// A varying value's length word as the machine stores it.
std::string Len(uint16_t n) { return std::string(reinterpret_cast<const char*>(&n), 2); }
// Value::Target fills the area with 0xEE, so these bytes in an expectation say that the conversion
// must leave that part of the target alone.
std::string Ee(size_t n) { return std::string(n, '\xEE'); }
// The bytes of v as this machine stores them, for comparing numeric targets byte by byte. A float
// expectation is therefore exact and has no tolerance.
template <typename T>
std::string Raw(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}
// 0x21 is the middle number that the conversion's own refusals carry. The refused date text
// carries 0x22 instead, so that row spells out its SqlError.
SqlError Cnv(int32_t code, uint32_t reason) { return SqlError{code, 0x21, reason}; }

// A row either expects success, with an empty error, or a refusal, in which case bytes is not
// looked at and stays empty.
struct Case {
  const char* name;
  std::function<Value()> source;
  uint16_t type;
  // For DECIMAL this is the precision in the high byte and the scale in the low one, and for
  // graphic types a count of two-byte characters.
  uint16_t length;
  std::string bytes;  // the whole target area after success
  SqlError error;     // or the refusal
};

// v2 selects the second form, called with indicator mode 0. That is enough as long as the source
// type cannot be null, as with the sources of the tables here.
void Check(const Case& c, bool v2 = false) {
  Value src = c.source();
  Value out = Value::Target(c.type, c.length);
  StatusBlock st{};
  const uint16_t rc = v2 ? V2_ConvertSQLVar(&st, nullptr, src.var(), out.var(), 0)
                         : ConvertSQLVar(&st, nullptr, src.var(), out.var());
  EXPECT_EQ(c.error, ErrorOf(rc, st)) << c.name;
  // The target's content is checked after success alone; a refusal promises nothing about it. What
  // a refusal does promise is the same status fields for every reason: return code 8, flags 0x0080
  // and a first data word of 0.
  if (rc == 1) {
    EXPECT_EQ(Hex(c.bytes), Hex(out.bytes())) << c.name;
  } else {
    EXPECT_EQ(8, st.usGenRC) << c.name;
    EXPECT_EQ(0x0080, st.usFlags) << c.name;
    EXPECT_EQ(0u, st.ulData[0]) << c.name;
  }
}

// The helpers from here to Dec return a lambda that holds copies of its arguments, so a table row
// can be written down first and its source built later, inside Check.
auto Chr(const std::string& s) {
  return [s] { return Value::Char(s); };
}
// declared is the maximum length and the size of s the actual one, so Vc(5, "ABC") is a VARCHAR(5)
// holding three characters.
auto Vc(uint16_t declared, const std::string& s) {
  return [=] { return Value::Varying(ZUK_SQLT_VARCHAR, declared, s); };
}
// The length is the whole of s, including NUL bytes it contains. The text ends at its first NUL,
// or at that length when it has none.
auto Cs(const std::string& s) {
  return [s] { return Value::CString(s); };
}
auto Vg(uint16_t declared, const std::string& s) {
  return [=] { return Value::Varying(ZUK_SQLT_VARGRAPHIC, declared, s, 2); };
}
// Sets up a fixed-length graphic value by hand: the length field counts characters, half of the
// bytes, while the data area takes the full size.
auto Gr(const std::string& s) {
  return [s] {
    Value v(ZUK_SQLT_GRAPHIC, static_cast<uint16_t>(s.size() / 2), s.size());
    std::memcpy(v.data(), s.data(), s.size());
    return v;
  };
}
// Fixed-length types share the layout of CHAR, bytes without a length word, so this also serves
// for DATE, TIME, TIMESTAMP and the types 16832, 16836 and 16840.
auto Bin(uint16_t type, const std::string& s) { return [=] { return Value::Char(s, type); }; }
auto Vb(uint16_t declared, const std::string& s) {
  return [=] { return Value::Varying(ZUK_SQLT_VARBINARY, declared, s); };
}
auto I32(int32_t v) { return [v] { return Value::Int(v); }; }
auto I16(int16_t v) { return [v] { return Value::Small(v); }; }
auto F32(float v) { return [v] { return Value::Single(v); }; }
auto F64(double v) { return [v] { return Value::Double(v); }; }
auto Dec(unsigned p, unsigned s, const std::string& packed) {
  return [=] { return Value::Decimal(p, s, packed); };
}
// D(5, 1) is 5 << 8 | 1 = 0x0501, the length field of a DECIMAL(5,1).
uint16_t D(unsigned p, unsigned s) { return static_cast<uint16_t>(p << 8 | s); }

// The character targets refuse to lose anything but blanks: 'AB   ' fits CHAR(2), 'ABC  ' gives
// -304. The targets 16832 and 16836 are different; they take what fits, so 'ABCD' into 16832 of
// length 2 becomes "AB" without an error. The reason number depends on the source family and the
// kind of target, so the same loss reads 1121 from CHAR, 1305 from VARCHAR and 1423 from type 460.
TEST(Convert, CharacterSources) {
  // Type 460 needs room for a NUL: 'ABC' does not fit length 3, but 'AB ' does because its blank
  // gives way. Blanks at the end turn into NULs, except at position 0, so a single blank stays a
  // blank. Padding also depends on the source: CHAR into VARBINARY(3) clears the unused byte,
  // while VARCHAR into VARBINARY(3) leaves the 0xEE of the target in place.
  const Case cases[] = {
      {"CHAR(5) 'AB   ' into CHAR(2)", Chr("AB   "), ZUK_SQLT_CHAR, 2, "AB", {}},
      {"CHAR(5) 'ABC  ' into CHAR(2)", Chr("ABC  "), ZUK_SQLT_CHAR, 2, "", Cnv(-304, 1121)},
      {"CHAR(3) into CHAR(5) blank-fills", Chr("ABC"), ZUK_SQLT_CHAR, 5, "ABC  ", {}},
      {"CHAR into VARCHAR", Chr("AB"), ZUK_SQLT_VARCHAR, 4, Len(2) + "AB" + Ee(2), {}},
      {"CHAR(4) into VARCHAR(2)", Chr("AB  "), ZUK_SQLT_VARCHAR, 2, Len(2) + "AB", {}},
      {"CHAR into 460 room", Chr("AB "), ZUK_SQLT_CSTRING, 3, B("AB\0", 3), {}},
      {"CHAR into 460 full", Chr("ABC"), ZUK_SQLT_CSTRING, 3, "", Cnv(-304, 1162)},
      {"CHAR into 16836", Chr("AB"), ZUK_SQLT_BIN_CHAR, 4, B("AB\0\0", 4), {}},
      {"CHAR into 16832 cut", Chr("ABCD"), ZUK_SQLT_BIN_VARCHAR, 2, "AB", {}},
      {"CHAR into VARBINARY", Chr("AB"), ZUK_SQLT_VARBINARY, 3, Len(2) + B("AB\0", 3), {}},
      {"CHAR into VARBINARY short", Chr("ABC"), ZUK_SQLT_VARBINARY, 2, "", Cnv(-304, 1199)},
      {"CHAR into BINARY", Chr("AB"), ZUK_SQLT_BINARY, 3, B("AB\0", 3), {}},
      {"CHAR into BINARY short", Chr("ABC"), ZUK_SQLT_BINARY, 2, "", Cnv(-304, 1188)},
      {"VARCHAR 'ABC' into 460(3)", Vc(5, "ABC"), ZUK_SQLT_CSTRING, 3, "", Cnv(-304, 1342)},
      {"VARCHAR 'ABC' into 460(4)", Vc(5, "ABC"), ZUK_SQLT_CSTRING, 4, B("ABC\0", 4), {}},
      {"VARCHAR trailing blanks become NULs", Vc(6, "AB  "), ZUK_SQLT_CSTRING, 6,
       B("AB\0\0\0\0", 6), {}},
      {"room rule keeps position 0", Vc(2, " "), ZUK_SQLT_CSTRING, 2, B(" \0", 2), {}},
      {"VARCHAR into VARCHAR", Vc(9, "ABC   "), ZUK_SQLT_VARCHAR, 3, Len(3) + "ABC", {}},
      {"VARCHAR cut non-blank", Vc(9, "ABCDEFG"), ZUK_SQLT_VARCHAR, 3, "", Cnv(-304, 1305)},
      {"VARCHAR into CHAR", Vc(9, "AB"), ZUK_SQLT_CHAR, 4, "AB  ", {}},
      {"VARCHAR into 16832", Vc(9, "AB"), ZUK_SQLT_BIN_VARCHAR, 4, B("AB\0\0", 4), {}},
      {"VARCHAR into VARBINARY", Vc(9, "AB"), ZUK_SQLT_VARBINARY, 3, Len(2) + "AB" + Ee(1), {}},
      {"VARCHAR into VARBINARY short", Vc(9, "ABCDEF"), ZUK_SQLT_VARBINARY, 2, "",
       Cnv(-304, 1377)},
      {"VARCHAR into BINARY", Vc(9, "AB"), ZUK_SQLT_BINARY, 3, B("AB\0", 3), {}},
      {"VARCHAR into BINARY short", Vc(9, "ABCDEF"), ZUK_SQLT_BINARY, 2, "", Cnv(-304, 1364)},
      {"LONG VARCHAR into CHAR", [] { return Value::Varying(ZUK_SQLT_LONGVARCHAR, 4, "xy"); },
       ZUK_SQLT_CHAR, 3, "xy ", {}},
      {"460 longer with blanks", Cs("AB  "), ZUK_SQLT_CHAR, 2, "AB", {}},
      {"460 longer without", Cs("ABC "), ZUK_SQLT_CHAR, 2, "", Cnv(-304, 1423)},
      {"460 text up to its NUL", Cs(B("AB\0x", 4)), ZUK_SQLT_VARCHAR, 5, Len(2) + "AB" + Ee(3),
       {}},
      {"460 without NUL within its length", Cs("ABCDE"), ZUK_SQLT_VARCHAR, 8,
       Len(5) + "ABCDE" + Ee(3), {}},
      {"460 into 460 full", Cs(B("ABC\0", 4)), ZUK_SQLT_CSTRING, 3, "", Cnv(-304, 1456)},
      {"460 into 460", Cs(B("AB\0\0", 4)), ZUK_SQLT_CSTRING, 3, B("AB\0", 3), {}},
      {"460 into VARBINARY", Cs("AB"), ZUK_SQLT_VARBINARY, 2, Len(2) + "AB", {}},
      {"460 into VARBINARY short", Cs("ABC"), ZUK_SQLT_VARBINARY, 2, "", Cnv(-304, 1487)},
      {"460 into BINARY short", Cs("ABC"), ZUK_SQLT_BINARY, 2, "", Cnv(-304, 1475)},
      {"460 into 16832", Cs("AB"), ZUK_SQLT_BIN_VARCHAR, 3, B("AB\0", 3), {}},
      {"460 into 16836 is no pair", Cs("AB"), ZUK_SQLT_BIN_CHAR, 3, "", Cnv(-4906, 1753)},
      {"VARGRAPHIC into GRAPHIC", Vg(3, "ABCD"), ZUK_SQLT_GRAPHIC, 3, "ABCD  ", {}},
      {"VARGRAPHIC into VARGRAPHIC", Vg(3, "ABCD"), ZUK_SQLT_VARGRAPHIC, 3,
       Len(2) + "ABCD" + Ee(2), {}},
      {"VARGRAPHIC cut", Vg(3, "ABCDEF"), ZUK_SQLT_VARGRAPHIC, 2, "", Cnv(-304, 1568)},
      {"VARGRAPHIC cut blanks", Vg(3, "ABCD  "), ZUK_SQLT_GRAPHIC, 2, "ABCD", {}},
      {"GRAPHIC into VARGRAPHIC", Gr("ABCD  "), ZUK_SQLT_VARGRAPHIC, 2, Len(2) + "ABCD", {}},
      {"GRAPHIC cut", Gr("ABCDEF"), ZUK_SQLT_GRAPHIC, 2, "", Cnv(-304, 1526)},
      {"GRAPHIC into CHAR is no pair", Gr("ABCD"), ZUK_SQLT_CHAR, 4, "", Cnv(-4906, 1753)},
  };
  for (const Case& c : cases) Check(c);
}

// Number text is scanned character by character, and each reason names what stopped it: 3097 a
// second point, 3109 a sign after a digit, 3134 a character that does not belong in a number, 3143
// no digit at all. 3127 covers both a blank between digits and a sixteenth digit.
TEST(Convert, CharacterToDecimal) {
  // Worked through: '  -12.5 ' into DECIMAL(5,1) has the digits 00125 and a minus, packed as 00 12
  // 5D. '99' into DECIMAL(3,1) gains a zero for the scale, 99 0C. '1000' needs four digits before
  // the point where DECIMAL(4,1) has three, so the text is valid but the value is refused with
  // 2829.
  const Case cases[] = {
      {"'  -12.5 '", Chr("  -12.5 "), ZUK_SQLT_DECIMAL, D(5, 1), B("\x00\x12\x5D", 3), {}},
      {"' 1 2'", Chr(" 1 2"), ZUK_SQLT_DECIMAL, D(5, 1), "", SqlError{-420, 0x21, 3127}},
      {"'1-'", Chr("1-"), ZUK_SQLT_DECIMAL, D(5, 1), "", SqlError{-420, 0x21, 3109}},
      {"'1.2.3'", Chr("1.2.3"), ZUK_SQLT_DECIMAL, D(5, 1), "", SqlError{-420, 0x21, 3097}},
      {"'12a'", Chr("12a"), ZUK_SQLT_DECIMAL, D(5, 1), "", SqlError{-420, 0x21, 3134}},
      {"'1#'", Chr("1#"), ZUK_SQLT_DECIMAL, D(5, 1), "", SqlError{-420, 0x21, 3134}},
      {"blanks", Chr("   "), ZUK_SQLT_DECIMAL, D(5, 1), "", SqlError{-420, 0x21, 3143}},
      {"no text", Vc(4, ""), ZUK_SQLT_DECIMAL, D(5, 1), "", SqlError{-420, 0x21, 3143}},
      {"16 digits", Chr("1234567890123456"), ZUK_SQLT_DECIMAL, D(31, 0), "",
       SqlError{-420, 0x21, 3127}},
      {"'.5'", Chr(".5"), ZUK_SQLT_DECIMAL, D(2, 1), B("\x00\x5C", 2), {}},
      {"VARCHAR '+7'", Vc(4, "+7"), ZUK_SQLT_DECIMAL, D(1, 0), B("\x7C", 1), {}},
      {"460 '99'", Cs(B("99\0", 3)), ZUK_SQLT_DECIMAL, D(3, 1), B("\x99\x0C", 2), {}},
      {"too large", Chr("1000"), ZUK_SQLT_DECIMAL, D(4, 1), "", Cnv(-802, 2829)},
  };
  for (const Case& c : cases) Check(c);
}

// BINARY and VARBINARY sources are refused when longer than the target, and blanks get no special
// treatment. Sources of type 16836, 16832 and 16840 are cut instead: "abcd" into VARBINARY(2)
// gives "ab".
TEST(Convert, BinarySources) {
  // The target decides the padding: CHAR is filled with blanks, BINARY with zero bytes, and a
  // varying target keeps the old bytes behind its length word, as the trailing Ee(1) shows.
  const Case cases[] = {
      {"BINARY into CHAR", Bin(ZUK_SQLT_BINARY, "abc"), ZUK_SQLT_CHAR, 5, "abc  ", {}},
      {"BINARY into CHAR short", Bin(ZUK_SQLT_BINARY, "abc"), ZUK_SQLT_CHAR, 2, "",
       Cnv(-304, 1669)},
      {"BINARY into VARCHAR", Bin(ZUK_SQLT_BINARY, "abc"), ZUK_SQLT_VARCHAR, 4,
       Len(3) + "abc" + Ee(1), {}},
      {"BINARY into VARBINARY short", Bin(ZUK_SQLT_BINARY, "abc"), ZUK_SQLT_VARBINARY, 2, "",
       Cnv(-304, 1681)},
      {"BINARY into BINARY", Bin(ZUK_SQLT_BINARY, "abc"), ZUK_SQLT_BINARY, 5, B("abc\0\0", 5),
       {}},
      {"BINARY into 16836 short", Bin(ZUK_SQLT_BINARY, "abc"), ZUK_SQLT_BIN_CHAR, 2, "",
       Cnv(-304, 1695)},
      {"VARBINARY into BINARY", Vb(5, "abc"), ZUK_SQLT_BINARY, 4, B("abc\0", 4), {}},
      {"VARBINARY into 16840 short", Vb(5, "abc"), ZUK_SQLT_BIN_LONGVARCHAR, 2, "",
       Cnv(-304, 1728)},
      {"VARBINARY into CHAR", Vb(5, "abc"), ZUK_SQLT_CHAR, 4, "abc ", {}},
      {"VARBINARY into CHAR short", Vb(5, "abc"), ZUK_SQLT_CHAR, 2, "", Cnv(-304, 1713)},
      {"VARBINARY into VARBINARY", Vb(5, "abc"), ZUK_SQLT_VARBINARY, 3, Len(3) + "abc", {}},
      {"VARBINARY into LONG VARCHAR short", Vb(5, "abc"), ZUK_SQLT_LONGVARCHAR, 2, "",
       Cnv(-304, 1741)},
      {"16836 into VARBINARY", Bin(ZUK_SQLT_BIN_CHAR, "abcd"), ZUK_SQLT_VARBINARY, 2,
       Len(2) + "ab", {}},
      {"16832 into BINARY", Bin(ZUK_SQLT_BIN_VARCHAR, "abcd"), ZUK_SQLT_BINARY, 6,
       B("abcd\0\0", 6), {}},
      {"16840 into 16832", Bin(ZUK_SQLT_BIN_LONGVARCHAR, "abcd"), ZUK_SQLT_BIN_VARCHAR, 2, "ab",
       {}},
      {"16836 into CHAR is no pair", Bin(ZUK_SQLT_BIN_CHAR, "ab"), ZUK_SQLT_CHAR, 2, "",
       Cnv(-4906, 1753)},
      {"BINARY into INTEGER is no pair", Bin(ZUK_SQLT_BINARY, "ab"), ZUK_SQLT_INTEGER, 4, "",
       Cnv(-4906, 1753)},
  };
  for (const Case& c : cases) Check(c);
}

// A TIMESTAMP source is split by position: the date is its first 10 characters, the time the 8
// characters from offset 11. The reverse, text into TIMESTAMP, is verified part by part, and the
// reason names the part: 1250 date, 1263 time, 1273 fraction, 1280 the form as a whole, which
// includes a text one character short.
TEST(Convert, DatesTimesAndTimestamps) {
  const std::string stamp = "2024-02-29-13.45.07.000123";
  // Date text is accepted in several notations and stored in one, so 02/29/2024 and 29.02.2024
  // both become 2024-02-29. '24060' is read as day 60 of 1924: 31 days of January and 29 of
  // February in a leap year make 1924-02-29. The text 2023-02-29 is refused because that year has
  // no such day.
  const Case cases[] = {
      {"DATE", Bin(ZUK_SQLT_DATE, "2024-02-29"), ZUK_SQLT_DATE, 10, "2024-02-29", {}},
      {"TIME", Bin(ZUK_SQLT_TIME, "13.45.07"), ZUK_SQLT_TIME, 8, "13.45.07", {}},
      {"TIMESTAMP into DATE", Bin(ZUK_SQLT_TIMESTAMP, stamp), ZUK_SQLT_DATE, 10, "2024-02-29",
       {}},
      {"TIMESTAMP into TIME", Bin(ZUK_SQLT_TIMESTAMP, stamp), ZUK_SQLT_TIME, 8, "13.45.07", {}},
      {"TIMESTAMP", Bin(ZUK_SQLT_TIMESTAMP, stamp), ZUK_SQLT_TIMESTAMP, 26, stamp, {}},
      {"DATE into TIME", Bin(ZUK_SQLT_DATE, "2024-02-29"), ZUK_SQLT_TIME, 8, "",
       Cnv(-4906, 1753)},
      {"CHAR timestamp", Chr(stamp), ZUK_SQLT_TIMESTAMP, 26, stamp, {}},
      {"CHAR timestamp, 12-hour time", Chr("2024-02-29-1:45 PM.000123"), ZUK_SQLT_TIMESTAMP,
       26, "", Cnv(-802, 1280)},
      {"CHAR timestamp bad month", Chr("2024-13-01-00.00.00.000000"), ZUK_SQLT_TIMESTAMP, 26,
       "", Cnv(-802, 1250)},
      {"CHAR timestamp bad hour", Chr("2024-02-29-25.00.00.000000"), ZUK_SQLT_TIMESTAMP, 26,
       "", Cnv(-802, 1263)},
      {"CHAR timestamp bad fraction", Chr("2024-02-29-13.45.07.00012x"), ZUK_SQLT_TIMESTAMP,
       26, "", Cnv(-802, 1273)},
      {"CHAR timestamp bad form", Chr("2024-02-29 13.45.07.000123"), ZUK_SQLT_TIMESTAMP, 26,
       "", Cnv(-802, 1280)},
      {"CHAR timestamp short", Chr("2024-02-29-13.45.07.00012"), ZUK_SQLT_TIMESTAMP, 26, "",
       Cnv(-802, 1280)},
      {"CHAR date", Chr("02/29/2024"), ZUK_SQLT_DATE, 10, "2024-02-29", {}},
      {"VARCHAR date", Vc(12, "29.02.2024"), ZUK_SQLT_DATE, 10, "2024-02-29", {}},
      {"460 date", Cs(B("24060\0", 6)), ZUK_SQLT_DATE, 10, "1924-02-29", {}},
      {"CHAR date refused", Chr("2023-02-29"), ZUK_SQLT_DATE, 10, "",
       SqlError{-181, 0x22, 331}},
  };
  for (const Case& c : cases) Check(c);
}

// Digits behind the target's scale are cut, not rounded: -12.345 into DECIMAL(5,2) is 01 23 4D,
// that is -12.34, and -7.9 into INTEGER is -7. Digits in front of the point may not be lost: 100
// into DECIMAL(4,2) needs three places where two exist. A value that is not zero must not become
// zero either, so 0.0001 into DECIMAL(3,2) is refused with 2899, while a true 0 converts.
TEST(Convert, NumericSources) {
  // 2^31 is exact as a float but one above the largest INTEGER. The next smaller float is
  // 2147483520, 128 less, so these two values are the closest a single can come to the limit from
  // either side.
  const float two31 = 2147483648.0f;
  // Precision is guarded as well as range: 1234567 into single is refused although a float could
  // hold it, while 1000000, with one significant digit, passes. The range test on single sources
  // comes before the fraction is cut, so -32768.5 into SMALLINT fails although cutting would give
  // -32768. An even precision leaves a zero nibble in front: the smallest INTEGER into
  // DECIMAL(10,0) is 02 14 74 83 64 8D. Between equal DECIMAL shapes the bytes are kept, including
  // a sign nibble of F.
  const Case cases[] = {
      // SMALLINT and INTEGER
      {"SMALLINT -5 into DECIMAL(5,2)", I16(-5), ZUK_SQLT_DECIMAL, D(5, 2),
       B("\x00\x50\x0D", 3), {}},
      {"SMALLINT into INTEGER", I16(-5), ZUK_SQLT_INTEGER, 4, Raw<int32_t>(-5), {}},
      {"SMALLINT into SMALLINT", I16(-32768), ZUK_SQLT_SMALLINT, 2, Raw<int16_t>(-32768), {}},
      {"SMALLINT into single", I16(-7), ZUK_SQLT_FLOAT, 4, Raw<float>(-7), {}},
      {"SMALLINT into double", I16(-7), ZUK_SQLT_FLOAT, 8, Raw<double>(-7), {}},
      {"SMALLINT into DECIMAL too long", I16(100), ZUK_SQLT_DECIMAL, D(4, 2), "",
       Cnv(-802, 2757)},
      {"INTEGER 123456789 into DECIMAL(8,0)", I32(123456789), ZUK_SQLT_DECIMAL, D(8, 0), "",
       Cnv(-802, 2757)},
      {"INTEGER 0 into DECIMAL", I32(0), ZUK_SQLT_DECIMAL, D(3, 0), B("\x00\x0C", 2), {}},
      {"INTEGER min into DECIMAL(10,0)", I32(INT32_MIN), ZUK_SQLT_DECIMAL, D(10, 0),
       B("\x02\x14\x74\x83\x64\x8D", 6), {}},
      {"INTEGER 1234567 into single", I32(1234567), ZUK_SQLT_FLOAT, 4, "", Cnv(-802, 906)},
      {"INTEGER 1000000 into single", I32(1000000), ZUK_SQLT_FLOAT, 4, Raw<float>(1e6f), {}},
      {"INTEGER into double", I32(1234567), ZUK_SQLT_FLOAT, 8, Raw<double>(1234567), {}},
      {"INTEGER into INTEGER", I32(-9), ZUK_SQLT_INTEGER, 4, Raw<int32_t>(-9), {}},
      {"INTEGER into SMALLINT", I32(-32768), ZUK_SQLT_SMALLINT, 2, Raw<int16_t>(-32768), {}},
      {"INTEGER 32768 into SMALLINT", I32(32768), ZUK_SQLT_SMALLINT, 2, "", Cnv(-802, 886)},
      {"INTEGER into CHAR is no pair", I32(1), ZUK_SQLT_CHAR, 4, "", Cnv(-4906, 1753)},
      // double
      {"DOUBLE 1.5 into DECIMAL(3,0)", F64(1.5), ZUK_SQLT_DECIMAL, D(3, 0), B("\x00\x1C", 2),
       {}},
      {"DOUBLE 0.0001 into DECIMAL(3,2)", F64(0.0001), ZUK_SQLT_DECIMAL, D(3, 2), "",
       Cnv(-802, 2899)},
      {"DOUBLE 1.5 into DECIMAL(31,20)", F64(1.5), ZUK_SQLT_DECIMAL, D(31, 20),
       B("\x00\x00\x00\x00\x00\x15\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0C", 16), {}},
      {"DOUBLE -12.345 into DECIMAL(5,2)", F64(-12.345), ZUK_SQLT_DECIMAL, D(5, 2),
       B("\x01\x23\x4D", 3), {}},
      {"DOUBLE 99999 into DECIMAL(5,0)", F64(99999), ZUK_SQLT_DECIMAL, D(5, 0),
       B("\x99\x99\x9C", 3), {}},
      {"DOUBLE 1e5 into DECIMAL(5,0)", F64(1e5), ZUK_SQLT_DECIMAL, D(5, 0), "",
       Cnv(-802, 2829)},
      {"DOUBLE NaN into DECIMAL", F64(std::nan("")), ZUK_SQLT_DECIMAL, D(5, 0), "",
       Cnv(-802, 2829)},
      {"DOUBLE inf into DECIMAL", F64(HUGE_VAL), ZUK_SQLT_DECIMAL, D(5, 0), "", Cnv(-802, 2829)},
      {"DOUBLE 2^31-1 into INTEGER", F64(2147483647.0), ZUK_SQLT_INTEGER, 4,
       Raw<int32_t>(INT32_MAX), {}},
      {"DOUBLE 2^31 into INTEGER", F64(2147483648.0), ZUK_SQLT_INTEGER, 4, "", Cnv(-802, 1023)},
      {"DOUBLE -2^31 into INTEGER", F64(-2147483648.0), ZUK_SQLT_INTEGER, 4,
       Raw<int32_t>(INT32_MIN), {}},
      {"DOUBLE -7.9 into INTEGER", F64(-7.9), ZUK_SQLT_INTEGER, 4, Raw<int32_t>(-7), {}},
      {"DOUBLE 32768 into SMALLINT", F64(32768), ZUK_SQLT_SMALLINT, 2, "", Cnv(-802, 1014)},
      {"DOUBLE -32768 into SMALLINT", F64(-32768), ZUK_SQLT_SMALLINT, 2, Raw<int16_t>(-32768),
       {}},
      {"DOUBLE 1e39 into single", F64(1e39), ZUK_SQLT_FLOAT, 4, "", Cnv(-802, 1053)},
      {"DOUBLE 1e-39 into single", F64(1e-39), ZUK_SQLT_FLOAT, 4, "", Cnv(-802, 1053)},
      {"DOUBLE 0 into single", F64(0.0), ZUK_SQLT_FLOAT, 4, Raw<float>(0.0f), {}},
      {"DOUBLE 1.5 into single", F64(1.5), ZUK_SQLT_FLOAT, 4, Raw<float>(1.5f), {}},
      {"DOUBLE into double", F64(0.1), ZUK_SQLT_FLOAT, 8, Raw<double>(0.1), {}},
      // single
      {"single 2^31 into INTEGER", F32(two31), ZUK_SQLT_INTEGER, 4, "", Cnv(-802, 1084)},
      {"single -2^31 into INTEGER", F32(-two31), ZUK_SQLT_INTEGER, 4, Raw<int32_t>(INT32_MIN),
       {}},
      {"single below 2^31 into INTEGER", F32(2147483520.0f), ZUK_SQLT_INTEGER, 4,
       Raw<int32_t>(2147483520), {}},
      {"single 32768 into SMALLINT", F32(32768.0f), ZUK_SQLT_SMALLINT, 2, "", Cnv(-802, 1075)},
      {"single -32768.5 into SMALLINT", F32(-32768.5f), ZUK_SQLT_SMALLINT, 2, "",
       Cnv(-802, 1075)},
      {"single into single", F32(2.5f), ZUK_SQLT_FLOAT, 4, Raw<float>(2.5f), {}},
      {"single into double", F32(1.5f), ZUK_SQLT_FLOAT, 8, Raw<double>(1.5), {}},
      {"single into DECIMAL(3,1)", F32(2.5f), ZUK_SQLT_DECIMAL, D(3, 1), B("\x02\x5C", 2), {}},
      // DECIMAL
      {"DECIMAL into double", Dec(5, 2, B("\x01\x23\x4C", 3)), ZUK_SQLT_FLOAT, 8,
       Raw<double>(12.34), {}},
      {"DECIMAL into single", Dec(5, 2, B("\x01\x23\x4D", 3)), ZUK_SQLT_FLOAT, 4,
       Raw<float>(-12.34f), {}},
      {"DECIMAL 0 into single", Dec(5, 2, B("\x00\x00\x0C", 3)), ZUK_SQLT_FLOAT, 4,
       Raw<float>(0.0f), {}},
      {"DECIMAL(9,0) 1234567 into single", Dec(9, 0, B("\x00\x12\x34\x56\x7C", 5)),
       ZUK_SQLT_FLOAT, 4, "", Cnv(-802, 974)},
      {"DECIMAL(9,0) 1000000 into single", Dec(9, 0, B("\x00\x10\x00\x00\x0C", 5)),
       ZUK_SQLT_FLOAT, 4, Raw<float>(1e6f), {}},
      {"DECIMAL(17,0) 16 digits into double",
       Dec(17, 0, B("\x01\x23\x45\x67\x89\x01\x23\x45\x6C", 9)), ZUK_SQLT_FLOAT, 8, "",
       Cnv(-802, 3014)},
      {"DECIMAL with a bad digit into double", Dec(3, 0, B("\x1A\x2C", 2)), ZUK_SQLT_FLOAT, 8,
       "", Cnv(-802, 3014)},
      {"DECIMAL(3,3) into double", Dec(3, 3, B("\x12\x5D", 2)), ZUK_SQLT_FLOAT, 8,
       Raw<double>(-0.125), {}},
      {"DECIMAL same shape", Dec(5, 2, B("\x01\x23\x4F", 3)), ZUK_SQLT_DECIMAL, D(5, 2),
       B("\x01\x23\x4F", 3), {}},
      {"DECIMAL(5,2) into DECIMAL(7,3)", Dec(5, 2, B("\x12\x34\x5C", 3)), ZUK_SQLT_DECIMAL,
       D(7, 3), B("\x01\x23\x45\x0C", 4), {}},
      {"DECIMAL into INTEGER", Dec(5, 2, B("\x12\x34\x5D", 3)), ZUK_SQLT_INTEGER, 4,
       Raw<int32_t>(-123), {}},
      {"DECIMAL(4,0) into INTEGER", Dec(4, 0, B("\x01\x23\x4C", 3)), ZUK_SQLT_INTEGER, 4,
       Raw<int32_t>(1234), {}},
      {"DECIMAL(11,0) too large into INTEGER", Dec(11, 0, B("\x99\x99\x99\x99\x99\x9C", 6)),
       ZUK_SQLT_INTEGER, 4, "", Cnv(-802, 2946)},
      {"DECIMAL with a bad digit into INTEGER", Dec(3, 0, B("\x1A\x2C", 2)), ZUK_SQLT_INTEGER,
       4, "", Cnv(-802, 2946)},
      {"DECIMAL into SMALLINT", Dec(5, 0, B("\x40\x00\x0C", 3)), ZUK_SQLT_SMALLINT, 2, "",
       Cnv(-802, 937)},
      {"DECIMAL into SMALLINT fits", Dec(5, 0, B("\x32\x76\x7D", 3)), ZUK_SQLT_SMALLINT, 2,
       Raw<int16_t>(-32767), {}},
      {"DECIMAL(32,0) is no pair", Dec(32, 0, std::string(17, '\0')), ZUK_SQLT_INTEGER, 4, "",
       Cnv(-4906, 1753)},
      {"DECIMAL(3,5) is no pair", Dec(3, 5, B("\x00\x0C", 2)), ZUK_SQLT_INTEGER, 4, "",
       Cnv(-4906, 1753)},
      {"into DECIMAL(32,2) is no pair", I32(1), ZUK_SQLT_DECIMAL, D(32, 2), "",
       Cnv(-4906, 1753)},
      {"NUMCHAR is no pair", [] { return Value(504, D(3, 0), 3); }, ZUK_SQLT_INTEGER, 4, "",
       Cnv(-4906, 1753)},
  };
  for (const Case& c : cases) Check(c);
}

// A varying source is refused when its actual length does not lie between 0 and the declared
// length. Otherwise the stored length word alone would decide how far the conversion reads.
TEST(Convert, VaryingLengthOutsideTheValue) {
  // The declared length is 5, so 6 is the first length too many, 32767 the largest a signed 16-bit
  // word holds, and -1 a negative one.
  for (int32_t actual : {-1, 6, 32767}) {
    Value src = Value::Varying(ZUK_SQLT_VARCHAR, 5, "abcde", 1, actual);
    // For graphic data the limit is in characters: ten bytes are the five characters declared. The
    // second form is run on the VARCHAR and gives the same reason, unlike its other refusals.
    Value vg = Value::Varying(ZUK_SQLT_VARGRAPHIC, 5, "abcdefghij", 2, actual);
    Value out = Value::Target(ZUK_SQLT_CHAR, 5);
    Value gout = Value::Target(ZUK_SQLT_GRAPHIC, 5);
    StatusBlock st{};
    EXPECT_EQ(Cnv(-4905, 3160), ErrorOf(ConvertSQLVar(&st, nullptr, src.var(), out.var()), st));
    EXPECT_EQ(Cnv(-4905, 3160),
              ErrorOf(V2_ConvertSQLVar(&st, nullptr, src.var(), out.var(), 0), st));
    EXPECT_EQ(Cnv(-4905, 3160), ErrorOf(ConvertSQLVar(&st, nullptr, vg.var(), gout.var()), st));
  }
}

TEST(Convert, Indicators) {
  StatusBlock st{};
  Value src = Value::Int(7);
  // Adding the low bit turns the type into its nullable form. Without that bit the indicator would
  // not be looked at and the 7 would be converted.
  src.var()->sqltype |= 1;
  src.setIndicator(ZUK_SQLVAR_NULL);
  Value strict = Value::Target(ZUK_SQLT_INTEGER, 4);
  EXPECT_EQ(Cnv(-4906, 797), ErrorOf(ConvertSQLVar(&st, nullptr, src.var(), strict.var()), st));
  Value nullable = Value::Target(ZUK_SQLT_INTEGER | 1, 4);
  // Starts from an indicator with many other bits set, to show that the conversion changes the
  // null flag alone, first setting it and later clearing it.
  nullable.setIndicator(0x12345678u & ~ZUK_SQLVAR_NULL);
  EXPECT_EQ(1, ConvertSQLVar(&st, nullptr, src.var(), nullable.var()));
  EXPECT_EQ(0x12345678u | ZUK_SQLVAR_NULL, nullable.var()->indicator);
  EXPECT_EQ(Ee(4), nullable.bytes()) << "data left alone";
  src.setIndicator(0);
  // The same target is used again, now with a value: the null flag has to go, and the filler bytes
  // that the null left in place are overwritten.
  EXPECT_EQ(1, ConvertSQLVar(&st, nullptr, src.var(), nullable.var()));
  EXPECT_EQ(0x12345678u & ~ZUK_SQLVAR_NULL, nullable.var()->indicator);
  EXPECT_EQ(7, nullable.as<int32_t>());
  // The same record: nothing to do.
  EXPECT_EQ(1, ConvertSQLVar(&st, nullptr, src.var(), src.var()));
  EXPECT_EQ(1, V2_ConvertSQLVar(&st, nullptr, src.var(), src.var(), 0));
  // The indicator is written before the data checks.
  Value big = Value::Int(40000);
  big.var()->sqltype |= 1;
  big.setIndicator(0);
  // 40000 is above the SMALLINT limit of 32767, so the data step fails. By then the target is no
  // longer marked null, which means that a caller must go by the return code and not by the
  // indicator after a refusal.
  Value small = Value::Target(ZUK_SQLT_SMALLINT | 1, 2);
  small.setIndicator(ZUK_SQLVAR_NULL);
  EXPECT_EQ(Cnv(-802, 886), ErrorOf(ConvertSQLVar(&st, nullptr, big.var(), small.var()), st));
  EXPECT_FALSE(ZukSQLVarIsNull(small.var()));
}

TEST(Convert, SecondFormIndicatorModes) {
  // mode says where the two indicators are: in the records themselves, or in 16-bit words whose
  // addresses the indicator fields hold. The flags state which of the two the test expects for
  // source and target.
  struct Mode {
    uint32_t mode;
    bool sourcePointer, targetPointer;
  };
  // 1 means the source through a pointer, 2 the target, 4 both and 8 neither. The last two rows
  // combine bits, and the lower bit decides: 3 behaves like 1, and 12 like 4.
  const Mode modes[] = {{1, true, false}, {2, false, true}, {4, true, true},
                        {8, false, false}, {3, true, false}, {12, true, true}};
  for (const Mode& m : modes) {
    for (bool isNull : {false, true}) {
      // 0xFFFF, which is -1 in 16 bits, is the null value behind a pointer and 0 the value for
      // data present. 0x5555 is neither, so a target word that was not written is noticed.
      uint16_t sourceWord = isNull ? 0xFFFF : 0, targetWord = 0x5555;
      Value src = Value::Int(7);
      src.var()->sqltype |= 1;
      src.setIndicator(m.sourcePointer ? reinterpret_cast<uint64_t>(&sourceWord)
                                       : (isNull ? ZUK_SQLVAR_NULL : 0));
      Value out = Value::Target(ZUK_SQLT_INTEGER | 1, 4);
      // An inline target starts in the opposite state of the one expected, so an indicator left as
      // it was fails the check.
      out.setIndicator(m.targetPointer ? reinterpret_cast<uint64_t>(&targetWord)
                                       : (isNull ? 0 : ZUK_SQLVAR_NULL));
      StatusBlock st{};
      ASSERT_EQ(1, V2_ConvertSQLVar(&st, nullptr, src.var(), out.var(), m.mode)) << m.mode;
      if (m.targetPointer) {
        EXPECT_EQ(isNull ? 0xFFFF : 0, targetWord) << m.mode;
      } else {
        EXPECT_EQ(isNull, ZukSQLVarIsNull(out.var())) << m.mode;
      }
      // A null leaves the target's data as they were; the indicator is then the one thing that
      // changes.
      EXPECT_EQ(isNull ? Ee(4) : Raw<int32_t>(7), out.bytes()) << m.mode;
    }
  }
  StatusBlock st{};
  uint16_t nullWord = 0xFFFF;
  Value src = Value::Int(7);
  src.var()->sqltype |= 1;
  Value strict = Value::Target(ZUK_SQLT_INTEGER, 4);
  // Null into a type that cannot be null has two reasons, by the way the source's null was found:
  // 1853 through a pointer, and 1847 below from the record itself.
  src.setIndicator(reinterpret_cast<uint64_t>(&nullWord));
  EXPECT_EQ(Cnv(-4906, 1853),
            ErrorOf(V2_ConvertSQLVar(&st, nullptr, src.var(), strict.var(), 1), st));
  src.setIndicator(ZUK_SQLVAR_NULL);
  EXPECT_EQ(Cnv(-4906, 1847),
            ErrorOf(V2_ConvertSQLVar(&st, nullptr, src.var(), strict.var(), 8), st));
  // 0x10 contains none of the four mode bits, so a nullable source is refused with 1857, because
  // nothing says how to read its indicator.
  EXPECT_EQ(Cnv(-4905, 1857),
            ErrorOf(V2_ConvertSQLVar(&st, nullptr, src.var(), strict.var(), 0x10), st));
  // Indicators through pointers that are null.
  src.setIndicator(0);
  EXPECT_EQ(Cnv(-4905, 1857),
            ErrorOf(V2_ConvertSQLVar(&st, nullptr, src.var(), strict.var(), 1), st));
  uint16_t zero = 0;
  src.setIndicator(reinterpret_cast<uint64_t>(&zero));
  // In mode 4 the target's indicator goes through a pointer too, and its null address is refused
  // even though the target's type cannot be null and the source holds a value.
  strict.setIndicator(0);
  EXPECT_EQ(Cnv(-4905, 1857),
            ErrorOf(V2_ConvertSQLVar(&st, nullptr, src.var(), strict.var(), 4), st));
  // A source that cannot be null needs no mode: no indicator is read or written.
  Value plain = Value::Int(9);
  plain.setIndicator(ZUK_SQLVAR_NULL);
  Value out = Value::Target(ZUK_SQLT_INTEGER, 4);
  // 77 is an arbitrary mark. It must still be there afterwards, because with mode 0 and a type
  // that cannot be null the target's indicator is not touched.
  out.setIndicator(77);
  EXPECT_EQ(1, V2_ConvertSQLVar(&st, nullptr, plain.var(), out.var(), 0));
  EXPECT_EQ(77u, out.var()->indicator);
  EXPECT_EQ(9, out.as<int32_t>());
}

// Each row of the reason table: one case that both forms refuse, with their two reasons.
TEST(Convert, ReasonsOfBothForms) {
  // Both forms must agree on the SQLCODE; first and second are their different reasons, which lets
  // a message be traced back to the form that produced it.
  struct Row {
    const char* name;
    std::function<Value()> source;
    uint16_t type, length;
    int32_t sqlcode;
    uint32_t first, second;
  };
  const Row rows[] = {
      {"unsupported pair", I32(1), ZUK_SQLT_CHAR, 4, -4906, 1753, 2663},
      {"INTEGER into SMALLINT", I32(70000), ZUK_SQLT_SMALLINT, 2, -802, 886, 1974},
      {"INTEGER into single", I32(1234567), ZUK_SQLT_FLOAT, 4, -802, 906, 1994},
      {"DECIMAL into SMALLINT", Dec(5, 0, B("\x99\x99\x9C", 3)), ZUK_SQLT_SMALLINT, 2, -802,
       937, 2025},
      {"DECIMAL into single: digits", Dec(9, 0, B("\x00\x12\x34\x56\x7C", 5)), ZUK_SQLT_FLOAT,
       4, -802, 974, 2062},
      {"double into SMALLINT", F64(1e6), ZUK_SQLT_SMALLINT, 2, -802, 1014, 2102},
      {"double into INTEGER", F64(1e10), ZUK_SQLT_INTEGER, 4, -802, 1023, 2111},
      {"double into single", F64(1e300), ZUK_SQLT_FLOAT, 4, -802, 1053, 2141},
      {"single into SMALLINT", F32(1e6f), ZUK_SQLT_SMALLINT, 2, -802, 1075, 2163},
      {"single into INTEGER", F32(1e10f), ZUK_SQLT_INTEGER, 4, -802, 1084, 2172},
      {"CHAR truncation", Chr("ABC"), ZUK_SQLT_CHAR, 2, -304, 1121, 2209},
      {"CHAR into 460", Chr("ABC"), ZUK_SQLT_CSTRING, 3, -304, 1162, 2239},
      {"timestamp: date", Chr("2024-02-30-13.45.07.000123"), ZUK_SQLT_TIMESTAMP, 26, -802, 1250,
       2308},
      {"timestamp: time", Chr("2024-02-29-13.61.07.000123"), ZUK_SQLT_TIMESTAMP, 26, -802, 1263,
       2321},
      {"timestamp: fraction", Chr("2024-02-29-13.45.07.0+0123"), ZUK_SQLT_TIMESTAMP, 26, -802,
       1273, 2331},
      {"timestamp: form", Chr("2024-02-29-13.45.07-000123"), ZUK_SQLT_TIMESTAMP, 26, -802, 1280,
       2338},
      {"VARCHAR truncation", Vc(5, "ABC"), ZUK_SQLT_VARCHAR, 2, -304, 1305, 2361},
      {"VARCHAR into 460", Vc(5, "ABC"), ZUK_SQLT_CSTRING, 3, -304, 1342, 2398},
      {"NUL-terminated truncation", Cs("ABC"), ZUK_SQLT_CHAR, 2, -304, 1423, 2450},
      {"NUL-terminated into 460", Cs("ABC"), ZUK_SQLT_CSTRING, 3, -304, 1456, 2483},
      {"GRAPHIC truncation", Gr("ABCD"), ZUK_SQLT_GRAPHIC, 1, -304, 1526, 2529},
      {"VARGRAPHIC truncation", Vg(3, "ABCD"), ZUK_SQLT_VARGRAPHIC, 1, -304, 1568, 2571},
  };
  for (const Row& r : rows) {
    // The same row goes through Check twice. The bytes stay empty because every row here is a
    // refusal.
    Check(Case{r.name, r.source, r.type, r.length, "", Cnv(r.sqlcode, r.first)}, false);
    Check(Case{r.name, r.source, r.type, r.length, "", Cnv(r.sqlcode, r.second)}, true);
  }
  // Null into a target that cannot be null: 797, and 1847 inline or 1853 through a pointer.
  StatusBlock st{};
  Value src = Value::Int(1);
  src.var()->sqltype |= 1;
  src.setIndicator(ZUK_SQLVAR_NULL);
  Value out = Value::Target(ZUK_SQLT_INTEGER, 4);
  EXPECT_EQ(Cnv(-4906, 797), ErrorOf(ConvertSQLVar(&st, nullptr, src.var(), out.var()), st));
  EXPECT_EQ(Cnv(-4906, 1847),
            ErrorOf(V2_ConvertSQLVar(&st, nullptr, src.var(), out.var(), 8), st));
  uint16_t word = 0xFFFF;
  src.setIndicator(reinterpret_cast<uint64_t>(&word));
  EXPECT_EQ(Cnv(-4906, 1853),
            ErrorOf(V2_ConvertSQLVar(&st, nullptr, src.var(), out.var(), 1), st));
}

// The second form supports fewer pairs than the first: BINARY and VARBINARY sources are refused
// with 2663, as are VARCHAR and type 460 into BINARY, which the first form converts.
TEST(Convert, SecondFormPairs) {
  // CHAR into a binary target differs in its result as well: 'abc' into BINARY(2) becomes "ab"
  // here, whereas the first form refuses it with 1188. A change meant to bring the two forms
  // closer would break these rows.
  const Case cases[] = {
      {"BINARY source refused", Bin(ZUK_SQLT_BINARY, "ab"), ZUK_SQLT_BINARY, 2, "",
       Cnv(-4906, 2663)},
      {"VARBINARY source refused", Vb(4, "ab"), ZUK_SQLT_VARBINARY, 4, "", Cnv(-4906, 2663)},
      {"VARCHAR into VARBINARY refused", Vc(4, "ab"), ZUK_SQLT_VARBINARY, 4, "",
       Cnv(-4906, 2663)},
      {"VARCHAR into BINARY refused", Vc(4, "ab"), ZUK_SQLT_BINARY, 4, "", Cnv(-4906, 2663)},
      {"460 into BINARY refused", Cs("ab"), ZUK_SQLT_BINARY, 4, "", Cnv(-4906, 2663)},
      {"CHAR into VARBINARY cuts", Chr("abc"), ZUK_SQLT_VARBINARY, 2, Len(2) + "ab", {}},
      {"CHAR into BINARY cuts", Chr("abc"), ZUK_SQLT_BINARY, 2, "ab", {}},
      {"CHAR into BINARY pads", Chr("ab"), ZUK_SQLT_BINARY, 3, B("ab\0", 3), {}},
      {"16836 into VARBINARY", Bin(ZUK_SQLT_BIN_CHAR, "abcd"), ZUK_SQLT_VARBINARY, 2,
       Len(2) + "ab", {}},
      {"VARCHAR into DECIMAL ignores blanks", Vc(9, " 12.5    "), ZUK_SQLT_DECIMAL, D(3, 1),
       B("\x12\x5C", 2), {}},
      {"INTEGER into DECIMAL", I32(5), ZUK_SQLT_DECIMAL, D(3, 1), B("\x05\x0C", 2), {}},
  };
  for (const Case& c : cases) Check(c, true);
}

// A parse-tree node of the given kind, SQL type and length.
struct Node {
  // Zeroed, so node fields that a test does not set read as 0 and the outcome rests on the four
  // values given to the constructor.
  uint8_t bytes[ZUK_QN_EXPRESSION_SIZE] = {};
  Node(int16_t kind, uint16_t type, uint16_t length, uint32_t further = 0) {
    ZukRawPutU16(bytes, ZUK_QN_KIND, static_cast<uint16_t>(kind));
    ZukRawPutU16(bytes, ZUK_QN_VALUE_DESC, length);
    ZukRawPutU16(bytes, ZUK_QN_VALUE_TYPE, type);
    // further is written two bytes behind the type, next to it in the value's description. It
    // takes part in the comparison of two descriptions, as the first two rows of TypeIsConvertable
    // show.
    ZukRawPutU32(bytes, ZUK_QN_VALUE_TYPE + 2, further);
  }
  const QueryNode* node() const { return reinterpret_cast<const QueryNode*>(bytes); }
};

// TypeIsConvertable judges a pair from the nodes' descriptions and sees no data, so it can refuse
// a pair whose conversion would succeed for a particular value.
TEST(Convert, TypeIsConvertable) {
  struct Row {
    const char* name;
    Node source, target;
    SqlError error;
  };
  // Equal descriptions are accepted at once, which lets BINARY into BINARY pass; with a different
  // length or further word the same column pair is refused with 505. The kind of node matters too:
  // a binary constant or a CHAR host variable may go into BINARY. NULL depends on the target's low
  // bit, so 497 accepts it and 496 gives -407. CHAR into DECIMAL is refused while VARCHAR is not.
  const Row rows[] = {
      {"same description", Node(147, 912, 4, 9), Node(147, 912, 4, 9), {}},
      {"same but the further word", Node(147, 912, 4, 9), Node(147, 912, 4, 8),
       SqlError{-408, 0x21, 505}},
      {"NULL into nullable", Node(154, 0, 0), Node(147, 497, 4), {}},
      {"NULL into not nullable", Node(154, 0, 0), Node(147, 496, 4), SqlError{-407, 0x21, 475}},
      {"BINARY column into BINARY", Node(147, 912, 4), Node(147, 912, 8),
       SqlError{-408, 0x21, 505}},
      {"binary constant into BINARY", Node(205, 912, 4), Node(147, 913, 8), {}},
      {"binary constant into VARCHAR", Node(205, 912, 4), Node(147, 448, 8),
       SqlError{-408, 0x21, 515}},
      {"host variable CHAR into BINARY", Node(148, 452, 4), Node(147, 912, 8), {}},
      {"concatenation INTEGER into BINARY", Node(159, 496, 4), Node(147, 912, 8),
       SqlError{-408, 0x21, 719}},
      {"CHAR into DECIMAL", Node(147, 452, 4), Node(147, 484, 0x0500),
       SqlError{-408, 0x21, 719}},
      {"VARCHAR into DECIMAL", Node(147, 449, 4), Node(147, 484, 0x0500), {}},
      {"CHAR into TIMESTAMP", Node(153, 452, 26), Node(147, 393, 26), {}},
      {"VARCHAR into TIME", Node(153, 448, 8), Node(147, 388, 8), SqlError{-408, 0x21, 719}},
      {"TIMESTAMP into DATE", Node(147, 392, 26), Node(147, 384, 10), {}},
      {"DATE into TIME", Node(147, 384, 10), Node(147, 388, 8), SqlError{-408, 0x21, 719}},
      {"GRAPHIC into VARGRAPHIC", Node(147, 468, 4), Node(147, 465, 8), {}},
      {"GRAPHIC into CHAR", Node(147, 468, 4), Node(147, 452, 8), SqlError{-408, 0x21, 719}},
      {"SMALLINT into DATE", Node(152, 500, 2), Node(147, 384, 10), {}},
      {"16836 into VARCHAR", Node(147, 16836, 4), Node(147, 448, 8), {}},
      {"NUMCHAR source", Node(147, 504, 4), Node(147, 496, 4), SqlError{-408, 0x21, 719}},
  };
  for (const Row& r : rows) {
    StatusBlock st{};
    EXPECT_EQ(r.error, ErrorOf(TypeIsConvertable(&st, r.source.node(), r.target.node()), st))
        << r.name;
  }
  // Stricter than the conversion: CHAR into DECIMAL is converted there.
  Value src = Value::Char("12");
  Value out = Value::Decimal(5, 0);
  StatusBlock st{};
  EXPECT_EQ(1, ConvertSQLVar(&st, nullptr, src.var(), out.var()));
  // '12' into DECIMAL(5,0) has the digits 00012 and a plus sign, packed as 00 01 2C.
  EXPECT_EQ(Hex(B("\x00\x01\x2C", 3)), Hex(out.bytes()));
}

TEST(Convert, NegateSQLVar) {
  const struct {
    uint8_t from, to;
  } nibbles[] = {{0xA, 0xD}, {0xB, 0xD}, {0xC, 0xD}, {0xD, 0xC}, {0xE, 0xD}, {0xF, 0xC}};
  for (const auto& n : nibbles) {
    // Builds the packed bytes 0x12 0x3n, the digits 123 followed by the sign nibble n. Negation
    // may change that last nibble alone, so the digit 3 beside it and the first byte are compared
    // as well.
    Value v = Value::Decimal(3, 0, std::string("\x12", 1) + static_cast<char>(0x30 | n.from));
    StatusBlock st{};
    ASSERT_EQ(1, NegateSQLVar(&st, nullptr, v.var()));
    EXPECT_EQ(0x30 | n.to, v.data()[1]) << std::hex << int(n.from);
    EXPECT_EQ(0x12, v.data()[0]);
  }
  StatusBlock st{};
  // Binary and floating types are negated in place, in the value passed in. There is no separate
  // target, so the results are read from the same objects.
  Value i = Value::Int(5), s = Value::Small(-7), f = Value::Single(1.5f), d = Value::Double(-2);
  EXPECT_EQ(1, NegateSQLVar(&st, nullptr, i.var()));
  EXPECT_EQ(-5, i.as<int32_t>());
  EXPECT_EQ(1, NegateSQLVar(&st, nullptr, s.var()));
  EXPECT_EQ(7, s.as<int16_t>());
  EXPECT_EQ(1, NegateSQLVar(&st, nullptr, f.var()));
  EXPECT_EQ(-1.5f, f.as<float>());
  EXPECT_EQ(1, NegateSQLVar(&st, nullptr, d.var()));
  EXPECT_EQ(2.0, d.as<double>());
  // The one value of each binary type that has no negation is refused and kept.
  Value imin = Value::Int(INT32_MIN), smin = Value::Small(INT16_MIN);
  EXPECT_EQ(Cnv(-802, 2716), ErrorOf(NegateSQLVar(&st, nullptr, imin.var()), st));
  EXPECT_EQ(INT32_MIN, imin.as<int32_t>());
  EXPECT_EQ(Cnv(-802, 2716), ErrorOf(NegateSQLVar(&st, nullptr, smin.var()), st));
  EXPECT_EQ(INT16_MIN, smin.as<int16_t>());
  // A type that cannot be negated shares the reason 2716 with the overflow above, so the SQLCODE,
  // -4906 against -802, is what tells the two apart.
  Value c = Value::Char("1");
  EXPECT_EQ(Cnv(-4906, 2716), ErrorOf(NegateSQLVar(&st, nullptr, c.var()), st));
  Value null = Value::Int(3);
  null.var()->sqltype |= 1;
  null.setIndicator(ZUK_SQLVAR_NULL);
  // A null value counts as success and its data stay as they are, so negating needs no null test
  // beforehand.
  EXPECT_EQ(1, NegateSQLVar(&st, nullptr, null.var()));
  EXPECT_EQ(3, null.as<int32_t>());
}

// CreateSQLVarForNode2 builds an empty value with the type and length of a node. It uses the
// caller's buffer when the data take at most 32 bytes and the pool otherwise, so whether the
// result has to be freed depends on the size.
TEST(Convert, CreateSQLVarForNode2) {
  alignas(16) static uint8_t area[1 << 16];
  ASSERT_EQ(1, PoolInit(area, sizeof area, 0, nullptr, nullptr, nullptr));
  // The pool's header lies at the start of the area it manages, so the area's address is also the
  // pool's, and the area must last as long as the pool.
  PoolHeader* pool = reinterpret_cast<PoolHeader*>(area);
  struct Row {
    uint16_t type, length;
    uint64_t size;
  };
  // The sizes sit on both sides of the limit of 32. Varying types add a 2-byte length word, so
  // type 448 of length 30 takes 32 bytes and 449 of length 31 takes 33. Graphic lengths count
  // double: 464 of 15 is 2 + 30 = 32, 472 of 16 is 34. DECIMAL of precision 31 packs 31 digits and
  // a sign into 16 bytes.
  const Row rows[] = {{453, 32, 32},   {452, 33, 33},    {448, 30, 32},   {449, 31, 33},
                      {908, 30, 32},   {464, 15, 32},    {472, 16, 34},   {468, 16, 32},
                      {469, 17, 34},   {484, 0x1F00, 16}, {496, 4, 4},    {392, 26, 26}};
  for (const Row& r : rows) {
    Node n(147, r.type, r.length);
    // 56 bytes are the 24 in front of the data, the offset checked below, and 32 of data. The 0x77
    // filler shows which bytes the call has written.
    alignas(8) uint8_t buffer[56];
    std::memset(buffer, 0x77, sizeof buffer);
    SQLVar* v = nullptr;
    StatusBlock st{};
    ASSERT_EQ(1, CreateSQLVarForNode2(&st, &v, pool, buffer, n.node())) << r.type;
    EXPECT_EQ(r.size <= 32, reinterpret_cast<uint8_t*>(v) == buffer) << r.type;
    EXPECT_EQ(r.type, v->sqltype);
    EXPECT_EQ(r.length, v->sqllen);
    EXPECT_EQ(24, v->dataOffset);
    EXPECT_EQ(0u, v->indicator);
    const uint8_t* bytes = reinterpret_cast<uint8_t*>(v);
    // In the buffer all 32 data bytes are cleared, even for a 4-byte INTEGER; from the pool just
    // the bytes the value needs are checked.
    const size_t zeroed = r.size <= 32 ? 56 : 24 + r.size;
    EXPECT_EQ(std::string(zeroed - 24, '\0'), std::string(bytes + 24, bytes + zeroed)) << r.type;
    // A large value must leave the caller's buffer untouched, and its block belongs to the caller,
    // who returns it to the same pool.
    if (r.size > 32) {
      EXPECT_EQ(std::string(56, '\x77'), std::string(buffer, buffer + 56));
      EXPECT_NE(0u, ASPoolFree(&st, pool, v));
    }
  }
  SQLVar* v = reinterpret_cast<SQLVar*>(1);
  StatusBlock st{};
  Node typeless(147, 0, 4);
  // A node of type 0 and a null node both make the call return 0, so there is no value to free
  // after them.
  EXPECT_EQ(0, CreateSQLVarForNode2(&st, &v, pool, nullptr, typeless.node()));
  EXPECT_EQ(0, CreateSQLVarForNode2(&st, &v, pool, nullptr, nullptr));
  Node small(147, 496, 4);
  // Without a buffer even a 4-byte value comes from the pool and has to be freed, so the size
  // alone does not tell who owns the memory.
  ASSERT_EQ(1, CreateSQLVarForNode2(&st, &v, pool, nullptr, small.node()));  // no buffer
  EXPECT_NE(0u, ASPoolFree(&st, pool, v));
  PoolTerm(&pool);
}

}  // namespace

namespace {

// Number text is read and written in the C locale whatever LC_NUMERIC the program set.
class ConvertUnderDecimalComma : public zuktest::DecimalCommaLocale {};

// The rows cover both directions. Text with a point is still read as a number and '1,5' is refused
// with 3134 like other characters that do not belong, although the comma is the locale's decimal
// sign. Double into DECIMAL and DECIMAL into double are included because they must give the same
// digits here as in the C locale: 2.25 is packed as 22 5C.
TEST_F(ConvertUnderDecimalComma, NumberTextKeepsItsPoint) {
  Check(Case{"CHAR '-12.5'", Chr("-12.5"), ZUK_SQLT_DECIMAL, D(5, 1), B("\x00\x12\x5D", 3), {}});
  Check(Case{"CHAR '1,5'", Chr("1,5"), ZUK_SQLT_DECIMAL, D(5, 1), "", SqlError{-420, 0x21, 3134}});
  Check(Case{"DOUBLE 2.25", F64(2.25), ZUK_SQLT_DECIMAL, D(3, 2), B("\x22\x5C", 2), {}});
  Check(Case{"DECIMAL 12.34 into double", Dec(5, 2, B("\x01\x23\x4C", 3)), ZUK_SQLT_FLOAT, 8,
             Raw<double>(12.34), {}});
}

}  // namespace
