// Memory pools: first fit from a roving position over a circular, address-ordered free chain
// whose sentinel is the pool header, carving from the tail of a larger block, coalescing on
// every free. One spin lock per pool, with a backing-off wait; growth adds extents of at least
// the pool's extent size.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "foundation/lock_tracking.h"
#include "foundation/pool_internal.h"
#include "zuk_platform.h"

namespace zuk {
// Allocations of every pool, counted relaxed for the benchmarks once one of them has asked for
// the counter (ZukTestHook("PoolAllocations") turns the counting on). Until then an allocation
// only reads a flag that nothing writes, so that allocations on different threads do not all
// write one shared line; the counter has a line of its own for the same reason.
std::atomic<bool> g_countPoolAllocations{false};
alignas(64) std::atomic<uint64_t> g_poolAllocations{0};
}  // namespace zuk

using namespace zuk::pool;

namespace {

constexpr uint8_t kTrackingOn = 1;
constexpr uint8_t kTrackingOff = 2;
constexpr unsigned kMostBackoffPauses = 1024;

inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// The pool's spin lock: the word takes 1 when it was free, without bound, and 0 on release.
// A waiter only reads the word until it looks free, pausing between reads for a time that
// doubles up to kMostBackoffPauses and then giving up the processor between reads, so that
// waiters neither pull the line from the holder nor keep a preempted holder off its CPU.
void LockPool(PoolHeader* pool) {
  uint8_t mode = Relaxed(pool->tracking);
  if (mode != kTrackingOn && mode != kTrackingOff) {
    mode = zuk::ZukLockTrackingOn() ? kTrackingOn : kTrackingOff;
    SetRelaxed(pool->tracking, mode);
  }
  std::atomic_ref<uint64_t> word(pool->lock);
  unsigned pauses = 1;
  while (word.load(std::memory_order_relaxed) != 0 ||
         word.exchange(1, std::memory_order_acquire) != 0) {
    do {
      for (unsigned i = 0; i < pauses; ++i) CpuPause();
      if (pauses < kMostBackoffPauses) {
        pauses *= 2;
      } else {
        sched_yield();
      }
    } while (word.load(std::memory_order_relaxed) != 0);
  }
  if (mode == kTrackingOn) {
    StatusBlock ignored;
    GTID gtid;
    VHCurrentGTID(&ignored, &gtid);
    pool->owner = gtid.task;
  }
}

void UnlockPool(PoolHeader* pool) {
  std::atomic_ref<uint64_t>(pool->lock).store(0, std::memory_order_release);
}

constexpr uint64_t kGrowthOverhead = 184;
constexpr uint64_t kSmallestExtent = 4096;
constexpr uint64_t kLargeChainSteps = 30000;

void* ProcessAlloc(void*, uint64_t size) { return fpAllocSharedMemory(size); }
void ProcessFree(void*, void* address) { fpFreeSharedMemory(address); }

uintptr_t Next(uintptr_t node) { return Load(node + kWordLink); }
uint64_t Units(uintptr_t node) { return Load(node + kWordUnits); }

// Walks can never be longer than the pool has units; a longer walk means a damaged chain.
uint64_t WalkLimit(const PoolHeader* pool) { return Relaxed(pool->total) / kUnit + 2; }

void EnsureSentinel(PoolHeader* pool) {
  if (pool->rover != nullptr) return;
  pool->freeLink = pool;
  pool->sentinelSize = 0;
  pool->rover = pool;
}

void AddInUse(PoolHeader* pool, uint64_t bytes) {
  uint64_t now = pool->inUse + bytes;
  SetRelaxed(pool->inUse, now);
  if (now > pool->peak) SetRelaxed(pool->peak, now);
}

void SubInUse(PoolHeader* pool, uint64_t bytes) { SetRelaxed(pool->inUse, pool->inUse - bytes); }

void WriteAllocated(PoolHeader* pool, uintptr_t header, uint64_t units) {
  uintptr_t trailer = header + (units - 1) * kUnit;
  Store(header + kWordLink, Addr(pool));
  Store(header + kWordUnits, units);
  Store(header + kWordGuard, kGuardStart);
  Store(header + kWordPartner, trailer);
  Store(trailer + kWordGuard, kGuardEnd);
  Store(trailer + kWordPartner, header);
}

// Finds the node after which a block at header belongs in the address-ordered chain: the
// block lies between the node and its successor, or the node is the highest of the chain and
// the block lies above it or below the lowest. Zero for a damaged chain.
uintptr_t InsertionPoint(PoolHeader* pool, uintptr_t header) {
  uintptr_t p = Addr(pool->rover);
  uint64_t limit = WalkLimit(pool);
  for (uint64_t steps = 0; steps <= limit; ++steps) {
    uintptr_t n = Next(p);
    if (n == 0 || n == header || p == header) return 0;
    if (header > p && header < n) return p;
    if (p >= n && (header > p || header < n)) return p;
    p = n;
  }
  return 0;
}

// Links a block of the given units after p, merging it with its neighbours when they touch it
// inside the same area. The sentinel never merges.
void LinkFreeBlock(PoolHeader* pool, uintptr_t p, uintptr_t header, uint64_t units,
                   const Area& area) {
  uintptr_t sentinel = Addr(pool);
  uintptr_t n = Next(p);
  uintptr_t end = header + units * kUnit;
  if (n != sentinel && n == end && n < area.end) {
    Store(header + kWordUnits, units + Units(n));
    Store(header + kWordLink, Next(n));
  } else {
    Store(header + kWordUnits, units);
    Store(header + kWordLink, n);
  }
  if (p != sentinel && p >= area.start && p + Units(p) * kUnit == header) {
    Store(p + kWordUnits, Units(p) + Units(header));
    Store(p + kWordLink, Next(header));
  } else {
    Store(p + kWordLink, header);
  }
  pool->rover = reinterpret_cast<void*>(p);
}

// Fills the header fields, cuts the first area into pieces of the extent size and joins each
// to the free chain. A trailing piece too small for a block is left over.
bool LayOut(PoolHeader* pool, void* area, uint64_t size, uint64_t extentSize, void* context,
            ZukExtentAlloc alloc, ZukExtentFree freeFn) {
  pool->firstArea = area;
  pool->firstAreaSize = size;
  pool->total = size;
  pool->extentContext = context;
  pool->extentAlloc = alloc;
  pool->extentFree = freeFn;
  pool->extentSize = extentSize;
  RegisterPool(pool);
  const uint64_t minBlock = kMinBlockUnits * kUnit;
  uint64_t piece = extentSize == 0 ? size : std::max(extentSize, minBlock);
  char* base = static_cast<char*>(area);
  for (uint64_t offset = 0; offset < size; offset += piece) {
    uint64_t length = std::min(piece, size - offset);
    if (length < minBlock && offset > 0) break;
    if (!zuk::PoolAddArea(pool, base + offset, length)) return false;
  }
  pool->inUse = 0;
  pool->peak = 0;
  return true;
}

bool Aligned(const void* p) { return Addr(p) % alignof(PoolHeader) == 0; }

}  // namespace

namespace zuk {

bool PoolAddArea(PoolHeader* pool, void* area, uint64_t size) {
  if (pool == nullptr || area == nullptr || size < kMinBlockUnits * kUnit) return false;
  uint64_t units = size / kUnit;
  WriteAllocated(pool, Addr(area), units);
  return PoolFree(pool, static_cast<char*>(area) + kUnit) != 0;
}

PoolHeader* PoolCreate(uint64_t size, uint64_t extentSize, void* context, ZukExtentAlloc alloc,
                       ZukExtentFree freeFn) {
  if (alloc == nullptr) {
    alloc = ProcessAlloc;
    freeFn = ProcessFree;
  }
  if (freeFn == nullptr || size < kMinBlockUnits * kUnit) return nullptr;
  void* area = alloc(context, size);
  if (area == nullptr) return nullptr;
  void* memory = alloc(context, sizeof(PoolHeader));
  if (memory == nullptr || !Aligned(memory)) {
    if (memory != nullptr) freeFn(context, memory);
    freeFn(context, area);
    return nullptr;
  }
  auto* pool = static_cast<PoolHeader*>(memory);
  std::memset(pool, 0, sizeof *pool);
  if (!LayOut(pool, area, size, extentSize, context, alloc, freeFn)) {
    PoolTerm(&pool);
    return nullptr;
  }
  return pool;
}

}  // namespace zuk

extern "C" {

ZUK_API int PoolInit(void* area, uint64_t size, uint64_t extentSize, void* context,
                     ZukExtentAlloc alloc, ZukExtentFree freeFn) {
  if (area == nullptr || !Aligned(area)) return 0;
  if (size < sizeof(PoolHeader) || size - sizeof(PoolHeader) < kMinBlockUnits * kUnit) return 0;
  if (alloc == nullptr) {
    alloc = ProcessAlloc;
    freeFn = ProcessFree;
  }
  if (freeFn == nullptr) return 0;
  auto* pool = static_cast<PoolHeader*>(area);
  UnregisterPool(pool);  // a pool made again on the same memory
  std::memset(pool, 0, sizeof *pool);
  if (!LayOut(pool, pool + 1, size - sizeof(PoolHeader), extentSize, context, alloc, freeFn)) {
    PoolTerm(&pool);
    return 0;
  }
  return 1;
}

ZUK_API void* PoolAlloc(PoolHeader* pool, uint64_t size) {
  if (zuk::g_countPoolAllocations.load(std::memory_order_relaxed))
    zuk::g_poolAllocations.fetch_add(1, std::memory_order_relaxed);
  if (pool == nullptr || size == 0 || size > kLargestRequest) return nullptr;
  const uint64_t units = (size + kUnit - 1) / kUnit + kMinBlockUnits;
  LockPool(pool);
  EnsureSentinel(pool);
  const uintptr_t rover = Addr(pool->rover);
  const uint64_t limit = WalkLimit(pool);
  uintptr_t prev = rover;
  uintptr_t p = Next(prev);
  bool warned = false;
  for (uint64_t steps = 1;; ++steps) {
    if (p == 0 || steps > limit) {
      UnlockPool(pool);
      return nullptr;
    }
    if (steps > kLargeChainSteps && !warned) {
      std::fputs("\nWarning:  Free Chain is large!\n", stdout);
      std::fflush(stdout);
      warned = true;
    }
    if (Units(p) >= units) break;
    if (p == rover) {
      UnlockPool(pool);
      return nullptr;
    }
    prev = p;
    p = Next(p);
  }
  uintptr_t block;
  uint64_t have = Units(p);
  if (have == units) {
    Store(prev + kWordLink, Next(p));
    block = p;
  } else {
    Store(p + kWordUnits, have - units);
    block = p + (have - units) * kUnit;
  }
  WriteAllocated(pool, block, units);
  AddInUse(pool, units * kUnit);
  pool->rover = reinterpret_cast<void*>(prev);
  UnlockPool(pool);
  return reinterpret_cast<void*>(block + kUnit);
}

ZUK_API uint64_t PoolFree(PoolHeader* pool, void* address) {
  if (pool == nullptr || address == nullptr || Addr(address) < kUnit) return 0;
  const uintptr_t header = Addr(address) - kUnit;
  uint64_t units = 0;
  uint64_t owner = 0;
  Area area;
  LockPool(pool);
  if (!FindOwnArea(pool, header, kMinBlockUnits * kUnit, &area)) {
    UnlockPool(pool);
    if (ForeignBlock(pool, header, &owner) && owner != Addr(pool)) {
      ReportCrossLinkedFree(pool, Addr(address), owner);
    }
    return 0;
  }
  if (!IntactBlock(area, header, &units, &owner)) {
    UnlockPool(pool);
    return 0;
  }
  if (owner != Addr(pool)) {
    UnlockPool(pool);
    ReportCrossLinkedFree(pool, Addr(address), owner);
    return 0;
  }
  EnsureSentinel(pool);
  uintptr_t p = InsertionPoint(pool, header);
  if (p == 0) {
    UnlockPool(pool);
    return 0;
  }
  Store(header + kWordGuard, kGuardFree);
  Store(header + (units - 1) * kUnit + kWordGuard, kGuardFree);
  LinkFreeBlock(pool, p, header, units, area);
  SubInUse(pool, units * kUnit);
  UnlockPool(pool);
  return units;
}

ZUK_API int PoolGrow(PoolHeader* pool, uint64_t bytes) {
  if (pool == nullptr || bytes > kLargestRequest) return 0;
  const uint64_t least = bytes + kGrowthOverhead;
  LockPool(pool);
  uint64_t size = std::max({least, pool->extentSize, kSmallestExtent});
  int slot = 0;
  while (slot < ZUK_POOL_EXTENTS && pool->extents[slot] != nullptr) ++slot;
  if (slot == ZUK_POOL_EXTENTS) {
    UnlockPool(pool);
    return 0;
  }
  if (pool->extentSizes == nullptr) {
    const uint64_t tableBytes = sizeof(uint64_t) * ZUK_POOL_EXTENTS;
    auto* table = static_cast<uint64_t*>(pool->extentAlloc(pool->extentContext, tableBytes));
    if (table == nullptr) {
      UnlockPool(pool);
      return 0;
    }
    std::memset(table, 0, tableBytes);
    SetRelease(pool->extentSizes, table);
  }
  void* extent = pool->extentAlloc(pool->extentContext, size);
  if (extent == nullptr && size > least) {
    size = least;
    extent = pool->extentAlloc(pool->extentContext, size);
  }
  if (extent == nullptr) {
    UnlockPool(pool);
    return 0;
  }
  // The slot is taken before the lock is let go, so that a concurrent growth picks another.
  SetRelaxed(pool->extentSizes[slot], size);
  SetRelease(pool->extents[slot], extent);
  if (static_cast<uint64_t>(slot) >= pool->extentSlotsUsed) {
    SetRelaxed(pool->extentSlotsUsed, static_cast<uint64_t>(slot) + 1);
  }
  // Counted in use until it joins the chain, which gives back its whole units.
  SetRelaxed(pool->inUse, pool->inUse + size);
  SetRelaxed(pool->total, pool->total + size);
  UnlockPool(pool);
  if (zuk::PoolAddArea(pool, extent, size)) return 1;
  LockPool(pool);
  SubInUse(pool, size);
  SetRelaxed(pool->total, pool->total - size);
  ClearExtentSlot(pool, slot);
  UnlockPool(pool);
  pool->extentFree(pool->extentContext, extent);
  return 0;
}

ZUK_API int PoolTerm(PoolHeader** poolVar) {
  if (poolVar == nullptr || *poolVar == nullptr) return 0;
  PoolHeader* pool = *poolVar;
  UnregisterPool(pool);
  LockPool(pool);
  pool->rover = nullptr;
  for (int i = 0; i < ZUK_POOL_EXTENTS; ++i) {
    void* extent = pool->extents[i];
    if (extent == nullptr) continue;
    SetRelease(pool->extents[i], static_cast<void*>(nullptr));
    pool->extentFree(pool->extentContext, extent);
  }
  if (pool->extentSizes != nullptr) {
    uint64_t* table = pool->extentSizes;
    SetRelease(pool->extentSizes, static_cast<uint64_t*>(nullptr));
    pool->extentFree(pool->extentContext, table);
  }
  SetRelaxed(pool->extentSlotsUsed, uint64_t{0});
  if (pool->firstArea == static_cast<void*>(pool + 1)) {
    UnlockPool(pool);
    return 1;
  }
  ZukExtentFree freeFn = pool->extentFree;
  void* context = pool->extentContext;
  freeFn(context, pool->firstArea);
  freeFn(context, pool);
  return 1;
}

ZUK_API uint64_t PoolTotalMemAvail(PoolHeader* pool) {
  if (pool == nullptr) return 0;
  uint64_t total = Relaxed(pool->total);
  uint64_t inUse = Relaxed(pool->inUse);
  return total > inUse ? total - inUse : 0;
}

ZUK_API uint64_t PoolLargestFree(PoolHeader* pool) {
  if (pool == nullptr) return 0;
  LockPool(pool);
  uint64_t most = 0;
  if (pool->rover != nullptr) {
    const uint64_t limit = WalkLimit(pool);
    uintptr_t n = Next(Addr(pool));
    for (uint64_t steps = 0; n != 0 && n != Addr(pool) && steps <= limit; ++steps, n = Next(n)) {
      most = std::max(most, Units(n));
    }
  }
  UnlockPool(pool);
  // A block of u units serves a request of up to u - 2 units: its header and trailer.
  return most > kMinBlockUnits ? (most - kMinBlockUnits) * kUnit : 0;
}

ZUK_API uint64_t PoolExtentsAvail(PoolHeader* pool) {
  if (pool == nullptr) return 0;
  uint64_t free = 0;
  for (int i = 0; i < ZUK_POOL_EXTENTS; ++i) {
    if (Acquire(pool->extents[i]) == nullptr) ++free;
  }
  return free;
}

ZUK_API int fValidMemPtr(PoolHeader* pool, void* address) {
  if (address == nullptr || Addr(address) < kUnit) return 0;
  const uintptr_t header = Addr(address) - kUnit;
  uint64_t units = 0;
  uint64_t owner = 0;
  if (pool != nullptr) {
    Area area;
    LockPool(pool);
    bool own = FindOwnArea(pool, header, kMinBlockUnits * kUnit, &area);
    bool intact = own && IntactBlock(area, header, &units, &owner);
    UnlockPool(pool);
    if (own) return intact ? 1 : 0;
  }
  return ForeignBlock(pool, header, &owner) ? 1 : 0;
}

}  // extern "C"
