// Storage services: the status-block front of the pools. ASMemAlloc and ASMemFree serve every
// component from the control pool; ASPool* work on a given pool, growing it once when a
// request finds no room. Sizes are rounded in 64 bits and must stay 32-bit quantities.
#include "foundation/pool_internal.h"
#include "zuk_cvt.h"
#include "zuk_log.h"

namespace {

constexpr uint32_t kStorageExhausted = ZUK_SPCRC(ZUK_COMP_STORAGE, 1);
constexpr uint16_t kExhaustedFlags = 8;
constexpr int kGrowthTries = 16;  // growths of a full pool for one allocation, at most

uint32_t Clip32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

void Exhausted(StatusBlock* status, uint64_t asked, uint64_t freeBytes) {
  ZukStatusSet(status, ZUK_RC_ERROR, kExhaustedFlags, kStorageExhausted, Clip32(asked),
               Clip32(freeBytes));
}

// The size rounded up to a multiple of 8; fits tells whether that is still a 32-bit size.
uint64_t Rounded(uint64_t size, bool* fits) {
  uint64_t r = size > zuk::pool::kLargestRequest ? size : (size + 7) & ~uint64_t{7};
  *fits = r <= zuk::pool::kLargestRequest;
  return r;
}

void* FromParentPool(void* parent, uint64_t size) {
  return PoolAlloc(static_cast<PoolHeader*>(parent), size);
}
void ToParentPool(void* parent, void* address) {
  PoolFree(static_cast<PoolHeader*>(parent), address);
}

}  // namespace

extern "C" {

ZUK_API void* ASMemAlloc(StatusBlock* status, uint64_t size) {
  ZukStatusClear(status);
  PoolHeader* pool = ZukControlPool();
  if (pool == nullptr) return nullptr;
  bool fits;
  uint64_t rounded = Rounded(size, &fits);
  void* block = fits ? PoolAlloc(pool, rounded) : nullptr;
  if (block == nullptr) Exhausted(status, rounded, PoolTotalMemAvail(pool));
  return block;
}

ZUK_API int ASMemFree(StatusBlock* status, void* address) {
  ZukStatusClear(status);
  PoolHeader* pool = ZukControlPool();
  if (pool == nullptr) return 0;
  if (PoolFree(pool, address) != 0) return 1;
  StatusBlock console;
  VHConsole(&console, "Unable to free memory, possible corruption!");
  return 0;
}

ZUK_API void* ASPoolAlloc(StatusBlock* status, PoolHeader* pool, uint64_t size) {
  ZukStatusClear(status);
  if (pool == nullptr) {
    ZukStatusSet(status, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, kStorageExhausted, Clip32(size), 0);
    return nullptr;
  }
  bool fits;
  uint64_t rounded = Rounded(size, &fits);
  void* block = nullptr;
  if (fits && rounded != 0) {
    block = PoolAlloc(pool, rounded);
    // A growth adds just the room asked for, and another thread's allocation may take it before
    // this one gets to it: the pool grows again then, a few times, before storage counts as
    // exhausted.
    for (int growth = 0; block == nullptr && growth < kGrowthTries && PoolGrow(pool, rounded); ++growth) {
      block = PoolAlloc(pool, rounded);
    }
  }
  if (block == nullptr) Exhausted(status, rounded, PoolTotalMemAvail(pool));
  return block;
}

ZUK_API int ASPoolFree(StatusBlock* status, PoolHeader* pool, void* address) {
  ZukStatusClear(status);
  if (pool == nullptr) return 0;
  return PoolFree(pool, address) != 0 ? 1 : 0;
}

ZUK_API PoolHeader* ASPoolCreate(StatusBlock* status, uint64_t size, uint64_t extentSize,
                                 void* parent, ZukExtentAlloc alloc, ZukExtentFree freeFn) {
  ZukStatusClear(status);
  void* context = parent;
  if (parent == nullptr) {
    context = ZukControlPool();
    alloc = FromParentPool;
    freeFn = ToParentPool;
  }
  PoolHeader* pool = nullptr;
  if (size <= zuk::pool::kLargestRequest && context != nullptr) {
    pool = zuk::PoolCreate(size, extentSize, context, alloc, freeFn);
  }
  if (pool == nullptr) {
    bool parentIsPool = context != nullptr && zuk::pool::IsLivePool(context);
    Exhausted(status, size, parentIsPool ? PoolTotalMemAvail(static_cast<PoolHeader*>(context)) : 0);
  }
  return pool;
}

ZUK_API int ASPoolDestroy(StatusBlock* status, PoolHeader** pool) {
  ZukStatusClear(status);
  if (pool == nullptr || *pool == nullptr) return 0;
  int ended = PoolTerm(pool);
  if (ended == 1) *pool = nullptr;
  return ended;
}

ZUK_API uint64_t ASGetFreeMemory(StatusBlock* status) {
  ZukStatusClear(status);
  return PoolTotalMemAvail(ZukControlPool());
}

ZUK_API uint64_t ASGetPoolMemory(StatusBlock* status, PoolHeader* pool) {
  ZukStatusClear(status);
  return PoolTotalMemAvail(pool);
}

}  // extern "C"
