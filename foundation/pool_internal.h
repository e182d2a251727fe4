// What the pool files share: the 32-byte unit layout of blocks, word access to units, the
// areas a pool owns, and the process's list of live pools through which a free of a foreign
// or wild address is checked before memory is read.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#include "zuk_storage.h"

namespace zuk::pool {

constexpr uint64_t kUnit = ZUK_POOL_UNIT;
// The smallest block: a header unit and a trailer unit.
constexpr uint64_t kMinBlockUnits = 2;
// Requests are 32-bit quantities.
constexpr uint64_t kLargestRequest = 0xFFFFFFFFull;

// Word offsets inside a unit. A block's header unit: owner pool (on the free chain: the link
// to the next free block), size in units, guard, trailer address. Its trailer unit: two words
// the pool does not read, guard, header address.
constexpr uintptr_t kWordLink = 0;
constexpr uintptr_t kWordUnits = 8;
constexpr uintptr_t kWordGuard = 16;
constexpr uintptr_t kWordPartner = 24;

constexpr uint64_t GuardWord(const char (&text)[5]) {
  return std::bit_cast<uint64_t>(std::array<char, 8>{text[0], text[1], text[2], text[3], 0, 0, 0, 0});
}
constexpr uint64_t kGuardStart = GuardWord("STRT");
constexpr uint64_t kGuardEnd = GuardWord(" END");
constexpr uint64_t kGuardFree = GuardWord("FREE");

// Unit words are read and written bytewise-safe: the same memory is seen as a pool header
// (the sentinel), a free block or an allocated block over its life.
inline uint64_t Load(uintptr_t address) {
  uint64_t v;
  std::memcpy(&v, reinterpret_cast<const void*>(address), sizeof v);
  return v;
}
inline void Store(uintptr_t address, uint64_t v) {
  std::memcpy(reinterpret_cast<void*>(address), &v, sizeof v);
}

// Header fields that other threads may read without the pool's lock.
template <typename T>
inline T Relaxed(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
inline void SetRelaxed(T& field, T v) {
  std::atomic_ref<T>(field).store(v, std::memory_order_relaxed);
}
template <typename T>
inline T Acquire(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
}
template <typename T>
inline void SetRelease(T& field, T v) {
  std::atomic_ref<T>(field).store(v, std::memory_order_release);
}

inline uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A piece of memory that a pool manages: its first area or one extent.
struct Area {
  uintptr_t start = 0;
  uintptr_t end = 0;
};

// The area of this pool that holds [address, address + bytes); the caller holds the lock.
bool FindOwnArea(const PoolHeader* pool, uintptr_t address, uint64_t bytes, Area* area);

// Checks the block whose header unit is at header inside area: both guards intact, the
// trailer where the size puts it, header and trailer naming each other. Gives the size in
// units and the owner word.
bool IntactBlock(const Area& area, uintptr_t header, uint64_t* units, uint64_t* owner);

// For an address outside the given pool: looks for an intact block at it in the areas of any
// live pool. Nothing is read unless the header lies in such an area.
bool ForeignBlock(const PoolHeader* notThis, uintptr_t header, uint64_t* owner);

// The process's list of live pools.
void RegisterPool(PoolHeader* pool);
void UnregisterPool(PoolHeader* pool);
bool IsLivePool(const void* address);
// Empties an extent slot so that no concurrent look-up reads the extent after it is freed.
void ClearExtentSlot(PoolHeader* pool, int slot);

// Prints the console line of a free into the wrong pool.
void ReportCrossLinkedFree(const PoolHeader* pool, uintptr_t data, uint64_t owner);

}  // namespace zuk::pool

namespace zuk {

// A pool whose header is a block of its own: the first area of size bytes and the header come
// from the allocator (process memory without one). Null when memory or the layout fails.
PoolHeader* PoolCreate(uint64_t size, uint64_t extentSize, void* context, ZukExtentAlloc alloc,
                       ZukExtentFree freeFn);

// Joins an area to the pool's free chain as one block; false for a null pool or an area too
// small to hold a block.
bool PoolAddArea(PoolHeader* pool, void* area, uint64_t size);

}  // namespace zuk
