// The dispatcher block and its events: creation, registration (with the growth of the three
// arrays), priorities, removal, suspension, the rebuild of the wait arrays and destruction.
// Everything here runs on the dispatching thread (in callbacks) or while no loop runs.
#include <cstring>

#include "server/dispatch/dispatch_internal.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_platform.h"
#include "zuk_storage.h"
#include "zuk_time.h"
#include "zuk_tsk.h"

namespace zuk::disp {

namespace {

// The trace level of a task without a service definition: every trace off.
uint32_t g_traceOff = 0xFFFFFFFFu;
// The helper maximum of a dispatcher without one.
uint32_t g_noHelpers = 0;

// Zero bytes are raised to 8, so the arrays of a dispatcher with capacity 0 still get a block and
// null means failure alone. The zero fill matters: addEvent and reprocessArrays read a null slot
// as free.
void* allocZero(StatusBlock* st, uint64_t bytes) {
  void* p = ASMemAlloc(st, bytes == 0 ? 8 : bytes);
  if (p != nullptr) std::memset(p, 0, bytes == 0 ? 8 : bytes);
  return p;
}

// The status of the free goes into a block of its own, so no caller's status is touched. Null is
// accepted, which lets freeDispatcherStorage take a dispatcher whose arrays were only partly
// allocated.
void freeQuiet(void* p) {
  if (p == nullptr) return;
  StatusBlock ig;
  ASMemFree(&ig, p);
}

// Grows the three arrays to capacity + max(capacity / 5, 5); false when storage fails (the
// arrays already replaced stay replaced, the capacity is unchanged).
bool growArrays(StatusBlock* st, DISP* d) {
  const uint32_t old = d->capacity;
  // Capacity 10 gives 10 / 5 = 2, raised to 5, so 15; capacity 100 gives 20, so 120. The minimum
  // also lets a capacity of 0 grow, to 5.
  uint32_t step = old / 5 < 5 ? 5 : old / 5;
  if (old > 0xFFFFFFFFu - step) return false;
  const uint32_t grown = old + step;
  void** arrays[3] = {reinterpret_cast<void**>(&d->waitSemaphores),
                      reinterpret_cast<void**>(&d->waitEvents),
                      reinterpret_cast<void**>(&d->slots)};
  for (void** array : arrays) {
    void* fresh = allocZero(st, uint64_t{grown} * 8);
    if (fresh == nullptr) return false;
    if (*array != nullptr) {
      std::memcpy(fresh, *array, uint64_t{old} * 8);
      freeQuiet(*array);
    }
    *array = fresh;
  }
  // Raised only after all three arrays are replaced: no index may reach the new capacity while one
  // of them still has the old size.
  d->capacity = grown;
  return true;
}

// A name that takes all ZUK_EVTB_NAME bytes gets no terminator, so readers must bound the length,
// as the traces do.
void copyName(char* field, const char* name) {
  std::memset(field, 0, ZUK_EVTB_NAME);
  if (name != nullptr) std::memcpy(field, name, strnlen(name, ZUK_EVTB_NAME));
}

bool isTimeoutEvent(const DISP* d, const EVTB* e) {
  return d->timeoutEvent == e;
}

// Suspension and resumption: the new state and a rebuild, traced at trace word 1.
void changeState(DISP* d, EVTB* e, TSK* task, uint32_t state, const char* fn, const char* what) {
  if (d == nullptr || e == nullptr) return;
  const bool tracing = d->traceWord != nullptr && *d->traceWord <= 1;
  const unsigned address = static_cast<unsigned>(reinterpret_cast<uintptr_t>(e));
  if (tracing) trace(task, fn, __LINE__, "%s Entered %x %.32s", what, address, e->name);
  e->state = state;
  // The event enters or leaves the wait arrays only when reprocessArrays next runs; a suspended
  // event stays registered in the slot array.
  d->rebuild = 1;
  if (tracing) trace(task, fn, __LINE__, "%s Exited %x %.32s", what, address, e->name);
}

}  // namespace

void freeEventBlock(EVTB* e) {
  freeQuiet(e);
}

// Returns true only when the block was freed. Work items that name the event come first: the block
// is marked 2 and settleRemoved leaves it alone. An event whose callback is running is marked 1,
// and settleRemoved frees it once the loop has finished with it. After true the caller must not
// touch the event again.
bool releaseOwnedEvent(DISP* d, EVTB* e) {
  if (load(e->itemReferences) != 0) {
    store<uint16_t>(e->freePending, 2);
    logLine("remEvent", __LINE__, "event %.32s removed while work items name it; its block is kept",
            e->name);
    return false;
  }
  if (d != nullptr && d->dispatching == e) {
    e->freePending = 1;
    return false;
  }
  freeEventBlock(e);
  return true;
}

void dropItemReference(EVTB* e) {
  // Adding all ones wraps round to subtracting one: 3 becomes 2.
  if (e != nullptr) addTo<uint64_t>(e->itemReferences, ~uint64_t{0});
}

// Gives an address, not a value, because maxHelpers is a pointer to the limit. The word holds 0,
// so dispAddHT finds the maximum already reached.
uint32_t* noHelpersWord() {
  return &g_noHelpers;
}

// Closes the gaps in the slot array, then fills the wait arrays afresh from the events that are
// active and have a semaphore. Without a task it returns 0 and leaves the arrays and the rebuild
// flag as they were.
uint16_t reprocessArrays(StatusBlock* st, TSK* task, DISP* d) {
  static const char* fn = "fnReprocessArrays";
  traceFrame(task, fn, __LINE__, true);
  echo(st, task, fn, __LINE__);
  if (task == nullptr) {
    ZukStatusSet(st, ZUK_RC_SEVERE, ZUK_FLAGS_CLEARED, ZUK_DISP_NO_DISPATCHER, 0, 0);
    return 0;
  }
  if (d->rebuild != 1) return 1;
  trace(task, fn, __LINE__, "REPROCESSFLAG IS SET");
  uint32_t used = 0;
  const uint32_t limit = d->registeredCount < d->capacity ? d->registeredCount : d->capacity;
  for (uint32_t s = 0; s < limit; ++s) {
    EVTB* e = d->slots[s];
    if (e == nullptr) continue;
    // Events move down in their order: A, null, C becomes A, C, and C goes from slot 2 to slot 1.
    // The event's own slot number must follow, since remEvent finds the entry to clear through it.
    if (s != used) {
      d->slots[used] = e;
      d->slots[s] = nullptr;
      e->slot = used;
    }
    ++used;
  }
  d->registeredCount = used;
  for (uint32_t i = 0; i < used; ++i) {
    d->waitSemaphores[i] = nullptr;
    d->waitEvents[i] = nullptr;
  }
  // The wait index runs apart from the slot index, so the wait arrays have no gaps. With A active,
  // B suspended and C active, C keeps slot 2 but gets wait index 1.
  uint32_t w = 0;
  for (uint32_t s = 0; s < used; ++s) {
    EVTB* e = d->slots[s];
    trace(task, fn, __LINE__, "EVENT # %d", static_cast<int>(e->waitIndex));
    if (e->state != ZUK_EVTB_ACTIVE) {
      trace(task, fn, __LINE__, "EVENT  SUSPENDED #%d, <%.32s>", static_cast<int>(e->waitIndex),
            e->name);
      continue;
    }
    // An event without a semaphore of its own stays registered but cannot be waited on: a
    // wait set holding it would fail on every pass.
    if (semaphoreOf(e) == 0 &&
        reinterpret_cast<void*>(e->semaphore) == static_cast<void*>(&e->placeholder)) {
      trace(task, fn, __LINE__, "EVENT WITHOUT SEMAPHORE <%d>, <%.32s>", static_cast<int>(s),
            e->name);
      continue;
    }
    trace(task, fn, __LINE__, "VALID EVENT <%d>, <%.32s>", static_cast<int>(s), e->name);
    d->waitSemaphores[w] = e->semaphore;
    d->waitEvents[w] = e;
    e->waitIndex = w;
    ++w;
  }
  d->waitCount = w;
  d->rebuild = 0;
  d->currentSlot = 0;
  echo(st, task, fn, __LINE__);
  traceFrame(task, fn, __LINE__, false);
  return 1;
}

// Frees the arrays and the dispatcher block but none of the events the slots point to.
void freeDispatcherStorage(DISP* d) {
  freeQuiet(d->waitSemaphores);
  freeQuiet(d->waitEvents);
  freeQuiet(d->slots);
  freeQuiet(d);
}

}  // namespace zuk::disp

using namespace zuk::disp;

extern "C" {

ZUK_API DISP* createDispatcher(StatusBlock* status, TSK* task, uint32_t capacity,
                               uint32_t timeout) {
  static const char* fn = "createDispatcher";
  traceFrame(task, fn, __LINE__, true);
  echo(status, task, fn, __LINE__);
  StatusBlock local;
  StatusBlock* st = status != nullptr ? status : &local;
  auto* d = static_cast<DISP*>(allocZero(st, sizeof(DISP)));
  if (d == nullptr) {
    echo(st, task, fn, __LINE__);
    return nullptr;
  }
  const uint64_t bytes = uint64_t{capacity} * 8;
  d->waitSemaphores = static_cast<uint64_t**>(allocZero(st, bytes));
  // Each allocation is tried only if the one before succeeded, so the single test of slots covers
  // all three.
  d->waitEvents = d->waitSemaphores ? static_cast<EVTB**>(allocZero(st, bytes)) : nullptr;
  d->slots = d->waitEvents ? static_cast<EVTB**>(allocZero(st, bytes)) : nullptr;
  if (d->slots == nullptr) {
    StatusBlock failed = *st;
    freeDispatcherStorage(d);
    *st = failed;
    echo(st, task, fn, __LINE__);
    return nullptr;
  }
  std::memcpy(d->eye, "DISP", 4);
  d->capacity = capacity;
  d->timeout = timeout;
  d->task = task;
  // A pointer, not a copy, so a later change of the service's trace level takes effect at once.
  d->traceWord =
      task != nullptr && task->serviceDef != nullptr ? &task->serviceDef->traceLevel : &g_traceOff;
  // The helper fields are those of a dispatcher without helpers: empty queues, maximum 0.
  AAInitElement(&d->helpers);
  AAInitElement(&d->work);
  d->maxHelpers = noHelpersWord();
  d->helperMode = ZUK_DISP_SRB_MODE;
  // Stored with release order after the fields are filled, so a thread that loads the pointer with
  // acquire order sees a complete dispatcher.
  if (task != nullptr) __atomic_store_n(&task->dispatcher, static_cast<void*>(d), __ATOMIC_RELEASE);
  setSuccess(st);
  echo(st, task, fn, __LINE__);
  traceFrame(task, fn, __LINE__, false);
  return d;
}

// The requested slot number matters only when it is the time-out slot; otherwise the first free
// slot is taken and the number is merely reported in errors. A null *eventRef asks for a new block
// built from the arguments. A block passed in is registered as it stands, and callback, name,
// semaphore, user words and option are ignored.
ZUK_API uint16_t addEvent(StatusBlock* status, DISP* d, uint32_t slotRequest,
                          ZukEventCallback callback, const char* name, uint64_t* semaphore,
                          uint64_t userWord1, uint64_t userWord2, uint32_t option,
                          EVTB** eventRef) {
  StatusBlock local;
  StatusBlock* st = status != nullptr ? status : &local;
  setSuccess(st);
  if (d == nullptr) {
    ZukStatusSet(st, ZUK_RC_SEVERE, kDispFlags, ZUK_DISP_NO_DISPATCHER, slotRequest, 0);
    return 0;
  }
  const bool timeoutEvent = slotRequest == ZUK_DISP_TIMEOUT_SLOT;
  uint32_t slot = 0;
  if (!timeoutEvent) {
    while (slot < d->capacity && d->slots[slot] != nullptr) ++slot;
    if (slot == d->capacity) {
      const uint32_t first = d->capacity;
      if (!growArrays(st, d)) {
        ZukStatusSet(st, ZUK_RC_SEVERE, kDispFlags, ZUK_DISP_RANGE, first, 0);
        return 0;
      }
      // The first new entry is free by construction: a full array of 10 grows to 15 and the event
      // gets slot 10.
      slot = first;
    }
  } else if (d->timeoutEvent != nullptr) {
    // A dispatcher holds one time-out event at a time; the old one must go through remEvent first.
    ZukStatusSet(st, ZUK_RC_ERROR, kDispFlags, ZUK_DISP_NO_EVENT, 0xFFFFFFFFu, 0);
    return 0;
  }
  if (eventRef == nullptr) {
    ZukStatusSet(st, ZUK_RC_SEVERE, kDispFlags, ZUK_DISP_NO_EVENT_REF, slotRequest, 0);
    return 0;
  }
  EVTB* e = *eventRef;
  if (e == nullptr) {
    e = static_cast<EVTB*>(ASMemAlloc(st, sizeof(EVTB)));
    if (e == nullptr) return 0;
    std::memset(e, 0, sizeof(EVTB));
    std::memcpy(e->eye, "EVTB", 4);
    // Without a caller's semaphore the pointer leads to the event's own placeholder. It is thus
    // not null, and reprocessArrays recognises the case by this address.
    e->semaphore = semaphore != nullptr ? semaphore : reinterpret_cast<uint64_t*>(&e->placeholder);
    e->userWord1 = userWord1;
    e->userWord2 = userWord2;
    e->option = option;
    e->bOneShot = option == 0 ? 1 : 0;
    e->callback = callback;
    e->owned = 1;
    e->dispatcher = d;
    copyName(e->name, name);
    *eventRef = e;
    setSuccess(st);
  } else {
    // The block belongs to the caller: remEvent unregisters it but neither frees it nor clears the
    // caller's pointer.
    e->owned = 0;
  }
  e->basePriority = 5;
  e->currentPriority = 5;
  // The time-out event lies outside the slot array: its slot is the time-out slot number.
  if (timeoutEvent) slot = ZUK_DISP_TIMEOUT_SLOT;
  e->waitIndex = slot;
  e->slot = slot;
  e->timeoutFlag = timeoutEvent ? 1 : 0;
  AAInitElement(&e->completion);
  // The time-out event never enters the slot or wait arrays, so no rebuild is asked for;
  // Dispatcher calls it directly through this field.
  if (timeoutEvent) {
    d->timeoutEvent = e;
    return 1;
  }
  d->slots[slot] = e;
  // Every used slot lies below the registered count (a slot reused below it adds nothing).
  if (slot >= d->registeredCount) d->registeredCount = slot + 1;
  d->rebuild = 1;
  e->state = ZUK_EVTB_ACTIVE;
  return 1;
}

ZUK_API uint16_t setEventPriority(StatusBlock* status, DISP* d, uint32_t priority, EVTB* e) {
  StatusBlock local;
  StatusBlock* st = status != nullptr ? status : &local;
  setSuccess(st);
  if (d == nullptr) {
    ZukStatusSet(st, ZUK_RC_SEVERE, kDispFlags, ZUK_DISP_NO_DISPATCHER, priority, 0);
    return 0;
  }
  // The signed view catches a decrease below 0: 0 - 1 wraps to 0xFFFFFFFF, which reads as -1 and
  // is refused.
  if (static_cast<int32_t>(priority) < 0 || static_cast<int32_t>(priority) > 10) {
    ZukStatusSet(st, ZUK_RC_ERROR, kDispFlags, ZUK_DISP_RANGE, priority, 0);
    return 0;
  }
  if (e == nullptr) {
    ZukStatusSet(st, ZUK_RC_SEVERE, kDispFlags, ZUK_DISP_NO_EVENT, priority, 0);
    return 0;
  }
  // The current priority moves by the same difference, which preserves what the event gained by
  // ageing. With base 5 and current 7, a new base of 8 gives current 10. The old base is needed
  // here, so it is replaced afterwards.
  e->currentPriority += priority - e->basePriority;
  e->basePriority = priority;
  return 1;
}

ZUK_API uint16_t increaseEventPriority(StatusBlock* status, DISP* d, EVTB* e) {
  if (e == nullptr) {
    // Checked here because the base priority is read before setEventPriority can test the event.
    ZukStatusSet(status, ZUK_RC_SEVERE, kDispFlags, ZUK_DISP_NO_EVENT, 0, 0);
    return 0;
  }
  return setEventPriority(status, d, e->basePriority + 1, e);
}

ZUK_API uint16_t decreaseEventPriority(StatusBlock* status, DISP* d, EVTB* e) {
  if (e == nullptr) {
    ZukStatusSet(status, ZUK_RC_SEVERE, kDispFlags, ZUK_DISP_NO_EVENT, 0, 0);
    return 0;
  }
  return setEventPriority(status, d, e->basePriority - 1, e);
}

// The slot argument is only range-checked and reported; the entry to clear is found through the
// event's own slot number.
ZUK_API uint16_t remEvent(StatusBlock* status, DISP* d, uint32_t slot, EVTB** eventRef) {
  StatusBlock local;
  StatusBlock* st = status != nullptr ? status : &local;
  setSuccess(st);
  if (d == nullptr) {
    ZukStatusSet(st, ZUK_RC_SEVERE, kDispFlags, ZUK_DISP_NO_DISPATCHER, slot, 0);
    return 0;
  }
  if (eventRef == nullptr || *eventRef == nullptr) {
    ZukStatusSet(st, ZUK_RC_SEVERE, kDispFlags, ZUK_DISP_NO_EVENT, slot,
                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(eventRef)));
    return 0;
  }
  EVTB* e = *eventRef;
  // Worked out before the block may be freed below, as the answer is needed again at the end.
  const bool timeoutEvent = isTimeoutEvent(d, e);
  if (slot >= d->capacity && !(slot == ZUK_DISP_TIMEOUT_SLOT && timeoutEvent)) {
    ZukStatusSet(st, ZUK_RC_SEVERE, kDispFlags, ZUK_DISP_RANGE, slot, 0);
    return 0;
  }
  // While the loop is not stopping, the event of the current slot can be removed only with its
  // removeRequest set.
  if (load(d->stopCount) == 0 && e->removeRequest == 0 && d->currentSlot == e->slot) {
    ZukStatusSet(st, ZUK_RC_SEVERE, kDispFlags, ZUK_DISP_RANGE, slot, ZUK_DISP_CURRENT_EVENT);
    return 0;
  }
  // The entry is cleared only if it still points to this event, so an outdated slot number cannot
  // unregister another one.
  if (!timeoutEvent && e->slot < d->capacity && d->slots[e->slot] == e) d->slots[e->slot] = nullptr;
  if (e->owned == 1) {
    releaseOwnedEvent(d, e);
    *eventRef = nullptr;
  }
  // The wait arrays may still point to the removed event, so they must be rebuilt before the loop
  // reads them again.
  d->rebuild = 1;
  if (timeoutEvent) d->timeoutEvent = nullptr;
  return 1;
}

ZUK_API void suspendEvent(StatusBlock*, DISP* d, EVTB* e, TSK* task) {
  changeState(d, e, task, ZUK_EVTB_SUSPENDED, "suspendEvent", "SuspendEvent");
}

ZUK_API void resumeEvent(StatusBlock*, DISP* d, EVTB* e, TSK* task) {
  changeState(d, e, task, ZUK_EVTB_ACTIVE, "resumeEvent", "ResumeEvent");
}

}  // extern "C"
