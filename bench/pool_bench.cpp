// Control-pool allocation and release of blocks of 260 bytes to 64 KiB from 1, 8 and 32
// threads sharing the pool's one spin lock; a private pool per thread gives the figure
// without contention. Each thread keeps a few blocks live so that frees coalesce.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "zuk_cvt.h"
#include "zuk_storage.h"

namespace {

constexpr int kLive = 4;
constexpr uint32_t kSmallest = 260;
constexpr uint32_t kLargest = 64 * 1024;

std::vector<uint32_t> Sizes(int thread) {
  std::mt19937 rng(static_cast<uint32_t>(thread) * 7919u + 1u);
  std::uniform_int_distribution<uint32_t> size(kSmallest, kLargest);
  std::vector<uint32_t> out(1024);
  for (auto& s : out) s = size(rng);
  return out;
}

template <typename Alloc, typename Free>
void Cycle(benchmark::State& state, Alloc alloc, Free release) {
  const std::vector<uint32_t> sizes = Sizes(state.thread_index());
  void* live[kLive] = {};
  size_t i = 0;
  for (auto _ : state) {
    void*& slot = live[i % kLive];
    if (slot != nullptr) release(slot);
    slot = alloc(sizes[i & 1023]);
    benchmark::DoNotOptimize(slot);
    ++i;
  }
  for (void* p : live) {
    if (p != nullptr) release(p);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
}

void BM_ControlPoolAllocFree(benchmark::State& state) {
  Cycle(
      state,
      [](uint32_t n) {
        StatusBlock st;
        return ASMemAlloc(&st, n);
      },
      [](void* p) {
        StatusBlock st;
        ASMemFree(&st, p);
      });
}

void BM_PrivatePoolAllocFree(benchmark::State& state) {
  StatusBlock st;
  PoolHeader* pool = ASPoolCreate(&st, kLive * (kLargest + 64) + 65536, 65536, nullptr,
                                  nullptr, nullptr);
  if (pool == nullptr) {
    state.SkipWithError("no private pool");
    return;
  }
  Cycle(
      state, [pool](uint32_t n) { return PoolAlloc(pool, n); },
      [pool](void* p) { PoolFree(pool, p); });
  PoolTerm(&pool);
}

BENCHMARK(BM_ControlPoolAllocFree)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();
BENCHMARK(BM_PrivatePoolAllocFree)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  StatusBlock st;
  // The driver's table, with room for 32 threads of live blocks grown into the control pool.
  if (!VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE") ||
      !VHGrowVectorTable(&st, &CTABLE, 32u << 20)) {
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  VHUnLoadVectorTable(&st, &CTABLE, nullptr);
  return 0;
}
