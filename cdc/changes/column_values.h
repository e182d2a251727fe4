// Column values of a row image: where a column's value lies, how many bytes it spans, and the
// conversions of the source's numeric forms (hexadecimal floating point to IEEE, zoned decimal
// to packed). Everything here reads only inside the image it is given.
#pragma once

#include <algorithm>
#include <cstdint>

#include "messaging/wire_bytes.h"
#include "zuk_qar.h"
#include "zuk_status.h"

namespace zuk::cdc::changes {

// SQL types, even form.
enum : int32_t {
  kVarchar = 448,
  kChar = 452,
  kLongVarchar = 456,
  kVargraphic = 464,
  kGraphic = 468,
  kLongVargraphic = 472,
  kFloat = 480,
  kDecimal = 484,
  kInteger = 496,
  kSmallint = 500,
  kVarbinary = 908,
  kBinary = 912,
};

inline constexpr uint32_t kSpcNoBlockPayload = 0x00920012;  // a payload function failed
inline constexpr uint32_t kSpcBadColumn = 0x00920019;      // a column that cannot be set up
inline constexpr uint32_t kSpcBinaryDecimal = 0x0092001A;  // DECIMAL stored as binary
inline constexpr uint32_t kSpcBadMessage = 0x0092001B;     // an id or kind that does not fit
inline constexpr uint32_t kSpcDataTrace = 0x0092000D;
inline constexpr uint32_t kSpcInfo = 0x0092000F;
inline constexpr uint32_t kSpcUnknown = 0x00920010;
inline constexpr uint32_t kSpcAfterMatches = 0x0092000E;
inline constexpr int32_t kConversionBufferSize = 64;
inline constexpr int32_t kMaxZoned = 31;

inline int32_t EvenType(const CatalogColumn* c) { return c->sqlType & ~1; }
inline bool IsVaryingText(int32_t t) { return t == kVarchar || t == kLongVarchar || t == kVarbinary; }
inline bool IsVaryingGraphic(int32_t t) { return t == kVargraphic || t == kLongVargraphic; }
inline bool IsVarying(int32_t t) { return IsVaryingText(t) || IsVaryingGraphic(t); }
inline bool IsBinaryStored(char s) { return s == 'D' || s == 'F' || s == 'H' || s == '1'; }

inline uint32_t Be16(const uint8_t* p) { return zuk::wire::loadBE16(p); }

// The buffer that receives converted values until their element is set: one per thread, so
// that subscriptions on different threads never share it.
uint8_t* ConversionBuffer();

// Hexadecimal floating point (sign, 7-bit exponent of 16 biased by 64, 24- or 56-bit
// fraction, big-endian) to IEEE single or double, big-endian. The fraction is truncated, never
// rounded; a value whose exponent does not fit the IEEE exponent field gives +0.
void HexFloatToIeee4(const uint8_t in[4], uint8_t out[4]);
void HexFloatToIeee8(const uint8_t in[8], uint8_t out[8]);

// The fragment of that number: the array's element, reached through the chain so that a
// number beyond the fragments finds none.
inline const RecordFragment* FragmentOf(const RecordFragment* fragments, int32_t number);

// The value's position in the image (fragment offsets applied), without the absence tests.
// *beyondRecord is set when the column's fragment lies beyond the table's record length (the
// column is then absent in every image).
inline const uint8_t* ValuePosition(const TableDescriptor* table, const CatalogColumn* column,
                                    const RecordFragment* fragments, const uint8_t* image,
                                    bool* beyondRecord);

// A varying value's data length by its prefix: cut to the field's maximum, 0 for a prefix that
// is negative read as signed. *tooLong tells whether the prefix was beyond the maximum.
inline int32_t VaryingLength(const CatalogColumn* column, const uint8_t* value, bool* tooLong);

// The bytes the value occupies from its position (a varying value: its prefix and its data as
// cut), or -1 when fewer than that many bytes of the image are left (avail) or when even the
// prefix is not there. A record-image column takes what is left of the image.
inline int32_t ValueSpan(const CatalogColumn* column, const uint8_t* value, int64_t avail);

// The value's data and length for comparisons (equal update columns, null values): varying
// values behind their prefix, graphic ones by twice the prefix, others by the field length,
// always inside the span.
inline void ComparedBytes(const CatalogColumn* column, const uint8_t* value, int32_t span,
                          const uint8_t** data, int32_t* length);

// Definitions of the value functions above, inline: they run per column of every image.

inline const RecordFragment* FragmentOf(const RecordFragment* fragments, int32_t number) {
  const RecordFragment* f = fragments;
  for (int32_t i = 1; f != nullptr && i < number; ++i) f = f->next;
  return f;
}

inline const uint8_t* ValuePosition(const TableDescriptor* table, const CatalogColumn* column,
                                    const RecordFragment* fragments, const uint8_t* image,
                                    bool* beyondRecord) {
  *beyondRecord = false;
  const uint8_t* at = image + column->fieldOffset;
  if (table->fragmentFlag != 0) {
    const RecordFragment* f = FragmentOf(fragments, column->fragmentNumber);
    if (f == nullptr || f->offset > table->recordLength) {
      *beyondRecord = true;
    } else if (f->offset < table->recordLength) {
      at += f->offset;
    }
  }
  return at;
}

namespace detail {

// The data length by the prefix as the column's set-up takes it; tooLong when beyond the
// maximum.
inline int32_t PrefixLength(const CatalogColumn* c, uint32_t prefix, bool doubled, bool* tooLong) {
  int32_t length = static_cast<int32_t>(prefix);
  if (c->valueLength == c->fieldLength) length -= 2;
  if (doubled) length *= 2;
  const int32_t maximum = std::max(0, c->fieldLength - 2);
  *tooLong = length > maximum;
  if (*tooLong) return static_cast<int16_t>(prefix) < 0 ? 0 : maximum;
  return std::max(0, length);
}

}  // namespace detail

inline int32_t VaryingLength(const CatalogColumn* column, const uint8_t* value, bool* tooLong) {
  return detail::PrefixLength(column, Be16(value), EvenType(column) == kVargraphic, tooLong);
}

namespace detail {

// Bytes the comparisons of a varying value read behind its prefix.
inline int32_t ComparedVaryingLength(const CatalogColumn* c, const uint8_t* value) {
  bool tooLong = false;
  const int32_t t = EvenType(c);
  const uint32_t prefix = Be16(value);
  if (IsVaryingGraphic(t)) {
    const int32_t maximum = std::max(0, c->fieldLength - 2);
    const int64_t twice = 2 * static_cast<int64_t>(static_cast<int16_t>(prefix));
    return static_cast<int32_t>(std::clamp<int64_t>(twice, 0, maximum));
  }
  return PrefixLength(c, prefix, false, &tooLong);
}

}  // namespace detail

inline int32_t ValueSpan(const CatalogColumn* c, const uint8_t* value, int64_t avail) {
  if (avail <= 0) return -1;
  const int32_t t = EvenType(c);
  int64_t span = 0;
  if (IsVarying(t) && c->recordImage == 1 && IsVaryingText(t)) {
    return static_cast<int32_t>(std::min<int64_t>(avail, INT32_MAX));
  }
  if (IsVarying(t)) {
    if (avail < 2) return -1;
    bool tooLong = false;
    span = 2 + std::max(VaryingLength(c, value, &tooLong), detail::ComparedVaryingLength(c, value));
  } else {
    int64_t read = 0;
    switch (t) {
      case kChar:
      case kBinary:
      case kFloat:
        read = c->valueLength;
        break;
      case kGraphic:
        read = 2 * static_cast<int64_t>(c->valueLength);
        break;
      case kDecimal:
        read = c->storedType == 'C' ? c->fieldLength : c->valueLength;
        break;
      default:
        break;
    }
    span = std::max<int64_t>({read, c->fieldLength, 0});
  }
  return span > avail ? -1 : static_cast<int32_t>(span);
}

inline void ComparedBytes(const CatalogColumn* c, const uint8_t* value, int32_t span,
                          const uint8_t** data, int32_t* length) {
  *data = value;
  const int32_t t = EvenType(c);
  if (IsVarying(t) && !(c->recordImage == 1 && IsVaryingText(t))) {
    *length = std::min(span, 2 + detail::ComparedVaryingLength(c, value));
  } else if (IsVarying(t)) {
    *length = span;
  } else {
    *length = std::min<int32_t>(span, std::max<int32_t>(0, c->fieldLength));
  }
}

}  // namespace zuk::cdc::changes
