// What the value conversion, the date and time text routines and the numeric routines share
// inside the library: the SQL error statuses of component 0x2F, the text a character SQLVar
// holds (bounded by its declared length), the date and time parsers over bytes, and the
// packed-decimal and number-text routines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zuk_sqlvar.h"

namespace zuk::server {

// An SQL type without its nullable bit (the low bit).
constexpr uint16_t baseType(unsigned type) { return static_cast<uint16_t>(type & ~1u); }

// Module numbers of detail word 2.
constexpr uint32_t kModuleCompare = 0x1E;
constexpr uint32_t kModuleConvert = 0x21;
constexpr uint32_t kModuleDate = 0x22;

// The SQLCODEs of the value functions.
constexpr int32_t kSqlUnsupported = -4906;  // unsupported pair, or a null that cannot be
constexpr int32_t kSqlNoIndicator = -4905;  // no indicator mode; a length outside the value
constexpr int32_t kSqlOverflow = -802;      // numeric overflow or precision loss
constexpr int32_t kSqlNoFit = -304;         // a value does not fit
constexpr int32_t kSqlBadNumberText = -420;
constexpr int32_t kSqlIncompatible = -408;
constexpr int32_t kSqlNullNotAllowed = -407;

// Severity 8, flags 0x0080, SpcRC 0x2F0000 | (sqlcode & 0xFFFF), detail 1, detail 2 =
// (module << 16) + reason. Returns 0.
uint16_t setSqlError(StatusBlock* status, int32_t sqlcode, uint32_t module, uint32_t reason,
                     uint32_t detail1 = 0);
inline uint16_t cnvError(StatusBlock* status, int32_t sqlcode, uint32_t reason) {
  return setSqlError(status, sqlcode, kModuleConvert, reason);
}

// The characters of a character source: CHAR its declared length, VARCHAR and LONG VARCHAR
// their actual length behind the prefix, a NUL-terminated value up to its NUL within its
// declared length, any other type none. False when a varying actual length is negative or
// above the declared one.
struct SourceText {
  const char* text = nullptr;
  uint32_t length = 0;
};
bool sourceText(const SQLVar* source, SourceText& out);

// The date of text yyyy-mm-dd and its other layouts into 10 characters; the time into 8.
bool parseCharDate(const char* text, uint32_t length, char out[10]);
bool parseCharTime(const char* text, uint32_t length, char out[8]);
// The date of day number n (1 = 0001-01-01) into the target's 10 characters: -183, reasons
// 377 and 413 of module 0x22.
uint16_t dayNumberToDate(StatusBlock* status, int32_t n, SQLVar* target);
// The time routine of the conversions (not exported): -181, reason 577 of module 0x22.
uint16_t charTimeToTime(StatusBlock* status, const SQLVar* source, SQLVar* target);

// Packed decimal of precision p and scale s: (p / 2) + 1 bytes, the sign in the last low
// nibble. Each returns 1, or 0 with the status filled (module 0x21).
uint16_t intToPacked(StatusBlock* status, uint8_t* out, int64_t value, unsigned p, unsigned s);
uint16_t doubleToPacked(StatusBlock* status, uint8_t* out, double value, unsigned p, unsigned s);
uint16_t packedToInt(StatusBlock* status, int32_t* out, const uint8_t* packed, unsigned p,
                     unsigned s);
uint16_t packedToDouble(StatusBlock* status, double* out, const uint8_t* packed, unsigned p,
                        unsigned s);
uint16_t packedToPacked(StatusBlock* status, uint8_t* out, unsigned p, unsigned s,
                        const uint8_t* packed, unsigned p2, unsigned s2);
// The conversion body of ConvertSQLVar (v2 false) and V2_ConvertSQLVar (v2 true), once the
// indicators are settled.
uint16_t convertValue(StatusBlock* status, void* reserved, const SQLVar* source, SQLVar* target,
                      bool v2);
uint16_t textToDouble(StatusBlock* status, double* out, const char* text, uint32_t n);
unsigned intDigitCount(int64_t value, bool stripZeros);
unsigned packedDigitSpan(const uint8_t* packed, unsigned p, unsigned s, int mode);

// The nibble of digit k (0 = the most significant) of a packed value of precision p.
inline unsigned packedDigit(const uint8_t* packed, unsigned p, unsigned k) {
  const unsigned nibble = k + ((p % 2 == 0) ? 1u : 0u);
  const uint8_t b = packed[nibble / 2];
  return (nibble % 2 == 0) ? (b >> 4) : (b & 0x0Fu);
}
inline unsigned packedSign(const uint8_t* packed, unsigned p) { return packed[p / 2] & 0x0Fu; }

}  // namespace zuk::server
