// Date and time text: the layouts of character dates and times, day numbers and packed
// digits, each value at the very end of its heap block so that a parse reading past the
// source's length shows under the address sanitizer.
#include <gtest/gtest.h>

#include "server/sqlvar_support.h"

namespace {

using ztest::ErrorOf;
using ztest::SqlError;
using ztest::Value;

// Feeds character, numeric and packed sources to the date and time routines, either directly or
// through ConvertSQLVar, and checks the target bytes or the error. Tables drive most tests: a
// source Value and a Target are built for each case, the routine runs, and ErrorOf turns return
// code and status into a SqlError. The direct calls show what a parser accepts by itself, while
// the conversion adds its own checks of length, type and truncation in front of it.
const SqlError kBadDate{-181, 0x22, 331};
// Differs from the date error in the reason alone.
const SqlError kBadTime{-181, 0x22, 577};

// A character source of that type.
Value Text(uint16_t type, const std::string& s) {
  // The declared length equals the size of the text, so the value has no unused room behind it.
  if (type == ZUK_SQLT_VARCHAR) return Value::Varying(ZUK_SQLT_VARCHAR, static_cast<uint16_t>(s.size()), s);
  if (type == ZUK_SQLT_CSTRING) return Value::CString(s);
  return Value::Char(s);
}

struct DateCase {
  uint16_t type;
  std::string text;
  std::string date;  // empty: refused
};

// A two-digit year counts from 1900, so 24060 is day 60 of 1924: 31 days of January and 29 of
// February give 1924-02-29. Seven digits are a year and a day of the year, so 2024366 is valid in
// a leap year and 2023366 is not. Eight digits without separators, mixed separators and day 000
// are refused.
TEST(DateText, CharacterDates) {
  const DateCase cases[] = {
      {ZUK_SQLT_CHAR, "2024-02-29", "2024-02-29"},
      {ZUK_SQLT_CHAR, "02/29/2024", "2024-02-29"},
      {ZUK_SQLT_CHAR, "29.02.2024", "2024-02-29"},
      {ZUK_SQLT_CHAR, "2023-02-29", ""},
      {ZUK_SQLT_CHAR, "99-12-31", "1999-12-31"},
      {ZUK_SQLT_CHAR, "12/31/99", "1999-12-31"},
      {ZUK_SQLT_CHAR, "31.12.99", "1999-12-31"},
      {ZUK_SQLT_CHAR, "24060", "1924-02-29"},
      {ZUK_SQLT_CHAR, "2024366", "2024-12-31"},
      {ZUK_SQLT_CHAR, "2023366", ""},
      {ZUK_SQLT_CHAR, "2024000", ""},
      {ZUK_SQLT_CHAR, "20240229", ""},
      {ZUK_SQLT_CHAR, "2024/02/29", ""},
      {ZUK_SQLT_CHAR, "99-12/31", ""},
      {ZUK_SQLT_CHAR, "2024-13-01", ""},
      {ZUK_SQLT_CHAR, "0000-01-01", "0000-01-01"},
      {ZUK_SQLT_CHAR, "2024-02-29  ", ""},  // trailing blanks count as characters
      {ZUK_SQLT_CHAR, std::string("24060\0xyz", 9), "1924-02-29"},  // a NUL ends the text
      {ZUK_SQLT_CHAR, "", ""},
      {ZUK_SQLT_VARCHAR, "2024-02-29", "2024-02-29"},
      {ZUK_SQLT_VARCHAR, "1999-12-31", "1999-12-31"},
      {ZUK_SQLT_CSTRING, "2024-02-29", "2024-02-29"},  // no NUL within its length
      {ZUK_SQLT_CSTRING, std::string("99-12-31\0", 9), "1999-12-31"},
  };
  for (const DateCase& c : cases) {
    Value src = Text(c.type, c.text);
    Value out = Value::Target(ZUK_SQLT_DATE, 10);
    StatusBlock st{};
    const uint16_t rc = DTCharDateToDate(&st, nullptr, src.var(), out.var());
    if (c.date.empty()) {
      EXPECT_EQ(kBadDate, ErrorOf(rc, st)) << c.text;
      // Target fills its value with 0xEE, so ten such bytes prove that a refused date wrote
      // nothing.
      EXPECT_EQ(std::string(10, '\xEE'), out.bytes()) << "target untouched: " << c.text;
    } else {
      EXPECT_EQ(SqlError{}, ErrorOf(rc, st)) << c.text;
      EXPECT_EQ(c.date, out.bytes()) << c.text;
    }
  }
}

TEST(DateText, StatusOfARefusedDate) {
  Value src = Value::Char("2023-02-29");
  Value out = Value::Target(ZUK_SQLT_DATE, 10);
  StatusBlock st{};
  ASSERT_EQ(0, DTCharDateToDate(&st, nullptr, src.var(), out.var()));
  EXPECT_EQ(8, st.usGenRC);
  EXPECT_EQ(0x0080, st.usFlags);
  // The low 16 bits, FF4B, are -181 as a signed number.
  EXPECT_EQ(0x2FFF4Bu, st.SpcRC);  // -181
  EXPECT_EQ(0u, st.ulData[0]);
  // The upper half holds 0x22 and the lower half the reason, the second and third members of
  // kBadDate.
  EXPECT_EQ(0x220000u + 331, st.ulData[1]);
}

// The text itself is a valid date, so the refusal can come from the actual length alone: negative,
// one above the declared 10, or far beyond it.
TEST(DateText, VaryingLengthOutsideItsValueIsRefused) {
  for (int32_t actual : {-1, 11, 32767}) {
    Value src = Value::Varying(ZUK_SQLT_VARCHAR, 10, "2024-02-29", 1, actual);
    Value out = Value::Target(ZUK_SQLT_DATE, 10);
    StatusBlock st{};
    EXPECT_EQ(kBadDate, ErrorOf(DTCharDateToDate(&st, nullptr, src.var(), out.var()), st));
    // The conversion refuses the length before any date parse.
    EXPECT_EQ((SqlError{-4905, 0x21, 3160}),
              ErrorOf(ConvertSQLVar(&st, nullptr, src.var(), out.var()), st))
        << actual;
  }
}

struct DayCase {
  int32_t day;
  std::string date;
  SqlError error;
};

// Day 1 is 0001-01-01, and since year 1 has 365 days, day 366 is 0002-01-01. The last valid day is
// 3652059; numbers below 1 and above that day fail with different reasons.
TEST(DateText, DayNumbers) {
  const DayCase cases[] = {
      {1, "0001-01-01", {}},
      {738945, "2024-02-29", {}},
      {366, "0002-01-01", {}},
      {3652059, "9999-12-31", {}},
      {0, "", {-183, 0x22, 377}},
      {-5, "", {-183, 0x22, 377}},
      {3652060, "", {-183, 0x22, 413}},
      {INT32_MAX, "", {-183, 0x22, 413}},
  };
  for (const DayCase& c : cases) {
    Value src = Value::Int(c.day);
    Value out = Value::Target(ZUK_SQLT_DATE, 10);
    StatusBlock st{};
    const uint16_t rc = DTNumDateToDate(&st, nullptr, src.var(), out.var());
    EXPECT_EQ(c.error, ErrorOf(rc, st)) << c.day;
    if (rc == 1) {
      EXPECT_EQ(c.date, out.bytes()) << c.day;
    }
  }
  // Every numeric type reaches the date through the conversion; a null counts as day 0.
  StatusBlock st{};
  Value out = Value::Target(ZUK_SQLT_DATE, 10);
  Value small = Value::Small(1);
  EXPECT_EQ(1, DTNumDateToDate(&st, nullptr, small.var(), out.var()));
  EXPECT_EQ("0001-01-01", out.bytes());
  // The fraction is cut off and not rounded, otherwise the date would be 2024-03-01.
  Value dbl = Value::Double(738945.9);
  EXPECT_EQ(1, ConvertSQLVar(&st, nullptr, dbl.var(), out.var()));
  EXPECT_EQ("2024-02-29", out.bytes());
  // Seven digits and the sign nibble C fill the four bytes: 0738945 is day 738945.
  Value dec = Value::Decimal(7, 0, std::string("\x07\x38\x94\x5C", 4));
  EXPECT_EQ(1, ConvertSQLVar(&st, nullptr, dec.var(), out.var()));
  EXPECT_EQ("2024-02-29", out.bytes());
  Value null = Value::Int(5);
  // The low bit of the type marks the variable as nullable, so that the indicator counts. The
  // stored 5 would be a valid day, but the null is refused with the reason for day 0.
  null.var()->sqltype |= 1;
  null.setIndicator(ZUK_SQLVAR_NULL);
  EXPECT_EQ((SqlError{-183, 0x22, 377}),
            ErrorOf(DTNumDateToDate(&st, nullptr, null.var(), out.var()), st));
  // The text holds digits only, yet a character source is refused by its type.
  Value text = Value::Char("738945");
  EXPECT_EQ((SqlError{-4906, 0x21, 1753}),
            ErrorOf(DTNumDateToDate(&st, nullptr, text.var(), out.var()), st));
}

struct TimeCase {
  std::string text;
  std::string time;  // empty: refused
};

// A time without seconds needs an AM or PM marker in either case, and an hour of at most 12: 12:05
// am is 00.05.00 and 12:05 PM stays 12.05.00. Hour 24 is accepted as 24.00.00 and refused as
// 24.00.01. Single digits are padded, so 7.5.3 becomes 07.05.03, and the two separators must
// match.
TEST(DateText, CharacterTimes) {
  const TimeCase cases[] = {
      {"13.45.07", "13.45.07"}, {"13:45:07", "13.45.07"}, {"1:45:07", "01.45.07"},
      {"1:45 PM", "13.45.00"},  {"12:05 am", "00.05.00"}, {"12:05 PM", "12.05.00"},
      {"11 PM", "23.00.00"},    {"12 AM", "00.00.00"},    {"11 pm", "23.00.00"},
      {"13:45", ""},            {"13.45", ""},            {"11 ", ""},
      {"11", ""},               {"24.00.00", "24.00.00"}, {"24.00.01", ""},
      {"23.60.00", ""},         {"23.59.60", ""},         {"13.45.07  ", "13.45.07"},
      {"1:45 PMx", ""},       {"13.45:07", ""},         {"1:45 XM", ""},
      {"", ""},                 {"x1.00.00", ""},         {"7.5.3", "07.05.03"},
      {"13:45 PM", ""},  // an hour above 12 with a marker
  };
  for (const TimeCase& c : cases) {
    Value src = Value::Char(c.text);
    Value out = Value::Target(ZUK_SQLT_TIME, 8);
    StatusBlock st{};
    // This goes through the conversion, where 13.45.07 with two trailing blanks passes; the direct
    // date parse above refuses trailing blanks.
    const uint16_t rc = ConvertSQLVar(&st, nullptr, src.var(), out.var());
    if (c.time.empty()) {
      EXPECT_EQ(kBadTime, ErrorOf(rc, st)) << "'" << c.text << "'";
    } else {
      EXPECT_EQ(SqlError{}, ErrorOf(rc, st)) << "'" << c.text << "'";
      EXPECT_EQ(c.time, out.bytes()) << "'" << c.text << "'";
    }
  }
}

// Ten characters go into a target of eight, and the dropped part contains an x, so the error is
// -304 and not the time error. In contrast, 1:45 PMx is exactly eight characters long and reaches
// the time parse.
TEST(DateText, TimeTextLongerThanTheTimeMustEndInBlanks) {
  // The conversion's truncation rule sees the dropped characters first.
  Value src = Value::Char("13.45.07 x");
  Value out = Value::Target(ZUK_SQLT_TIME, 8);
  StatusBlock st{};
  EXPECT_EQ((SqlError{-304, 0x21, 1121}),
            ErrorOf(ConvertSQLVar(&st, nullptr, src.var(), out.var()), st));
}

// The filler # shows how far the routine writes. Seven digits use all nibbles but the last, C,
// which is the sign; zero digits are accepted even with a null source.
TEST(DateText, PackedDigits) {
  StatusBlock st{};
  char out[8];
  std::memset(out, '#', sizeof out);
  const uint8_t packed[] = {0x01, 0x23, 0x45, 0x6C};
  EXPECT_EQ(1, DTintPackedToChar(&st, nullptr, out, 7, packed));
  EXPECT_EQ("0123456#", std::string(out, 8));
  EXPECT_EQ(1, DTintPackedToChar(&st, nullptr, out, 0, nullptr));
  std::memset(out, '#', sizeof out);
  // An eighth digit would have to come from the nibble C, so the call fails after writing the
  // first seven.
  EXPECT_EQ((SqlError{-4905, 0x22, 141}),
            ErrorOf(DTintPackedToChar(&st, nullptr, out, 8, packed), st));
  EXPECT_EQ("0123456#", std::string(out, 8));  // stops at the bad nibble
}

}  // namespace
