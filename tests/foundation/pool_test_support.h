// Helpers of the pool tests: a view of a pool's free chain, a control table for the length of
// a test, and an extent allocator that counts what it hands out and can be told to refuse.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "zuk_cvt.h"
#include "zuk_storage.h"

namespace zuktest {

struct FreeBlock {
  uintptr_t at;
  uint64_t units;
  bool operator==(const FreeBlock&) const = default;
};

inline uint64_t Word(uintptr_t address) {
  uint64_t v;
  std::memcpy(&v, reinterpret_cast<const void*>(address), sizeof v);
  return v;
}

// The free blocks of the pool in chain order, without the sentinel (the header itself).
inline std::vector<FreeBlock> FreeChain(const PoolHeader* pool) {
  std::vector<FreeBlock> out;
  uintptr_t sentinel = reinterpret_cast<uintptr_t>(pool);
  if (pool->rover == nullptr) return out;
  for (uintptr_t p = Word(sentinel); p != sentinel && p != 0; p = Word(p)) {
    out.push_back(FreeBlock{p, Word(p + 8)});
    if (out.size() > 10000000) break;
  }
  return out;
}

inline uint64_t BlockUnits(const void* data) {
  return Word(reinterpret_cast<uintptr_t>(data) - 32 + 8);
}

// The process's control table, created for one test and released after it.
class ControlTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StatusBlock st;
    ASSERT_EQ(CTABLE, nullptr);
    ASSERT_EQ(VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"), 1);
  }
  void TearDown() override {
    StatusBlock st;
    while (CTABLE != nullptr) VHUnLoadVectorTable(&st, &CTABLE, nullptr);
  }
  PoolHeader* control() { return ZukControlPool(); }
};

// An extent allocator over the process heap that records live blocks and may refuse requests
// of at least a given size, or every request after a number of successes.
struct CountingAllocator {
  std::mutex lock;
  std::set<void*> live;
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> refuseFrom{UINT64_MAX};
  std::atomic<int64_t> successesLeft{INT64_MAX};
  std::vector<uint64_t> sizes;

  static void* Alloc(void* self, uint64_t size) {
    auto* a = static_cast<CountingAllocator*>(self);
    a->calls++;
    if (size >= a->refuseFrom || a->successesLeft.fetch_sub(1) <= 0) return nullptr;
    void* p = std::calloc(1, size);
    std::lock_guard<std::mutex> g(a->lock);
    a->live.insert(p);
    a->sizes.push_back(size);
    return p;
  }
  static void Free(void* self, void* address) {
    auto* a = static_cast<CountingAllocator*>(self);
    {
      std::lock_guard<std::mutex> g(a->lock);
      EXPECT_EQ(a->live.erase(address), 1u) << "freed a block it did not hand out";
    }
    std::free(address);
  }
  size_t liveCount() {
    std::lock_guard<std::mutex> g(lock);
    return live.size();
  }
};

}  // namespace zuktest
