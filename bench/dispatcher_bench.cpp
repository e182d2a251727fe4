// Latencies of the event dispatcher: from a semaphore post on another thread to the start of
// the event's callback, with 1, 10 and 100 active events; and the hand-off of a work item to
// helper threads (creation to the start of the work function, creation to the start of the
// completion event's callback) with 1 and 4 helpers. Each iteration is one round trip; the
// percentiles of the measured latencies are reported as counters (microseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "zuk_cvt.h"
#include "zuk_dispatch.h"
#include "zuk_platform.h"
#include "zuk_storage.h"
#include "zuk_task.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void reportPercentiles(benchmark::State& state, std::vector<int64_t>& ns, const char* prefix) {
  if (ns.empty()) return;
  std::sort(ns.begin(), ns.end());
  auto at = [&](double q) {
    return static_cast<double>(ns[static_cast<size_t>(q * static_cast<double>(ns.size() - 1))]) /
           1000.0;
  };
  state.counters[std::string(prefix) + "p50_us"] = at(0.50);
  state.counters[std::string(prefix) + "p99_us"] = at(0.99);
}

// A control table and an element for the dispatching task, with a service definition that
// allows four helpers and keeps every trace off.
struct Task {
  ServiceDefinition def{};
  TSK* tsk = nullptr;
  Task() {
    StatusBlock st{};
    if (CTABLE == nullptr) VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE * 8, "CTABLE");
    def.traceLevel = 100;
    def.maxHelpers = 4;
    tsk = static_cast<TSK*>(ASMemAlloc(&st, ZUK_TSK_SIZE(0)));
    std::memset(tsk, 0, ZUK_TSK_SIZE(0));
    std::memcpy(tsk->eye, "TSK", 4);
    std::snprintf(tsk->serviceName, sizeof tsk->serviceName, "BENCH");
    tsk->serviceDef = &def;
    SemOpenSet(&tsk->wakeupSem);
    VHMainLineInit(tsk);
  }
  ~Task() {
    StatusBlock st{};
    SemClose(&tsk->wakeupSem);
    ASMemFree(&st, tsk);
  }
};

std::atomic<int64_t> g_posted{0};
std::atomic<uint64_t> g_done{0};
std::vector<int64_t>* g_latencies = nullptr;
std::vector<int64_t>* g_workLatencies = nullptr;

// The event resets its own semaphore before it answers, so that the next post is not lost.
uint16_t recordPost(StatusBlock*, EVTB* e, TSK*) {
  SemSet(e->semaphore, nullptr);
  g_latencies->push_back(nowNs() - g_posted.load(std::memory_order_acquire));
  g_done.fetch_add(1, std::memory_order_release);
  return 1;
}

void waitFor(uint64_t target) {
  while (g_done.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

// One of n active events is posted per iteration; the dispatcher runs on its own thread.
void BM_PostToCallback(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Task task;
  StatusBlock st{};
  DISP* d = createDispatcher(&st, task.tsk, static_cast<uint32_t>(n), 1000);
  std::vector<uint64_t> sems(n, 0);
  std::vector<EVTB*> events(n, nullptr);
  for (int i = 0; i < n; ++i) {
    SemOpenSet(&sems[i]);
    addEvent(&st, d, 0, &recordPost, "EVENT", &sems[i], 0, 0, 1, &events[i]);
  }
  std::vector<int64_t> latencies;
  latencies.reserve(1 << 20);
  g_latencies = &latencies;
  g_done = 0;
  std::thread loop([&] {
    StatusBlock ls{};
    Dispatcher(&ls, d, nullptr, task.tsk);
  });
  uint64_t k = 0;
  for (auto _ : state) {
    g_posted.store(nowNs(), std::memory_order_release);
    SemClear(&sems[k % n]);
    waitFor(++k);
  }
  __atomic_store_n(&d->stopCount, 1, __ATOMIC_RELEASE);
  SemClear(&sems[0]);
  loop.join();
  latencies.resize(std::min<size_t>(latencies.size(), k));
  reportPercentiles(state, latencies, "");
  for (int i = 0; i < n; ++i) {
    events[i]->removeRequest = 1;
    remEvent(&st, d, events[i]->slot, &events[i]);
    SemClose(&sems[i]);
  }
  destroyDispatcher(&st, &d);
}
BENCHMARK(BM_PostToCallback)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();

std::atomic<int64_t> g_created{0};
EVTB* g_done_event = nullptr;

uint16_t work(StatusBlock*, EVTB*, TSK*) {
  g_workLatencies->push_back(nowNs() - g_created.load(std::memory_order_acquire));
  return 1;
}

uint16_t feed(StatusBlock* st, EVTB* e, TSK* t) {
  g_created.store(nowNs(), std::memory_order_release);
  dispCreateHTWorkItem(st, e, t, &work, g_done_event, "BENCH");
  return 1;
}

uint16_t collect(StatusBlock* st, EVTB* e, TSK* t) {
  const int64_t at = nowNs();
  SemSet(e->semaphore, nullptr);
  DSWE* item = nullptr;
  while (dispGetCompletedHTWorkItem(st, e, nullptr, &item) == 1 && item != nullptr) {
    g_latencies->push_back(at - g_created.load(std::memory_order_acquire));
    dispDestroyHTWorkItem(st, nullptr, t, item);
    g_done.fetch_add(1, std::memory_order_release);
  }
  return 1;
}

// One work item per iteration, created by an event's callback, run by one of the helpers and
// collected by the completion event's callback.
void BM_WorkItemHandOff(benchmark::State& state) {
  const uint32_t helpers = static_cast<uint32_t>(state.range(0));
  Task task;
  StatusBlock st{};
  DISP* d = createDispatcherWithHTs(&st, task.tsk, 4, 1000, helpers);
  if (d == nullptr) {
    char why[64];
    std::snprintf(why, sizeof why, "no dispatcher: %08X", st.SpcRC);
    state.SkipWithError(why);
    return;
  }
  uint64_t feedSem = 0, doneSem = 0;
  SemOpenSet(&feedSem);
  SemOpenSet(&doneSem);
  EVTB* feedEvent = nullptr;
  addEvent(&st, d, 0, &feed, "FEED", &feedSem, 0, 0, 0, &feedEvent);
  g_done_event = nullptr;
  addEvent(&st, d, 0, &collect, "DONE", &doneSem, 0, 0, 1, &g_done_event);
  std::vector<int64_t> completions, works;
  completions.reserve(1 << 20);
  works.reserve(1 << 20);
  g_latencies = &completions;
  g_workLatencies = &works;
  g_done = 0;
  std::thread loop([&] {
    StatusBlock ls{};
    Dispatcher(&ls, d, nullptr, task.tsk);
  });
  uint64_t k = 0;
  for (auto _ : state) {
    SemClear(&feedSem);
    waitFor(++k);
  }
  __atomic_store_n(&d->stopCount, 1, __ATOMIC_RELEASE);
  SemClear(&feedSem);
  loop.join();
  destroyDispatcher(&st, &d);
  reportPercentiles(state, works, "work_");
  reportPercentiles(state, completions, "done_");
  feedEvent->removeRequest = 1;
  StatusBlock fs{};
  ASMemFree(&fs, feedEvent);
  ASMemFree(&fs, g_done_event);
  SemClose(&feedSem);
  SemClose(&doneSem);
}
BENCHMARK(BM_WorkItemHandOff)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
