// Conversions of TOD clock values: to and from the clock text, to the event text, to and
// from packed (RX4) timestamps, Julian dates and clock differences. Nothing here keeps
// state. Texts are UTC unless the caller gives a zone in whole hours.
#include <cstdio>
#include <cstring>

#include "foundation/clock_internal.h"
#include "messaging/wire_bytes.h"
#include "zuk_time.h"

namespace zuk::clock {

// Indexed from 0, so starts[month - 1] is the number of days before the month and starts[month]
// the number up to its end; FieldsOf relies on both readings.
const int kMonthStartsCommon[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const int kMonthStartsLeap[12] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};

namespace {
// February stays at 28 here; each user of the table adds the leap day itself.
constexpr int kMonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr uint64_t kMicrosPerDay = 86400000000ull;
// formatValue tells the two layouts apart by comparing pointers, so callers must pass these
// constants and not a copy of their text. It writes ordinary values digit by digit, so a change of
// layout here must be repeated there.
constexpr const char* kClockFormat = "%04i-%02i-%02i-%02i.%02i.%02i.%06i";
constexpr const char* kEventFormat = "%04i-%02i-%02i %02i:%02i:%02i:%06i";
}  // namespace

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Counts 365 days a year plus the leap days of the years 1900 to year - 1. For 2009 that is 365 *
// 109 + (487 - 460) = 39812.
int64_t Jan1DayNumber(int year) {
  auto leapsUpTo = [](int64_t y) { return y / 4 - y / 100 + y / 400; };
  return 365 * (static_cast<int64_t>(year) - 1900) + leapsUpTo(year - 1) - leapsUpTo(1899);
}

Fields FieldsOf(uint64_t tod) {
  Fields f{};
  int64_t days = static_cast<int64_t>(tod / ZUK_TOD_PER_DAY);
  // Dividing by 366 can only guess too early, never too late, so the loop needs to step forward
  // only. Day 39812 gives 108, hence 2008, and one step reaches 2009.
  int year = 1900 + static_cast<int>(days / 366);
  while (Jan1DayNumber(year + 1) <= days) ++year;
  int dayOfYear = static_cast<int>(days - Jan1DayNumber(year)) + 1;
  const int* starts = IsLeap(year) ? kMonthStartsLeap : kMonthStartsCommon;
  // Day 60 passes 31 and 59 in a common year and becomes 1 March; in a leap year it does not pass
  // 60 and stays 29 February. The bound of 12 keeps the index inside the table.
  int month = 1;
  while (month < 12 && starts[month] < dayOfYear) ++month;
  f.year = year;
  f.month = month;
  f.day = dayOfYear - starts[month - 1];
  // The low 12 bits are fractions of a microsecond and are dropped.
  uint64_t micros = (tod % ZUK_TOD_PER_DAY) >> 12;
  f.hour = static_cast<int>(micros / 3600000000ull);
  f.minute = static_cast<int>(micros / 60000000ull % 60);
  f.second = static_cast<int>(micros / 1000000ull % 60);
  f.microsecond = static_cast<int>(micros % 1000000ull);
  return f;
}

// Success requires the pattern to hold over the whole length read, but the fraction may be missing
// or cut short, and its absent digits stay zero. After a failure the digits before the bad
// position remain in the output, so the return value must be used to judge the result.
int TextToPacked(const char* text, uint8_t* packed10) {
  if (packed10 == nullptr) return 0;
  std::memset(packed10, 0, ZUK_RX4_SIZE);
  if (text == nullptr) return 0;
  size_t len = strnlen(text, ZUK_CLOCK_TEXT_LEN);
  if (len < 19) return 0;
  int digits = 0;
  for (size_t i = 0; i < len; ++i) {
    char c = text[i];
    if (i == 4 || i == 7 || i == 10) {
      if (c != '-') return 0;
    } else if (i == 13 || i == 16 || i == 19) {
      if (c != '.') return 0;
    } else {
      if (c < '0' || c > '9') return 0;
      uint8_t nibble = static_cast<uint8_t>(c - '0');
      // The first digit of a pair goes to the high half of the byte and the second is ORed into
      // the low half, which works only because the output was cleared first: "2024" becomes 0x20
      // 0x24.
      packed10[digits / 2] |= digits % 2 == 0 ? static_cast<uint8_t>(nibble << 4) : nibble;
      ++digits;
    }
  }
  return 1;
}

namespace {

// The clock value moved by the zone (a zone outside -24..24 hours counts as UTC); false when
// the shift passes either end of the clock.
bool shifted(const uint8_t* clock8, const int32_t* zoneHours, uint64_t* value) {
  uint64_t v = zuk::wire::loadBE64(clock8);
  int32_t zone = zoneHours ? *zoneHours : 0;
  if (zone < -24 || zone > 24) zone = 0;
  uint64_t shift = static_cast<uint64_t>(zone < 0 ? -zone : zone) * 3600u * ZUK_TOD_PER_SECOND;
  if (zone >= 0) {
    // Tested before the addition, because the unsigned sum would wrap round to a small and
    // believable time.
    if (v > UINT64_MAX - shift) return false;
    *value = v + shift;
  } else {
    if (v < shift) return false;
    *value = v - shift;
  }
  return true;
}

// The output needs room for ZUK_CLOCK_TEXT_SIZE bytes. A null clock or a shift off the clock's
// range is treated as value 0 and so ends in the placeholder text.
void formatValue(char* out27, const uint8_t* clock8, const int32_t* zoneHours,
                 const char* format) {
  uint64_t v = 0;
  if (clock8 == nullptr || !shifted(clock8, zoneHours, &v)) v = 0;
  // Compared after the zone shift, so a negative zone can push a value just above the limit into
  // the placeholder: sixteen zeros for events, 1900-01-01-00.00.00.000000 otherwise.
  if (v < ZUK_TOD_2009) {
    if (format == kEventFormat) {
      std::snprintf(out27, ZUK_CLOCK_TEXT_SIZE, "%016i", 0);
    } else {
      std::snprintf(out27, ZUK_CLOCK_TEXT_SIZE, kClockFormat, 1900, 1, 1, 0, 0, 0, 0);
    }
    return;
  }
  // Written digit by digit: every field fits its width (the clock's range ends in 2043), so
  // this is what the format prints, without the cost of the formatter (event texts are built
  // at the rate events come).
  const Fields f = FieldsOf(v);
  const bool event = format == kEventFormat;
  char* p = out27;
  // Fills the field from its right end, which gives the leading zeros (7 in width 2 is "07"), then
  // moves p past it.
  auto digits = [&p](int value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) p[i] = static_cast<char>('0' + value % 10);
    p += width;
  };
  digits(f.year, 4);
  *p++ = '-';
  digits(f.month, 2);
  *p++ = '-';
  digits(f.day, 2);
  *p++ = event ? ' ' : '-';
  digits(f.hour, 2);
  *p++ = event ? ':' : '.';
  digits(f.minute, 2);
  *p++ = event ? ':' : '.';
  digits(f.second, 2);
  *p++ = event ? ':' : '.';
  digits(f.microsecond, 6);
  *p = '\0';
}

// Two decimal digits at text[at]; -1 when either is not a digit.
int twoDigits(const char* text, int at) {
  char a = text[at], b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

// A clock text in UTC to the clock value of its second; 0 for a text that is not a valid
// time from 2009 on or that lies beyond the clock's range.
uint64_t valueOfText(const char* text) {
  // Guarantees that the last pair read, at positions 17 and 18, exists. Separators are not
  // examined, and anything after the seconds is ignored.
  if (strnlen(text, 19) < 19) return 0;
  int hi = twoDigits(text, 0), lo = twoDigits(text, 2);
  int month = twoDigits(text, 5), day = twoDigits(text, 8);
  int hour = twoDigits(text, 11), minute = twoDigits(text, 14), second = twoDigits(text, 17);
  // The -1 that twoDigits returns for a non-digit falls outside each of these ranges, so this test
  // also rejects bad characters.
  if (hi < 0 || lo < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59)
    return 0;
  int year = hi * 100 + lo;
  if (year < 2009) return 0;
  bool leap = IsLeap(year);
  int monthLength = kMonthLengths[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > monthLength) return 0;
  const int* starts = leap ? kMonthStartsLeap : kMonthStartsCommon;
  // Both the day number and the day of the month count the first day, hence the - 1. The 128-bit
  // arithmetic lets the range check below see the true product; a year such as 9999 would wrap in
  // 64 bits.
  unsigned __int128 seconds =
      static_cast<unsigned __int128>(Jan1DayNumber(year) - 1 + starts[month - 1] + day) * 86400u +
      static_cast<unsigned>(hour * 3600 + minute * 60 + second);
  unsigned __int128 value = seconds * ZUK_TOD_PER_SECOND;
  if (value > UINT64_MAX) return 0;
  return static_cast<uint64_t>(value);
}

// Printing packed digits as hexadecimal yields the decimal text directly. A half-byte above 9
// comes out as a letter, which valueOfText refuses if it stands in the date or time down to the
// seconds.
void unpackedText(const uint8_t* p, char* out27) {
  std::snprintf(out27, ZUK_CLOCK_TEXT_SIZE, "%02x%02x-%02x-%02x-%02x.%02x.%02x.%02x%02x%02x", p[0],
                p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9]);
}

// Keeps seven characters of the number and adds "S": 1.5 gives "1.50000S". If no decimal point is
// among them, the number was too wide and "+" replaces its first character: 1234567 gives
// "+234567S".
void subtractText(double seconds, char* text9) {
  char wide[64];
  std::snprintf(wide, sizeof wide, "%8.6f", seconds);
  std::memcpy(text9, wide, 7);
  text9[7] = 'S';
  text9[8] = '\0';
  if (std::memchr(text9, '.', 7) == nullptr) text9[0] = '+';
}

}  // namespace

}  // namespace zuk::clock

using namespace zuk::clock;
using zuk::wire::loadBE32;

extern "C" {

// Only packed == 1 selects the packed form, which writes ZUK_RX4_SIZE bytes; any other value
// writes the whole text. Going through a local text lets both forms share formatValue, including
// its placeholder for early values.
ZUK_API void fnS2DCnv(char* out27, const uint8_t* clock8, const int32_t* zoneHours,
                      uint16_t packed) {
  if (out27 == nullptr) return;
  char text[ZUK_CLOCK_TEXT_SIZE];
  formatValue(text, clock8, zoneHours, kClockFormat);
  if (packed == 1) {
    TextToPacked(text, reinterpret_cast<uint8_t*>(out27));
  } else {
    std::memcpy(out27, text, ZUK_CLOCK_TEXT_SIZE);
  }
}

ZUK_API void fnS2PVNCnv(char* out27, const uint8_t* clock8, const int32_t* zoneHours) {
  if (out27 == nullptr) return;
  formatValue(out27, clock8, zoneHours, kEventFormat);
}

// Stores 0 for a null source or a text that valueOfText refuses, so 0 means "no time". Fractions
// of a second are lost, so a value from fnS2DCnv returns cut to its second, and no zone is undone.
ZUK_API void fnD2SCnv(const void* source, uint8_t* clock8, uint64_t unused1, uint64_t unused2,
                      uint16_t packed) {
  (void)unused1, (void)unused2;
  if (clock8 == nullptr) return;
  uint64_t value = 0;
  if (source != nullptr) {
    char text[ZUK_CLOCK_TEXT_SIZE];
    if (packed == 1) {
      unpackedText(static_cast<const uint8_t*>(source), text);
    } else {
      // The precision also limits reading, so a source of 26 characters needs no terminating NUL.
      std::snprintf(text, sizeof text, "%.26s", static_cast<const char*>(source));
    }
    value = valueOfText(text);
  }
  zuk::wire::storeBE64(clock8, value);
}

ZUK_API void fnUnPackRX4TimeStamp(const uint8_t* packed10, char* out27) {
  if (packed10 == nullptr || out27 == nullptr) return;
  unpackedText(packed10, out27);
}

// Packs the value directly, without the text step and without the 2009 limit of formatValue.
// Values before 1904 leave the output all zero.
ZUK_API void VHSTCKD2(const uint8_t* clock8, uint8_t* packed10) {
  if (clock8 == nullptr || packed10 == nullptr) return;
  std::memset(packed10, 0, ZUK_RX4_SIZE);
  constexpr uint64_t k1904 = 126144000000000ull;  // microseconds from 1900 to 1904-01-01
  uint64_t micros = zuk::wire::loadBE64(clock8) >> 12;
  if (micros < k1904) return;
  micros -= k1904;
  uint64_t days = micros / kMicrosPerDay;
  uint64_t ofDay = micros % kMicrosPerDay;
  // Starting at 1904 makes each block of 1461 days begin with its leap year. This simple cycle
  // holds because 2000 was a leap year and the clock ends before 2100.
  int year = 1904 + 4 * static_cast<int>(days / 1461);
  int d = static_cast<int>(days % 1461);
  bool leap = true;
  // Past the leap year, the other three years have 365 days each: d = 800 leaves 434, which is
  // year 1906 and day 69 counted from 0, or 11 March.
  if (d >= 366) {
    d -= 366;
    year += 1 + d / 365;
    d %= 365;
    leap = false;
  }
  int month = 0;
  for (; month < 11; ++month) {
    int length = kMonthLengths[month] + (month == 1 && leap ? 1 : 0);
    if (d < length) break;
    d -= length;
  }
  int micro = static_cast<int>(ofDay % 1000000u);
  uint64_t secs = ofDay / 1000000u;
  packed10[0] = Bcd(year / 100);
  packed10[1] = Bcd(year % 100);
  packed10[2] = Bcd(month + 1);
  packed10[3] = Bcd(d + 1);
  packed10[4] = Bcd(static_cast<int>(secs / 3600));
  packed10[5] = Bcd(static_cast<int>(secs / 60 % 60));
  packed10[6] = Bcd(static_cast<int>(secs % 60));
  // Spreads six digits over three bytes: 123456 becomes 0x12 0x34 0x56.
  packed10[7] = Bcd(micro / 10000);
  packed10[8] = Bcd(micro / 100 % 100);
  packed10[9] = Bcd(micro % 100);
}

// Unlike unpackedText, this puts a dot between bytes 7 and 8 and leaves out byte 9, giving 25
// characters and the NUL.
ZUK_API void VHFmtRX4Time(void* unused, const uint8_t* p, char* out26) {
  (void)unused;
  if (p == nullptr || out26 == nullptr) return;
  std::snprintf(out26, 26, "%02x%02x-%02x-%02x-%02x.%02x.%02x.%02x.%02x", p[0], p[1], p[2],
                p[3], p[4], p[5], p[6], p[7], p[8]);
}

// The microseconds between two clock pairs: the high words count 2^20 microseconds, the
// words at byte 8 units of 1/4096 microsecond.
ZUK_API double VHSCSubtract(const uint8_t* a16, const uint8_t* b16, char* text9) {
  if (a16 == nullptr || b16 == nullptr) return 0.0;
  // Widened to signed 64 bits before subtracting, so the result is b minus a and turns negative
  // when b is the earlier one.
  int64_t hi = static_cast<int64_t>(loadBE32(b16)) - static_cast<int64_t>(loadBE32(a16));
  int64_t lo = static_cast<int64_t>(loadBE32(b16 + 8) >> 12) -
               static_cast<int64_t>(loadBE32(a16 + 8) >> 12);
  int64_t micros = hi * (int64_t{1} << 20) + lo;
  if (text9 != nullptr) subtractText(static_cast<double>(micros) / 1e6, text9);
  return static_cast<double>(micros);
}

// Unsigned counterpart of VHSCSubtract, so b must not be earlier than a, or the result wraps. A
// smaller low part in b is still borrowed correctly: a high difference of 1 and a low one of -5
// give 1048571.
ZUK_API uint64_t VHSCSubtract64(const uint8_t* a16, const uint8_t* b16, char* text9) {
  if (a16 == nullptr || b16 == nullptr) return 0;
  uint64_t hi = static_cast<uint64_t>(loadBE32(b16)) - loadBE32(a16);
  uint64_t micros = hi * (uint64_t{1} << 20) + (loadBE32(b16 + 8) >> 12) - (loadBE32(a16 + 8) >> 12);
  if (text9 != nullptr) subtractText(static_cast<double>(micros) / 1e6, text9);
  return micros;
}

// Either output may be null and is then skipped. For 1 March 2024 the day is 59 + 1 + 1 = 61 and
// the date "2024061".
ZUK_API void VHRX4ToJulian(const uint8_t* p, char* date8, char* time11) {
  if (p == nullptr) return;
  int month = FromBcd(p[2]);
  // The range check protects the table index, since a packed byte can decode to a month that does
  // not exist.
  int dayOfYear = (month >= 1 && month <= 12) ? kMonthStartsCommon[month - 1] : 0;
  if (month >= 3 && FromBcd(p[1]) % 4 == 0) ++dayOfYear;
  dayOfYear += FromBcd(p[3]);
  if (date8 != nullptr) 
    std::snprintf(date8, 8, "%02x%02x%03u", p[0], p[1], static_cast<unsigned>(dayOfYear) % 1000u);
  if (time11 != nullptr)
    std::snprintf(time11, 11, "%02x%02x%02x%02x%02x", p[4], p[5], p[6], p[7], p[8]);
}

// Writes date and time as one run of 19 digits and a NUL, and unlike VHRX4ToJulian includes byte
// 9.
ZUK_API void VHRX4toTXLAJulian(char* out20, const uint8_t* p) {
  if (out20 == nullptr || p == nullptr) return;
  int month = FromBcd(p[2]);
  int dayOfYear = 0;
  // Stopping at 12 keeps an impossible month from reading past the table.
  for (int m = 1; m < month && m <= 12; ++m) dayOfYear += kMonthLengths[m - 1];
  dayOfYear += FromBcd(p[3]);
  int year = FromBcd(p[0]) * 100 + FromBcd(p[1]);
  if (month > 2 && year % 4 == 0) ++dayOfYear;
  std::snprintf(out20, 20, "%02x%02x%03u%02x%02x%02x%02x%02x%02x", p[0], p[1],
                static_cast<unsigned>(dayOfYear) % 1000u,
                p[4], p[5], p[6], p[7], p[8], p[9]);
}

// Copies 16 bytes unchanged; memmove allows the two areas to overlap.
ZUK_API void MSVAS2D(const void* source16, void* destination16) {
  if (source16 == nullptr || destination16 == nullptr) return;
  std::memmove(destination16, source16, 16);
}

}  // extern "C"
