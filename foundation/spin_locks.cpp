// Spin locks and the calling thread's global task id. SpinLock exchanges the caller's value
// into a 64-bit word; SpinSwap compare-and-swaps with a short sleep every 4096 failed tries.
// A pause instruction between tries keeps a waiting core from starving its sibling.
// The task id of a thread is cached per thread and taken again after a fork.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "platform/cpu_pause.h"
#include "zuk_platform.h"

namespace {

using zuk::platform::cpuPause;

template <typename T>
std::atomic_ref<T> word(T* p) {
  return std::atomic_ref<T>(*p);
}

// Raised in the child of every fork, so that cached task ids are taken again there.
std::atomic<uint64_t> g_forkGeneration{1};

__attribute__((constructor)) void watchForks() {
  pthread_atfork(nullptr, nullptr, [] { g_forkGeneration.fetch_add(1); });
}

}  // namespace

extern "C" {

ZUK_API int SpinLock(uint64_t* lockWord, uint64_t value, uint64_t tries) {
  if (lockWord == nullptr) return 0;
  auto w = word(lockWord);
  uint64_t count = 0;
  for (;;) {
    uint64_t old = w.exchange(value, std::memory_order_acq_rel);
    if (value == 0 || old == 0) return 1;
    if (tries != ZUK_TRIES_FOREVER && count >= tries) return 0;
    ++count;
    // Wait until the word looks free before the next exchange, so that waiters do not keep
    // the cache line bouncing between cores.
    while (w.load(std::memory_order_relaxed) != 0) {
      cpuPause();
      if (tries != ZUK_TRIES_FOREVER) break;
    }
  }
}

ZUK_API int SpinSwap(uint64_t* target, uint64_t expected, uint64_t newValue, uint64_t tries) {
  if (target == nullptr || tries == 0) return 0;
  auto w = word(target);
  for (uint64_t attempt = 1;; ++attempt) {
    uint64_t e = expected;
    if (w.compare_exchange_strong(e, newValue, std::memory_order_acq_rel)) return 1;
    if (attempt % 4096 == 0) TimeWait(1);
    if (attempt >= tries) return 0;
    cpuPause();
  }
}

ZUK_API int SpinSwap32(uint32_t* target, uint32_t expected, uint32_t newValue, uint32_t tries) {
  if (target == nullptr || tries == 0) return 0;
  auto w = word(target);
  for (uint32_t attempt = 1;; ++attempt) {
    uint32_t e = expected;
    if (w.compare_exchange_strong(e, newValue, std::memory_order_acq_rel)) return 1;
    if (attempt % 4096 == 0) TimeWait(1);
    if (attempt >= tries) return 0;
    cpuPause();
  }
}

ZUK_API int SpinWait(uint64_t* target, uint64_t value, uint64_t* sem, uint32_t timeoutMs) {
  if (target == nullptr) return 0;
  auto w = word(target);
  uint64_t old = w.exchange(value, std::memory_order_acq_rel);
  if (value == 0 || old == ~value) return 1;
  if (sem == nullptr) return 0;
  EventWait(timeoutMs, sem);
  old = w.exchange(value, std::memory_order_acq_rel);
  return old == ~value ? 1 : 0;
}

ZUK_API int VHCurrentGTID(StatusBlock* status, GTID* gtid) {
  ZukStatusClear(status);
  if (gtid == nullptr) return 0;
  // Both ids are kept per thread; a fork gives the child's thread new ones.
  static thread_local uint64_t generation = 0;
  static thread_local GTID own{};
  uint64_t current = g_forkGeneration.load(std::memory_order_relaxed);
  if (generation != current || own.task == 0) {
    own.node = static_cast<uint64_t>(getpid());
    own.task = static_cast<uint64_t>(syscall(SYS_gettid));
    generation = current;
  }
  *gtid = own;
  return 1;
}

}  // extern "C"
