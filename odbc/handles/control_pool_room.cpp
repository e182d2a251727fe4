// Growth of the control pool ahead of the handler tasks and sessions of the connections.
#include "odbc/handles/control_pool_room.h"

#include <algorithm>
#include <atomic>

#include "odbc/api/frame.h"
#include "zuk_cvt.h"
#include "zuk_storage.h"

namespace zuk::odbc {

namespace {

constexpr const char* kMember = "control_pool_room";
// The first extents add 1 MB each; every further 32 extents double the step (up to 64 MB), so
// that the 256 extent slots of the pool carry far more than the memory of a process holds.
constexpr uint64_t kFirstGrowth = 1024 * 1024;
constexpr uint64_t kExtentsPerStep = 32;
constexpr uint64_t kLargestStepShift = 6;

uint64_t NextGrowth(const PoolHeader* pool) {
  uint64_t used = ZUK_POOL_EXTENTS - PoolExtentsAvail(const_cast<PoolHeader*>(pool));
  return kFirstGrowth << std::min(used / kExtentsPerStep, kLargestStepShift);
}

}  // namespace

bool MakeControlPoolRoom() {
  PoolHeader* pool = ZukControlPool();
  if (pool == nullptr || CTABLE == nullptr) return false;
  if (PoolLargestFree(pool) >= kControlPoolRoom) return true;
  StatusBlock st;
  uint64_t growth = NextGrowth(pool);
  // Without memory for a large step, one just large enough for the room still helps.
  if (VHGrowVectorTable(&st, &CTABLE, growth) == 0) {
    growth = kControlPoolRoom;
    if (VHGrowVectorTable(&st, &CTABLE, growth) == 0) {
      TraceF(8, kMember, __LINE__, "The control pool could not grow by %llu bytes",
             static_cast<unsigned long long>(growth));
      return false;
    }
  }
  // The table's size word follows the pool, so that the pool figures stay right; a size of 0
  // (no message pool configured) stays 0.
  std::atomic_ref<uint64_t> size(CTABLE->slot[CVT_SLOT_SIZE]);
  uint64_t seen = size.load(std::memory_order_relaxed);
  while (seen != 0 && !size.compare_exchange_weak(seen, seen + growth, std::memory_order_relaxed)) {
  }
  TraceF(3, kMember, __LINE__, "The control pool grew by %llu bytes",
         static_cast<unsigned long long>(growth));
  return true;
}

}  // namespace zuk::odbc
