// The AA arena: chunk sizes and bump allocation, the walk limit, reset and clear, the
// process-wide current manager, the jump on allocator failure, transfer to another manager and
// the tracked-memory registry.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <vector>

#include "pool_test_support.h"
#include "zuk_queue.h"

namespace {

using zuktest::ControlTableTest;

// A heap allocator that records the sizes it serves and the order of frees; it can refuse.
struct Recorder {
  std::vector<uint64_t> sizes;
  std::vector<void*> chunks;
  std::vector<void*> freed;
  bool refuse = false;
};
Recorder* g_rec = nullptr;

void* RecAlloc(uint64_t size) {
  if (g_rec->refuse) return nullptr;
  void* p = std::malloc(size);
  std::memset(p, 0xA5, size);  // the arena must zero it
  g_rec->sizes.push_back(size);
  g_rec->chunks.push_back(p);
  return p;
}
void RecFree(void* p) {
  g_rec->freed.push_back(p);
  std::free(p);
}

class Arena : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rec = &rec_;
    std::memset(&mgr_, 0x11, sizeof mgr_);  // not consistent: zeroed by the initialisation
    ASSERT_EQ(AAiBufMgr(&mgr_, RecAlloc, RecFree), 1);
  }
  void TearDown() override {
    AAclrBufMgr(&mgr_);
    EXPECT_EQ(rec_.freed.size(), rec_.chunks.size());
    g_rec = nullptr;
  }
  char* Alloc(uint64_t n) { return static_cast<char*>(AArsPrivateSpace(&mgr_, n)); }
  Recorder rec_;
  AABufMgr mgr_;
};

TEST_F(Arena, InitialisedManagerServesNothingYet) {
  EXPECT_EQ(mgr_.first.memory, nullptr);
  EXPECT_EQ(mgr_.first.size, 0u);
  EXPECT_EQ(mgr_.current, nullptr);
  EXPECT_EQ(mgr_.chunkSize, 4096u);
  EXPECT_EQ(mgr_.jumpTarget, nullptr);
  EXPECT_EQ(mgr_.alloc, &RecAlloc);
  EXPECT_EQ(AAiBufMgr(nullptr, RecAlloc, RecFree), 0);
  // Clearing or resetting a manager that never served leaves it alone.
  AAresetBufMgr(&mgr_);
  AAclrBufMgr(&mgr_);
  EXPECT_EQ(mgr_.current, nullptr);
  AAresetBufMgr(nullptr);
  AAclrBufMgr(nullptr);
}

TEST_F(Arena, ZeroBytesGiveEightZeroedBytes) {
  char* a = Alloc(0);
  char* b = Alloc(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(b - a, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a[i], 0);
  EXPECT_EQ(Alloc(3) - b, 8);
}

TEST_F(Arena, RequestsAboveTenMillionBytesAreRefused) {
  EXPECT_EQ(Alloc(10000001), nullptr);
  EXPECT_EQ(AArsOptimalSpace(&mgr_, 10000001), nullptr);
  EXPECT_TRUE(rec_.sizes.empty());
  EXPECT_NE(Alloc(10000000), nullptr);
  EXPECT_EQ(rec_.sizes.back(), 10000048u);
  EXPECT_EQ(AArsPrivateSpace(nullptr, 8), nullptr);
}

TEST_F(Arena, FirstChunkFitsTheRequestAndTheNextOneIsOfTheSmallestSize) {
  char* big = Alloc(5000);
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(rec_.sizes, (std::vector<uint64_t>{5048}));
  EXPECT_EQ(big, static_cast<char*>(rec_.chunks[0]) + 48);
  EXPECT_EQ(mgr_.first.used, 5048u);
  EXPECT_EQ(mgr_.first.remaining, 0u);
  EXPECT_EQ(mgr_.current, &mgr_.first);
  char* small = Alloc(100);
  ASSERT_EQ(rec_.sizes, (std::vector<uint64_t>{5048, 4080}));
  EXPECT_EQ(small, static_cast<char*>(rec_.chunks[1]) + 48);
  // The second chunk is described in the first chunk's header.
  auto* second = static_cast<AAChunkDesc*>(rec_.chunks[0]);
  EXPECT_EQ(mgr_.first.next, second);
  EXPECT_EQ(second->memory, rec_.chunks[1]);
  EXPECT_EQ(second->used, 48u + 104u);
  EXPECT_EQ(second->remaining, 4080u - 48u - 104u);
  EXPECT_EQ(mgr_.current, second);
  for (int i = 0; i < 4032; ++i) ASSERT_EQ(small[i], 0) << i;
}

TEST_F(Arena, OptimalSpaceUsesTheManagersChunkSize) {
  ASSERT_NE(AArsOptimalSpace(&mgr_, 10), nullptr);
  EXPECT_EQ(rec_.sizes.back(), 4144u);
  AAseBufMgrSize(&mgr_, 10000);
  EXPECT_EQ(mgr_.chunkSize, 10000u);
  ASSERT_NE(AArsOptimalSpace(&mgr_, 4100), nullptr);
  EXPECT_EQ(rec_.sizes.back(), 10048u);
  ASSERT_NE(AArsOptimalSpace(&mgr_, 20000), nullptr);
  EXPECT_EQ(rec_.sizes.back(), 20048u);
  AAseBufMgrSize(&mgr_, ~uint64_t{0});  // absurd: no chunk, no overflow
  EXPECT_EQ(AArsOptimalSpace(&mgr_, 20000), nullptr);
  AAseBufMgrSize(nullptr, 5);
}

TEST_F(Arena, ResetEmptiesEveryChunkAndServesFromTheFirstAgain) {
  char* a = Alloc(4000);
  std::memset(a, 0x77, 4000);
  char* b = Alloc(3000);  // a second chunk
  std::memset(b, 0x66, 3000);
  ASSERT_EQ(rec_.sizes.size(), 2u);
  AAresetBufMgr(&mgr_);
  EXPECT_EQ(mgr_.current, &mgr_.first);
  EXPECT_EQ(mgr_.first.used, 48u);
  char* again = Alloc(4000);
  EXPECT_EQ(again, a);
  for (int i = 0; i < 4000; ++i) ASSERT_EQ(again[i], 0) << i;
  char* next = Alloc(3000);
  EXPECT_EQ(next, b);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(next[i], 0) << i;
  EXPECT_EQ(rec_.sizes.size(), 2u);  // no new chunks
}

TEST_F(Arena, ClearReturnsEveryChunkLastFirst) {
  for (int i = 0; i < 5; ++i) ASSERT_NE(Alloc(4032), nullptr);
  ASSERT_EQ(rec_.chunks.size(), 5u);
  AAclrBufMgr(&mgr_);
  EXPECT_EQ(rec_.freed, (std::vector<void*>(rec_.chunks.rbegin(), rec_.chunks.rend())));
  EXPECT_EQ(mgr_.first.memory, nullptr);
  EXPECT_EQ(mgr_.first.next, nullptr);
  EXPECT_EQ(mgr_.first.size, 0u);
  EXPECT_EQ(mgr_.current, &mgr_.first);
  // It serves again from a new first chunk.
  ASSERT_NE(Alloc(8), nullptr);
  EXPECT_EQ(mgr_.first.memory, rec_.chunks.back());
}

TEST_F(Arena, InitialisingAConsistentManagerKeepsItsChunks) {
  char* a = Alloc(100);
  ASSERT_EQ(AAiBufMgr(&mgr_, nullptr, nullptr), 1);
  EXPECT_EQ(mgr_.first.memory, rec_.chunks[0]);
  EXPECT_EQ(mgr_.current, &mgr_.first);
  ASSERT_EQ(AAiBufMgr(&mgr_, RecAlloc, RecFree), 1);  // back to the recorder for the clear
  EXPECT_EQ(Alloc(8), a + 104);
}

TEST_F(Arena, AWalkOfAHundredFullDescriptorsGivesUp) {
  // 101 chunks of 4032 data bytes, all emptied by a reset: a request of 4040 fits none, and
  // the walk stops after 100 descriptors without opening a chunk.
  for (int i = 0; i < 101; ++i) ASSERT_NE(Alloc(4032), nullptr);
  AAresetBufMgr(&mgr_);
  EXPECT_EQ(Alloc(4040), nullptr);
  EXPECT_EQ(rec_.chunks.size(), 101u);
  // From where the walk stopped the next descriptors still lead to a new chunk.
  EXPECT_NE(Alloc(4040), nullptr);
  EXPECT_EQ(rec_.chunks.size(), 102u);
}

// The value with which a request that fails jumps back, 0 when it returns instead.
int JumpValue(AABufMgr* mgr, void* (*space)(AABufMgr*, uint64_t)) {
  std::jmp_buf target;
  mgr->jumpTarget = &target;
  volatile int value = 0;
  switch (setjmp(target)) {
    case 0:
      space(mgr, 8);
      break;
    case 48:
      value = 48;
      break;
    default:
      value = -1;
      break;
  }
  mgr->jumpTarget = nullptr;
  return value;
}

TEST_F(Arena, AllocatorFailureJumpsOnlyForPrivateSpace) {
  rec_.refuse = true;
  EXPECT_EQ(Alloc(8), nullptr);  // no jump target: null
  EXPECT_EQ(JumpValue(&mgr_, AArsPrivateSpace), 48);
  EXPECT_EQ(JumpValue(&mgr_, AArsLCPrivSpace), 48);
  EXPECT_EQ(JumpValue(&mgr_, AArsOptimalSpace), 0);
}

TEST_F(Arena, SpaceComesFromTheCurrentManagerInUnitsOfFour) {
  EXPECT_EQ(AAgeCurBufMgr(), nullptr);
  EXPECT_EQ(AArsSpace(8), nullptr);
  AAseCurBufMgr(&mgr_);
  EXPECT_EQ(AAgeCurBufMgr(), &mgr_);
  char* a = static_cast<char*>(AArsSpace(1));
  char* b = static_cast<char*>(AArsSpace(5));
  char* c = static_cast<char*>(AArsSpace(0));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(b - a, 4);
  EXPECT_EQ(c - b, 8);
  AAseCurBufMgr(nullptr);
}

TEST_F(Arena, TransferGivesTheDestinationItsOwnDescriptor) {
  AAseBufMgrSize(&mgr_, 8192);
  char* a = Alloc(100);
  AABufMgr dest;
  std::memset(&dest, 0, sizeof dest);
  AAxfBufMgr(&mgr_, &dest);
  EXPECT_EQ(mgr_.chunkSize, 4096u);
  EXPECT_EQ(dest.chunkSize, 8192u);
  EXPECT_EQ(dest.first.memory, mgr_.first.memory);
  EXPECT_EQ(dest.current, &dest.first);  // not the source's descriptor
  // The destination carries on where the source stopped; the source's words stay as they were.
  uint64_t sourceUsed = mgr_.first.used;
  char* b = static_cast<char*>(AArsPrivateSpace(&dest, 16));
  EXPECT_EQ(b, a + 104);
  EXPECT_EQ(mgr_.first.used, sourceUsed);
  EXPECT_EQ(dest.first.used, sourceUsed + 16);
  // A current descriptor inside a chunk is shared as it is.
  ASSERT_NE(AArsPrivateSpace(&dest, 8000), nullptr);
  AABufMgr third;
  AAxfBufMgr(&dest, &third);
  EXPECT_EQ(third.current, dest.current);
  EXPECT_NE(third.current, &dest.first);
  // The chunks belong to one manager only: the last one clears them.
  AAclrBufMgr(&third);
  std::memset(&mgr_, 0, sizeof mgr_);
  AAxfBufMgr(nullptr, &dest);
  AAxfBufMgr(&dest, nullptr);
}

using ArenaOnControlPool = ControlTableTest;

TEST_F(ArenaOnControlPool, DefaultCallbacksUseTheControlPool) {
  StatusBlock st;
  uint64_t before = ASGetFreeMemory(&st);
  AABufMgr mgr{};
  ASSERT_EQ(AAiBufMgr(&mgr, nullptr, RecFree), 1);  // one missing: both defaults
  char* p = static_cast<char*>(AArsPrivateSpace(&mgr, 100));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(fValidMemPtr(control(), mgr.first.memory), 1);
  EXPECT_LT(ASGetFreeMemory(&st), before);
  AAclrBufMgr(&mgr);
  EXPECT_EQ(ASGetFreeMemory(&st), before);
}

TEST_F(ArenaOnControlPool, TrackedMemoryRecordsArenasWhenSwitchedOn) {
  TmmAnchor anchor{};
  CTABLE->slot[CVT_SLOT_TRACKED_MEMORY] = reinterpret_cast<uintptr_t>(&anchor);
  AABufMgr m1{}, m2{};
  // Switched off: nothing is recorded.
  ASSERT_EQ(AAiBufMgrDebug(&m1, nullptr, nullptr, "parser", 10), 1);
  EXPECT_EQ(anchor.first, nullptr);
  anchor.flags = 0x80;
  ASSERT_EQ(AAiBufMgrDebug(&m1, nullptr, nullptr, "parser", 10), 1);
  ASSERT_EQ(AAiBufMgrDebug(&m2, nullptr, nullptr, "lexer", 20), 1);
  EXPECT_EQ(anchor.added, 2u);
  ASSERT_NE(anchor.first, nullptr);
  EXPECT_EQ(anchor.first->owner, reinterpret_cast<uintptr_t>(&m2));
  EXPECT_STREQ(anchor.first->name, "lexer");
  EXPECT_EQ(anchor.first->line, 20u);
  EXPECT_EQ(anchor.first->address, 0u);
  ASSERT_NE(anchor.first->next, nullptr);
  EXPECT_EQ(anchor.first->next->owner, reinterpret_cast<uintptr_t>(&m1));

  AArsPrivateSpace(&m1, 50);
  AAclrBufMgrDebug(&m1, "parser", 30);
  EXPECT_EQ(anchor.removed, 1u);
  EXPECT_EQ(anchor.first->owner, reinterpret_cast<uintptr_t>(&m2));
  EXPECT_EQ(anchor.first->next, nullptr);

  AAclrBufMgrDebug(&m1, "again", 40);  // no entry left for m1
  EXPECT_EQ(anchor.unmatched, 1u);
  EXPECT_EQ(anchor.first->owner, 0xFFFFFFFFu);
  EXPECT_EQ(anchor.first->word, 0xFFFFFFFFu);
  EXPECT_EQ(anchor.first->line, 40u);
  EXPECT_STREQ(anchor.first->name, "again");

  ASAttachMemToTMM(nullptr, 99);  // the first entry with that address
  EXPECT_EQ(anchor.first->owner, 99u);
  EXPECT_EQ(anchor.first->next->owner, reinterpret_cast<uintptr_t>(&m2));
  ASAttachMemToTMM(&m1, 5);  // no entry has it
  EXPECT_EQ(anchor.first->owner, 99u);

  anchor.flags = 0;
  AAclrBufMgrDebug(&m2, "lexer", 50);
  EXPECT_EQ(anchor.removed, 1u);
  for (TmmEntry* e = anchor.first; e != nullptr;) {
    TmmEntry* next = e->next;
    std::free(e);
    e = next;
  }
  CTABLE->slot[CVT_SLOT_TRACKED_MEMORY] = 0;
}

}  // namespace
