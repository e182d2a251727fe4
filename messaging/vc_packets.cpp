// Transport packets: a data area 800 bytes into a block of the control pool whose header
// carries "!PKT", the block length (twice) and the data length. The blocks handed out are
// remembered, so that freeing any other address reads nothing in front of it.
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "messaging/vc_internal.h"
#include "zuk_storage.h"

using namespace zuk::vc;

namespace {

constexpr uint64_t kHeader = 800;
constexpr uint64_t kMaxData = 1ull << 40;

std::mutex& packetLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::unordered_set<const void*>& packets() {
  static auto* s = new std::unordered_set<const void*>;
  return *s;
}

void putWord(uint8_t* block, size_t offset, uint64_t v) { std::memcpy(block + offset, &v, 8); }

}  // namespace

extern "C" {

ZUK_API int VCMsgAlloc(StatusBlock* st, uint64_t* service, void** data, uint64_t length,
                       const void* word) {
  enter(st);
  if (service == nullptr) return fail(st, ZUK_VC_MISSING(2));
  if (data == nullptr) return fail(st, ZUK_VC_MISSING(3));
  if (word == nullptr) return fail(st, ZUK_VC_MISSING(5));
  *data = nullptr;
  if (length > kMaxData) return fail(st, ZUK_VC_NO_STORAGE);
  uint64_t size = length + kHeader;
  StatusBlock as;
  auto* block = static_cast<uint8_t*>(ASMemAlloc(&as, size));
  if (block == nullptr) {
    *st = as;
    return 0;
  }
  std::memset(block, 0, kHeader);
  std::memcpy(block + 64, "!PKT", 4);
  putWord(block, 72, size);
  putWord(block, 80, size);
  putWord(block, 784, length);
  try {
    std::lock_guard g(packetLock());
    packets().insert(block);
  } catch (...) {
    ASMemFree(&as, block);
    return fail(st, ZUK_VC_NO_STORAGE);
  }
  *data = block + kHeader;
  return 1;
}

ZUK_API int VCMsgFree(StatusBlock* st, void** data, uint64_t unused, const void* word) {
  (void)unused;
  enter(st);
  if (data == nullptr) return fail(st, ZUK_VC_MISSING(2));
  if (word == nullptr) return fail(st, ZUK_VC_MISSING(4));
  auto address = reinterpret_cast<uintptr_t>(*data);
  if (address < kHeader) return 0;
  auto* block = reinterpret_cast<uint8_t*>(address - kHeader);
  {
    std::lock_guard g(packetLock());
    if (packets().count(block) == 0 || std::memcmp(block + 64, "!PKT", 4) != 0) return 0;
    packets().erase(block);
  }
  std::memset(block + 64, 0, 8);
  StatusBlock fs;
  ASMemFree(&fs, block);
  *data = nullptr;
  return 1;
}

}  // extern "C"
