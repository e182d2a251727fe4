// dispdemo: the stand-in server program of the dispatcher tests. It starts a real task through
// task control (from a service definition whose trace level and helper maximum the test sets),
// lends that task's element to the test thread for the dispatch loop, and gives callbacks that
// record their order and then do what each scenario scripts. A poster thread posts semaphores
// in a scripted order.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zuk_cvt.h"
#include "zuk_dispatch.h"
#include "zuk_log.h"
#include "zuk_platform.h"
#include "zuk_storage.h"
#include "zuk_task.h"

namespace dispdemo {

// The demo task: active until it is asked to stop.
inline void demoTask(void* arg) {
  TSK* self = static_cast<TSK*>(arg);
  VHMainLineInit(self, "demoTask");
  ZukTaskSetState(self, TSK_STATE_ACTIVE);
  SemClear(&self->startedSem);
  while (ZukTaskState(self) <= TSK_STATE_QUIESCE) EventWait(50, &self->wakeupSem);
  SemClear(&self->endedSem);
  DetachSelf(self);
}

// The threads of this process (entries of /proc/self/task).
inline int threadCount() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

// A word that a helper thread writes, read as the library writes it.
template <typename T>
inline T ld(const T& word) {
  return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
}

// The thread count once threads that ended a moment ago have left /proc (bounded).
inline int settledThreadCount() {
  int n = threadCount();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int m = threadCount();
    if (m == n) break;
    n = m;
  }
  return n;
}

// Waits (bounded) until the condition holds.
inline bool eventually(const std::function<bool()>& cond, int ms = 5000) {
  for (int i = 0; i < ms; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

// A scripted event: the callback records the event's name, then runs the script (which gives
// the callback's result; without one the result is 1).
struct Scripted {
  std::function<uint16_t(StatusBlock*, EVTB*, TSK*)> script;
  uint64_t sem = 0;
  EVTB* event = nullptr;
};

class Demo : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLevel_ = usTraceLevel;
    ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
    VHCurrentGTID(&st_, &me_);
    std::memset(&def_, 0, sizeof def_);
    std::snprintf(def_.taskName, sizeof def_.taskName, "DISPDEMO");
    std::snprintf(def_.serviceName, sizeof def_.serviceName, "DISPDEMO");
    def_.traceLevel = 20;
    def_.maxHelpers = 4;
    def_.waitTimeMs = 2000;
    def_.priority = 1;
    startTask(&task_, &def_);
  }
  void TearDown() override {
    for (auto& s : scripted_) {
      if (s->sem != 0) SemClose(&s->sem);
    }
    stopAllServerTsks(&st_, &me_, anchor(), 2000);
    stopAllTsks(&st_, &me_, anchor(), 2000);
    VHUnLoadVectorTable(&st_, &CTABLE, nullptr);
    usTraceLevel = savedLevel_;
  }

  TSA** anchor() { return reinterpret_cast<TSA**>(&CTABLE->slot[CVT_SLOT_TASK_ANCHOR]); }

  void startTask(TSK** out, ServiceDefinition* def) {
    ASSERT_EQ(1, startNew(&st_, &me_, anchor(), out, &entry_, 100, 0, nullptr, def, "lcl/DEMO", 0,
                          TSK_FLAGS1_SERVER));
  }

  static uint16_t run(StatusBlock* st, EVTB* e, TSK* t) {
    auto* demo = reinterpret_cast<Demo*>(e->userWord1);
    auto* s = reinterpret_cast<Scripted*>(e->userWord2);
    demo->order_.push_back(std::string(e->name, strnlen(e->name, ZUK_EVTB_NAME)));
    return s->script ? s->script(st, e, t) : 1;
  }

  // Registers an event of that name (a new semaphore unless noSemaphore), option and script.
  Scripted* add(DISP* d, const char* name, uint32_t option,
                std::function<uint16_t(StatusBlock*, EVTB*, TSK*)> script = {},
                bool timeout = false, bool noSemaphore = false) {
    scripted_.push_back(std::make_unique<Scripted>());
    Scripted* s = scripted_.back().get();
    s->script = std::move(script);
    if (!timeout && !noSemaphore) {
      EXPECT_EQ(1, SemOpenSet(&s->sem));
    }
    StatusBlock st{};
    EXPECT_EQ(1, addEvent(&st, d, timeout ? ZUK_DISP_TIMEOUT_SLOT : 0, &Demo::run, name,
                          s->sem != 0 ? &s->sem : nullptr, reinterpret_cast<uint64_t>(this),
                          reinterpret_cast<uint64_t>(s), option, &s->event));
    return s;
  }
  // The time-out event, which stops the loop at its n-th call.
  Scripted* addStopAfter(DISP* d, int n) {
    auto calls = std::make_shared<int>(0);
    return add(
        d, "T", 1,
        [d, n, calls](StatusBlock*, EVTB*, TSK*) -> uint16_t {
          if (++*calls >= n) __atomic_store_n(&d->stopCount, 1, __ATOMIC_RELEASE);
          return 1;
        },
        true);
  }
  static void stop(DISP* d) { __atomic_store_n(&d->stopCount, 1, __ATOMIC_RELEASE); }
  static void post(Scripted* s) { SemClear(&s->sem); }
  static void reset(Scripted* s) { SemSet(&s->sem, nullptr); }

  // Posts the semaphores one after another, each after its pause and, when given a count of
  // dispatches, once the posts before it were dispatched.
  struct Poster {
    std::thread thread;
    Poster(std::vector<std::pair<int, Scripted*>> script, std::atomic<int>* dispatched = nullptr) {
      thread = std::thread([script, dispatched] {
        int i = 0;
        for (auto& [pauseMs, s] : script) {
          if (dispatched != nullptr) eventually([&] { return dispatched->load() >= i; });
          std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
          SemClear(&s->sem);
          ++i;
        }
      });
    }
    ~Poster() { thread.join(); }
  };

  StatusBlock st_{};
  GTID me_{};
  ServiceDefinition def_{};
  TSK* task_ = nullptr;
  uint64_t entry_ = reinterpret_cast<uint64_t>(&demoTask);
  std::vector<std::string> order_;
  std::vector<std::unique_ptr<Scripted>> scripted_;
  uint16_t savedLevel_ = 20;
};

}  // namespace dispdemo
