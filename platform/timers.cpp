// One-shot timers: one timer thread keeps the armed timers ordered by deadline on the
// monotonic clock and posts each timer's semaphore when its time comes. The post happens under
// the timer lock, so a cancel that returns has either removed the timer or come after its post.
// The thread starts with the first timer and is stopped when the library is unloaded.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/guarded.h"
#include "platform/semaphore.h"
#include "zuk_platform.h"

namespace zuk::platform {

namespace {

class TimerService {
 public:
  using Clock = std::chrono::steady_clock;

  TimerService() { pthread_atfork(forkPrepare, forkParent, forkChild); }

  // The timer's id, 0 when no timer could be armed.
  uint32_t arm(uint64_t semaphore, uint32_t delayMs) {
    std::lock_guard lock(mutex_);
    if (stopping_ || !ensureThread()) return 0;
    uint32_t id = nextId();
    auto at = queue_.emplace(Clock::now() + std::chrono::milliseconds(delayMs), id);
    timers_.emplace(id, Timer{semaphore, at});
    if (at == queue_.begin()) wake_.notify_one();
    return id;
  }

  void cancel(uint32_t id) {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    queue_.erase(it->second.at);
    timers_.erase(it);
  }

  void stop() {
    bool join;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      join = running_;
      running_ = false;
      wake_.notify_one();
    }
    if (join) pthread_join(thread_, nullptr);
  }

  static TimerService& instance() {
    // Never destroyed; its thread is stopped by the library's unload (below).
    static auto* service = new TimerService;
    created_.store(true, std::memory_order_release);
    return *service;
  }
  static bool created() { return created_.load(std::memory_order_acquire); }

 private:
  using Queue = std::multimap<Clock::time_point, uint32_t>;
  struct Timer {
    uint64_t semaphore;
    Queue::iterator at;
  };

  bool ensureThread() {
    if (running_) return true;
    // The timer thread takes no signals: they belong to the application's threads.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    running_ = pthread_create(&thread_, nullptr, threadMain, this) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return running_;
  }

  uint32_t nextId() {
    for (;;) {
      uint32_t id = next_++;
      if (id != 0 && timers_.find(id) == timers_.end()) return id;
    }
  }

  static void* threadMain(void* self) {
    static_cast<TimerService*>(self)->run();
    return nullptr;
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (queue_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      if (Clock::now() < first->first) {
        wake_.wait_until(lock, first->first);
        continue;
      }
      auto it = timers_.find(first->second);
      uint64_t semaphore = it->second.semaphore;
      timers_.erase(it);
      queue_.erase(first);
      // A semaphore closed since the timer was armed is simply not found.
      if (SemaphoreRef s = findSemaphore(semaphore)) s->post();
    }
  }

  // A child of fork has no timer thread and inherits no timers.
  static void forkPrepare() { instance().mutex_.lock(); }
  static void forkParent() { instance().mutex_.unlock(); }
  static void forkChild() {
    TimerService& s = instance();
    s.running_ = false;
    s.queue_.clear();
    s.timers_.clear();
    s.mutex_.unlock();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  Queue queue_;
  std::unordered_map<uint32_t, Timer> timers_;
  uint32_t next_ = 1;
  bool stopping_ = false;
  bool running_ = false;
  pthread_t thread_{};
  static inline std::atomic<bool> created_{false};
};

// Stops the timer thread before the library's code goes away (unload or process exit).
struct TimerThreadStop {
  ~TimerThreadStop() {
    if (TimerService::created()) TimerService::instance().stop();
  }
} g_timerThreadStop;

}  // namespace

}  // namespace zuk::platform

using namespace zuk::platform;

extern "C" {

ZUK_API uint32_t fpSetATimer(void* /*reserved*/, uint32_t delayMs, uint64_t* sem) {
  if (sem == nullptr) return 0;
  return guarded<uint32_t>(0, [&]() -> uint32_t {
    if (!findSemaphore(*sem)) return 0;
    return TimerService::instance().arm(*sem, delayMs);
  });
}

ZUK_API int fpClrATimer(void* /*reserved*/, uint32_t* timerId, void* /*reserved2*/,
                        uint64_t* sem) {
  if (timerId != nullptr) TimerService::instance().cancel(*timerId);
  if (sem != nullptr) {
    if (SemaphoreRef s = findSemaphore(*sem)) s->reset();
  }
  return 1;
}

}  // extern "C"
