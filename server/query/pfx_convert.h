// Constants of a postfix predicate turned into the stored form of a column, and the packed
// and zoned decimal helpers of predicate evaluation and key ranges.
#pragma once

#include <cstdint>

#include "zuk_connection.h"
#include "zuk_log.h"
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
inline bool HasFieldProc(const CatalogColumn* column) {
  return static_cast<unsigned char>(column->fieldProcName[0]) > ' ';
}

// Minimum token length for the code's payload.
inline uint16_t PfxPayloadNeeded(uint16_t code) {
  switch (code) {
    case ZUK_PFX_COLUMN: return 6;
    case ZUK_PFX_REAL: return 12;
    case ZUK_PFX_INTEGER: return 8;
    case ZUK_PFX_HEX:
    case ZUK_PFX_STRING: return 14;
    case ZUK_PFX_IN:
    case ZUK_PFX_NOT_IN: return 4 + sizeof(InListDescriptor);
    default: return 4;
  }
}

// The task that serves the block's connection, or null.
inline TSK* PfxBlockTask(const TableAccessBlock* b) {
  return b->connection != nullptr ? ZukConnectionTask(b->connection) : nullptr;
}

// The statuses of a traced list under the service trace level 2: the heading (SpcRC -1) and
// the lines under it (SpcRC -2).
inline void PfxListTraceStatuses(StatusBlock* head, StatusBlock* line) {
  ZukStatusSet(head, 2, 0x0040, 0xFFFFFFFFu, 0, 0);
  ZukStatusSet(line, 2, 0x0040, 0xFFFFFFFEu, 0, 0);
}

}  // namespace zuk::server
