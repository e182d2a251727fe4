// Where pool memory lies and whether an address holds an intact block. Every free checks the
// block's header against the areas of its pool (or, for a foreign address, of any live pool)
// before it reads a word, so a wild or damaged pointer is refused instead of followed.
#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "foundation/pool_internal.h"
#include "zuk_log.h"
#include "zuk_platform.h"

namespace zuk::pool {

namespace {

// The live pools of the process, linked through their headers.
std::mutex g_registryLock;
PoolHeader* g_firstPool = nullptr;

// The caller holds g_registryLock. Only addresses are compared, so pool is never dereferenced.
bool Listed(const PoolHeader* pool) {
  for (PoolHeader* p = g_firstPool; p != nullptr; p = p->nextPool) {
    if (p == pool) return true;
  }
  return false;
}

// Compares by subtraction because address + bytes could wrap. With start 0x1000, size 0x100,
// address 0x10F0 and bytes 0x20, only 0x10 bytes remain after the offset, so the range is refused.
bool Within(uintptr_t start, uint64_t size, uintptr_t address, uint64_t bytes) {
  if (start == 0 || address < start) return false;
  uint64_t offset = address - start;
  return offset <= size && bytes <= size - offset;
}

}  // namespace

bool FindOwnArea(const PoolHeader* pool, uintptr_t address, uint64_t bytes, Area* area) {
  uintptr_t first = Addr(Relaxed(pool->firstArea));
  uint64_t firstSize = Relaxed(pool->firstAreaSize);
  if (Within(first, firstSize, address, bytes)) {
    *area = Area{first, first + firstSize};
    return true;
  }
  uint64_t* sizes = Acquire(pool->extentSizes);
  uint64_t used = Relaxed(pool->extentSlotsUsed);
  if (sizes == nullptr) return false;
  // extentSlotsUsed is a high mark that ClearExtentSlot does not lower, so an empty slot may lie
  // below filled ones and is passed over.
  for (uint64_t i = 0; i < used && i < ZUK_POOL_EXTENTS; ++i) {
    // PoolGrow stores the size before it releases the extent pointer, so a non-zero pointer read
    // here comes with its size.
    uintptr_t extent = Addr(Acquire(pool->extents[i]));
    if (extent == 0) continue;
    uint64_t size = Relaxed(sizes[i]);
    if (Within(extent, size, address, bytes)) {
      *area = Area{extent, extent + size};
      return true;
    }
  }
  return false;
}

// Each check makes the next read possible: room for two units before the header is loaded, a
// bounded size before the trailer is. units and owner are written only on success.
bool IntactBlock(const Area& area, uintptr_t header, uint64_t* units, uint64_t* owner) {
  if (header < area.start || header > area.end || area.end - header < kMinBlockUnits * kUnit) {
    return false;
  }
  if (Load(header + kWordGuard) != kGuardStart) return false;
  uint64_t u = Load(header + kWordUnits);
  if (u < kMinBlockUnits || u > (area.end - header) / kUnit) return false;
  uintptr_t trailer = header + (u - 1) * kUnit;
  if (Load(header + kWordPartner) != trailer) return false;
  if (Load(trailer + kWordGuard) != kGuardEnd) return false;
  if (Load(trailer + kWordPartner) != header) return false;
  *units = u;
  *owner = Load(header + kWordLink);
  return true;
}

// The lock is held while blocks are read, which makes UnregisterPool and ClearExtentSlot wait
// before an extent can be freed. A null notThis searches every pool. owner is the block's own
// word, not the pool whose area matched.
bool ForeignBlock(const PoolHeader* notThis, uintptr_t header, uint64_t* owner) {
  std::lock_guard<std::mutex> g(g_registryLock);
  for (PoolHeader* p = g_firstPool; p != nullptr; p = p->nextPool) {
    if (p == notThis) continue;
    Area area;
    uint64_t units;
    if (FindOwnArea(p, header, kMinBlockUnits * kUnit, &area) &&
        IntactBlock(area, header, &units, owner)) {
      return true;
    }
  }
  return false;
}

void RegisterPool(PoolHeader* pool) {
  std::lock_guard<std::mutex> g(g_registryLock);
  if (Listed(pool)) return;
  pool->prevPool = nullptr;
  pool->nextPool = g_firstPool;
  if (g_firstPool != nullptr) g_firstPool->prevPool = pool;
  g_firstPool = pool;
}

void UnregisterPool(PoolHeader* pool) {
  std::lock_guard<std::mutex> g(g_registryLock);
  // PoolInit calls this on memory that may never have been a pool, so the links are not read
  // unless the pool is listed.
  if (!Listed(pool)) return;
  if (pool->prevPool != nullptr) {
    pool->prevPool->nextPool = pool->nextPool;
  } else {
    g_firstPool = pool->nextPool;
  }
  if (pool->nextPool != nullptr) pool->nextPool->prevPool = pool->prevPool;
  pool->nextPool = nullptr;
  pool->prevPool = nullptr;
}

bool IsLivePool(const void* address) {
  std::lock_guard<std::mutex> g(g_registryLock);
  return Listed(static_cast<const PoolHeader*>(address));
}

// Waits for a ForeignBlock walk to end before the caller frees the extent. PoolGrow calls it with
// the pool's lock held, so code under g_registryLock must not take a pool lock.
void ClearExtentSlot(PoolHeader* pool, int slot) {
  std::lock_guard<std::mutex> g(g_registryLock);
  SetRelease(pool->extents[slot], static_cast<void*>(nullptr));
  if (pool->extentSizes != nullptr) SetRelaxed(pool->extentSizes[slot], uint64_t{0});
}

void ReportCrossLinkedFree(const PoolHeader* pool, uintptr_t data, uint64_t owner) {
  char inner[64];
  std::snprintf(inner, sizeof inner, "Cross Linking Free for 0x%016" PRIXPTR, data);
  char line[192];
  std::snprintf(line, sizeof line, "ZUK00526E SEVERE ERROR - \"%s\" - (0x%08X, 0x%08X, 0x%08X)",
                inner, 257u, static_cast<uint32_t>(Addr(pool)), static_cast<uint32_t>(owner));
  StatusBlock ignored;
  VHConsole(&ignored, line);
}

}  // namespace zuk::pool
