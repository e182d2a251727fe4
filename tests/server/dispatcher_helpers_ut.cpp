// Helper threads and work items over the dispdemo task: adding and removing helpers between
// their bounds, the helpers' task copies, work items from creation to collection, a thousand
// items over four helpers, the task's wake-up, and stops and destruction under load that leave
// no thread and no block behind.
#include "dispdemo.h"

#include <pthread.h>

#include <set>

#include "foundation/test_hooks.h"

namespace {

using dispdemo::Demo;
using dispdemo::eventually;
using dispdemo::ld;
using dispdemo::Scripted;
using dispdemo::threadCount;

// Exercises the helper threads of a dispatcher and the work items they run, on top of the task and
// events that Demo provides. An item is created for a completion event, run by a helper on its own
// thread, and announced by a post of that event's semaphore; the test or an event routine then
// collects and destroys it. Because helpers change their fields concurrently, the tests read them
// through ld and wait with eventually. Thread count and pool usage taken beforehand serve as
// baselines for leaks.
class Helpers : public Demo {
 protected:
  void SetUp() override {
    Demo::SetUp();
    // Taken after the base set-up, so threads started there belong to the baseline.
    threadsBefore_ = dispdemo::settledThreadCount();
    auto setBound = reinterpret_cast<void (*)(uint32_t)>(ZukTestHook("DispSetJoinBound"));
    ASSERT_NE(nullptr, setBound);
    setBound_ = setBound;
  }
  void TearDown() override {
    // Some tests lower the bound to 1 or 50; putting it back keeps that from affecting the tests
    // that follow.
    setBound_(60000);
    Demo::TearDown();
  }
  // Bytes or blocks in use, compared before and after a test to show that what it took was
  // returned.
  uint64_t poolInUse() { return ZukControlPool()->inUse; }
  // Follows k links without a bound check, so k must be below helpers.count. The cast relies on
  // the queue element being at the start of a D_HT.
  static D_HT* helperAt(DISP* d, int k) {
    AAQueueElement* e = d->helpers.first;
    for (int i = 0; i < k; ++i) e = e->next;
    return reinterpret_cast<D_HT*>(e);
  }
  static bool allAsleep(DISP* d) {
    auto* head = reinterpret_cast<AAQueueElement*>(&d->helpers);
    for (AAQueueElement* e = d->helpers.first; e != head; e = e->next) {
      // Helpers set this flag from their own threads, hence the atomic load. An empty queue counts
      // as all asleep.
      if (__atomic_load_n(&reinterpret_cast<D_HT*>(e)->waiting, __ATOMIC_ACQUIRE) == 0)
        return false;
    }
    return true;
  }

  int threadsBefore_ = 0;
  void (*setBound_)(uint32_t) = nullptr;
};

uint16_t noWork(StatusBlock*, EVTB*, TSK*) {
  return 1;
}

// With a minimum of 1 and a maximum of 2, the second helper is accepted and a third refused.
// Removal stops at one helper until the dispatcher is asked to stop, and then goes down to none.
TEST_F(Helpers, HelperCountStaysWithinItsBounds) {
  def_.maxHelpers = 2;
  StatusBlock st{};
  DISP* d = createDispatcherWithHTs(&st, task_, 4, 10, 1);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(uint32_t{ZUK_DISP_TCB_MODE}, d->helperMode);
  // The dispatcher keeps the address of the definition's field and not a copy, so the definition
  // must outlive it.
  EXPECT_EQ(&def_.maxHelpers, d->maxHelpers);
  ASSERT_EQ(1, dispAddHT(&st, task_, d));
  EXPECT_EQ(0, dispAddHT(&st, task_, d));
  EXPECT_EQ(8u, st.usGenRC);
  EXPECT_EQ(0x7FFFu, st.usFlags);
  EXPECT_EQ(ZUK_DISP_HELPER_MAXIMUM, st.SpcRC);
  // The refusal reports the current count and then the maximum.
  EXPECT_EQ(2u, st.ulData[0]);
  EXPECT_EQ(2u, st.ulData[1]);

  // The task copies: the task's thread identifier plus the ordinal, "TSKH".
  D_HT* first = helperAt(d, 0);
  D_HT* second = helperAt(d, 1);
  EXPECT_EQ(0, std::memcmp(first->eye, "D_HT", 4));
  EXPECT_EQ(0, std::memcmp(first->taskCopy->eye, "TSKH", 4));
  EXPECT_EQ(task_->threadId + 1, first->taskCopy->threadId);
  EXPECT_EQ(task_->threadId + 2, second->taskCopy->threadId);
  // The copies share the task's wake-up semaphore, which is how a single wake-up reaches all
  // helpers.
  EXPECT_EQ(task_->wakeupSem, first->taskCopy->wakeupSem);
  EXPECT_NE(0u, ld(first->startClock));

  ASSERT_EQ(1, dispRemHT(&st, task_, d));  // 2 > minimum 1
  EXPECT_EQ(1u, d->helpers.count);
  EXPECT_EQ(0, dispRemHT(&st, task_, d));
  EXPECT_EQ(ZUK_DISP_HELPER_MINIMUM, st.SpcRC);
  EXPECT_EQ(8u, st.usGenRC);
  EXPECT_EQ(0, dispRemHT(&st, nullptr, d));
  EXPECT_EQ(12u, st.usGenRC);
  EXPECT_EQ(ZUK_DISP_NO_DISPATCHER, st.SpcRC);
  stop(d);
  ASSERT_EQ(1, dispRemHT(&st, task_, d));  // stopping: below the minimum, one per call
  EXPECT_EQ(0u, d->helpers.count);
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
  // A thread may vanish from the count slightly after its helper is released, so the check is
  // repeated until it holds.
  EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore_; }));
}

TEST_F(Helpers, DispatcherWithoutHelpersRefusesThem) {
  StatusBlock st{};
  DISP* d = createDispatcher(&st, task_, 4, 10);
  EXPECT_EQ(0u, d->helpers.count);
  EXPECT_EQ(0u, d->work.count);
  EXPECT_EQ(0, dispAddHT(&st, task_, d));
  EXPECT_EQ(ZUK_DISP_HELPER_MAXIMUM, st.SpcRC);
  EXPECT_EQ(0u, st.ulData[1]);
  Scripted* e = add(d, "E", 0);
  // With a maximum of 0 no helper could ever run the item, so its creation is refused and nothing
  // is queued.
  EXPECT_EQ(0, dispCreateHTWorkItem(&st, e->event, task_, &noWork, e->event, "W"));
  EXPECT_EQ(ZUK_DISP_HELPER_MAXIMUM, st.SpcRC);
  EXPECT_EQ(0u, d->work.count);
  ASSERT_EQ(1, destroyDispatcher(&st, &d));

  // A task without a service definition has a helper maximum of 0.
  TSK* bare = nullptr;
  SIE sie{};
  std::memcpy(sie.eye, "SIE", 4);
  std::snprintf(sie.taskName, sizeof sie.taskName, "BARE");
  std::snprintf(sie.serviceName, sizeof sie.serviceName, "BARE");
  ASSERT_EQ(1, startTsk(&st, &me_, anchor(), &bare, &entry_, 100, 0, &sie, "lcl/BARE", 0));
  EXPECT_EQ(nullptr, createDispatcherWithHTs(&st, bare, 4, 10, 1));
  EXPECT_EQ(ZUK_DISP_HELPER_MAXIMUM, st.SpcRC);
  EXPECT_EQ(nullptr, bare->dispatcher);
  ASSERT_EQ(1, stopTsk(&st, &me_, anchor(), &bare, 2000));  // its SIE lives on this stack
}

// Three helpers are asked for where two are allowed: two start, the third is refused, and creation
// must then take back both threads, their blocks and the dispatcher itself.
TEST_F(Helpers, FailedCreationRemovesTheHelpersItAdded) {
  def_.maxHelpers = 2;
  StatusBlock st{};
  const uint64_t inUse = poolInUse();
  EXPECT_EQ(nullptr, createDispatcherWithHTs(&st, task_, 4, 10, 3));
  EXPECT_EQ(ZUK_DISP_HELPER_MAXIMUM, st.SpcRC);
  EXPECT_EQ(2u, st.ulData[0]);
  EXPECT_EQ(nullptr, task_->dispatcher);
  EXPECT_EQ(inUse, poolInUse());
  EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore_; }));
}

// Creating a dispatcher with no helpers is allowed as long as the maximum permits some later, and
// items are then accepted and stay queued.
TEST_F(Helpers, ItemsQueuedBeforeTheFirstHelperRunWhenItComes) {
  StatusBlock st{};
  DISP* d = createDispatcherWithHTs(&st, task_, 4, 10, 0);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(0u, d->helpers.count);
  Scripted* done = add(d, "DONE", 1);
  const char* longName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789wxyz";
  ASSERT_EQ(1, dispCreateHTWorkItem(&st, done->event, task_, &noWork, done->event, longName));
  EXPECT_EQ(1u, d->work.count);
  EXPECT_EQ(1u, done->event->itemsCreated);
  DSWE* item = nullptr;
  // With nothing completed the call still succeeds. The null item tells the caller so, and the
  // collected count stays at 0.
  ASSERT_EQ(1, dispGetCompletedHTWorkItem(&st, done->event, nullptr, &item));
  EXPECT_EQ(nullptr, item);
  EXPECT_EQ(0u, done->event->itemsCollected);

  ASSERT_EQ(1, dispAddHT(&st, task_, d));
  ASSERT_TRUE(eventually([&] { return isPosted(done->sem) == 1; }));
  ASSERT_EQ(1, dispGetCompletedHTWorkItem(&st, done->event, nullptr, &item));
  ASSERT_NE(nullptr, item);
  EXPECT_EQ(0, std::memcmp(item->eye, "DSWE", 4));
  EXPECT_STREQ("ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", item->name);  // 31 characters kept
  EXPECT_EQ(0u, item->status.usGenRC);
  EXPECT_EQ(0x7FFFu, item->status.usFlags);
  EXPECT_NE(0u, item->startedClock);
  EXPECT_EQ(1u, done->event->itemsCollected);
  // The helper raises its count after the post that let the item be collected, so the new value
  // may appear a little later.
  EXPECT_TRUE(eventually([&] { return ld(helperAt(d, 0)->itemsCompleted) == 1; }));
  ASSERT_EQ(1, dispDestroyHTWorkItem(&st, nullptr, task_, item));
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
}

// A thousand items over four helpers in a running loop: each is run and collected once.
TEST_F(Helpers, ThousandItemsOverFourHelpersAreEachCollectedOnce) {
  constexpr int kItems = 1000;
  StatusBlock st{};
  DISP* d = createDispatcherWithHTs(&st, task_, 8, 2000, 4);
  ASSERT_NE(nullptr, d);
  std::set<std::string> collected;
  int duplicates = 0;
  // Declared before the call because the routine captures the pointer by reference; it is assigned
  // before the dispatcher loop first runs the routine.
  Scripted* done = nullptr;
  done = add(d, "DONE", 1, [&](StatusBlock* s, EVTB* ev, TSK* t) -> uint16_t {
    // Reset before draining: an item finished during the loop below posts the semaphore again and
    // brings another run. Resetting afterwards could wipe out that post and leave the item
    // uncollected.
    reset(done);
    DSWE* item = nullptr;
    // One post may stand for several finished items, so the routine collects until none is left.
    while (dispGetCompletedHTWorkItem(s, ev, nullptr, &item) == 1 && item != nullptr) {
      // Names run from item-0000 to item-0999 without repeats, so a failed insert means that an
      // item was collected twice.
      if (!collected.insert(item->name).second) ++duplicates;
      dispDestroyHTWorkItem(s, nullptr, t, item);
    }
    if (collected.size() == kItems) stop(d);
    return 1;
  });
  int created = 0;
  Scripted* feed = nullptr;
  feed = add(d, "FEED", 1, [&](StatusBlock* s, EVTB* ev, TSK* t) -> uint16_t {
    // At most 50 items a run, so 1000 items take 20 runs. The semaphore stays posted until the
    // last of them, which makes the loop come back.
    for (int k = 0; k < 50 && created < kItems; ++k, ++created) {
      char name[32];
      std::snprintf(name, sizeof name, "item-%04d", created);
      EXPECT_EQ(1, dispCreateHTWorkItem(
                       s, ev, t,
                       [](StatusBlock*, EVTB*, TSK* copy) -> uint16_t {
                         // The fourth letter is H in a helper's copy, whose eye is TSKH, so the
                         // item checks that it was handed the copy.
                         return copy->eye[3] == 'H' ? 1 : 0;
                       },
                       done->event, name));
    }
    if (created == kItems) reset(feed);
    return 1;
  });
  // Every helper at its first wait for work: from then on no creation waits for any.
  for (int k = 0; k < 4; ++k) {
    ASSERT_TRUE(eventually([&] { return ld(helperAt(d, k)->waiting) != 0; }));
  }
  post(feed);
  EXPECT_EQ(1, Dispatcher(&st, d, nullptr, task_));
  EXPECT_EQ(size_t{kItems}, collected.size());
  EXPECT_EQ(0, duplicates);
  // Creation is counted on the event whose routine creates the items and collection on the
  // completion event, so the two totals sit on different events.
  EXPECT_EQ(uint64_t{kItems}, feed->event->itemsCreated);
  EXPECT_EQ(uint64_t{kItems}, done->event->itemsCollected);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(0u, ld(helperAt(d, k)->waitSteps));  // sleeping helpers are posted at once
  // A helper counts its item after the post that lets it be collected.
  EXPECT_TRUE(eventually([&] {
    uint64_t completed = 0;
    for (int k = 0; k < 4; ++k) completed += ld(helperAt(d, k)->itemsCompleted);
    return completed == uint64_t{kItems};
  }));
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
  EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore_; }));
}

// Destruction with busy helpers and queued items: every thread ends and every block goes.
TEST_F(Helpers, DestroyUnderLoadLeavesNoThreadAndNoBlock) {
  StatusBlock st{};
  const uint64_t inUse = poolInUse();
  DISP* d = createDispatcherWithHTs(&st, task_, 8, 10, 4);
  ASSERT_NE(nullptr, d);
  // Four more threads than the baseline show that all helpers have started before the load begins.
  EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore_ + 4; }));
  Scripted* done = add(d, "DONE", 1);
  for (int k = 0; k < 200; ++k) {
    ASSERT_EQ(1, dispCreateHTWorkItem(
                     &st, done->event, task_,
                     [](StatusBlock*, EVTB*, TSK*) -> uint16_t {
                       // At 200 microseconds an item, four helpers need at least 10 milliseconds
                       // for all 200.
                       std::this_thread::sleep_for(std::chrono::microseconds(200));
                       return 1;
                     },
                     done->event, "LOAD"));
  }
  ASSERT_TRUE(eventually([&] {
    uint64_t completed = 0;
    for (int k = 0; k < 4; ++k) completed += ld(helperAt(d, k)->itemsCompleted);
    return completed > 10;
  }));
  // Destroyed while the helpers work through the queue; the items still queued go with it.
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
  EXPECT_EQ(nullptr, d);
  EXPECT_EQ(nullptr, task_->dispatcher);
  EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore_; }));
  DSWE* item = nullptr;
  // Items that finished but were not collected still hang on the completion event and outlive the
  // dispatcher. They have to be destroyed here for the pool to return to its starting level.
  while (dispGetCompletedHTWorkItem(&st, done->event, nullptr, &item) == 1 && item != nullptr)
    dispDestroyHTWorkItem(&st, nullptr, task_, item);
  // Registered blocks outlive their dispatcher: the program lets its own go.
  StatusBlock fs;
  ASSERT_EQ(1, ASMemFree(&fs, done->event));
  // Cleared so that the freed block can no longer be reached through the script entry.
  done->event = nullptr;
  EXPECT_EQ(inUse, poolInUse());
}

TEST_F(Helpers, TaskWakeUpEndsEveryWaitingHelper) {
  def_.traceLevel = 8;
  StatusBlock st{};
  DISP* d = createDispatcherWithHTs(&st, task_, 4, 10, 2);
  ASSERT_NE(nullptr, d);
  // Both helpers must be waiting before the semaphore is cleared, since the test is about ending
  // that wait.
  ASSERT_TRUE(eventually([&] { return allAsleep(d); }));
  testing::internal::CaptureStderr();
  // One clear is enough for both helpers, as their task copies carry the same semaphore.
  SemClear(&task_->wakeupSem);
  const bool ended = eventually(
      [&] { return ld(helperAt(d, 0)->endClock) != 0 && ld(helperAt(d, 1)->endClock) != 0; });
  // Fetched before the assertion on ended, so that capturing stops even if the helpers did not end
  // in time.
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_NE(std::string::npos, err.find("Unable to pause SRB"));
  EXPECT_NE(std::string::npos, err.find("000C001A"));
  EXPECT_EQ(1, ld(helperAt(d, 0)->stopFlag));
  stop(d);
  setBound_(1);  // ended helpers are released without waiting
  // An ended helper stays on the queue until it is removed, and a call removes one, hence two
  // calls.
  ASSERT_EQ(1, dispRemHT(&st, task_, d));
  ASSERT_EQ(1, dispRemHT(&st, task_, d));
  EXPECT_EQ(0u, d->helpers.count);
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
  // Sets the task's semaphore again after the clear above, so the wake-up does not stay in force
  // for what follows.
  SemSet(&task_->wakeupSem, nullptr);
  EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore_; }));
}

// A helper started while the task is asked to stop: whichever signal the start sees first,
// the helper ends and nothing it used is freed under it (the sanitizers watch that).
TEST_F(Helpers, HelperStartedDuringTheTaskWakeUpEndsCleanly) {
  StatusBlock st{};
  DISP* d = createDispatcherWithHTs(&st, task_, 4, 10, 0);
  ASSERT_NE(nullptr, d);
  SemClear(&task_->wakeupSem);
  const uint16_t rc = dispAddHT(&st, task_, d);
  // Either outcome is valid. A start that succeeded must end by itself because of the wake-up, and
  // a failed one must leave nothing on the queue.
  if (rc == 1) {
    EXPECT_TRUE(eventually([&] { return ld(helperAt(d, 0)->endClock) != 0; }));
  } else {
    EXPECT_EQ(0u, d->helpers.count);
  }
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
  SemSet(&task_->wakeupSem, nullptr);
  EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore_; }));
}

// A helper that does not end within the bound is detached and kept on the queue; once it
// ends, the next removal releases it.
TEST_F(Helpers, HelperThatDoesNotEndIsKeptUntilItDoes) {
  setBound_(50);
  StatusBlock st{};
  DISP* d = createDispatcherWithHTs(&st, task_, 4, 10, 1);
  ASSERT_NE(nullptr, d);
  ASSERT_TRUE(eventually([&] { return allAsleep(d); }));
  // The work routine is passed as a plain function pointer, so its lambda cannot capture; static
  // flags are how it and the test reach each other.
  static std::atomic<bool> release;
  static std::atomic<bool> running;
  // Statics keep their values when the test is repeated in one process, so both are set anew.
  release = false;
  running = false;
  Scripted* done = add(d, "DONE", 1);
  ASSERT_EQ(1, dispCreateHTWorkItem(
                   &st, done->event, task_,
                   [](StatusBlock*, EVTB*, TSK*) -> uint16_t {
                     running = true;
                     while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                     return 1;
                   },
                   done->event, "STUCK"));
  ASSERT_TRUE(eventually([&] { return running.load(); }));
  D_HT* h = helperAt(d, 0);
  SemSet(&h->workSemaphore, nullptr);  // as if nobody had posted it meanwhile
  stop(d);
  // The call succeeds although the helper is still running: after the bound of 50 it gives up
  // waiting, detaches the thread and leaves the block queued.
  ASSERT_EQ(1, dispRemHT(&st, task_, d));
  EXPECT_EQ(1u, d->helpers.count);  // kept, detached
  EXPECT_EQ(0u, ld(h->endClock));
  // A zero handle marks the thread as detached, so the later removal must rely on endClock and not
  // on a join.
  EXPECT_EQ(0u, h->threadHandle);
  EXPECT_EQ(1, ld(h->stopFlag));
  release = true;
  // h remains valid here because the helper's block stayed on the queue.
  ASSERT_TRUE(eventually([&] { return ld(h->endClock) != 0; }));
  ASSERT_EQ(1, dispRemHT(&st, task_, d));
  EXPECT_EQ(0u, d->helpers.count);
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
  EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore_; }));
}

// An owned event named by a queued item is kept when it is removed, so that the helper that
// runs the item later still reaches it.
TEST_F(Helpers, RemovedEventNamedByAQueuedItemIsKept) {
  StatusBlock st{};
  // With no helper yet, the item below is sure to be still queued when its owner event is removed.
  DISP* d = createDispatcherWithHTs(&st, task_, 4, 10, 0);
  Scripted* owner = add(d, "OWNER", 1);
  Scripted* done = add(d, "DONE", 1);
  ASSERT_EQ(1, dispCreateHTWorkItem(
                   &st, owner->event, task_,
                   [](StatusBlock*, EVTB* o, TSK*) -> uint16_t {
                     return std::memcmp(o->eye, "EVTB", 4) == 0 ? 1 : 0;
                   },
                   done->event, "NAMES OWNER"));
  EVTB* kept = owner->event;
  EVTB* ref = kept;
  stop(d);
  ASSERT_EQ(1, remEvent(&st, d, kept->slot, &ref));
  // Removal clears the caller's pointer, while the block itself survives; kept still points to it.
  EXPECT_EQ(nullptr, ref);
  EXPECT_EQ(2, kept->freePending);
  // Takes back the stop made for the removal, so the helper added next meets a dispatcher that is
  // running again.
  __atomic_store_n(&d->stopCount, 0, __ATOMIC_RELEASE);
  ASSERT_EQ(1, dispAddHT(&st, task_, d));
  ASSERT_TRUE(eventually([&] { return isPosted(done->sem) == 1; }));
  DSWE* item = nullptr;
  ASSERT_EQ(1, dispGetCompletedHTWorkItem(&st, done->event, nullptr, &item));
  ASSERT_NE(nullptr, item);
  EXPECT_EQ(kept, item->owner);
  dispDestroyHTWorkItem(&st, nullptr, task_, item);
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
  StatusBlock fs;
  ASMemFree(&fs, kept);  // the test lets the kept block go
}

// The stack size can be asked only from inside the thread, so the item measures it there and
// returns it in its status, which the test reads after collection.
TEST_F(Helpers, HelpersRunOnAStackOfAtLeastOneMebibyte) {
  StatusBlock st{};
  DISP* d = createDispatcherWithHTs(&st, task_, 4, 10, 1);
  Scripted* done = add(d, "DONE", 1);
  ASSERT_EQ(1, dispCreateHTWorkItem(
                   &st, done->event, task_,
                   [](StatusBlock* s, EVTB*, TSK*) -> uint16_t {
                     pthread_attr_t attr;
                     // If the query fails, the size remains 0 and the comparison below fails.
                     size_t size = 0;
                     if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                       pthread_attr_getstacksize(&attr, &size);
                       pthread_attr_destroy(&attr);
                     }
                     // In kibibytes, to fit the 32-bit status word; 1024 is one mebibyte.
                     s->ulData[0] = static_cast<uint32_t>(size / 1024);
                     return 1;
                   },
                   done->event, "STACK"));
  ASSERT_TRUE(eventually([&] { return isPosted(done->sem) == 1; }));
  DSWE* item = nullptr;
  ASSERT_EQ(1, dispGetCompletedHTWorkItem(&st, done->event, nullptr, &item));
  ASSERT_NE(nullptr, item);
  EXPECT_GE(item->status.ulData[0], 1024u);
  dispDestroyHTWorkItem(&st, nullptr, task_, item);
  ASSERT_EQ(1, destroyDispatcher(&st, &d));
}

TEST_F(Helpers, ServicesLibraryNamesLoadTheLibraryItself) {
  for (const char* name : {"ZUKVHS", "ZUKVHS111"}) {
    uint64_t module = 0;
    ASSERT_EQ(1, fpLoadModule(&module, name)) << name;
    void* entry = nullptr;
    ASSERT_EQ(1, fpMapEntryPoint(module, 1, "dispHTFn", &entry));
    // Equal addresses prove that the name led back to the library already in the process and did
    // not load a second copy.
    EXPECT_EQ(reinterpret_cast<void*>(&dispHTFn), entry);
    EXPECT_EQ(1, fpFreeModule(module));
  }
}

// All eleven names must give one address, and calling through each shows that it takes no
// arguments and simply returns.
TEST_F(Helpers, TheDoNothingRoutineHasElevenNames) {
  void (*names[])(void) = {dummyHTFn,    GetTime,     MapDate,   MapTime,
                           OpCancelTask, OpCompress,  OpFlush,   OpRefresh,
                           OpRefreshDir, OpStartTask, OpStopTask};
  for (auto f : names) {
    EXPECT_EQ(reinterpret_cast<void*>(&dummyHTFn), reinterpret_cast<void*>(f));
    f();
  }
}

}  // namespace
