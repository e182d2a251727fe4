// The numeric routines of the value conversions: binary and floating-point values to and from
// packed decimal, packed to packed, number text to double, and the digit counts they use.
// Number text is written and read in the C locale; buffers are of fixed size (32 digits of
// packed decimal, 15 digits of number text).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/c_locale.h"
#include "server/values/sql_values.h"

namespace zuk::server {

namespace {

using zuk::platform::CLocaleScope;

// DBL_DIG is 15 as well: a decimal of up to 15 significant digits goes into a double and back
// unchanged. The buffer in textToDouble is sized from this constant.
constexpr unsigned kMaxTextDigits = 15;

// Nibble 0 is the high half of byte 0. The other half of the byte is kept, so digits and sign may
// be written in any order, but the caller must clear the bytes first.
void putNibble(uint8_t* out, unsigned nibble, unsigned value) {
  uint8_t& b = out[nibble / 2];
  b = (nibble % 2 == 0) ? static_cast<uint8_t>((b & 0x0F) | (value << 4))
                        : static_cast<uint8_t>((b & 0xF0) | (value & 0x0F));
}

// atof takes its decimal point from the locale; under one with a decimal comma "1.5" would be read
// as 1.
double atofC(const char* text) {
  CLocaleScope c;
  return std::atof(text);
}

}  // namespace

uint16_t setSqlError(StatusBlock* status, int32_t sqlcode, uint32_t module, uint32_t reason,
                     uint32_t detail1) {
  // For -802 and reason 2757 of module 0x21 the low half of the SpcRC is 0xFCDE and detail 2 is
  // 0x00210AC5.
  ZukStatusSet(status, ZUK_RC_ERROR, 0x0080,
               ZUK_SPCRC(ZUK_COMP_SQL, static_cast<uint32_t>(sqlcode) & 0xFFFFu), detail1,
               (module << 16) + reason);
  return 0;
}

unsigned intDigitCount(int64_t value, bool stripZeros) {
  // Negating in unsigned arithmetic keeps the lowest int64_t defined; its magnitude has no int64_t
  // form.
  uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Zero counts as one digit. It must leave here, since the loop that strips zeros would never end
  // on it.
  if (v == 0) return 1;
  if (stripZeros) {
    while (v % 10 == 0) v /= 10;
  }
  unsigned n = 0;
  for (; v != 0; v /= 10) ++n;
  return n;
}

// Counts integer digits only; the s decimals are not looked at. With p 7, s 2 and digits 0120000
// the integer part is 01200: mode 0 counts from the 1 to the units and gives 4, any other mode
// stops at the last nonzero digit and gives 2.
unsigned packedDigitSpan(const uint8_t* packed, unsigned p, unsigned s, int mode) {
  const unsigned integers = p > s ? p - s : 0;
  unsigned first = 0, last = 0;
  for (unsigned k = 0; k < integers; ++k) {
    if (packedDigit(packed, p, k) != 0) {
      if (first == 0) first = k + 1;
      last = k + 1;
    }
  }
  if (first == 0) return 1;
  return mode == 0 ? integers - first + 1 : last - first + 1;
}

uint16_t intToPacked(StatusBlock* status, uint8_t* out, int64_t value, unsigned p, unsigned s) {
  const unsigned bytes = ZukPackedBytes(p);
  std::memset(out, 0, bytes);
  // Zero is settled before the digit check, which would count one digit and refuse it where p
  // equals s.
  if (value == 0) {
    out[bytes - 1] = 0x0C;
    return 1;
  }
  // This bound also keeps the digit loop inside the buffer. On failure out stays all zero bytes,
  // without a sign nibble.
  if (intDigitCount(value, false) > (p > s ? p - s : 0)) return cnvError(status, kSqlOverflow, 2757);
  uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  unsigned nibble = 2 * bytes - 2 - s;  // the units digit, s zero digits behind it
  // For -12 with p 5 and s 2 the units digit goes to nibble 2 and the tens to nibble 1, giving 01
  // 20 0D.
  for (; v != 0; v /= 10) putNibble(out, nibble--, static_cast<unsigned>(v % 10));
  putNibble(out, 2 * bytes - 1, value < 0 ? 0x0D : 0x0C);
  return 1;
}

// Prints the magnitude to about 15 significant digits and copies the digits that p and s have room
// for. Decimals beyond s are cut, not rounded: 1.999 with p 3 and s 2 becomes 1.99.
uint16_t doubleToPacked(StatusBlock* status, uint8_t* out, double value, unsigned p,
                        unsigned s) {
  const unsigned bytes = ZukPackedBytes(p);
  std::memset(out, 0, bytes);
  const double magnitude = std::fabs(value);
  // NaN needs its own test because it fails every comparison; infinity is caught by the limit. The
  // difference is unsigned, so s must not exceed p.
  if (std::isnan(value) || magnitude >= std::pow(10.0, static_cast<double>(p - s))) {
    return cnvError(status, kSqlOverflow, 2829);
  }
  // As many decimals as give 15 significant digits.
  char text[400];
  int decimals;
  {
    CLocaleScope c;
    if (magnitude >= 1) {
      const int n = std::snprintf(text, sizeof text, "%.0f", std::floor(magnitude));
      // 12345.678 has 5 integer digits and gets 10 decimals. At least one decimal is printed, so
      // the text has a point.
      decimals = 15 - n < 1 ? 1 : 15 - n;
    } else {
      std::snprintf(text, sizeof text, "%.30f", magnitude);
      decimals = 45;
      for (int i = 2; i < 32; ++i) {
        if (text[i] != '0') {
          // For 0.001 the first nonzero digit is at index 4, the third decimal, so 17 decimals
          // hold 15 significant digits.
          decimals = 14 + (i - 1);
          break;
        }
      }
    }
    std::snprintf(text, sizeof text, "%.*f", decimals, magnitude);
  }
  const int length = static_cast<int>(std::strlen(text));
  const char* point = std::strchr(text, '.');
  const int ip = point != nullptr ? static_cast<int>(point - text) : length;
  putNibble(out, 2 * bytes - 1, value < 0 ? 0x0D : 0x0C);
  bool anyDigit = false;
  for (unsigned i = 0; i < p; ++i) {
    // Digits are taken from the right: i 0 is the last decimal kept, i equal to s the units digit.
    const int exponent = static_cast<int>(i) - static_cast<int>(s);
    char c;
    if (exponent < 0) {
      const int at = ip - exponent;  // the (-exponent)-th decimal
      c = at < length ? text[at] : '0';
    } else {
      const int at = ip - 1 - exponent;
      // Positions left of the printed digits stay zero from the memset.
      if (at < 0) break;
      c = text[at];
    }
    const unsigned d = static_cast<unsigned>(c - '0');
    anyDigit = anyDigit || d != 0;
    putNibble(out, 2 * bytes - 2 - i, d);
  }
  // Catches a value too small for the scale, such as 0.001 with s 2, and one that printing rounded
  // up to the limit: 999.9999999999999 with p 5 and s 2 prints as 1000.000000000000, whose leading
  // 1 has no place.
  if (value != 0 && !anyDigit) return cnvError(status, kSqlOverflow, 2899);
  return 1;
}

uint16_t packedToInt(StatusBlock* status, int32_t* out, const uint8_t* packed, unsigned p,
                     unsigned s) {
  double v = 0;
  // Stops before the decimals, so the fraction is dropped: 123.99 gives 123.
  for (unsigned k = 0; k + s < p; ++k) {
    const unsigned d = packedDigit(packed, p, k);
    if (d > 9) return cnvError(status, kSqlOverflow, 2946);
    v = v * 10 + d;
  }
  if (packedSign(packed, p) == 0x0D) v = -v;
  // Tested before the cast, because converting a double outside the int32_t range is undefined.
  if (v < -2147483648.0 || v > 2147483647.0) return cnvError(status, kSqlOverflow, 2946);
  *out = static_cast<int32_t>(v);
  return 1;
}

uint16_t packedToDouble(StatusBlock* status, double* out, const uint8_t* packed, unsigned p,
                        unsigned s) {
  // Trailing zeros of the integer part do not count, so 1 followed by 20 zeros passes while 16
  // significant integer digits fail. Decimals are not counted; the double rounds what it cannot
  // hold.
  if (p > s && p - s > 15 && packedDigitSpan(packed, p, s, 1) > 15) {
    return cnvError(status, kSqlOverflow, 3014);
  }
  char text[40];
  unsigned n = 0;
  if (packedSign(packed, p) == 0x0D) text[n++] = '-';
  if (p == s) {
    text[n++] = '0';
    text[n++] = '.';
  }
  for (unsigned k = 0; k < p; ++k) {
    const unsigned d = packedDigit(packed, p, k);
    if (d > 9) return cnvError(status, kSqlOverflow, 3014);
    // With s 0 this position is never reached and no point is written; with p equal to s the point
    // already stands behind the leading zero. Digits 12345 with s 2 and sign 0x0D give "-123.45".
    if (k == p - s && k != 0) text[n++] = '.';
    text[n++] = "0123456789"[d];
  }
  text[n] = 0;
  *out = atofC(text);
  return 1;
}

uint16_t packedToPacked(StatusBlock* status, uint8_t* out, unsigned p, unsigned s,
                        const uint8_t* packed, unsigned p2, unsigned s2) {
  // Equal shapes are copied byte for byte, with no check of digits or sign. Any other pair goes
  // through a double, so it is held to about 15 significant digits and loses extra decimals: 1.29
  // to scale 1 gives 1.2.
  if (p == p2 && s == s2) {
    std::memmove(out, packed, ZukPackedBytes(p));
    return 1;
  }
  double v;
  if (packedToDouble(status, &v, packed, p2, s2) == 0) return 0;
  return doubleToPacked(status, out, v, p, s);
}

uint16_t textToDouble(StatusBlock* status, double* out, const char* text, uint32_t n) {
  if (n == 0) return cnvError(status, kSqlBadNumberText, 3143);
  char number[kMaxTextDigits + 8];
  unsigned used = 0, digits = 0;
  bool taken = false, ended = false, sign = false, point = false;
  for (uint32_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == ' ') {
      // Leading blanks are skipped; a blank after the first sign, point or digit ends the number.
      // " 12 " is accepted, "1 2" and "- 5" are refused.
      if (taken) ended = true;
    } else if (c == '+' || c == '-') {
      if (sign || digits != 0 || point || ended) return cnvError(status, kSqlBadNumberText, 3109);
      sign = taken = true;
      number[used++] = c;
    } else if (c == '.') {
      if (point || ended) return cnvError(status, kSqlBadNumberText, 3097);
      // ".5" becomes "0.5"; the added zero is not counted as a digit.
      if (digits == 0) number[used++] = '0';
      point = taken = true;
      number[used++] = '.';
    } else if (c >= '0' && c <= '9') {
      // Leading zeros count towards the 15 too. This limit keeps number within bounds: sign, added
      // zero, point, 15 digits and NUL take 19 of its 23 bytes.
      if (ended || digits >= kMaxTextDigits) return cnvError(status, kSqlBadNumberText, 3127);
      ++digits;
      taken = true;
      number[used++] = c;
    } else {
      return cnvError(status, kSqlBadNumberText, 3134);
    }
  }
  // Reached by all blanks, a lone sign or a lone point.
  if (digits == 0) return cnvError(status, kSqlBadNumberText, 3143);
  number[used] = 0;
  *out = atofC(number);
  return 1;
}

}  // namespace zuk::server
