// Postfix constants into the stored form of a column: integers, floats, packed decimal and
// blank-padded characters; and the packed and zoned decimal helpers.
#include "server/query/pfx_convert.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "server/values/sql_values.h"

namespace zuk::server {

namespace {

// Converts a constant from a postfix token into the bytes a column stores, and translates between
// doubles, zoned digits and packed decimals. ConvertPfxConstant branches on the token code:
// numbers go through fromDouble, which chooses by column type and leans on integral for whole
// numbers and DoubleToPacked for decimals, while strings are copied directly. The result code
// keeps a value below or above the column's range apart from one that cannot be converted. No
// state is shared, and the caller supplies output large enough for the type.
int integral(double v, double low, double high, int64_t* out) {
  if (std::isnan(v)) return kPfxNotConvertible;
  // Range is tested before the fraction: for a SMALLINT 40000.5 is above range, while 12.5 is not
  // convertible.
  if (v < low) return kPfxBelowRange;
  if (v > high) return kPfxAboveRange;
  if (v != std::floor(v)) return kPfxNotConvertible;
  *out = static_cast<int64_t>(v);
  return kPfxConverted;
}

// Precision, scale and sign matter for decimals alone, and outLength for FLOAT alone. The integer
// cases leave out untouched when they fail.
int fromDouble(uint8_t* out, int16_t outLength, double v, uint16_t type, int precision,
               int scale, int sign) {
  int64_t n = 0;
  switch (type) {
    case ZUK_SQLT_FLOAT:
      if (outLength == 8) {
        std::memcpy(out, &v, 8);
      } else {
        // A double beyond the float's range has no float: it lies below or above every
        // value of the column.
        if (v < -std::numeric_limits<float>::max()) return kPfxBelowRange;
        // Infinity ends here for a 4-byte column, whereas the 8-byte form stores it. Within range
        // the value is rounded to the nearest float without notice.
        if (v > std::numeric_limits<float>::max()) return kPfxAboveRange;
        const float f = static_cast<float>(v);
        std::memcpy(out, &f, 4);
      }
      return kPfxConverted;
    case ZUK_SQLT_DOUBLE_FIELD:
      std::memcpy(out, &v, 8);
      return kPfxConverted;
    case ZUK_SQLT_DECIMAL:
      return DoubleToPacked(out, v, precision, scale, sign);
    case ZUK_SQLT_INTEGER: {
      const int rc = integral(v, -2147483648.0, 2147483647.0, &n);
      if (rc == kPfxConverted) {
        const int32_t i = static_cast<int32_t>(n);
        std::memcpy(out, &i, 4);
      }
      return rc;
    }
    case ZUK_SQLT_SMALLINT: {
      const int rc = integral(v, -32768.0, 32767.0, &n);
      if (rc == kPfxConverted) {
        const int16_t i = static_cast<int16_t>(n);
        std::memcpy(out, &i, 2);
      }
      return rc;
    }
    default:
      return kPfxNotConvertible;
  }
}

}  // namespace

// The order of tests decides: a signed BIN4 or BIN2 column returns 1, and only an unsigned one
// gets as far as the 0.
int FieldProcOrderKind(const CatalogColumn* c) {
  if (!HasFieldProc(c)) return 0;
  if (c->storedType == ZUK_STORED_VARYING) return -1;
  if (c->storedType == ZUK_STORED_CHAR) return 1;
  if (c->isSigned) return 1;
  if (c->storedType == ZUK_STORED_BIN4 || c->storedType == ZUK_STORED_BIN2) return 0;
  return 1;
}

// Prints the number as decimal text, then packs its digits from the right. With precision 5, scale
// 2 and sign set, 123.45 becomes the digits 12345 and the bytes 12 34 5C. A value that would need
// rounding to the scale is refused.
int DoubleToPacked(uint8_t* out, double value, int precision, int scale, int sign) {
  if (precision < 1 || precision > 31 || scale < 0 || scale > precision || std::isnan(value) ||
      std::isinf(value)) {
    return kPfxNotConvertible;
  }
  const int bytes = precision / 2 + 1;
  // The last nibble is F for an unsigned column, C for zero or more and D for a negative value; an
  // unsigned column takes no negative.
  uint8_t nibble = 0x0F;
  if (value < 0) {
    if (!sign) return kPfxNotConvertible;
    nibble = 0x0D;
  } else if (sign) {
    nibble = 0x0C;
  }
  const double magnitude = std::fabs(value);
  if (magnitude >= std::pow(10.0, precision - scale)) return kPfxNotConvertible;
  char digits[64] = {};
  int count = 0;
  if (magnitude != 0.0) {
    const int intDigits = magnitude >= 1.0 ? static_cast<int>(std::floor(std::log10(magnitude))) + 1 : 0;
    // Aims at 15 significant digits, about what a double holds reliably, with at least one
    // decimal. So 0.1 prints as 0.100000000000000 and its binary error does not reach the check
    // below.
    int decimals = intDigits >= 15 ? 1 : (intDigits == 0 ? 15 : 15 - intDigits);
    char text[64];
    auto r = std::to_chars(text, text + sizeof text - 1, magnitude, std::chars_format::fixed,
                           decimals);
    if (r.ec != std::errc()) return kPfxNotConvertible;
    *r.ptr = '\0';
    const char* point = std::strchr(text, '.');
    const int whole = point ? static_cast<int>(point - text) : static_cast<int>(r.ptr - text);
    const char* frac = point ? point + 1 : "";
    const int printed = static_cast<int>(std::strlen(frac));
    // Digits past the scale must be zero: 1.005 at scale 2 is refused, 1.500 is not.
    for (int i = scale; i < printed; ++i) {
      if (frac[i] != '0') return kPfxNotConvertible;
    }
    // The integer digits (a lone "0" left out), then the decimals padded with '0' to the
    // scale so that the digits line up with the packed scale.
    const char* start = text;
    int wholeDigits = whole;
    if (whole == 1 && text[0] == '0') wholeDigits = 0, start = text + 1;
    // Printing can round up to one more digit: 999.9999999999999 passes the magnitude test for
    // three digits but prints as 1000.
    if (wholeDigits + scale > precision) return kPfxNotConvertible;
    std::memcpy(digits, start, static_cast<size_t>(wholeDigits));
    count = wholeDigits;
    for (int i = 0; i < scale; ++i) digits[count++] = i < printed ? frac[i] : '0';
  }
  // Zeroing supplies the leading digits, and the unused first nibble of an even precision.
  std::memset(out, 0, static_cast<size_t>(bytes));
  // Packed from the right: the sign nibble last, then the digits leftwards.
  int pos = bytes * 2 - 1;  // nibble index
  auto put = [&](int nib, uint8_t v) {
    uint8_t& b = out[nib / 2];
    if (nib % 2) b = static_cast<uint8_t>((b & 0xF0) | v);
    else b = static_cast<uint8_t>((b & 0x0F) | (v << 4));
  };
  put(pos--, nibble);
  for (int i = count - 1; i >= 0 && pos >= 0; --i) put(pos--, static_cast<uint8_t>(digits[i] - '0'));
  return kPfxConverted;
}

// Rebuilds decimal text and parses it, which avoids the error of scaling by powers of ten: 12 34
// 5C at scale 2 gives "123.45". A D in the last nibble negates; other sign nibbles count as
// positive.
double PackedToDouble(const uint8_t* packed, int precision, int scale) {
  const int bytes = precision / 2 + 1;
  char text[80];
  int n = 0;
  const int digits = bytes * 2 - 1;
  const int intDigits = digits - scale;
  // With no integer digits the text needs its own "0." in front.
  if (intDigits <= 0) { text[n++] = '0'; text[n++] = '.'; }
  for (int i = 0; i < digits; ++i) {
    if (i == intDigits && intDigits > 0) text[n++] = '.';
    const uint8_t b = packed[i / 2];
    int d = (i % 2) ? (b & 0x0F) : (b >> 4);
    if (d > 9) d = 0;
    text[n++] = static_cast<char>('0' + d);
  }
  double v = 0;
  std::from_chars(text, text + n, v);
  return (packed[bytes - 1] & 0x0F) == 0x0D ? -v : v;
}

// Collects digits and a sign, then packs them right-aligned: the characters "-123" with 5 digits
// become 00 12 3D.
void ZonedToPacked(uint8_t* out, const uint8_t* zoned, int len, int digits) {
  char sign = 0;
  char d[80];
  int n = 0;
  for (int i = 0; i < len; ++i) {
    const uint8_t b = zoned[i];
    if (b == '+' || b == '-') {
      if (!sign) sign = static_cast<char>(b);
      continue;
    }
    const int zone = b >> 4;
    // Bytes with other zones are skipped, so a decimal point vanishes and "1.5" yields the digits
    // 15. Zones C and D also carry a sign, but the first sign found wins.
    if (zone == 3 || zone == 0xF || zone == 0xC || zone == 0xD) {
      if (zone == 0xC && !sign) sign = '+';
      if (zone == 0xD && !sign) sign = '-';
      int v = b & 0x0F;
      if (v > 9) v = 0;
      if (n < 79) d[n++] = static_cast<char>('0' + v);
    }
  }
  // An even count is raised to odd so that the sign nibble completes the last byte: 4 digits use 3
  // bytes.
  const int total = digits % 2 == 0 ? digits + 1 : digits;
  const int bytes = total / 2 + 1;
  char padded[96];
  // Surplus digits are dropped on the left: 1234567 into 5 digits keeps 34567.
  const int keep = n > total ? total : n;
  std::memset(padded, '0', sizeof padded);
  std::memcpy(padded + (total - keep), d + (n - keep), static_cast<size_t>(keep));
  std::memset(out, 0, static_cast<size_t>(bytes));
  for (int i = 0; i < total; ++i) {
    const uint8_t v = static_cast<uint8_t>(padded[i] - '0');
    if (i % 2 == 0) out[i / 2] = static_cast<uint8_t>(v << 4);
    else out[i / 2] |= v;
  }
  out[bytes - 1] |= sign == '+' ? 0x0C : (sign == '-' ? 0x0D : 0x0F);
}

int ConvertPfxConstant(uint8_t* out, int16_t outLength, const uint8_t* token, uint16_t sqlType,
                       int precision, int scale, int sign, int truncate) {
  const uint16_t type = baseType(sqlType);
  switch (ZukPfxTokenCode(token)) {
    case ZUK_PFX_REAL:
      return fromDouble(out, outLength, ZukRawDouble(token, ZUK_PFX_PAYLOAD), type, precision,
                        scale, sign);
    case ZUK_PFX_INTEGER: {
      const int32_t v = ZukRawI32(token, ZUK_PFX_PAYLOAD);
      if (type == ZUK_SQLT_INTEGER) {
        std::memcpy(out, &v, 4);
        return kPfxConverted;
      }
      // A double holds any 32-bit integer exactly, so the shared range checks lose nothing.
      return fromDouble(out, outLength, static_cast<double>(v), type, precision, scale, sign);
    }
    case ZUK_PFX_STRING:
    case ZUK_PFX_HEX: {
      const uint16_t n = ZukRawU16(token, ZUK_PFX_PAYLOAD);
      const uint8_t* p = static_cast<const uint8_t*>(ZukRawPtr(token, ZUK_PFX_POINTER));
      // An empty constant may come without a pointer.
      if (n != 0 && p == nullptr) return kPfxNotConvertible;
      if (type == ZUK_SQLT_VARCHAR || type == ZUK_SQLT_LONGVARCHAR) {
        // A 2-byte length comes first and the bytes follow unpadded, n + 2 in total.
        std::memcpy(out, &n, 2);
        if (n) std::memcpy(out + 2, p, n);
        return kPfxConverted;
      }
      if (type != ZUK_SQLT_CHAR || outLength < 0) return kPfxNotConvertible;
      // The blanks are written before the length check, so a refused constant has already changed
      // out.
      std::memset(out, ' ', static_cast<size_t>(outLength));
      const int keep = n < outLength ? n : outLength;
      if (!truncate) {
        // Surplus blanks are no loss: "AB" with three blanks fits CHAR(3), while "ABCD" is refused
        // unless truncate is set.
        for (int i = keep; i < n; ++i) {
          if (p[i] != ' ') return kPfxNotConvertible;
        }
      }
      if (keep) std::memcpy(out, p, static_cast<size_t>(keep));
      return kPfxConverted;
    }
    default:
      return kPfxNotConvertible;
  }
}

}  // namespace zuk::server
