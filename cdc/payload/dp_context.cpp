// The payload context: the 87 definitions built from the message-definition table, and the
// conversions of integers and timestamps shared by the writer and the reader.
#include <cstdlib>
#include <cstring>

#include "cdc/payload/dp_internal.h"

namespace zuk::cdc::dp {

namespace {
// Offsets of the 20 digits in the 26-character timestamp text. The skipped offsets 4, 7, 10, 13,
// 16 and 19 are the separators. Entries 2i and 2i+1 supply the high and low half of packed byte i.
constexpr int kDigitPlaces[20] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22, 23, 24, 25};
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
}  // namespace

int32_t FindDefinition(const DPContext* context, uint32_t messageId) {
  for (uint32_t i = 0; i < context->count; ++i)
    if (context->definitions[i].messageId == messageId) return static_cast<int32_t>(i);
  return -1;
}

// For n above 8 both byte orders keep the low-order end: the first eight bytes on a little-endian
// host, the last eight on a big-endian one.
int64_t HostInteger(const void* value, int32_t n) {
  const auto* p = static_cast<const uint8_t*>(value);
  const int32_t take = n > 8 ? 8 : n;
  uint64_t v = 0;
  for (int32_t i = 0; i < take; ++i) {
    // Byte i of weight 256^i.
    const uint8_t b = kLittleEndian ? p[i] : p[n - 1 - i];
    v |= static_cast<uint64_t>(b) << (8 * i);
  }
  // Sign extension is skipped at 8 bytes, where the shift by 64 would be undefined, and at 0
  // bytes, where the result is 0. The two bytes FE FF on a little-endian host give 0xFFFE; bit 15
  // is set, so the result is -2.
  if (take < 8 && take > 0 && (v >> (8 * take - 1)) & 1u) v |= ~0ull << (8 * take);
  return static_cast<int64_t>(v);
}

void BigEndianToHost(const uint8_t* data, int32_t n, void* out, int32_t size) {
  auto* o = static_cast<uint8_t*>(out);
  // The first wire byte carries the sign. With n at 0 the output is all zeros.
  const uint8_t fill = n > 0 && (data[0] & 0x80u) != 0 ? 0xFF : 0x00;
  for (int32_t i = 0; i < size; ++i) {
    // FF 38 read into four bytes gives -200; into one byte it leaves 0x38, which is 56, and the
    // cut is not reported.
    const uint8_t b = i < n ? data[n - 1 - i] : fill;  // weight 256^i
    o[kLittleEndian ? i : size - 1 - i] = b;
  }
}

bool PackTimestamp(const char* text, uint8_t* packed) {
  // Every digit is checked before the first byte is written, so a refused text leaves the output
  // untouched. Separators and calendar ranges are not checked.
  for (int i = 0; i < 20; ++i) {
    const char c = text[kDigitPlaces[i]];
    if (c < '0' || c > '9') return false;
  }
  for (int i = 0; i < 10; ++i)
    packed[i] = static_cast<uint8_t>(((text[kDigitPlaces[2 * i]] - '0') << 4) |
                                     (text[kDigitPlaces[2 * i + 1]] - '0'));
  return true;
}

void UnpackTimestamp(const uint8_t* packed, char* text) {
  static const char kHex[] = "0123456789ABCDEF";
  // Lays down the separators; exactly 26 characters are written, with no terminating NUL.
  std::memcpy(text, "0000-00-00-00.00.00.000000", 26);
  for (int i = 0; i < 10; ++i) {
    // A half-byte above 9 shows up as a letter A to F instead of being refused.
    text[kDigitPlaces[2 * i]] = kHex[packed[i] >> 4];
    text[kDigitPlaces[2 * i + 1]] = kHex[packed[i] & 0x0F];
  }
}

}  // namespace zuk::cdc::dp

namespace {

void* Allocate(const DPAllocator* a, uint64_t size) {
  if (a == nullptr) return std::calloc(1, size);
  // Stands in when the allocator carries no status, so the callback gets one to write to either
  // way.
  StatusBlock local;
  void* p = a->allocate(size, a->status != nullptr ? a->status : &local, a->pool);
  // Matches calloc, so callers may rely on zeroed storage from either source.
  if (p != nullptr) std::memset(p, 0, size);
  return p;
}

// Must be given the same allocator that Allocate was given for the block, since that choice
// decides between free and the callback.
void Release(const DPAllocator* a, DPFreeFn freeFn, void* p) {
  if (p == nullptr) return;
  if (a == nullptr) {
    std::free(p);
    return;
  }
  StatusBlock local;
  freeFn(a->status != nullptr ? a->status : &local, a->pool, p);
}

}  // namespace

extern "C" {

int dpInitWithAllocator(DPContext** context, const DPAllocator* allocator, DPFreeFn freeFn) {
  if (context == nullptr) return DP_RC_MALFORMED;
  // An allocator is accepted only together with a way to free what it hands out.
  if (allocator != nullptr && (freeFn == nullptr || allocator->allocate == nullptr))
    return DP_RC_MALFORMED;
  auto* c = static_cast<DPContext*>(Allocate(allocator, sizeof(DPContext)));
  if (c == nullptr) return DP_RC_NO_STORAGE;
  auto* defs = static_cast<DPContext::Definition*>(
      Allocate(allocator, sizeof(DPContext::Definition) * DP_DEFINITIONS));
  if (defs == nullptr) {
    // The context block is given back here, and the caller's pointer is only set on success.
    Release(allocator, freeFn, c);
    return DP_RC_NO_STORAGE;
  }
  for (uint32_t i = 0; i < DP_DEFINITIONS; ++i) {
    const DPMessageDef& src = zuk::cdc::kMessageDefs[i];
    DPContext::Definition& d = defs[i];
    d.messageId = src.messageId;
    d.fieldCount = src.fieldCount;
    std::memcpy(d.fieldIds, src.fieldIds, sizeof d.fieldIds);
    d.largestFieldId = 0;
    for (uint32_t f = 0; f < src.fieldCount && f < DP_MAX_FIELDS; ++f)
      if (src.fieldIds[f] > d.largestFieldId) d.largestFieldId = src.fieldIds[f];
  }
  c->definitions = defs;
  c->count = DP_DEFINITIONS;
  c->withAllocator = allocator != nullptr;
  // The structure is copied, but the status and pool it points to are not, so they must outlive
  // the context's use of them.
  if (allocator != nullptr) c->allocator = *allocator;
  c->freeFn = freeFn;
  c->scalarDescriptor = nullptr;
  c->arrayDescriptor = nullptr;
  *context = c;
  return DP_RC_OK;
}

ZUK_API int dpInit(DPContext** context) { return dpInitWithAllocator(context, nullptr, nullptr); }

}  // extern "C"
