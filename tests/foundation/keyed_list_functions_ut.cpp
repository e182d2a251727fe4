// The keyed lists' function table in control-table slot 50: its building, the built-in key
// copies (each bounded by the key length) and compares, lists made from slot numbers over the
// control pool and over a pool of the caller's, and lock tracking switched on by the
// configuration anchor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/foundation/keyed_list_support.h"
#include "zuk_cvt.h"
#include "zuk_platform.h"
#include "zuk_storage.h"

using namespace xltest;

namespace {

using CopyFn = void (*)(void*, const void*, int32_t);
using CompareFn = int32_t (*)(const void*, const void*, int32_t);

// Checks the function table that XLInitCTABLE builds in the control table: which slots are filled,
// what the built-in copies and compares do, and how lists made from slot numbers behave. The
// fixture loads the global CTABLE before a test and unloads it afterwards. In between, table()
// builds the function table or finds it built, and copy() and compare() cast one of its slots to a
// callable type. The control table has to be loaded first, because without it the build returns 8.
class KeyedListTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when the assertion in SetUp failed, so the table may not exist
    // here.
    if (CTABLE == nullptr) return;
    // The lock tracking test puts the address of a local vector in this slot. The vector is gone
    // by now, so the slot is cleared before the unload can meet a dangling address.
    CTABLE->slot[CVT_SLOT_CONFIG_ANCHOR] = 0;
    VHUnLoadVectorTable(&st_, &CTABLE, nullptr);
  }
  // Each call runs the build, which also returns 0 when the table exists already. The check is an
  // EXPECT because a fatal assertion needs a function that returns void.
  XLFuncTable* table() {
    EXPECT_EQ(0, XLInitCTABLE(&st_));
    return reinterpret_cast<XLFuncTable*>(CTABLE->slot[CVT_SLOT_XL_FUNCTIONS]);
  }
  CopyFn copy(int slot) { return reinterpret_cast<CopyFn>(table()->slot[slot]); }
  CompareFn compare(int slot) { return reinterpret_cast<CompareFn>(table()->slot[slot]); }

  StatusBlock st_{};
};

TEST(KeyedListTableAlone, NeedsAControlTable) {
  ASSERT_EQ(nullptr, CTABLE);
  StatusBlock st;
  EXPECT_EQ(8, XLInitCTABLE(&st));
  EXPECT_EQ(XL_RC_NO_STORAGE, st.SpcRC);
  EXPECT_EQ(nullptr, XLCreateList(&st, XL_FUNC(XLAllocFn, 0), XL_FUNC(XLFreeFn, 2), nullptr,
                                  XL_FUNC(XLKeyCopyFn, 5), XL_FUNC(XLKeyCompareFn, 6), 4, 0, 0, 0));
  EXPECT_EQ(XL_RC_NO_STORAGE, st.SpcRC);
}

TEST_F(KeyedListTable, BuiltOnceIntoSlot50) {
  XLFuncTable* t = table();
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(0, XLInitCTABLE(&st_));
  EXPECT_EQ(t, reinterpret_cast<XLFuncTable*>(CTABLE->slot[CVT_SLOT_XL_FUNCTIONS]));
  for (int s = 9; s <= 23; ++s) EXPECT_EQ(nullptr, t->slot[s]) << s;
  for (int s : {0, 1, 2, 3, 4, 5, 6, 7, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 36, 38, 39, 41})
    EXPECT_NE(nullptr, t->slot[s]) << s;
  EXPECT_EQ(t->slot[4], t->slot[37]);
  EXPECT_EQ(t->slot[7], t->slot[8]);
  EXPECT_EQ(t->slot[30], t->slot[35]);
  EXPECT_EQ(t->slot[39], t->slot[40]);
}

// An entry and the record its pointer words name, each byte telling its position apart.
struct Fixture {
  std::vector<uint8_t> entry = std::vector<uint8_t>(1400);
  std::vector<uint8_t> record = std::vector<uint8_t>(1400);
  Fixture() {
    // The factor is odd, so the pattern repeats only after 256 bytes and a copy that starts a few
    // bytes off fails the compare.
    for (size_t i = 0; i < entry.size(); ++i) entry[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 13 + 5);
    const uint8_t* r = record.data();
    // These words lie at bytes 24, 32, 48 and 56 and are set after the fill, which would overwrite
    // them. They name this object's own record, so a copied Fixture would still point into the
    // original.
    for (int w : {3, 4, 6, 7}) std::memcpy(entry.data() + 8 * w, &r, sizeof r);
  }
};

TEST_F(KeyedListTable, FixedPositionCopiesAreBoundedByTheKeyLength) {
  struct Case {
    int slot;
    bool fromRecord;
    size_t at;
    size_t width;
  } cases[] = {{24, true, 16, 64},  {25, true, 92, 4},   {26, true, 72, 4},  {28, false, 36, 256},
               {29, false, 17, 4},  {30, true, 17, 4},   {31, true, 21, 4},  {32, true, 36, 256},
               {33, true, 12, 20},  {35, true, 17, 4},   {36, false, 12, 8}, {38, false, 848, 8},
               {39, false, 0, 64},  {40, false, 0, 64},  {41, false, 1308, 52}};
  Fixture fx;
  for (const Case& c : cases) {
    // 300 is longer than the widest field, so the field's width decides; 6 cuts the wide fields
    // short but leaves those of 4 bytes whole.
    for (int32_t kl : {300, 6}) {
      uint8_t out[400];
      std::memset(out, 0xEE, sizeof out);
      copy(c.slot)(out, fx.entry.data(), kl);
      size_t n = std::min(c.width, static_cast<size_t>(kl));
      const uint8_t* src = (c.fromRecord ? fx.record.data() : fx.entry.data()) + c.at;
      EXPECT_EQ(0, std::memcmp(out, src, n)) << "slot " << c.slot << " kl " << kl;
      EXPECT_EQ(0xEE, out[n]) << "slot " << c.slot << " wrote past " << n;
    }
  }
}

TEST_F(KeyedListTable, CompositeCopies) {
  Fixture fx;
  uint8_t out[16];
  // Slot 27: 12 bytes from byte 80 of the record, or from 484 when byte 80 is 0.
  copy(27)(out, fx.entry.data(), 12);
  EXPECT_EQ(0, std::memcmp(out, fx.record.data() + 80, 12));
  // Byte 80 held 80 * 13 + 5 = 1045, which is 21 in one byte, so the first copy used offset 80.
  fx.record[80] = 0;
  copy(27)(out, fx.entry.data(), 12);
  EXPECT_EQ(0, std::memcmp(out, fx.record.data() + 484, 12));
  // Slot 34: the word at 92 of the seventh word's record, then the word at 40 of the fifth's.
  std::vector<uint8_t> other(200, 0x11);
  const uint8_t* o = other.data();
  // Word 4 now names another buffer while word 6 still names fx.record, so a copy that mixed up
  // the two halves would show.
  std::memcpy(fx.entry.data() + 8 * 4, &o, sizeof o);
  copy(34)(out, fx.entry.data(), 8);
  EXPECT_EQ(0, std::memcmp(out, fx.record.data() + 92, 4));
  EXPECT_EQ(0, std::memcmp(out + 4, other.data() + 40, 4));
  // A missing record gives zeros, not a crash.
  std::vector<uint8_t> bare(64, 0);
  std::memset(out, 0xEE, sizeof out);
  copy(25)(out, bare.data(), 4);
  EXPECT_EQ(0, out[0] | out[1] | out[2] | out[3]);
}

TEST_F(KeyedListTable, StringAndByteCopies) {
  const char* text = "abcdefghijkl";
  char out[32];
  // The written field counts the bytes stored, terminator included for slots 4 and 37. Length 8
  // keeps seven characters, length 1 just the terminator, and length 0 acts like 8; at length 20
  // the twelve characters and their terminator make 13. Slot 5 copies raw bytes and adds no
  // terminator.
  struct Case {
    int slot;
    int32_t kl;
    const char* want;
    size_t written;
  } cases[] = {{4, 8, "abcdefg", 8},   {37, 8, "abcdefg", 8}, {4, 0, "abcdefg", 8},
               {4, 20, text, 13},     {4, 1, "", 1},        {5, 5, "abcde", 5}};
  for (const Case& c : cases) {
    std::memset(out, '#', sizeof out);
    copy(c.slot)(out, text, c.kl);
    EXPECT_EQ(0, std::memcmp(out, c.want, std::strlen(c.want))) << c.slot << "/" << c.kl;
    if (c.slot != 5) {
      EXPECT_EQ('\0', out[c.written - 1]) << c.slot << "/" << c.kl;
    }
    EXPECT_EQ('#', out[c.written]) << c.slot << "/" << c.kl;
  }
}

TEST_F(KeyedListTable, Compares) {
  // Slot 6 compares kl bytes, so at length 4 it misses a difference in the fifth; slot 7 goes on
  // to the end of the strings whatever the length. The 0xff row shows that slot 8 compares bytes
  // as unsigned.
  struct Case {
    int slot;
    const char* a;
    const char* b;
    int32_t kl;
    int32_t want;
  } cases[] = {{6, "abcdX", "abcdY", 4, 0},  {6, "abca", "abcb", 4, -1}, {6, "b", "a", 1, 1},
               {7, "abcdX", "abcdY", 4, -1}, {7, "abc", "abd", 0, -1},   {7, "abc", "abc", 0, 0},
               {8, "abc\xff", "abca", 0, 1}, {7, "ab", "abc", 0, -1}};
  for (const Case& c : cases) {
    int32_t r = compare(c.slot)(c.a, c.b, c.kl);
    EXPECT_EQ(c.want, r < 0 ? -1 : (r > 0 ? 1 : 0)) << c.slot << " " << c.a << " " << c.b;
  }
}

TEST_F(KeyedListTable, ListsFromSlotNumbers) {
  // The table is built before free memory is measured, because its storage stays allocated and
  // would look like a leak at the end.
  ASSERT_NE(nullptr, table());
  uint64_t controlFree = ASGetFreeMemory(&st_);
  PoolHeader* pool = ASPoolCreate(&st_, 65536, 16384, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, pool);
  uint64_t poolFree = ASGetPoolMemory(&st_, pool);
  // Slots 0 and 2 work on the control pool and get no context; slots 1 and 3 take their pool from
  // the context.
  struct Case {
    uintptr_t alloc, freeFn;
    void* context;
  } cases[] = {{0, 2, nullptr}, {1, 3, pool}};
  Items items;
  for (const Case& c : cases) {
    XLST* l = XLCreateList(&st_, XL_FUNC(XLAllocFn, c.alloc), XL_FUNC(XLFreeFn, c.freeFn),
                           c.context, XL_FUNC(XLKeyCopyFn, 5), XL_FUNC(XLKeyCompareFn, 6), 4, 0,
                           0, 1);
    ASSERT_NE(nullptr, l) << std::hex << st_.SpcRC;
    // k % 50 gives four entries to each of 50 keys, which needs the duplicates flag passed above.
    for (uint32_t k = 0; k < 200; ++k) ASSERT_EQ(1, XLAddEntry(&st_, l, items.make(k % 50)));
    uint8_t key[4];
    EXPECT_EQ(31u, KeyOf(XLFindKey(&st_, l, KeyBytes(31, key))));
    uint64_t n = 0;
    XLGetAttribute(&st_, l, XL_ATTR_ENTRIES, &n);
    EXPECT_EQ(200u, n);
    EXPECT_EQ(1, XLDeleteList(&st_, l));
  }
  EXPECT_EQ(poolFree, ASGetPoolMemory(&st_, pool));
  EXPECT_EQ(1, ASPoolDestroy(&st_, &pool));
  // The function table stays; everything else went back to the control pool.
  EXPECT_EQ(controlFree, ASGetFreeMemory(&st_));
}

TEST_F(KeyedListTable, StringKeysAreCutToTheKeyLength) {
  XLST* l = XLCreateList(&st_, HeapAlloc, HeapFree, nullptr, XL_FUNC(XLKeyCopyFn, 4),
                         XL_FUNC(XLKeyCompareFn, 7), 8, 0, 0, 0);
  ASSERT_NE(nullptr, l);
  const char* names[] = {"pear", "apple", "banana-split-with-cream"};
  for (const char* n : names) ASSERT_EQ(1, XLAddEntry(&st_, l, const_cast<char*>(n)));
  EXPECT_EQ(names[1], XLFindKey(&st_, l, "apple"));
  // Key length 8 leaves seven characters of the long name and a terminator, so it is filed under
  // "banana-". The compare takes the search key whole, which is why the full name below finds
  // nothing.
  EXPECT_EQ(names[2], XLFindKey(&st_, l, "banana-"));
  EXPECT_EQ(nullptr, XLFindKey(&st_, l, "banana-split-with-cream"));
  std::vector<std::string> order;
  for (void* e : Walk(&st_, l)) order.emplace_back(static_cast<const char*>(e));
  EXPECT_EQ((std::vector<std::string>{"apple", "banana-split-with-cream", "pear"}), order);
  EXPECT_EQ(1, XLDeleteList(&st_, l));
}

TEST_F(KeyedListTable, SlotsTheTableLacksAreRefused) {
  EXPECT_EQ(nullptr, XLCreateList(&st_, HeapAlloc, HeapFree, nullptr, XL_FUNC(XLKeyCopyFn, 12),
                                  CompareKey, 4, 0, 0, 0));
  EXPECT_EQ(XL_RC_RANGE, st_.SpcRC);
  EXPECT_NE(0u, CTABLE->slot[CVT_SLOT_XL_FUNCTIONS]);  // built on first need
}

TEST_F(KeyedListTable, LockTrackingRecordsTheHolder) {
  // A configuration anchor whose current entry's option text asks for lock tracking.
  std::vector<uint8_t> anchor(160, 0), entry(512, 0);
  std::memcpy(anchor.data(), "CFGA", 4);
  const uint8_t* e = entry.data();
  // The anchor holds the address of its current entry at byte 40, and the entry has its option
  // text at byte 196.
  std::memcpy(anchor.data() + 40, &e, sizeof e);
  std::strcpy(reinterpret_cast<char*>(entry.data() + 196), "TRACE=1,LOCKTRKS=ON");
  CTABLE->slot[CVT_SLOT_CONFIG_ANCHOR] = reinterpret_cast<uint64_t>(anchor.data());
  GTID me{};
  VHCurrentGTID(&st_, &me);
  XLST* l = NewList(&st_, 0, false);
  ASSERT_NE(nullptr, l);
  ASSERT_EQ(1, XLSetOption(&st_, l, XL_OPT_SHARED, 1));
  Items items;
  ASSERT_EQ(1, XLAddEntry(&st_, l, items.make(1)));
  EXPECT_EQ(1, l->listLockTracking);
  EXPECT_EQ(me.task, l->listLockOwner);
  XCSR* c = XLAcqCursor(&st_, l);
  EXPECT_EQ(me.task, l->cursorLockOwner);
  XLRelCursor(&st_, c);
  EXPECT_EQ(1, XLDeleteList(&st_, l));
  // Without the text, tracking stays off.
  entry[196] = 0;
  l = NewList(&st_, 0, false);
  XLSetOption(&st_, l, XL_OPT_SHARED, 1);
  ASSERT_EQ(1, XLAddEntry(&st_, l, items.make(1)));
  // 2 stands for tracking off, where 1 above was on.
  EXPECT_EQ(2, l->listLockTracking);
  EXPECT_EQ(0u, l->listLockOwner);
  EXPECT_EQ(1, XLDeleteList(&st_, l));
}

}  // namespace
