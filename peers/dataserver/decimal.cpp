// A number text is read in place: its sign, the digits of its mantissa (a decimal point
// anywhere among them) and an exponent. The exponent moves the point, so "1e30" is the digit
// 1 followed by thirty zeros and never goes through a double. Packing then reads the digit
// of every position of the packed form off the mantissa, without copying the text.
#include "decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace zds {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// The parts of a number text: the mantissa's digits lie in text[begin, end) with at most one
// point among them; the value is those digits with the point `point` digits from their left.
struct Number {
  bool negative = false;
  size_t begin = 0, end = 0;
  size_t pointAt = SIZE_MAX;  // index of the point in the text, if any
  int64_t point = 0;          // digits left of the point, after the exponent
};

constexpr int64_t kExponentLimit = 100000;  // far beyond any precision; keeps sums in range

bool parse(std::string_view t, Number& n) {
  size_t i = 0, end = t.size();
  while (i < end && t[i] == ' ') ++i;
  while (end > i && t[end - 1] == ' ') --end;
  if (i < end && (t[i] == '+' || t[i] == '-')) n.negative = t[i++] == '-';
  n.begin = i;
  int64_t digits = 0, before = -1;
  for (; i < end; ++i) {
    if (digit(t[i])) {
      ++digits;
    } else if (t[i] == '.' && before < 0) {
      before = digits;
      n.pointAt = i;
    } else {
      break;
    }
  }
  n.end = i;
  if (digits == 0) return false;
  n.point = before < 0 ? digits : before;
  if (i == end) return true;
  if (t[i] != 'e' && t[i] != 'E') return false;
  ++i;
  bool minus = false;
  if (i < end && (t[i] == '+' || t[i] == '-')) minus = t[i++] == '-';
  if (i == end) return false;
  int64_t exponent = 0;
  for (; i < end; ++i) {
    if (!digit(t[i])) return false;
    if (exponent < kExponentLimit) exponent = exponent * 10 + (t[i] - '0');
  }
  n.point += minus ? -exponent : exponent;
  return true;
}

// Digit k of the mantissa (0 its first); 0 outside it.
struct Mantissa {
  std::string_view t;
  const Number& n;
  int64_t count() const { return static_cast<int64_t>(n.end - n.begin) - (n.pointAt != SIZE_MAX ? 1 : 0); }
  uint8_t at(int64_t k) const {
    if (k < 0 || k >= count()) return 0;
    size_t p = n.begin + static_cast<size_t>(k);
    if (n.pointAt != SIZE_MAX && p >= n.pointAt) ++p;
    return static_cast<uint8_t>(t[p] - '0');
  }
};

}  // namespace

PackResult PackDecimal(std::string_view text, uint8_t precision, uint8_t scale,
                       std::vector<uint8_t>& out) {
  Number n;
  if (!parse(text, n)) return PackResult::NotNumber;
  if (precision < scale) return PackResult::Overflow;
  const Mantissa m{text, n};
  const int64_t count = m.count();
  // The value's integer digits are mantissa digits [0, point); the packed form's first digit
  // is the one of weight 10^(precision - scale - 1), mantissa digit point - (precision - scale).
  const int64_t first = n.point - (precision - scale);
  for (int64_t k = 0; k < std::min(first, count); ++k) {
    if (m.at(k) != 0) return PackResult::Overflow;
  }
  PackResult result = PackResult::Ok;
  for (int64_t k = std::max<int64_t>(n.point + scale, 0); k < count; ++k) {
    if (m.at(k) != 0) {
      result = PackResult::Truncated;
      break;
    }
  }
  // precision digits and the sign half-byte, with a leading zero half-byte when even.
  const size_t bytes = precision / 2u + 1u;
  out.assign(bytes, 0);
  const unsigned lead = precision % 2 == 0 ? 1 : 0;
  bool zero = true;
  for (unsigned k = 0; k < precision; ++k) {
    const uint8_t v = m.at(first + k);
    if (v != 0) zero = false;
    const unsigned half = lead + k;
    out[half / 2] |= static_cast<uint8_t>(half % 2 == 0 ? v << 4 : v);
  }
  out.back() |= (n.negative && !zero) ? 0x0D : 0x0C;
  return result;
}

PackResult PackScaled(int64_t n, uint8_t precision, uint8_t scale, std::vector<uint8_t>& out) {
  if (precision < scale) return PackResult::Overflow;
  const bool negative = n < 0;
  // The magnitude's digits from the right; -2^63 too, through the unsigned magnitude.
  uint64_t m = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const size_t bytes = precision / 2u + 1u;
  out.assign(bytes, 0);
  const bool zero = m == 0;
  // Half-byte k from the right (0 the sign): digit k - 1 of the magnitude.
  for (unsigned k = 1; m != 0; ++k) {
    if (k > precision) return PackResult::Overflow;
    const auto v = static_cast<uint8_t>(m % 10);
    m /= 10;
    const size_t half = 2 * bytes - 1 - k;
    out[half / 2] |= static_cast<uint8_t>(half % 2 == 0 ? v << 4 : v);
  }
  out.back() |= (negative && !zero) ? 0x0D : 0x0C;
  return PackResult::Ok;
}

PackResult PackDouble(double v, uint8_t precision, uint8_t scale, std::vector<uint8_t>& out) {
  // When n * 10^-scale reads back as v and the doubles near v are closer together than half
  // a step of 10^-scale, no other number of at most `scale` fraction digits reads back as v,
  // and no shorter text does either: n * 10^-scale is v's shortest text. The powers of ten up
  // to 10^15 are exact doubles and division rounds correctly, so the test is exact.
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  constexpr double kExactBelow = 4503599627370496.0;  // 2^52: doubles there are at most 1 apart
  if (scale < std::size(kPowers) && std::isfinite(v)) {
    const double power = kPowers[scale];
    const double scaled = v * power;
    if (std::fabs(scaled) < kExactBelow / 2) {
      const auto n = static_cast<int64_t>(std::llround(scaled));
      if (static_cast<double>(n) / power == v) return PackScaled(n, precision, scale, out);
    }
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return PackDecimal(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), precision, scale, out);
}

bool DecimalDigits(std::string_view text, DecimalShape& shape) {
  Number n;
  if (!parse(text, n)) return false;
  const Mantissa m{text, n};
  int64_t lo = 0, hi = m.count();
  while (lo < hi && m.at(lo) == 0) ++lo;
  while (hi > lo && m.at(hi - 1) == 0) --hi;
  if (lo == hi) {  // zero
    shape = DecimalShape{};
    return true;
  }
  shape.significant = hi - lo;
  shape.integral = hi <= n.point;
  shape.integerDigits = std::max<int64_t>(n.point - lo, 0);
  return true;
}

bool AffinityRounds(std::string_view text) {
  DecimalShape shape;
  if (!DecimalDigits(text, shape) || shape.significant <= 15) return false;
  // Digits alone are an integer to SQLite while they fit 64 bits (18 digits always do); a
  // point or an exponent makes a REAL.
  const bool digitsOnly = text.find_first_of(".eE") == std::string_view::npos;
  return !(digitsOnly && shape.integerDigits <= 18);
}

bool UnpackDecimal(const uint8_t* packed, size_t length, uint8_t precision, uint8_t scale,
                   std::string& text) {
  const size_t bytes = precision / 2u + 1u;
  if (length < bytes || scale > precision) return false;
  std::string digits;
  for (size_t k = 0; k < 2 * bytes - 1; ++k) {
    const uint8_t v = static_cast<uint8_t>(k % 2 == 0 ? packed[k / 2] >> 4 : packed[k / 2] & 0x0F);
    if (v > 9) return false;
    digits.push_back(static_cast<char>('0' + v));
  }
  const uint8_t sign = packed[bytes - 1] & 0x0F;
  if (sign < 0x0A) return false;
  std::string whole = digits.substr(0, digits.size() - scale);
  const std::string fraction = digits.substr(digits.size() - scale);
  const size_t nz = whole.find_first_not_of('0');
  whole = nz == std::string::npos ? "0" : whole.substr(nz);
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  text.clear();
  if ((sign == 0x0D || sign == 0x0B) && !zero) text.push_back('-');
  text.append(whole);
  if (scale > 0) {
    text.push_back('.');
    text.append(fraction);
  }
  return true;
}

}  // namespace zds
