// Task control: the task anchor and its elements, starting tasks from an entry address or a
// module named by its file, finding the calling thread's element, quiescing and stopping.
// A stop is cooperative: a task that does not end within the stopper's wait keeps its element
// (its thread may still touch it) and its thread is only detached, never killed.
#include <cstdio>
#include <cstring>
#include <vector>

#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_storage.h"
#include "zuk_task.h"

namespace {

constexpr const char* kMember = "AALCSTSK";
constexpr uint32_t kJoinGraceMs = 1000;  // an ended task still has to leave its entry

uint64_t atomicLoad(const uint64_t* w) { return __atomic_load_n(w, __ATOMIC_ACQUIRE); }
void atomicStore(uint64_t* w, uint64_t v) { __atomic_store_n(w, v, __ATOMIC_RELEASE); }
void atomicAdd(uint64_t* w, uint64_t d) { __atomic_add_fetch(w, d, __ATOMIC_ACQ_REL); }

// Lowers a count that never goes below 0; returns the new value.
uint64_t atomicDecrementFloor(uint64_t* w) {
  uint64_t cur = atomicLoad(w);
  // A failed exchange puts the current value into cur, so the loop tests for 0 again before
  // retrying. A count of 0 is left alone and also returns 0: the result does not tell a step from
  // 1 to 0 from a count that was 0 before.
  while (cur > 0 && !__atomic_compare_exchange_n(w, &cur, cur - 1, false, __ATOMIC_ACQ_REL,
                                                 __ATOMIC_ACQUIRE)) {
  }
  return cur > 0 ? cur - 1 : 0;
}

void refuse(StatusBlock* st) { ZukStatusSet(st, ZUK_RC_SEVERE, ZUK_FLAGS_CLEARED, ZUK_TASK_REFUSED, 0, 0); }

GTID callerGtid(const GTID* caller) {
  GTID g{};
  if (caller != nullptr) return *caller;
  StatusBlock ig;
  VHCurrentGTID(&ig, &g);
  return g;
}

// A failure line without text naming the function, through the log gate.
void logFailure(StatusBlock* st, const GTID* caller, const char* function, uint32_t line) {
  // The gate judges the return code and flags in the status, so callers run refuse first.
  if (st == nullptr || !ZukLogGate(st->usGenRC, st->usFlags)) return;
  GTID g = callerGtid(caller);
  VHPutLog(function, kMember, line, st, &g, &hInitPH, &hLogPH, 0, "");
}

void logKept(const TSK* t, const GTID* caller, const char* function, uint32_t waitMs) {
  StatusBlock st;
  ZukStatusSet(&st, ZUK_RC_WARNING, ZUK_FLAGS_CLEARED, ZUK_TASK_REFUSED, waitMs, 0);
  if (!ZukLogGate(st.usGenRC, st.usFlags)) return;
  GTID g = callerGtid(caller);
  VHPutLog(function, kMember, __LINE__, &st, &g, &hInitPH, &hLogPH, 512,
           "task %.64s (service %.64s) did not end within %u ms; its thread is detached and "
           "its element kept",
           t->taskName, t->serviceName, waitMs);
}

void lockAnchor(TSA* a) { SpinLock(&a->queue.lock, 1, ZUK_TRIES_FOREVER); }
void unlockAnchor(TSA* a) { SpinLock(&a->queue.lock, 0, 1); }

// Unlinks the element when it is still on the anchor's queue (a stop must not remove an
// element twice).
bool unlinkIfQueued(TSA* a, TSK* t) {
  bool found = false;
  lockAnchor(a);
  AAQueueElement* head = reinterpret_cast<AAQueueElement*>(&a->queue);
  for (AAQueueElement* e = a->queue.first; e != head && e != nullptr; e = e->next) {
    // Only addresses are compared, so t itself is not read here.
    if (e == &t->links) {
      AAcutElement(&a->queue, t);
      found = true;
      break;
    }
  }
  unlockAnchor(a);
  return found;
}

// Copies the element addresses under the lock, so that stopAllTsks can wait for tasks without
// holding it; releaseAndStop takes the same lock, which does not nest.
std::vector<TSK*> snapshot(TSA* a) {
  std::vector<TSK*> out;
  lockAnchor(a);
  AAQueueElement* head = reinterpret_cast<AAQueueElement*>(&a->queue);
  for (AAQueueElement* e = a->queue.first; e != head && e != nullptr; e = e->next)
    out.push_back(reinterpret_cast<TSK*>(e));
  unlockAnchor(a);
  return out;
}

void copyName(char* dst, size_t dstSize, const char* src, size_t srcMax) {
  std::memset(dst, 0, dstSize);
  if (src == nullptr) return;
  // srcMax bounds the read for a source without a terminator: a full 64-byte source gives n = 64,
  // which a 64-byte target cuts to 63.
  size_t n = strnlen(src, srcMax);
  if (n > dstSize - 1) n = dstSize - 1;  // keep a terminator: readers print these with %s
  std::memcpy(dst, src, n);
}

// The element must be off the queue and no thread may use it any more. After a failed SemOpenSet
// in newElement, the semaphores not yet tried are still zero from the memset.
void freeElement(TSK* t) {
  SemClose(&t->startedSem);
  SemClose(&t->wakeupSem);
  SemClose(&t->endedSem);
  StatusBlock st;
  ASMemFree(&st, t);
}

TSA* newAnchor() {
  StatusBlock st;
  TSA* a = static_cast<TSA*>(ASMemAlloc(&st, sizeof(TSA)));
  if (a == nullptr) return nullptr;
  std::memset(a, 0, sizeof(TSA));
  std::memcpy(a->eye, "TSA", 4);
  std::memcpy(a->name, "ANCHOR", 6);
  // The 1 stands for the creator: createTaskAnchor leaves it for the controller's element, which
  // adds none, and a start that creates the anchor uses it for its own task.
  a->users = 1;
  AAInitElement(&a->queue);
  return a;
}

// Publishes a new anchor in the variable unless another thread was first; returns the anchor
// in use and whether this call created it.
TSA* ensureAnchor(TSA** var, bool* created) {
  *created = false;
  TSA* cur = __atomic_load_n(var, __ATOMIC_ACQUIRE);
  if (cur != nullptr) return cur;
  TSA* mine = newAnchor();
  if (mine == nullptr) return nullptr;
  // cur is null here. When another thread has published first, the exchange fails and loads that
  // thread's anchor into cur, which is returned once the spare one is freed.
  if (__atomic_compare_exchange_n(var, &cur, mine, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    *created = true;
    return mine;
  }
  StatusBlock st;
  ASMemFree(&st, mine);
  return cur;
}

// What a new element is made of.
struct ElementSpec {
  TSA* anchor;
  SIE* sie;
  ServiceDefinition* def;
  void* serverStruct;
  const char* address;
  uint64_t extraWord;
  uint64_t userParm;
  uint64_t flags1;
};

// Allocates, zeroes and fills an element with its three semaphores created set; null when
// storage or a semaphore is missing (allocSt then tells a failed allocation).
TSK* newElement(const ElementSpec& want, StatusBlock* allocSt) {
  uint64_t sessions = want.sie ? want.sie->sessionCount : (want.def ? want.def->sessionCount : 0);
  // The capped number sizes the allocation and the memset and is stored as sessionCount, so the
  // three agree: 70000 sessions give an element for 65535.
  if (sessions > 65535) sessions = 65535;
  ZukStatusClear(allocSt);
  TSK* t = static_cast<TSK*>(ASMemAlloc(allocSt, ZUK_TSK_SIZE(sessions)));
  if (t == nullptr) return nullptr;
  std::memset(t, 0, ZUK_TSK_SIZE(sessions));
  t->usage = 1;
  std::memcpy(t->eye, "TSK", 4);
  if (want.sie != nullptr) {
    copyName(t->serviceName, sizeof t->serviceName, want.sie->serviceName, sizeof want.sie->serviceName);
    copyName(t->taskName, sizeof t->taskName, want.sie->taskName, sizeof want.sie->taskName);
  } else if (want.def != nullptr) {
    copyName(t->serviceName, sizeof t->serviceName, want.def->serviceName, sizeof want.def->serviceName);
    copyName(t->taskName, sizeof t->taskName, want.def->taskName, sizeof want.def->taskName);
  }
  copyName(t->address, sizeof t->address, want.address, 64);
  t->anchor = want.anchor;
  t->extraWord = want.extraWord;
  t->userParm = want.userParm;
  t->sie = want.sie;
  t->serviceDef = want.def;
  // Without a server structure the word is 0, not the bare offset 112.
  t->serverWord = want.serverStruct ? reinterpret_cast<uint64_t>(want.serverStruct) + 112 : 0;
  t->serverRecord = reinterpret_cast<uint64_t>(want.serverStruct);
  t->sessionCount = sessions;
  t->Flags1 = want.flags1;
  if (!SemOpenSet(&t->startedSem) || !SemOpenSet(&t->wakeupSem) || !SemOpenSet(&t->endedSem)) {
    freeElement(t);
    return nullptr;
  }
  return t;
}

// Asks the task to stop and waits for it. Returns true when the element may be freed: the
// task ended and its thread is gone. Otherwise the thread is detached and the element kept.
bool stopAndWait(TSK* t, const GTID* caller, const char* function, uint32_t waitMs) {
  // The state is set before the semaphore is cleared, so a task woken by it already finds the stop
  // request.
  ZukTaskSetState(t, TSK_STATE_STOP);
  SemClear(&t->wakeupSem);
  uint32_t rc = EventWait(waitMs, &t->endedSem);
  // A posted endedSem is not enough to free the element, as the thread may still be on its way out
  // of its entry; the join settles that. A controller's element has no thread handle and needs no
  // join. With waitMs 5000 the two waits take up to about 6 seconds.
  if (rc == ZUK_WAIT_POSTED && (t->threadHandle == 0 || ZukThreadJoin(&t->threadHandle, kJoinGraceMs)))
    return true;
  if (t->threadHandle != 0) DetachThread(&t->threadHandle);
  logKept(t, caller, function, waitMs);
  return false;
}

// The one body of startTsk and startNew.
int startCommon(StatusBlock* st, GTID* caller, TSA** anchorVar, TSK** elemVar,
                const void* startWord, uint64_t waitCount, uint64_t userParm, SIE* sie,
                void* serverStruct, ServiceDefinition* def, const char* address,
                uint64_t extraWord, uint64_t flags1) {
  ZukStatusClear(st);
  if (anchorVar == nullptr || elemVar == nullptr || startWord == nullptr) {
    refuse(st);
    logFailure(st, caller, "startTsk", __LINE__);
    return 0;
  }
  *elemVar = nullptr;
  bool created = false;
  TSA* anchor = ensureAnchor(anchorVar, &created);
  if (anchor == nullptr) {
    refuse(st);
    logFailure(st, caller, "startTsk", __LINE__);
    return 0;
  }
  // A new anchor already counts this task; the failure paths below lower users again.
  if (!created) atomicAdd(&anchor->users, 1);

  StatusBlock allocSt;
  TSK* t = newElement({anchor, sie, def, serverStruct, address, extraWord, userParm, flags1}, &allocSt);
  if (t == nullptr) {
    if (allocSt.usGenRC != 0) logFailure(&allocSt, caller, "startTsk", __LINE__);
    refuse(st);
    logFailure(st, caller, "startTsk", __LINE__);
    // An anchor that falls to 0 users here stays in the variable; the next start finds it and
    // raises it to 1.
    atomicDecrementFloor(&anchor->users);
    return 0;
  }
  t->parent = VHGet_pMyTaskElement_TaskQScan();
  // Queued before the thread is attached, so that a scan can find the element as soon as
  // VHMainLineInit has stored the new thread's ids.
  AAEnQueue(&anchor->queue, t);

  ThreadStartBlock tsb;
  std::memset(&tsb, 0, sizeof tsb);
  tsb.argument = reinterpret_cast<uint64_t>(t);
  uint64_t n = waitCount;
  if (AttachWaitThread(&t->threadHandle, &t->endedSem, &t->startedSem, &n, startWord, &tsb)) {
    *elemVar = t;
    return 1;
  }

  // Not started in time. A thread that was started may still run: ask it to stop and give it
  // a moment to leave; one that does not keeps its element.
  unlinkIfQueued(anchor, t);
  bool mayFree = true;
  if (t->threadHandle != 0) {
    ZukTaskSetState(t, TSK_STATE_STOP);
    SemClear(&t->wakeupSem);
    if (!ZukThreadJoin(&t->threadHandle, kJoinGraceMs)) {
      DetachThread(&t->threadHandle);
      logKept(t, caller, "startTsk", kJoinGraceMs);
      mayFree = false;
    }
  }
  if (mayFree) freeElement(t);
  atomicDecrementFloor(&anchor->users);
  refuse(st);
  logFailure(st, caller, "startTsk", __LINE__);
  return 0;
}

void freeAnchorIfUnused(TSA** anchorVar) {
  TSA* a = *anchorVar;
  // A task left running or still in use keeps users above 0, and with it the anchor.
  if (a != nullptr && atomicLoad(&a->users) == 0) {
    *anchorVar = nullptr;
    StatusBlock st;
    ASMemFree(&st, a);
  }
}

// Lowers the element's usage count; when it reaches 0 the task is stopped and its element
// freed (or kept, when it does not end). Returns true when the task was stopped.
bool releaseAndStop(TSA* anchor, TSK* t, const GTID* caller, const char* function,
                    uint32_t waitMs) {
  // A count of 0 belongs to a task already released, so it is not stopped twice.
  if (atomicLoad(&t->usage) == 0) return false;
  // With a count of 2 the first call leaves 1 and the task runs on; the second reaches 0 and stops
  // it.
  if (atomicDecrementFloor(&t->usage) > 0) return false;
  // Off the queue before the wait: from here on scans, displays and counts no longer meet the
  // element, and stopAllServerTsks cannot choose it again.
  unlinkIfQueued(anchor, t);
  if (stopAndWait(t, caller, function, waitMs)) freeElement(t);
  atomicDecrementFloor(&anchor->users);
  return true;
}

}  // namespace

extern "C" {

ZUK_API int createTaskAnchor(StatusBlock* st, GTID* caller, TSA** anchorVar) {
  ZukStatusClear(st);
  if (anchorVar == nullptr || *anchorVar != nullptr) {
    refuse(st);
    logFailure(st, caller, "startTsk", __LINE__);
    return 0;
  }
  bool created = false;
  TSA* a = ensureAnchor(anchorVar, &created);
  if (a == nullptr || !created) {
    refuse(st);
    logFailure(st, caller, "startTsk", __LINE__);
    return 0;
  }
  return 1;
}

// Makes an element for the calling thread instead of starting one: the anchor must exist already,
// and its users count is not raised. As the element has no sie, stopAllTsks passes it over.
ZUK_API int createControllerTaskElement(StatusBlock* st, GTID* caller, TSA** anchorVar,
                                        TSK** elemVar, uint64_t userParm, void* serverStruct,
                                        ServiceDefinition* def, uint64_t extraWord) {
  ZukStatusClear(st);
  if (anchorVar == nullptr || *anchorVar == nullptr || elemVar == nullptr) {
    refuse(st);
    logFailure(st, caller, "createControllerTaskElement", __LINE__);
    return 0;
  }
  TSA* anchor = *anchorVar;
  StatusBlock allocSt;
  TSK* t = newElement({anchor, nullptr, def, serverStruct, nullptr, extraWord, userParm,
                       TSK_FLAGS1_CONTROLLER}, &allocSt);
  if (t == nullptr) {
    if (allocSt.usGenRC != 0) logFailure(&allocSt, caller, "createControllerTaskElement", __LINE__);
    refuse(st);
    logFailure(st, caller, "createControllerTaskElement", __LINE__);
    return 0;
  }
  VHMainLineInit(t);  // the element is the calling thread's own
  // Queued only after its ids are stored, so no scan meets it without them.
  AAEnQueue(&anchor->queue, t);
  *elemVar = t;
  return 1;
}

// Names and sessions come from the sie and serviceDef stays null, so stopAllServerTsks does not
// choose these tasks; stopAllTsks does, when number3 is not 0.
ZUK_API int startTsk(StatusBlock* st, GTID* caller, TSA** anchorVar, TSK** elemVar,
                     const void* startWord, uint64_t waitCount, uint64_t userParm, SIE* sie,
                     const char* address, uint64_t extraWord) {
  return startCommon(st, caller, anchorVar, elemVar, startWord, waitCount, userParm, sie,
                     nullptr, nullptr, address, extraWord, 0);
}

// The counterpart with a definition and no sie: stopAllTsks passes these tasks by, and
// stopAllServerTsks takes those with TSK_FLAGS1_SERVER in flags1 and a priority above 0.
ZUK_API int startNew(StatusBlock* st, GTID* caller, TSA** anchorVar, TSK** elemVar,
                     const void* startWord, uint64_t waitCount, uint64_t userParm,
                     void* serverStruct, ServiceDefinition* def, const char* address,
                     uint64_t extraWord, uint64_t flags1) {
  return startCommon(st, caller, anchorVar, elemVar, startWord, waitCount, userParm, nullptr,
                     serverStruct, def, address, extraWord, flags1);
}

ZUK_API int stopTsk(StatusBlock* st, GTID* caller, TSA** anchorVar, TSK** elemVar,
                    uint32_t waitMs) {
  return ZukStopTaskJoined(st, caller, anchorVar, elemVar, waitMs, nullptr);
}

// A return of 1 has two meanings: with *elemVar unchanged other users remain and the task runs on;
// with *elemVar null this call stopped it, and joined tells whether its thread ended and the
// element was freed.
ZUK_API int ZukStopTaskJoined(StatusBlock* st, GTID* caller, TSA** anchorVar, TSK** elemVar,
                              uint32_t waitMs, int* joined) {
  if (joined != nullptr) *joined = 0;
  ZukStatusClear(st);
  if (anchorVar == nullptr || *anchorVar == nullptr || elemVar == nullptr ||
      *elemVar == nullptr) {
    refuse(st);
    logFailure(st, caller, "stopTsk", __LINE__);
    return 0;
  }
  TSA* anchor = *anchorVar;
  TSK* t = *elemVar;
  // A usage count of 0 (never below it) stops the task as a count reaching 0 does.
  if (atomicDecrementFloor(&t->usage) > 0) return 1;
  unlinkIfQueued(anchor, t);
  if (stopAndWait(t, caller, "stopTsk", waitMs)) {
    freeElement(t);
    if (joined != nullptr) *joined = 1;
  }
  *elemVar = nullptr;
  // The anchor stays in its variable even at 0 users; freeing it is left to stopAllTsks and
  // stopAllServerTsks.
  atomicDecrementFloor(&anchor->users);
  return 1;
}

// Neither waits nor lowers the usage count: a stop still has to follow.
ZUK_API int quiesceTsk(StatusBlock* st, GTID* caller, TSA** anchorVar, TSK** elemVar) {
  (void)caller;
  ZukStatusClear(st);
  if (anchorVar == nullptr || elemVar == nullptr || *elemVar == nullptr) return 0;
  TSK* t = *elemVar;
  if (atomicLoad(&t->usage) != 0) {
    // The state only moves up to quiesce, so a task already at or past it keeps its state; the
    // wakeup is given either way.
    if (ZukTaskState(t) < TSK_STATE_QUIESCE) ZukTaskSetState(t, TSK_STATE_QUIESCE);
    SemClear(&t->wakeupSem);
  }
  return 1;
}

ZUK_API int stopAllTsks(StatusBlock* st, GTID* caller, TSA** anchorVar, uint32_t waitMs) {
  ZukStatusClear(st);
  if (anchorVar == nullptr || *anchorVar == nullptr) return 0;
  TSA* anchor = *anchorVar;
  // Every queued element is looked at once, the last first; kept tasks stay where they are.
  std::vector<TSK*> elems = snapshot(anchor);
  for (auto it = elems.rbegin(); it != elems.rend(); ++it) {
    TSK* t = *it;
    if (t->sie == nullptr || t->sie->number3 == 0) continue;  // left running
    // Takes one use off each task: one with a usage of 2 keeps running, and its share of users
    // keeps the anchor in place below.
    releaseAndStop(anchor, t, caller, "stopAllTsks", waitMs);
  }
  freeAnchorIfUnused(anchorVar);
  return 1;
}

ZUK_API int stopAllServerTsks(StatusBlock* st, GTID* caller, TSA** anchorVar, uint32_t waitMs) {
  ZukStatusClear(st);
  if (anchorVar == nullptr || *anchorVar == nullptr) return 0;
  TSA* anchor = *anchorVar;
  // Bounds the rounds, as a server with several users stays queued and is chosen again. With three
  // elements queued and a single server of usage 3, the rounds take it to 2, 1 and 0, and the last
  // one stops it; with one element queued it would be left at 2.
  uint64_t limit = atomicLoad(&anchor->queue.count);
  bool anyChosen = false;
  for (uint64_t round = 0; round < limit; ++round) {
    TSK* chosen = nullptr;
    uint32_t best = 0;
    // The scan starts afresh each round because the lock is given up before the stop, which waits
    // and takes the lock itself.
    lockAnchor(anchor);
    AAQueueElement* head = reinterpret_cast<AAQueueElement*>(&anchor->queue);
    for (AAQueueElement* e = anchor->queue.first; e != head && e != nullptr; e = e->next) {
      TSK* t = reinterpret_cast<TSK*>(e);
      if (!(t->Flags1 & TSK_FLAGS1_SERVER) || t->serviceDef == nullptr) continue;
      uint32_t prio = t->serviceDef->priority;
      // Highest priority first, and the first in the queue among equals: with one user each,
      // priorities 5, 9, 9 are stopped in the order second, third, first. As best starts at 0, a
      // server of priority 0 is not chosen.
      if (prio > best) {
        best = prio;
        chosen = t;
      }
    }
    unlockAnchor(anchor);
    if (chosen == nullptr) break;
    anyChosen = true;
    releaseAndStop(anchor, chosen, caller, "stopAllServerTsks", waitMs);
  }
  if (!anyChosen) return 0;
  freeAnchorIfUnused(anchorVar);
  return 1;
}

ZUK_API int displayTsks(StatusBlock* st, GTID* caller, TSA** anchorVar) {
  (void)caller;
  ZukStatusClear(st);
  if (anchorVar == nullptr || *anchorVar == nullptr) return 0;
  TSA* anchor = *anchorVar;
  if (atomicLoad(&anchor->users) == 0) return 1;
  std::printf("\nTask display START\n");
  std::printf("\n# of TASKS = %d!\n", static_cast<int>(atomicLoad(&anchor->queue.count)));
  // Held through the printing: an element is unlinked under this lock before it is freed, so none
  // goes away during the walk.
  lockAnchor(anchor);
  int number = 0;
  AAQueueElement* head = reinterpret_cast<AAQueueElement*>(&anchor->queue);
  for (AAQueueElement* e = anchor->queue.first; e != head && e != nullptr; e = e->next) {
    TSK* t = reinterpret_cast<TSK*>(e);
    // Elements already released are skipped and get no number, so the last number can be lower
    // than the count printed above.
    if (atomicLoad(&t->usage) == 0) continue;
    std::printf("\nTask START");
    std::printf("\nTask #%d", ++number);
    std::printf("\nTask usage count <%d>", static_cast<int>(atomicLoad(&t->usage)));
    std::printf("\nTask Name <%.64s>", t->taskName);
    std::printf("\nTask Service Name <%.64s>", t->serviceName);
    std::printf("\nTask state <%d>", static_cast<int>(ZukTaskState(t)));
    std::printf("\nTask # of sessions <%d>", static_cast<int>(t->sessionCount));
    std::printf("\nTask Flags1 <%08X>", static_cast<unsigned>(t->Flags1));
    // Only the low 32 bits are shown: 0x7F0012345678 prints as 12345678.
    std::printf("\nTask pParent <%08X>",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(t->parent) & 0xFFFFFFFFu));
    std::printf("\nTask END\n");
  }
  unlockAnchor(anchor);
  std::printf("\nTask display END\n");
  std::fflush(stdout);
  return 1;
}

ZUK_API uint64_t countTsks(StatusBlock* st, GTID* caller, TSA** anchorVar,
                           const char* serviceName) {
  (void)caller;
  ZukStatusClear(st);
  if (anchorVar == nullptr || *anchorVar == nullptr || serviceName == nullptr) return 0;
  TSA* anchor = *anchorVar;
  if (atomicLoad(&anchor->users) == 0 || atomicLoad(&anchor->queue.count) == 0) return 0;
  uint64_t n = 0;
  lockAnchor(anchor);
  AAQueueElement* head = reinterpret_cast<AAQueueElement*>(&anchor->queue);
  for (AAQueueElement* e = anchor->queue.first; e != head && e != nullptr; e = e->next) {
    TSK* t = reinterpret_cast<TSK*>(e);
    // The whole name has to match, up to 64 characters: "LOG" does not count "LOGX".
    if (atomicLoad(&t->usage) > 0 && strncmp(t->serviceName, serviceName, 64) == 0) ++n;
  }
  unlockAnchor(anchor);
  return n;
}

ZUK_API TSK* VHGet_pMyTaskElement_TaskQScan(void) {
  if (CTABLE == nullptr) return nullptr;
  // Only the anchor in this slot is searched; a task queued on a different anchor is not found.
  TSA* anchor = reinterpret_cast<TSA*>(__atomic_load_n(&CTABLE->slot[CVT_SLOT_TASK_ANCHOR], __ATOMIC_ACQUIRE));
  if (anchor == nullptr) return nullptr;
  GTID me;
  StatusBlock ig;
  VHCurrentGTID(&ig, &me);
  // Without the lock the queue cannot be walked safely: no element then.
  if (!SpinLock(&anchor->queue.lock, 1, 5000)) return nullptr;
  TSK* found = nullptr;
  uint64_t n = anchor->queue.count;
  AAQueueElement* head = reinterpret_cast<AAQueueElement*>(&anchor->queue);
  AAQueueElement* e = anchor->queue.first;
  for (uint64_t i = 0; i < n && e != head && e != nullptr; ++i, e = e->next) {
    TSK* t = reinterpret_cast<TSK*>(e);
    // Both ids must agree. An element whose thread has not yet run VHMainLineInit holds zeros and
    // matches nobody, and a forked child has new ids, so it does not find its parent's element.
    if (atomicLoad(&t->gtid.node) == me.node && atomicLoad(&t->gtid.task) == me.task) {
      found = t;
      break;
    }
  }
  unlockAnchor(anchor);
  return found;
}

// Must run on the task's own thread, since it records the ids of whoever calls it; the further
// arguments are not read.
ZUK_API int VHMainLineInit(TSK* element, ...) {
  if (element == nullptr) return 0;
  GTID me;
  StatusBlock ig;
  VHCurrentGTID(&ig, &me);
  atomicStore(&element->gtid.node, me.node);
  atomicStore(&element->gtid.task, me.task);
  atomicStore(&element->threadId, me.task);
  return 1;
}

}  // extern "C"
