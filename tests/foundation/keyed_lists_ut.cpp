// Keyed lists: creation and its refusals, options and attributes, ordering and duplicate
// blocks, growth, removal with cursors, finding, dumps, the chain organisation, cursors of
// shared lists, and the repaired faults (one-entry duplicate increments, stale cursor
// positions and found-last entries).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/foundation/keyed_list_support.h"

using namespace xltest;

namespace {

// Tests the keyed list calls one behaviour at a time, partly by reading the list's own fields. The
// fixture notes the number of live heap blocks, list() makes lists and remembers them, and
// TearDown deletes them and expects the number back, so a leak fails whichever test caused it.
// Cursors taken by a test are released in its body. expectFailure() reads the shared status block,
// so it has to follow the failing call directly, before another call changes the codes.
class KeyedList : public ::testing::Test {
 protected:
  void SetUp() override { live_ = LiveBlocks().load(); }
  void TearDown() override {
    for (XLST* l : lists_) EXPECT_EQ(1, XLDeleteList(&st_, l));
    EXPECT_EQ(live_, LiveBlocks().load()) << "storage left behind";
  }
  XLST* list(uint32_t hint = 0, bool dups = false) {
    XLST* l = NewList(&st_, hint, dups);
    EXPECT_NE(nullptr, l);
    lists_.push_back(l);
    return l;
  }
  void add(XLST* l, Item* it) { ASSERT_EQ(1, XLAddEntry(&st_, l, it)) << std::hex << st_.SpcRC; }
  std::vector<uint32_t> keys(void* listOrCursor) {
    std::vector<uint32_t> out;
    for (void* e : Walk(&st_, listOrCursor)) out.push_back(KeyOf(e));
    return out;
  }
  void expectFailure(uint32_t spcRC, uint16_t rc = 8) {
    EXPECT_EQ(spcRC, st_.SpcRC) << std::hex << st_.SpcRC;
    EXPECT_EQ(rc, st_.usGenRC);
    EXPECT_EQ(0x7FFF, st_.usFlags);
  }

  StatusBlock st_{};
  Items items_;
  std::vector<XLST*> lists_;
  int64_t live_ = 0;
};

// The capacities fit a quarter of the hint without duplicates and a sixteenth with them, kept
// between 8 and 32767. So 100 gives 25 or, from 6, the minimum 8; 1000 with duplicates gives 62;
// and 1000000 gives 250000, cut to 32767.
TEST_F(KeyedList, CapacitiesFollowTheSizeHint) {
  struct Case {
    uint32_t hint;
    bool dups;
    int16_t capacity;
  } cases[] = {{100, false, 25}, {100, true, 8}, {0, false, 8}, {0, true, 8},
               {1000, true, 62}, {1000000, false, 32767}};
  for (const Case& c : cases) {
    XLST* l = list(c.hint, c.dups);
    EXPECT_EQ(c.capacity, l->initialCapacity) << c.hint;
    EXPECT_EQ(c.capacity, l->growthIncrement) << c.hint;
    EXPECT_EQ(2, l->duplicateIncrement);
    EXPECT_EQ(0, std::memcmp(l->eye, "XLST", 4));
    EXPECT_EQ(0, std::memcmp(l->cursor.eye, "*CSR", 4));
    EXPECT_EQ(c.dups ? XL_FLAG_DUPLICATES : 0u, l->flags);
  }
}

TEST_F(KeyedList, CreationRefusals) {
  // A slot number must suit the role it is given for: slot 0 allocates and slot 4 copies keys, so
  // neither passes as a key copy or a compare respectively. Slot 42 lies just past the last one,
  // 41.
  struct Case {
    const char* what;
    XLKeyCopyFn copy;
    XLKeyCompareFn compare;
    int32_t keyLength;
    int32_t organisation;
    uint32_t spcRC;
  } cases[] = {
      {"organisation 3", CopyKey, CompareKey, 4, 3, XL_RC_ORGANISATION},
      {"organisation -1", CopyKey, CompareKey, 4, -1, XL_RC_ORGANISATION},
      {"organisation 1", CopyKey, CompareKey, 4, XL_ORG_RESERVED, XL_RC_RESERVED_ORG},
      {"negative key length", CopyKey, CompareKey, -1, 0, XL_RC_RANGE},
      {"allocator slot as key copy", XL_FUNC(XLKeyCopyFn, 0), CompareKey, 4, 0, XL_RC_RANGE},
      {"key copy slot as compare", CopyKey, XL_FUNC(XLKeyCompareFn, 4), 4, 0, XL_RC_RANGE},
      {"slot beyond the table", XL_FUNC(XLKeyCopyFn, 42), CompareKey, 4, 0, XL_RC_RANGE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nullptr, XLCreateList(&st_, HeapAlloc, HeapFree, nullptr, c.copy, c.compare,
                                    c.keyLength, c.organisation, 0, 0))
        << c.what;
    EXPECT_EQ(c.spcRC, st_.SpcRC) << c.what;
  }
}

TEST_F(KeyedList, KeysAreKeptInOrderAndDuplicatesRefused) {
  XLST* l = list();
  for (uint32_t k : {5u, 1u, 3u}) add(l, items_.make(k));
  EXPECT_EQ((std::vector<uint32_t>{1, 3, 5}), keys(l));
  EXPECT_EQ(0, XLAddEntry(&st_, l, items_.make(3)));
  expectFailure(XL_RC_DUPLICATE);
  // The refused entry must leave the array as it was.
  EXPECT_EQ((std::vector<uint32_t>{1, 3, 5}), keys(l));
  uint64_t n = 0;
  EXPECT_EQ(1, XLGetAttribute(&st_, l, XL_ATTR_ENTRIES, &n));
  EXPECT_EQ(3u, n);
}

TEST_F(KeyedList, DuplicateBlockGrowsByTheIncrement) {
  XLST* l = list(0, true);
  Item* a = items_.make(7);
  Item* b = items_.make(7);
  Item* c = items_.make(7);
  add(l, a);
  // With duplicates allowed, an array element points to a block of entries instead of an entry.
  // The block is looked up anew each time because growth can move it.
  auto block = [&] { return static_cast<XLDupBlock*>(l->array[0]); };
  EXPECT_EQ(1, block()->capacity);
  add(l, b);
  // The first entry got a block of one; the second adds the default increment of 2, giving 3, so
  // the third fits without growth.
  EXPECT_EQ(3, block()->capacity);
  add(l, c);
  EXPECT_EQ(3, block()->count);
  uint8_t k[4];
  EXPECT_EQ(a, XLFindKey(&st_, l, KeyBytes(7, k)));
  // Duplicates come back in the order they were added, starting from the one XLFindKey returned.
  EXPECT_EQ(b, XLNextDupKey(&st_, l));
  EXPECT_EQ(c, XLNextDupKey(&st_, l));
  EXPECT_EQ(nullptr, XLNextDupKey(&st_, l));
  uint64_t n = 0;
  EXPECT_EQ(1, XLGetAttribute(&st_, l, XL_ATTR_ENTRIES, &n));
  EXPECT_EQ(3u, n);
}

// A duplicate increment of 1 would make a block of 8 bytes: a header and no room for the
// entry it is made for.
TEST_F(KeyedList, DuplicateIncrementOfOneStillHoldsTheEntry) {
  XLST* l = list(0, true);
  ASSERT_EQ(1, XLSetOption(&st_, l, XL_OPT_DUP_INCREMENT, 1));
  std::vector<Item*> same;
  for (int i = 0; i < 4; ++i) {
    same.push_back(items_.make(9));
    add(l, same.back());
    // With an increment of 1 the block is full after each add, so its capacity runs 1, 2, 3, 4
    // along with its count.
    EXPECT_EQ(i + 1, static_cast<XLDupBlock*>(l->array[0])->capacity);
  }
  EXPECT_EQ((std::vector<void*>(same.begin(), same.end())), Walk(&st_, l));
}

TEST_F(KeyedList, ArrayWithoutGrowthRefusesTheNinthKey) {
  XLST* l = list();
  // An increment of 0 means the array stays at its initial capacity, here 8.
  ASSERT_EQ(1, XLSetOption(&st_, l, XL_OPT_GROWTH_INCREMENT, 0));
  ASSERT_EQ(1, XLSetOption(&st_, l, XL_OPT_INITIAL_CAPACITY, 8));
  for (uint32_t k = 0; k < 8; ++k) add(l, items_.make(k));
  EXPECT_EQ(0, XLAddEntry(&st_, l, items_.make(100)));
  expectFailure(XL_RC_FULL);
  EXPECT_EQ(8, l->count);
}

TEST_F(KeyedList, ArrayGrowsByItsIncrement) {
  XLST* l = list();
  ASSERT_EQ(1, XLSetOption(&st_, l, XL_OPT_GROWTH_INCREMENT, 3));
  // 7 and 100 have no common factor, so k * 7 % 100 yields each key from 0 to 99 once and out of
  // order: 0, 7, 14 and so on.
  for (uint32_t k = 0; k < 100; ++k) add(l, items_.make(k * 7 % 100));
  // From 8 slots, 30 steps of 3 reach 98, which is too few for 100 keys; the 31st reaches 101.
  EXPECT_EQ(8 + 31 * 3, l->capacity);
  std::vector<uint32_t> want;
  for (uint32_t k = 0; k < 100; ++k) want.push_back(k);
  EXPECT_EQ(want, keys(l));
}

TEST_F(KeyedList, Options) {
  XLST* l = list();
  struct Case {
    uint32_t code;
    uint64_t value;
    uint32_t spcRC;  // 0: accepted
  } cases[] = {
      {XL_OPT_INITIAL_CAPACITY, 1, 0},       {XL_OPT_INITIAL_CAPACITY, 32767, 0},
      {XL_OPT_INITIAL_CAPACITY, 0, XL_RC_RANGE}, {XL_OPT_INITIAL_CAPACITY, 32768, XL_RC_RANGE},
      {XL_OPT_GROWTH_INCREMENT, 0, 0},       {XL_OPT_GROWTH_INCREMENT, 32768, XL_RC_RANGE},
      {XL_OPT_DUP_INCREMENT, 0, XL_RC_RANGE},  {XL_OPT_DUP_INCREMENT, 32767, 0},
      {0x12345, 1, XL_RC_OPTION},
      // Function options take addresses: a table slot number would be called as one.
      {XL_OPT_KEY_COMPARE, 6, XL_RC_RANGE},  {XL_OPT_KEY_COPY, 5, XL_RC_RANGE},
      {XL_OPT_ALLOCATOR, 0, XL_RC_RANGE},    {XL_OPT_FREE, 3, XL_RC_RANGE},
      {XL_OPT_KEY_COMPARE, reinterpret_cast<uint64_t>(&CompareKey), 0},
      {XL_OPT_SHARED, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.spcRC == 0 ? 1 : 0, XLSetOption(&st_, l, c.code, c.value)) << c.code << " " << c.value;
    // An accepted option also sets the code back to 0, so an earlier refusal does not linger.
    EXPECT_EQ(c.spcRC, st_.SpcRC) << c.code << " " << c.value;
  }
  EXPECT_EQ(XL_FLAG_SHARED, l->flags & XL_FLAG_SHARED);
  uint64_t n = 7;
  // An unknown attribute code is refused as out of range, unlike an unknown option, which has a
  // code of its own.
  EXPECT_EQ(0, XLGetAttribute(&st_, l, 0x20000, &n));
  expectFailure(XL_RC_RANGE);
}

TEST_F(KeyedList, RemovalAndNotFound) {
  XLST* l = list();
  std::vector<Item*> its;
  for (uint32_t k = 1; k <= 5; ++k) {
    its.push_back(items_.make(k));
    add(l, its.back());
  }
  EXPECT_EQ(0, XLRemoveEntry(&st_, l, items_.make(3)));  // same key, other entry
  expectFailure(XL_RC_NOT_FOUND);
  EXPECT_EQ(0, XLRemoveEntry(&st_, l, items_.make(9)));
  expectFailure(XL_RC_NOT_FOUND);
  EXPECT_EQ(1, XLRemoveEntry(&st_, l, its[2]));
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 4, 5}), keys(l));
  uint8_t k[4];
  EXPECT_EQ(nullptr, XLFindKey(&st_, l, KeyBytes(3, k)));
  // A key that is not there is a normal answer: null with code 0. Callers tell it from a failure
  // by the code.
  EXPECT_EQ(0u, st_.SpcRC);
  EXPECT_EQ(its[3], XLFindKey(&st_, l, KeyBytes(4, k)));
}

// Removing through the cursor while walking: the walk goes on with the entry after the one
// removed, with and without duplicates.
TEST_F(KeyedList, RemovalWhileWalkingKeepsTheWalk) {
  for (bool dups : {false, true}) {
    XLST* l = list(0, dups);
    // With duplicates, k / 3 makes ten keys of three entries, so removals fall inside blocks as
    // well as emptying their places.
    for (uint32_t k = 0; k < 30; ++k) add(l, items_.make(dups ? k / 3 : k));
    XCSR* c = XLAcqCursor(&st_, l);
    ASSERT_NE(nullptr, c);
    std::vector<uint32_t> kept;
    int i = 0;
    for (void* e = XLFirstEntry(&st_, c); e != nullptr; e = XLNextEntry(&st_, c), ++i) {
      // Every second visited entry is removed. A walk that skipped the entry moving into the gap
      // would end with i below 30.
      if (i % 2 == 0) {
        ASSERT_EQ(1, XLRemoveEntry(&st_, c, e)) << std::hex << st_.SpcRC;
      } else {
        kept.push_back(KeyOf(e));
      }
    }
    EXPECT_EQ(30, i);
    EXPECT_EQ(kept, keys(l));
    EXPECT_EQ(1, XLRelCursor(&st_, c));
  }
}

// A cursor whose position other removals left beyond the array: removing through it is
// refused instead of reading past the array.
TEST_F(KeyedList, RemovalThroughAStaleCursorIsRefused) {
  for (bool dups : {false, true}) {
    XLST* l = list(0, dups);
    std::vector<Item*> its;
    for (uint32_t k = 1; k <= 3; ++k) {
      its.push_back(items_.make(k));
      add(l, its.back());
    }
    // The first cursor handed out is the one embedded in the list. Taking it makes the next one a
    // separate cursor, whose position is not the one that calls on the list use.
    XCSR* embedded = XLAcqCursor(&st_, l);
    XCSR* other = XLAcqCursor(&st_, l);
    ASSERT_EQ(&l->cursor, embedded);
    ASSERT_NE(embedded, other);
    uint8_t k[4];
    // This leaves the cursor at index 2, the last of three entries. The two removals below go
    // through the list and cut the array to one entry, so index 2 is then past its end.
    ASSERT_EQ(its[2], XLFindKey(&st_, other, KeyBytes(3, k)));
    ASSERT_EQ(1, XLRemoveEntry(&st_, l, its[2]));
    ASSERT_EQ(1, XLRemoveEntry(&st_, l, its[1]));
    EXPECT_EQ(0, XLRemoveEntry(&st_, other, its[2]));
    expectFailure(XL_RC_NOT_FOUND);
    EXPECT_EQ(nullptr, XLNextEntry(&st_, other));
    EXPECT_EQ(nullptr, XLNextDupKey(&st_, other));
    // The refused removal must not have lowered the count.
    EXPECT_EQ(1, l->count);
    EXPECT_EQ(1, XLRelCursor(&st_, other));
    EXPECT_EQ(1, XLRelCursor(&st_, embedded));
  }
}

// Another cursor's found-last entry may have been removed and freed by its owner: the cursor
// must neither return it nor read its key.
TEST_F(KeyedList, FoundLastEntryOfAnotherCursorIsForgottenOnRemoval) {
  XLST* l = list(0, true);
  // Made outside items_, so the test can free it early and the fixture does not free it again.
  auto* gone = new Item;
  PutKey(gone->key, 5);
  Item* stays = items_.make(5);
  add(l, gone);
  add(l, stays);
  XCSR* embedded = XLAcqCursor(&st_, l);
  XCSR* other = XLAcqCursor(&st_, l);
  uint8_t k[4];
  ASSERT_EQ(gone, XLFindKey(&st_, other, KeyBytes(5, k)));
  ASSERT_EQ(gone, XLFindKey(&st_, other, k));  // the found-last entry, without a search
  ASSERT_EQ(1, XLRemoveEntry(&st_, l, gone));
  delete gone;
  // Key 5 is still present through the second entry, so the search has to run again and find that
  // one. Returning the remembered entry would hand out freed storage.
  EXPECT_EQ(stays, XLFindKey(&st_, other, k));
  XLRelCursor(&st_, other);
  XLRelCursor(&st_, embedded);
}

TEST_F(KeyedList, CursorsAreHandedOutAndReleased) {
  XLST* l = list();
  EXPECT_EQ(nullptr, XLAcqCursor(&st_, nullptr));
  expectFailure(XL_RC_NO_LIST);
  XCSR* a = XLAcqCursor(&st_, l);
  XCSR* b = XLAcqCursor(&st_, l);
  ASSERT_EQ(&l->cursor, a);
  ASSERT_NE(nullptr, b);
  // The eye-catcher tells a cursor's state: "XCSR" while handed out, and "*CSR" in the embedded
  // cursor while it is free.
  EXPECT_EQ(0, std::memcmp(b->eye, "XCSR", 4));
  // -1 means that the cursor has not been positioned yet.
  EXPECT_EQ(-1, b->position);
  EXPECT_EQ(2, l->cursorsInUse);
  EXPECT_EQ(1, XLRelCursor(&st_, a));
  EXPECT_EQ(0, std::memcmp(l->cursor.eye, "*CSR", 4));
  // After the first release the eye-catcher no longer reads "XCSR", so releasing the same cursor
  // twice is refused and cursorsInUse is not lowered twice.
  EXPECT_EQ(0, XLRelCursor(&st_, a));
  expectFailure(XL_RC_NOT_CURSOR);
  EXPECT_EQ(0, XLRelCursor(&st_, reinterpret_cast<XCSR*>(l)));
  expectFailure(XL_RC_NOT_CURSOR);
  EXPECT_EQ(1, XLRelCursor(&st_, b));
  EXPECT_EQ(0, l->cursorsInUse);
}

TEST_F(KeyedList, SharedListCursorsHoldTheListLockTogether) {
  XLST* l = list();
  ASSERT_EQ(1, XLSetOption(&st_, l, XL_OPT_SHARED, 1));
  add(l, items_.make(1));
  add(l, items_.make(2));
  // On a shared list a position kept in the list could be moved by another thread, so calls that
  // continue from a position need a cursor.
  EXPECT_EQ(nullptr, XLNextEntry(&st_, l));
  expectFailure(XL_RC_NEED_CURSOR);
  EXPECT_EQ(nullptr, XLNextDupKey(&st_, l));
  expectFailure(XL_RC_NEED_CURSOR);
  EXPECT_NE(nullptr, XLFirstEntry(&st_, l));  // takes and gives back a cursor of its own
  EXPECT_EQ(0u, l->listLock);
  XCSR* a = XLAcqCursor(&st_, l);
  XCSR* b = XLAcqCursor(&st_, l);
  // Both cursors hold the list at once, as readers do not exclude each other.
  EXPECT_EQ(2, l->activeCursors);
  EXPECT_NE(0u, l->listLock);
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), keys(a));
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), keys(b));
  XLRelCursor(&st_, a);
  // The lock stays until the last active cursor is released, because the other one is still
  // reading.
  EXPECT_NE(0u, l->listLock);
  XLRelCursor(&st_, b);
  EXPECT_EQ(0, l->activeCursors);
  EXPECT_EQ(0u, l->listLock);
}

// A writer of a shared list waits while a reader's cursor holds the list.
TEST_F(KeyedList, WriterWaitsForTheReaders) {
  XLST* l = list();
  ASSERT_EQ(1, XLSetOption(&st_, l, XL_OPT_SHARED, 1));
  XCSR* c = XLAcqCursor(&st_, l);
  ASSERT_NE(nullptr, c);
  std::atomic<bool> released{false};
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Raised before the release, so an add that truly waited sees it as true.
    released = true;
    StatusBlock s;
    XLRelCursor(&s, c);
  });
  Item* it = items_.make(1);
  EXPECT_EQ(1, XLAddEntry(&st_, l, it));
  EXPECT_TRUE(released.load());
  reader.join();
  // A walk through a shared list itself ends after the first entry, since XLNextEntry wants a
  // cursor there. One entry is all this list holds.
  EXPECT_EQ((std::vector<uint32_t>{1}), keys(l));
}

struct DumpSeen {
  std::vector<uint32_t> keys;
  // -1 never equals the number of keys seen, so by default the dump runs to its end.
  int stopAt = -1;
};

int recordKey(StatusBlock*, void* entry, void* key, int32_t keyLength, void* arg) {
  auto* seen = static_cast<DumpSeen*>(arg);
  EXPECT_EQ(4, keyLength);
  EXPECT_EQ(0, std::memcmp(key, static_cast<Item*>(entry)->key, 4));
  seen->keys.push_back(KeyOf(entry));
  // Returning 0 stops the dump. With stopAt 2, the second key is still recorded before the stop.
  return static_cast<int>(seen->keys.size()) == seen->stopAt ? 0 : 1;
}

TEST_F(KeyedList, DumpVisitsInOrderAndStopsWhenTold) {
  XLST* l = list(0, true);
  for (uint32_t k : {4u, 2u, 2u, 9u}) add(l, items_.make(k));
  DumpSeen all;
  EXPECT_EQ(1, XLDumpList(&st_, l, recordKey, &all));
  EXPECT_EQ((std::vector<uint32_t>{2, 2, 4, 9}), all.keys);
  DumpSeen two;
  two.stopAt = 2;
  // A dump stopped by its callback reports failure with a code of its own, so the caller can tell
  // it from a complete one.
  EXPECT_EQ(0, XLDumpList(&st_, l, recordKey, &two));
  expectFailure(XL_RC_DUMP_STOPPED);
  EXPECT_EQ(2u, two.keys.size());
  EXPECT_EQ(0, XLDumpList(&st_, nullptr, recordKey, &two));
  expectFailure(XL_RC_NO_LIST);
}

TEST_F(KeyedList, ChainOrganisation) {
  // This organisation is created without key functions, and a null for either is accepted.
  XLST* l = XLCreateList(&st_, HeapAlloc, HeapFree, nullptr, nullptr, nullptr, 4, XL_ORG_CHAIN,
                         100, 0);
  ASSERT_NE(nullptr, l);
  lists_.push_back(l);
  // The hint is taken as it is; a sorted list without duplicates would get 25 from it.
  EXPECT_EQ(100, l->initialCapacity);
  uint8_t k[4];
  EXPECT_EQ(nullptr, XLFindKey(&st_, l, KeyBytes(1, k)));
  // Finding in a chain gives the plain answer for a missing key, while adding, removing and
  // dumping are refused with the higher return code 12.
  EXPECT_EQ(0u, st_.SpcRC);
  EXPECT_EQ(0, XLAddEntry(&st_, l, items_.make(1)));
  expectFailure(XL_RC_CHAIN_REFUSED, 12);
  EXPECT_EQ(0, XLRemoveEntry(&st_, l, items_.make(1)));
  expectFailure(XL_RC_CHAIN_REFUSED, 12);
  DumpSeen seen;
  EXPECT_EQ(0, XLDumpList(&st_, l, recordKey, &seen));
  expectFailure(XL_RC_CHAIN_REFUSED, 12);
  EXPECT_EQ(0, XLSetOption(&st_, l, XL_OPT_GROWTH_INCREMENT, 4));
  expectFailure(XL_RC_NOT_OFFERED);
  EXPECT_EQ(nullptr, XLFirstEntry(&st_, l));
  EXPECT_EQ(nullptr, XLNextEntry(&st_, l));
  // Starts at 9 so that the 0 below must have been stored by the call.
  uint64_t n = 9;
  EXPECT_EQ(1, XLGetAttribute(&st_, l, XL_ATTR_ENTRIES, &n));
  EXPECT_EQ(0u, n);
}

TEST_F(KeyedList, CallsWithoutAList) {
  Item it{};
  uint8_t k[4];
  EXPECT_EQ(0, XLAddEntry(&st_, nullptr, &it));
  expectFailure(XL_RC_NO_LIST);
  // The zeroed item does not begin with "XLST", so it is refused like a null list.
  EXPECT_EQ(0, XLAddEntry(&st_, reinterpret_cast<XLST*>(&it), &it));
  expectFailure(XL_RC_NO_LIST);
  EXPECT_EQ(nullptr, XLFindKey(&st_, nullptr, k));
  EXPECT_EQ(nullptr, XLFirstEntry(&st_, nullptr));
  EXPECT_EQ(0, XLDeleteList(&st_, nullptr));
  expectFailure(XL_RC_NO_LIST);
  XLST* l = list();
  // The list is valid here, so the code changes from no list to a range error for the null entry,
  // and for the null key below.
  EXPECT_EQ(0, XLAddEntry(&st_, l, nullptr));
  expectFailure(XL_RC_RANGE);
  EXPECT_EQ(nullptr, XLFindKey(&st_, l, nullptr));
  expectFailure(XL_RC_RANGE);
}

}  // namespace
