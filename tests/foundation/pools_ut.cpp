// Memory pools: unit arithmetic, exact fit and carving, coalescing, refused frees (double,
// damaged, wild, into another pool), growth and its limits, and the pool's lifetime.
#include <gtest/gtest.h>

#include <cinttypes>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pool_test_support.h"
#include "zuk_storage.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using zuktest::BlockUnits;
using zuktest::CountingAllocator;
using zuktest::FreeBlock;
using zuktest::FreeChain;

// Checks the pool calls against exact addresses, unit counts and chain contents. The fixture lays
// a pool of 1000 units over heap memory it owns, and tests compare the free chain before and after
// a call to show what the call changed. Allocation carves from the high end of a free block, so
// the expected positions can be worked out by counting down from unit 1000. TearDown ends the pool
// and then requires the counting allocator to have everything back, so a test that ends the pool
// itself must set the pool pointer to null or make a new pool.
uintptr_t A(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A pool made with PoolInit on zeroed heap memory: a header and a first area of a whole
// number of units, taken as one piece; extents from the counting allocator.
class PoolTest : public ::testing::Test {
 protected:
  // Can be called again within a test, but replacing the memory drops the old header, so the old
  // pool must be ended first or its extents would be lost. Failed assertions here leave only this
  // function.
  void Make(uint64_t areaUnits, uint64_t extentSize = 0) {
    bytes_ = sizeof(PoolHeader) + areaUnits * 32;
    // The trailing parentheses zero the array, and the element type gives the alignment of 8 that
    // the pool needs.
    memory_.reset(new uint64_t[bytes_ / 8]());
    pool_ = reinterpret_cast<PoolHeader*>(memory_.get());
    ASSERT_EQ(PoolInit(pool_, bytes_, extentSize, &extents_, CountingAllocator::Alloc,
                       CountingAllocator::Free),
              1);
  }
  void SetUp() override { Make(1000); }
  // PoolTerm gives back the extents only; the header and first area belong to the fixture and are
  // released with it.
  void TearDown() override {
    if (pool_ != nullptr) {
      EXPECT_EQ(PoolTerm(&pool_), 1);
    }
    EXPECT_EQ(extents_.liveCount(), 0u);
  }
  uintptr_t area() const { return A(pool_->firstArea); }

  CountingAllocator extents_;
  std::unique_ptr<uint64_t[]> memory_;
  uint64_t bytes_ = 0;
  PoolHeader* pool_ = nullptr;
};

TEST_F(PoolTest, FreshPoolIsOneFreeBlockBehindTheHeader) {
  EXPECT_EQ(pool_->firstArea, static_cast<void*>(pool_ + 1));
  EXPECT_EQ(FreeChain(pool_), (std::vector<FreeBlock>{{area(), 1000}}));
  // The total covers the area without the header: 1000 units of 32 bytes.
  EXPECT_EQ(pool_->total, 32000u);
  EXPECT_EQ(pool_->inUse, 0u);
  EXPECT_EQ(PoolTotalMemAvail(pool_), 32000u);
  EXPECT_EQ(PoolExtentsAvail(pool_), 256u);
}

TEST_F(PoolTest, RequestsTakeTheirDataUnitsPlusTwo) {
  struct Case {
    uint64_t bytes, units;
  };
  // The sizes sit on both sides of the unit boundaries: 32 bytes still fit one data unit and give
  // 3, 33 need a second and give 4, and 1000 round up to 32 data units and give 34.
  for (Case c : {Case{1, 3}, Case{31, 3}, Case{32, 3}, Case{33, 4}, Case{64, 4}, Case{65, 5},
                 Case{1000, 34}}) {
    void* p = PoolAlloc(pool_, c.bytes);
    ASSERT_NE(p, nullptr) << c.bytes;
    EXPECT_EQ(BlockUnits(p), c.units) << c.bytes;
    EXPECT_EQ(pool_->inUse, c.units * 32) << c.bytes;
    EXPECT_EQ(A(p) % 8, 0u);
    EXPECT_EQ(PoolFree(pool_, p), c.units) << c.bytes;
    EXPECT_EQ(pool_->inUse, 0u);
  }
  // The peak stays at the highest use seen, here the 34 units of the last case, although they have
  // been freed.
  EXPECT_EQ(pool_->peak, 34u * 32u);
}

TEST_F(PoolTest, RefusesNullPoolsAndZeroOrHugeSizes) {
  EXPECT_EQ(PoolAlloc(nullptr, 8), nullptr);
  EXPECT_EQ(PoolAlloc(pool_, 0), nullptr);
  EXPECT_EQ(PoolAlloc(pool_, uint64_t{1} << 32), nullptr);
  // Rounding this size up would wrap: adding 31 leaves 30, which comes to 0 data units and a block
  // of 2, so the size must be refused before the unit arithmetic.
  EXPECT_EQ(PoolAlloc(pool_, ~uint64_t{0}), nullptr);
  EXPECT_EQ(PoolAlloc(pool_, 32001), nullptr);  // more than the pool holds
  EXPECT_EQ(PoolFree(nullptr, pool_), 0u);
  EXPECT_EQ(PoolFree(pool_, nullptr), 0u);
  EXPECT_EQ(PoolTotalMemAvail(nullptr), 0u);
  EXPECT_EQ(PoolExtentsAvail(nullptr), 0u);
  EXPECT_EQ(PoolGrow(nullptr, 100), 0);
  EXPECT_EQ(PoolGrow(pool_, uint64_t{1} << 32), 0);
  EXPECT_EQ(PoolTerm(nullptr), 0);
  PoolHeader* none = nullptr;
  // PoolTerm takes the address of the pool variable, so a null address and a variable holding null
  // are two separate cases, and both give 0.
  EXPECT_EQ(PoolTerm(&none), 0);
  EXPECT_EQ(FreeChain(pool_), (std::vector<FreeBlock>{{area(), 1000}}));
}

TEST_F(PoolTest, ExactFitUnlinksTheFreeBlock) {
  // 998 data units plus 2 make exactly the 1000 units of the free block, so nothing remains to
  // stay in the chain.
  void* all = PoolAlloc(pool_, 998 * 32);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(A(all), area() + 32);
  EXPECT_TRUE(FreeChain(pool_).empty());
  EXPECT_EQ(PoolAlloc(pool_, 1), nullptr);
  EXPECT_EQ(PoolTotalMemAvail(pool_), 0u);
  EXPECT_EQ(PoolFree(pool_, all), 1000u);
  EXPECT_EQ(FreeChain(pool_), (std::vector<FreeBlock>{{area(), 1000}}));
}

TEST_F(PoolTest, LargerBlockKeepsItsAddressAndLosesItsLastUnits) {
  void* p = PoolAlloc(pool_, 100);  // 6 units
  ASSERT_NE(p, nullptr);
  // 100 bytes need 4 + 2 = 6 units, which are units 994 to 999; the data starts one unit into the
  // block.
  EXPECT_EQ(A(p), area() + 994 * 32 + 32);
  EXPECT_EQ(FreeChain(pool_), (std::vector<FreeBlock>{{area(), 994}}));
  void* q = PoolAlloc(pool_, 1);  // 3 units, just below p
  EXPECT_EQ(A(q), area() + 991 * 32 + 32);
  EXPECT_EQ(FreeChain(pool_), (std::vector<FreeBlock>{{area(), 991}}));
  // The block q still separates p from the free remainder, so this leaves two free blocks. Freeing
  // q then joins it with both sides, 991 + 3 + 6 = 1000.
  EXPECT_EQ(PoolFree(pool_, p), 6u);
  EXPECT_EQ(PoolFree(pool_, q), 3u);
  EXPECT_EQ(FreeChain(pool_), (std::vector<FreeBlock>{{area(), 1000}}));
}

TEST_F(PoolTest, FreeingFirstThirdThenMiddleLeavesOneBlock) {
  // Carving from the tail places each block below the one before.
  void* top = PoolAlloc(pool_, 10);
  void* first = PoolAlloc(pool_, 100);   // 6 units
  void* middle = PoolAlloc(pool_, 200);  // 9 units
  void* third = PoolAlloc(pool_, 300);   // 12 units
  void* bottom = PoolAlloc(pool_, 10);
  ASSERT_TRUE(top && first && middle && third && bottom);
  // From the low end the area now holds 967 free units, then bottom (3), third (12), middle (9),
  // first (6) and top (3). The blocks top and bottom stay in use so that the three between them
  // can join only with each other.
  const uintptr_t remainder = area();
  const uint64_t remainderUnits = 1000 - 3 - 6 - 9 - 12 - 3;
  EXPECT_EQ(PoolFree(pool_, first), 6u);
  EXPECT_EQ(PoolFree(pool_, third), 12u);
  EXPECT_EQ(FreeChain(pool_).size(), 3u);
  EXPECT_EQ(PoolFree(pool_, middle), 9u);
  // The joined block starts where third, the lowest of the three, started: 32 bytes below its
  // data.
  EXPECT_EQ(FreeChain(pool_), (std::vector<FreeBlock>{{remainder, remainderUnits},
                                                      {A(third) - 32, 6 + 9 + 12}}));
  EXPECT_EQ(PoolFree(pool_, top), 3u);
  EXPECT_EQ(PoolFree(pool_, bottom), 3u);
  EXPECT_EQ(FreeChain(pool_), (std::vector<FreeBlock>{{area(), 1000}}));
}

TEST_F(PoolTest, SecondFreeOfABlockIsRefused) {
  void* keep = PoolAlloc(pool_, 40);
  void* p = PoolAlloc(pool_, 40);
  // Block p borders the free remainder and is merged into it, so the second free meets an address
  // inside a larger free block.
  ASSERT_EQ(PoolFree(pool_, p), 4u);
  auto chain = FreeChain(pool_);
  uint64_t inUse = pool_->inUse;
  CaptureStdout();
  EXPECT_EQ(PoolFree(pool_, p), 0u);
  // A double free is refused without a message, unlike a free into the wrong pool.
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(FreeChain(pool_), chain);
  EXPECT_EQ(pool_->inUse, inUse);
  EXPECT_EQ(fValidMemPtr(pool_, p), 0);
  EXPECT_EQ(PoolFree(pool_, keep), 4u);
}

TEST_F(PoolTest, DamagedGuardsAndLinksAreRefused) {
  auto* p = static_cast<unsigned char*>(PoolAlloc(pool_, 64));  // 4 units
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(fValidMemPtr(pool_, p), 1);
  // Without a pool the check still works from the block's own guards and addresses.
  EXPECT_EQ(fValidMemPtr(nullptr, p), 1);
  auto chain = FreeChain(pool_);
  struct Damage {
    const char* what;
    ptrdiff_t offset;  // from the data address
  };
  // The header unit starts 32 bytes below the data and the trailer unit right after the two data
  // units, at offset 64. The offsets reach the four words of the block that are checked besides
  // the link: size, guard and trailer address in front, guard and header address behind.
  for (Damage d : {Damage{"header guard", -16}, Damage{"trailer address", -8},
                   Damage{"size", -24}, Damage{"trailer guard", 64 + 16},
                   Damage{"header address in trailer", 64 + 24}}) {
    unsigned char saved[8];
    std::memcpy(saved, p + d.offset, 8);
    std::memset(p + d.offset, 0x5A, 8);
    EXPECT_EQ(fValidMemPtr(pool_, p), 0) << d.what;
    EXPECT_EQ(PoolFree(pool_, p), 0u) << d.what;
    // Puts the word back, so that each case tests one damaged field and the block can still be
    // freed at the end.
    std::memcpy(p + d.offset, saved, 8);
  }
  // A size that points far beyond the area.
  uint64_t huge = ~uint64_t{0} / 2;
  // This count times 32 wraps round to minus 32 in 64 bits, so an end computed from it would seem
  // to lie below the block; the size has to be checked before it is used as a distance.
  std::memcpy(p - 24, &huge, 8);
  EXPECT_EQ(PoolFree(pool_, p), 0u);
  uint64_t four = 4;
  std::memcpy(p - 24, &four, 8);
  EXPECT_EQ(FreeChain(pool_), chain);
  EXPECT_EQ(PoolFree(pool_, p), 4u);
}

TEST_F(PoolTest, AddressesThatAreNoBlocksAreRefusedQuietly) {
  void* p = PoolAlloc(pool_, 256);
  ASSERT_NE(p, nullptr);
  auto chain = FreeChain(pool_);
  uint64_t onStack[8] = {};
  auto onHeap = std::make_unique<uint64_t[]>(64);
  // The list mixes foreign memory, places inside a live and a free block, the header, the first
  // byte past the area, and both ends of the address space. For the address 16, stepping back 32
  // bytes to a block header would wrap below zero.
  std::vector<void*> wild = {
      &onStack[4], onHeap.get() + 8, static_cast<char*>(p) + 40, static_cast<char*>(p) + 8,
      reinterpret_cast<void*>(area() + 8), reinterpret_cast<void*>(area() + 32),
      pool_, reinterpret_cast<void*>(16), reinterpret_cast<void*>(~uintptr_t{0} - 7),
      reinterpret_cast<void*>(area() + 1000 * 32), reinterpret_cast<void*>(area() + 999 * 32 + 8)};
  CaptureStdout();
  for (void* w : wild) {
    EXPECT_EQ(PoolFree(pool_, w), 0u) << w;
    EXPECT_EQ(fValidMemPtr(pool_, w), 0) << w;
    // With no pool given there are no area bounds to test against, and the answer must still be 0
    // for these addresses.
    EXPECT_EQ(fValidMemPtr(nullptr, w), 0) << w;
  }
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(FreeChain(pool_), chain);
  EXPECT_EQ(PoolFree(pool_, p), 10u);
}

TEST_F(PoolTest, FreeIntoAnotherPoolPrintsTheCrossLinkLineAndChangesNothing) {
  CountingAllocator otherExtents;
  uint64_t otherBytes = sizeof(PoolHeader) + 500 * 32;
  std::unique_ptr<uint64_t[]> otherMemory(new uint64_t[otherBytes / 8]());
  auto* other = reinterpret_cast<PoolHeader*>(otherMemory.get());
  ASSERT_EQ(PoolInit(other, otherBytes, 0, nullptr, nullptr, nullptr), 1);
  void* mine = PoolAlloc(pool_, 50);
  void* theirs = PoolAlloc(other, 50);
  auto myChain = FreeChain(pool_);
  auto theirChain = FreeChain(other);
  uint64_t myAvail = PoolTotalMemAvail(pool_), theirAvail = PoolTotalMemAvail(other);

  CaptureStdout();
  EXPECT_EQ(PoolFree(other, mine), 0u);
  EXPECT_EQ(PoolFree(pool_, theirs), 0u);
  std::string out = GetCapturedStdout();

  char expected[256];
  // The two short values are the low 32 bits of pool addresses: first the pool passed to the free,
  // then the pool that owns the block.
  std::snprintf(expected, sizeof expected,
                "ZUK00526E SEVERE ERROR - \"Cross Linking Free for 0x%016" PRIXPTR
                "\" - (0x00000101, 0x%08X, 0x%08X)\n",
                A(mine), static_cast<uint32_t>(A(other)), static_cast<uint32_t>(A(pool_)));
  // Searches instead of comparing, because the captured text holds the output of both refused
  // frees.
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  std::snprintf(expected, sizeof expected, "Cross Linking Free for 0x%016" PRIXPTR, A(theirs));
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  EXPECT_EQ(FreeChain(pool_), myChain);
  EXPECT_EQ(FreeChain(other), theirChain);
  EXPECT_EQ(PoolTotalMemAvail(pool_), myAvail);
  EXPECT_EQ(PoolTotalMemAvail(other), theirAvail);
  // fValidMemPtr does not compare the owner.
  EXPECT_EQ(fValidMemPtr(pool_, theirs), 1);
  EXPECT_EQ(PoolFree(pool_, mine), 4u);
  EXPECT_EQ(PoolFree(other, theirs), 4u);
  EXPECT_EQ(PoolTerm(&other), 1);
}

TEST_F(PoolTest, GrowthAddsOneExtentAsOneFreeBlock) {
  // The extent is the largest of bytes + 184, the extent size and 4096.
  ASSERT_EQ(PoolGrow(pool_, 100), 1);
  // The first growth makes two requests, so extent number n is found at index n + 1 of the
  // recorded sizes.
  ASSERT_EQ(extents_.sizes.size(), 2u);  // the extent-size table, then the extent
  EXPECT_EQ(extents_.sizes[1], 4096u);
  EXPECT_EQ(PoolExtentsAvail(pool_), 255u);
  EXPECT_EQ(pool_->total, 32000u + 4096u);
  EXPECT_EQ(PoolTotalMemAvail(pool_), 32000u + 4096u);
  auto chain = FreeChain(pool_);
  ASSERT_EQ(chain.size(), 2u);
  // The heap may place the extent above or below the header, and the chain follows addresses, so
  // either position is right.
  EXPECT_TRUE(chain[0].at == A(pool_->extents[0]) || chain[1].at == A(pool_->extents[0]));
  ASSERT_EQ(PoolGrow(pool_, 40000), 1);
  EXPECT_EQ(extents_.sizes[2], 40184u);
  // 40184 bytes are 1255 whole units; the 24 bytes left over count as in use.
  EXPECT_EQ(PoolTotalMemAvail(pool_), 32000u + 4096u + 1255u * 32u);
  void* big = PoolAlloc(pool_, 35000);  // 1096 units: only the second extent holds them
  ASSERT_NE(big, nullptr);
  EXPECT_GE(A(big), A(pool_->extents[1]));
  EXPECT_LT(A(big), A(pool_->extents[1]) + 40184);
  EXPECT_EQ(PoolFree(pool_, big), 1096u);
}

TEST_F(PoolTest, LargestFreeIsTheBiggestBlockLessItsTwoUnitsAndTakesNothing) {
  EXPECT_EQ(PoolLargestFree(nullptr), 0u);
  // The largest request that can succeed: 1000 units less the two that are not data, 31936 bytes.
  EXPECT_EQ(PoolLargestFree(pool_), 998u * 32u);
  void* all = PoolAlloc(pool_, PoolLargestFree(pool_));  // the whole block fits
  ASSERT_NE(all, nullptr);
  // With no free block the answer is 0; the two units must not be taken off an empty result.
  EXPECT_EQ(PoolLargestFree(pool_), 0u);
  ASSERT_EQ(PoolFree(pool_, all), 1000u);
  // Two free blocks split by one in use: the larger one counts; the pool is left as it was.
  void* tail = PoolAlloc(pool_, 300 * 32);  // 302 units from the tail
  void* middle = PoolAlloc(pool_, 8 * 32);  // 10 units below it
  ASSERT_NE(tail, nullptr);
  ASSERT_NE(middle, nullptr);
  ASSERT_EQ(PoolFree(pool_, tail), 302u);
  // Taking 302 and 10 units from the tail leaves 688 in front, more than the 302 freed again, so
  // the answer is 686 units or 21952 bytes.
  EXPECT_EQ(PoolLargestFree(pool_), (1000u - 302u - 10u - 2u) * 32u);
  EXPECT_EQ(FreeChain(pool_).size(), 2u);
  EXPECT_EQ(pool_->inUse, 10u * 32u);
  ASSERT_EQ(PoolFree(pool_, middle), 10u);
}

TEST_F(PoolTest, GrowthRetriesWithTheLeastSizeWhenTheExtentSizeIsRefused) {
  pool_->extentSize = 65536;
  // Refuses the 65536 bytes tried first but lets the smaller retry through.
  extents_.refuseFrom = 10000;
  ASSERT_EQ(PoolGrow(pool_, 1000), 1);
  // The retry asks for 1000 + 184 bytes and drops the minimum of 4096 as well. Only granted
  // requests are recorded, so the refused one does not show.
  EXPECT_EQ(extents_.sizes.back(), 1184u);
  extents_.refuseFrom = 1;  // everything
  uint64_t avail = PoolTotalMemAvail(pool_);
  EXPECT_EQ(PoolGrow(pool_, 1000), 0);
  // A failed growth must not use up a slot: the count stays where the one successful growth left
  // it.
  EXPECT_EQ(PoolExtentsAvail(pool_), 255u);
  EXPECT_EQ(PoolTotalMemAvail(pool_), avail);
}

TEST_F(PoolTest, AllExtentSlotsUsedStopsGrowth) {
  for (int i = 0; i < 256; ++i) ASSERT_EQ(PoolGrow(pool_, 0), 1) << i;
  EXPECT_EQ(PoolExtentsAvail(pool_), 0u);
  EXPECT_EQ(PoolGrow(pool_, 0), 0);
  EXPECT_EQ(PoolExtentsAvail(pool_), 0u);
  EXPECT_EQ(pool_->total, 32000u + 256u * 4096u);
  // 256 extents and the one extent-size table.
  EXPECT_EQ(extents_.liveCount(), 257u);
}

TEST_F(PoolTest, ConcurrentGrowthsLoseNoExtent) {
  constexpr int kThreads = 8;
  std::atomic<int> grown{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      // 8 threads with 40 tries make 320 growths for 256 slots, so 64 of them must fail and the
      // last slots are contended.
      for (int i = 0; i < 40; ++i) {
        if (PoolGrow(pool_, 0)) grown++;
      }
    });
  }
  // Releases the waiting threads together, so that their growths overlap.
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(grown.load(), 256);
  EXPECT_EQ(PoolExtentsAvail(pool_), 0u);
  // A slot written twice or left empty would show as fewer than 256 different addresses or as a
  // wrong extent count.
  std::set<void*> distinct(std::begin(pool_->extents), std::end(pool_->extents));
  EXPECT_EQ(distinct.size(), 256u);
  EXPECT_EQ(pool_->total, 32000u + 256u * 4096u);
  // The first area and the 256 extents stay one free block each, even where extents are neighbours
  // in memory.
  EXPECT_EQ(FreeChain(pool_).size(), 257u);
  // Every extent handed out is in the table, so ending the pool returns all of them.
  EXPECT_EQ(extents_.liveCount(), 257u);
}

TEST_F(PoolTest, TermReturnsEveryExtentAndLeavesAPoolInitPoolEmpty) {
  ASSERT_EQ(PoolGrow(pool_, 0), 1);
  ASSERT_EQ(PoolGrow(pool_, 5000), 1);
  PoolHeader* var = pool_;
  EXPECT_EQ(PoolTerm(&var), 1);
  EXPECT_EQ(var, pool_);  // the variable keeps its value
  EXPECT_EQ(extents_.liveCount(), 0u);
  EXPECT_EQ(PoolExtentsAvail(pool_), 256u);
  // The header is still readable because the fixture owns its memory, but the pool has nothing
  // left to hand out.
  EXPECT_EQ(PoolAlloc(pool_, 8), nullptr);
  // Keeps TearDown from ending the pool a second time.
  pool_ = nullptr;
}

TEST_F(PoolTest, LockTrackingStaysOffWithoutAConfigurationAnchor) {
  // Decided at the first lock, which laying out the first area already took.
  EXPECT_EQ(pool_->tracking, 2u);
  void* p = PoolAlloc(pool_, 8);
  EXPECT_EQ(pool_->tracking, 2u);
  EXPECT_EQ(pool_->owner, 0u);
  PoolFree(pool_, p);
  EXPECT_EQ(pool_->lock, 0u);
}

TEST_F(PoolTest, AVeryLongFreeChainIsReportedOncePerCall) {
  constexpr uint64_t kBlocks = 60001;
  // The pool from SetUp has to be ended while its header still exists, since Make releases that
  // memory.
  ASSERT_EQ(PoolTerm(&pool_), 1);  // replaced by a pool of exactly kBlocks blocks of 3 units
  Make(kBlocks * 3);
  std::vector<void*> blocks;
  blocks.reserve(kBlocks);
  for (uint64_t i = 0; i < kBlocks; ++i) blocks.push_back(PoolAlloc(pool_, 1));
  ASSERT_NE(blocks.back(), nullptr);
  // 60001 blocks of 3 units use up the 180003 units exactly.
  EXPECT_TRUE(FreeChain(pool_).empty());
  // Blocks lie in descending addresses; free every other one from the lowest up.
  for (uint64_t i = kBlocks; i-- > 0;) {
    if (i % 2 == 0) {
      ASSERT_EQ(PoolFree(pool_, blocks[i]), 3u);
    }
  }
  // Even indexes from 0 to 60000 are 30001 blocks; the odd ones between them are still in use, so
  // none of the freed blocks can join.
  EXPECT_EQ(FreeChain(pool_).size(), (kBlocks + 1) / 2);
  CaptureStdout();
  // 100 bytes need 6 units and the free blocks have 3, so the search goes through the whole chain
  // and fails.
  EXPECT_EQ(PoolAlloc(pool_, 100), nullptr);
  EXPECT_EQ(PoolAlloc(pool_, 100), nullptr);
  EXPECT_EQ(GetCapturedStdout(),
            "\nWarning:  Free Chain is large!\n\nWarning:  Free Chain is large!\n");
  for (uint64_t i = kBlocks; i-- > 0;) {
    if (i % 2 == 1) {
      // Each of these lies between two free blocks and joins them, until one block is left.
      ASSERT_EQ(PoolFree(pool_, blocks[i]), 3u);
    }
  }
  EXPECT_EQ(FreeChain(pool_), (std::vector<FreeBlock>{{area(), kBlocks * 3}}));
}

TEST(PoolInitTest, RefusesAreasItCannotLayOut) {
  alignas(8) static unsigned char area[sizeof(PoolHeader) + 4096];
  EXPECT_EQ(PoolInit(nullptr, sizeof area, 0, nullptr, nullptr, nullptr), 0);
  // 63 bytes are one short of the two units that a block needs besides its data.
  EXPECT_EQ(PoolInit(area, sizeof(PoolHeader) + 63, 0, nullptr, nullptr, nullptr), 0);
  // The start is off by 4 from the required alignment of 8; the size shrinks by 4 too, so only the
  // alignment is wrong.
  EXPECT_EQ(PoolInit(area + 4, sizeof area - 4, 0, nullptr, nullptr, nullptr), 0);
  // An allocator without a free function cannot return its extents.
  EXPECT_EQ(PoolInit(area, sizeof area, 0, nullptr, CountingAllocator::Alloc, nullptr), 0);
}

TEST(PoolInitTest, PiecesOfTheExtentSizeJoinAndAShortTailIsLeftOver) {
  // 4096 bytes in pieces of 1024 plus 40 bytes: the 40 cannot hold a block.
  alignas(8) static unsigned char area[sizeof(PoolHeader) + 4096 + 40];
  std::memset(area, 0, sizeof area);
  ASSERT_EQ(PoolInit(area, sizeof area, 1024, nullptr, nullptr, nullptr), 1);
  auto* pool = reinterpret_cast<PoolHeader*>(area);
  // Four pieces of 32 units have joined into one block of 128.
  EXPECT_EQ(FreeChain(pool), (std::vector<FreeBlock>{{A(pool->firstArea), 128}}));
  // The 40 leftover bytes of the first area count as available, unlike those of an extent.
  EXPECT_EQ(PoolTotalMemAvail(pool), 4136u);
  // Made again on the same memory: the pool starts over.
  ASSERT_EQ(PoolInit(area, sizeof area, 0, nullptr, nullptr, nullptr), 1);
  // With no extent size the area is laid out in one piece: 4136 bytes hold 129 whole units, and 8
  // bytes remain.
  EXPECT_EQ(FreeChain(pool), (std::vector<FreeBlock>{{A(pool->firstArea), 129}}));
  EXPECT_EQ(PoolTerm(&pool), 1);
}

}  // namespace
