// Shared keyed lists used from several threads at once: readers searching and walking through
// cursors while writers add and remove, dumps running side by side (each with its own key
// buffer), and a removal through a cursor that waits until it is the only reader.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "tests/foundation/keyed_list_support.h"

using namespace xltest;

namespace {

using Clock = std::chrono::steady_clock;

// Drives one shared list from several threads and checks that its lock keeps readers and writers
// apart. The list is made shared before a second thread or a cursor exists. Readers hold the list
// through cursors, writers call the list directly and wait for those cursors to go, and each
// thread has its own StatusBlock so that return codes do not mix. Results gathered by the threads
// are read after the joins.
XLST* sharedList(StatusBlock* st) {
  XLST* l = NewList(st, 0, false);
  if (l != nullptr) XLSetOption(st, l, XL_OPT_SHARED, 1);
  return l;
}

// Waits (bounded) until the counter reaches n.
bool awaitCount(const std::atomic<int>& counter, int n) {
  // A steady clock is not moved by changes of the system time, and the limit turns a missing
  // partner thread into a failure instead of a hang.
  auto until = Clock::now() + std::chrono::seconds(30);
  while (counter.load() < n) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(SharedKeyedList, ReadersAndWritersAtOnce) {
  StatusBlock st;
  int64_t live0 = LiveBlocks();
  XLST* l = sharedList(&st);
  ASSERT_NE(nullptr, l);
  constexpr int kWriters = 2, kReaders = 3;
  // Writer w fills its own set and no other, so the sets need no lock; the joins make them visible
  // to the main thread.
  std::vector<std::set<uint32_t>> present(kWriters);
  std::atomic<int> writerFailures{0}, readerFailures{0};
  std::vector<std::thread> threads;
  std::vector<Items> writerItems(kWriters);  // readable until every thread is done
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      StatusBlock s;
      std::map<uint32_t, Item*> mine;
      std::mt19937 rng(100 + w);
      for (int op = 0; op < 300; ++op) {
        // Writer 0 uses keys 0 to 199 and writer 1 keys 1000 to 1199. As they do not overlap, a
        // duplicate refusal cannot occur, and a writer's own map tells whether a key is in the
        // list.
        uint32_t k = static_cast<uint32_t>(w * 1000 + rng() % 200);
        auto it = mine.find(k);
        Item* entry = it == mine.end() ? writerItems[w].make(k) : it->second;
        int rc;
        do {
          rc = it == mine.end() ? XLAddEntry(&s, l, entry) : XLRemoveEntry(&s, l, entry);
        } while (rc == 0 && s.SpcRC == XL_RC_LOCK);  // readers kept the list for ten seconds
        if (rc != 1) {
          ++writerFailures;
        } else if (it == mine.end()) {
          mine[k] = entry;
        } else {
          mine.erase(it);
        }
      }
      for (const auto& [k, v] : mine) present[w].insert(k);
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      StatusBlock s;
      std::mt19937 rng(200 + r);
      for (int i = 0; i < 400; ++i) {
        XCSR* c = XLAcqCursor(&s, l);
        if (c == nullptr) {
          ++readerFailures;
          continue;
        }
        uint32_t k = static_cast<uint32_t>((rng() % kWriters) * 1000 + rng() % 200);
        uint8_t key[4];
        void* e = XLFindKey(&s, c, KeyBytes(k, key));
        if (e != nullptr && KeyOf(e) != k) ++readerFailures;
        uint32_t prev = 0;
        int n = 0;
        // The walk stops after 25 entries to keep the time short in which the cursor holds off the
        // writers.
        for (void* x = XLFirstEntry(&s, c); x != nullptr && n < 25; x = XLNextEntry(&s, c), ++n) {
          // Keys are unique here, so two equal neighbours are as wrong as a falling pair.
          if (n > 0 && KeyOf(x) <= prev) ++readerFailures;
          prev = KeyOf(x);
        }
        XLRelCursor(&s, c);
        // Sleeping without a cursor gives the writers a chance to get the list.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, writerFailures.load());
  EXPECT_EQ(0, readerFailures.load());
  std::vector<uint32_t> want, got;
  // Each set is sorted and writer 0's keys all lie below writer 1's, so joining the sets in turn
  // gives the list's order.
  for (const auto& s : present) want.insert(want.end(), s.begin(), s.end());
  XCSR* c = XLAcqCursor(&st, l);
  for (void* e : Walk(&st, c)) got.push_back(KeyOf(e));
  EXPECT_EQ(want, got);
  XLRelCursor(&st, c);
  EXPECT_EQ(1, XLDeleteList(&st, l));
  EXPECT_EQ(live0, LiveBlocks().load());
}

// One dump's record of what it saw. The started counter is shared by both dumps, while the other
// fields belong to one.
struct DumpProbe {
  std::atomic<int>* started;
  std::atomic<const void*> firstKey{nullptr};
  int mismatches = 0;
  int visited = 0;
};

int checkKey(StatusBlock*, void* entry, void* key, int32_t, void* arg) {
  auto* p = static_cast<DumpProbe*>(arg);
  if (p->visited++ == 0) {
    p->firstKey = key;
    // The count goes up before the wait; in the other order both dumps would wait for each other
    // until the limit.
    ++*p->started;
    if (!awaitCount(*p->started, 2)) return 0;  // both dumps now run side by side
  }
  for (int i = 0; i < 50; ++i) std::this_thread::yield();  // room for the other dump to write
  if (std::memcmp(key, static_cast<Item*>(entry)->key, 4) != 0) ++p->mismatches;
  return 1;
}

TEST(SharedKeyedList, DumpsAtOnceUseTheirOwnKeyBuffers) {
  StatusBlock st;
  XLST* l = sharedList(&st);
  ASSERT_NE(nullptr, l);
  Items items;
  for (uint32_t k = 0; k < 60; ++k) ASSERT_EQ(1, XLAddEntry(&st, l, items.make(k * 3)));
  std::atomic<int> started{0};
  DumpProbe a, b;
  a.started = b.started = &started;
  int ra = 0, rb = 0;
  std::thread ta([&] {
    StatusBlock s;
    ra = XLDumpList(&s, l, checkKey, &a);
  });
  std::thread tb([&] {
    StatusBlock s;
    rb = XLDumpList(&s, l, checkKey, &b);
  });
  ta.join();
  tb.join();
  EXPECT_EQ(1, ra);
  EXPECT_EQ(1, rb);
  EXPECT_EQ(60, a.visited);
  EXPECT_EQ(60, b.visited);
  EXPECT_EQ(0, a.mismatches + b.mismatches);
  // Both dumps were inside their first callback together, so equal addresses would mean one shared
  // buffer.
  EXPECT_NE(a.firstKey.load(), b.firstKey.load());
  EXPECT_EQ(1, XLDeleteList(&st, l));
}

// Removing through a cursor of a shared list waits until no other cursor is active.
TEST(SharedKeyedList, CursorRemovalWaitsToBeTheOnlyReader) {
  StatusBlock st;
  XLST* l = sharedList(&st);
  ASSERT_NE(nullptr, l);
  Items items;
  Item* victim = items.make(2);
  ASSERT_EQ(1, XLAddEntry(&st, l, items.make(1)));
  ASSERT_EQ(1, XLAddEntry(&st, l, victim));
  XCSR* other = XLAcqCursor(&st, l);
  XCSR* mine = XLAcqCursor(&st, l);
  uint8_t key[4];
  ASSERT_EQ(victim, XLFindKey(&st, mine, KeyBytes(2, key)));
  std::atomic<bool> released{false};
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Set before the release, so a removal that really waited for the release must find it true.
    released = true;
    StatusBlock s;
    XLRelCursor(&s, other);
  });
  EXPECT_EQ(1, XLRemoveEntry(&st, mine, victim)) << std::hex << st.SpcRC;
  EXPECT_TRUE(released.load());
  t.join();
  // The key still holds 2, and the cursor that did the removal stays usable afterwards.
  EXPECT_EQ(nullptr, XLFindKey(&st, mine, key));
  XLRelCursor(&st, mine);
  EXPECT_EQ(1, XLDeleteList(&st, l));
}

}  // namespace
