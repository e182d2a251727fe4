// Manual-reset semaphores over eventfd. The eventfd is readable exactly while the semaphore is
// posted, so a transport module can poll it beside a socket. Handles go through a handle table;
// a waiter holds its own reference, so closing a semaphore during a wait ends that wait with a
// failure instead of touching a closed descriptor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "platform/wait_deadline.h"

namespace zuk::platform {

class Semaphore {
 public:
  // Throws std::system_error when no eventfd is left.
  explicit Semaphore(bool posted);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void post();   // every waiter passes until reset
  void reset();  // waiters block
  // Wakes every waiter for good; they report a failed wait.
  void close();
  bool posted() const { return posted_.load(std::memory_order_acquire); }
  int fd() const { return fd_; }

  // After poll() saw the descriptor readable: synchronises with the post and tells whether
  // the semaphore was closed meanwhile.
  bool closedAfterWake();

 private:
  int fd_;
  std::mutex mutex_;
  std::atomic<bool> posted_{false};
  bool closed_ = false;
};

using SemaphoreRef = std::shared_ptr<Semaphore>;

uint64_t openSemaphore(bool posted);  // 0 when no semaphore could be made
SemaphoreRef findSemaphore(uint64_t handle);
SemaphoreRef closeSemaphore(uint64_t handle);

enum class WaitResult { Posted, Timeout, Failed };

// Waits until one of the semaphores is posted; *index gets the lowest posted position.
// An empty list fails. A wait sees the state, not the edge: a post that is set again before
// the waiter runs may pass unseen, so the waiter, not the poster, sets a semaphore again.
WaitResult waitAny(std::span<const SemaphoreRef> semaphores, const WaitDeadline& deadline,
                   uint32_t* index);

}  // namespace zuk::platform
