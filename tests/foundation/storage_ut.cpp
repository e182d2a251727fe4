// Storage services over the control pool and given pools: rounding, the storage-exhausted
// status, growth on a full pool, refused frees and their console lines, pools made from the
// control pool or from a parent's allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pool_test_support.h"
#include "zuk_storage.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using zuktest::BlockUnits;
using zuktest::ControlTableTest;
using zuktest::CountingAllocator;
using zuktest::FreeChain;

constexpr uint32_t kExhausted = 0x005E0001;

// In the failures below, d0 is the size asked for and d1 the free bytes of the pool that should
// have supplied it.
void ExpectStatus(const StatusBlock& st, uint16_t rc, uint16_t flags, uint32_t spc, uint32_t d0,
                  uint32_t d1) {
  EXPECT_EQ(st.usGenRC, rc);
  EXPECT_EQ(st.usFlags, flags);
  EXPECT_EQ(st.SpcRC, spc);
  EXPECT_EQ(st.ulData[0], d0);
  EXPECT_EQ(st.ulData[1], d1);
}

// A cleared status still carries 0x7FFF in its flags; a test for zero flags would not recognise
// it.
void ExpectCleared(const StatusBlock& st) { ExpectStatus(st, 0, 0x7FFF, 0, 0, 0); }

// This test needs a process without a control table, so it relies on other tests in the program
// unloading theirs.
TEST(StorageWithoutTable, ServicesReportNothingToServe) {
  ASSERT_EQ(CTABLE, nullptr);
  StatusBlock st;
  int x = 0;
  CaptureStdout();
  EXPECT_EQ(ASMemAlloc(&st, 100), nullptr);
  ExpectCleared(st);
  EXPECT_EQ(ASMemFree(&st, &x), 0);
  ExpectCleared(st);
  // Without a table the refused free prints nothing, unlike the refused frees with a table loaded.
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(ASGetFreeMemory(&st), 0u);
  EXPECT_EQ(ZukControlPool(), nullptr);
  // A pool from the control pool needs a control table.
  EXPECT_EQ(ASPoolCreate(&st, 4096, 0, nullptr, nullptr, nullptr), nullptr);
  ExpectStatus(st, 8, 8, kExhausted, 4096, 0);
}

using Storage = ControlTableTest;

TEST_F(Storage, MemAllocRoundsToEightBytesFromTheControlPool) {
  StatusBlock st;
  uint64_t before = ASGetFreeMemory(&st);
  EXPECT_EQ(before, 1045192u);
  // 25 rounds up to 32 bytes. The counts fit 64 bytes of bookkeeping per block: 32 + 64 = 96 is 3
  // units of 32, and 40 + 64 = 104 needs 4.
  void* p = ASMemAlloc(&st, 25);  // 32 bytes: 3 units
  ASSERT_NE(p, nullptr);
  ExpectCleared(st);
  EXPECT_EQ(BlockUnits(p), 3u);
  EXPECT_EQ(fValidMemPtr(control(), p), 1);
  void* q = ASMemAlloc(&st, 33);  // 40 bytes: 4 units
  EXPECT_EQ(BlockUnits(q), 4u);
  EXPECT_EQ(ASGetFreeMemory(&st), before - 7 * 32);
  EXPECT_EQ(ASMemFree(&st, p), 1);
  EXPECT_EQ(ASMemFree(&st, q), 1);
  ExpectCleared(st);
  EXPECT_EQ(ASGetFreeMemory(&st), before);
  // One entry in the free chain shows that both blocks joined up again with the space around them.
  EXPECT_EQ(FreeChain(control()).size(), 1u);
}

TEST_F(Storage, MemAllocWithoutRoomFailsWithoutGrowing) {
  StatusBlock st;
  EXPECT_EQ(ASMemAlloc(&st, 2000000), nullptr);
  ExpectStatus(st, 8, 8, kExhausted, 2000000, 1045192);
  // ASMemAlloc does not enlarge the control pool: all 256 extents are still available after the
  // failure.
  EXPECT_EQ(PoolExtentsAvail(control()), 256u);
  EXPECT_EQ(ASMemAlloc(&st, 0), nullptr);
  ExpectStatus(st, 8, 8, kExhausted, 0, 1045192);
}

TEST_F(Storage, SizesPastThirtyTwoBitsAreExhaustedStorage) {
  StatusBlock st;
  struct Case {
    uint64_t size;
    uint32_t reported;
  };
  // 0xFFFFFFF8 is a multiple of 8 and is reported as it is. 0xFFFFFFF9 would round up to 2^32,
  // which 32 bits cannot hold, so 0xFFFFFFFF is reported. The last case, 2^64 - 4, would wrap to 0
  // when rounded up in 64 bits and must not pass for a tiny request.
  for (Case c : {Case{0xFFFFFFF8u, 0xFFFFFFF8u}, Case{0xFFFFFFF9u, 0xFFFFFFFFu},
                 Case{0xFFFFFFFFu, 0xFFFFFFFFu}, Case{uint64_t{1} << 32, 0xFFFFFFFFu},
                 Case{~uint64_t{0}, 0xFFFFFFFFu}, Case{~uint64_t{0} - 3, 0xFFFFFFFFu}}) {
    EXPECT_EQ(ASMemAlloc(&st, c.size), nullptr) << c.size;
    ExpectStatus(st, 8, 8, kExhausted, c.reported, 1045192);
    EXPECT_EQ(ASPoolAlloc(&st, control(), c.size), nullptr) << c.size;
    ExpectStatus(st, 8, 8, kExhausted, c.reported, 1045192);
  }
  EXPECT_EQ(PoolExtentsAvail(control()), 256u);  // nothing grew for them
}

TEST_F(Storage, MemFreeOfARefusedBlockPrintsItsLine) {
  StatusBlock st;
  void* p = ASMemAlloc(&st, 64);
  ASSERT_EQ(ASMemFree(&st, p), 1);
  int onStack = 0;
  // The three bad addresses are a block already freed, one outside the pool, and null. ASMemFree
  // prints its line for each but leaves the status cleared, so the return value is what tells the
  // caller.
  for (void* bad : {p, static_cast<void*>(&onStack), static_cast<void*>(nullptr)}) {
    CaptureStdout();
    EXPECT_EQ(ASMemFree(&st, bad), 0);
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("Unable to free memory, possible corruption!\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("ZUK00526E"), std::string::npos) << out;
    ExpectCleared(st);
  }
  EXPECT_EQ(ASGetFreeMemory(&st), 1045192u);
}

TEST_F(Storage, PoolAllocOnANullPool) {
  StatusBlock st;
  EXPECT_EQ(ASPoolAlloc(&st, nullptr, 77), nullptr);
  // Here the flags stay 0x7FFF instead of 8, and the size is reported as asked, 77, not rounded.
  ExpectStatus(st, 8, 0x7FFF, kExhausted, 77, 0);
  EXPECT_EQ(ASPoolFree(&st, nullptr, &st), 0);
  EXPECT_EQ(ASGetPoolMemory(&st, nullptr), 0u);
  PoolHeader* none = nullptr;
  // ASPoolDestroy takes the address of the caller's pool pointer, so both a null pool and a null
  // address have to be refused.
  EXPECT_EQ(ASPoolDestroy(&st, &none), 0);
  EXPECT_EQ(ASPoolDestroy(&st, nullptr), 0);
}

// A pool of 1000 bytes (31 units) from a counting allocator, to be filled and grown.
class SmallPool : public ::testing::Test {
 protected:
  void SetUp() override {
    StatusBlock st;
    // The allocator object is passed as the context, which lets a test see each request and make
    // later ones fail through extents_.
    pool_ = ASPoolCreate(&st, 1000, 0, &extents_, CountingAllocator::Alloc,
                         CountingAllocator::Free);
    ASSERT_NE(pool_, nullptr);
    ExpectCleared(st);
  }
  void TearDown() override {
    StatusBlock st;
    if (pool_ != nullptr) {
      EXPECT_EQ(ASPoolDestroy(&st, &pool_), 1);
    }
    // Destroying the pool also clears the caller's pointer, and by then the area, the header and
    // any extents must be back with the allocator.
    EXPECT_EQ(pool_, nullptr);
    EXPECT_EQ(extents_.liveCount(), 0u);
  }
  CountingAllocator extents_;
  PoolHeader* pool_ = nullptr;
};

TEST_F(SmallPool, ParentFunctionsProvideTheAreaAndTheHeader) {
  // Two requests are made in this order: the area, then the header. Of the 1000 bytes, 31 whole
  // units of 32 are usable and 8 bytes are left over.
  ASSERT_EQ(extents_.sizes.size(), 2u);
  EXPECT_EQ(extents_.sizes[0], 1000u);
  EXPECT_EQ(extents_.sizes[1], sizeof(PoolHeader));
  EXPECT_TRUE(extents_.live.count(pool_->firstArea));
  EXPECT_TRUE(extents_.live.count(pool_));
  EXPECT_EQ(pool_->extentContext, &extents_);
  EXPECT_EQ(FreeChain(pool_).size(), 1u);
  EXPECT_EQ(FreeChain(pool_)[0].units, 31u);
}

TEST_F(SmallPool, PoolAllocOnAFullPoolGrowsOnce) {
  StatusBlock st;
  void* first = ASPoolAlloc(&st, pool_, 900);  // 31 units: the whole area
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(FreeChain(pool_).empty());
  void* second = ASPoolAlloc(&st, pool_, 100);
  ASSERT_NE(second, nullptr);
  ExpectCleared(st);
  // One growth uses up one of the 256 extents. The third block below fits into the same 4096
  // bytes, so the number stays at 255.
  EXPECT_EQ(PoolExtentsAvail(pool_), 255u);
  EXPECT_EQ(extents_.sizes.back(), 4096u);  // max(104 + 184, 0, 4096)
  void* third = ASPoolAlloc(&st, pool_, 100);  // fits in what the growth left
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(PoolExtentsAvail(pool_), 255u);
  for (void* p : {first, second, third}) EXPECT_EQ(ASPoolFree(&st, pool_, p), 1);
}

TEST_F(SmallPool, PoolAllocFailsWhenTheGrowthFails) {
  StatusBlock st;
  void* first = ASPoolAlloc(&st, pool_, 900);
  ASSERT_NE(first, nullptr);
  // With refuseFrom at 1 the allocator turns down the growth request, so the allocation fails
  // after the pool itself had no room.
  extents_.refuseFrom = 1;
  EXPECT_EQ(ASPoolAlloc(&st, pool_, 100), nullptr);
  // 100 is reported rounded to 104. The free bytes are the 1000 - 992 = 8 that do not make up a
  // whole unit, and the failed growth uses no extent.
  ExpectStatus(st, 8, 8, kExhausted, 104, 1000 - 31 * 32);
  EXPECT_EQ(PoolExtentsAvail(pool_), 256u);
  // Size 0 asks for nothing and grows nothing.
  extents_.refuseFrom = UINT64_MAX;
  // Comparing the number of calls shows that size 0 is refused without the allocator being asked.
  uint64_t calls = extents_.calls;
  EXPECT_EQ(ASPoolAlloc(&st, pool_, 0), nullptr);
  ExpectStatus(st, 8, 8, kExhausted, 0, 1000 - 31 * 32);
  EXPECT_EQ(extents_.calls, calls);
  EXPECT_EQ(ASPoolFree(&st, pool_, first), 1);
}

// Threads that fill a new pool at once: each growth adds only the room its allocation asked
// for, and another thread may take that room first; no allocation fails for it.
TEST(StorageGrowth, AllocationsOfManyThreadsOnAFullPoolAllSucceed) {
  constexpr int kThreads = 6;
  constexpr int kHeld = 6;
  constexpr int kPools = 200;
  int failed = 0;
  for (int round = 0; round < kPools && failed == 0; ++round) {
    CountingAllocator extents;
    StatusBlock st;
    PoolHeader* pool = ASPoolCreate(&st, 1000, 0, &extents, CountingAllocator::Alloc, CountingAllocator::Free);
    ASSERT_NE(pool, nullptr);
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    // One slot per allocation, at t * kHeld + k, keeps the threads apart, so the results need no
    // lock. The vector is not resized while they run.
    std::vector<void*> held(kThreads * kHeld, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        StatusBlock ts;
        // The threads wait for one another here, so that their first allocations hit the new pool
        // together.
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int k = 0; k < kHeld; ++k) {
          // A block that takes most of a 4096-byte growth.
          void*& p = held[static_cast<size_t>(t * kHeld + k)];
          // 3000 bytes do not fit into the 1000-byte area, and a 4096-byte extent holds one such
          // block. A thread whose new room is taken by another has to grow the pool again instead
          // of giving up.
          p = ASPoolAlloc(&ts, pool, 3000);
          if (p == nullptr) ++failures;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    failed = failures.load();
    for (void* p : held) {
      if (p != nullptr) {
        EXPECT_EQ(ASPoolFree(&st, pool, p), 1);
      }
    }
    EXPECT_EQ(ASPoolDestroy(&st, &pool), 1);
  }
  EXPECT_EQ(failed, 0);
}

TEST_F(SmallPool, PoolFreeRefusesQuietly) {
  StatusBlock st;
  void* p = ASPoolAlloc(&st, pool_, 64);
  ASSERT_EQ(ASPoolFree(&st, pool_, p), 1);
  CaptureStdout();
  // ASPoolFree reports a second free and a foreign address through its result alone; the console
  // line belongs to ASMemFree.
  EXPECT_EQ(ASPoolFree(&st, pool_, p), 0);
  EXPECT_EQ(ASPoolFree(&st, pool_, &st), 0);
  EXPECT_EQ(GetCapturedStdout(), "");
  ExpectCleared(st);
}

TEST_F(Storage, PoolCreateWithoutParentTakesItsAreasFromTheControlPool) {
  StatusBlock st;
  uint64_t before = ASGetFreeMemory(&st);
  PoolHeader* child = ASPoolCreate(&st, 10000, 4096, nullptr, nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  ExpectCleared(st);
  // With no parent given, the control pool becomes the context, so area, header and later extents
  // are ordinary blocks in it.
  EXPECT_EQ(child->extentContext, control());
  EXPECT_EQ(fValidMemPtr(control(), child), 1);
  EXPECT_EQ(fValidMemPtr(control(), child->firstArea), 1);
  // Area and header are control-pool blocks: 10000 bytes (315 units) and the header (72).
  EXPECT_EQ(ASGetFreeMemory(&st), before - (315 + 72) * 32);
  // Pieces of 4096 bytes join into one block of the area's 312 whole units.
  EXPECT_EQ(FreeChain(child).size(), 1u);
  EXPECT_EQ(FreeChain(child)[0].units, 312u);
  // The free bytes count the whole area: 312 units are 9984 bytes, and the 16 left over are
  // included.
  EXPECT_EQ(ASGetPoolMemory(&st, child), 10000u);

  // Growth of the child comes from the control pool as well.
  void* big = ASPoolAlloc(&st, child, 20000);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(PoolExtentsAvail(child), 255u);
  EXPECT_EQ(fValidMemPtr(control(), child->extents[0]), 1);
  EXPECT_EQ(ASPoolFree(&st, child, big), 1);

  EXPECT_EQ(ASPoolDestroy(&st, &child), 1);
  EXPECT_EQ(child, nullptr);
  // Destroying the child gives back its area, its header and the extent it grew by, and the
  // control pool's free chain is one block again.
  EXPECT_EQ(ASGetFreeMemory(&st), before);
  EXPECT_EQ(FreeChain(control()).size(), 1u);
}

TEST_F(Storage, ChildBlockFreedIntoTheControlPoolIsCrossLinked) {
  StatusBlock st;
  PoolHeader* child = ASPoolCreate(&st, 4096, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  void* childBlock = ASPoolAlloc(&st, child, 100);
  void* controlBlock = ASMemAlloc(&st, 100);
  // The baselines are taken after both allocations, so they must stay exact through the two
  // refused frees.
  uint64_t controlFree = ASGetFreeMemory(&st), childFree = ASGetPoolMemory(&st, child);
  auto controlChain = FreeChain(control()), childChain = FreeChain(child);

  CaptureStdout();
  // Each block is offered to the wrong pool. The printed line names first the pool that was asked
  // and then the one that owns the block, by the low 32 bits of their addresses, so the second
  // line has them swapped.
  EXPECT_EQ(ASMemFree(&st, childBlock), 0);
  EXPECT_EQ(ASPoolFree(&st, child, controlBlock), 0);
  std::string out = GetCapturedStdout();
  char line[160];
  std::snprintf(line, sizeof line, "(0x00000101, 0x%08X, 0x%08X)",
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(control())),
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(child)));
  EXPECT_NE(out.find(line), std::string::npos) << out;
  std::snprintf(line, sizeof line, "(0x00000101, 0x%08X, 0x%08X)",
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(child)),
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(control())));
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_NE(out.find("Unable to free memory, possible corruption!"), std::string::npos);
  EXPECT_EQ(ASGetFreeMemory(&st), controlFree);
  EXPECT_EQ(ASGetPoolMemory(&st, child), childFree);
  // Comparing the whole chains, not just the totals, shows that neither pool's free list was
  // touched.
  EXPECT_EQ(FreeChain(control()), controlChain);
  EXPECT_EQ(FreeChain(child), childChain);

  EXPECT_EQ(ASPoolFree(&st, child, childBlock), 1);
  EXPECT_EQ(ASMemFree(&st, controlBlock), 1);
  EXPECT_EQ(ASPoolDestroy(&st, &child), 1);
}

TEST_F(Storage, PoolCreateFailuresReportTheSizeAndTheParentsFreeBytes) {
  StatusBlock st;
  EXPECT_EQ(ASPoolCreate(&st, 2000000, 0, nullptr, nullptr, nullptr), nullptr);
  ExpectStatus(st, 8, 8, kExhausted, 2000000, 1045192);
  EXPECT_EQ(ASPoolCreate(&st, uint64_t{1} << 32, 0, nullptr, nullptr, nullptr), nullptr);
  ExpectStatus(st, 8, 8, kExhausted, 0xFFFFFFFFu, 1045192);
  EXPECT_EQ(ASPoolCreate(&st, 0, 0, nullptr, nullptr, nullptr), nullptr);
  ExpectStatus(st, 8, 8, kExhausted, 0, 1045192);
  // A parent that is a pool reports its free bytes; any other parent 0.
  auto refuse = [](void*, uint64_t) -> void* { return nullptr; };
  auto ignore = [](void*, void*) {};
  // The context is the control pool although the functions are the test's own: the free bytes come
  // from recognising the context as a pool, not from the allocator.
  EXPECT_EQ(ASPoolCreate(&st, 4096, 0, control(), refuse, ignore), nullptr);
  ExpectStatus(st, 8, 8, kExhausted, 4096, 1045192);
  // The header allocation failing returns the area.
  CountingAllocator other;
  // One success lets the area through and makes the header request fail. The area must then be
  // returned, which the live count of 0 confirms.
  other.successesLeft = 1;
  EXPECT_EQ(ASPoolCreate(&st, 4096, 0, &other, CountingAllocator::Alloc, CountingAllocator::Free),
            nullptr);
  ExpectStatus(st, 8, 8, kExhausted, 4096, 0);
  EXPECT_EQ(other.liveCount(), 0u);
  EXPECT_EQ(ASGetFreeMemory(&st), 1045192u);
}

}  // namespace
