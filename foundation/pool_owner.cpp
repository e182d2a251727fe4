// Which pool owns a block: the receive routines that replace a caller's message by a larger one
// allocate the replacement from the pool of the old block and free the old block there, so a
// block never goes back to a pool that did not hand it out.
#include "foundation/pool_internal.h"

extern "C" {

ZUK_API PoolHeader* PoolOwnerOf(const void* address) {
  using namespace zuk::pool;
  if (address == nullptr || Addr(address) < kUnit) return nullptr;
  uint64_t owner = 0;
  if (!ForeignBlock(nullptr, Addr(address) - kUnit, &owner)) return nullptr;
  return IsLivePool(reinterpret_cast<const void*>(owner)) ? reinterpret_cast<PoolHeader*>(owner)
                                                          : nullptr;
}

}  // extern "C"
