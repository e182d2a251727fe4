// Process memory for pools and the control table: zero-filled, fixed blocks. Small blocks come
// from the C heap, large ones straight from mmap, so that an impossible size fails with null
// (also under sanitizers, whose allocators would abort the process). A 16-byte header before
// each block says which way it came.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "zuk_platform.h"

namespace {

constexpr uint64_t kHeapBlock = 0x5A554B4845415021ull;    // block from the C heap
constexpr uint64_t kMappedBlock = 0x5A554B4D4D415021ull;  // block from mmap
// Sizes of the callers' tables and extents are 32-bit; anything larger is a size gone wrong.
constexpr uint64_t kLargest = 0xFFFFFFFFull;
constexpr uint64_t kHeapLimit = uint64_t{1} << 20;

struct alignas(16) BlockHeader {
  uint64_t kind;
  uint64_t length;  // of the whole block, header included
};
static_assert(sizeof(BlockHeader) == 16, "blocks stay 16-byte aligned");

}  // namespace

extern "C" {

ZUK_API void* fpAllocSharedMemory(uint64_t size) {
  if (size == 0 || size > kLargest) return nullptr;
  const uint64_t length = size + sizeof(BlockHeader);
  BlockHeader* block;
  if (length <= kHeapLimit) {
    block = static_cast<BlockHeader*>(calloc(1, length));
    if (block == nullptr) return nullptr;
    block->kind = kHeapBlock;
  } else {
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    block = static_cast<BlockHeader*>(p);
    block->kind = kMappedBlock;
  }
  block->length = length;
  return block + 1;
}

ZUK_API int fpFreeSharedMemory(void* address) {
  if (address == nullptr) return 0;
  BlockHeader* block = static_cast<BlockHeader*>(address) - 1;
  switch (block->kind) {
    case kHeapBlock:
      block->kind = 0;
      free(block);
      return 1;
    case kMappedBlock:
      block->kind = 0;
      munmap(block, block->length);
      return 1;
    default:
      return 0;  // not a block of this allocator
  }
}

}  // extern "C"
