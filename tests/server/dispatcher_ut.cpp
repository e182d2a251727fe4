// The event dispatcher over the dispdemo task: growth of the arrays, refusals, the order in
// which callbacks run (priorities and ageing, options, bMore, one-shot removal, suspension),
// the time-out event, the return request, names, traces and statistics.
#include "dispdemo.h"

#include <cinttypes>

namespace {

using dispdemo::Demo;
using dispdemo::Scripted;

using Dispatch = Demo;

// Serves the tests that register events without running the loop, so only its address matters. A
// result of 1 would let the loop go on; 0 would end it.
uint16_t nothing(StatusBlock*, EVTB*, TSK*) {
  return 1;
}

// When one more slot is needed than the arrays hold, they grow by a fifth or by 5, whichever is
// larger: 0 becomes 5, 5 becomes 10 because a fifth would add only 1, and 100 becomes 120. Five
// events in five slots fit exactly, so the last case must not grow.
TEST_F(Dispatch, ArraysGrowByAFifthAndAtLeastFive) {
  struct Case {
    uint32_t capacity, events, grown;
  } cases[] = {{0, 1, 5}, {5, 6, 10}, {100, 101, 120}, {5, 5, 5}};
  for (const Case& c : cases) {
    StatusBlock st{};
    DISP* d = createDispatcher(&st, task_, c.capacity, 10);
    ASSERT_NE(nullptr, d);
    // The entries start null so that addEvent provides each block itself; a non-null reference
    // would be taken as a block supplied by the caller. The vector has its full size up front, so
    // the addresses handed to addEvent stay valid.
    std::vector<EVTB*> events(c.events, nullptr);
    uint64_t sem = 0;
    for (uint32_t i = 0; i < c.events; ++i)
      ASSERT_EQ(1, addEvent(&st, d, i, &nothing, "E", &sem, 0, 0, 1, &events[i]));
    EXPECT_EQ(c.grown, d->capacity) << c.capacity;
    EXPECT_EQ(c.events, d->registeredCount);
    EXPECT_EQ(events.back(), d->slots[c.events - 1]);
    EXPECT_EQ(c.events - 1, events.back()->slot);
    for (EVTB*& e : events) {
      // No event was dispatched here, so slot 0 still counts as the current one and its removal
      // would otherwise be refused.
      __atomic_store_n(&d->stopCount, 1, __ATOMIC_RELEASE);  // lets any slot go
      // The loop variable is a reference, so remEvent clears the vector's own entry and no pointer
      // to a released block stays behind.
      ASSERT_EQ(1, remEvent(&st, d, e->slot, &e));
      EXPECT_EQ(nullptr, e);
    }
    ASSERT_EQ(1, destroyDispatcher(&st, &d));
  }
}

TEST_F(Dispatch, RefusalsCarryTheirStatus) {
  StatusBlock st{};
  DISP* d = createDispatcher(&st, task_, 4, 10);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(d, task_->dispatcher);
  EXPECT_EQ(0u, st.usGenRC);
  // Success shows in usGenRC being 0. The flags still carry 0x0800, so a caller must not expect
  // the whole status block to be zero.
  EXPECT_EQ(0x0800u, st.usFlags);
  EVTB* t1 = nullptr;
  EVTB* t2 = nullptr;
  EVTB* e = nullptr;
  ASSERT_EQ(1, addEvent(&st, d, ZUK_DISP_TIMEOUT_SLOT, &nothing, "T1", nullptr, 0, 0, 1, &t1));
  EXPECT_EQ(t1, d->timeoutEvent);
  // A dispatcher has a single place for a time-out event. The second one is refused and does not
  // replace the first, even though t2 is a null reference of its own.
  EXPECT_EQ(0, addEvent(&st, d, ZUK_DISP_TIMEOUT_SLOT, &nothing, "T2", nullptr, 0, 0, 1, &t2));
  EXPECT_EQ(8u, st.usGenRC);
  EXPECT_EQ(ZUK_DISP_NO_EVENT, st.SpcRC);
  EXPECT_EQ(0xFFFFFFFFu, st.ulData[0]);
  // A missing dispatcher and a missing event reference are told apart by SpcRC, so each null
  // argument is tried with the others in order.
  EXPECT_EQ(0, addEvent(&st, nullptr, 0, &nothing, "X", nullptr, 0, 0, 1, &e));
  EXPECT_EQ(ZUK_DISP_NO_DISPATCHER, st.SpcRC);
  EXPECT_EQ(0, addEvent(&st, d, 0, &nothing, "X", nullptr, 0, 0, 1, nullptr));
  EXPECT_EQ(ZUK_DISP_NO_EVENT_REF, st.SpcRC);

  uint64_t sem = 0;
  ASSERT_EQ(1, addEvent(&st, d, 0, &nothing, "E", &sem, 0, 0, 1, &e));
  // Priorities above the range are refused and handed back in ulData[0]. The 10 given to
  // createDispatcher is not this limit: it is the wait time in milliseconds.
  for (uint32_t bad : {11u, 0xFFFFFFFFu}) {
    EXPECT_EQ(0, setEventPriority(&st, d, bad, e));
    EXPECT_EQ(8u, st.usGenRC);
    EXPECT_EQ(ZUK_DISP_RANGE, st.SpcRC);
    EXPECT_EQ(bad, st.ulData[0]);
  }
  ASSERT_EQ(1, setEventPriority(&st, d, 0, e));
  // A new priority counts at once, not only after the next dispatch.
  EXPECT_EQ(0u, e->currentPriority);
  // Lowering an unsigned 0 wraps to 0xFFFFFFFF, which fails the range check; the status therefore
  // shows the wrapped value, not the 0 that the event holds.
  EXPECT_EQ(0, decreaseEventPriority(&st, d, e));
  EXPECT_EQ(ZUK_DISP_RANGE, st.SpcRC);
  EXPECT_EQ(0xFFFFFFFFu, st.ulData[0]);
  EXPECT_EQ(0, increaseEventPriority(&st, d, nullptr));
  EXPECT_EQ(ZUK_DISP_NO_EVENT, st.SpcRC);

  // The event in slot 0 is the current one until another was dispatched.
  EXPECT_EQ(0, remEvent(&st, d, 0, &e));
  // SpcRC is the same range code that a bad slot number gives. Only ulData[1] tells that the slot
  // was valid but held the current event.
  EXPECT_EQ(12u, st.usGenRC);
  EXPECT_EQ(ZUK_DISP_RANGE, st.SpcRC);
  EXPECT_EQ(ZUK_DISP_CURRENT_EVENT, st.ulData[1]);
  EXPECT_NE(nullptr, e);
  EXPECT_EQ(0, remEvent(&st, d, 9, &e));  // beyond the capacity
  EXPECT_EQ(ZUK_DISP_RANGE, st.SpcRC);
  EXPECT_EQ(9u, st.ulData[0]);
  // The request lifts the protection of the current event: the same call that was refused above
  // now succeeds and clears the reference.
  e->removeRequest = 1;
  EXPECT_EQ(1, remEvent(&st, d, 0, &e));
  EXPECT_EQ(nullptr, e);
  // The time-out event lives outside the slot array, so it is removed through its special slot
  // number, and it needs no remove request.
  EXPECT_EQ(1, remEvent(&st, d, ZUK_DISP_TIMEOUT_SLOT, &t1));
  EXPECT_EQ(nullptr, d->timeoutEvent);

  EXPECT_EQ(0, destroyDispatcher(&st, nullptr));
  EXPECT_EQ(8u, st.usGenRC);
  EXPECT_EQ(ZUK_DISP_NO_DISPATCHER, st.SpcRC);
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
  // Both the caller's pointer and the task's link are cleared, so neither is left pointing at the
  // released dispatcher.
  EXPECT_EQ(nullptr, d);
  EXPECT_EQ(nullptr, task_->dispatcher);
}

// Two events left posted with equal priority take turns: the one passed over ages until it wins.
TEST_F(Dispatch, EqualPrioritiesAgeIntoTurns) {
  StatusBlock st{};
  DISP* d = createDispatcher(&st, task_, 4, 10);
  int n = 0;
  std::vector<uint32_t> priorityOfB;
  // Declared ahead of the callback, which captures it by reference and reads it even while A runs.
  // It must be set before the loop starts.
  Scripted* b = nullptr;
  auto count = [&](StatusBlock*, EVTB*, TSK*) -> uint16_t {
    priorityOfB.push_back(b->event->currentPriority);
    // Option 1 keeps both events ready for good, so the loop would not end by itself; the fourth
    // call ends it after two turns each.
    if (++n == 4) stop(d);
    return 1;
  };
  Scripted* a = add(d, "A", 1, count);
  b = add(d, "B", 1, count);
  post(a);
  post(b);
  EXPECT_EQ(1, Dispatcher(&st, d, nullptr, task_));
  // Both start at 5 and the lower slot wins, so A runs and B ages to 6. B then wins with 6 against
  // 5 and falls back to 5 while A ages, and the turns repeat.
  EXPECT_EQ((std::vector<std::string>{"A", "B", "A", "B"}), order_);
  EXPECT_EQ((std::vector<uint32_t>{6, 6, 6, 6}),
            priorityOfB);                    // aged while A ran; 6 in its own call
  EXPECT_EQ(5u, b->event->currentPriority);  // back to its base after its dispatch
  EXPECT_EQ(4u, d->totalDispatches);
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
}

TEST_F(Dispatch, HigherPriorityWinsOverLowerIndex) {
  StatusBlock st{};
  DISP* d = createDispatcher(&st, task_, 4, 10);
  Scripted* low = add(d, "LOW", 0);
  Scripted* high = add(d, "HIGH", 0);
  // LOW sits in slot 0 with the base priority 5 and would win a tie. With 7, HIGH goes first even
  // though both are ready in the same pass.
  ASSERT_EQ(1, setEventPriority(&st, d, 7, high->event));
  addStopAfter(d, 1);
  post(low);
  post(high);
  Dispatcher(&st, d, nullptr, task_);
  // Option 0 resets each semaphore after its dispatch, so nothing is ready after LOW; the wait of
  // 10 ms runs out and T stops the loop.
  EXPECT_EQ((std::vector<std::string>{"HIGH", "LOW", "T"}), order_);
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
}

// What the callbacks ask for, scenario by scenario, as the order of the calls.
TEST_F(Dispatch, OptionsMoreAndOneShotRemoval) {
  StatusBlock st{};
  {  // option 1: dispatched in every pass until its callback resets the semaphore
    DISP* d = createDispatcher(&st, task_, 4, 5);
    int calls = 0;
    Scripted* e = nullptr;
    // The callback captures e by reference because add returns the pointer only after the callback
    // has been built. Nothing calls it before the loop runs, when e is set.
    e = add(d, "E", 1, [&](StatusBlock*, EVTB*, TSK*) -> uint16_t {
      if (++calls == 3) reset(e);
      return 1;
    });
    addStopAfter(d, 1);
    post(e);
    Dispatcher(&st, d, nullptr, task_);
    EXPECT_EQ((std::vector<std::string>{"E", "E", "E", "T"}), order_);
    ASSERT_EQ(1, destroyDispatcher(&st, &d));
  }
  order_.clear();
  {  // bMore: posted again by the loop though the callback reset its semaphore
    DISP* d = createDispatcher(&st, task_, 4, 5);
    int calls = 0;
    Scripted* m = nullptr;
    // The second call leaves bMore alone, so the 0 checked at the end shows that the loop itself
    // clears the flag. If it stayed set, M would be posted again without end.
    m = add(d, "M", 1, [&](StatusBlock*, EVTB* ev, TSK*) -> uint16_t {
      reset(m);
      if (++calls == 1) ev->bMore = 1;
      return 1;
    });
    addStopAfter(d, 1);
    post(m);
    Dispatcher(&st, d, nullptr, task_);
    EXPECT_EQ((std::vector<std::string>{"M", "M", "T"}), order_);
    EXPECT_EQ(0, m->event->bMore);
    ASSERT_EQ(1, destroyDispatcher(&st, &d));
  }
  order_.clear();
  {  // option 0 with a remove request: reset, removed, its block freed
    DISP* d = createDispatcher(&st, task_, 4, 5);
    Scripted* keep = add(d, "KEEP", 0);
    Scripted* once = add(d, "ONCE", 0, [](StatusBlock*, EVTB* ev, TSK*) -> uint16_t {
      ev->removeRequest = 1;
      return 1;
    });
    EXPECT_EQ(1, once->event->bOneShot);
    // Two time-outs rather than one show that the loop goes on normally after it has removed an
    // event.
    addStopAfter(d, 2);
    post(once);
    Dispatcher(&st, d, nullptr, task_);
    EXPECT_EQ((std::vector<std::string>{"ONCE", "T", "T"}), order_);
    // The semaphore belongs to the Scripted object, which the fixture keeps until TearDown, so it
    // can still be read. The event block is gone by now and once->event must not be followed.
    EXPECT_EQ(0, isPosted(once->sem));  // reset after its dispatch
    EXPECT_EQ(nullptr, d->slots[1]);
    EXPECT_EQ(1u, d->registeredCount);
    EXPECT_EQ(keep->event, d->slots[0]);
    ASSERT_EQ(1, destroyDispatcher(&st, &d));
  }
}

TEST_F(Dispatch, SuspendedEventWaitsForItsResume) {
  StatusBlock st{};
  DISP* d = createDispatcher(&st, task_, 4, 5);
  Scripted* a = add(d, "A", 0, [d](StatusBlock*, EVTB*, TSK*) -> uint16_t {
    stop(d);
    return 1;
  });
  int calls = 0;
  // Registered through add rather than addStopAfter, because here the time-out event has to resume
  // A and leave the stopping to A's own callback.
  add(
      d, "T", 1,
      [&](StatusBlock*, EVTB*, TSK* t) -> uint16_t {
        if (++calls == 2) resumeEvent(nullptr, d, a->event, t);
        return 1;
      },
      true);
  post(a);
  // A is already posted when it is suspended. The post is kept, not lost: after the second
  // time-out resumes A, it runs without being posted again.
  suspendEvent(nullptr, d, a->event, task_);
  EXPECT_EQ(uint32_t{ZUK_EVTB_SUSPENDED}, a->event->state);
  Dispatcher(&st, d, nullptr, task_);
  EXPECT_EQ((std::vector<std::string>{"T", "T", "A"}), order_);
  EXPECT_EQ(uint32_t{ZUK_EVTB_ACTIVE}, a->event->state);
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
}

TEST_F(Dispatch, WithoutActiveEventsTheTimeOutEventRunsEachPass) {
  StatusBlock st{};
  DISP* d = createDispatcher(&st, task_, 4, 60000);  // no wait at all: the set is empty
  addStopAfter(d, 3);
  EXPECT_EQ(1, Dispatcher(&st, d, nullptr, task_));
  EXPECT_EQ((std::vector<std::string>{"T", "T", "T"}), order_);
  // A later call returns at once while the stop count is set.
  order_.clear();
  // The stop count stays as the third T left it. The loop does not clear it, and returning early
  // still counts as success.
  EXPECT_EQ(1, Dispatcher(&st, d, nullptr, task_));
  EXPECT_TRUE(order_.empty());
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
}

TEST_F(Dispatch, ScriptedPostsAreDispatchedInTheirOrder) {
  StatusBlock st{};
  DISP* d = createDispatcher(&st, task_, 4, 2000);
  // Atomic because the callbacks count on this thread while the poster thread reads the number to
  // decide when to post next.
  std::atomic<int> calls{0};
  auto count = [&](StatusBlock*, EVTB*, TSK*) -> uint16_t {
    if (++calls == 4) stop(d);
    return 1;
  };
  Scripted* a = add(d, "A", 0, count);
  Scripted* b = add(d, "B", 0, count);
  Scripted* c = add(d, "C", 0, count);
  {
    // Post number i, counted from 0, waits until i dispatches are done, so no two events are ready
    // together. Otherwise slot order or ageing could decide instead of the script. The inner block
    // joins the thread before the dispatcher is destroyed.
    Demo::Poster poster({{5, c}, {5, a}, {5, b}, {5, c}}, &calls);
    Dispatcher(&st, d, nullptr, task_);
  }
  EXPECT_EQ((std::vector<std::string>{"C", "A", "B", "C"}), order_);
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
}

TEST_F(Dispatch, ReturnRequestReturnsAfterThatDispatchWithoutStatistics) {
  uint16_t stats = 1;
  // The task keeps the address of a local variable, so the switch must be set back to null before
  // the test ends; TearDown still stops this task.
  task_->statsSwitch = &stats;
  StatusBlock st{};
  DISP* d = createDispatcher(&st, task_, 4, 5);
  Scripted* r = add(d, "R", 0, [d](StatusBlock*, EVTB*, TSK*) -> uint16_t {
    d->returnRequest = 1;
    return 1;
  });
  post(r);
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, Dispatcher(&st, d, nullptr, task_));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  // Unlike the stop count, the request is used up by the return it causes, so a later call of
  // Dispatcher would run normally.
  EXPECT_EQ(0, d->returnRequest);
  EXPECT_EQ(0u, d->stopCount);
  task_->statsSwitch = nullptr;
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
}

TEST_F(Dispatch, ZeroResultStopsTheLoopWithDumpTraces) {
  def_.traceLevel = 0;  // every trace of the task passes
  StatusBlock st{};
  DISP* d = createDispatcher(&st, task_, 4, 5);
  const char* longName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789wxyz";  // 40 characters
  // The status values are markers: 0x00AB0001 is searched for in the trace to show that the
  // callback's status reached it.
  Scripted* z = add(d, longName, 0, [](StatusBlock* s, EVTB*, TSK*) -> uint16_t {
    ZukStatusSet(s, 8, 0x7FFF, 0x00AB0001, 0, 0);
    return 0;
  });
  // Compared by length, because a name of 40 characters fills all 32 bytes and leaves no
  // terminating zero among them.
  EXPECT_EQ(0, std::memcmp(z->event->name, longName, 32));
  post(z);
  uint32_t word = 20;  // the caller's trace word keeps the wait traces off
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, Dispatcher(&st, d, &word, task_));
  const std::string err = testing::internal::GetCapturedStderr();
  usTraceLevel = savedLevel_;
  // Nobody called stop here: the zero result alone sets the count, so the loop stays stopped for
  // later calls too.
  EXPECT_EQ(1u, d->stopCount);
  EXPECT_NE(std::string::npos, err.find("Dispatcher start"));
  EXPECT_NE(std::string::npos, err.find("000C0012"));  // the dumps of DISP and EVTB
  EXPECT_NE(std::string::npos, err.find("00AB0001"));  // the callback's status echoed
  EXPECT_NE(std::string::npos, err.find("Dispatcher return 0"));
  EXPECT_EQ(std::string::npos, err.find("Calling function"));  // needs the trace word at 3
  EXPECT_EQ(std::string::npos, err.find(longName));            // names stop at 32
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
}

TEST_F(Dispatch, WaitAndCallTracesFollowTheTraceWord) {
  def_.traceLevel = 0;
  StatusBlock st{};
  DISP* d = createDispatcher(&st, task_, 4, 5);
  const char* longName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789wxyz";
  // Never posted; it is there only to give the wait one semaphore and the trace a name to cut.
  add(d, longName, 0);
  addStopAfter(d, 1);
  uint32_t word = 2;
  testing::internal::CaptureStderr();
  Dispatcher(&st, d, &word, task_);
  const std::string err = testing::internal::GetCapturedStderr();
  usTraceLevel = savedLevel_;
  EXPECT_NE(std::string::npos, err.find("REPROCESSFLAG IS SET"));
  EXPECT_NE(std::string::npos, err.find("VALID EVENT <0>, <ABCDEFGHIJKLMNOPQRSTUVWXYZ012345>"));
  // One semaphore and 5 ms: the time-out event is not part of the wait set, and the 5 is the value
  // given to createDispatcher.
  EXPECT_NE(std::string::npos, err.find("EventMuxWait parms 1 5"));
  EXPECT_NE(std::string::npos, err.find("EventMuxWait return - W=1, LC=1, "));
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
}

TEST_F(Dispatch, ShortRunStatisticsShowFullShares) {
  uint16_t stats = 1;
  task_->statsSwitch = &stats;
  StatusBlock st{};
  DISP* d = createDispatcher(&st, task_, 4, 5);
  int calls = 0;
  Scripted* a = add(d, "ALPHA", 1, [&](StatusBlock*, EVTB*, TSK*) -> uint16_t {
    if (++calls == 3) stop(d);
    return 1;
  });
  post(a);
  testing::internal::CaptureStdout();
  Dispatcher(&st, d, nullptr, task_);
  const std::string out = testing::internal::GetCapturedStdout();
  char tcb[16];
  // The thread id differs from run to run, so this part of the expected line is built here: eight
  // hexadecimal digits, for which 16 bytes are enough.
  std::snprintf(tcb, sizeof tcb, "%8.8x", static_cast<unsigned>(task_->threadId));
  // ALPHA took all three dispatches, so its shares must print as 100.00 even though the CPU and
  // elapsed times of such a short run print as 0.
  const std::string expected =
      std::string("**TCB(") + tcb +
      ") - DISPDEMO - total dispatcher CPU: 0 Disp: 3 Time: 0s Time%: 100.00\n"
      "  DISPDEMO - ALPHA            CPU: 0 Disp: 3 Time: 0s CPU%: 100.00 Disp%: 100.00 "
      "Time%: 100.00\n";
  EXPECT_EQ(expected, out);
  task_->statsSwitch = nullptr;
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
}

// A callback that stops the loop and removes its own owned event: the block outlives the
// dispatch and goes afterwards (the address sanitizer sees any use after its release).
TEST_F(Dispatch, CallbackRemovingItsOwnEventIsFreedAfterTheDispatch) {
  StatusBlock st{};
  DISP* d = createDispatcher(&st, task_, 4, 5);
  Scripted* self = add(d, "SELF", 0, [d](StatusBlock*, EVTB* ev, TSK*) -> uint16_t {
    // The stop must come before the removal: this event is the current one, and without the stop
    // count or a remove request remEvent would refuse it.
    stop(d);
    // A copy, because remEvent clears the reference it is given; ev itself stays usable until the
    // callback has returned.
    EVTB* ref = ev;
    StatusBlock rs{};
    EXPECT_EQ(1, remEvent(&rs, d, ev->slot, &ref));
    EXPECT_EQ(nullptr, ref);
    return 1;
  });
  post(self);
  EXPECT_EQ(1, Dispatcher(&st, d, nullptr, task_));
  EXPECT_EQ((std::vector<std::string>{"SELF"}), order_);
  EXPECT_EQ(nullptr, d->slots[0]);
  EXPECT_EQ(nullptr, d->dispatching);
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
}

// An event without a semaphore stays registered but out of the wait, so the others are
// waited on as usual.
TEST_F(Dispatch, EventWithoutSemaphoreStaysOutOfTheWait) {
  StatusBlock st{};
  DISP* d = createDispatcher(&st, task_, 4, 2000);
  // The arguments after the option are an empty script, no time-out event and no semaphore.
  Scripted* none = add(d, "NOSEM", 0, {}, false, true);
  Scripted* a = add(d, "A", 0, [d](StatusBlock*, EVTB*, TSK*) -> uint16_t {
    stop(d);
    return 1;
  });
  // Only a backstop. If the event without a semaphore disturbed the 2000 ms wait, T would show up
  // in the recorded order before A.
  addStopAfter(d, 100);
  {
    Demo::Poster poster({{30, a}});
    Dispatcher(&st, d, nullptr, task_);
  }
  EXPECT_EQ((std::vector<std::string>{"A"}), order_);
  EXPECT_EQ(2u, d->registeredCount);
  // The two counts differ on purpose: NOSEM is registered but not waited on, and the time-out
  // event is in neither.
  EXPECT_EQ(1u, d->waitCount);
  EXPECT_EQ(none->event, d->slots[0]);
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
}

// A slot freed below the registered count is reused without the count passing the capacity.
TEST_F(Dispatch, ReusedSlotKeepsTheCountWithinTheArrays) {
  StatusBlock st{};
  DISP* d = createDispatcher(&st, task_, 5, 5);
  std::vector<Scripted*> events;
  for (const char* n : {"E0", "E1", "E2", "E3", "E4"}) events.push_back(add(d, n, 0));
  // Slot 2 can go without a request because slot 0 is the current one. Only the local reference is
  // cleared, so the Scripted object's own pointer is set to null by hand below.
  EVTB* ref = events[2]->event;
  ASSERT_EQ(1, remEvent(&st, d, 2, &ref));
  events[2]->event = nullptr;
  Scripted* again = add(d, "AGAIN", 0, [d](StatusBlock*, EVTB*, TSK*) -> uint16_t {
    stop(d);
    return 1;
  });
  // add asks for slot 0 every time, yet the event lands in the hole at 2: a taken slot sends it to
  // a free one before the arrays grow.
  EXPECT_EQ(2u, again->event->slot);
  EXPECT_EQ(5u, d->capacity);
  EXPECT_EQ(5u, d->registeredCount);
  post(again);
  Dispatcher(&st, d, nullptr, task_);
  EXPECT_EQ((std::vector<std::string>{"AGAIN"}), order_);
  EXPECT_EQ(5u, d->waitCount);
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
}

TEST_F(Dispatch, CallerSuppliedBlockStaysTheCallers) {
  StatusBlock st{};
  DISP* d = createDispatcher(&st, task_, 2, 5);
  EVTB mine;
  std::memset(&mine, 0, sizeof mine);
  std::memcpy(mine.eye, "EVTB", 4);
  std::memcpy(mine.name, "MINE", 4);
  uint64_t sem = 0;
  ASSERT_EQ(1, SemOpenSet(&sem));
  mine.semaphore = &sem;
  mine.callback = [](StatusBlock*, EVTB* e, TSK*) -> uint16_t {
    // This callback has no Demo object to work with, so it reaches the dispatcher through the
    // block, which is why mine.dispatcher is filled in before the loop runs.
    __atomic_store_n(&e->dispatcher->stopCount, 1, __ATOMIC_RELEASE);
    e->eventsProcessed += 1;
    return 1;
  };
  mine.dispatcher = d;
  mine.basePriority = 9;
  EVTB* ref = &mine;
  // With a non-null reference the block's own name, callback and semaphore count, and the
  // arguments for them are ignored. The priority is the exception: the 9 is replaced by the base
  // of 5.
  ASSERT_EQ(1, addEvent(&st, d, 0, nullptr, "IGNORED", nullptr, 0, 0, 1, &ref));
  EXPECT_EQ(0, mine.owned);
  EXPECT_EQ(5u, mine.basePriority);
  EXPECT_EQ(0, std::memcmp(mine.name, "MINE", 5));
  SemClear(&sem);
  Dispatcher(&st, d, nullptr, task_);
  EXPECT_EQ(1u, mine.eventsProcessed);
  ref = &mine;
  mine.removeRequest = 1;
  // The block is on the stack, so it must leave the dispatcher before the dispatcher is destroyed.
  // The semaphore was opened here, outside the fixture's list, and has to be closed here as well.
  ASSERT_EQ(1, remEvent(&st, d, 0, &ref));
  EXPECT_EQ(&mine, ref);  // never freed by the dispatcher
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
  SemClose(&sem);
}

}  // namespace
