// What the attribute functions share: the native codes of their refusals, the time-outs kept in
// milliseconds, and the writing of an answer in the width ODBC gives it (32-bit SQLUINTEGER,
// or SQLULEN and pointers, which are 64-bit) into the caller's buffer or a scratch value.
#ifndef ZUK_ODBC_ATTRIBUTE_VALUES_H
#define ZUK_ODBC_ATTRIBUTE_VALUES_H

#include <cstdint>
#include <cstring>

#include "odbc/diagnostics/diag_records.h"
#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

inline constexpr uint32_t kNativeAttrBadValue = 0x560063;     // "HY024"
inline constexpr uint32_t kNativeAttrUnknown = 0x560081;      // "HY092"
inline constexpr uint32_t kNativeAttrUnsupported = 0x56008E;  // "HYC00"
inline constexpr uint32_t kNativeAttrChanged = 0x560011;      // "01S02"
inline constexpr uint32_t kNativeAttrConnected = 0x560017;    // "08002"
inline constexpr uint32_t kNativeAttrSequence = 0x560056;     // "HY010"
inline constexpr uint32_t kNativeAttrBusy = 0x56005C;         // "HY013"

// Array processing needs a server of this version or later.
inline constexpr uint64_t kArrayServerVersion = 0x90500;

// The largest time-out, in seconds, whose wait (milliseconds, plus the largest margin a
// request adds) still fits a 32-bit wait.
inline constexpr uint64_t kMaxTimeoutSeconds = (0xFFFFFFFFull - 10000) / 1000;

// A time-out in seconds as milliseconds, computed in 64 bits; a larger one is cut to the
// largest and reported as changed ("01S02", return code 1) on the handle.
inline uint64_t TimeoutMs(HandleHeader* h, uint64_t seconds) {
  if (seconds > kMaxTimeoutSeconds) {
    PostDiag(h, SqlState::k01S02, 1, kNativeAttrChanged);
    seconds = kMaxTimeoutSeconds;
  }
  return seconds * 1000;
}

inline uint32_t TimeoutSeconds(uint64_t ms) {
  uint64_t s = ms / 1000;
  return s > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(s);
}

// Writers of an answer; a null buffer takes the answer into a scratch value.
inline void PutU32(void* value, uint64_t v) {
  uint32_t n = static_cast<uint32_t>(v);
  if (value != nullptr) std::memcpy(value, &n, sizeof n);
}
inline void PutULen(void* value, uint64_t v) {
  if (value != nullptr) std::memcpy(value, &v, sizeof v);
}
inline void PutPointer(void* value, const void* p) {
  if (value != nullptr) std::memcpy(value, &p, sizeof p);
}

}  // namespace zuk::odbc

#endif
