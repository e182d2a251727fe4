// Number helpers of the value conversions: 128-bit words, packed decimals, the strict number
// grammar of texts, hexadecimal text and number formats. Formatting and parsing go through
// std::to_chars and std::from_chars, which never consult the C library's locale.
#include "odbc/convert/convert_numeric.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace zuk::odbc {

namespace {

// Converts numbers between packed decimals, doubles, integers, SQL_NUMERIC_STRUCT values and
// texts, keeping no state between calls. Packed values are read by half-bytes, or two digits at a
// time through a table when they are short enough. Texts meant for float or integer targets first
// pass through fnTextToDouble, which applies the grammar, and are range-checked afterwards. A
// refused value gives -1; the integer conversions give 1 when they report a dropped fraction.
constexpr const char* kNotNumber = "22018";
constexpr const char* kOutOfRange = "22003";
constexpr const char* kFractionDropped = "01S07";

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digit i (0 = most significant) of a packed value of `precision` digits.
int packedDigit(const uint8_t* value, int precision, int i) {
  // An even number of digits leaves the first half-byte as a pad, so digit 0 sits one further on:
  // in 01 23 4C with precision 4, digit 0 is the 1 and digit 3 the 4.
  const int nibble = i + ((precision % 2 == 0) ? 1 : 0);
  const uint8_t byte = value[nibble / 2];
  return (nibble % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
}

int packedSign(const uint8_t* value, int precision) {
  // The sign byte is at index precision / 2 for odd and even precisions alike: byte 2 for both 4
  // and 5 digits.
  return value[precision / 2] & 0x0F;
}

// A "%.*g" text shows a dropped fraction: a digit above 0 among the digits after its point.
bool showsFraction(const char* text) {
  const char* point = std::strchr(text, '.');
  if (point == nullptr) return false;
  for (const char* p = point + 1; isDigit(*p); ++p)
    if (*p > '0') return true;
  return false;
}

bool readDouble(const char* begin, const char* end, double& out, bool& outOfRange) {
  outOfRange = false;
  // std::from_chars takes a minus sign but no plus, so a leading plus is stepped over first.
  if (begin < end && *begin == '+') ++begin;
  double v = 0;
  const std::from_chars_result r = std::from_chars(begin, end, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    outOfRange = true;
    return false;
  }
  // Text left over after the number refuses the whole, which catches a stray character; out keeps
  // its old value.
  if (r.ec != std::errc() || r.ptr != end) return false;
  out = v;
  return true;
}

}  // namespace

void fnSetState(char* sqlstate, int32_t* native, const char* state, int32_t nativeCode) {
  if (sqlstate != nullptr) {
    std::memcpy(sqlstate, state, 5);
    sqlstate[5] = 0;
  }
  if (native != nullptr) *native = nativeCode;
}

void fnClearState(char* sqlstate, int32_t* native) {
  if (sqlstate != nullptr) std::memset(sqlstate, 0, 6);
  if (native != nullptr) *native = 0;
}

// ---- 128-bit words ----------------------------------------------------------------------

void u128Clear(U128& v) {
  v.low = 0;
  v.high = 0;
}

void u128Set(U128& v, uint64_t low) {
  v.low = low;
  v.high = 0;
}

void u128Copy(U128& to, const U128& from) {
  to = from;
}

void u128ShiftLeft(U128& v, unsigned bits) {
  // A shift of 0 must leave here: the last branch would shift low right by 64, which is undefined.
  if (bits == 0) return;
  if (bits >= 128) {
    u128Clear(v);
  } else if (bits >= 64) {
    v.high = v.low << (bits - 64);
    v.low = 0;
  } else {
    v.high = (v.high << bits) | (v.low >> (64 - bits));
    v.low <<= bits;
  }
}

void u128Add(U128& v, const U128& addend) {
  const uint64_t low = v.low + addend.low;
  // An unsigned sum that wrapped is smaller than its operands, which reveals the carry out of the
  // low word.
  const uint64_t carry = low < v.low ? 1 : 0;
  v.low = low;
  v.high = v.high + addend.high + carry;
}

int u128FromDecimal(const char* text, U128& out) {
  // out is zeroed first and receives the value only after the last character, so a refused text
  // leaves it 0. A text without digits gives 0 too.
  u128Clear(out);
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  while (*p == '0') ++p;
  U128 value;
  u128Clear(value);
  for (; *p != 0; ++p) {
    if (!isDigit(*p)) return -1;
    // Ten times the value is formed as 8 times plus 2 times: 12 followed by a 3 becomes 96 + 24 +
    // 3 = 123.
    U128 times8 = value, times2 = value, digit;
    u128ShiftLeft(times8, 3);
    u128ShiftLeft(times2, 1);
    u128Set(digit, static_cast<uint64_t>(*p - '0'));
    u128Add(times8, times2);
    u128Add(times8, digit);
    value = times8;
  }
  u128Copy(out, value);
  return 0;
}

// ---- Packed decimals ---------------------------------------------------------------------

bool packedNegative(const uint8_t* value, int precision) {
  // Half-bytes B and D mean minus; any other value counts as plus.
  const int sign = packedSign(value, precision);
  return sign == 0x0B || sign == 0x0D;
}

namespace {

// Each byte of a packed value as the two characters of its half-bytes ('0' + half-byte), and
// which of them is a digit: bit 0 the high half, bit 1 the low half.
struct PackedPair {
  char text[2];
  uint8_t digits;
  uint8_t value;  // 10 * high half + low half
};
// Built at compile time. Byte 0x47 gives the characters 4 and 7, digits 3 and value 47; a
// half-byte above 9 gives a character from ':' to '?' and leaves its bit clear.
constexpr std::array<PackedPair, 256> kPackedPairs = [] {
  std::array<PackedPair, 256> t{};
  for (int b = 0; b < 256; ++b) {
    t[b].text[0] = static_cast<char>('0' + (b >> 4));
    t[b].text[1] = static_cast<char>('0' + (b & 15));
    t[b].digits = static_cast<uint8_t>(((b >> 4) <= 9 ? 1 : 0) | ((b & 15) <= 9 ? 2 : 0));
    t[b].value = static_cast<uint8_t>(10 * (b >> 4) + (b & 15));
  }
  return t;
}();

constexpr int kPairedPrecision = 63;  // the digit-pair path's largest precision

// The value's digits as characters, two a byte; false when one of them is no digit.
bool packedDigits(const uint8_t* value, int precision, char* digits) {
  const int bytes = precision / 2;  // the bytes before the one that holds the sign
  // Stays 3 only while the half-bytes read as digits are digits. The pad and the sign are no
  // digits of the value, so their bit is forced on before the and.
  uint8_t all = 3;
  int pos = 0;
  int k = 0;
  if (precision % 2 == 0 && bytes > 0) {
    // An even precision: the first byte's high half is the pad.
    const PackedPair& e = kPackedPairs[value[0]];
    digits[pos++] = e.text[1];
    all &= static_cast<uint8_t>(e.digits | 1);
    k = 1;
  }
  for (; k < bytes; ++k) {
    const PackedPair& e = kPackedPairs[value[k]];
    digits[pos] = e.text[0];
    digits[pos + 1] = e.text[1];
    pos += 2;
    all &= e.digits;
  }
  // The last digit shares its byte with the sign.
  const PackedPair& e = kPackedPairs[value[bytes]];
  digits[pos] = e.text[0];
  all &= static_cast<uint8_t>(e.digits | 2);
  // The characters are written even when the answer is false, which packedText relies on when it
  // runs without the check.
  return all == 3;
}

// The value's digits as one integer, two a byte, for a precision of 1 to 18; false when one
// of them is no digit.
bool packedInteger(const uint8_t* value, int precision, uint64_t& out) {
  // Traced for 01 23 4C with precision 4: the pad byte gives 1, the next 1 * 100 + 23 = 123, the
  // last 123 * 10 + 4 = 1234. Eighteen digits stay below 10^18 and so within 64 bits. A precision
  // of 0 must not come here, as the first byte would be read both as pad byte and as last digit.
  const int bytes = precision / 2;
  uint8_t all = 3;
  uint64_t acc = 0;
  int k = 0;
  if (precision % 2 == 0) {
    const PackedPair& e = kPackedPairs[value[0]];
    acc = static_cast<uint64_t>(value[0] & 15);
    all &= static_cast<uint8_t>(e.digits | 1);
    k = 1;
  }
  for (; k < bytes; ++k) {
    const PackedPair& e = kPackedPairs[value[k]];
    acc = acc * 100 + e.value;
    all &= e.digits;
  }
  const PackedPair& e = kPackedPairs[value[bytes]];
  acc = acc * 10 + static_cast<uint64_t>(value[bytes] >> 4);
  all &= static_cast<uint8_t>(e.digits | 2);
  out = acc;
  return all == 3;
}

}  // namespace

bool packedValid(const uint8_t* value, int precision) {
  // Only the digit half-bytes are judged, neither the pad nor the sign. A precision of 0 has
  // nothing to test and is valid.
  if (precision > 0 && precision <= kPairedPrecision) {
    char digits[kPairedPrecision];
    return packedDigits(value, precision, digits);
  }
  for (int i = 0; i < precision; ++i)
    if (packedDigit(value, precision, i) > 9) return false;
  return true;
}

namespace {

// fnPackedToText; with check, -1 when a digit half-byte is no digit.
int packedText(const uint8_t* value, int precision, int scale, char* out, bool check) {
  // out needs up to precision + 4 bytes: a sign, a provisional zero, the point and the terminator
  // beside the digits.
  int pos = 0;
  if (precision > 0 && precision <= kPairedPrecision && scale >= 0 && scale <= precision) {
    // The integer digits from the first that is not a zero (a zero when all are), the point
    // and the fraction digits; no integer part when every digit is a fraction digit.
    char digits[kPairedPrecision];
    // Without the check a bad half-byte stays in the text as a character from ':' to '?'.
    if (!packedDigits(value, precision, digits) && check) return -1;
    // With precision 5 and scale 2, 01 23 4D has the digits 01234: the minus, 12 after one skipped
    // zero, the point and 34 make -12.34, length 6.
    if (packedNegative(value, precision)) out[pos++] = '-';
    const int integer = precision - scale;
    if (integer > 0) {
      int first = 0;
      while (first < integer - 1 && digits[first] == '0') ++first;
      std::memcpy(out + pos, digits + first, static_cast<size_t>(integer - first));
      pos += integer - first;
    }
    if (scale > 0) {
      out[pos++] = '.';
      std::memcpy(out + pos, digits + integer, static_cast<size_t>(scale));
      pos += scale;
    }
    out[pos] = 0;
    return pos;
  }
  if (check && !packedValid(value, precision)) return -1;
  if (packedNegative(value, precision)) out[pos++] = '-';
  const int start = pos;
  if (precision != scale) out[pos++] = '0';
  for (int i = 0; i < precision; ++i) {
    if (precision - i == scale) out[pos++] = '.';
    out[pos++] = static_cast<char>('0' + packedDigit(value, precision, i));
  }
  out[pos] = 0;
  // Leading zeros go while more than one character remains and the next is not the point.
  int skip = start;
  while (pos - skip > 1 && out[skip] == '0' && out[skip + 1] != '.') ++skip;
  if (skip > start) {
    std::memmove(out + start, out + skip, static_cast<size_t>(pos - skip) + 1);
    pos -= skip - start;
  }
  return pos;
}

}  // namespace

int fnPackedToText(const uint8_t* value, int precision, int scale, char* out) {
  return packedText(value, precision, scale, out, false);
}

int fnPackedToTextChecked(const uint8_t* value, int precision, int scale, char* out) {
  return packedText(value, precision, scale, out, true);
}

int fnPackedToInt(const uint8_t* value, int precision, int scale, int64_t* out) {
  const int integerDigits = precision > scale ? precision - scale : 0;
  int64_t acc = 0;
  bool overflow = false;
  for (int i = 0; i < integerDigits; ++i) {
    acc = acc * 10 + packedDigit(value, precision, i);
    // Holding the sum at 2^31 keeps further digits from overflowing 64 bits, however long the
    // value. 2147483648 itself passes here because its negative is a valid 32-bit integer.
    if (acc > 2147483648LL) {
      overflow = true;
      acc = 2147483648LL;
    }
  }
  int result = 0;
  // Fraction digits are dropped, not rounded, and one that is not zero turns the answer to 1: -2.9
  // gives -2 and 1.
  for (int i = integerDigits; i < precision; ++i)
    if (packedDigit(value, precision, i) != 0) result = 1;
  if (packedNegative(value, precision)) acc = -acc;
  // The limits are those of a 32-bit integer although out is wider; a value beyond them leaves
  // *out as it was.
  if (overflow || acc > 2147483647LL || acc < -2147483648LL) return -1;
  *out = acc;
  return result;
}

int fnPackedIntegerDigits(const uint8_t* value, int precision, int scale) {
  const int integerDigits = precision > scale ? precision - scale : 0;
  // The count runs from the first integer digit that is not zero: 00123.45 gives 3, 0.45 gives 0.
  for (int i = 0; i < integerDigits; ++i)
    if (packedDigit(value, precision, i) != 0) return integerDigits - i;
  return 0;
}

int fnPackedToDouble(const uint8_t* value, int precision, int scale, double* out) {
  // Up to 15 digits make an integer that a double holds exactly, and so is every power of ten
  // up to 10^22: their quotient, rounded once, is the double that the digits' text reads as.
  static constexpr double kTens[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // packedInteger cannot take a precision of 0, so that case keeps digits at 0. 12345 with scale 2
  // is computed as 12345 / 100 = 123.45.
  if (precision >= 0 && precision <= 15 && scale >= 0 && scale <= 22) {
    uint64_t digits = 0;
    // A half-byte that is no digit goes to the text below, which refuses it.
    if (precision == 0 || packedInteger(value, precision, digits)) {
      const double v = static_cast<double>(digits) / kTens[scale];
      *out = packedNegative(value, precision) ? -v : v;
      return 0;
    }
  }
  // A double cannot keep every integer of more than 15 digits apart, so such values are refused.
  // Leading zeros do not count: a 31-digit field holding 123 still converts.
  if (precision - scale > 15 && fnPackedIntegerDigits(value, precision, scale) > 15) return -1;
  // Sign, "0." when every digit is a fraction digit (with zeros for a scale beyond the
  // precision), the integer digits, the point, the fraction digits.
  char text[300];
  size_t pos = 0;
  if (packedNegative(value, precision)) text[pos++] = '-';
  const int integerDigits = precision > scale ? precision - scale : 0;
  if (integerDigits == 0) {
    text[pos++] = '0';
    text[pos++] = '.';
    for (int i = precision; i < scale && pos < 280; ++i) text[pos++] = '0';
  }
  for (int i = 0; i < precision; ++i) {
    if (i == integerDigits && integerDigits != 0) text[pos++] = '.';
    text[pos++] = static_cast<char>('0' + packedDigit(value, precision, i));
  }
  bool outOfRange;
  double v;
  // A half-byte that is no digit became a character from ':' to '?', which stops the parse short
  // of the end and so gives -1.
  if (!readDouble(text, text + pos, v, outOfRange)) return -1;
  *out = v;
  return 0;
}

void fnPackedToDigits(const uint8_t* value, int precision, char* out) {
  // The layout is fixed: the sign or a blank at 0, the digits from 1 with leading zeros kept, then
  // the terminator, precision + 2 bytes in all.
  out[0] = packedNegative(value, precision) ? '-' : ' ';
  for (int i = 0; i < precision; ++i)
    out[i + 1] = static_cast<char>('0' + packedDigit(value, precision, i));
  out[precision + 1] = 0;
}

int fnPackedToNumeric(const uint8_t* value, int precision, int scale, SQL_NUMERIC_STRUCT* out) {
  // An even precision is read as the next odd one: its pad half-byte becomes a leading zero.
  const int digits = (precision % 2 == 0) ? precision + 1 : precision;
  char text[260];
  // Reading 4 digits as 5 still finds the sign, since both precisions end in byte 2.
  fnPackedToDigits(value, digits, text);
  uint8_t bytes[16] = {};
  // digits is odd, so this branch takes up to 17 digits, which fit 64 bits. The value goes out
  // least significant byte first: 1234 is 04D2 in hexadecimal and starts with the bytes D2 04.
  if (digits < 19) {
    uint64_t v = 0;
    for (int i = 1; i <= digits; ++i) v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
  } else {
    if (digits < scale) return -1;
    U128 v;
    if (u128FromDecimal(text + 1, v) != 0) return -1;
    for (int i = 0; i < 8; ++i) {
      bytes[i] = static_cast<uint8_t>(v.low >> (8 * i));
      bytes[8 + i] = static_cast<uint8_t>(v.high >> (8 * i));
    }
  }
  out->precision = static_cast<SQLCHAR>(digits);
  out->scale = static_cast<SQLSCHAR>(scale);
  out->sign = text[0] == '-' ? 0 : 1;
  std::memcpy(out->val, bytes, sizeof bytes);
  return 0;
}

int fnTextToPacked(uint8_t* packed, int precision, int scale, char* sqlstate, int32_t* native,
                   const char* text, int64_t length) {
  // The refusal is set before any test, so each early return below already carries 22018; only the
  // success at the end clears it.
  fnSetState(sqlstate, native, kNotNumber, kNativeNotNumber);
  if (text == nullptr || precision < 1 || precision > 31 || scale < 0 || scale > precision)
    return -1;
  uint64_t n = length == SQL_NTS ? std::strlen(text) : static_cast<uint64_t>(length);
  if (length < 0 && length != SQL_NTS) return -1;
  while (n > 0 && text[n - 1] == ' ') --n;
  if (n == 0) return -1;
  bool negative = false, sawSign = false, sawPoint = false, sawDigit = false;
  char integer[32], fraction[32];
  int integerCount = 0, fractionCount = 0, digitCount = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == ' ') {
      // Blanks may stand before the digits, also between sign and digits as in "- 5", but not
      // after a digit; trailing ones are already cut off.
      if (sawDigit) return -1;
    } else if (c == '+' || c == '-') {
      if (sawSign || sawDigit || sawPoint) return -1;
      sawSign = true;
      negative = c == '-';
    } else if (c == '.') {
      if (sawPoint) return -1;
      sawPoint = true;
    } else if (isDigit(c)) {
      sawDigit = true;
      // Leading zeros count toward the 31 too, and the limit keeps both 32-character arrays within
      // bounds.
      if (++digitCount > 31) return -1;
      if (sawPoint) {
        fraction[fractionCount++] = c;
      } else {
        integer[integerCount++] = c;
      }
    } else {
      return -1;
    }
  }
  if (!sawDigit) return -1;
  while (fractionCount > 0 && fraction[fractionCount - 1] == '0') --fractionCount;
  // Nothing is rounded: with scale 1, 1.500 fits once its trailing zeros are gone, while 1.25 is
  // refused.
  if (fractionCount > scale) return -1;
  while (fractionCount < scale) fraction[fractionCount++] = '0';
  int first = 0;
  while (first < integerCount && integer[first] == '0') ++first;
  // Leading zeros take no room: 007 fits a precision of 1 with scale 0.
  if (integerCount - first > precision - scale) return -1;
  const uint32_t bytes = packedLength(precision);
  // The half-bytes are or-ed in, so the area must start as zeros; those not reached remain as
  // leading zeros and pad.
  std::memset(packed, 0, bytes);
  // Digits from the right: the last half-byte is the sign, the one before it the last digit.
  const int signNibble = static_cast<int>(bytes) * 2 - 1;
  packed[signNibble / 2] |= negative ? 0x0D : 0x0C;
  int nibble = signNibble - 1;
  auto put = [&](char c) {
    const auto d = static_cast<uint8_t>(c - '0');
    packed[nibble / 2] |= (nibble % 2 == 0) ? static_cast<uint8_t>(d << 4) : d;
    --nibble;
  };
  // Filled from right to left: -1.5 with precision 5 and scale 2 has the fraction 50 and the
  // integer 1, giving 00 15 0D.
  for (int i = fractionCount - 1; i >= 0; --i) put(fraction[i]);
  for (int i = integerCount - 1; i >= first; --i) put(integer[i]);
  fnClearState(sqlstate, native);
  return 0;
}

// ---- Doubles and texts -------------------------------------------------------------------

bool fnFloatInRange(double v) {
  if (v == 0) return true;
  const double m = std::fabs(v);
  return m <= kFloatLargest && m >= kFloatSmallest;  // false for NaN
}

int fnDoubleToInt(double v, int digits, double lowest, double highest, int64_t* out) {
  if (std::isnan(v)) return -1;
  // A nonzero value smaller than 1 in size is refused, not cut to 0: 0.5 gives -1.
  if (v != 0 && std::fabs(v) < 1) return -1;
  // The range is tested before the cast, as casting a double that the integer type cannot hold is
  // undefined; lowest and highest must therefore lie within 64-bit limits.
  if (v < lowest || v > highest) return -1;
  *out = static_cast<int64_t>(std::trunc(v));
  char text[kNumberTextRoom];
  fnFormatG(v, digits, text);
  // A fraction counts only if it shows at the given number of digits: 2.5 gives 1, while
  // 3.0000000000000004 at 15 digits prints as 3 and gives 0.
  return showsFraction(text) ? 1 : 0;
}

int fnTextToDouble(double* out, char* sqlstate, int32_t* native, const char* text, int64_t length) {
  fnSetState(sqlstate, native, kNotNumber, kNativeNotNumber);
  if (text == nullptr) return -1;
  size_t n;
  if (length == SQL_NTS) {
    // Looking one byte past the limit tells a 255-character text from a longer one without running
    // on to its end.
    n = strnlen(text, 256);
    if (n > 255) return -1;
  } else {
    if (length < 1 || length > 255) return -1;
    n = strnlen(text, static_cast<size_t>(length));
  }
  char copy[256];
  std::memcpy(copy, text, n);
  copy[n] = 0;
  size_t i = 0;
  while (i < n && copy[i] == ' ') ++i;
  const size_t begin = i;
  // The text is reduced to its shape: a run of digits becomes 0, either sign +, an exponent letter
  // E. -12.5E+3 becomes +0.0E+0, one of the forms below. That form's seven classes are the
  // longest, leaving one byte for the terminator.
  char classes[8];
  int count = 0;
  size_t end = n;
  for (; i < n; ++i) {
    const char c = copy[i];
    char cls;
    if (isDigit(c)) {
      if (count > 0 && classes[count - 1] == '0') continue;
      cls = '0';
    } else if (c == '+' || c == '-') {
      cls = '+';
    } else if (c == '.') {
      cls = '.';
    } else if (c == 'D' || c == 'd' || c == 'E' || c == 'e') {
      cls = 'E';
      copy[i] = 'e';  // the exponent of a D form is an exponent too
    } else if (c == ' ') {
      // Blanks after the number must run to the end of the text; end then keeps them out of the
      // parse.
      end = i;
      while (i < n && copy[i] == ' ') ++i;
      if (i != n) return -1;
      break;
    } else {
      return -1;
    }
    if (count == 7) return -1;
    classes[count++] = cls;
  }
  classes[count] = 0;
  static constexpr const char* kForms[] = {"0",   "+0",   ".0",    "0.",     "0.0",    "+.0",
                                           "+0.", "+0.0", ".0E+0", "+.0E+0", "+0.0E+0"};
  bool known = false;
  for (const char* form : kForms) known = known || std::strcmp(form, classes) == 0;
  if (!known) return -1;
  double v;
  bool outOfRange;
  if (!readDouble(copy + begin, copy + end, v, outOfRange)) {
    // A well-formed number beyond a double's range is told apart from a malformed one: 22003
    // replaces the 22018 set at the start.
    if (outOfRange) fnSetState(sqlstate, native, kOutOfRange, kNativeRange);
    return -1;
  }
  *out = v;
  fnClearState(sqlstate, native);
  return 0;
}

int fnTextToFloat(float* out, char* sqlstate, int32_t* native, const char* text, int64_t length) {
  double v;
  if (fnTextToDouble(&v, sqlstate, native, text, length) != 0) return -1;
  // Tested before the cast; fnTextToDouble has cleared the state on success, so the refusal sets
  // it anew.
  if (!fnFloatInRange(v)) {
    fnSetState(sqlstate, native, kOutOfRange, kNativeRange);
    return -1;
  }
  *out = static_cast<float>(v);
  return 0;
}

int fnTextToInt(void* out, char* sqlstate, int32_t* native, const char* text, int64_t length,
                int size, bool isSigned) {
  if (size != 1 && size != 2 && size != 4) return -1;
  // The target is zeroed first, so a text refused below leaves 0 there.
  std::memset(out, 0, static_cast<size_t>(size));
  double v;
  if (fnTextToDouble(&v, sqlstate, native, text, length) != 0) return -1;
  double lowest, highest;
  if (isSigned) {
    lowest = size == 1 ? -128.0 : size == 2 ? -32768.0 : -2147483648.0;
    highest = size == 1 ? 127.0 : size == 2 ? 32767.0 : 2147483647.0;
  } else {
    lowest = 0;
    highest = size == 1 ? 127.0 : size == 2 ? 65535.0 : 4294967295.0;
  }
  // The comparison sees the fraction: for a signed 1-byte target 127.5 is refused, not cut to 127.
  if (v < lowest || v > highest) {
    fnSetState(sqlstate, native, kOutOfRange, kNativeRange);
    return -1;
  }
  const auto whole = static_cast<int64_t>(std::trunc(v));
  if (size == 1) {
    const auto b = static_cast<int8_t>(whole);
    std::memcpy(out, &b, 1);
  } else if (size == 2) {
    // The unsigned cast serves signed targets too, as it keeps the low 16 bits: -1 is stored as
    // FFFF.
    const auto s = static_cast<uint16_t>(whole);
    std::memcpy(out, &s, 2);
  } else {
    const auto w = static_cast<uint32_t>(whole);
    std::memcpy(out, &w, 4);
  }
  char shown[kNumberTextRoom];
  fnFormatG(v, 15, shown);
  // The whole part is already stored when this warning is given: 12.7 leaves 12 and answers 1 with
  // 01S07.
  if (showsFraction(shown)) {
    fnSetState(sqlstate, native, kFractionDropped, kNativeFraction);
    return 1;
  }
  return 0;
}

int fnHexToBinary(uint8_t* out, uint64_t room, char* sqlstate, int32_t* native, const char* text,
                  uint64_t length, uint64_t* written) {
  *written = 0;
  // The whole text is checked before a byte is written, even the part that will not fit, so a bad
  // character leaves out untouched.
  for (uint64_t i = 0; i < length; ++i) {
    if (hexValue(text[i]) < 0) {
      fnSetState(sqlstate, native, kNotNumber, kNativeNotNumber);
      return -1;
    }
  }
  const uint64_t bytes = (length + 1) / 2;
  const uint64_t n = bytes < room ? bytes : room;
  for (uint64_t k = 0; k < n; ++k) {
    const int high = hexValue(text[2 * k]);
    // An odd length fills only the high half of the last byte: ABC becomes AB C0.
    const int low = 2 * k + 1 < length ? hexValue(text[2 * k + 1]) : 0;
    out[k] = static_cast<uint8_t>((high << 4) | low);
  }
  *written = n;
  // A buffer too small for the value gives 1 without setting sqlstate; written tells how many
  // bytes were stored.
  return n < bytes ? 1 : 0;
}

int fnNumericToText(const SQL_NUMERIC_STRUCT& value, char* out) {
  unsigned __int128 v = 0;
  // val holds the least significant byte first, so the value is built from byte 15 down.
  for (int i = 15; i >= 0; --i) v = (v << 8) | value.val[i];
  char digits[48];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  // digits holds the value backwards; the scale places the point, a negative one adds zeros.
  int pos = 0;
  if (value.sign == 0) out[pos++] = '-';
  const int scale = value.scale;
  // Traced by scale: 12 with -3 gives 12000, 5 with 3 gives 0.005 and 12345 with 2 gives 123.45.
  // The longest text, 39 digits with scale -128, takes 169 bytes with sign and terminator.
  if (scale <= 0) {
    for (int i = count - 1; i >= 0; --i) out[pos++] = digits[i];
    for (int i = 0; i < -scale; ++i) out[pos++] = '0';
  } else if (scale >= count) {
    out[pos++] = '0';
    out[pos++] = '.';
    for (int i = count; i < scale; ++i) out[pos++] = '0';
    for (int i = count - 1; i >= 0; --i) out[pos++] = digits[i];
  } else {
    for (int i = count - 1; i >= 0; --i) {
      if (i == scale - 1) out[pos++] = '.';
      out[pos++] = digits[i];
    }
  }
  out[pos] = 0;
  return pos;
}

int fnFormatG(double v, int digits, char* out) {
  // std::to_chars writes no terminator, so one byte of the room is held back for it; a text that
  // does not fit comes out empty with length 0.
  const std::to_chars_result r =
      std::to_chars(out, out + kNumberTextRoom - 1, v, std::chars_format::general, digits);
  const int n = r.ec == std::errc() ? static_cast<int>(r.ptr - out) : 0;
  out[n] = 0;
  return n;
}

int fnFormatInt(int64_t v, char* out) {
  // The longest case, -9223372036854775808, takes 20 characters and the terminator.
  const std::to_chars_result r = std::to_chars(out, out + kNumberTextRoom - 1, v);
  const int n = r.ec == std::errc() ? static_cast<int>(r.ptr - out) : 0;
  out[n] = 0;
  return n;
}

}  // namespace zuk::odbc
