// Constants of a postfix predicate turned into the stored form of a column, and the packed
// and zoned decimal helpers of predicate evaluation and key ranges.
#pragma once

#include <cstdint>

#include "zuk_qar.h"

namespace zuk::server {

// Results of ConvertPfxConstant.
constexpr int kPfxConverted = 0;
constexpr int kPfxBelowRange = 1;
constexpr int kPfxAboveRange = 2;
constexpr int kPfxNotConvertible = -1;

// The constant token into out (outLength bytes) of the SQL type; sign 1 allows negative
// packed values; truncate 1 lets a CHAR constant lose non-blank characters.
int ConvertPfxConstant(uint8_t* out, int16_t outLength, const uint8_t* token, uint16_t sqlType,
                       int precision, int scale, int sign, int truncate);
// A double into packed decimal of precision digits (scale decimals); 0 or -1.
int DoubleToPacked(uint8_t* out, double value, int precision, int scale, int sign);
// Packed decimal of precision digits, scale decimals, as a double.
double PackedToDouble(const uint8_t* packed, int precision, int scale);
// len zoned characters into packed decimal of digits digits (digits / 2 + 1 bytes).
void ZonedToPacked(uint8_t* out, const uint8_t* zoned, int len, int digits);
// 0: the encoded form keeps the order of values; 1: only equality; -1: not even that.
int FieldProcOrderKind(const CatalogColumn* column);
bool HasFieldProc(const CatalogColumn* column);

}  // namespace zuk::server
