// Conversions of TOD clock values against the C library's calendar as an oracle: clock and
// event texts with zones, the round trip through the text, packed (RX4) timestamps both
// ways, Julian dates and clock differences.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "foundation/test_hooks.h"
#include "tests/foundation/clock_test_util.h"
#include "zuk_time.h"

namespace {

using zuk::clocktest::kEpoch1970;

// A struct around the array, so that clockOf can return the eight bytes by value.
struct Clock8 {
  uint8_t b[8];
};

// Stores the value big-endian, the byte order of a TOD clock, by peeling off the low byte from the
// end: 0x0102 gives b[7] = 2 and b[6] = 1. valueOf is the inverse.
Clock8 clockOf(uint64_t v) {
  Clock8 c;
  for (int i = 7; i >= 0; --i) {
    c.b[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
  return c;
}

uint64_t valueOf(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

uint64_t tod(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, uint64_t micros = 0) {
  return zuk::clocktest::TodOfUnix(zuk::clocktest::UnixOf(y, mo, d, h, mi, s), micros);
}

// The last argument of fnS2DCnv selects the form: 0 for text as here, 1 for the packed bytes that
// PackedForms asks for.
std::string text(uint64_t v, const int32_t* zone = nullptr) {
  char out[ZUK_CLOCK_TEXT_SIZE];
  Clock8 c = clockOf(v);
  fnS2DCnv(out, c.b, zone, 0);
  return out;
}

std::string eventText(uint64_t v, const int32_t* zone = nullptr) {
  char out[ZUK_CLOCK_TEXT_SIZE];
  Clock8 c = clockOf(v);
  fnS2PVNCnv(out, c.b, zone);
  return out;
}

// The buffer is left unset on purpose of no default: a refused text has to be reported by fnD2SCnv
// itself storing zeros.
uint64_t parse(const std::string& t) {
  uint8_t out[8];
  fnD2SCnv(t.c_str(), out, 0, 0, 0);
  return valueOf(out);
}

// The oracle: gmtime of the value's second and its microseconds.
std::string oracleText(uint64_t v, const char* sep) {
  // For years before 1970 the unsigned subtraction wraps, and the cast to the signed time_t turns
  // it into the negative seconds that gmtime_r expects.
  time_t secs = static_cast<time_t>(v / ZUK_TOD_PER_SECOND - kEpoch1970);
  // One microsecond is 4096 clock units, so shifting the remainder by 12 bits gives whole
  // microseconds.
  unsigned micros = static_cast<unsigned>((v % ZUK_TOD_PER_SECOND) >> 12);
  struct tm t;
  gmtime_r(&secs, &t);
  char out[64];
  // The separator picks the whole layout: '-' the clock text with dots, anything else the event
  // text with a blank and colons.
  std::snprintf(out, sizeof out, sep[0] == '-' ? "%04d-%02d-%02d-%02d.%02d.%02d.%06u"
                                               : "%04d-%02d-%02d %02d:%02d:%02d:%06u",
                t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, micros);
  return out;
}

std::array<uint8_t, 10> packedOf(const std::string& t) {
  std::array<uint8_t, 10> p{};
  auto toPacked = reinterpret_cast<int (*)(const char*, uint8_t*)>(ZukTestHook("TextToPacked"));
  // EXPECT and not ASSERT, because gtest's fatal assertions can only be used in functions that
  // return void.
  EXPECT_EQ(toPacked(t.c_str(), p.data()), 1) << t;
  return p;
}

}  // namespace

TEST(ClockTexts, TheValueOf2009IsTheFirstThatFormats) {
  EXPECT_EQ(tod(2009, 1, 1), ZUK_TOD_2009);
  const uint8_t bytes[8] = {0xC3, 0x87, 0x0C, 0xA2, 0xD8, 0x00, 0x00, 0x00};
  EXPECT_EQ(valueOf(bytes), ZUK_TOD_2009);
  EXPECT_EQ(text(ZUK_TOD_2009), "2009-01-01-00.00.00.000000");
  // One unit below the limit already gives the zero text, so the limit is exact. The event form
  // has a zero text of its own: sixteen zeros, with no date layout.
  EXPECT_EQ(text(ZUK_TOD_2009 - 1), "1900-01-01-00.00.00.000000");
  EXPECT_EQ(text(0), "1900-01-01-00.00.00.000000");
  EXPECT_EQ(eventText(0), "0000000000000000");
}

TEST(ClockTexts, CalendarEdges) {
  struct Case {
    uint64_t value;
    const char* text;
  } cases[] = {
      {tod(2024, 12, 31, 12), "2024-12-31-12.00.00.000000"},
      {tod(2024, 2, 29, 23, 59, 59, 999999), "2024-02-29-23.59.59.999999"},
      {tod(2024, 3, 1), "2024-03-01-00.00.00.000000"},
      {tod(2012, 12, 31, 1, 2, 3, 4), "2012-12-31-01.02.03.000004"},
      {tod(2023, 2, 28, 10), "2023-02-28-10.00.00.000000"},
      {tod(2023, 3, 1), "2023-03-01-00.00.00.000000"},
      {tod(2009, 12, 31, 23, 59, 59), "2009-12-31-23.59.59.000000"},
      {tod(2040, 2, 29), "2040-02-29-00.00.00.000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(c.value), c.text);
    // Parsing drops the fraction, so the expected value is cut to the whole second:
    // 23.59.59.999999 comes back as 23:59:59 exactly.
    EXPECT_EQ(parse(c.text), c.value / ZUK_TOD_PER_SECOND * ZUK_TOD_PER_SECOND) << c.text;
  }
  EXPECT_EQ(eventText(tod(2024, 2, 29, 7, 8, 9, 123)), "2024-02-29 07:08:09:000123");
}

TEST(ClockTexts, RoundTripIsExactToTheSecondFrom2009On) {
  // A fixed seed repeats the same values in every run, so a failure can be reproduced.
  std::mt19937_64 rng(42);
  // The 64-bit clock runs out in the middle of September 2042, so the range ends shortly before
  // that.
  const uint64_t last = tod(2042, 9, 1);
  for (int n = 0; n < 20000; ++n) {
    uint64_t v = ZUK_TOD_2009 + rng() % (last - ZUK_TOD_2009);
    std::string t = text(v);
    // ASSERT ends the test at the first mismatch instead of reporting up to 20000 of them.
    ASSERT_EQ(t, oracleText(v, "-"));
    ASSERT_EQ(eventText(v), oracleText(v, " "));
    ASSERT_EQ(parse(t), v / ZUK_TOD_PER_SECOND * ZUK_TOD_PER_SECOND) << t;
  }
}

TEST(ClockTexts, ZoneInWholeHoursShiftsTheText) {
  const uint64_t v = tod(2024, 3, 1, 1, 30);
  // Zones are hours east of UTC, passed by pointer. Null and 0 both mean no shift, and 99, which
  // is no valid zone, is ignored.
  const int32_t utc = 0, east2 = 2, west5 = -5, bogus = 99;
  EXPECT_EQ(text(v, nullptr), "2024-03-01-01.30.00.000000");
  EXPECT_EQ(text(v, &utc), "2024-03-01-01.30.00.000000");
  EXPECT_EQ(text(v, &east2), "2024-03-01-03.30.00.000000");
  // Five hours before 01:30 on 1 March is 20:30 the day before, which in the leap year 2024 is 29
  // February.
  EXPECT_EQ(text(v, &west5), "2024-02-29-20.30.00.000000");
  EXPECT_EQ(text(v, &bogus), "2024-03-01-01.30.00.000000");
  EXPECT_EQ(eventText(v, &west5), "2024-02-29 20:30:00:000000");
  // A local time before 2009 is the zero text.
  EXPECT_EQ(text(ZUK_TOD_2009, &west5), "1900-01-01-00.00.00.000000");
  // Adding two hours to the largest value would overflow. The result has to be the zero text and
  // not a wrapped early date.
  EXPECT_EQ(text(UINT64_MAX, &east2), "1900-01-01-00.00.00.000000");
}

TEST(ClockTexts, PackedForms) {
  auto p = packedOf("2024-05-17-14.03.22.123456");
  // Each byte holds two decimal digits, so the year 2024 takes the bytes 0x20 and 0x24 and the six
  // digits of the microseconds take the last three.
  const uint8_t want[10] = {0x20, 0x24, 0x05, 0x17, 0x14, 0x03, 0x22, 0x12, 0x34, 0x56};
  EXPECT_EQ(0, std::memcmp(p.data(), want, 10));

  auto toPacked = reinterpret_cast<int (*)(const char*, uint8_t*)>(ZukTestHook("TextToPacked"));
  uint8_t out[10];
  // The refusals cover a wrong separator, a text of 18 characters and a letter in place of a
  // digit. With exactly 19 characters the fraction may be missing and is stored as zeros.
  EXPECT_EQ(toPacked("2024 05-17-14.03.22.123456", out), 0);
  EXPECT_EQ(toPacked("2024-05-17-14.03.2", out), 0);  // shorter than 19
  EXPECT_EQ(toPacked("2024-05-17-14.03.2x.123456", out), 0);
  EXPECT_EQ(toPacked("2024-05-17-14.03.22", out), 1);
  EXPECT_EQ(out[6], 0x22);
  EXPECT_EQ(out[7], 0x00);

  const uint64_t v = tod(2024, 5, 17, 14, 3, 22, 123456);
  Clock8 c = clockOf(v);
  fnS2DCnv(reinterpret_cast<char*>(out), c.b, nullptr, 1);
  EXPECT_EQ(0, std::memcmp(out, want, 10));
  uint8_t back[8];
  fnD2SCnv(want, back, 0, 0, 1);
  // The packed input has microseconds, but the resulting value has whole seconds only, as with the
  // text form.
  EXPECT_EQ(valueOf(back), tod(2024, 5, 17, 14, 3, 22));

  char unpacked[ZUK_CLOCK_TEXT_SIZE];
  fnUnPackRX4TimeStamp(want, unpacked);
  EXPECT_STREQ(unpacked, "2024-05-17-14.03.22.123456");
  char shown[26];
  VHFmtRX4Time(nullptr, want, shown);
  // This display form ends after the second fraction byte, so the final 56 is not shown. Its 25
  // characters and the NUL fill the buffer exactly.
  EXPECT_STREQ(shown, "2024-05-17-14.03.22.12.34");

  VHSTCKD2(c.b, out);
  EXPECT_EQ(0, std::memcmp(out, want, 10));
}

TEST(ClockTexts, StoreClockToPackedMatchesTheCalendar) {
  std::mt19937_64 rng(7);
  // VHSTCKD2 converts from 1904 on, well before the 2009 limit of the text conversion, so it gets
  // a wider range here.
  const uint64_t first = tod(1904, 1, 1), last = tod(2042, 9, 1);
  for (int n = 0; n < 5000; ++n) {
    uint64_t v = first + rng() % (last - first);
    Clock8 c = clockOf(v);
    uint8_t out[10];
    VHSTCKD2(c.b, out);
    std::string want = oracleText(v, "-");
    char got[ZUK_CLOCK_TEXT_SIZE];
    fnUnPackRX4TimeStamp(out, got);
    ASSERT_EQ(std::string(got), want);
  }
  uint8_t out[10];
  // The day before the first supported one gives ten zero bytes instead of a date.
  Clock8 c = clockOf(tod(1903, 12, 31));
  VHSTCKD2(c.b, out);
  for (uint8_t b : out) EXPECT_EQ(b, 0);
}

TEST(ClockTexts, TextToValueRefusesWhatIsNotATime) {
  // A well-formed time before 2009 is refused too, with the value 0 that also stands for malformed
  // text.
  EXPECT_EQ(parse("2008-12-31-00.00.00.000000"), 0u);
  EXPECT_EQ(parse("2030-01-01-00.00.00.000000"), tod(2030, 1, 1));
  EXPECT_EQ(parse("2030-01-01-00.00.00"), tod(2030, 1, 1));
  // The list covers a month, day, hour or minute out of range, 29 February in a common year,
  // letters among the digits, a date without a time, and a year past the end of the clock.
  for (const char* bad : {"2030-13-01-00.00.00.000000", "2030-02-29-00.00.00.000000",
                          "2030-01-01-24.00.00.000000", "2030-01-01-00.60.00.000000",
                          "2030-01-01-00.00.6x.000000", "20x0-01-01-00.00.00.000000",
                          "2030-01-00-00.00.00.000000", "2030-01-01", "", "2099-01-01-00.00.00"})
    EXPECT_EQ(parse(bad), 0u) << bad;
  // Starts with a non-zero byte, so the check shows that a null text still gets the output
  // cleared.
  uint8_t out[8] = {1};
  fnD2SCnv(nullptr, out, 0, 0, 0);
  EXPECT_EQ(valueOf(out), 0u);
}

TEST(ClockTexts, Differences) {
  uint8_t a[16] = {}, b[16] = {};
  // b: low word 1000000 << 12 (one second).
  const uint32_t lo = 1000000u << 12;
  b[8] = static_cast<uint8_t>(lo >> 24);
  b[9] = static_cast<uint8_t>(lo >> 16);
  b[10] = static_cast<uint8_t>(lo >> 8);
  b[11] = static_cast<uint8_t>(lo);
  char t[9];
  // The difference is the second argument minus the first, in microseconds, so swapping them below
  // changes the sign. The text buffer may be null.
  EXPECT_EQ(VHSCSubtract(a, b, t), 1000000.0);
  EXPECT_STREQ(t, "1.00000S");
  EXPECT_EQ(VHSCSubtract64(a, b, t), 1000000u);
  EXPECT_STREQ(t, "1.00000S");
  EXPECT_EQ(VHSCSubtract(b, a, nullptr), -1000000.0);
  // The 64-bit form is unsigned, so minus one million appears as its value modulo 2^64.
  EXPECT_EQ(VHSCSubtract64(b, a, nullptr), static_cast<uint64_t>(-1000000ll));

  // 1234567 seconds: high word in units of 2^20 microseconds, the rest in the low word.
  const uint64_t micros = 1234567ull * 1000000ull;
  // 1234567000000 microseconds split into 1177374 in the high word and 880576 in the rest, because
  // 1177374 * 1048576 + 880576 gives the total again.
  const uint32_t hi = static_cast<uint32_t>(micros >> 20);
  const uint32_t rest = static_cast<uint32_t>(micros & 0xFFFFF) << 12;
  uint8_t c[16] = {};
  // Writes both words big-endian, the high one at offset 0 and the low one at offset 8, the layout
  // used for b above.
  for (int i = 0; i < 4; ++i) {
    c[i] = static_cast<uint8_t>(hi >> (24 - 8 * i));
    c[8 + i] = static_cast<uint8_t>(rest >> (24 - 8 * i));
  }
  EXPECT_EQ(VHSCSubtract(a, c, t), static_cast<double>(micros));
  // Seven digits do not fit the field, so the leading 1 is dropped and a plus sign marks the loss.
  // The numeric result stays exact.
  EXPECT_STREQ(t, "+234567S");
}

TEST(ClockTexts, JulianDates) {
  auto p = packedOf("2024-03-01-10.11.12.123456");
  char date[8], time[11];
  VHRX4ToJulian(p.data(), date, time);
  // 31 days of January, 29 of February and 1 make day 61. In 2023 the same date is day 60.
  EXPECT_STREQ(date, "2024061");
  // Six digits of the time are followed by only the first four of the microseconds. The longer
  // form below keeps all six.
  EXPECT_STREQ(time, "1011121234");
  auto q = packedOf("2023-03-01-00.00.00.000000");
  VHRX4ToJulian(q.data(), date, time);
  EXPECT_STREQ(date, "2023060");
  auto r = packedOf("2023-01-31-00.00.00.000000");
  VHRX4ToJulian(r.data(), date, time);
  EXPECT_STREQ(date, "2023031");

  char tx[20];
  VHRX4toTXLAJulian(tx, p.data());
  EXPECT_STREQ(tx, "2024061101112123456");
  VHRX4toTXLAJulian(tx, q.data());
  EXPECT_STREQ(tx, "2023060000000000000");
}

TEST(ClockTexts, SixteenByteMove) {
  uint8_t src[16], dst[20];
  for (int i = 0; i < 16; ++i) src[i] = static_cast<uint8_t>(i + 1);
  // The four bytes beyond the sixteen are a guard: the byte at index 16 must keep its fill, so the
  // move writes no further.
  std::memset(dst, 0xEE, sizeof dst);
  MSVAS2D(src, dst);
  EXPECT_EQ(0, std::memcmp(src, dst, 16));
  EXPECT_EQ(dst[16], 0xEE);
}
