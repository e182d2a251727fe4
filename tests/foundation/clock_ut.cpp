// The emulated TOD clock and the services that read the system, on injected tick and
// calendar sources: the first value and its advance by ticks, the re-base at the tick wrap,
// a calendar failure, concurrent callers, local date and time texts, the zone offset, the
// locale names from the environment, and the clock texts of the console lines.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/locale_internal.h"
#include "tests/foundation/clock_test_util.h"
#include "foundation/test_hooks.h"
#include "zuk_log.h"
#include "zuk_time.h"

namespace {

using SetSources = void (*)(uint32_t (*)(), bool (*)(struct timespec*));

// Stands for a millisecond counter. It is atomic because the concurrency test reads and advances
// it from several threads.
std::atomic<uint32_t> g_ticks{0};
std::atomic<bool> g_advancePerRead{false};
// Plain data, so it may only be changed while no other thread is reading the clock.
struct timespec g_calendar = {};
bool g_calendarOk = true;

// fetch_add returns the count before the increment, so each read in this mode gets its own tick,
// and the first one gets the current value.
uint32_t testTicks() { return g_advancePerRead ? g_ticks.fetch_add(1) : g_ticks.load(); }
bool testCalendar(struct timespec* now) {
  *now = g_calendar;
  return g_calendarOk;
}

using zuk::clocktest::TodOfUnix;
using zuk::clocktest::UnixOf;

uint64_t be64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// Puts the tick and calendar sources under the control of the test and restores the time zone
// afterwards. The sources are process-wide, so they have to be taken out again for the tests that
// follow.
class Clock : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ = reinterpret_cast<SetSources>(ZukTestHook("ClockSetSources"));
    ASSERT_NE(set_, nullptr);
    g_ticks = 5000;
    g_advancePerRead = false;
    g_calendarOk = true;
    at(UnixOf(2021, 1, 1), 0);
    // The starting values are in place before the sources are installed, so the first clock read
    // after this uses them.
    set_(testTicks, testCalendar);
    const char* tz = std::getenv("TZ");
    if (tz) savedTz_ = tz;
  }
  void TearDown() override {
    set_(nullptr, nullptr);
    if (savedTz_) {
      setenv("TZ", savedTz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library keeps the zone it has parsed, so changing TZ has no dependable effect until
    // tzset is called.
    tzset();
  }
  static void at(int64_t unixSeconds, long nanoseconds) {
    g_calendar.tv_sec = static_cast<time_t>(unixSeconds);
    g_calendar.tv_nsec = nanoseconds;
  }
  static void zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  static uint64_t stck() {
    uint8_t c[8];
    EXPECT_EQ(GETSTCK(c), 0u);
    return be64(c);
  }

  SetSources set_ = nullptr;
  std::optional<std::string> savedTz_;
};

TEST_F(Clock, FirstValueComesFromTheCalendarAndAdvancesByTicks) {
  at(UnixOf(2021, 1, 1), 999000000);  // the fraction of the second is not used
  uint8_t c[8];
  ASSERT_EQ(GETSTCK(c), 0u);
  // From 1900 to 2021 there are 121 years of 365 days and 30 leap days, 44195 days in all. Writing
  // it out checks the value without the helper functions.
  const uint64_t first = 44195ull * 86400ull * ZUK_TOD_PER_SECOND;
  EXPECT_EQ(be64(c), first);
  g_ticks += 1500;
  // 1500 ticks of one millisecond, each 4096000 clock units, make 6144000000.
  EXPECT_EQ(stck(), first + 6144000000ull);
  // The calendar is not read again while the counter runs on.
  at(UnixOf(2030, 1, 1), 0);
  g_ticks += 1;
  EXPECT_EQ(stck(), first + 6144000000ull + 4096000ull);
}

TEST_F(Clock, TickWrapRebasesOnTheCalendarWithoutGoingBack) {
  const uint64_t base = stck();
  // Falling from 5000 to 100 is what a wrapped counter looks like, so the clock has to take its
  // base from the calendar again.
  g_ticks = 100;  // the counter wrapped
  at(UnixOf(2021, 1, 2), 0);
  EXPECT_EQ(stck(), TodOfUnix(UnixOf(2021, 1, 2)));

  const uint64_t now = stck();
  g_ticks = 50;  // wrapped again, and the calendar reads earlier than the clock
  at(UnixOf(2021, 1, 1), 0);
  // The calendar now lies a day behind, so the clock holds its last value instead of following it
  // back.
  EXPECT_EQ(stck(), now);
  EXPECT_GT(now, base);
}

TEST_F(Clock, CalendarFailureStoresNothingAndTheServiceZeroes) {
  g_calendarOk = false;
  uint8_t c[8];
  std::memset(c, 0xAB, sizeof c);
  // On failure the low-level call returns 8 and leaves the caller's bytes alone. VHGSTime returns
  // 1 even then and stores zeros, so its callers have to recognise a failure by the zero value.
  EXPECT_EQ(GETSTCK(c), 8u);
  for (uint8_t b : c) EXPECT_EQ(b, 0xAB);
  EXPECT_EQ(VHGSTime(c), 1);
  for (uint8_t b : c) EXPECT_EQ(b, 0);
  g_calendarOk = true;
  EXPECT_EQ(VHGSTime(c), 1);
  EXPECT_EQ(be64(c), TodOfUnix(UnixOf(2021, 1, 1)));
}

TEST_F(Clock, ConcurrentCallersNeverAddAnIntervalTwice) {
  const uint64_t base = stck();  // re-based; the tick source advances from now on
  g_advancePerRead = true;
  constexpr int kThreads = 8, kCalls = 2000;
  std::atomic<bool> backwards{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      uint64_t last = 0;
      for (int n = 0; n < kCalls; ++n) {
        uint8_t c[8];
        GETSTCK(c);
        uint64_t v = be64(c);
        // Equality counts as an error too: each call reads a new tick, so a thread must see its
        // own values strictly rise.
        if (v <= last) backwards = true;
        last = v;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(backwards);
  // Every read tick is one millisecond more; the last call read tick base + calls.
  EXPECT_EQ(stck(), base + static_cast<uint64_t>(kThreads * kCalls) * 4096000ull);
}

TEST_F(Clock, PackedTimestampOfTheCurrentLocalTime) {
  zone("EST5");
  at(UnixOf(2024, 5, 17, 15, 11, 12), 345678000);
  uint8_t p[10];
  // With 0 as the last argument the stamp is in local time, 10:11 in EST5, and with 1 in UTC,
  // 15:11.
  ASSERT_EQ(VHRX4TimeStamp(nullptr, p, 0), 1);
  // Only milliseconds survive: 345678 microseconds are packed as 34 50 00.
  const uint8_t local[10] = {0x20, 0x24, 0x05, 0x17, 0x10, 0x11, 0x12, 0x34, 0x50, 0x00};
  EXPECT_EQ(0, std::memcmp(p, local, 10));
  ASSERT_EQ(VHRX4TimeStamp(nullptr, p, 1), 1);
  EXPECT_EQ(p[4], 0x15);
  EXPECT_EQ(p[7], 0x34);
}

TEST_F(Clock, LocalDateAndTimeTexts) {
  zone("JST-9");
  // Nine hours ahead of 20:05 UTC crosses midnight and the year's end, so the date as well as the
  // time must come from the local calendar.
  at(UnixOf(2024, 12, 31, 20, 5, 6), 7000000);  // 2025-01-01 05:05:06.007 in Tokyo
  char stamp[25];
  ASSERT_EQ(VHTimeStamp(nullptr, stamp, sizeof stamp), 1);
  EXPECT_STREQ(stamp, "2025/01/01 05:05:06:0007");
  // The text has 24 characters and needs a 25th byte for its NUL, so a size of 24 is refused.
  EXPECT_EQ(VHTimeStamp(nullptr, stamp, 24), 0);
  char date[11];
  ASSERT_EQ(VHDate(nullptr, date), 1);
  EXPECT_STREQ(date, "2025/01/01");
  char tod[14];
  ASSERT_EQ(VHTime(nullptr, tod), 1);
  EXPECT_STREQ(tod, "05:05:06.0007");
  g_calendarOk = false;
  EXPECT_EQ(VHDate(nullptr, date), 0);
  EXPECT_EQ(VHTime(nullptr, tod), 0);
}

TEST_F(Clock, ZoneIsStandardTimeAheadOfUtc) {
  struct Case {
    const char* tz;
    int32_t seconds;
    int32_t hours;
  } cases[] = {{"EST5EDT", -18000, -5}, {"JST-9", 32400, 9}, {"UTC0", 0, 0},
               {"IST-5:30", 19800, 5}, {"NST3:30NDT", -12600, -3}};
  for (const Case& c : cases) {
    zone(c.tz);
    EXPECT_EQ(GetZone(), c.seconds) << c.tz;
    EXPECT_EQ(VHTZOff(), c.hours) << c.tz;
  }
}

TEST_F(Clock, CalendarSecondsCutTo32Bits) {
  at(0x1'2345'6789ll, 0);
  uint32_t s = 0;
  EXPECT_EQ(VHGetTicks(nullptr, &s), 1);
  // Of 0x123456789 only the low 32 bits fit, so the leading 1 is lost.
  EXPECT_EQ(s, 0x23456789u);
  EXPECT_EQ(VHGetTicks(nullptr, nullptr), 0);
}

TEST_F(Clock, ConsoleLinesShowTheClockInUtc) {
  at(UnixOf(2021, 1, 1, 13, 14, 15), 0);
  ::testing::internal::CaptureStdout();
  StatusBlock st;
  VHConsole(&st, "hello");
  // The whole output is compared, so the prefix is exactly the time with six fraction digits and
  // one blank.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "13.14.15.000000 hello\n");
}

TEST(LocaleNames, FromTheFirstVariableThatIsSet) {
  auto name = reinterpret_cast<zuk::LocaleName (*)()>(ZukTestHook("SystemLocaleName"));
  ASSERT_NE(name, nullptr);
  const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  // This test has no fixture, so it keeps and restores the variables itself. Copies are needed
  // because setenv may invalidate what getenv returned.
  std::optional<std::string> saved[3];
  for (int i = 0; i < 3; ++i)
    if (const char* v = std::getenv(vars[i])) saved[i] = v;
  // A null argument unsets the variable, while an empty string leaves it set but empty, and the
  // two cases are tested apart.
  auto set = [&](const char* all, const char* messages, const char* lang) {
    const char* values[] = {all, messages, lang};
    for (int i = 0; i < 3; ++i) {
      if (values[i]) {
        setenv(vars[i], values[i], 1);
      } else {
        unsetenv(vars[i]);
      }
    }
  };
  set("ja_JP.UTF-8", "ko_KR", "zh_CN");
  EXPECT_EQ(name().language, "ja");
  EXPECT_EQ(name().country, "JP");
  set("", "ko_KR@euro", "zh_CN");
  EXPECT_EQ(name().language, "ko");
  // The part after '@' or '.' is cut off, so ko_KR@euro gives just KR.
  EXPECT_EQ(name().country, "KR");
  set(nullptr, nullptr, "zh_tw.Big5");
  EXPECT_EQ(name().language, "zh");
  // A country written in lower case comes back in upper case.
  EXPECT_EQ(name().country, "TW");
  set("C.UTF-8", nullptr, "ja_JP");
  // LC_ALL is set, so it decides even though it names no language, and LANG with ja_JP is not
  // consulted.
  EXPECT_EQ(name().language, "");
  set(nullptr, nullptr, "fr");
  EXPECT_EQ(name().language, "fr");
  EXPECT_EQ(name().country, "");
  set(nullptr, nullptr, nullptr);
  EXPECT_EQ(name().language, "");
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) {
      setenv(vars[i], saved[i]->c_str(), 1);
    } else {
      unsetenv(vars[i]);
    }
  }
}

}  // namespace
