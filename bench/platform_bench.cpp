// Costs of the platform layer's signalling: a semaphore ping-pong between two threads (one
// SemClear / EventWait / SemSet round trip per iteration), the uncontended post and set, and an
// uncontended spin lock.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "zuk_platform.h"

namespace {

// The partner answers every ping with a pong until told to stop.
void BM_SemaphorePingPong(benchmark::State& state) {
  uint64_t ping = 0, pong = 0;
  SemOpenSet(&ping);
  SemOpenSet(&pong);
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      EventWait(ZUK_WAIT_FOREVER, &ping);
      SemSet(&ping, nullptr);
      if (stop.load(std::memory_order_acquire)) break;
      SemClear(&pong);
    }
  });
  for (auto _ : state) {
    SemClear(&ping);
    EventWait(ZUK_WAIT_FOREVER, &pong);
    SemSet(&pong, nullptr);
  }
  stop.store(true, std::memory_order_release);
  SemClear(&ping);
  partner.join();
  SemClose(&ping);
  SemClose(&pong);
}
BENCHMARK(BM_SemaphorePingPong)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true);

void BM_SemaphorePostAndSet(benchmark::State& state) {
  uint64_t sem = 0;
  SemOpenSet(&sem);
  for (auto _ : state) {
    SemClear(&sem);
    SemSet(&sem, nullptr);
  }
  SemClose(&sem);
}
BENCHMARK(BM_SemaphorePostAndSet);

void BM_PostedEventWait(benchmark::State& state) {
  uint64_t sem = 0;
  SemOpenClear(&sem);
  for (auto _ : state) benchmark::DoNotOptimize(EventWait(0, &sem));
  SemClose(&sem);
}
BENCHMARK(BM_PostedEventWait);

void BM_SpinLockUncontended(benchmark::State& state) {
  uint64_t word = 0;
  for (auto _ : state) {
    SpinLock(&word, 1, ZUK_TRIES_FOREVER);
    SpinLock(&word, 0, 1);
  }
}
BENCHMARK(BM_SpinLockUncontended);

}  // namespace

BENCHMARK_MAIN();
