// Named locks: per-user mutexes shared between processes. Each name is a lock file in the
// user's private directory, held with flock against other processes; inside the process one
// object per name records the owning thread (ownership is per thread and recursive, as the
// callers expect). An owner thread or process that ended without releasing is an abandoned
// owner: the next request gets the lock. No function logs.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/guarded.h"
#include "platform/handle_table.h"
#include "platform/user_files.h"
#include "platform/wait_deadline.h"
#include "zuk_platform.h"

namespace zuk::platform {

namespace {

constexpr size_t kMaxLockName = 200;

bool threadAlive(pid_t tid) { return tgkill(getpid(), tid, 0) == 0 || errno != ESRCH; }

class NamedLock {
 public:
  enum class Result { Owned, Timeout, Failed };

  explicit NamedLock(int fd) : fd_(fd) {}
  ~NamedLock() { close(fd_); }
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  Result acquire(const WaitDeadline& deadline) {
    const pid_t self = gettid();
    std::unique_lock lock(mutex_);
    if (owner_ == self) {
      if (depth_ == UINT32_MAX) return Result::Failed;
      ++depth_;
      return Result::Owned;
    }
    while (owner_ != 0) {
      if (!threadAlive(owner_)) {
        // Abandoned inside this process: the file lock is this process's already.
        owner_ = self;
        depth_ = 1;
        return Result::Owned;
      }
      if (deadline.passed()) return Result::Timeout;
      // Wake now and then to notice an owner thread that ended without releasing.
      auto slice = WaitDeadline::Clock::now() + std::chrono::milliseconds(10);
      if (!deadline.forever()) slice = std::min(slice, deadline.end());
      cv_.wait_until(lock, slice);
    }
    owner_ = self;  // reserved: other threads of the process wait while the file is locked
    depth_ = 1;
    lock.unlock();
    Result r = lockFile(deadline);
    if (r != Result::Owned) {
      lock.lock();
      owner_ = 0;
      depth_ = 0;
      cv_.notify_all();
    }
    return r;
  }

  bool release() {
    std::lock_guard lock(mutex_);
    if (owner_ != gettid()) return false;
    if (--depth_ == 0) {
      flock(fd_, LOCK_UN);
      owner_ = 0;
      cv_.notify_all();
    }
    return true;
  }

 private:
  // Another process holding the file is waited for by polling: flock has no time-out.
  Result lockFile(const WaitDeadline& deadline) {
    auto pause = std::chrono::microseconds(500);
    for (;;) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return Result::Owned;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return Result::Failed;
      if (deadline.passed()) return Result::Timeout;
      auto now = WaitDeadline::Clock::now();
      auto until = now + pause;
      if (!deadline.forever()) until = std::min(until, deadline.end());
      std::this_thread::sleep_until(until);
      pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
  }

  const int fd_;
  std::mutex mutex_;
  std::condition_variable cv_;
  pid_t owner_ = 0;
  uint32_t depth_ = 0;
};

using LockRef = std::shared_ptr<NamedLock>;

// Locks live until the process ends (no call closes a lock handle), so the objects do too.
struct Registry {
  std::mutex mutex;
  std::map<std::string, LockRef> byName;
  HandleTable<NamedLock> handles{HandleKind::Lock};
};

Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

bool acceptableName(const char* name) {
  size_t length = strnlen(name, kMaxLockName + 1);
  return length > 0 && length <= kMaxLockName && memchr(name, '/', length) == nullptr;
}

// The process's object for a name: the one already open, else the lock file opened (or
// created) now. *fresh tells that this process had no handle of the lock before.
LockRef obtain(const std::string& name, bool create, bool* fresh) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  *fresh = false;
  auto it = r.byName.find(name);
  if (it != r.byName.end()) return it->second;
  int dir = openUserRuntimeDirectory();
  if (dir < 0) return nullptr;
  const std::string file = name + ".lock";
  int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
  int fd = openat(dir, file.c_str(), flags, 0600);
  close(dir);
  if (fd < 0) return nullptr;
  if (!privateToUser(fd)) {
    close(fd);
    return nullptr;
  }
  auto object = std::make_shared<NamedLock>(fd);
  r.byName.emplace(name, object);
  *fresh = true;
  return object;
}

int openLock(const char* name, uint64_t* lockWord, bool create) {
  if (name == nullptr || lockWord == nullptr || *lockWord != 0 || !acceptableName(name))
    return 0;
  bool fresh = false;
  LockRef object = obtain(name, create, &fresh);
  if (!object) return 0;
  // A lock made here is owned by its creator from the start, unless someone holds it.
  if (create && fresh) object->acquire(WaitDeadline::after(0, false));
  uint64_t handle = registry().handles.insert(object);
  if (handle == 0) return 0;
  *lockWord = handle;
  return 1;
}

LockRef findLock(const uint64_t* lockWord) {
  if (lockWord == nullptr) return nullptr;
  return registry().handles.find(*lockWord);
}

}  // namespace

}  // namespace zuk::platform

using namespace zuk::platform;

extern "C" {

ZUK_API int CreateLock(const char* name, uint64_t* lockWord) {
  return guarded(0, [&] { return openLock(name, lockWord, true); });
}

ZUK_API int OpenLock(const char* name, uint64_t* lockWord) {
  return guarded(0, [&] { return openLock(name, lockWord, false); });
}

ZUK_API uint32_t RequestLock(uint64_t* lockWord, uint32_t timeoutMs) {
  // 1 only when the caller owns the lock; a time-out or a failed wait is 0.
  return guarded<uint32_t>(0, [&]() -> uint32_t {
    LockRef lock = findLock(lockWord);
    if (!lock) return 0;
    return lock->acquire(WaitDeadline::fromMs32(timeoutMs)) == NamedLock::Result::Owned ? 1 : 0;
  });
}

ZUK_API int ReleaseLock(uint64_t* lockWord) {
  return guarded(0, [&] {
    LockRef lock = findLock(lockWord);
    return lock && lock->release() ? 1 : 0;
  });
}

ZUK_API int CloseLock(uint64_t* lockWord) { return ReleaseLock(lockWord); }

}  // extern "C"
