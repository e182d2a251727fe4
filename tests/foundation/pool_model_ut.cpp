// A randomized model of the pool allocator: random allocations and frees of random sizes from
// one or several threads, checked against a record of the live blocks (no overlap, contents
// kept, in-use accounting, a coalesced address-ordered chain) until everything is freed and the
// pool is back in its start state. One variant starts small and grows under load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "pool_test_support.h"
#include "zuk_storage.h"

namespace {

using zuktest::BlockUnits;
using zuktest::CountingAllocator;
using zuktest::FreeBlock;
using zuktest::FreeChain;

// Drives a pool with random allocations and frees and mirrors the blocks it hands out in a ledger
// kept outside the pool. SetUp creates the pool and remembers its first chain; each worker
// executes Run, which fills, checks and frees its own blocks, while pool and ledger are shared.
// CheckChain compares the free chain with a ledger snapshot and needs a quiet pool, so it is
// called only in a single-threaded run or after the workers are joined. Sizes count in units of 32
// bytes, with two units on top of the data: 33 bytes take 2 + 2 = 4.
uint64_t UnitsFor(uint64_t bytes) { return (bytes + 31) / 32 + 2; }

// Keeps the requested length, which is the part that gets filled, apart from the length of the
// whole block, which the ledger needs to work out where the block ends.
struct Live {
  uint64_t bytes;
  uint64_t units;
  uint8_t fill;
};

// The blocks all threads hold, by data address.
class Ledger {
 public:
  // Keys are data addresses and a block starts 32 bytes lower, so both comparisons shift by 32.
  // The nearest neighbours are enough because the recorded blocks do not overlap each other. An
  // address that is already recorded is found by lower_bound and fails the first check.
  void Add(uintptr_t at, const Live& b) {
    std::lock_guard<std::mutex> g(lock_);
    auto next = blocks_.lower_bound(at);
    if (next != blocks_.end()) {
      EXPECT_GE(next->first - 32, at - 32 + b.units * 32) << "overlaps the block above";
    }
    if (next != blocks_.begin()) {
      auto prev = std::prev(next);
      EXPECT_LE(prev->first - 32 + prev->second.units * 32, at - 32) << "overlaps the block below";
    }
    blocks_[at] = b;
    inUse_ += b.units * 32;
  }
  void Remove(uintptr_t at) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = blocks_.find(at);
    ASSERT_NE(it, blocks_.end());
    inUse_ -= it->second.units * 32;
    blocks_.erase(it);
  }
  uint64_t inUse() {
    std::lock_guard<std::mutex> g(lock_);
    return inUse_;
  }
  Live Get(uintptr_t at) {
    std::lock_guard<std::mutex> g(lock_);
    return blocks_.at(at);
  }
  // Returns a copy, so the caller can walk the blocks without holding the lock.
  std::map<uintptr_t, Live> snapshot() {
    std::lock_guard<std::mutex> g(lock_);
    return blocks_;
  }

 private:
  std::mutex lock_;
  std::map<uintptr_t, Live> blocks_;
  uint64_t inUse_ = 0;
};

struct ModelCase {
  int threads;
  bool grow;
};

class PoolModel : public ::testing::TestWithParam<ModelCase> {
 protected:
  void SetUp() override {
    StatusBlock st;
    // One thread holds up to 200 blocks of about 1600 bytes on average, some 320000 bytes, so a
    // pool of 65536 has to grow.
    uint64_t size = GetParam().grow ? 65536 : 4 * 1024 * 1024;
    pool_ = ASPoolCreate(&st, size, 65536, &extents_, CountingAllocator::Alloc,
                         CountingAllocator::Free);
    ASSERT_NE(pool_, nullptr);
    start_ = FreeChain(pool_);
    ASSERT_EQ(start_.size(), 1u);
    const char* seed = std::getenv("ZUK_MODEL_SEED");
    // Base 0 accepts decimal as well as 0x-prefixed text. The seed fixes the random choices of
    // each thread, not the way the threads interleave.
    seed_ = seed ? std::strtoull(seed, nullptr, 0) : 0x5EED2024u;
  }
  void TearDown() override {
    StatusBlock st;
    EXPECT_EQ(ASPoolDestroy(&st, &pool_), 1);
    EXPECT_EQ(extents_.liveCount(), 0u);
  }

  void* Alloc(uint64_t bytes) {
    if (!GetParam().grow) return PoolAlloc(pool_, bytes);
    StatusBlock st;
    return ASPoolAlloc(&st, pool_, bytes);
  }

  // The chain is address-ordered around the sentinel (one wrap from the highest node to the
  // lowest), no two free blocks of one area touch, no free block meets a live one, and free
  // plus live units cover every area.
  void CheckChain(const std::map<uintptr_t, Live>& live) {
    auto chain = FreeChain(pool_);
    std::vector<uintptr_t> ring{reinterpret_cast<uintptr_t>(pool_)};
    for (const FreeBlock& f : chain) ring.push_back(f.at);
    int wraps = 0;
    // Counts the downward steps around the ring. With the header at 100 and blocks at 300 and 500,
    // only the step from 500 to 100 goes down; an empty chain compares the header with itself and
    // gives 0.
    for (size_t i = 0; i < ring.size(); ++i) wraps += ring[i] > ring[(i + 1) % ring.size()];
    ASSERT_LE(wraps, 1) << "chain out of address order";
    std::sort(chain.begin(), chain.end(), [](auto& a, auto& b) { return a.at < b.at; });
    // Separate areas may happen to be neighbours in memory, and their free blocks stay apart, so
    // an area's end is the one place where two free blocks may touch.
    std::set<uintptr_t> areaEnds{reinterpret_cast<uintptr_t>(pool_->firstArea) + pool_->firstAreaSize};
    for (int i = 0; i < ZUK_POOL_EXTENTS; ++i) {
      if (pool_->extents[i] != nullptr) {
        areaEnds.insert(reinterpret_cast<uintptr_t>(pool_->extents[i]) + pool_->extentSizes[i]);
      }
    }
    uint64_t freeUnits = 0;
    for (size_t i = 0; i < chain.size(); ++i) {
      freeUnits += chain[i].units;
      uintptr_t end = chain[i].at + chain[i].units * 32;
      if (i + 1 < chain.size() && end >= chain[i + 1].at) {
        ASSERT_EQ(end, chain[i + 1].at) << "free blocks overlap";
        ASSERT_TRUE(areaEnds.count(end)) << "free blocks of one area not coalesced";
      }
      // The live map is keyed by data address, so 32 is taken off to get the start of the next
      // live block.
      auto it = live.upper_bound(chain[i].at);
      if (it != live.end()) {
        ASSERT_GE(it->first - 32, end) << "free block meets a live one";
      }
    }
    uint64_t liveUnits = 0;
    for (auto& [at, b] : live) liveUnits += b.units;
    EXPECT_EQ((freeUnits + liveUnits) * 32 + leftover(), pool_->total);
  }

  // Bytes of the areas that lie beyond their last whole unit.
  uint64_t leftover() {
    uint64_t bytes = pool_->firstAreaSize % 32;
    for (int i = 0; i < ZUK_POOL_EXTENTS; ++i) {
      if (pool_->extents[i] != nullptr) bytes += pool_->extentSizes[i] % 32;
    }
    return bytes;
  }

  void Run(int thread, int ops) {
    std::mt19937_64 rng(seed_ * 1000003u + static_cast<uint64_t>(thread));
    std::vector<uintptr_t> mine;
    const bool checkEachStep = GetParam().threads == 1;
    for (int op = 0; op < ops; ++op) {
      // With nothing held the step must allocate, and with 200 blocks held it must free; in
      // between, 55 of 100 steps allocate, so the load tends to rise.
      bool doAlloc = mine.empty() || (mine.size() < 200 && rng() % 100 < 55);
      if (doAlloc) {
        uint64_t kind = rng() % 100;
        uint64_t bytes = kind < 70 ? 1 + rng() % 256 : kind < 95 ? 1 + rng() % 4096 : 1 + rng() % 40000;
        void* p = Alloc(bytes);
        if (p == nullptr) {
          // A refusal is right only if no free block is large enough. This can be tested only
          // while no other thread changes the chain.
          if (checkEachStep && !GetParam().grow) {
            for (const FreeBlock& f : FreeChain(pool_)) ASSERT_LT(f.units, UnitsFor(bytes));
          }
          continue;
        }
        // The growing path is expected to round the request up to a multiple of 8. That never
        // changes the unit count, since 32 is itself a multiple of 8.
        uint64_t rounded = GetParam().grow ? (bytes + 7) & ~uint64_t{7} : bytes;
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        ASSERT_EQ(BlockUnits(p), UnitsFor(rounded));
        Live b{bytes, UnitsFor(rounded), static_cast<uint8_t>(rng())};
        ledger_.Add(reinterpret_cast<uintptr_t>(p), b);
        std::memset(p, b.fill, bytes);
        mine.push_back(reinterpret_cast<uintptr_t>(p));
      } else {
        size_t pick = rng() % mine.size();
        uintptr_t at = mine[pick];
        // Fills the gap with the last entry, which also works when the picked entry is the last
        // one.
        mine[pick] = mine.back();
        mine.pop_back();
        Live b = ledger_.Get(at);
        const auto* bytes = reinterpret_cast<const uint8_t*>(at);
        for (uint64_t i = 0; i < b.bytes; ++i) {
          ASSERT_EQ(bytes[i], b.fill) << "contents changed at byte " << i;
        }
        // The ledger entry goes before the block does. Otherwise another thread could be given the
        // same address first, and its Add would report an overlap.
        ledger_.Remove(at);
        ASSERT_EQ(PoolFree(pool_, reinterpret_cast<void*>(at)), b.units);
      }
      if (checkEachStep) {
        // Pool and ledger are updated in separate steps, so their counters can be compared only
        // when one thread runs.
        ASSERT_EQ(pool_->inUse - inUseBase(), ledger_.inUse());
        ASSERT_EQ(PoolTotalMemAvail(pool_), pool_->total - pool_->inUse);
        if (op % 997 == 0) CheckChain(ledger_.snapshot());
      }
    }
    for (uintptr_t at : mine) {
      Live b = ledger_.Get(at);
      ledger_.Remove(at);
      ASSERT_EQ(PoolFree(pool_, reinterpret_cast<void*>(at)), b.units);
    }
  }

  // What in use holds beyond the live blocks: the leftover bytes of the extents.
  uint64_t inUseBase() { return leftover() - pool_->firstAreaSize % 32; }

  CountingAllocator extents_;
  PoolHeader* pool_ = nullptr;
  std::vector<FreeBlock> start_;
  uint64_t seed_ = 0;
  Ledger ledger_;
};

TEST_P(PoolModel, RandomAllocationsAndFreesKeepThePoolSound) {
  SCOPED_TRACE("seed " + std::to_string(seed_) + " (ZUK_MODEL_SEED)");
  const int threads = GetParam().threads;
  const int ops = threads == 1 ? 60000 : 20000;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) workers.emplace_back([this, t, ops] { Run(t, ops); });
  for (auto& w : workers) w.join();

  EXPECT_EQ(ledger_.inUse(), 0u);
  EXPECT_EQ(pool_->inUse, inUseBase());
  EXPECT_EQ(PoolTotalMemAvail(pool_), pool_->total - inUseBase());
  CheckChain({});
  if (!GetParam().grow) {
    // Same address and same size as at the start: the single free block has been put together
    // again from its pieces.
    EXPECT_EQ(FreeChain(pool_), start_);
    EXPECT_EQ(PoolExtentsAvail(pool_), 256u);
  } else {
    // Each area is one free block again: the first area and every extent.
    EXPECT_EQ(FreeChain(pool_).size(), 1u + (256u - PoolExtentsAvail(pool_)));
    EXPECT_LT(PoolExtentsAvail(pool_), 256u) << "the load never made the pool grow";
  }
  EXPECT_EQ(pool_->lock, 0u);
}

INSTANTIATE_TEST_SUITE_P(Threads, PoolModel,
                         ::testing::Values(ModelCase{1, false}, ModelCase{8, false},
                                           ModelCase{1, true}, ModelCase{8, true}),
                         [](const auto& info) {
                           // Gives names such as 8ThreadsGrowing; GoogleTest wants them unique and
                           // without spaces or punctuation.
                           return std::to_string(info.param.threads) + "Threads" +
                                  (info.param.grow ? "Growing" : "");
                         });

}  // namespace
