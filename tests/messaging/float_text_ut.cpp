// The float text of the wire: golden EBCDIC text, bit-exact round trips at the extremes of
// double, the 127-character limit, and the same results while the process runs under a
// decimal-comma LC_NUMERIC (a German locale compiled for the test with localedef).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/decimal_comma_locale.h"
#include "zuk_sqlcodec.h"
#include "zuk_xlate.h"

namespace {

std::string ascii(const char* ebcdic, size_t n) {
  std::string s(n, '\0');
  A1xNtoH(s.data(), ebcdic, static_cast<uint32_t>(n));
  return s;
}

uint64_t bitsOf(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

const double kExtremes[] = {
    DBL_MAX,
    -DBL_MAX,
    DBL_MIN,
    -DBL_MIN,
    std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(),
    2.2250738585072009e-308,  // largest denormal
    0.0,
    -0.0,
    1.0 / 3.0,
    -123456.789e-200,
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
};

void expectRoundTrips() {
  for (double v : kExtremes) {
    char text[ZUK_FLOAT_TEXT_MAX];
    std::memset(text, 0x55, sizeof text);
    const uint16_t n = FloatToStr(text, v);
    ASSERT_GE(n, 2);
    ASSERT_LE(n, ZUK_FLOAT_TEXT_MAX);
    EXPECT_EQ(text[n - 1], 0);
    double back = 12345;
    EXPECT_EQ(StrToFloat(text, &back), 0) << ascii(text, n);
    EXPECT_EQ(bitsOf(back), bitsOf(v)) << ascii(text, n);
  }
}

TEST(FloatText, GoldenText) {
  char text[ZUK_FLOAT_TEXT_MAX];
  ASSERT_EQ(FloatToStr(text, 1.5), 26);
  const uint8_t expect[] = {0x4D, 0x40, 0xF1, 0x4B, 0xF5, 0xF0, 0xF0, 0xF0, 0xF0,
                            0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0,
                            0xF0, 0xF0, 0x85, 0x4E, 0xF0, 0xF0, 0x5D, 0x00};
  EXPECT_EQ(0, std::memcmp(text, expect, sizeof expect));
  EXPECT_EQ(FloatToStr(text, -DBL_MAX), 27);
  EXPECT_EQ(ascii(text, 26), "(-1.7976931348623157e+308)");
}

TEST(FloatText, ExtremesRoundTripBitForBit) {
  expectRoundTrips();
  char text[ZUK_FLOAT_TEXT_MAX];
  double back;
  FloatToStr(text, std::nan(""));
  EXPECT_EQ(StrToFloat(text, &back), 0);
  EXPECT_TRUE(std::isnan(back));
}

std::string ebcdic(const std::string& s) {
  std::string out(s.size() + 1, '\0');
  A1xHtoN(out.data(), s.c_str(), static_cast<uint32_t>(s.size()) + 1);
  return out;
}

TEST(FloatText, TextLimitsAndBadText) {
  double v = 7;
  // 127 characters parse; 128 fail, the value untouched.
  const std::string ok = "(" + std::string(118, ' ') + "2.5e+00)";
  ASSERT_EQ(ok.size(), 127u);
  EXPECT_EQ(StrToFloat(ebcdic(ok).c_str(), &v), 0);
  EXPECT_EQ(v, 2.5);
  const std::string tooLong = "(" + std::string(119, ' ') + "2.5e+00)";
  ASSERT_EQ(tooLong.size(), 128u);
  v = 7;
  EXPECT_EQ(StrToFloat(ebcdic(tooLong).c_str(), &v), 1);
  EXPECT_EQ(v, 7);
  // Without a zero byte within 128 bytes the text is refused without reading further.
  std::vector<char> unterminated(128, static_cast<char>(0xF1));
  EXPECT_EQ(StrToFloat(unterminated.data(), &v), 1);
  for (const char* bad : {"1.5", "(abc)", "", "(", "()", "(1.5)x", "(1.5"}) {
    EXPECT_EQ(StrToFloat(ebcdic(bad).c_str(), &v), 1) << bad;
    EXPECT_EQ(v, 7);
  }
  EXPECT_EQ(StrToFloat(ebcdic("( 4.25  )").c_str(), &v), 0);
  EXPECT_EQ(v, 4.25);
  EXPECT_EQ(StrToFloat(nullptr, &v), 1);
}

using zuktest::DecimalCommaLocale;

TEST_F(DecimalCommaLocale, FloatTextIgnoresLcNumeric) {
  char text[ZUK_FLOAT_TEXT_MAX];
  ASSERT_EQ(FloatToStr(text, 1.5), 26);
  EXPECT_EQ(ascii(text, 25), "( 1.5000000000000000e+00)");
  expectRoundTrips();
  double v = 0;
  EXPECT_EQ(StrToFloat(ebcdic("(2.75e+01)").c_str(), &v), 0);
  EXPECT_EQ(v, 27.5);
  // A decimal comma is no float text on the wire.
  EXPECT_EQ(StrToFloat(ebcdic("(2,75e+01)").c_str(), &v), 1);
  EXPECT_EQ(v, 27.5);
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5") << "the process locale was changed";
}

}  // namespace
