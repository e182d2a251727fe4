// The control table: creation with its identity slots and control pool, attachment by later
// users with the use count, release by the last user, growth of the control pool.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pool_test_support.h"
#include "zuk_cvt.h"
#include "zuk_storage.h"

namespace {

using zuktest::FreeChain;

// This is the state that a load or unload leaves in the status block. Refused calls leave it as
// well, so callers must judge by the return value and not by the status.
bool Cleared(const StatusBlock& st) {
  return st.usGenRC == 0 && st.usFlags == 0x7FFF && st.SpcRC == 0 && st.ulData[0] == 0 &&
         st.ulData[1] == 0;
}

// Reads n raw bytes from the start of a slot, zero bytes included, and may run on into the next
// slots. A length of 64 covers eight slots of 8 bytes.
std::string SlotText(const CVT* t, int slot, size_t n) {
  return std::string(reinterpret_cast<const char*>(&t->slot[slot]), n);
}

TEST(ControlTable, CreatedWithIdentitySlotsAndControlPool) {
  CVT* table = nullptr;
  StatusBlock st;
  ASSERT_EQ(VHLoadVectorTable(&st, &table, CVT_DEFAULT_SIZE, "CTABLE"), 1);
  EXPECT_TRUE(Cleared(st));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(SlotText(table, CVT_SLOT_EYECATCHER, 4), std::string("CVT\0", 4));
  EXPECT_EQ(table->slot[CVT_SLOT_USE_COUNT], 1u);
  // The six letters and 58 zeros make 64, so the unused rest of the name field must be zero.
  EXPECT_EQ(SlotText(table, CVT_SLOT_NAME, 64), std::string("CTABLE") + std::string(58, '\0'));
  EXPECT_EQ(table->slot[CVT_SLOT_SIZE], CVT_DEFAULT_SIZE);
  EXPECT_EQ(SlotText(table, CVT_SLOT_VERSION, 8), "V11.3 02");
  // The pool lives inside the table's own storage, at byte 145 * 8 = 1160, so the size given at
  // creation has to cover both the slots and the pool.
  EXPECT_EQ(table->slot[CVT_SLOT_CONTROL_POOL], reinterpret_cast<uintptr_t>(&table->slot[145]));
  for (int s : {0, 1, 17, 25, 127, 139, 140, 143, 144}) EXPECT_EQ(table->slot[s], 0u) << s;
  EXPECT_EQ(VHUnLoadVectorTable(&st, &table, nullptr), 1);
  EXPECT_EQ(table, nullptr);
  EXPECT_TRUE(Cleared(st));
}

TEST(ControlTable, ControlPoolOfOneMegabyteIsOneFreeBlock) {
  CVT* table = nullptr;
  StatusBlock st;
  ASSERT_EQ(VHLoadVectorTable(&st, &table, 0x100000, "CTABLE"), 1);
  auto* pool = reinterpret_cast<PoolHeader*>(table->slot[CVT_SLOT_CONTROL_POOL]);
  // 1048576 bytes less 1160 for the slots leave 1047416. The usable area is 1045192 of them, which
  // leaves 2224 in front of it for the pool header.
  EXPECT_EQ(pool->firstAreaSize, 1045192u);
  EXPECT_EQ(pool->firstArea, static_cast<void*>(pool + 1));
  EXPECT_EQ(pool->total, 1045192u);
  EXPECT_EQ(pool->inUse, 0u);
  EXPECT_EQ(pool->extentSize, 65536u);
  EXPECT_EQ(PoolTotalMemAvail(pool), 1045192u);
  EXPECT_EQ(PoolExtentsAvail(pool), 256u);
  // Fifteen pieces of 65536 bytes and one of 62152 (1942 whole units) joined into one block.
  auto chain = FreeChain(pool);
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0].at, reinterpret_cast<uintptr_t>(pool->firstArea));
  // 62152 / 32 is 1942.25, so the last 8 bytes fit no unit and stay out of the chain, although the
  // totals above count them.
  EXPECT_EQ(chain[0].units, 15u * 2048u + 1942u);
  EXPECT_EQ(VHUnLoadVectorTable(&st, &table, nullptr), 1);
}

TEST(ControlTable, OtherNameReturnsZeroAndKeepsTheCountRaised) {
  CVT* table = nullptr;
  StatusBlock st;
  ASSERT_EQ(VHLoadVectorTable(&st, &table, CVT_DEFAULT_SIZE, "CTABLE"), 1);
  CVT* created = table;
  // A wrong name is reported only by the 0. The caller's pointer and the raised count remain, so
  // this attachment must be released like a matching one.
  EXPECT_EQ(VHLoadVectorTable(&st, &table, CVT_DEFAULT_SIZE, "OTHER"), 0);
  EXPECT_TRUE(Cleared(st));
  EXPECT_EQ(table, created);
  EXPECT_EQ(table->slot[CVT_SLOT_USE_COUNT], 2u);
  // Size 0 is accepted here because the table already exists; creating a table with size 0 is
  // refused.
  EXPECT_EQ(VHLoadVectorTable(&st, &table, 0, "CTABLE"), 1);
  EXPECT_EQ(table->slot[CVT_SLOT_USE_COUNT], 3u);
  // Each attachment, matching or not, needs its own release.
  EXPECT_EQ(VHUnLoadVectorTable(&st, &table, nullptr), 0);
  EXPECT_EQ(VHUnLoadVectorTable(&st, &table, nullptr), 0);
  EXPECT_EQ(table, created);
  // The count has gone 3, 2, 1, and this release takes it to 0, which returns 1 and clears the
  // caller's pointer.
  EXPECT_EQ(VHUnLoadVectorTable(&st, &table, nullptr), 1);
  EXPECT_EQ(table, nullptr);
}

TEST(ControlTable, UseCountTwoKeepsTheTableUntilTheLastRelease) {
  CVT* table = nullptr;
  StatusBlock st;
  ASSERT_EQ(VHLoadVectorTable(&st, &table, CVT_DEFAULT_SIZE, "CTABLE"), 1);
  ASSERT_EQ(VHLoadVectorTable(&st, &table, CVT_DEFAULT_SIZE, "CTABLE"), 1);
  // This block is never freed, which shows that storage still in use in the control pool does not
  // hold up the last release.
  void* block = PoolAlloc(reinterpret_cast<PoolHeader*>(table->slot[CVT_SLOT_CONTROL_POOL]), 100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(VHUnLoadVectorTable(&st, &table, nullptr), 0);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->slot[CVT_SLOT_USE_COUNT], 1u);
  // Four bytes are compared, so the zero after the letters must be intact too.
  EXPECT_EQ(std::memcmp(&table->slot[CVT_SLOT_EYECATCHER], "CVT", 4), 0);
  EXPECT_EQ(VHUnLoadVectorTable(&st, &table, nullptr), 1);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(VHUnLoadVectorTable(&st, &table, nullptr), 0);
}

TEST(ControlTable, NamesLongerThanTheSlotsAreCut) {
  CVT* table = nullptr;
  StatusBlock st;
  std::string longName(80, 'N');
  ASSERT_EQ(VHLoadVectorTable(&st, &table, CVT_DEFAULT_SIZE, longName.c_str()), 1);
  // A name that fills the field has no terminating zero, so it must be read by length.
  EXPECT_EQ(SlotText(table, CVT_SLOT_NAME, 64), std::string(64, 'N'));
  EXPECT_EQ(table->slot[CVT_SLOT_SIZE], CVT_DEFAULT_SIZE);  // the name stops at slot 137
  // The 80 characters match because only the first 64 count.
  EXPECT_EQ(VHLoadVectorTable(&st, &table, 0, longName.c_str()), 1);
  // With 63 characters the 64th byte is zero instead of 'N', so the comparison covers the whole
  // field. This mismatch also raises the count, hence a closing loop that runs until the pointer
  // is null.
  EXPECT_EQ(VHLoadVectorTable(&st, &table, 0, std::string(63, 'N').c_str()), 0);
  while (table != nullptr) VHUnLoadVectorTable(&st, &table, nullptr);
}

TEST(ControlTable, RefusesWhatItCannotBuild) {
  StatusBlock st;
  EXPECT_EQ(VHLoadVectorTable(&st, nullptr, CVT_DEFAULT_SIZE, "CTABLE"), 0);
  CVT* table = nullptr;
  EXPECT_EQ(VHLoadVectorTable(&st, &table, 0, "CTABLE"), 0);
  // Room for exactly the slots and the header leaves no byte for the pool's area, which is
  // refused.
  EXPECT_EQ(VHLoadVectorTable(&st, &table, 145 * 8 + sizeof(PoolHeader), "CTABLE"), 0);
  EXPECT_EQ(VHLoadVectorTable(&st, &table, uint64_t{1} << 40, "CTABLE"), 0);
  EXPECT_EQ(table, nullptr);
  EXPECT_TRUE(Cleared(st));
  EXPECT_EQ(VHUnLoadVectorTable(&st, nullptr, nullptr), 0);
  EXPECT_EQ(VHUnLoadVectorTable(&st, &table, nullptr), 0);
  EXPECT_EQ(VHGrowVectorTable(&st, &table, 4096), 0);
  EXPECT_EQ(VHGrowVectorTable(&st, nullptr, 4096), 0);
  // A table just big enough for a pool with one block.
  ASSERT_EQ(VHLoadVectorTable(&st, &table, 145 * 8 + sizeof(PoolHeader) + 64, nullptr), 1);
  auto* pool = reinterpret_cast<PoolHeader*>(table->slot[CVT_SLOT_CONTROL_POOL]);
  EXPECT_EQ(FreeChain(pool).size(), 1u);
  EXPECT_EQ(PoolAlloc(pool, 1), nullptr);  // two units cannot hold a block with data
  EXPECT_EQ(VHUnLoadVectorTable(&st, &table, nullptr), 1);
}

TEST(ControlTable, GrowthAddsAnExtentToTheControlPool) {
  CVT* table = nullptr;
  StatusBlock st;
  ASSERT_EQ(VHLoadVectorTable(&st, &table, CVT_DEFAULT_SIZE, "CTABLE"), 1);
  auto* pool = reinterpret_cast<PoolHeader*>(table->slot[CVT_SLOT_CONTROL_POOL]);
  uint64_t before = PoolTotalMemAvail(pool);
  ASSERT_EQ(VHGrowVectorTable(&st, &table, 100000), 1);
  // The extra storage uses up one of the 256 extents.
  EXPECT_EQ(PoolExtentsAvail(pool), 255u);
  // The extent is 100000 + 184 bytes (more than the extent size of 65536): 3130 whole units.
  EXPECT_EQ(pool->total, 1045192u + 100184u);
  // 100184 / 32 is 3130.75, so the available amount grows by 3130 * 32 = 100160 bytes while the
  // total grows by all 100184.
  EXPECT_EQ(PoolTotalMemAvail(pool), before + 3130u * 32u);
  // The extent is not joined with the first area, so each contributes its own free block.
  EXPECT_EQ(FreeChain(pool).size(), 2u);
  EXPECT_EQ(VHUnLoadVectorTable(&st, &table, nullptr), 1);
}

}  // namespace
