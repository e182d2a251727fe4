// Where a column's value lies in a row image, how far it reaches, and the conversions of the
// source's hexadecimal floats and zoned decimals.
#include "cdc/changes/column_values.h"

#include <algorithm>
#include <cstring>

namespace zuk::cdc::changes {

uint8_t* ConversionBuffer() {
  thread_local uint8_t buffer[kConversionBufferSize];
  return buffer;
}

namespace {

void PutBig(uint8_t* out, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) out[i] = static_cast<uint8_t>(v);
}

uint64_t GetBig(const uint8_t* in, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | in[i];
  return v;
}

// How far the leading hexadecimal digit lies below a normalised one: 0 for 8 to F, 1 for 4 to
// 7, 2 for 2 and 3, 3 for 1 (and for 0, which is taken as normalised).
int LeadingGap(unsigned digit) {
  if (digit >= 8) return 0;
  if (digit >= 4) return 1;
  if (digit >= 2) return 2;
  return 3;
}

}  // namespace

void HexFloatToIeee4(const uint8_t in[4], uint8_t out[4]) {
  const uint32_t v = static_cast<uint32_t>(GetBig(in, 4));
  std::memset(out, 0, 4);
  if (v == 0) return;
  const uint32_t sign = v >> 31;
  const int32_t exponent = static_cast<int32_t>((v >> 24) & 0x7F);
  const int gap = LeadingGap((v >> 20) & 0xF);
  const uint32_t fraction = ((v & 0xFFFFFF) << gap) & 0xFFFFFF;
  const int32_t binary = 4 * exponent - 130 - gap;
  // 255 would be infinity or NaN and 0 a denormal of another value: both give +0, like the
  // exponents beyond them.
  if (binary >= 255 || binary <= 0) return;
  PutBig(out, (sign << 31) | (static_cast<uint32_t>(binary) << 23) | (fraction & 0x7FFFFF), 4);
}

void HexFloatToIeee8(const uint8_t in[8], uint8_t out[8]) {
  const uint64_t v = GetBig(in, 8);
  std::memset(out, 0, 8);
  if (v == 0) return;
  const uint64_t sign = v >> 63;
  const int32_t exponent = static_cast<int32_t>((v >> 56) & 0x7F);
  const int gap = LeadingGap(static_cast<unsigned>((v >> 52) & 0xF));
  // The leading one moves to bit 52: right by 3 for a normalised digit, less for a smaller one.
  const uint64_t fraction = (v & 0x00FFFFFFFFFFFFFFull) >> (3 - gap);
  const int32_t binary = 4 * exponent + 766 - gap;
  if (binary > 2047 || binary < 0) return;
  PutBig(out, (sign << 63) | (static_cast<uint64_t>(binary) << 52) | (fraction & 0xFFFFFFFFFFFFFull),
         8);
}

const RecordFragment* FragmentOf(const RecordFragment* fragments, int32_t number) {
  const RecordFragment* f = fragments;
  for (int32_t i = 1; f != nullptr && i < number; ++i) f = f->next;
  return f;
}

const uint8_t* ValuePosition(const TableDescriptor* table, const CatalogColumn* column,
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

namespace {

// The data length by the prefix as the column's set-up takes it; tooLong when beyond the
// maximum.
int32_t PrefixLength(const CatalogColumn* c, uint32_t prefix, bool doubled, bool* tooLong) {
  int32_t length = static_cast<int32_t>(prefix);
  if (c->valueLength == c->fieldLength) length -= 2;
  if (doubled) length *= 2;
  const int32_t maximum = std::max(0, c->fieldLength - 2);
  *tooLong = length > maximum;
  if (*tooLong) return static_cast<int16_t>(prefix) < 0 ? 0 : maximum;
  return std::max(0, length);
}

}  // namespace

int32_t VaryingLength(const CatalogColumn* column, const uint8_t* value, bool* tooLong) {
  return PrefixLength(column, Be16(value), EvenType(column) == kVargraphic, tooLong);
}

namespace {

// Bytes the comparisons of a varying value read behind its prefix.
int32_t ComparedVaryingLength(const CatalogColumn* c, const uint8_t* value) {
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

}  // namespace

int32_t ValueSpan(const CatalogColumn* c, const uint8_t* value, int64_t avail) {
  if (avail <= 0) return -1;
  const int32_t t = EvenType(c);
  int64_t span = 0;
  if (IsVarying(t) && c->recordImage == 1 && IsVaryingText(t)) {
    return static_cast<int32_t>(std::min<int64_t>(avail, INT32_MAX));
  }
  if (IsVarying(t)) {
    if (avail < 2) return -1;
    bool tooLong = false;
    span = 2 + std::max(VaryingLength(c, value, &tooLong), ComparedVaryingLength(c, value));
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

void ComparedBytes(const CatalogColumn* c, const uint8_t* value, int32_t span,
                   const uint8_t** data, int32_t* length) {
  *data = value;
  const int32_t t = EvenType(c);
  if (IsVarying(t) && !(c->recordImage == 1 && IsVaryingText(t))) {
    *length = std::min(span, 2 + ComparedVaryingLength(c, value));
  } else if (IsVarying(t)) {
    *length = span;
  } else {
    *length = std::min<int32_t>(span, std::max<int32_t>(0, c->fieldLength));
  }
}

}  // namespace zuk::cdc::changes
