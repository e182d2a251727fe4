// The digits of a value are first brought to a sign, an integer part and a fraction part in
// text; numbers with an exponent go through the C locale's formatting of a double. Packing
// then lays the digits out from the right, the sign half-byte last.
#include "decimal.h"

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace zds {

namespace {

struct Digits {
  bool negative = false;
  std::string whole, fraction;
};

bool plainDigits(std::string_view t, Digits& d) {
  size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  size_t end = t.size();
  while (end > i && t[end - 1] == ' ') --end;
  if (i < end && (t[i] == '+' || t[i] == '-')) d.negative = t[i++] == '-';
  bool point = false, any = false;
  for (; i < end; ++i) {
    const char c = t[i];
    if (c == '.' && !point) {
      point = true;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      (point ? d.fraction : d.whole).push_back(c);
      any = true;
    } else {
      return false;
    }
  }
  return any;
}

// A number with an exponent: formatted in the C locale with the digits the scale keeps.
bool exponentDigits(std::string_view t, uint8_t scale, Digits& d) {
  const std::string s(t);
  locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  if (c == nullptr) return false;
  char* end = nullptr;
  const double v = strtod_l(s.c_str(), &end, c);
  const bool ok = end != s.c_str() && *end == '\0';
  char buf[400];
  if (ok) {
    const locale_t old = uselocale(c);
    std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(scale) + 1, v);
    uselocale(old);
  }
  freelocale(c);
  return ok && plainDigits(buf, d);
}

}  // namespace

PackResult PackDecimal(std::string_view text, uint8_t precision, uint8_t scale,
                       std::vector<uint8_t>& out) {
  Digits d;
  if (!plainDigits(text, d) && !exponentDigits(text, scale, d)) return PackResult::NotNumber;
  size_t lead = 0;
  while (lead + 1 < d.whole.size() && d.whole[lead] == '0') ++lead;
  std::string whole = d.whole.substr(lead);
  if (whole == "0") whole.clear();
  PackResult result = PackResult::Ok;
  std::string fraction = d.fraction;
  if (fraction.size() > scale) {
    if (fraction.find_first_not_of('0', scale) != std::string::npos) result = PackResult::Truncated;
    fraction.resize(scale);
  }
  fraction.append(scale - fraction.size(), '0');
  if (precision < scale || whole.size() > static_cast<size_t>(precision - scale))
    return PackResult::Overflow;
  std::string digits(precision - scale - whole.size(), '0');
  digits.append(whole);
  digits.append(fraction);
  // precision digits and the sign half-byte, with a leading zero half-byte when even.
  if (digits.size() % 2 == 0) digits.insert(digits.begin(), '0');
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  out.assign((digits.size() + 1) / 2, 0);
  for (size_t k = 0; k < digits.size(); ++k) {
    const uint8_t v = static_cast<uint8_t>(digits[k] - '0');
    out[k / 2] |= static_cast<uint8_t>(k % 2 == 0 ? v << 4 : v);
  }
  out.back() |= (d.negative && !zero) ? 0x0D : 0x0C;
  return result;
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
