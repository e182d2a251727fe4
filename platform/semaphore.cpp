// Semaphores and waits: the eventfd layer, its handle table and the exported semaphore, wait
// and sleep calls. "Set" blocks waiters, "clear" (posted) lets every waiter pass until the next
// set; a multi-wait reports the lowest posted position.
#include "platform/semaphore.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/cpu_pause.h"
#include "platform/guarded.h"
#include "platform/handle_table.h"
#include "platform/learnt_spin.h"
#include "zuk_platform.h"

namespace zuk::platform {

namespace {

// The first call builds the table; C++ makes the initialisation of a local static safe against
// threads that arrive together.
HandleTable<Semaphore>& table() {
  // Never destroyed: detached threads may still wait while the process exits.
  static auto* t = new HandleTable<Semaphore>(HandleKind::Semaphore);
  return *t;
}

// Raises the eventfd counter from 0 to 1, which makes the descriptor readable. A signal may
// interrupt the write, hence the loop.
void writeOne(int fd) {
  uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// One read takes the whole counter back to 0. The descriptor is non-blocking, so a read at 0 fails
// with EAGAIN and ends the loop instead of hanging.
void drain(int fd) {
  uint64_t value;
  while (::read(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

// Small lists stay on the stack; the wait calls are on every task's hot path.
constexpr size_t kInlineFds = 8;

// How long a wait spins on the posted flags before it sleeps in ppoll, learnt per thread.
thread_local LearntSpin t_spin;

// Goes upward, so the lowest posted position wins. *index is written only when one is found.
bool postedAmong(std::span<const SemaphoreRef> semaphores, uint32_t* index) {
  for (size_t i = 0; i < semaphores.size(); ++i) {
    if (semaphores[i]->posted()) {
      *index = static_cast<uint32_t>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

// The counter starts in step with the flag: 1 for posted, 0 for not.
Semaphore::Semaphore(bool posted) : fd_(::eventfd(posted ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  posted_.store(posted, std::memory_order_release);
}

Semaphore::~Semaphore() { ::close(fd_); }

// The mutex keeps flag and counter in step. Posting twice does nothing more, so the counter stays
// at 1 and one reset() undoes any number of posts. The descriptor is written before the flag, so
// whoever sees the flag set by this call finds it readable already, unless a reset came between.
void Semaphore::post() {
  std::lock_guard lock(mutex_);
  if (closed_ || posted_.load(std::memory_order_relaxed)) return;
  writeOne(fd_);
  posted_.store(true, std::memory_order_release);
}

void Semaphore::reset() {
  std::lock_guard lock(mutex_);
  if (closed_ || !posted_.load(std::memory_order_relaxed)) return;
  drain(fd_);
  posted_.store(false, std::memory_order_release);
}

// The flag goes down although the descriptor stays readable: a wait then finds nothing posted,
// reaches ppoll, wakes at once and fails through closedAfterWake(). With closed_ set, post() and
// reset() do nothing, so the descriptor is not drained again.
void Semaphore::close() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  // Leave the descriptor readable for good so that every poller wakes and sees the close.
  if (!posted_.load(std::memory_order_relaxed)) writeOne(fd_);
  posted_.store(false, std::memory_order_release);
}

// Tells a wake by post() from one by close(), since both make the descriptor readable. close()
// sets closed_ under this mutex before it writes, so a wake it caused is recognised here.
bool Semaphore::closedAfterWake() {
  std::lock_guard lock(mutex_);
  return closed_;
}

uint64_t openSemaphore(bool posted) { return table().insert(std::make_shared<Semaphore>(posted)); }

SemaphoreRef findSemaphore(uint64_t handle) { return table().find(handle); }

SemaphoreRef closeSemaphore(uint64_t handle) { return table().remove(handle); }

// Works in three stages: one look at the flags, a short spin on them, then sleep in ppoll. *index
// is set only with Posted, and an empty list fails.
WaitResult waitAny(std::span<const SemaphoreRef> semaphores, const WaitDeadline& deadline,
                   uint32_t* index) {
  const size_t n = semaphores.size();
  if (n == 0) return WaitResult::Failed;
  // Comes before the deadline check, so a wait with no time left still reports a semaphore that is
  // already posted.
  if (postedAmong(semaphores, index)) return WaitResult::Posted;
  if (deadline.passed()) return WaitResult::Timeout;
  // A partner thread often answers within microseconds; spinning spares the sleep and the
  // wake-up, which cost far more than the spin.
  const bool spinning = LearntSpin::pays();
  const auto start = WaitDeadline::Clock::now();
  if (spinning) {
    auto spinEnd = start + t_spin.spin();
    // The learnt spin must not run past the caller's deadline.
    if (!deadline.forever() && deadline.end() < spinEnd) spinEnd = deadline.end();
    for (unsigned i = 1;; ++i) {
      cpuPause();
      if (postedAmong(semaphores, index)) {
        t_spin.answered(WaitDeadline::Clock::now() - start);
        return WaitResult::Posted;
      }
      // Reads the clock only every 16th round, so most rounds cost just the pause and the look at
      // the flags.
      if (i % 16 == 0 && WaitDeadline::Clock::now() >= spinEnd) break;
    }
    if (deadline.passed()) {
      t_spin.timedOut();
      return WaitResult::Timeout;
    }
  }

  pollfd inlineFds[kInlineFds];
  std::vector<pollfd> heapFds;
  pollfd* fds = inlineFds;
  if (n > kInlineFds) {
    heapFds.resize(n);
    fds = heapFds.data();
  }
  // Same order as the semaphores, so a position in fds is also the position to report.
  for (size_t i = 0; i < n; ++i) fds[i] = pollfd{semaphores[i]->fd(), POLLIN, 0};

  for (;;) {
    timespec rest;
    // The time left is asked for again in each round, so a signal does not start the full timeout
    // anew. The waiter never reads the descriptors, which is why one post wakes all waiters.
    int r = ::ppoll(fds, n, deadline.left(&rest), nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      return WaitResult::Failed;
    }
    if (r == 0) {
      if (deadline.passed()) {
        t_spin.timedOut();
        return WaitResult::Timeout;
      }
      // ppoll ended a little before the deadline; wait for the remainder.
      continue;
    }
    for (size_t i = 0; i < n; ++i) {
      if (fds[i].revents & (POLLERR | POLLNVAL)) return WaitResult::Failed;
      if (fds[i].revents & POLLIN) {
        // A reset() between the wake and this line does not take the wake back: only a close is
        // checked, and the result is still Posted.
        if (semaphores[i]->closedAfterWake()) return WaitResult::Failed;
        *index = static_cast<uint32_t>(i);
        if (spinning) t_spin.answered(WaitDeadline::Clock::now() - start);
        return WaitResult::Posted;
      }
    }
  }
}

}  // namespace zuk::platform

using namespace zuk::platform;

namespace {

uint32_t waitCode(WaitResult r) {
  switch (r) {
    case WaitResult::Posted:
      return ZUK_WAIT_POSTED;
    case WaitResult::Timeout:
      return ZUK_WAIT_TIMEOUT;
    case WaitResult::Failed:
      break;
  }
  return ZUK_WAIT_FAILED;
}

// Handle 0 stands for failure, and it is stored in *sem too, so the caller's variable is written
// in either case.
int openInto(uint64_t* sem, bool posted) {
  if (sem == nullptr) return 0;
  *sem = guarded<uint64_t>(0, [&] { return openSemaphore(posted); });
  return *sem != 0 ? 1 : 0;
}

}  // namespace

extern "C" {

// "Set" is the blocking state, so the semaphore starts out not posted.
ZUK_API int SemOpenSet(uint64_t* sem) { return openInto(sem, false); }

ZUK_API int SemOpenClear(uint64_t* sem) { return openInto(sem, true); }

ZUK_API int SemSet(uint64_t* sem, void* /*reserved*/) {
  if (sem == nullptr) return 0;
  if (SemaphoreRef s = findSemaphore(*sem)) s->reset();
  return 0;
}

ZUK_API int SemClear(uint64_t* sem) {
  if (sem == nullptr) return 0;
  SemaphoreRef s = findSemaphore(*sem);
  if (!s) return 0;
  s->post();
  return 1;
}

// An unknown handle reads as not posted, so 0 does not prove that the semaphore exists.
ZUK_API int isPosted(uint64_t semHandle) {
  SemaphoreRef s = findSemaphore(semHandle);
  return s && s->posted() ? 1 : 0;
}

ZUK_API int SemClose(uint64_t* sem) {
  if (sem == nullptr) return 0;
  // Removed from the table first, so that new calls no longer find it; close() then wakes the
  // waits that already hold a reference, and they fail. *sem keeps its old number.
  SemaphoreRef s = closeSemaphore(*sem);
  if (!s) return 0;
  s->close();
  return 1;
}

// The descriptor still belongs to the semaphore and goes with its last reference, so the caller
// must not close it. It is for polling: reading it would empty the counter while the flag still
// says posted.
ZUK_API int ZukSemFd(uint64_t semHandle) {
  SemaphoreRef s = findSemaphore(semHandle);
  return s ? s->fd() : -1;
}

ZUK_API uint32_t EventWait(uint32_t timeoutMs, uint64_t* sem) {
  if (sem == nullptr) return ZUK_WAIT_POSTED;
  return guarded<uint32_t>(ZUK_WAIT_FAILED, [&] {
    SemaphoreRef s = findSemaphore(*sem);
    if (!s) return ZUK_WAIT_FAILED;
    uint32_t index = 0;
    return waitCode(waitAny({&s, 1}, WaitDeadline::fromMs32(timeoutMs), &index));
  });
}

// The list ends at count or at the first null entry, whichever comes first; if that leaves it
// empty, the wait fails. One unknown handle fails the whole call. The references in list keep the
// semaphores alive during the wait, even if another thread closes them.
ZUK_API uint32_t EventMuxWait(uint32_t count, uint32_t timeoutMs, uint64_t** sems,
                              uint32_t* index, void* /*reserved*/) {
  if (sems == nullptr) return ZUK_WAIT_POSTED;
  std::vector<SemaphoreRef> list;
  try {
    for (uint32_t i = 0; i < count && sems[i] != nullptr; ++i) {
      SemaphoreRef s = findSemaphore(*sems[i]);
      if (!s) return ZUK_WAIT_FAILED;
      list.push_back(std::move(s));
    }
  } catch (...) {
    return ZUK_WAIT_NOMEM;
  }
  return guarded<uint32_t>(ZUK_WAIT_FAILED, [&] {
    uint32_t posted = 0;
    WaitResult r = waitAny(list, WaitDeadline::fromMs32(timeoutMs), &posted);
    if (r == WaitResult::Posted && index != nullptr) *index = posted;
    return waitCode(r);
  });
}

ZUK_API void TimeWait(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  timespec end;
  clock_gettime(CLOCK_MONOTONIC, &end);
  end.tv_sec += static_cast<time_t>(ms / 1000);
  end.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // Carries into the seconds, as tv_nsec must stay below one billion: 600 ms past the second plus
  // 1500 ms gives one second and 1100 ms, which becomes two seconds and 100 ms.
  if (end.tv_nsec >= 1000000000L) {
    end.tv_sec += 1;
    end.tv_nsec -= 1000000000L;
  }
  // The end is an absolute time, so sleeping again after a signal does not lengthen the wait. The
  // call returns its error number directly and does not use errno.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
  }
}

}  // extern "C"
