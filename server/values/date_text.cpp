// Date and time text: character dates in their Julian, ISO, USA and European layouts, day
// numbers and character times (12-hour forms included) into the fixed texts yyyy-mm-dd and
// hh.mm.ss, and packed digits into ASCII digits. Every parse stays within the source's
// length.
#include <cstdio>
#include <cstring>

#include "server/values/sql_values.h"

namespace zuk::server {

namespace {

constexpr int32_t kInvalidString = -181;
constexpr int32_t kDateRange = -183;
constexpr int32_t kNotDigit = -4905;
constexpr uint32_t kDateReason = 331;
constexpr uint32_t kDayNumberLow = 377;
constexpr uint32_t kDayNumberHigh = 413;
constexpr uint32_t kTimeReason = 577;
constexpr uint32_t kPackedDigitReason = 141;
// The day number of 9999-12-31: anything above is past the last year.
constexpr int32_t kLastDayNumber = 3652059;

bool leapYear(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// month must be from 1 to 12, as it indexes the table; validDate makes sure of that before it
// calls.
int monthLength(int month, int year) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number of the n characters from p (all digits).
int number(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

// The parsers compare this count with the length less its separators. Once the separator places
// are known to hold none of the digits, the count proves that all other places do.
int digitCount(const char* p, int n) {
  int d = 0;
  for (int i = 0; i < n; ++i) d += isDigit(p[i]) ? 1 : 0;
  return d;
}

// The text is built in a larger buffer because snprintf adds a terminator; out gets exactly 10
// characters and no terminator. The year must be within 0 to 9999 to keep that width.
void writeDate(char out[10], int year, int month, int day) {
  char text[40];
  std::snprintf(text, sizeof text, "%4.4d-%2.2d-%2.2d", year, month, day);
  std::memcpy(out, text, 10);
}

bool validDate(int year, int month, int day) {
  return month >= 1 && month <= 12 && year >= 0 && year <= 9999 && day >= 1 &&
         day <= monthLength(month, year);
}

uint16_t dtError(StatusBlock* status, int32_t sqlcode, uint32_t reason) {
  return setSqlError(status, sqlcode, kModuleDate, reason, 0);
}

// Skips one or two digits at *pos (one is there); their number.
int twoDigits(const char* p, uint32_t n, uint32_t* pos) {
  int v = p[*pos] - '0';
  ++*pos;
  if (*pos < n && isDigit(p[*pos])) {
    v = v * 10 + (p[*pos] - '0');
    ++*pos;
  }
  return v;
}

// An "AM" or "PM" marker (either case) at pos: 'A', 'P' or 0.
char marker(const char* p, uint32_t n, uint32_t pos) {
  if (pos + 2 > n) return 0;
  const char a = p[pos], m = p[pos + 1];
  if (m != 'M' && m != 'm') return 0;
  if (a == 'A' || a == 'a') return 'A';
  if (a == 'P' || a == 'p') return 'P';
  return 0;
}

// 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes 15. An hour such as 15 with PM becomes 27 and
// is refused by the caller's range test.
void applyMarker(char mark, int* hour) {
  if (mark == 'A' && *hour == 12) *hour = 0;
  if (mark == 'P' && *hour != 12) *hour += 12;
}

}  // namespace

bool sourceText(const SQLVar* source, SourceText& out) {
  out = SourceText{};
  const char* data = reinterpret_cast<const char*>(ZukSQLVarConstData(source));
  switch (ZukSQLVarBaseType(source)) {
    case ZUK_SQLT_CHAR:
      out.text = data;
      out.length = source->sqllen;
      return true;
    case ZUK_SQLT_VARCHAR:
    case ZUK_SQLT_LONGVARCHAR: {
      // The length prefix may lie at an odd address, so it is copied out rather than read through
      // a pointer.
      int16_t actual;
      std::memcpy(&actual, data, sizeof actual);
      // A negative length, or one above the declared maximum, would lead the parsers outside the
      // value.
      if (actual < 0 || static_cast<uint16_t>(actual) > source->sqllen) return false;
      out.text = data + 2;
      out.length = static_cast<uint32_t>(actual);
      return true;
    }
    case ZUK_SQLT_CSTRING: {
      // The search for the end stops at the declared length; a text without a terminator is taken
      // in full.
      const void* nul = std::memchr(data, 0, source->sqllen);
      out.text = data;
      out.length = nul != nullptr ? static_cast<uint32_t>(static_cast<const char*>(nul) - data)
                                  : source->sqllen;
      return true;
    }
    default:
      // Other types leave the text empty, and both parsers refuse an empty text, so the caller
      // still gets its error.
      return true;
  }
}

bool parseCharDate(const char* text, uint32_t length, char out[10]) {
  char b[16] = {};
  // At most 15 characters are copied, so b stays terminated. A longer text is cut to 15, a length
  // no layout has, and is refused. Trailing blanks count too: a 10-character date with one blank
  // behind it does not pass.
  if (length != 0) std::memcpy(b, text, length < 15 ? length : 15);
  const int len = static_cast<int>(std::strlen(b));
  int year = -1, month = 0, day = 0;
  // Julian dates: two or four digits of the year, then the day of the year. Two-digit years belong
  // to the 1900s. 24060 is day 60 of 1924, a leap year; January takes 31, which leaves February
  // 29.
  if (len == 5 || len == 7) {
    if (digitCount(b, len) != len) return false;
    const int n = number(b, len);
    year = n / 1000 + (len == 5 ? 1900 : 0);
    day = n % 1000;
    month = 1;
    // The loop stops at December, so a day past the year's end stays too large: day 366 of a
    // common year leaves December 32, which validDate refuses.
    while (month < 12 && day > monthLength(month, year)) {
      day -= monthLength(month, year);
      ++month;
    }
  } else if (len == 8) {
    // The separator decides the order: 98-05-03 and 05/03/98 are both May 3, 1998, while 05.03.98
    // is March 5.
    if (digitCount(b, 8) != 6 || b[2] != b[5]) return false;
    const int f1 = number(b, 2), f2 = number(b + 3, 2), f3 = number(b + 6, 2);
    if (b[2] == '-') {
      year = 1900 + f1, month = f2, day = f3;
    } else if (b[2] == '/') {
      month = f1, day = f2, year = 1900 + f3;
    } else if (b[2] == '.') {
      day = f1, month = f2, year = 1900 + f3;
    } else {
      return false;
    }
  } else if (len == 10) {
    if (digitCount(b, 10) != 8) return false;
    if (b[4] == '-' && b[7] == '-') {
      year = number(b, 4), month = number(b + 5, 2), day = number(b + 8, 2);
    } else if (b[2] == '/' && b[5] == '/') {
      month = number(b, 2), day = number(b + 3, 2), year = number(b + 6, 4);
    } else if (b[2] == '.' && b[5] == '.') {
      day = number(b, 2), month = number(b + 3, 2), year = number(b + 6, 4);
    } else {
      return false;
    }
  } else {
    return false;
  }
  if (!validDate(year, month, day)) return false;
  writeDate(out, year, month, day);
  return true;
}

bool parseCharTime(const char* p, uint32_t n, char out[8]) {
  // 99 stands for a part not yet given and fails the range test at the end, so an hour alone, such
  // as "14", is refused.
  int hour = 99, minute = 99, second = 99;
  uint32_t pos = 0;
  if (n == 0 || !isDigit(p[0])) return false;
  hour = twoDigits(p, n, &pos);
  if (pos + 1 < n && (p[pos] == '.' || p[pos] == ':') && isDigit(p[pos + 1])) {
    const char separator = p[pos];
    ++pos;
    minute = twoDigits(p, n, &pos);
    // The second separator must be the same as the first.
    if (pos + 1 < n && p[pos] == separator && isDigit(p[pos + 1])) {
      ++pos;
      // A marker after the minutes is accepted with colons only and sets the seconds to 0: "2:30
      // PM" gives 14.30.00. The position then moves past the blank and the two letters.
      second = twoDigits(p, n, &pos);
    } else if (separator == ':' && pos < n && p[pos] == ' ') {
      const char mark = marker(p, n, pos + 1);
      if (mark != 0) {
        applyMarker(mark, &hour);
        second = 0;
        pos += 3;
      }
    }
  } else if (pos < n && p[pos] == ' ') {
    minute = 0;
    // An hour followed by a blank needs the marker: "2 PM" gives 14.00.00. Without one the seconds
    // stay 99 and the text is refused.
    const char mark = marker(p, n, pos + 1);
    if (mark != 0) {
      applyMarker(mark, &hour);
      second = 0;
    }
    pos = pos + 3 <= n ? pos + 3 : n;
  }
  for (; pos < n; ++pos) {
    // Nothing but blanks may follow the time.
    if (p[pos] != ' ') return false;
  }
  // 24.00.00 is accepted and written as such, not turned into 00.00.00; 24.00.01 is refused.
  const bool midnight = hour == 24 && minute == 0 && second == 0;
  if (!midnight && (hour > 23 || minute > 59 || second > 59)) return false;
  char text[40];
  std::snprintf(text, sizeof text, "%2.2d.%2.2d.%2.2d", hour, minute, second);
  std::memcpy(out, text, 8);
  return true;
}

uint16_t dayNumberToDate(StatusBlock* status, int32_t n, SQLVar* target) {
  if (n <= 0) return dtError(status, kDateRange, kDayNumberLow);
  if (n > kLastDayNumber) return dtError(status, kDateRange, kDayNumberHigh);
  // Day 1 is 0001-01-01, so the remainder counts the days since then. Whole years are taken off
  // first, then whole months: 366 leaves 365, year 1 takes all of it, and the result is
  // 0002-01-01.
  int remainder = n - 1;
  int year = 1;
  while (remainder >= (leapYear(year) ? 366 : 365)) {
    remainder -= leapYear(year) ? 366 : 365;
    ++year;
  }
  int month = 1;
  while (month < 12 && remainder >= monthLength(month, year)) {
    remainder -= monthLength(month, year);
    ++month;
  }
  if (year > 9999) return dtError(status, kDateRange, kDayNumberHigh);
  writeDate(reinterpret_cast<char*>(ZukSQLVarData(target)), year, month, remainder + 1);
  return 1;
}

uint16_t charTimeToTime(StatusBlock* status, const SQLVar* source, SQLVar* target) {
  SourceText t;
  char out[8];
  if (!sourceText(source, t) || !parseCharTime(t.text, t.length, out)) {
    return dtError(status, kInvalidString, kTimeReason);
  }
  // The parsed text goes to a local buffer first, so a refused time leaves the target as it was.
  std::memcpy(ZukSQLVarData(target), out, sizeof out);
  return 1;
}

}  // namespace zuk::server

using namespace zuk::server;

extern "C" {

ZUK_API uint16_t DTCharDateToDate(StatusBlock* status, void* /*reserved*/, const SQLVar* source,
                                  SQLVar* target) {
  SourceText t;
  char out[10];
  // The order of the tests matters: the pointers come before sourceText reads the source, and the
  // parser runs on a valid text only.
  if (source == nullptr || target == nullptr || !sourceText(source, t) ||
      !parseCharDate(t.text, t.length, out)) {
    return dtError(status, kInvalidString, kDateReason);
  }
  std::memcpy(ZukSQLVarData(target), out, sizeof out);
  return 1;
}

ZUK_API uint16_t DTNumDateToDate(StatusBlock* status, void* reserved, const SQLVar* source,
                                 SQLVar* target) {
  // The integer lies right behind its SQLVar, and dataOffset is its distance from the start of the
  // struct. The two must stay in one struct for ConvertSQLVar to reach the value through that
  // offset.
  struct {
    SQLVar var;
    int32_t value;
  } number{};
  number.var.sqltype = ZUK_SQLT_INTEGER | 1u;
  number.var.sqllen = 4;
  number.var.dataOffset = offsetof(decltype(number), value);
  if (source == nullptr || target == nullptr) return dtError(status, kDateRange, kDayNumberLow);
  // A failed conversion is passed on as 0 without a date error being set here.
  if (ConvertSQLVar(status, reserved, source, &number.var) == 0) return 0;
  return dayNumberToDate(status, number.value, target);
}

// count is the number of digits, two per byte with the high half first. The bytes 12 3C with count
// 3 give "123"; with count 4 the sign C is reached and fails as no digit. Digits before the bad
// one are already in out by then, and no terminator is written.
ZUK_API uint16_t DTintPackedToChar(StatusBlock* status, void* /*unused*/, char* out,
                                   uint32_t count, const uint8_t* packed) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t b = packed[i / 2];
    const unsigned nibble = (i % 2 == 0) ? (b >> 4) : (b & 0x0Fu);
    if (nibble > 9) return dtError(status, kNotDigit, kPackedDigitReason);
    out[i] = "0123456789"[nibble];
  }
  return 1;
}

}  // extern "C"
