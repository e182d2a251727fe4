// The older message form: allocation of a message behind its 12-byte header, and the
// conversion of the header and of the fixed words of the known kinds between host order and
// the big-endian order of the network.
#include <cstring>

#include "messaging/wire_bytes.h"
#include "zuk_cdc.h"

namespace {

// The fixed part of a kind: its 32-bit words from the start, then its 16-bit halves.
struct FixedPart {
  int32_t kind;
  uint32_t words;
  uint32_t halves;
};
constexpr FixedPart kFixed[] = {
    {VN_KIND_HEADER, 3, 0}, {VN_KIND_1001, 4, 0}, {VN_KIND_1002, 3, 0}, {VN_KIND_1013, 5, 2}};

const FixedPart* fixedPartOf(int32_t kind) {
  for (const FixedPart& f : kFixed)
    if (f.kind == kind) return &f;
  return nullptr;
}

void toNetwork(uint8_t* m, const FixedPart& f) {
  for (uint32_t i = 0; i < f.words; ++i) zuk::wire::hostToNet32(m + 4 * i);
  for (uint32_t i = 0; i < f.halves; ++i) zuk::wire::hostToNet16(m + 4 * f.words + 2 * i);
}

}  // namespace

extern "C" {

ZUK_API void* VNAlloc(StatusBlock* st, uint64_t part1Length, uint64_t part2Length) {
  constexpr uint64_t kLimit = UINT64_MAX / 2;  // far above any pool; keeps the sum exact
  if (part1Length > kLimit || part2Length > kLimit - part1Length - VN_HEADER_SIZE) {
    // What ASMemAlloc reports for a request no pool can serve.
    ZukStatusSet(st, ZUK_RC_ERROR, 0x0008, 0x005E0001u, 0xFFFFFFFFu, 0);
    return nullptr;
  }
  const uint64_t total = VN_HEADER_SIZE + part1Length + part2Length;
  void* m = ASMemAlloc(st, total);
  if (m != nullptr) std::memset(m, 0, total);
  return m;
}

ZUK_API int VNEncode(StatusBlock* /*status*/, void* message, int32_t kind) {
  const FixedPart* f = kind < 0 ? fixedPartOf(-kind) : nullptr;
  if (message == nullptr || f == nullptr) return 0;
  toNetwork(static_cast<uint8_t*>(message), *f);
  return 1;
}

ZUK_API int VNDecode(StatusBlock* st, void* message, int32_t kind) {
  if (message == nullptr) return 0;
  switch (kind) {
    case VN_KIND_HEADER:
      for (uint32_t i = 0; i < 3; ++i) zuk::wire::netToHost32(static_cast<uint8_t*>(message) + 4 * i);
      return 1;
    case VN_KIND_1001:
    case VN_KIND_1002:
    case VN_KIND_1013:
      return 1;
    default:
      if (st != nullptr) ZukStatusSet(st, ZUK_RC_SEVERE, 1, VN_UNKNOWN_KIND, 0, 0);
      return 0;
  }
}

}  // extern "C"
