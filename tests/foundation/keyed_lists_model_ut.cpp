// Keyed lists against a model: random additions, finds, removals through the list and
// through walking cursors, duplicate walks, dumps and counts, compared step by step with a
// std::multimap (which keeps equal keys in insertion order, as the duplicate blocks do).
// Small arrays and increments make every growth path run; sanitizers check the memory.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "tests/foundation/keyed_list_support.h"

using namespace xltest;

namespace {

// Runs a long random sequence of list calls and repeats each change in a std::multimap, comparing
// results after the steps. A Config sets the list's capacities, the range of keys and the seed;
// run() creates the list, applies the options while it is empty, then draws one operation per
// step. Items owns the entries until run() ends, so an entry that was refused or removed can still
// be read. At the end the list is deleted and the count of live heap blocks must be back at its
// start.
struct Config {
  bool dups;
  int16_t initialCapacity;
  int16_t growth;
  int16_t dupIncrement;
  uint32_t keyRange;
  uint32_t seed;
};

class Model {
 public:
  using Map = std::multimap<uint32_t, Item*>;
  void add(Item* it) { m_.emplace(KeyOf(it), it); }
  bool has(uint32_t key) const { return m_.count(key) != 0; }
  // Several items can share a key, so the exact one is looked for by address within the key's
  // range; erasing by key would drop its duplicates too.
  void erase(Item* it) {
    auto [b, e] = m_.equal_range(KeyOf(it));
    for (auto i = b; i != e; ++i)
      if (i->second == it) {
        m_.erase(i);
        return;
      }
    FAIL() << "not in the model";
  }
  std::vector<void*> order() const {
    std::vector<void*> out;
    for (const auto& [k, v] : m_) out.push_back(v);
    return out;
  }
  std::vector<void*> with(uint32_t key) const {
    std::vector<void*> out;
    auto [b, e] = m_.equal_range(key);
    for (auto i = b; i != e; ++i) out.push_back(i->second);
    return out;
  }
  size_t size() const { return m_.size(); }

 private:
  Map m_;
};

// Dump callback: returning 1 lets the dump go on. The key handed over must match the entry's own.
int collect(StatusBlock*, void* entry, void* key, int32_t, void* arg) {
  EXPECT_EQ(0, std::memcmp(key, static_cast<Item*>(entry)->key, 4));
  static_cast<std::vector<void*>*>(arg)->push_back(entry);
  return 1;
}

class KeyedListModel : public ::testing::TestWithParam<Config> {
 protected:
  void run(int steps) {
    const Config& cfg = GetParam();
    int64_t live0 = LiveBlocks();
    StatusBlock st;
    XLST* l = NewList(&st, 0, cfg.dups);
    ASSERT_NE(nullptr, l);
    ASSERT_EQ(1, XLSetOption(&st, l, XL_OPT_INITIAL_CAPACITY, cfg.initialCapacity));
    ASSERT_EQ(1, XLSetOption(&st, l, XL_OPT_GROWTH_INCREMENT, cfg.growth));
    ASSERT_EQ(1, XLSetOption(&st, l, XL_OPT_DUP_INCREMENT, cfg.dupIncrement));
    std::mt19937 rng(cfg.seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    Items items;
    Model model;
    std::vector<Item*> live;
    uint8_t key[4];
    for (int step = 0; step < steps; ++step) {
      SCOPED_TRACE(step);
      uint32_t op = pick(100);
      // Of 100 draws, 55 add, 15 find, 10 remove, 8 walk, 3 walk and remove, 4 dump and 5 count.
      // While nothing is live, the draws for removal fall through to the walk.
      if (op < 55) {  // add
        Item* it = items.make(pick(cfg.keyRange));
        bool refused = !cfg.dups && model.has(KeyOf(it));
        ASSERT_EQ(refused ? 0 : 1, XLAddEntry(&st, l, it));
        if (refused) {
          ASSERT_EQ(XL_RC_DUPLICATE, st.SpcRC);
        } else {
          model.add(it);
          live.push_back(it);
        }
      } else if (op < 70) {  // find, then the key's duplicates
        uint32_t k = pick(cfg.keyRange);
        std::vector<void*> want = model.with(k);
        void* got = XLFindKey(&st, l, KeyBytes(k, key));
        ASSERT_EQ(want.empty() ? nullptr : want[0], got);
        ASSERT_EQ(got, XLFindKey(&st, l, key));  // found-last, no search
        if (got != nullptr) {
          std::vector<void*> seen{got};
          for (void* e = XLNextDupKey(&st, l); e != nullptr; e = XLNextDupKey(&st, l))
            seen.push_back(e);
          // Without duplicates the key's run is the found entry alone.
          ASSERT_EQ(cfg.dups ? want : std::vector<void*>{want[0]}, seen);
        }
      } else if (op < 80 && !live.empty()) {  // remove through the list
        size_t i = pick(static_cast<uint32_t>(live.size()));
        Item* it = live[i];
        ASSERT_EQ(1, XLRemoveEntry(&st, l, it)) << std::hex << st.SpcRC;
        // A second removal of the same entry must fail and leave the list as it was.
        ASSERT_EQ(0, XLRemoveEntry(&st, l, it));
        ASSERT_EQ(XL_RC_NOT_FOUND, st.SpcRC);
        model.erase(it);
        // The last item fills the gap, which is cheap and allowed because the order of live has no
        // meaning.
        live[i] = live.back();
        live.pop_back();
      } else if (op < 88) {  // full walk through a cursor of its own
        XCSR* c = XLAcqCursor(&st, l);
        ASSERT_NE(nullptr, c);
        ASSERT_EQ(model.order(), Walk(&st, c));
        ASSERT_EQ(nullptr, XLNextEntry(&st, c));
        ASSERT_EQ(1, XLRelCursor(&st, c));
      } else if (op < 91) {  // walk and remove about every tenth entry through the cursor
        // These walks keep the list from growing without end. With duplicates allowed, a step adds
        // 0.55 entries on average and removes 0.1 plus 0.003 times the length, which balances at
        // about 150 entries.
        XCSR* c = XLAcqCursor(&st, l);
        for (void* e = XLFirstEntry(&st, c); e != nullptr; e = XLNextEntry(&st, c)) {
          if (pick(10) == 0) {
            ASSERT_EQ(1, XLRemoveEntry(&st, c, e)) << std::hex << st.SpcRC;
            model.erase(static_cast<Item*>(e));
            live.erase(std::find(live.begin(), live.end(), e));
          }
        }
        ASSERT_EQ(1, XLRelCursor(&st, c));
        // This walk uses the list itself, so it also shows that removals through another cursor
        // left the array in order.
        ASSERT_EQ(model.order(), Walk(&st, l));
      } else if (op < 95) {  // dump
        std::vector<void*> dumped;
        ASSERT_EQ(1, XLDumpList(&st, l, collect, &dumped));
        ASSERT_EQ(model.order(), dumped);
      } else {  // count
        uint64_t n = 0;
        ASSERT_EQ(1, XLGetAttribute(&st, l, XL_ATTR_ENTRIES, &n));
        ASSERT_EQ(model.size(), n);
      }
    }
    ASSERT_EQ(model.order(), Walk(&st, l));
    ASSERT_EQ(1, XLDeleteList(&st, l));
    EXPECT_EQ(live0, LiveBlocks().load());
  }
};

TEST_P(KeyedListModel, AgreesWithMultimap) { run(20000); }

// Capacities and increments of 1 force growth at nearly every new key. A key range of 4 builds
// long duplicate blocks, while 5000 makes refusals rare.
INSTANTIATE_TEST_SUITE_P(
    Configurations, KeyedListModel,
    ::testing::Values(Config{false, 1, 1, 2, 200, 1}, Config{false, 8, 8, 2, 5000, 2},
                      Config{true, 1, 1, 1, 40, 3}, Config{true, 2, 3, 2, 20, 4},
                      Config{true, 8, 5, 5, 100, 5}, Config{true, 1, 2, 3, 4, 6}));

}  // namespace
