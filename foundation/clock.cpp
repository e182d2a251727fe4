// The emulated TOD clock and the time services that read the system: GETSTCK advances a
// process-wide clock value by the millisecond tick counter and re-bases it on the calendar
// only at the first call and when the counter wraps; local date and time texts, the zone
// offset and the calendar seconds. Ticks come from CLOCK_MONOTONIC, the zone from tzset.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/clock_internal.h"
#include "messaging/wire_bytes.h"
#include "zuk_time.h"

namespace zuk::clock {

namespace {

uint32_t systemTicks() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

bool systemCalendar(struct timespec* now) { return clock_gettime(CLOCK_REALTIME, now) == 0; }

std::atomic<TickSource> g_ticks{systemTicks};
std::atomic<CalendarSource> g_calendar{systemCalendar};

// The clock state: the last value produced and the tick count at which it was produced.
struct ClockState {
  std::mutex lock;
  uint64_t value = 0;
  uint32_t ticks = 0;
};
ClockState g_state;

}  // namespace

void SetSources(TickSource ticks, CalendarSource calendar) {
  std::lock_guard<std::mutex> g(g_state.lock);
  g_ticks.store(ticks ? ticks : systemTicks);
  g_calendar.store(calendar ? calendar : systemCalendar);
  g_state.value = 0;
  g_state.ticks = 0;
}

uint32_t Ticks() { return g_ticks.load()(); }
bool Calendar(struct timespec* now) { return g_calendar.load()(now); }

namespace {

// The calendar second as a clock value; false when the calendar cannot be read or broken
// down.
bool calendarValue(uint64_t* value) {
  struct timespec now;
  if (!Calendar(&now)) return false;
  struct tm t;
  time_t secs = now.tv_sec;
  if (gmtime_r(&secs, &t) == nullptr || t.tm_year < 0) return false;
  int year = t.tm_year + 1900;
  uint64_t days = static_cast<uint64_t>(Jan1DayNumber(year) + t.tm_yday);
  uint64_t seconds = days * 86400u + static_cast<uint64_t>(t.tm_hour) * 3600u +
                     static_cast<uint64_t>(t.tm_min) * 60u + static_cast<uint64_t>(t.tm_sec);
  *value = seconds * ZUK_TOD_PER_SECOND;
  return true;
}

// The calendar time broken down in local time (or UTC) with its milliseconds.
bool calendarFields(bool utc, struct tm* t, int* milliseconds) {
  struct timespec now;
  if (!Calendar(&now)) return false;
  time_t secs = now.tv_sec;
  if ((utc ? gmtime_r(&secs, t) : localtime_r(&secs, t)) == nullptr) return false;
  *milliseconds = static_cast<int>(now.tv_nsec / 1000000);
  return true;
}

// The local date and time pieces as fixed-width numbers.
struct LocalParts {
  unsigned year, month, day, hour, minute, second, millisecond;
};

bool localParts(LocalParts* p) {
  struct tm t;
  int ms;
  if (!calendarFields(false, &t, &ms)) return false;
  *p = {static_cast<unsigned>(t.tm_year + 1900) % 10000u, static_cast<unsigned>(t.tm_mon + 1) % 100u,
        static_cast<unsigned>(t.tm_mday) % 100u,         static_cast<unsigned>(t.tm_hour) % 100u,
        static_cast<unsigned>(t.tm_min) % 100u,          static_cast<unsigned>(t.tm_sec) % 100u,
        static_cast<unsigned>(ms) % 1000u};
  return true;
}

}  // namespace

}  // namespace zuk::clock

using namespace zuk::clock;

extern "C" {

ZUK_API uint32_t GETSTCK(uint8_t* clock8) {
  if (clock8 == nullptr) return 8;
  std::lock_guard<std::mutex> g(g_state.lock);
  // The tick count is read under the lock, so that no thread adds an interval that another
  // already added, and the value never goes backwards.
  uint32_t now = Ticks();
  if (g_state.value != 0 && now >= g_state.ticks) {
    g_state.value += static_cast<uint64_t>(now - g_state.ticks) * 4096000u;
    g_state.ticks = now;
  } else {
    uint64_t v;
    if (!calendarValue(&v)) return 8;
    now = Ticks();
    // A re-base at the counter's wrap keeps the clock from stepping back.
    if (v < g_state.value) v = g_state.value;
    g_state.value = v;
    g_state.ticks = now;
  }
  zuk::wire::storeBE64(clock8, g_state.value);
  return 0;
}

ZUK_API int VHGSTime(uint8_t* clock8) {
  // Callers write the value as it is (log-stream records): when the clock cannot be read it
  // is zero, never what the buffer held before.
  if (GETSTCK(clock8) != 0 && clock8 != nullptr) std::memset(clock8, 0, 8);
  return 1;
}

ZUK_API int32_t GetZone(void) {
  static std::mutex zoneLock;
  std::lock_guard<std::mutex> g(zoneLock);
  tzset();
  // timezone: seconds of standard time west of UTC.
  return static_cast<int32_t>(-timezone);
}

ZUK_API int32_t VHTZOff(void) { return GetZone() / 3600; }

ZUK_API int VHGetTicks(void* unused, uint32_t* seconds) {
  (void)unused;
  struct timespec now;
  if (seconds == nullptr || !Calendar(&now)) return 0;
  *seconds = static_cast<uint32_t>(now.tv_sec);
  return 1;
}

ZUK_API int VHRX4TimeStamp(void* unused, uint8_t* packed10, uint64_t utc) {
  (void)unused;
  if (packed10 == nullptr) return 0;
  std::memset(packed10, 0, ZUK_RX4_SIZE);
  struct tm t;
  int ms;
  if (!calendarFields(utc == 1, &t, &ms)) return 0;
  int year = t.tm_year + 1900;
  packed10[0] = Bcd(year / 100);
  packed10[1] = Bcd(year % 100);
  packed10[2] = Bcd(t.tm_mon + 1);
  packed10[3] = Bcd(t.tm_mday);
  packed10[4] = Bcd(t.tm_hour);
  packed10[5] = Bcd(t.tm_min);
  packed10[6] = Bcd(t.tm_sec);
  packed10[7] = Bcd(ms / 10);
  packed10[8] = static_cast<uint8_t>((ms % 10) << 4);
  packed10[9] = 0;
  return 1;
}

ZUK_API int VHTimeStamp(void* unused, char* buffer, uint32_t size) {
  (void)unused;
  LocalParts p;
  if (buffer == nullptr || size < 25 || !localParts(&p)) return 0;
  std::snprintf(buffer, 25, "%04u/%02u/%02u %02u:%02u:%02u:%04u", p.year, p.month, p.day, p.hour,
                p.minute, p.second, p.millisecond);
  return 1;
}

ZUK_API int VHDate(void* unused, char* buffer11) {
  (void)unused;
  LocalParts p;
  if (buffer11 == nullptr || !localParts(&p)) return 0;
  std::snprintf(buffer11, 11, "%04u/%02u/%02u", p.year, p.month, p.day);
  return 1;
}

ZUK_API int VHTime(void* unused, char* buffer14) {
  (void)unused;
  LocalParts p;
  if (buffer14 == nullptr || !localParts(&p)) return 0;
  std::snprintf(buffer14, 14, "%02u:%02u:%02u.%04u", p.hour, p.minute, p.second, p.millisecond);
  return 1;
}

}  // extern "C"
