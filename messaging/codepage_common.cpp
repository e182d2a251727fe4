// Helpers of every code-page path: the gated log lines, pool buffers, sources copied aside
// when they overlap their destination, the direct ICU conversion and the alignment rule of
// fixed fields on bidirectional handles.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "messaging/codepage_internal.h"
#include "zuk_log.h"

namespace zuk::nls {

namespace {
constexpr const char* kMember = "aavcnls";
constexpr size_t kLoggedBytes = 256;
}  // namespace

// The gate decides from the return code and flags in the status whether a line is written. The
// GTID lookup gets a throwaway block, so a failure there cannot overwrite the status being
// reported.
void LogText(StatusBlock* status, const char* function, uint32_t line, const char* text) {
  if (status == nullptr || !ZukLogGate(status->usGenRC, status->usFlags)) return;
  StatusBlock ignored;
  GTID gtid{};
  VHCurrentGTID(&ignored, &gtid);
  VHPutLog(function, kMember, line, status, &gtid, &hInitPH, &hLogPH, 4096u, "%s", text);
}

// The gate is tested here as well as in LogText, so a closed gate costs no string building. A
// value of 300 bytes gives its length, 256 hex pairs and the dots; a null value with a length
// gives the length and the dots only.
void LogValue(StatusBlock* status, const char* function, uint32_t line, const void* value,
              size_t length) {
  if (status == nullptr || !ZukLogGate(status->usGenRC, status->usFlags)) return;
  std::string text = "Value(" + std::to_string(length) + " bytes):";
  const auto* p = static_cast<const uint8_t*>(value);
  size_t shown = value == nullptr ? 0 : (length < kLoggedBytes ? length : kLoggedBytes);
  for (size_t i = 0; i < shown; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", p[i]);
    text += hex;
  }
  if (shown < length) text += " ...";
  LogText(status, function, line, text.c_str());
}

// An earlier block is released first, so one object can serve several allocations. A size of 0
// still asks for one byte, and the requested bytes start as zero.
bool PoolBuffer::Allocate(StatusBlock* status, NlsHandle* h, uint64_t size) {
  Release();
  StatusBlock ignored;
  data_ = static_cast<uint8_t*>(ASPoolAlloc(&ignored, h->pool, size == 0 ? 1 : size));
  if (data_ == nullptr) {
    Fail(status, NLS_RC_STORAGE, 0, 0);
    return false;
  }
  pool_ = h->pool;
  std::memset(data_, 0, size);
  return true;
}

void PoolBuffer::Release() {
  if (data_ == nullptr) return;
  StatusBlock ignored;
  ASPoolFree(&ignored, pool_, data_);
  data_ = nullptr;
}

bool SafeSource::Prepare(StatusBlock* status, NlsHandle* h, const void* source, size_t length,
                         const void* destination, size_t room) {
  const auto* s = static_cast<const uint8_t*>(source);
  const auto* d = static_cast<const uint8_t*>(destination);
  // Two half-open ranges meet when each starts before the other ends: 10 source bytes at 100
  // overlap a room of 10 at 105, but not one at 110.
  bool overlaps = length != 0 && room != 0 && s < d + room && d < s + length;
  if (!overlaps) {
    data_ = static_cast<const char*>(source);
    return true;
  }
  // Short sources are copied into the object itself, longer ones into the pool. Either way data_
  // then points to storage this object holds, so it has to outlive the conversion.
  uint8_t* copy = small_;
  if (length > sizeof small_) {
    if (!copy_.Allocate(status, h, length)) return false;
    copy = copy_.data();
  }
  std::memcpy(copy, source, length);
  data_ = reinterpret_cast<const char*>(copy);
  return true;
}

Converted Direct(NlsHandle* h, icu::UConverter* to, icu::UConverter* from, void* destination,
                 size_t room, const void* source, size_t length) {
  char* target = static_cast<char*>(destination);
  const char* src = source != nullptr ? static_cast<const char*>(source) : "";
  icu::UChar* pivot = nullptr;
  icu::UChar* pivotSource = nullptr;
  icu::UChar* pivotTarget = nullptr;
  const icu::UChar* pivotLimit = nullptr;
  // A small conversion, such as length 100 with room 152, pivots through the handle's work area.
  // For a larger one the pivot stays null and ICU uses a buffer of its own.
  if (h->work != nullptr && length + room + 2 <= 254) {
    pivot = static_cast<icu::UChar*>(h->work);
    pivotSource = pivotTarget = pivot;
    pivotLimit = pivot + kPivotUnits;
  }
  icu::UErrorCode err = icu::kZeroError;
  // The two 1s reset the converters and flush them, so each call is a complete conversion that
  // inherits no shift state. No lock is taken here; the callers that share a handle take it.
  Icu(h)->convertEx(to, from, &target, target + room, &src, src + length, pivot, &pivotSource,
                    &pivotTarget, pivotLimit, 1, 1, &err);
  return Converted{err, static_cast<size_t>(target - static_cast<char*>(destination))};
}

namespace {
DecodeTable* TableOf(const NlsHandle* h) {
  return h->work != nullptr ? reinterpret_cast<DecodeTable*>(static_cast<uint8_t*>(h->work) + kWorkSize)
                            : nullptr;
}
}  // namespace

// A byte may be looked up alone only if its meaning does not depend on its neighbours, so
// bidirectional, 930-kind and multi-byte servers get no table. The same holds for a client that is
// neither UTF-8 nor single-byte.
void BuildDecodeTable(NlsHandle* h) {
  DecodeTable* t = TableOf(h);
  if (t == nullptr || !HasConverters(h) || IsBidi(h) || (h->flags & NLS_FLAG_930) != 0 ||
      h->maxCharSize != 1) {
    return;
  }
  const bool utf8 = (h->flags & NLS_FLAG_UTF8) != 0;
  if (!utf8 && Icu(h)->getMaxCharSize(ClientCnv(h)) != 1) return;
  for (unsigned b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    uint8_t out[8];
    const Converted c = Direct(h, ClientCnv(h), ServerCnv(h), out, sizeof out, &byte, 1);
    DecodeEntry& e = t->entry[b];
    if (icu::Failed(c.error) || c.written > sizeof e.bytes) {
      e.length = kDecodeByIcu;
      t->single[b] = 0;
      continue;
    }
    e.length = static_cast<uint8_t>(c.written);
    std::memcpy(e.bytes, out, c.written);
    // The 0x100 bit marks a one-byte result, so a byte decoding to zero (0x100) differs from "no
    // single byte" (0).
    t->single[b] = c.written == 1 ? static_cast<uint16_t>(0x100 | out[0]) : 0;
  }
  t->built = 1;
}

// False means the caller has to convert the whole source again through ICU. Part of the
// destination may be written by then, so the source must not overlap it.
bool DecodeByTable(const NlsHandle* h, void* destination, size_t room, const void* source,
                   size_t length, Converted* out) {
  const DecodeTable* t = TableOf(h);
  if (t == nullptr || t->built == 0) return false;
  const auto* src = static_cast<const uint8_t*>(source);
  auto* dst = static_cast<uint8_t*>(destination);
  size_t written = 0;
  size_t i = 0;
  for (;;) {
    // A run of bytes that become one byte each, as far as the room goes.
    const size_t run = std::min(length - i, room - written);
    size_t k = 0;
    for (; k < run; ++k) {
      const uint16_t one = t->single[src[i + k]];
      if (one == 0) break;
      dst[written + k] = static_cast<uint8_t>(one);
    }
    i += k;
    written += k;
    if (i == length) break;
    const DecodeEntry& e = t->entry[src[i++]];
    // Too little room also goes to ICU, which then reports the truncation: a two-byte character
    // with one byte left ends the table path.
    if (e.length == kDecodeByIcu || room - written < e.length) return false;
    std::memcpy(dst + written, e.bytes, e.length);
    written += e.length;
  }
  // As ICU does: a terminating zero when the room holds one.
  if (written < room) dst[written] = 0;
  *out = Converted{icu::kZeroError, written};
  return true;
}

bool RightAligned(const NlsHandle* h, const uint8_t* source, size_t length) {
  uint64_t p = h->presentation;
  // An orientation of all ones counts as 0xFF, thus neither 0 nor 1. Under the visual presentation
  // 1 aligns right, 0 aligns left, and other values depend on the first source byte.
  uint64_t o = h->orientation == 0xFFFFFFFFu ? 0xFF : h->orientation;
  if (p == NLS_PRESENTATION_LOGICAL || p == NLS_PRESENTATION_VISUALTLTR) return false;
  if (p != NLS_PRESENTATION_VISUAL || o == 1) return true;
  return o != 0 && length > 0 && source[0] == kServerBlank;
}

}  // namespace zuk::nls
