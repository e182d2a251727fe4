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

}  // namespace zuk::cdc::changes
