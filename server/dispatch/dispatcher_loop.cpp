// The dispatch loop: rebuild when asked, take an event that is already posted or wait for
// one, pick the winner by priority (passed-over events age), run its callback and act on
// what it asked for; the time-out event runs when a wait times out or fails. With the task's
// statistics switch on, the loop prints and traces its statistics when it ends.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/dispatch/dispatch_internal.h"
#include "zuk_log.h"
#include "zuk_platform.h"
#include "zuk_servicedef.h"
#include "zuk_tsk.h"

namespace zuk::disp {

namespace {

const char* const kFn = "Dispatcher";

bool statisticsOn(const TSK* task) {
  return task != nullptr && task->statsSwitch != nullptr && *task->statsSwitch == 1;
}

// A lower trace word means more output: 3 or below traces the waits, 2 or below adds the semaphore
// handles. The all-ones word of a task without a service definition turns both off.
bool waitTracing(const DISP* d) {
  return d->traceWord != nullptr && *d->traceWord <= 3;
}

// "EventMuxWait return", extended at trace word 2 or below with the index, the wait count
// and the low 32 bits of each waited semaphore's handle.
void traceWaitReturn(TSK* task, const DISP* d, uint32_t w) {
  if (!waitTracing(d) || !gate(task, ZUK_RC_INFO)) return;
  std::string text = "EventMuxWait return";
  if (*d->traceWord <= 2) {
    char part[64];
    std::snprintf(part, sizeof part, " - W=%d, LC=%d", static_cast<int>(w),
                  static_cast<int>(d->waitCount));
    text += part;
    for (uint32_t i = 0; i < d->waitCount; ++i) {
      const uint64_t h = d->waitSemaphores[i] != nullptr ? *d->waitSemaphores[i] : 0;
      std::snprintf(part, sizeof part, ", %08X", static_cast<unsigned>(h & 0xFFFFFFFFu));
      text += part;
    }
  }
  trace(task, kFn, __LINE__, "%s", text.c_str());
}

// A zero total gives 100 instead of a division by zero; otherwise 1 of 4 gives 25.
float share(double part, double whole) {
  return whole == 0 ? 100.0f : static_cast<float>(part / whole * 100.0);
}

// The task must not be null; Dispatcher ensures this by testing statisticsOn first.
void writeStatistics(TSK* task, DISP* d, uint64_t startClock) {
  d->totalCpuTime = 0;
  // Whole seconds only: 3.9 seconds count as 3, and a run of less than one second counts as 0, for
  // which share returns 100.
  const uint64_t seconds = (todNow() - startClock) / kTodPerSecond;
  const uint32_t tcb = static_cast<uint32_t>(task->threadId);
  const double callbackSeconds = static_cast<double>(d->totalCallbackTime / kTodPerSecond);
  std::printf("**TCB(%8.8x) - %-8.8s - total dispatcher CPU: %" PRIu64 " Disp: %" PRIu64
              " Time: %" PRIu64 "s Time%%: %5.2f\n",
              tcb, task->serviceName, uint64_t{0}, d->totalDispatches, seconds,
              static_cast<double>(share(callbackSeconds, static_cast<double>(seconds))));
  traceAs(task, kFn, __LINE__, ZUK_RC_WARNING, kStatsTrace,
          "**TCB(%8.8x) - %-8.8s - total dispatcher CPU: %" PRIu64 " Disp: %" PRIu64
          " Time: %" PRIu64 "s\n",
          tcb, task->serviceName, d->totalCpuTime, d->totalDispatches, seconds);
  // Only events still registered get a line. Removed ones remain in the totals, so the dispatch
  // shares can add up to less than 100.
  for (uint32_t s = 0; s < d->registeredCount && s < d->capacity; ++s) {
    const EVTB* e = d->slots[s];
    if (e == nullptr) continue;
    const uint32_t eventSeconds = static_cast<uint32_t>(e->callbackTime / kTodPerSecond);
    const float cpu = share(static_cast<double>(e->cpuTime), static_cast<double>(d->totalCpuTime));
    const float disp =
        share(static_cast<double>(e->dispatchCount), static_cast<double>(d->totalDispatches));
    const float time = share(eventSeconds, static_cast<double>(seconds));
    char line[256];
    std::snprintf(line, sizeof line,
                  "  %-8.8s - %-16.16s CPU: %" PRIu64 " Disp: %" PRIu64
                  " Time: %is CPU%%: %5.2f Disp%%: %5.2f Time%%: %5.2f\n",
                  task->serviceName, e->name, e->cpuTime, e->dispatchCount,
                  static_cast<int>(eventSeconds), static_cast<double>(cpu),
                  static_cast<double>(disp), static_cast<double>(time));
    std::fputs(line, stdout);
    traceAs(task, kFn, __LINE__, ZUK_RC_WARNING, kPlainTrace, "%s", line);
  }
  std::fflush(stdout);
}

// Frees an owned event that its own callback removed, once the loop is done with it.
void settleRemoved(DISP* d, EVTB* e) {
  // From here on releaseOwnedEvent no longer sees the event as running. A pending value of 2 is
  // left alone because work items still name that block.
  d->dispatching = nullptr;
  if (e != nullptr && e->freePending == 1) freeEventBlock(e);
}

}  // namespace

}  // namespace zuk::disp

using namespace zuk::disp;

// Returns the result of the last callback, or 0 when a wait ends with an unexpected code. After a
// requested return the loop can be entered again; after a stop, stopCount stays set and another
// call returns 1 without dispatching.
extern "C" ZUK_API uint16_t Dispatcher(StatusBlock* status, DISP* d, uint32_t* traceWord,
                                       TSK* task) {
  StatusBlock local;
  StatusBlock* st = status != nullptr ? status : &local;
  if (d == nullptr) {
    ZukStatusSet(st, ZUK_RC_SEVERE, kDispFlags, ZUK_DISP_NO_DISPATCHER, 0, 0);
    return 0;
  }
  const uint64_t startClock = todNow();
  setSuccess(st);
  // The caller's word replaces the dispatcher's and stays in place after the return, so it must
  // outlive later uses of the dispatcher.
  if (traceWord != nullptr) d->traceWord = traceWord;
  trace(task, kFn, __LINE__, "Dispatcher start");
  uint16_t result = 1;

  // A writer task follows the trace level of the apply service's definition.
  ServiceDefinition* follow = nullptr;
  if (task != nullptr && task->serviceDef != nullptr &&
      std::strncmp(task->serviceDef->serviceClass, "WRTR", 4) == 0)
    follow = ZukFindServiceDefinition("WUQAPLY");

  // Tells a return asked for by a callback from a stop; the statistics are written only after a
  // stop.
  bool requested = false;
  uint64_t lastTracedTimeout = ~uint64_t{0};
  while (load(d->stopCount) == 0) {
    d->phase = 0;
    // Must come before any use of the wait arrays, which may still point to an event removed and
    // freed since the last pass.
    if (d->rebuild == 1) reprocessArrays(st, task, d);

    // 2: an event that is already posted needs no wait.
    uint32_t w = d->waitCount;
    // The first posted entry is only a starting point for the priority comparison below; w equal
    // to waitCount means that none is posted.
    for (uint32_t i = 0; i < d->waitCount; ++i) {
      if (isPosted(*d->waitSemaphores[i]) == 1) {
        w = i;
        break;
      }
    }
    if (w < d->waitCount) {
      d->phase = 6;
      if (waitTracing(d))
        trace(task, kFn, __LINE__, "Event %i already posted", static_cast<int>(w));
    } else {
      if (waitTracing(d)) {
        if (d->timeout != lastTracedTimeout)
          trace(task, kFn, __LINE__, "EventMuxWait parms %ld %ld", static_cast<long>(d->waitCount),
                static_cast<long>(d->timeout));
        else
          trace(task, kFn, __LINE__, "Calling EventMuxWait, %ld %ld",
                static_cast<long>(d->waitCount), static_cast<long>(d->timeout));
        lastTracedTimeout = d->timeout;
      }
      uint32_t index = 0;
      const uint32_t rc = EventMuxWait(d->waitCount, static_cast<uint32_t>(d->timeout),
                                       d->waitSemaphores, &index, nullptr);
      d->phase = 6;
      if (rc == ZUK_WAIT_POSTED) w = index;
      traceWaitReturn(task, d, w);
      if (rc == ZUK_WAIT_TIMEOUT || rc == ZUK_WAIT_FAILED) {
        EVTB* te = d->timeoutEvent;
        if (te != nullptr && te->callback != nullptr) {
          // Marks the event as running, so that its callback may remove it without the block being
          // freed under it.
          d->dispatching = te;
          result = te->callback(st, te, task);
          // A 0 from the time-out event is traced but does not stop the loop, unlike a 0 from an
          // ordinary event.
          if (result == 0) trace(task, kFn, __LINE__, "Time-out event returned 0");
          settleRemoved(d, te);
        }
      } else if (rc != ZUK_WAIT_POSTED) {
        addTo<uint64_t>(d->stopCount, 1);
        result = 0;
      }
      if (rc != ZUK_WAIT_POSTED) {
        // The time-out callback may have asked for a return too, and the continue below never
        // reaches step 9.
        if (d->returnRequest == 1) {
          d->returnRequest = 0;
          requested = true;
          break;
        }
        continue;
      }
    }

    // 5: the highest current priority wins; the events passed over age by one.
    for (uint32_t i = 0; i < d->waitCount; ++i) {
      if (i == w || isPosted(*d->waitSemaphores[i]) != 1) continue;
      EVTB* challenger = d->waitEvents[i];
      EVTB* holder = d->waitEvents[w];
      if (challenger == nullptr || holder == nullptr) continue;
      // A tie keeps the holder. With events 0 and 1 both posted at 5, event 0 runs and event 1
      // rises to 6; event 0 then falls back to its base of 5, so event 1 wins the next round if
      // both are posted again. Ageing has no upper limit, so a waiting event can pass the 10
      // allowed for a base priority.
      if (challenger->currentPriority > holder->currentPriority) {
        holder->currentPriority += 1;
        w = i;
      } else {
        challenger->currentPriority += 1;
      }
    }

    EVTB* e = d->waitEvents[w];
    if (e == nullptr) {
      trace(task, kFn, __LINE__, "Event CB NULL %d", static_cast<int>(w));
      // Without this reset the orphaned post would be found again on every pass.
      if (isPosted(*d->waitSemaphores[w]) == 1) SemSet(d->waitSemaphores[w], nullptr);
      continue;
    }

    // 7: the dispatch.
    if (waitTracing(d)) trace(task, kFn, __LINE__, "Calling function %.32s", e->name);
    // Lets remEvent recognise the event being dispatched and refuse its removal without a
    // removeRequest.
    d->currentSlot = e->slot;
    // Read once per dispatch, so a switch changed during the callback cannot pair an end time with
    // a start of 0.
    const bool stats = statisticsOn(task);
    const uint64_t before = stats ? todNow() : 0;
    d->dispatching = e;
    result = e->callback != nullptr ? e->callback(st, e, task) : 1;
    if (d->rebuildAfterCallback == 1 && d->rebuild == 1) {
      d->rebuildAfterCallback = 0;
      // A separate status block keeps what the callback left in st, which step 8 reports when the
      // result is 0. After this rebuild w may no longer be the event's wait index, so the code
      // below works through e.
      StatusBlock rs;
      ZukStatusClear(&rs);
      reprocessArrays(&rs, task, d);
    }
    if (stats) {
      const uint64_t spent = todNow() - before;
      e->callbackTime += spent;
      d->totalCallbackTime += spent;
      d->totalCpuTime = 0;
    }
    e->dispatchCount += 1;
    d->totalDispatches += 1;
    // Being dispatched ends the ageing: the event competes from its base priority again.
    e->currentPriority = e->basePriority;
    if (waitTracing(d))
      trace(task, kFn, __LINE__, "Function %.32s : Events Processed = %d", e->name,
            static_cast<int>(e->eventsProcessed));
    if (follow != nullptr && traceWord != nullptr) *traceWord = follow->traceLevel;
    if (d->traceWord != nullptr) {
      // Only the low 16 bits are published: 0xFFFFFFFF becomes 0xFFFF. The shared word is written
      // only when the level differs.
      const uint16_t level = static_cast<uint16_t>(*d->traceWord & 0xFFFFu);
      if (__atomic_load_n(&usTraceLevel, __ATOMIC_RELAXED) != level)
        __atomic_store_n(&usTraceLevel, level, __ATOMIC_RELAXED);
    }

    // 8: what the callback asked for.
    const uint64_t sem = semaphoreOf(e);
    // A zero result stops the loop. The dumps come before settleRemoved, which may free the event
    // they read.
    if (result == 0) {
      if (st->usGenRC != 0 && gate(task, st->usGenRC)) echo(st, task, kFn, __LINE__);
      dump(task, kFn, __LINE__, d, sizeof(DISP));
      dump(task, kFn, __LINE__, e, sizeof(EVTB));
      addTo<uint64_t>(d->stopCount, 1);
      settleRemoved(d, e);
      continue;
    }
    EVTB* held = e;
    // The semaphore is left or made posted, so the next pass finds the event without waiting. The
    // flag is used up here, and the callback must set it again for another round. It takes
    // precedence over one-shot handling, so neither the reset nor a requested removal happens in
    // this round.
    if (e->bMore == 1) {
      trace(task, kFn, __LINE__, "bMore is set %d %d", static_cast<int>(w), e->bMore);
      e->bMore = 0;
      uint64_t h = sem;
      if (h != 0 && isPosted(h) != 1) SemClear(&h);
    } else if (e->bOneShot == 1) {
      trace(task, kFn, __LINE__, "bOneShot is set %d %d", static_cast<int>(w), e->bOneShot);
      uint64_t h = sem;
      if (h != 0) SemSet(&h, nullptr);
      // A pending mark means the callback has already removed the event itself.
      if (e->removeRequest == 1 && e->freePending == 0) {
        // remEvent clears the pointer it is given, so it gets a copy. The event is still marked as
        // running, so an owned block survives until settleRemoved.
        EVTB* ref = e;
        StatusBlock rs;
        if (remEvent(&rs, d, w, &ref) == 0) {
          if (gate(task, ZUK_RC_INFO)) {
            ZukStatusSet(st, ZUK_RC_INFO, kEventFlags, ZUK_DISP_TRACE, rs.SpcRC, rs.ulData[1]);
            echo(st, task, kFn, __LINE__);
            trace(task, kFn, __LINE__, "Dispatcher remove event FAILED! %d", static_cast<int>(w));
          }
        } else {
          trace(task, kFn, __LINE__, "Dispatcher removed event %d", static_cast<int>(w));
        }
      }
    }
    // The last use of the event; its block may be gone afterwards.
    settleRemoved(d, held);

    // 9: a requested return.
    if (d->returnRequest == 1) {
      // Cleared so that the next call of Dispatcher does not return after its first event.
      d->returnRequest = 0;
      requested = true;
      break;
    }
  }

  trace(task, kFn, __LINE__, "Dispatcher return %d", static_cast<int>(result));
  if (!requested && statisticsOn(task)) writeStatistics(task, d, startClock);
  return result;
}
