// Threads: starting an entry on a new thread (directly or from a module named by a start
// word), waiting for a task's started or ended signal, and the two ways a thread is let go.
// No thread is ever killed: DetachThread forgets a thread and lets it run to its own end;
// DetachSelf ends the calling thread; ZukThreadJoin waits until a thread has left its entry.
// Every thread gets a stack of at least 1 MiB.
#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/code_address.h"
#include "platform/guarded.h"
#include "platform/handle_table.h"
#include "platform/modules.h"
#include "platform/semaphore.h"
#include "zuk_platform.h"

namespace zuk::platform {

namespace {

// The figure callers ask for (32767 bytes) is far too small for the work tasks do.
constexpr size_t kRequestedStack = 32767;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kMinimumStack = size_t{4} << 20;  // instrumented frames are larger
#else
constexpr size_t kMinimumStack = size_t{1} << 20;
#endif

constexpr size_t kMaxModuleName = 200;

// What the table keeps of a running thread: whether it has left its entry. The record is the
// layer's own; the new thread writes nothing else the starter reads.
struct ThreadRecord {
  std::mutex mutex;
  std::condition_variable endedCv;
  bool ended = false;

  void markEnded() {
    std::lock_guard lock(mutex);
    ended = true;
    endedCv.notify_all();
  }
  bool waitEnded(const WaitDeadline& deadline) {
    std::unique_lock lock(mutex);
    if (deadline.forever()) {
      endedCv.wait(lock, [this] { return ended; });
      return true;
    }
    return endedCv.wait_until(lock, deadline.end(), [this] { return ended; });
  }
};

HandleTable<ThreadRecord>& threads() {
  static auto* t = new HandleTable<ThreadRecord>(HandleKind::Thread);
  return *t;
}

struct StartInfo {
  ZukThreadEntry entry;
  void* argument;
  uint64_t handle;
  std::shared_ptr<ThreadRecord> record;  // also when the table has forgotten the thread
};

// Marks the thread ended and forgets its handle when it leaves its entry, by return or by
// pthread_exit.
struct HandleRelease {
  const StartInfo& info;
  ~HandleRelease() {
    info.record->markEnded();
    threads().remove(info.handle);
  }
};

void* threadMain(void* p) {
  std::unique_ptr<StartInfo> info(static_cast<StartInfo*>(p));
  HandleRelease release{*info};
  guarded(0, [&] {
    info->entry(info->argument);
    return 0;
  });
  return nullptr;
}

// Starts the entry on a detached thread. The handle goes into the word before the thread
// runs, so the new thread may read it there; on failure the word is 0.
bool startThread(ZukThreadEntry entry, uint64_t argument, size_t stackSize, uint64_t* word) {
  auto record = std::make_shared<ThreadRecord>();
  uint64_t handle = threads().insert(record);
  *word = handle;
  if (handle == 0) return false;
  auto info = std::make_unique<StartInfo>(StartInfo{
      entry, reinterpret_cast<void*>(static_cast<uintptr_t>(argument)), handle, record});
  pthread_attr_t attr;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, stackSize > kMinimumStack ? stackSize : kMinimumStack);
    pthread_t id;
    started = pthread_create(&id, &attr, threadMain, info.get()) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    threads().remove(handle);
    *word = 0;
    return false;
  }
  info.release();  // the thread owns it now
  return true;
}

// Letters, digits and "_.+-" only, then the terminator: what module names are made of and
// what the first bytes of machine code practically never are.
bool nameShaped(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The entry a start word names: an address in loaded code is the entry itself, unless the
// bytes there are a module name (objects linked with their constants in the code segment);
// anything else is read as a module name whose entry of ordinal 1 is the task's entry.
ZukThreadEntry entryOfStartWord(uint64_t value) {
  uintptr_t address = static_cast<uintptr_t>(value);
  std::string name;
  bool readable = readTextSafely(address, kMaxModuleName, &name);
  if (isLoadedCode(address) && !(readable && nameShaped(name)))
    return reinterpret_cast<ZukThreadEntry>(address);
  if (!readable) return nullptr;
  uint64_t module = loadModule(name.c_str());
  if (module == 0) return nullptr;
  // The module stays loaded, also when it has no entry: its task may run from it later.
  return reinterpret_cast<ZukThreadEntry>(moduleEntry(module, 1, nullptr));
}

// Waits for started (first) or ended, for n x 100 ms; true only when started came first.
bool startSignalled(uint64_t startedSem, uint64_t endedSem, uint64_t n) {
  SemaphoreRef list[2] = {findSemaphore(startedSem), findSemaphore(endedSem)};
  if (!list[0] || !list[1]) return false;
  uint64_t ms = n > UINT64_MAX / 100 ? UINT64_MAX : n * 100;
  uint32_t index = 0;
  WaitResult r = waitAny(list, WaitDeadline::after(ms, false), &index);
  return r == WaitResult::Posted && index == 0;
}

}  // namespace

}  // namespace zuk::platform

using namespace zuk::platform;

extern "C" {

ZUK_API int AttachThread(uint64_t* threadWord, void* notNull, const void* pEntry,
                         ThreadStartBlock* start) {
  if (threadWord == nullptr || notNull == nullptr || pEntry == nullptr || start == nullptr)
    return 0;
  uint64_t value = *static_cast<const uint64_t*>(pEntry);
  if (value == 0) return 0;
  auto entry = reinterpret_cast<ZukThreadEntry>(static_cast<uintptr_t>(value));
  return guarded(0, [&] { return startThread(entry, start->argument, kRequestedStack, threadWord); });
}

ZUK_API int AttachWaitThread(uint64_t* threadWord, uint64_t* endedSem, uint64_t* startedSem,
                             uint64_t* waitCount, const void* startWord, ThreadStartBlock* start) {
  // A task whose started signal cannot be awaited is not started at all.
  if (threadWord == nullptr || endedSem == nullptr || startedSem == nullptr ||
      waitCount == nullptr || startWord == nullptr || start == nullptr)
    return 0;
  return guarded(0, [&] {
    ZukThreadEntry entry = entryOfStartWord(*static_cast<const uint64_t*>(startWord));
    if (entry == nullptr) return 0;
    if (!startThread(entry, start->argument, kRequestedStack, threadWord)) return 0;
    if (startSignalled(*startedSem, *endedSem, *waitCount)) return 1;
    // Not started in time, or ended first: the ended signal is set again for the caller.
    if (SemaphoreRef ended = findSemaphore(*endedSem)) ended->reset();
    return 0;
  });
}

ZUK_API int DetachThread(uint64_t* threadWord) {
  if (threadWord == nullptr) return 0;
  bool running = threads().remove(*threadWord) != nullptr;
  *threadWord = 0;
  return running ? 1 : 0;
}

ZUK_API int ZukThreadJoin(uint64_t* threadWord, uint32_t timeoutMs) {
  if (threadWord == nullptr) return 0;
  return guarded(0, [&] {
    // A handle that names no thread any more: that thread has ended.
    std::shared_ptr<ThreadRecord> record = threads().find(*threadWord);
    if (record && !record->waitEnded(WaitDeadline::fromMs32(timeoutMs))) return 0;
    threads().remove(*threadWord);
    *threadWord = 0;
    return 1;
  });
}

ZUK_API int DetachSelf(void* notNull) {
  if (notNull == nullptr) return 0;
  pthread_exit(nullptr);
}

}  // extern "C"
