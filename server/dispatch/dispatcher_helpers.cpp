// Helper threads of a dispatcher and the work items they run: adding and removing helpers,
// the helper thread itself, work items from creation to collection, and the destruction of a
// dispatcher, which stops its helpers first. A helper is stopped cooperatively (stop flag, a
// post of its work semaphore, a bounded join); one that does not end is detached and kept,
// and so is everything it can still reach.
#include <cstring>
#include <vector>

#include "server/dispatch/dispatch_internal.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_platform.h"
#include "zuk_storage.h"
#include "zuk_tsk.h"

namespace zuk::disp {

namespace {

constexpr uint32_t kStartWaitMs = 30000;
constexpr uint32_t kStepMs = 10;
constexpr uint32_t kMaxSteps = 200;
constexpr int kMaxRemovals = 500;

uint32_t g_joinBound = 60000;

void setHelperStatus(StatusBlock* st, uint16_t rc, uint32_t spc, uint32_t d0, uint32_t d1) {
  ZukStatusSet(st, rc, ZUK_FLAGS_CLEARED, spc, d0, d1);
}

void freeWithEcho(TSK* task, const char* fn, void* p) {
  if (p == nullptr) return;
  StatusBlock fs;
  ZukStatusClear(&fs);
  ASMemFree(&fs, p);
  echo(&fs, task, fn, __LINE__);
}

void lockHelpers(DISP* d) {
  SpinLock(&d->helpers.lock, 1, ZUK_TRIES_FOREVER);
}
void unlockHelpers(DISP* d) {
  SpinLock(&d->helpers.lock, 0, 1);
}

std::vector<D_HT*> helperSnapshot(DISP* d) {
  std::vector<D_HT*> out;
  lockHelpers(d);
  auto* head = reinterpret_cast<AAQueueElement*>(&d->helpers);
  for (AAQueueElement* e = d->helpers.first; e != nullptr && e != head; e = e->next)
    out.push_back(reinterpret_cast<D_HT*>(e));
  unlockHelpers(d);
  return out;
}

uint64_t helperCount(DISP* d) {
  return load(d->helpers.count);
}

// The services library's own dispHTFn, found through the module name "ZUKVHS".
void* helperEntry() {
  static uint64_t module = 0;
  static void* entry = nullptr;
  void* known = __atomic_load_n(&entry, __ATOMIC_ACQUIRE);
  if (known != nullptr) return known;
  uint64_t m = 0;
  void* found = nullptr;
  if (!fpLoadModule(&m, "ZUKVHS")) return nullptr;
  if (!fpMapEntryPoint(m, 1, "dispHTFn", &found)) {
    fpFreeModule(m);
    return nullptr;
  }
  uint64_t expected = 0;
  if (!__atomic_compare_exchange_n(&module, &expected, m, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE))
    fpFreeModule(m);  // another thread got there first; its handle stays loaded
  __atomic_store_n(&entry, found, __ATOMIC_RELEASE);
  return found;
}

// Asks the helper to stop and waits for its thread. True when the thread ended (joined);
// otherwise it is detached and the helper, its task copy and what it reaches are kept.
bool stopHelper(D_HT* h, bool post) {
  store<uint16_t>(h->stopFlag, 1);
  store<uint64_t>(h->stopRequestClock, todWord());
  if (post) SemClear(&h->workSemaphore);
  if (h->threadHandle == 0) return true;
  if (ZukThreadJoin(&h->threadHandle, helperJoinBound())) return true;
  DetachThread(&h->threadHandle);
  logLine("dispRemHT", __LINE__,
          "helper thread %llu of task %.64s did not end within %u ms; it is detached and its "
          "blocks are kept",
          static_cast<unsigned long long>(h->ordinal),
          h->taskCopy != nullptr ? h->taskCopy->serviceName : "", helperJoinBound());
  return false;
}

void releaseHelperBlocks(TSK* task, const char* fn, D_HT* h) {
  SemClose(&h->startedSemaphore);
  SemClose(&h->workSemaphore);
  freeWithEcho(task, fn, h->taskCopy);
  freeWithEcho(task, fn, h);
}

// The workload-manager anchor of control-table slot 18; beyond these words its layout is open.
struct WlmAnchor {
  char first;
  uint8_t pad1[3];
  uint32_t useCount;
  uint32_t lock;
  uint8_t pad12[4];
  uint64_t releaseClock;
};

void releaseWlm(StatusBlock* st, DISP* d, bool lastRemovalOk) {
  if (d->wlmFlag != 1 || d->task == nullptr || CTABLE == nullptr) return;
  auto* a = reinterpret_cast<WlmAnchor*>(ZukCvtSlot(CVT_SLOT_DISPATCHERS));
  if (a == nullptr) return;
  SpinSwap32(&a->lock, 0, 1, 0xFFFFFFFFu);
  if (a->useCount > 0) a->useCount -= 1;
  if (a->useCount == 0) {
    echo(st, d->task, "destroyDispatcher", __LINE__);
    if (!lastRemovalOk)
      traceAs(d->task, "destroyDispatcher", __LINE__, ZUK_RC_ERROR, ZUK_DISP_GZR_DISCONNECT,
              "GZR disconnect failed");
    a->releaseClock = todWord();
    a->first = 'X';
    __atomic_store_n(&a->lock, 0u, __ATOMIC_RELEASE);
    CTABLE->slot[CVT_SLOT_DISPATCHERS] = 0;
    StatusBlock fs;
    ASMemFree(&fs, a);
  } else {
    __atomic_store_n(&a->lock, 0u, __ATOMIC_RELEASE);
  }
}

// Work items still queued when the dispatcher goes: nothing will run them.
void dropQueuedItems(DISP* d) {
  void* item = nullptr;
  while (AADeQueue(&d->work, &item) && item != nullptr) {
    auto* w = static_cast<DSWE*>(item);
    dropItemReference(w->owner);
    dropItemReference(w->completion);
    StatusBlock fs;
    ASMemFree(&fs, w);
    item = nullptr;
  }
}

void clearTaskDispatcher(DISP* d) {
  TSK* t = d->task;
  if (t == nullptr) return;
  TSA* a = t->anchor;
  if (a != nullptr) SpinLock(&a->queue.lock, 1, ZUK_TRIES_FOREVER);
  if (__atomic_load_n(&t->dispatcher, __ATOMIC_ACQUIRE) == d)
    __atomic_store_n(&t->dispatcher, static_cast<void*>(nullptr), __ATOMIC_RELEASE);
  if (a != nullptr) SpinLock(&a->queue.lock, 0, 1);
}

// Releases the first helper that has left its loop, stopping each one on the way whose work
// semaphore is not posted; false when none could be released.
bool removeHelper(TSK* task, DISP* d) {
  for (D_HT* h : helperSnapshot(d)) {
    if (isPosted(h->workSemaphore) != 1) stopHelper(h, true);
    if (load(h->endClock) == 0) continue;
    // The thread has left its loop: reap it (a detached one is gone already).
    if (h->threadHandle != 0 && !ZukThreadJoin(&h->threadHandle, helperJoinBound()))
      DetachThread(&h->threadHandle);
    AAremElement(&d->helpers, h);
    releaseHelperBlocks(task, "dispRemHT", h);
    return true;
  }
  return false;
}

}  // namespace

uint32_t helperJoinBound() {
  return __atomic_load_n(&g_joinBound, __ATOMIC_RELAXED);
}
void setHelperJoinBound(uint32_t ms) {
  __atomic_store_n(&g_joinBound, ms, __ATOMIC_RELAXED);
}

}  // namespace zuk::disp

using namespace zuk::disp;

extern "C" {

ZUK_API uint16_t dispAddHT(StatusBlock* status, TSK* task, DISP* d) {
  static const char* fn = "dispAddHT";
  StatusBlock local;
  StatusBlock* st = status != nullptr ? status : &local;
  if (d == nullptr || (task == nullptr && d->task == nullptr)) {
    setHelperStatus(st, ZUK_RC_SEVERE, ZUK_DISP_NO_DISPATCHER, 0, 0);
    return 0;
  }
  if (task == nullptr) task = d->task;
  const uint64_t n = helperCount(d);
  const uint32_t maximum = d->maxHelpers != nullptr ? *d->maxHelpers : 0;
  if (n >= maximum) {
    setHelperStatus(st, ZUK_RC_ERROR, ZUK_DISP_HELPER_MAXIMUM, static_cast<uint32_t>(n), maximum);
    return 0;
  }
  auto* h = static_cast<D_HT*>(ASMemAlloc(st, sizeof(D_HT)));
  if (h == nullptr) {
    echo(st, task, fn, __LINE__);
    return 0;
  }
  std::memset(h, 0, sizeof(D_HT));
  const uint64_t copySize = offsetof(TSK, sessions);
  auto* copy = static_cast<TSK*>(ASMemAlloc(st, copySize));
  if (copy == nullptr) {
    echo(st, task, fn, __LINE__);
    freeWithEcho(task, fn, h);
    return 0;
  }
  std::memcpy(copy, task, copySize);
  copy->threadId = load(task->threadId) + n + 1;
  copy->eye[3] = 'H';
  std::memcpy(h->eye, "D_HT", 4);
  h->taskCopy = copy;
  h->dispatcher = d;
  h->ordinal = n + 1;

  void* entry = helperEntry();
  if (entry == nullptr || !SemOpenSet(&h->startedSemaphore) || !SemOpenSet(&h->workSemaphore)) {
    if (h->startedSemaphore != 0) SemClose(&h->startedSemaphore);
    echo(st, task, fn, __LINE__);
    freeWithEcho(task, fn, copy);
    freeWithEcho(task, fn, h);
    return 0;
  }
  ThreadStartBlock tsb;
  std::memset(&tsb, 0, sizeof tsb);
  tsb.argument = reinterpret_cast<uint64_t>(h);
  const uint64_t entryWord = reinterpret_cast<uint64_t>(entry);
  if (!AttachThread(&h->threadHandle, h, &entryWord, &tsb)) {
    echo(st, task, fn, __LINE__);
    releaseHelperBlocks(task, fn, h);
    return 0;
  }
  uint64_t* sems[2] = {&h->startedSemaphore, &copy->wakeupSem};
  uint32_t index = 99;
  const uint32_t rc = EventMuxWait(2, kStartWaitMs, sems, &index, nullptr);
  if (rc == ZUK_WAIT_POSTED && index == 0) {
    AAEnQueue(&d->helpers, h);  // under the queue's own lock
    return 1;
  }
  // Not started in time, or the task is asked to stop: the helper may run already, so it is
  // stopped and joined before its blocks go; one that does not end keeps them.
  if (stopHelper(h, true)) releaseHelperBlocks(task, fn, h);
  echo(st, task, fn, __LINE__);
  return 0;
}

ZUK_API uint16_t dispRemHT(StatusBlock* status, TSK* task, DISP* d) {
  if (status == nullptr) return 0;
  if (task == nullptr || d == nullptr) {
    setHelperStatus(status, ZUK_RC_SEVERE, ZUK_DISP_NO_DISPATCHER, 0, 0);
    return 0;
  }
  if (load(d->stopCount) == 0 && helperCount(d) <= d->minHelpers) {
    setHelperStatus(status, ZUK_RC_ERROR, ZUK_DISP_HELPER_MINIMUM, 0, 0);
    return 0;
  }
  removeHelper(task, d);
  return 1;
}

ZUK_API void dispHTFn(void* arg) {
  auto* h = static_cast<D_HT*>(arg);
  TSK* copy = h->taskCopy;
  DISP* d = h->dispatcher;
  // The copy's global task identifier is this thread's; its thread identifier word keeps the
  // helper's ordinal. Both, and the start clock, are set before the creator hears of the start.
  GTID me;
  StatusBlock ig;
  VHCurrentGTID(&ig, &me);
  store(copy->gtid.node, me.node);
  store(copy->gtid.task, me.task);
  const uint64_t started = todWord();
  store(h->startClock, started);
  SemClear(&h->startedSemaphore);
  if (gate(copy, ZUK_RC_WARNING)) {
    uint32_t halves[2];
    std::memcpy(halves, &started, 8);
    ZukStatusSet(&h->status, ZUK_RC_WARNING, kEventFlags, kStatsTrace, 0, 0);
    VHSysEvent(&h->status, copy, "dispHTFn", kMember, __LINE__, nullptr, nullptr,
               "HT started %8.8X %8.8X", halves[0], halves[1]);
  }
  while (load(d->stopCount) == 0) {
    if (load(h->stopFlag) == 1) break;
    addTo<uint64_t>(h->loopCount, 1);
    void* next = nullptr;
    if (AADeQueue(&d->work, &next) && next != nullptr) {
      auto* item = static_cast<DSWE*>(next);
      store(h->currentItem, item);
      item->startedClock = todWord();
      addTo<uint64_t>(h->itemsTaken, 1);
      ZukStatusSet(&item->status, 0, ZUK_FLAGS_CLEARED, 0, 0, 0);
      if (item->work != nullptr) item->work(&item->status, item->owner, copy);
      EVTB* done = item->completion;
      uint64_t sem = semaphoreOf(done);
      AAEnQueue(&done->completion, item);  // from here on the item and the event are not ours
      store<DSWE*>(h->currentItem, nullptr);
      if (sem != 0 && isPosted(sem) != 1) SemClear(&sem);
      addTo<uint64_t>(h->itemsCompleted, 1);
      continue;
    }
    store(h->idleClock, todWord());
    store<uint64_t>(h->waiting, 1);
    uint64_t* sems[2] = {&h->workSemaphore, &copy->wakeupSem};
    uint32_t index = 99;
    const uint32_t rc = EventMuxWait(2, ZUK_WAIT_FOREVER, sems, &index, nullptr);
    SemSet(&h->workSemaphore, nullptr);
    if (rc == ZUK_WAIT_POSTED && index == 0) continue;
    echo(&h->status, copy, "dispHTFn", __LINE__);
    traceAs(copy, "dispHTFn", __LINE__, ZUK_RC_ERROR, ZUK_DISP_HELPER_PAUSE, "Unable to pause SRB");
    store<uint16_t>(h->stopFlag, 1);
  }
  store(h->endClock, todWord());
}

ZUK_API DISP* createDispatcherWithHTs(StatusBlock* status, TSK* task, uint32_t capacity,
                                      uint32_t timeout, uint32_t helpers) {
  static const char* fn = "createDispatcherWithHTs";
  traceFrame(task, fn, __LINE__, true);
  echo(status, task, fn, __LINE__);
  StatusBlock local;
  StatusBlock* st = status != nullptr ? status : &local;
  DISP* d = createDispatcher(st, task, capacity, timeout);
  if (d == nullptr) return nullptr;
  d->minHelpers = helpers;
  d->maxHelpers = task != nullptr && task->serviceDef != nullptr ? &task->serviceDef->maxHelpers
                                                                 : noHelpersWord();
  d->helperMode = ZUK_DISP_TCB_MODE;
  for (uint32_t i = 0; i < helpers; ++i) {
    if (dispAddHT(st, task, d)) continue;
    // Stopping first lets the clean-up remove the helpers already added.
    const StatusBlock failed = *st;
    store<uint64_t>(d->stopCount, 1);
    destroyDispatcher(st, &d);
    *st = failed;
    echo(st, task, fn, __LINE__);
    return nullptr;
  }
  echo(st, task, fn, __LINE__);
  traceFrame(task, fn, __LINE__, false);
  return d;
}

ZUK_API uint16_t dispCreateHTWorkItem(StatusBlock* status, EVTB* owner, TSK* task,
                                      ZukWorkFunction work, EVTB* completion, const char* name) {
  static const char* fn = "dispCreateHTWorkItem";
  StatusBlock local;
  StatusBlock* st = status != nullptr ? status : &local;
  if (owner == nullptr || completion == nullptr || owner->dispatcher == nullptr) {
    ZukStatusSet(st, ZUK_RC_SEVERE, ZUK_FLAGS_CLEARED, ZUK_DISP_NO_EVENT, 0, 0);
    return 0;
  }
  DISP* d = owner->dispatcher;
  if (d->helperMode != ZUK_DISP_TCB_MODE) {
    setHelperStatus(st, ZUK_RC_ERROR, ZUK_DISP_HELPER_MAXIMUM,
                    static_cast<uint32_t>(helperCount(d)),
                    d->maxHelpers != nullptr ? *d->maxHelpers : 0);
    return 0;
  }
  auto* item = static_cast<DSWE*>(ASMemAlloc(st, sizeof(DSWE)));
  if (item == nullptr) {
    echo(st, task, fn, __LINE__);
    return 0;
  }
  std::memset(item, 0, sizeof(DSWE));
  std::memcpy(item->eye, "DSWE", 4);
  item->creator = task;
  item->dispatcher = d;
  item->work = work;
  item->owner = owner;
  item->completion = completion;
  if (name != nullptr) std::memcpy(item->name, name, strnlen(name, ZUK_DSWE_NAME - 1));
  item->createdClock = todWord();
  addTo<uint64_t>(owner->itemReferences, 1);
  addTo<uint64_t>(completion->itemReferences, 1);
  AAEnQueue(&d->work, item);
  owner->itemsCreated += 1;

  // A helper that has not reached its first wait for work is given a moment to get there;
  // a sleeping one is posted at once.
  for (D_HT* h : helperSnapshot(d)) {
    if (load(h->itemsTaken) == load(h->itemsCompleted)) {
      uint32_t steps = 0;
      while (load(h->waiting) == 0 && load(h->endClock) == 0 && steps < kMaxSteps) {
        TimeWait(kStepMs);
        addTo<uint64_t>(h->waitSteps, 1);
        ++steps;
      }
      if (steps == kMaxSteps) addTo<uint32_t>(h->waitTimeouts, 1);
    }
    if (isPosted(h->workSemaphore) != 1) SemClear(&h->workSemaphore);
  }
  return 1;
}

ZUK_API uint16_t dispGetCompletedHTWorkItem(StatusBlock*, EVTB* event, void*, DSWE** itemRef) {
  if (itemRef == nullptr) return 1;
  *itemRef = nullptr;
  if (event == nullptr) return 1;
  void* item = nullptr;
  if (AADeQueue(&event->completion, &item) && item != nullptr) {
    auto* w = static_cast<DSWE*>(item);
    event->itemsCollected += 1;
    dropItemReference(w->owner);
    dropItemReference(w->completion);
    *itemRef = w;
  }
  return 1;
}

ZUK_API uint16_t dispDestroyHTWorkItem(StatusBlock* status, void*, TSK* task, DSWE* item) {
  if (item == nullptr) return 1;
  item->destroyedClock = todWord();
  StatusBlock local;
  StatusBlock* st = status != nullptr ? status : &local;
  ASMemFree(st, item);
  echo(st, task, "dispDestroyHTWorkItem", __LINE__);
  return 1;
}

ZUK_API uint16_t destroyDispatcher(StatusBlock* status, DISP** ref) {
  if (status == nullptr) return 0;
  if (ref == nullptr || *ref == nullptr) {
    ZukStatusSet(status, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, ZUK_DISP_NO_DISPATCHER, 0, 0);
    return 0;
  }
  DISP* d = *ref;
  TSK* task = d->task;
  bool lastRemovalOk = false;
  if (helperCount(d) > 0) {
    // Every helper is told to stop at once, then each is joined within the bound.
    if (load(d->stopCount) == 0) store<uint64_t>(d->stopCount, 1);
    std::vector<D_HT*> helpers = helperSnapshot(d);
    for (D_HT* h : helpers) {
      store<uint16_t>(h->stopFlag, 1);
      SemClear(&h->workSemaphore);
    }
    for (D_HT* h : helpers) stopHelper(h, false);
    for (int i = 0; i < kMaxRemovals && helperCount(d) > 0; ++i) {
      lastRemovalOk = removeHelper(task, d);
      if (!lastRemovalOk) break;
    }
  }
  releaseWlm(status, d, lastRemovalOk);
  clearTaskDispatcher(d);
  *ref = nullptr;
  setSuccess(status);
  if (helperCount(d) > 0) {
    store<uint64_t>(d->keptByHelpers, 1);
    logLine("destroyDispatcher", __LINE__,
            "dispatcher of task %.64s kept: %llu helper thread(s) did not end",
            task != nullptr ? task->serviceName : "",
            static_cast<unsigned long long>(helperCount(d)));
    return 1;
  }
  dropQueuedItems(d);
  freeDispatcherStorage(d);
  return 1;
}

// One routine that does nothing, exported under eleven names.
ZUK_API void dummyHTFn(void) {}
#define ZUK_DUMMY_ALIAS(name) ZUK_API void name(void) __attribute__((alias("dummyHTFn")));
ZUK_DUMMY_ALIAS(GetTime)
ZUK_DUMMY_ALIAS(MapDate)
ZUK_DUMMY_ALIAS(MapTime)
ZUK_DUMMY_ALIAS(OpCancelTask)
ZUK_DUMMY_ALIAS(OpCompress)
ZUK_DUMMY_ALIAS(OpFlush)
ZUK_DUMMY_ALIAS(OpRefresh)
ZUK_DUMMY_ALIAS(OpRefreshDir)
ZUK_DUMMY_ALIAS(OpStartTask)
ZUK_DUMMY_ALIAS(OpStopTask)

}  // extern "C"
