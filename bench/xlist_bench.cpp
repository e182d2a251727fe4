// Keyed-list throughput: additions (in key order, and in random order where the array moves
// are affordable) and key searches, at 10^3, 10^5 and 10^6 entries. The lists keep 4-byte
// big-endian keys and take their storage from the C heap, so no control table is needed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "messaging/wire_bytes.h"
#include "zuk_xlist.h"

namespace {

struct Item {
  uint8_t key[4];
  uint32_t id;
};

void* heapAlloc(StatusBlock*, void*, uint64_t size) { return std::malloc(size); }
int heapFree(StatusBlock*, void*, void* p) {
  std::free(p);
  return 1;
}
void copyKey(void* dst, const void* entry, int32_t) {
  std::memcpy(dst, static_cast<const Item*>(entry)->key, 4);
}
int32_t compareKey(const void* a, const void* b, int32_t) { return std::memcmp(a, b, 4); }

std::vector<Item> makeItems(size_t n) {
  std::vector<Item> items(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t k = static_cast<uint32_t>(i) * 2;  // even keys: odd ones are never found
    zuk::wire::storeBE32(items[i].key, k);
    items[i].id = static_cast<uint32_t>(i);
  }
  return items;
}

XLST* newList(size_t n) {
  StatusBlock st;
  return XLCreateList(&st, heapAlloc, heapFree, nullptr, copyKey, compareKey, 4, XL_ORG_SORTED,
                      static_cast<uint32_t>(std::min<size_t>(n, 0xFFFFFFFFu)), 0);
}

std::vector<Item*> order(std::vector<Item>& items, bool shuffled) {
  std::vector<Item*> out(items.size());
  for (size_t i = 0; i < items.size(); ++i) out[i] = &items[i];
  if (shuffled) std::shuffle(out.begin(), out.end(), std::mt19937(7));
  return out;
}

void addAll(benchmark::State& state, bool shuffled) {
  size_t n = static_cast<size_t>(state.range(0));
  std::vector<Item> items = makeItems(n);
  std::vector<Item*> seq = order(items, shuffled);
  StatusBlock st;
  for (auto _ : state) {
    XLST* l = newList(n);
    for (Item* it : seq) XLAddEntry(&st, l, it);
    benchmark::DoNotOptimize(l->count);
    state.PauseTiming();
    XLDeleteList(&st, l);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_AddInKeyOrder(benchmark::State& state) { addAll(state, false); }
void BM_AddInRandomOrder(benchmark::State& state) { addAll(state, true); }

void BM_FindKey(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  std::vector<Item> items = makeItems(n);
  XLST* l = newList(n);
  StatusBlock st;
  for (Item* it : order(items, false)) XLAddEntry(&st, l, it);
  std::vector<Item*> probes = order(items, true);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(XLFindKey(&st, l, probes[i]->key));
    if (++i == probes.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  XLDeleteList(&st, l);
}

BENCHMARK(BM_AddInKeyOrder)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
// Random order moves half the array per addition on average: 10^6 would take minutes.
BENCHMARK(BM_AddInRandomOrder)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindKey)->Arg(1000)->Arg(100000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
