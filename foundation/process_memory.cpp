// Process memory: the zero-filled, fixed blocks behind the control table and the extents of
// pools that have no allocator of their own. Sizes are checked before the heap is asked, so a
// zero or absurd request yields null instead of a heap diagnostic.
#include <cstdlib>

#include "zuk_platform.h"

namespace {

// Larger requests than any table or extent of the system can need (sizes are 32-bit).
constexpr uint64_t kLargestBlock = 0xFFFFFFFFull;

}  // namespace

extern "C" {

ZUK_API void* fpAllocSharedMemory(uint64_t size) {
  if (size == 0 || size > kLargestBlock) return nullptr;
  return std::calloc(1, static_cast<size_t>(size));
}

ZUK_API int fpFreeSharedMemory(void* address) {
  if (address == nullptr) return 0;
  std::free(address);
  return 1;
}

}  // extern "C"
