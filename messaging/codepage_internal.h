// Pieces that the code-page files share: the failure status, the gated log lines of the
// member "aavcnls", the handle's spin lock, pool storage with automatic release, and the one
// direct ICU conversion that every path without reordering goes through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "messaging/codepage_icu.h"
#include "zuk_codepage.h"
#include "zuk_platform.h"

namespace zuk::nls {

constexpr uint8_t kServerBlank = 0x40;
constexpr uint8_t kClientBlank = 0x20;
constexpr uint8_t kShiftOut = 0x0E;
constexpr uint8_t kShiftIn = 0x0F;
constexpr size_t kWorkSize = 512;
constexpr size_t kPivotUnits = kWorkSize / 2;
// Behind the work buffer: the byte table of a single-byte server code page, what each server
// byte becomes in the client code page (kDecodeByIcu: only ICU can say), and its mark.
constexpr uint8_t kDecodeByIcu = 0xFF;
struct DecodeEntry {
  uint8_t length;
  uint8_t bytes[4];
};
struct DecodeTable {
  uint8_t built;
  DecodeEntry entry[256];
  uint16_t single[256];  // 0x100 | the client byte of an entry of exactly one byte, else 0
};
constexpr size_t kWorkAllocation = kWorkSize + sizeof(DecodeTable);

inline const icu::Api* Icu(const NlsHandle* h) {
  return static_cast<const icu::Api*>(h->library);
}
inline icu::UConverter* ServerCnv(const NlsHandle* h) {
  return static_cast<icu::UConverter*>(h->serverConverter);
}
inline icu::UConverter* ClientCnv(const NlsHandle* h) {
  return static_cast<icu::UConverter*>(h->clientConverter);
}
inline icu::UBiDi* Bidi(const NlsHandle* h) { return static_cast<icu::UBiDi*>(h->bidi); }
inline bool HasConverters(const NlsHandle* h) { return h->serverConverter != nullptr; }
inline bool IsBidi(const NlsHandle* h) { return (h->flags & NLS_FLAG_BIDI) != 0; }
inline bool IsGrowth(const NlsHandle* h) { return (h->flags & NLS_FLAGS_GROWTH) != 0; }

// Severity 12, flags 0x7FFF, the reason and its details.
inline void Fail(StatusBlock* status, uint32_t spc, uint32_t d0, uint32_t d1) {
  ZukStatusSet(status, ZUK_RC_SEVERE, ZUK_FLAGS_CLEARED, spc, d0, d1);
}

// A text line under the function's name, when the status passes the log gate.
void LogText(StatusBlock* status, const char* function, uint32_t line, const char* text);
// The value that failed, shown in hexadecimal (at most its first 256 bytes).
void LogValue(StatusBlock* status, const char* function, uint32_t line, const void* value,
              size_t length);

// Holds the handle's spin lock for the life of the object.
class HandleLock {
 public:
  explicit HandleLock(NlsHandle* h) : h_(h) { SpinLock(&h_->lock, 1, ZUK_TRIES_FOREVER); }
  ~HandleLock() { SpinLock(&h_->lock, 0, 1); }
  HandleLock(const HandleLock&) = delete;
  HandleLock& operator=(const HandleLock&) = delete;

 private:
  NlsHandle* h_;
};

// Storage from the handle's pool, given back when the object goes.
class PoolBuffer {
 public:
  PoolBuffer() = default;
  ~PoolBuffer() { Release(); }
  PoolBuffer(const PoolBuffer&) = delete;
  PoolBuffer& operator=(const PoolBuffer&) = delete;
  // Zeroed storage of the given size; false (status 0x6F0006) when the pool has none.
  bool Allocate(StatusBlock* status, NlsHandle* h, uint64_t size);
  void Release();
  uint8_t* data() const { return data_; }
  // Hands the storage to the caller, who frees it to the handle's pool.
  uint8_t* Detach() {
    uint8_t* p = data_;
    data_ = nullptr;
    return p;
  }

 private:
  PoolHeader* pool_ = nullptr;
  uint8_t* data_ = nullptr;
};

// A source that may overlap its destination: copied aside first when it does, so that ICU
// never reads bytes it has already overwritten.
class SafeSource {
 public:
  // False (status 0x6F0006) when a copy is needed and the pool has no room for it.
  bool Prepare(StatusBlock* status, NlsHandle* h, const void* source, size_t length,
               const void* destination, size_t room);
  const char* data() const { return data_; }

 private:
  uint8_t small_[256];
  PoolBuffer copy_;
  const char* data_ = nullptr;
};

// The outcome of a direct conversion.
struct Converted {
  icu::UErrorCode error;  // as ICU gave it
  size_t written;         // bytes in the destination
  bool truncated() const { return icu::Overflowed(error); }
  bool failed() const { return icu::Failed(error) && !truncated(); }
};

// One ucnv_convertEx from one converter to the other, reset and flush on, under the caller's
// lock. Short values pivot through the handle's work buffer, long ones through ICU's own.
Converted Direct(NlsHandle* h, icu::UConverter* to, icu::UConverter* from, void* destination,
                 size_t room, const void* source, size_t length);

// Fills the handle's byte table when its server code page is single-byte and stateless, its
// client code page UTF-8 or single-byte, and no bidirectional or mixed path applies.
void BuildDecodeTable(NlsHandle* h);
// Server bytes to client bytes through the byte table: false (nothing promised about the
// destination) when the handle has none, a byte is one only ICU converts or the result does
// not fit, and the caller converts with ICU instead. Like ICU it puts a zero behind the result
// when the room holds one.
bool DecodeByTable(const NlsHandle* h, void* destination, size_t room, const void* source,
                   size_t length, Converted* out);

// Length of the value without its trailing bytes equal to pad, never less than 1 when the
// value is not empty.
inline size_t TrimTrailing(const uint8_t* p, size_t length, uint8_t pad) {
  while (length > 1 && p[length - 1] == pad) --length;
  return length;
}

// The paragraph level that an orientation setting gives.
inline uint8_t ParagraphLevel(uint64_t orientation) {
  return orientation > 0xFF ? 0xFF : static_cast<uint8_t>(orientation);
}

// Whether a fixed server field is right-aligned (padded in front) under the handle's settings.
bool RightAligned(const NlsHandle* h, const uint8_t* source, size_t length);

// The code page 420 byte of a UTF-16 unit (Arabic clients' output to the server).
uint8_t Cp420Byte(char16_t unit);

// The bidirectional operations with 32-bit lengths and a room of their own; the exported
// VHNLSBIDI* functions and the coders call these.
int BidiDecode(StatusBlock* status, NlsHandle* h, const uint8_t* source, uint32_t size,
               uint8_t* destination, uint32_t length, uint16_t mode, uint16_t* truncated,
               uint32_t room, uint32_t* written);
int BidiEncode(StatusBlock* status, NlsHandle* h, const uint8_t* source, uint32_t length,
               uint8_t* destination, uint32_t room, uint8_t mode, uint16_t* truncated,
               uint32_t* written);

}  // namespace zuk::nls
