// Character boundaries around the decoders: the longest prefix of client text that ends
// between two characters (a value cut to an application's buffer never ends in a part of a
// character), and the check of the shift bytes of mixed and graphic server data before it is
// decoded, so that a malformed value fails with a status instead of turning into garbage.
#include <cstring>

#include "messaging/codepage_internal.h"

using namespace zuk::nls;

namespace {

// Feeds the text through the client converter's decoding side without flushing; what the
// converter keeps back at the end is an incomplete character.
uint32_t pendingBytes(NlsHandle* h, const uint8_t* text, uint32_t length) {
  const zuk::icu::Api* api = Icu(h);
  zuk::icu::UConverter* cnv = ClientCnv(h);
  HandleLock lock(h);
  api->reset(cnv);
  char16_t units[256];
  const char* source = reinterpret_cast<const char*>(text);
  const char* end = source + length;
  zuk::icu::UErrorCode err = zuk::icu::kZeroError;
  do {
    err = zuk::icu::kZeroError;
    char16_t* target = units;
    api->toUnicode(cnv, &target, units + 256, &source, end, nullptr, 0, &err);
  } while (err == zuk::icu::kBufferOverflow);
  int32_t pending = 0;
  if (!zuk::icu::Failed(err)) {
    zuk::icu::UErrorCode perr = zuk::icu::kZeroError;
    pending = api->toUCountPending(cnv, &perr);
    if (zuk::icu::Failed(perr) || pending < 0) pending = 0;
  }
  api->reset(cnv);
  return static_cast<uint32_t>(pending) > length ? length : static_cast<uint32_t>(pending);
}

int shiftFault(StatusBlock* status, uint32_t position, uint32_t expected, const void* bytes,
               uint32_t length) {
  Fail(status, NLS_RC_SHIFT, position, expected);
  LogValue(status, "VHNLSCheckShift", __LINE__, bytes, length);
  return 0;
}

}  // namespace

extern "C" {

ZUK_API int VHNLSClientPrefix(StatusBlock* status, NlsHandle* handle, const void* text,
                              uint32_t length, uint32_t* prefixLength) {
  ZukStatusClear(status);
  if (prefixLength == nullptr) return 1;
  *prefixLength = length;
  if (handle == nullptr || text == nullptr || length == 0 || !HasConverters(handle)) return 1;
  if (Icu(handle)->getMaxCharSize(ClientCnv(handle)) <= 1) return 1;
  *prefixLength = length - pendingBytes(handle, static_cast<const uint8_t*>(text), length);
  return 1;
}

ZUK_API int VHNLSCheckShift(StatusBlock* status, NlsHandle* handle, const void* bytes,
                            uint32_t length, uint16_t graphic) {
  ZukStatusClear(status);
  if (handle == nullptr || bytes == nullptr || !HasConverters(handle)) return 1;
  const auto* p = static_cast<const uint8_t*>(bytes);
  if (graphic != 0) {
    if (length % 2 != 0) return shiftFault(status, length, 0, bytes, length);
    for (uint32_t i = 0; i < length; ++i) {
      if (p[i] == kShiftOut || p[i] == kShiftIn) return shiftFault(status, i + 1, 0, bytes, length);
    }
    return 1;
  }
  if ((handle->flags & NLS_FLAG_930) == 0) return 1;
  bool dbcs = false;
  uint32_t run = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (p[i] == kShiftOut) {
      if (dbcs) return shiftFault(status, i + 1, kShiftIn, bytes, length);
      dbcs = true;
      run = 0;
    } else if (p[i] == kShiftIn) {
      if (!dbcs) return shiftFault(status, i + 1, kShiftOut, bytes, length);
      if (run % 2 != 0) return shiftFault(status, i + 1, 0, bytes, length);
      dbcs = false;
    } else if (dbcs) {
      ++run;
    }
  }
  if (dbcs) return shiftFault(status, length + 1, kShiftIn, bytes, length);
  return 1;
}

}  // extern "C"
