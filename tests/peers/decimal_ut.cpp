// Packing number texts into DECIMAL(p, s) and back: the exponent forms that a REAL of SQLite
// reads back as (never the double's binary expansion), 31 digits, negative values, rounding
// off (Truncated), too many integer digits (Overflow) and texts that are no number.
#include <gtest/gtest.h>

#include <cstring>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "decimal.h"

namespace {

using zds::PackResult;

// One row feeds PackDecimal and, where back is set, checks the bytes by unpacking them. Rows that
// expect Overflow or NotNumber leave back null, while a Truncated row still names the digits that
// were kept.
struct PackCase {
  const char* text;
  uint8_t precision, scale;
  PackResult result;
  const char* back;  // UnpackDecimal of the packed bytes
};

TEST(DecimalPacking, TextsToPackedAndBack) {
  // DECIMAL(p, s) leaves p - s digits before the point, which decides the Overflow rows. 1e+29 has
  // 30 integer digits, so it fits (31, 0) but not (31, 2), which holds 29; -1e28 has exactly 29
  // and fits. The exponents of eleven digits exceed 32 bits: they must still end as zero or
  // Overflow and not wrap round to a small exponent.
  const PackCase cases[] = {
      {"-12.5", 5, 2, PackResult::Ok, "-12.50"},
      {"3", 1, 0, PackResult::Ok, "3"},
      {"  +7.25  ", 4, 2, PackResult::Ok, "7.25"},
      {"1.25e3", 7, 2, PackResult::Ok, "1250.00"},
      {"1e+29", 31, 0, PackResult::Ok, "100000000000000000000000000000"},
      {"1e+29", 31, 2, PackResult::Overflow, nullptr},
      {"-1e28", 31, 2, PackResult::Ok, "-10000000000000000000000000000.00"},
      {"1e30", 31, 0, PackResult::Ok, "1000000000000000000000000000000"},
      {"-1e30", 31, 0, PackResult::Ok, "-1000000000000000000000000000000"},
      {"1e30", 31, 2, PackResult::Overflow, nullptr},
      {"9999999999999999999999999999999", 31, 0, PackResult::Ok, "9999999999999999999999999999999"},
      {"-99999999999999999999999999999.99", 31, 2, PackResult::Ok, "-99999999999999999999999999999.99"},
      {"12345678901234567890123456789.12", 31, 2, PackResult::Ok, "12345678901234567890123456789.12"},
      {"100000000000000000000000000000.00", 31, 2, PackResult::Overflow, nullptr},
      {"0.000123", 8, 6, PackResult::Ok, "0.000123"},
      {"1.5e-3", 5, 2, PackResult::Truncated, "0.00"},
      {"-1.239", 5, 2, PackResult::Truncated, "-1.23"},
      {"-0.001", 5, 2, PackResult::Truncated, "0.00"},  // no negative zero
      {"00012.300", 5, 2, PackResult::Ok, "12.30"},
      {".5", 3, 1, PackResult::Ok, "0.5"},
      {"5.", 3, 1, PackResult::Ok, "5.0"},
      {"123", 2, 0, PackResult::Overflow, nullptr},
      {"2.5e-99999999999", 5, 2, PackResult::Truncated, "0.00"},
      {"2.5e99999999999", 31, 0, PackResult::Overflow, nullptr},
      {"12.5", 1, 2, PackResult::Overflow, nullptr},
      {"", 5, 2, PackResult::NotNumber, nullptr},
      {"-", 5, 2, PackResult::NotNumber, nullptr},
      {".", 5, 2, PackResult::NotNumber, nullptr},
      {"1e", 5, 2, PackResult::NotNumber, nullptr},
      {"1.2.3", 5, 2, PackResult::NotNumber, nullptr},
      {"abc", 5, 2, PackResult::NotNumber, nullptr},
      {"inf", 5, 2, PackResult::NotNumber, nullptr},
      {"1 2", 5, 2, PackResult::NotNumber, nullptr},
  };
  for (const PackCase& c : cases) {
    std::vector<uint8_t> packed{0xFF, 0xFF};  // the output replaces what was there
    EXPECT_EQ(zds::PackDecimal(c.text, c.precision, c.scale, packed), c.result) << c.text;
    if (c.back == nullptr) continue;
    // Each digit takes half a byte and the sign another half: precision 5 gives 3 bytes, and 31
    // gives 16. The size is asserted before the bytes are unpacked with it.
    ASSERT_EQ(packed.size(), c.precision / 2u + 1u) << c.text;
    std::string back;
    ASSERT_TRUE(zds::UnpackDecimal(packed.data(), packed.size(), c.precision, c.scale, back)) << c.text;
    EXPECT_EQ(back, c.back) << c.text;
  }
}

// The point is not stored, so the reader must know the scale. An even precision needs a zero
// half-byte in front: -123 as DECIMAL(4, 0) is the digits 0123 and the sign D, padded to 00 12 3D.
// With three digits, 12.3 fills 12 3C exactly.
TEST(DecimalPacking, TheLayoutOfEvenAndOddPrecisions) {
  std::vector<uint8_t> packed;
  ASSERT_EQ(zds::PackDecimal("-123", 4, 0, packed), PackResult::Ok);
  EXPECT_EQ(packed, (std::vector<uint8_t>{0x00, 0x12, 0x3D}));
  ASSERT_EQ(zds::PackDecimal("12.3", 3, 1, packed), PackResult::Ok);
  EXPECT_EQ(packed, (std::vector<uint8_t>{0x12, 0x3C}));
}

// A double packs as the shortest text that reads back as it does, at every scale: through the
// scaled integer where that stands for it exactly, through the text otherwise.
TEST(DecimalPacking, DoublesPackAsTheirShortestText) {
  // Values such as 2.675 sit slightly below their decimal text in binary. At scale 5 the packed
  // digits must be 2.67500; cutting the binary expansion would give 2.67499.
  std::vector<double> values = {0.0, -0.0, 0.1, 0.125, -0.01, 0.5, 1234567.89, -1234567.89, 1e29, -1e28,
                                1e-5, 2.5e-1, 123456789012.345, 4503599627370495.0, 9007199254740993.0,
                                -99999999999999.99, 0.3, 2.675, 1.005, 1e15, 123.456e-10, 5e-324};
  // The fixed seed gives the same sequence on every run, so a failing value can be reproduced.
  std::mt19937_64 random(20261219);
  for (int k = 0; k < 2000; ++k) {
    const auto whole = static_cast<double>(random() % 100000000);
    // The sign follows k % 2 and the divisor k % 9; as 2 and 9 share no factor, both signs meet
    // each divisor from 1 to 10^8. For k = 11 the value is -whole / 100.
    values.push_back((k % 2 == 0 ? 1 : -1) * whole / std::pow(10.0, static_cast<double>(k % 9)));
    uint64_t bits = random();
    double any;
    // Raw bit patterns reach exponents far outside what 31 digits hold, so the Overflow and
    // Truncated results are compared too. NaN and the infinities are dropped here and checked on
    // their own after the loop.
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
  }
  for (const double v : values) {
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, v);
    // to_chars writes no terminating zero, so the string must end at r.ptr.
    const std::string shortest(text, r.ptr);
    // With precision 31 the scale moves the limit: 123456789012.345 is Truncated at scale 2, Ok at
    // 5, and Overflow at 20, where only 11 integer digits remain.
    for (const uint8_t scale : {0, 2, 5, 9, 15, 20}) {
      std::vector<uint8_t> viaText, viaDouble;
      const PackResult expected = zds::PackDecimal(shortest, 31, scale, viaText);
      EXPECT_EQ(zds::PackDouble(v, 31, scale, viaDouble), expected) << shortest << " " << int(scale);
      // For the other results only the codes must agree; the contents of the two buffers are not
      // compared.
      if (expected == PackResult::Ok || expected == PackResult::Truncated) {
        EXPECT_EQ(viaDouble, viaText) << shortest << " " << int(scale);
      }
    }
  }
  std::vector<uint8_t> packed;
  EXPECT_EQ(zds::PackDouble(std::nan(""), 5, 2, packed), PackResult::NotNumber);
  EXPECT_EQ(zds::PackDouble(INFINITY, 5, 2, packed), PackResult::NotNumber);
}

TEST(DecimalPacking, ScaledIntegers) {
  // Here n is the value without its point: 12345 at scale 2 means 123.45. INT64_MIN has no
  // positive counterpart in int64_t, so its 19 digits cannot be had by plain negation. INT64_MAX
  // also has 19 digits and overflows precision 18.
  struct Case {
    int64_t n;
    uint8_t precision, scale;
    PackResult result;
    const char* back;
  } cases[] = {
      {12345, 5, 2, PackResult::Ok, "123.45"},
      {-5, 3, 2, PackResult::Ok, "-0.05"},
      {0, 4, 1, PackResult::Ok, "0.0"},
      {100000, 5, 0, PackResult::Overflow, nullptr},
      {INT64_MIN, 19, 0, PackResult::Ok, "-9223372036854775808"},
      {INT64_MAX, 31, 2, PackResult::Ok, "92233720368547758.07"},
      {INT64_MAX, 18, 0, PackResult::Overflow, nullptr},
      {1, 1, 2, PackResult::Overflow, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> packed;
    EXPECT_EQ(zds::PackScaled(c.n, c.precision, c.scale, packed), c.result) << c.n;
    if (c.back == nullptr) continue;
    std::string back;
    ASSERT_TRUE(zds::UnpackDecimal(packed.data(), packed.size(), c.precision, c.scale, back)) << c.n;
    EXPECT_EQ(back, c.back) << c.n;
  }
}

TEST(DecimalPacking, WhatANumberTextHolds) {
  // Leading and trailing zeros are not significant, and integral follows the value rather than the
  // spelling: 100.00 has one significant digit, three integer digits and is integral. The exponent
  // counts towards the integer digits, so 1e30 has 31, and zero has none of either kind.
  struct Case {
    const char* text;
    int64_t significant;
    bool integral;
    int64_t integerDigits;
  } cases[] = {
      {"-1234567.89", 9, false, 7},
      {"100.00", 1, true, 3},
      {"0.00", 0, true, 0},
      {"0.0012", 2, false, 0},
      {"1234567890123456789012345678.91", 30, false, 28},
      {"1e30", 1, true, 31},
  };
  for (const Case& c : cases) {
    zds::DecimalShape shape;
    ASSERT_TRUE(zds::DecimalDigits(c.text, shape)) << c.text;
    EXPECT_EQ(shape.significant, c.significant) << c.text;
    EXPECT_EQ(shape.integral, c.integral) << c.text;
    EXPECT_EQ(shape.integerDigits, c.integerDigits) << c.text;
  }
  zds::DecimalShape shape;
  EXPECT_FALSE(zds::DecimalDigits("twelve", shape));
}

// Which literals SQLite's NUMERIC affinity would round: more than 15 significant digits,
// unless they are digits alone that make an integer of at most 18 digits.
TEST(DecimalShapeTest, LiteralsThatARealWouldRound) {
  // The exception for 18 digits needs a text of digits alone: 1234567890123456.0 has 16
  // significant digits and a point, so it rounds although its value is whole. Trailing zeros do
  // not count, which leaves 0.1000000000000000000 with one digit, and a text that is no number
  // yields false.
  const std::pair<const char*, bool> cases[] = {
      {"12.5", false},
      {"-123456789012345", false},
      {"123456789012345678", false},
      {"1234567890123456789", true},
      {"-1234567890123456789012.123456789", true},
      {"1234567890123456.0", true},
      {"1.234567890123456e3", true},
      {"0.1000000000000000000", false},
      {"twelve", false},
  };
  for (const auto& [text, rounds] : cases) EXPECT_EQ(zds::AffinityRounds(text), rounds) << text;
}

}  // namespace
