// The few ICU types, constants and entry points that the code-page conversion uses, declared
// here because ICU is resolved at run time (never linked, its headers never included), and
// the loader that opens the installed libicuuc once for the life of the process.
#pragma once

#include <cstdint>

#include "zuk_status.h"

namespace zuk::icu {

using UChar = char16_t;
using UBool = int8_t;
using UErrorCode = int32_t;
struct UConverter;
struct UBiDi;

constexpr UErrorCode kZeroError = 0;
constexpr UErrorCode kIllegalArgument = 1;
constexpr UErrorCode kTruncatedChar = 11;
constexpr UErrorCode kBufferOverflow = 15;
constexpr UErrorCode kNotTerminated = -124;

inline bool Failed(UErrorCode e) { return e > kZeroError; }
inline bool Overflowed(UErrorCode e) { return e == kBufferOverflow || e == kTruncatedChar; }

// ubidi_writeReordered options.
constexpr uint16_t kDoMirroring = 2;
constexpr uint16_t kInsertLrmForNumeric = 4;
constexpr uint16_t kRemoveBidiControls = 8;
constexpr uint16_t kOutputReverse = 16;
// u_shapeArabic options.
constexpr uint32_t kShapeTextDirectionVisualLtr = 4;
constexpr uint32_t kShapeLettersShape = 8;
constexpr uint32_t kShapeLettersUnshape = 0x10;
// ubidi_getDirection result.
constexpr int32_t kDirectionLtr = 0;

struct Api {
  void* module;
  int32_t (*shapeArabic)(const UChar*, int32_t, UChar*, int32_t, uint32_t, UErrorCode*);
  void (*toUnicode)(UConverter*, UChar**, const UChar*, const char**, const char*, int32_t*,
                    UBool, UErrorCode*);
  void (*fromUnicode)(UConverter*, char**, const char*, const UChar**, const UChar*, int32_t*,
                      UBool, UErrorCode*);
  UBiDi* (*bidiOpen)();
  void (*bidiSetPara)(UBiDi*, const UChar*, int32_t, uint8_t, uint8_t*, UErrorCode*);
  int32_t (*bidiWriteReordered)(UBiDi*, UChar*, int32_t, uint16_t, UErrorCode*);
  void (*bidiClose)(UBiDi*);
  int32_t (*bidiGetDirection)(const UBiDi*);
  void (*bidiSetInverse)(UBiDi*, UBool);
  void (*setSubstChars)(UConverter*, const char*, int8_t, UErrorCode*);
  void (*setFallback)(UConverter*, UBool);
  void (*init)(UErrorCode*);
  UConverter* (*open)(const char*, UErrorCode*);
  int8_t (*getMaxCharSize)(const UConverter*);
  int32_t (*getCCSID)(const UConverter*, UErrorCode*);
  void (*convertEx)(UConverter*, UConverter*, char**, const char*, const char**, const char*,
                    UChar*, UChar**, UChar**, const UChar*, UBool, UBool, UErrorCode*);
  void (*close)(UConverter*);
  void (*reset)(UConverter*);
  int32_t (*toUCountPending)(const UConverter*, UErrorCode*);
};

// The library, loaded and started (u_init) on first use and kept until the process ends.
// Failure: 0x6F0007 (no library), 0x6F0008 with the function's number, 0x6F0009 with the
// code of u_init; the status is then filled and null returned.
const Api* Load(StatusBlock* status);

}  // namespace zuk::icu
