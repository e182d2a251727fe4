// 64-bit values in eight big-endian bytes, as record channels and other byte streams carry
// them. Each routine returns the address behind the eight bytes so that callers can chain.
#include "messaging/wire_bytes.h"
#include "zuk_message.h"

extern "C" {

ZUK_API void* LLWlong(void* buffer, uint64_t value) {
  if (buffer == nullptr) return nullptr;
  auto* p = static_cast<uint8_t*>(buffer);
  zuk::wire::storeBE64(p, value);
  return p + 8;
}

ZUK_API void* LLRlong(const void* buffer, uint64_t* value) {
  if (buffer == nullptr) return nullptr;
  const auto* p = static_cast<const uint8_t*>(buffer);
  if (value != nullptr) *value = zuk::wire::loadBE64(p);
  return const_cast<uint8_t*>(p + 8);
}

}  // extern "C"
