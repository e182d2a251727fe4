// The number helpers of the value conversions: 128-bit words, packed decimals to text,
// integers, doubles and numeric structures, decimal text to packed decimals, the strict number
// grammar of texts, hexadecimal text, and all of it unchanged under a decimal-comma locale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "odbc/convert/convert_numeric.h"
#include "tests/support/decimal_comma_locale.h"

namespace zuk::odbc {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- 128-bit words ------------------------------------------------------------------------

TEST(U128, ShiftsMoveBitsAcrossTheWords) {
  struct Case {
    U128 in;
    unsigned bits;
    U128 out;
  };
  // The counts sit on both sides of the word boundary. At 63 the low word's top bits join the high
  // word's own bit, 1 << 63 | 0x8000000000000001 >> 1 = 0xC000000000000000; at 68 the high word
  // holds only 0x1234 << 4 = 0x12340. Counts of 0, 64 and 128 have cases of their own because C++
  // leaves a 64-bit word's shift by 64 or more undefined.
  const Case cases[] = {
      {{0x8000000000000001ull, 0}, 0, {0x8000000000000001ull, 0}},
      {{0x8000000000000001ull, 0}, 1, {0x2, 0x1}},
      {{0x8000000000000001ull, 0x1}, 63, {0x8000000000000000ull, 0xC000000000000000ull}},
      {{0x1234, 0xFFFF}, 64, {0, 0x1234}},
      {{0x1234, 0xFFFF}, 68, {0, 0x12340}},
      {{0x1, 0}, 127, {0, 0x8000000000000000ull}},
      {{0xFFFF, 0xFFFF}, 128, {0, 0}},
  };
  for (const Case& c : cases) {
    // The shift works in place, so each case shifts a copy.
    U128 v = c.in;
    u128ShiftLeft(v, c.bits);
    EXPECT_EQ(c.out.low, v.low) << c.bits;
    EXPECT_EQ(c.out.high, v.high) << c.bits;
  }
}

TEST(U128, AddCarriesIntoTheHighWord) {
  // A low word of all ones plus 1 becomes 0 and the carry turns the high word from 7 into 8.
  U128 v{0xFFFFFFFFFFFFFFFFull, 7}, one;
  u128Set(one, 1);
  u128Add(v, one);
  EXPECT_EQ(0u, v.low);
  EXPECT_EQ(8u, v.high);
  U128 max{~0ull, ~0ull};
  u128Add(max, one);  // modulo 2^128
  EXPECT_EQ(0u, max.low);
  EXPECT_EQ(0u, max.high);
  // The copy is taken before v is cleared: 8 in the copy and 0 in v show that the two share no
  // storage.
  U128 copy;
  u128Copy(copy, v);
  u128Clear(v);
  EXPECT_EQ(8u, copy.high);
  EXPECT_EQ(0u, v.high);
}

TEST(U128, FromDecimal) {
  U128 v;
  ASSERT_EQ(0, u128FromDecimal("340282366920938463463374607431768211455", v));  // 2^128 - 1
  EXPECT_EQ(~0ull, v.low);
  EXPECT_EQ(~0ull, v.high);
  // One more than the largest value still returns 0. Overflow is not reported, the result is only
  // reduced modulo 2^128, so a caller that cares has to limit the digits itself.
  ASSERT_EQ(0, u128FromDecimal("340282366920938463463374607431768211456", v));  // wraps
  EXPECT_EQ(0u, v.low);
  EXPECT_EQ(0u, v.high);
  // Leading blanks and zeros add nothing to the value; 2^64 is the first one with a bit in the
  // high word.
  ASSERT_EQ(0, u128FromDecimal("  0000018446744073709551616", v));  // 2^64
  EXPECT_EQ(0u, v.low);
  EXPECT_EQ(1u, v.high);
  ASSERT_EQ(0, u128FromDecimal("000", v));
  EXPECT_EQ(0u, v.low);
  // Any character that is no digit is refused, a sign included: the words hold a magnitude and the
  // sign is kept elsewhere.
  EXPECT_EQ(-1, u128FromDecimal("12a4", v));
  EXPECT_EQ(-1, u128FromDecimal("-1", v));
}

// ---- Packed decimals ---------------------------------------------------------------------

struct PackedCase {
  // One digit per half-byte with the sign in the last one, so a value takes precision / 2 + 1
  // bytes: 5 digits take 3.
  Bytes packed;
  int precision, scale;
  const char* text;
};

TEST(PackedDecimal, ToText) {
  // The zero before the point depends on the declared digits, not on the value: 123 with scale 3
  // is ".123" in three digits but "0.123" in five, where integer positions exist and are all zero.
  const PackedCase cases[] = {
      {{0x12, 0x34, 0x5C}, 5, 2, "123.45"},
      {{0x12, 0x3C}, 3, 3, ".123"},
      {{0x00, 0x12, 0x3C}, 5, 3, "0.123"},
      {{0x00, 0x00, 0x5C}, 5, 2, "0.05"},
      {{0x00, 0x00, 0x0C}, 5, 0, "0"},
      {{0x12, 0x34, 0x5D}, 5, 2, "-123.45"},
      {{0x00, 0x12, 0x3B}, 5, 0, "-123"},
      {{0x01, 0x23, 0x4C}, 4, 1, "123.4"},  // an even precision: pad half-byte first
      {{0x98, 0x76, 0x54, 0x32, 0x10, 0x98, 0x76, 0x54, 0x32, 0x10, 0x98, 0x76, 0x54, 0x32, 0x10,
        0x9F},
       31,
       6,
       "9876543210987654321098765.432109"},
  };
  for (const PackedCase& c : cases) {
    // The '#' filling lets the texts compare equal only if the call wrote the terminating zero
    // itself.
    std::vector<char> out(packedTextRoom(c.precision), '#');
    const int n = fnPackedToText(c.packed.data(), c.precision, c.scale, out.data());
    EXPECT_EQ(std::string(c.text), std::string(out.data())) << c.text;
    // The returned length leaves out the terminating zero.
    EXPECT_EQ(static_cast<int>(std::strlen(c.text)), n) << c.text;
  }
}

// Random values of every precision up to 31, and two beyond, each scale, every sign, some with
// a half-byte that is no digit: the text is the digits read one half-byte at a time, with the
// sign, the integer part without leading zeros (a zero when it is all zeros, none when every
// digit is a fraction digit) and the fraction; the checked form refuses exactly the values
// with a bad digit.
TEST(PackedDecimal, ToTextOfRandomValuesReadsTheirDigits) {
  // A fixed seed gives the same values in each run with the same C library, so a failure can be
  // repeated.
  std::srand(20261219);
  const uint8_t signs[] = {0x0C, 0x0D, 0x0F, 0x0B, 0x0A};
  for (int precision : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 16, 17, 30, 31, 63, 64}) {
    for (int round = 0; round < 200; ++round) {
      // The range includes scale == precision, the form without any integer digit.
      const int scale = std::rand() % (precision + 1);
      Bytes packed(packedLength(precision), 0);
      std::string digits;
      bool bad = false;
      for (int i = 0; i < precision; ++i) {
        int d = std::rand() % 10;
        if (round % 4 == 0) d = std::rand() % 3 == 0 ? 0 : d;  // runs of zeros
        // Every tenth round carries one half-byte from 10 to 15, at position round % precision, so
        // that the bad digit moves through the value.
        if (round % 10 == 9 && i == round % precision) {
          d = 10 + std::rand() % 6;
          bad = true;
        }
        digits.push_back(static_cast<char>('0' + d));
        // An even precision leaves the first half-byte unused: 4 digits take half-bytes 1 to 4 and
        // the sign half-byte 5, while 3 digits take 0 to 2 and the sign 3.
        const int nibble = i + (precision % 2 == 0 ? 1 : 0);
        packed[nibble / 2] |= static_cast<uint8_t>(nibble % 2 == 0 ? d << 4 : d);
      }
      const uint8_t sign = signs[std::rand() % 5];
      // The digits end one half-byte before the sign, which is still zero here, so OR is enough to
      // set it.
      packed.back() |= sign;
      // The sign does not depend on the digits: zeros with 0xD are expected as "-0" or "-0.00".
      std::string expected = (sign == 0x0B || sign == 0x0D) ? "-" : "";
      const int integer = precision - scale;
      if (integer > 0) {
        // The search stops at the last integer digit even when that is a zero. Digits 0012 with
        // scale 1 have the integer part 001, first ends at 2 and the text is "1.2"; an integer
        // part of 000 keeps one zero.
        size_t first = 0;
        while (first + 1 < static_cast<size_t>(integer) && digits[first] == '0') ++first;
        expected += digits.substr(first, integer - first);
      }
      if (scale > 0) expected += "." + digits.substr(integer);
      SCOPED_TRACE(testing::Message() << precision << "," << scale << " " << digits);
      std::vector<char> out(packedTextRoom(precision), '#');
      const int checked = fnPackedToTextChecked(packed.data(), precision, scale, out.data());
      // packedValid and the checked conversion must agree on what a bad digit is.
      EXPECT_EQ(packedValid(packed.data(), precision), !bad);
      if (bad) {
        EXPECT_EQ(checked, -1);
        continue;
      }
      EXPECT_EQ(std::string(out.data()), expected);
      EXPECT_EQ(checked, static_cast<int>(expected.size()));
      std::vector<char> plain(packedTextRoom(precision), '#');
      // The unchecked form runs only on values with good digits, where it has to give the same
      // text and length as the checked one.
      EXPECT_EQ(fnPackedToText(packed.data(), precision, scale, plain.data()), checked);
      EXPECT_EQ(std::string(plain.data()), expected);
    }
  }
}

// The result has 64 bits but the accepted range is that of a signed 32-bit integer. The call
// returns 0 for an exact value, 1 when a fraction was dropped and -1 when the value is out of
// range.
TEST(PackedDecimal, ToIntegerReportsFractionAndRange) {
  int64_t v = 0;
  const Bytes d1{0x12, 0x34, 0x5C};  // 123.45
  EXPECT_EQ(1, fnPackedToInt(d1.data(), 5, 2, &v));
  EXPECT_EQ(123, v);
  // Fraction digits that are all zero lose nothing, so this is exact although the scale is 2.
  const Bytes d2{0x12, 0x30, 0x0D};  // -123.00
  EXPECT_EQ(0, fnPackedToInt(d2.data(), 5, 2, &v));
  EXPECT_EQ(-123, v);
  const Bytes min{0x02, 0x14, 0x74, 0x83, 0x64, 0x8D};  // -2147483648
  EXPECT_EQ(0, fnPackedToInt(min.data(), 10, 0, &v));
  EXPECT_EQ(-2147483648LL, v);
  // This would fit the 64-bit result; it is refused for being one above 2147483647.
  const Bytes over{0x02, 0x14, 0x74, 0x83, 0x64, 0x8C};  // 2147483648
  EXPECT_EQ(-1, fnPackedToInt(over.data(), 10, 0, &v));
  const Bytes huge{0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9C};  // 17 nines
  EXPECT_EQ(-1, fnPackedToInt(huge.data(), 17, 0, &v));
  EXPECT_EQ(3, fnPackedIntegerDigits(d1.data(), 5, 2));
  // Leading zeros are not counted: 00012 has two integer digits.
  const Bytes small{0x00, 0x01, 0x2C};
  EXPECT_EQ(2, fnPackedIntegerDigits(small.data(), 5, 0));
}

TEST(PackedDecimal, ToDoubleRefusesLostIntegerDigits) {
  double d = 0;
  const Bytes d1{0x12, 0x34, 0x5D};
  ASSERT_EQ(0, fnPackedToDouble(d1.data(), 5, 2, &d));
  EXPECT_EQ(-123.45, d);
  // With scale equal to precision every digit is a fraction digit.
  const Bytes fraction{0x12, 0x3C};
  ASSERT_EQ(0, fnPackedToDouble(fraction.data(), 3, 3, &d));
  EXPECT_EQ(0.123, d);
  // 16 significant integer digits cannot all live in a double.
  Bytes sixteen(9, 0x11);
  sixteen[8] = 0x1C;  // 17 digits, 1 fraction digit: 16 integer digits
  EXPECT_EQ(-1, fnPackedToDouble(sixteen.data(), 17, 1, &d));
  // Leading zeros do not count.
  Bytes leading(9, 0);
  // Seven zero bytes hold 14 zero digits; 1, 2, 3 and the sign follow, which with scale 1 leaves
  // two significant integer digits.
  leading[7] = 0x12;
  leading[8] = 0x3C;
  ASSERT_EQ(0, fnPackedToDouble(leading.data(), 17, 1, &d));
  EXPECT_EQ(12.3, d);
}

// Every packed value of up to 15 digits reads as the double its text reads as (strtod), sign
// and negative zero too; a half-byte above 9 is refused as before.
TEST(PackedDecimal, ToDoubleMatchesTheTextsDouble) {
  // A xorshift generator: its state must not be zero, as shifts and XORs of zero stay zero.
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int round = 0; round < 20000; ++round) {
    const int precision = 1 + static_cast<int>(next() % 15);
    // Scales go up to 19 and precisions to 15, so the point can also lie ahead of all the digits.
    const int scale = static_cast<int>(next() % 20);
    Bytes packed(static_cast<size_t>(precision / 2 + 1), 0);
    std::string text = (round % 2 == 0) ? "-" : "";
    std::string digits;
    for (int i = 0; i < precision; ++i) digits += static_cast<char>('0' + next() % 10);
    // All-zero digits are rare by chance, so they are forced. In the even ones of these rounds the
    // sign is 0xD, which gives the negative zero.
    if (round % 97 == 0) digits.assign(static_cast<size_t>(precision), '0');
    for (int i = 0; i < precision; ++i) {
      const int nibble = i + (precision % 2 == 0 ? 1 : 0);
      packed[static_cast<size_t>(nibble / 2)] |=
          static_cast<uint8_t>((digits[static_cast<size_t>(i)] - '0') << (nibble % 2 == 0 ? 4 : 0));
    }
    packed.back() |= (round % 2 == 0) ? 0x0D : 0x0C;
    // For a scale above the precision the missing places become zeros: digits 12 with scale 5 are
    // "0." + "000" + "12", that is 0.00012.
    text += "0." + std::string(static_cast<size_t>(scale > precision ? scale - precision : 0), '0');
    std::string whole = digits;
    if (scale < precision) {
      // The point falls inside or right after the digits, so the text is built anew and the "0."
      // from above is dropped. Scale 0 gives a text such as "123.", which strtod reads.
      text = (round % 2 == 0 ? "-" : "") + whole.substr(0, static_cast<size_t>(precision - scale)) + "." +
             whole.substr(static_cast<size_t>(precision - scale));
    } else {
      text += whole;
    }
    SCOPED_TRACE(text);
    // A start value other than zero shows a call that returns 0 without storing its result.
    double d = 1;
    ASSERT_EQ(0, fnPackedToDouble(packed.data(), precision, scale, &d));
    const double expect = std::strtod(text.c_str(), nullptr);
    // 0.0 and -0.0 compare equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(expect), std::signbit(d));
    EXPECT_EQ(expect, d);
  }
  const Bytes badDigit{0x1A, 0x3C};
  double d = 0;
  EXPECT_EQ(-1, fnPackedToDouble(badDigit.data(), 3, 1, &d));
}

TEST(PackedDecimal, ToNumericStructure) {
  struct Case {
    Bytes packed;
    int precision, scale;
    // The structure's sign is 1 for positive and 0 for negative, the reverse of a minus flag. Its
    // precision is the number of digit half-bytes, so an even 10 is reported as 11.
    int numericPrecision, sign;
    uint64_t low, high;
  };
  const Case cases[] = {
      // DECIMAL(21,2) 0.00
      {Bytes(11, 0x00), 21, 2, 21, 1, 0, 0},
      // DECIMAL(10,2) -12345678.90: the even precision is read as 11 digits
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0x0D}, 10, 2, 11, 0, 1234567890, 0},
      {{0x12, 0x34, 0x5C}, 5, 2, 5, 1, 12345, 0},
      {{0x12, 0x34, 0x5B}, 5, 2, 5, 0, 12345, 0},  // 0xB is negative too
      // 31 nines: 10^31 - 1 = 0x7E37BE2022C0914B267FFFFFFF
      {Bytes{0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99,
             0x99, 0x9C},
       31, 0, 31, 1, 0xC0914B267FFFFFFFull, 0x7E37BE2022ull},
      // 19 digits: 2^64 = 18446744073709551616
      {{0x01, 0x84, 0x46, 0x74, 0x40, 0x73, 0x70, 0x95, 0x51, 0x61, 0x6C}, 20, 0, 21, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SQL_NUMERIC_STRUCT n;
    // The filling shows up in low or high if the call leaves one of the 16 value bytes unwritten.
    std::memset(&n, 0xEE, sizeof n);
    ASSERT_EQ(0, fnPackedToNumeric(c.packed.data(), c.precision, c.scale, &n)) << c.precision;
    EXPECT_EQ(c.numericPrecision, n.precision);
    EXPECT_EQ(c.scale, n.scale);
    EXPECT_EQ(c.sign, n.sign);
    uint64_t low = 0, high = 0;
    // The value is stored with its lowest byte first, so the bytes are read from the top down:
    // 12345 = 0x3039 lies as 0x39, 0x30 and then zeros.
    for (int i = 7; i >= 0; --i) low = low << 8 | n.val[i];
    for (int i = 15; i >= 8; --i) high = high << 8 | n.val[i];
    EXPECT_EQ(c.low, low) << c.precision;
    EXPECT_EQ(c.high, high) << c.precision;
  }
  // The digit form has a minus sign and the digits but no decimal point, and ends with a zero
  // byte.
  char digits[8];
  const Bytes minus{0x12, 0x3D};
  fnPackedToDigits(minus.data(), 3, digits);
  EXPECT_STREQ("-123", digits);
}

TEST(PackedDecimal, ValidityAndSign) {
  const Bytes good{0x12, 0x3C}, bad{0x1A, 0x3C};
  EXPECT_TRUE(packedValid(good.data(), 3));
  EXPECT_FALSE(packedValid(bad.data(), 3));
  EXPECT_FALSE(packedNegative(good.data(), 3));
  // 0xF is the unsigned form and counts as positive.
  const Bytes f{0x12, 0x3F};
  EXPECT_FALSE(packedNegative(f.data(), 3));
}

TEST(PackedDecimal, FromText) {
  struct Case {
    const char* text;
    int precision, scale;
    int rc;
    Bytes packed;
  };
  // Excess fraction digits are dropped only if they are zeros: "0001.2000" fits scale 2 and
  // "1.505" is refused, not rounded. Missing ones are filled up, so "+7" becomes the digits 00700.
  const Case cases[] = {
      {"  -1.50", 5, 2, 0, {0x00, 0x15, 0x0D}},
      {"1.505", 5, 2, -1, {}},
      {"123.45", 5, 2, 0, {0x12, 0x34, 0x5C}},
      {"+7", 5, 2, 0, {0x00, 0x70, 0x0C}},
      {"0001.2000  ", 5, 2, 0, {0x00, 0x12, 0x0C}},
      {".5", 3, 3, 0, {0x50, 0x0C}},
      {"1234.5", 5, 2, -1, {}},  // four integer digits in DECIMAL(5,2)
      {"12 3", 5, 0, -1, {}},    // a blank after a digit
      {"   ", 5, 0, -1, {}},
      {"-", 5, 0, -1, {}},
      {"1-", 5, 0, -1, {}},
      {"--1", 5, 0, -1, {}},
      {"1.2.3", 5, 2, -1, {}},
      {"1e3", 5, 0, -1, {}},
      {"12345678901234567890123456789012", 31, 0, -1, {}},  // 32 digits
      {"1234", 4, 0, 0, {0x01, 0x23, 0x4C}},
  };
  for (const Case& c : cases) {
    // 31 digits take 16 bytes; the 17th is there to show a write beyond the value.
    uint8_t packed[17];
    std::memset(packed, 0xEE, sizeof packed);
    // State and native code start with other contents, so a success has to clear both.
    char state[6] = "xxxxx";
    int32_t native = 7;
    const int rc = fnTextToPacked(packed, c.precision, c.scale, state, &native, c.text,
                                  static_cast<int64_t>(std::strlen(c.text)));
    EXPECT_EQ(c.rc, rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(c.packed, Bytes(packed, packed + c.packed.size())) << c.text;
      EXPECT_EQ(0xEE, packed[c.packed.size()]) << c.text << ": written beyond the value";
      EXPECT_STREQ("", state);
      EXPECT_EQ(0, native);
    } else {
      EXPECT_STREQ("22018", state) << c.text;
      EXPECT_EQ(kNativeNotNumber, native);
    }
  }
}

// ---- Texts -------------------------------------------------------------------------------

TEST(NumberText, ClassStringsDecideWhatIsANumber) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // strtod would read "1.5E+10", "1E5", "0x10" and "inf", but the grammar has no form for them: a
  // text must match one of the forms before its value counts.
  const Case cases[] = {
      {"42", true, 42},
      {"  -42  ", true, -42},
      {"+.5", true, 0.5},
      {"5.", true, 5},
      {"+5.", true, 5},
      {".25", true, 0.25},
      {"-1.25", true, -1.25},
      {".5E+3", true, 500},
      {"+1.5E+10", true, 1.5e10},
      {"-2.5e-3", true, -2.5e-3},
      {"+1.5D+3", true, 1500},  // a D exponent is an exponent
      {"1.5E+10", false, 0},    // 0.0E+0 is not one of the forms
      {"1E5", false, 0},
      {"1,5", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"1 2", false, 0},
      {"--1", false, 0},
      {"+1.5E+1+", false, 0},  // eight classes
      {"0x10", false, 0},
      {"inf", false, 0},
  };
  for (const Case& c : cases) {
    // A refused text leaves the target as it was, unlike fnTextToInt, which clears it.
    double v = -99;
    char state[6];
    int32_t native = 0;
    const int rc = fnTextToDouble(&v, state, &native, c.text, SQL_NTS);
    if (c.ok) {
      EXPECT_EQ(0, rc) << c.text;
      EXPECT_EQ(c.value, v) << c.text;
      EXPECT_STREQ("", state);
    } else {
      EXPECT_EQ(-1, rc) << c.text;
      EXPECT_STREQ("22018", state) << c.text;
      EXPECT_EQ(kNativeNotNumber, native);
      EXPECT_EQ(-99, v) << c.text;
    }
  }
}

TEST(NumberText, LengthsAndRange) {
  double v;
  char state[6];
  int32_t native;
  // A length of 0 is an empty text and no number, whatever the pointer holds.
  EXPECT_EQ(-1, fnTextToDouble(&v, state, &native, "12", 0));
  EXPECT_EQ(0, fnTextToDouble(&v, state, &native, "12345", 2));  // only "12"
  EXPECT_EQ(12, v);
  // 255 characters are the longest text taken, blanks included. One more is refused both with an
  // explicit length and with SQL_NTS.
  const std::string longest = std::string(254, ' ') + "7";
  EXPECT_EQ(0, fnTextToDouble(&v, state, &native, longest.c_str(), 255));
  EXPECT_EQ(-1, fnTextToDouble(&v, state, &native, (longest + " ").c_str(), 256));
  EXPECT_EQ(-1, fnTextToDouble(&v, state, &native, (" " + longest).c_str(), SQL_NTS));
  // A text stops at its zero byte.
  EXPECT_EQ(0, fnTextToDouble(&v, state, &native, "8\0\0\0", 4));
  EXPECT_EQ(8, v);
  // The form is right and only the value is too large, hence 22003 and not the 22018 of a text
  // that is no number.
  EXPECT_EQ(-1, fnTextToDouble(&v, state, &native, "+1.0E+999", SQL_NTS));
  EXPECT_STREQ("22003", state);
  float f;
  EXPECT_EQ(-1, fnTextToFloat(&f, state, &native, "+1.0E+39", SQL_NTS));
  EXPECT_STREQ("22003", state);
  EXPECT_EQ(kNativeRange, native);
  // 1E-39 is below the smallest normal float, about 1.18E-38, and is refused as out of range; a
  // true zero is taken.
  EXPECT_EQ(-1, fnTextToFloat(&f, state, &native, "+1.0E-39", SQL_NTS));
  EXPECT_EQ(0, fnTextToFloat(&f, state, &native, "0", SQL_NTS));
  EXPECT_EQ(0.0f, f);
  EXPECT_EQ(-1, fnTextToFloat(&f, state, &native, "+3.5E+38", SQL_NTS));
}

TEST(NumberText, ToIntegersOfEverySize) {
  struct Case {
    const char* text;
    int size;
    bool isSigned;
    int rc;
    int64_t value;
    const char* state;
  };
  // Each width is tried at its limits. A dropped fraction is a warning, rc 1 with 01S07, and cuts
  // toward zero: -12.5 gives -12. A fraction of zeros, as in 12.0, gives no warning.
  const Case cases[] = {
      {"127", 1, true, 0, 127, ""},
      {"128", 1, true, -1, 0, "22003"},
      {"-128", 1, true, 0, -128, ""},
      {"32767", 2, true, 0, 32767, ""},
      {"-32769", 2, true, -1, 0, "22003"},
      {"65535", 2, false, 0, 65535, ""},
      {"65536", 2, false, -1, 0, "22003"},
      {"-1", 2, false, -1, 0, "22003"},
      {"2147483647", 4, true, 0, 2147483647, ""},
      {"2147483648", 4, true, -1, 0, "22003"},
      {"4294967295", 4, false, 0, 4294967295LL, ""},
      {"12.5", 4, true, 1, 12, "01S07"},
      {"-12.5", 4, true, 1, -12, "01S07"},
      {"12.0", 4, true, 0, 12, ""},
      {"x", 4, true, -1, 0, "22018"},
  };
  for (const Case& c : cases) {
    // Four bytes serve every width; those beyond the width must keep 0xEE.
    uint8_t out[4];
    std::memset(out, 0xEE, sizeof out);
    char state[6];
    int32_t native = 0;
    EXPECT_EQ(c.rc, fnTextToInt(out, state, &native, c.text, SQL_NTS, c.size, c.isSigned))
        << c.text;
    EXPECT_STREQ(c.state, state) << c.text;
    int64_t v = 0;
    if (c.size == 1) v = c.isSigned ? static_cast<int8_t>(out[0]) : out[0];
    // The bytes are read at the case's own width and sign: FF FF is 65535 unsigned but -1 signed.
    if (c.size == 2) {
      int16_t s;
      uint16_t u;
      std::memcpy(&s, out, 2);
      std::memcpy(&u, out, 2);
      v = c.isSigned ? s : u;
    }
    if (c.size == 4) {
      int32_t s;
      uint32_t u;
      std::memcpy(&s, out, 4);
      std::memcpy(&u, out, 4);
      v = c.isSigned ? s : static_cast<int64_t>(u);
    }
    EXPECT_EQ(c.value, v) << c.text << ": the target is cleared on a failure";
    for (int i = c.size; i < 4; ++i) EXPECT_EQ(0xEE, out[i]) << c.text;
  }
}

TEST(NumberText, DoubleToIntegerFractionTest) {
  int64_t v = 0;
  // The 6-digit form of a 4-byte float 1234567 is 1.23457e+06: digits after the point.
  EXPECT_EQ(1, fnDoubleToInt(1234567.0, 6, -2147483648.0, 2147483647.0, &v));
  EXPECT_EQ(1234567, v);
  // With 15 digits the same value is written as 1234567, without a point, and counts as whole. The
  // digit count thus decides whether a fraction is reported.
  EXPECT_EQ(0, fnDoubleToInt(1234567.0, 15, -2147483648.0, 2147483647.0, &v));
  EXPECT_EQ(1, fnDoubleToInt(-2.75, 15, -2147483648.0, 2147483647.0, &v));
  EXPECT_EQ(-2, v);
  // 0.5 has no integer part left and is refused, while 0.0 converts exactly.
  EXPECT_EQ(-1, fnDoubleToInt(0.5, 15, -2147483648.0, 2147483647.0, &v));
  EXPECT_EQ(0, fnDoubleToInt(0.0, 15, -2147483648.0, 2147483647.0, &v));
  EXPECT_EQ(-1, fnDoubleToInt(2147483648.0, 15, -2147483648.0, 2147483647.0, &v));
  // NaN compares false with both bounds, so a plain test for too small or too large would not
  // catch it.
  EXPECT_EQ(-1, fnDoubleToInt(NAN, 15, -2147483648.0, 2147483647.0, &v));
  EXPECT_EQ(-1, fnDoubleToInt(-1.0, 15, 0, 65535.0, &v));
}

TEST(NumberText, HexadecimalToBytes) {
  uint8_t out[4];
  uint64_t written;
  char state[6] = "";
  int32_t native = 0;
  std::memset(out, 0xEE, sizeof out);
  // An odd digit count fills the last half-byte with zero: "0a1B2" becomes 0A 1B 20. The fourth
  // byte stays untouched.
  EXPECT_EQ(0, fnHexToBinary(out, 4, state, &native, "0a1B2", 5, &written));
  EXPECT_EQ(3u, written);
  EXPECT_EQ((Bytes{0x0A, 0x1B, 0x20, 0xEE}), Bytes(out, out + 4));
  // Three bytes do not fit into two: the first two are written and 1 reports the cut.
  EXPECT_EQ(1, fnHexToBinary(out, 2, state, &native, "010203", 6, &written));
  EXPECT_EQ(2u, written);
  EXPECT_EQ(-1, fnHexToBinary(out, 4, state, &native, "01g2", 4, &written));
  EXPECT_STREQ("22018", state);
  EXPECT_EQ(kNativeNotNumber, native);
}

TEST(NumberText, NumericStructureAsText) {
  struct Case {
    uint64_t value;
    int scale, sign;
    const char* text;
  };
  // A negative scale appends zeros, 42 with -2 being 4200; a scale beyond the digits puts zeros
  // behind the point, 5 with 3 being 0.005.
  const Case cases[] = {
      {1234567890, 2, 0, "-12345678.90"},
      {5, 3, 1, "0.005"},
      {0, 0, 1, "0"},
      {42, -2, 1, "4200"},
      {42, 2, 1, "0.42"},
  };
  for (const Case& c : cases) {
    SQL_NUMERIC_STRUCT n{};
    n.precision = 38;
    n.scale = static_cast<SQLSCHAR>(c.scale);
    n.sign = static_cast<SQLCHAR>(c.sign);
    // Only the low eight bytes are filled, lowest first; the initializer has zeroed the others.
    for (int i = 0; i < 8; ++i) n.val[i] = static_cast<SQLCHAR>(c.value >> (8 * i));
    char out[kNumericTextRoom];
    fnNumericToText(n, out);
    EXPECT_STREQ(c.text, out);
  }
  SQL_NUMERIC_STRUCT max{};
  // All 128 bits set give 39 digits. The precision stays 0 here, so the text follows the value
  // bytes and not the declared precision.
  std::memset(max.val, 0xFF, 16);
  max.sign = 1;
  char out[kNumericTextRoom];
  fnNumericToText(max, out);
  EXPECT_STREQ("340282366920938463463374607431768211455", out);
}

// ---- The same under a decimal comma ------------------------------------------------------

class NumbersUnderDecimalComma : public zuktest::DecimalCommaLocale {};

TEST_F(NumbersUnderDecimalComma, TextsKeepThePoint) {
  char text[kNumberTextRoom];
  fnFormatG(1.5, 15, text);
  EXPECT_STREQ("1.5", text);
  fnFormatG(1234567.0, 6, text);
  EXPECT_STREQ("1.23457e+06", text);
  double v;
  char state[6];
  int32_t native;
  ASSERT_EQ(0, fnTextToDouble(&v, state, &native, "2.75", SQL_NTS));
  EXPECT_EQ(2.75, v);
  // The comma is refused although it is the locale's own decimal sign: the accepted texts do not
  // change with the locale.
  EXPECT_EQ(-1, fnTextToDouble(&v, state, &native, "2,75", SQL_NTS));
  const Bytes d{0x12, 0x34, 0x5C};
  ASSERT_EQ(0, fnPackedToDouble(d.data(), 5, 2, &v));
  EXPECT_EQ(123.45, v);
  // A comma here shows that the calls above did not get their point by switching the locale of the
  // whole process.
  EXPECT_EQ("1,50", processFormat(1.5)) << "the process locale was changed";
}

}  // namespace
}  // namespace zuk::odbc
