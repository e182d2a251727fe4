// Pieces of the clock and time services that their files share: the tick and calendar
// sources (replaceable by tests), the Gregorian day arithmetic of TOD clock values and the
// packed-decimal digits of RX4 timestamps.
#pragma once

#include <ctime>
#include <cstdint>

namespace zuk::clock {

// Milliseconds of a monotonic counter, cut to 32 bits (it wraps every 49.7 days).
using TickSource = uint32_t (*)();
// The calendar time in UTC; false when it cannot be read.
using CalendarSource = bool (*)(struct timespec*);

// Replaces the sources (null restores the system's) and forgets the clock state, so that the
// next GETSTCK reads the calendar again.
void SetSources(TickSource ticks, CalendarSource calendar);
uint32_t Ticks();
bool Calendar(struct timespec* now);

bool IsLeap(int year);
// Days from 1900-01-01 to 1 January of the year.
int64_t Jan1DayNumber(int year);
// Days before each month of a common or a leap year.
extern const int kMonthStartsCommon[12];
extern const int kMonthStartsLeap[12];

struct Fields {
  int year, month, day, hour, minute, second, microsecond;
};
// A clock value as calendar fields (UTC, or whatever zone the value was shifted to).
Fields FieldsOf(uint64_t tod);

inline uint8_t Bcd(int twoDigits) {
  return static_cast<uint8_t>(((twoDigits / 10) % 10) << 4 | (twoDigits % 10));
}
inline int FromBcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// The clock text "yyyy-mm-dd-hh.mm.ss.uuuuuu" to the 10 packed bytes; 1, or 0 at the first
// position that breaks the pattern (a text shorter than 19 characters fails).
int TextToPacked(const char* text, uint8_t* packed10);

}  // namespace zuk::clock
