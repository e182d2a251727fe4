// Number helpers of the driver's value conversions: 128-bit unsigned words for the value of an
// SQL_NUMERIC_STRUCT, packed decimals to text, integers, doubles and numeric structures and
// back, text to numbers under the driver's strict number grammar, hexadecimal text to bytes,
// and the number formats of delivered text. Texts are written and read without the C library's
// locale, so an application's decimal comma never changes a value.
#ifndef ZUK_ODBC_CONVERT_NUMERIC_H
#define ZUK_ODBC_CONVERT_NUMERIC_H

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

namespace zuk::odbc {

// Native codes (catalogue messages of component 0x56) that the conversions report.
inline constexpr int32_t kNativeTruncated = 0x560010;      // string truncated
inline constexpr int32_t kNativeFraction = 0x560012;       // fraction dropped
inline constexpr int32_t kNativeRecordMissing = 0x560013;  // parameter records differ
inline constexpr int32_t kNativeNullNoIndicator = 0x560020;
inline constexpr int32_t kNativeRange = 0x560021;      // value out of the target's range
inline constexpr int32_t kNativeNotNumber = 0x560022;  // text is no number (or no hex)
inline constexpr int32_t kNativeRowsTooLarge = 0x56003C;
inline constexpr int32_t kNativeNoStorage = 0x560050;
inline constexpr int32_t kNativeCharTooLong = 0x560070;
inline constexpr int32_t kNativeLongTooLong = 0x560071;
inline constexpr int32_t kNativeBufferLength = 0x560074;
inline constexpr int32_t kNativeUnsupported = 0x56008E;  // X1: pair not supported
inline constexpr int32_t kNativeArrayQuery = 0x560093;
inline constexpr int32_t kNativeNoRowMessage = 0x560094;
inline constexpr int32_t kNativeRawBinary = 0x560095;     // X2
inline constexpr int32_t kNativeBinaryColumn = 0x560096;  // X3

// Writes the five characters of state and its NUL into sqlstate (6 bytes) and the native code.
// Either output may be null.
void fnSetState(char* sqlstate, int32_t* native, const char* state, int32_t nativeCode);
// Clears both outputs (empty SQLSTATE, native 0).
void fnClearState(char* sqlstate, int32_t* native);

// ---- 128-bit unsigned words -------------------------------------------------------------

struct U128 {
  uint64_t low;
  uint64_t high;
};

void u128Clear(U128& v);
void u128Set(U128& v, uint64_t low);
void u128Copy(U128& to, const U128& from);
void u128ShiftLeft(U128& v, unsigned bits);  // bits of 128 or more clear the value
void u128Add(U128& v, const U128& addend);   // modulo 2^128
// Blanks, then leading zeros, then digits only (an empty rest is 0); 0, or -1 for any other
// character. Overflow wraps modulo 2^128.
int u128FromDecimal(const char* text, U128& out);

// ---- Packed decimals ---------------------------------------------------------------------
// precision digits, two to a byte, the sign in the low half of the last byte; an even
// precision leaves a leading pad half-byte. precision / 2 + 1 bytes.

inline uint32_t packedLength(int precision) {
  return static_cast<uint32_t>(precision) / 2 + 1;
}
// Sign half-bytes 0xB and 0xD are negative, every other positive.
bool packedNegative(const uint8_t* value, int precision);
// Every digit half-byte is 0 to 9.
bool packedValid(const uint8_t* value, int precision);

// Room a packed text needs: sign, leading zero, point, the digits and the NUL.
inline size_t packedTextRoom(int precision) {
  return static_cast<size_t>(precision) + 4;
}
// The value as text (123.45, .123, 0.123, -5); returns its length. out holds
// packedTextRoom(precision) bytes.
int fnPackedToText(const uint8_t* value, int precision, int scale, char* out);
// The same, checking every digit half-byte on the way: -1 when one is no digit.
int fnPackedToTextChecked(const uint8_t* value, int precision, int scale, char* out);
// The integer part; 0, 1 when a non-zero fraction digit was dropped, -1 outside 32 bits.
int fnPackedToInt(const uint8_t* value, int precision, int scale, int64_t* out);
// Integer digits from the first non-zero one on.
int fnPackedIntegerDigits(const uint8_t* value, int precision, int scale);
// 0, or -1 when more than 15 significant integer digits would be lost in a double.
int fnPackedToDouble(const uint8_t* value, int precision, int scale, double* out);
// A sign character ('-' or blank) and precision digits with a NUL (precision + 2 bytes).
void fnPackedToDigits(const uint8_t* value, int precision, char* out);
// The value as an SQL_NUMERIC_STRUCT; 0, or -1 when it cannot be represented.
int fnPackedToNumeric(const uint8_t* value, int precision, int scale, SQL_NUMERIC_STRUCT* out);
// Decimal text into a packed value of precision / 2 + 1 bytes; 0, or -1 with "22018".
int fnTextToPacked(uint8_t* packed, int precision, int scale, char* sqlstate, int32_t* native,
                   const char* text, int64_t length);

// ---- Doubles and texts -------------------------------------------------------------------

inline constexpr double kFloatLargest = 3.4028234663852886e38;
inline constexpr double kFloatSmallest = 1.1754943508222875e-38;
// 0, or a magnitude within what a 4-byte float holds (no subnormals).
bool fnFloatInRange(double v);

// A double to an integer within [lowest, highest], truncated toward zero. digits is 6 for a
// 4-byte float source and 15 otherwise: the "%.*g" form of the value with a digit above 0
// after its point counts as a dropped fraction. 0, 1 (fraction dropped), -1 (NaN, out of the
// range, or a non-zero magnitude below 1).
int fnDoubleToInt(double v, int digits, double lowest, double highest, int64_t* out);

// The driver's number grammar: blanks, then one of the forms 0, +0, .0, 0., 0.0, +.0, +0.,
// +0.0, .0E+0, +.0E+0, +0.0E+0 (0 a run of digits, + either sign, E any of D d E e), then
// blanks. length is SQL_NTS or 1 to 255. 0 with the value and the state cleared; -1 with
// "22018" (or "22003" for a value beyond a double).
int fnTextToDouble(double* out, char* sqlstate, int32_t* native, const char* text, int64_t length);
// fnTextToDouble and the float range ("22003").
int fnTextToFloat(float* out, char* sqlstate, int32_t* native, const char* text, int64_t length);
// fnTextToDouble into an integer of size 1, 2 or 4 bytes, signed or not: the target is
// cleared first; "22003" outside the range; 1 with "01S07" when a fraction was dropped.
int fnTextToInt(void* out, char* sqlstate, int32_t* native, const char* text, int64_t length,
                int size, bool isSigned);
// Hexadecimal text to bytes (two digits a byte, high half first; an odd last digit fills
// the high half of the last byte): (length + 1) / 2 bytes, at most room of them. 0; 1 when
// room cut the bytes (*written tells how many were written); -1 with "22018" for a character
// that is no hexadecimal digit.
int fnHexToBinary(uint8_t* out, uint64_t room, char* sqlstate, int32_t* native, const char* text,
                  uint64_t length, uint64_t* written);
// An SQL_NUMERIC_STRUCT as decimal text (sign, digits, point before the last scale digits);
// returns its length. out holds kNumericTextRoom bytes (39 digits, up to 128 zeros of a
// scale, sign, point).
inline constexpr size_t kNumericTextRoom = 176;
int fnNumericToText(const SQL_NUMERIC_STRUCT& value, char* out);

// "%.*g" and "%d" in the C locale's form; return the length written (out holds 32 bytes).
inline constexpr size_t kNumberTextRoom = 32;
int fnFormatG(double v, int digits, char* out);
int fnFormatInt(int64_t v, char* out);

}  // namespace zuk::odbc

#endif
