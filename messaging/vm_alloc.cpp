// Messages as blocks of storage: allocation from the control pool or a caller's pool with the
// header laid out for sending, release, and the replacement of a receive buffer by a larger
// one from the pool that owns it (so a block always goes back to the pool it came from).
#include <algorithm>
#include <cstring>

#include "messaging/vm_internal.h"

namespace zuk::vm {
namespace {

constexpr uint64_t kLargestTotal = 0xFFFFFFFFull;  // the total length is a 32-bit word

// The block for a message of the given parts, or null with the storage status.
void* allocateBlock(StatusBlock* st, PoolHeader* pool, uint64_t part1, uint64_t part2) {
  if (part1 > kLargestTotal || part2 > kLargestTotal ||
      ZUK_MSG1_SIZE + part1 + part2 > kLargestTotal) {
    uint64_t asked = std::min<uint64_t>(ZUK_MSG1_SIZE + part1 + part2, kLargestTotal);
    fail(st, ZUK_RC_ERROR, ZUK_SPCRC(ZUK_COMP_STORAGE, 1), asked, 0);
    st->usFlags = 0x0008;
    return nullptr;
  }
  uint64_t size = ZUK_MSG1_SIZE + part1 + part2;
  return pool == nullptr ? ASMemAlloc(st, size) : ASPoolAlloc(st, pool, size);
}

MSG1* layOut(void* block, uint64_t part1, uint64_t part2) {
  auto* m = static_cast<MSG1*>(block);
  std::memset(m, 0, sizeof(MSG1));
  m->ulTotalLength = static_cast<uint32_t>(ZUK_MSG1_SIZE + part1 + part2);
  std::memcpy(m->cEyeCatcher, "MSG1", 4);  // its terminating zero is the first tag byte
  m->ulPutMode = ZUK_MSG1_PUTMODE_ALLOC;
  m->ulPart1Offset = ZUK_MSG1_SIZE;
  m->ulPart1Length = static_cast<uint32_t>(part1);
  m->ulPart2Offset = static_cast<uint32_t>(ZUK_MSG1_SIZE + part1);
  m->ulPart2Length = static_cast<uint32_t>(part2);
  m->ulVersion = ZUK_MSG1_VERSION;
  return m;
}

}  // namespace

int replaceBuffer(StatusBlock* st, MSG1** message, uint64_t keep, uint64_t size) {
  PoolHeader* owner = PoolOwnerOf(*message);
  if (owner == nullptr) return fail(st, ZUK_RC_SEVERE, ZUK_VM_NO_BUFFER, size, 0);
  const bool control = owner == ZukControlPool();
  StatusBlock as;
  void* fresh = control ? ASMemAlloc(&as, size) : ASPoolAlloc(&as, owner, size);
  if (fresh == nullptr) return fail(st, ZUK_RC_SEVERE, ZUK_VM_NO_BUFFER, size, 0);
  std::memcpy(fresh, *message, std::min(keep, size));
  if (control)
    ASMemFree(&as, *message);
  else
    ASPoolFree(&as, owner, *message);
  *message = static_cast<MSG1*>(fresh);
  return 1;
}

}  // namespace zuk::vm

using namespace zuk::vm;

extern "C" {

ZUK_API MSG1* VMAlloc(StatusBlock* st, uint64_t part1Length, uint64_t part2Length) {
  enter(st);
  void* block = allocateBlock(st, nullptr, part1Length, part2Length);
  return block != nullptr ? layOut(block, part1Length, part2Length) : nullptr;
}

ZUK_API MSG1* VMPoolAlloc(StatusBlock* st, PoolHeader* pool, uint64_t part1Length,
                          uint64_t part2Length) {
  enter(st);
  void* block = allocateBlock(st, pool, part1Length, part2Length);
  return block != nullptr ? layOut(block, part1Length, part2Length) : nullptr;
}

ZUK_API int VMPoolFree(StatusBlock* st, PoolHeader* pool, void* message) {
  enter(st);
  return message != nullptr ? ASPoolFree(st, pool, message) : 0;
}

ZUK_API int VMFree(StatusBlock* st, void* message) {
  enter(st);
  return message != nullptr ? ASMemFree(st, message) : 0;
}

ZUK_API int VNFree(StatusBlock* st, void* message) {
  return VMFree(st, message);
}

}  // extern "C"
