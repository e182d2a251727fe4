// Task control: starts by entry address and by module name, the task contract, the task scan,
// quiesce, stop, stop-all (with kept tasks) and server-task stops by priority, and the
// cooperative handling of tasks that do not start or do not end in time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zuk_cvt.h"
#include "zuk_storage.h"
#include "zuk_task.h"

namespace {

// What a test task does, chosen through the element's user parameter.
struct Behaviour {
  bool postStarted = true;
  // Checked first in testTask, so postStarted has no effect when this is set.
  bool postEndedEarly = false;       // ends at once without posting started
  std::atomic<bool> ignoreStop{false};  // keeps running until released
  std::atomic<bool> release{false};
  // Result of the task's own scan, stored before any semaphore is posted; once a start has
  // returned 1, a test can compare it with the element it got back.
  std::atomic<TSK*> scanned{nullptr};
  // Set before endedSem is posted, so a stop that waited for that post finds it true. Tasks that
  // ignore a stop post nothing, and tests poll this flag instead.
  std::atomic<bool> ended{false};
  // Shared by several tasks to record the order in which they leave. Null means no recording; when
  // it is set, orderLock must be set too, because testTask dereferences it unchecked.
  std::vector<std::string>* stopOrder = nullptr;
  std::mutex* orderLock = nullptr;
};

// Entry point of the test threads. It receives its own TSK and finds its Behaviour through
// userParm, which holds a plain address, so the Behaviour must outlive the thread's use of it.
void testTask(void* arg) {
  TSK* self = static_cast<TSK*>(arg);
  VHMainLineInit(self, "testTask");
  auto* b = reinterpret_cast<Behaviour*>(self->userParm);
  b->scanned = VHGet_pMyTaskElement_TaskQScan();
  // Leaves without posting startedSem, so the starter sees an end but no start. The branch has no
  // return of its own and counts on DetachSelf not coming back.
  if (b->postEndedEarly) {
    b->ended = true;
    SemClear(&self->endedSem);
    DetachSelf(self);
  }
  // The state is set before startedSem is posted, so a starter woken by the post already sees an
  // active task. The quiesce and display tests read state 1 right after a start.
  ZukTaskSetState(self, TSK_STATE_ACTIVE);
  if (b->postStarted) SemClear(&self->startedSem);
  // The comparison includes TSK_STATE_QUIESCE, so a quiesced task keeps looping and only a higher
  // state ends it. With ignoreStop set, the state no longer matters and release alone ends the
  // loop.
  while (ZukTaskState(self) <= TSK_STATE_QUIESCE || (b->ignoreStop && !b->release)) {
    // Tests set release without posting wakeupSem, so this wait has to be a bounded one for the
    // loop to notice the flag.
    EventWait(20, &self->wakeupSem);
  }
  // Recorded before endedSem is posted: a controller that waits for one task before asking the
  // next then gets the names in the order of its stops. The lock covers tasks that leave at the
  // same time.
  if (b->stopOrder != nullptr) {
    std::lock_guard<std::mutex> g(*b->orderLock);
    b->stopOrder->push_back(self->taskName);
  }
  b->ended = true;
  // A task that ignores stops leaves endedSem unposted even after its release, so a stop or a
  // timed-out start cannot see it end.
  if (!b->ignoreStop) SemClear(&self->endedSem);
  DetachSelf(self);
}

// Each test gets a fresh vector table whose anchor slot is the one shared root of all tasks. The
// tests start tasks through it, then compare the queue, the user count and the Behaviour flags.
class Tasks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
    VHCurrentGTID(&st_, &me_);
  }
  // Tasks go first, because anchor() reads CTABLE and the slot disappears with the table. The
  // result is ignored: stopAllTsks returns 0 when a test has left no anchor. Entries whose number3
  // is 0 would be kept here, so tests must deal with those themselves.
  void TearDown() override {
    stopAllTsks(&st_, &me_, anchor(), 2000);
    VHUnLoadVectorTable(&st_, &CTABLE, nullptr);
  }
  // Yields the address of the slot, not its content, so that the task calls can create the anchor
  // in it and set it back to null.
  TSA** anchor() { return reinterpret_cast<TSA**>(&CTABLE->slot[CVT_SLOT_TASK_ANCHOR]); }

  // The default third number of 1 marks the task as one that stopAllTsks may stop; 0 would keep
  // it. The started element points to the caller's SIE, so the returned value must be stored where
  // it outlives the task.
  SIE makeSie(const char* task, const char* service, uint64_t third = 1) {
    SIE s{};
    std::memcpy(s.eye, "SIE", 4);
    std::snprintf(s.taskName, sizeof s.taskName, "%s", task);
    std::snprintf(s.serviceName, sizeof s.serviceName, "%s", service);
    s.number3 = third;
    s.sessionCount = 2;
    return s;
  }
  int start(SIE* sie, Behaviour* b, TSK** out, uint64_t wait = 100) {
    return startTsk(&st_, &me_, anchor(), out, &entry_, wait, reinterpret_cast<uint64_t>(b), sie,
                    "lcl/CLILOG", 0);
  }
  // A missing anchor reads as 0, so a check for 0 holds both when the anchor was freed and when it
  // stays with nothing in it.
  uint64_t users() { return *anchor() ? (*anchor())->users : 0; }
  uint64_t queued() { return *anchor() ? (*anchor())->queue.count : 0; }

  StatusBlock st_{};
  GTID me_{};
  // The start calls take the address of a word. Here the word holds a code address; the module
  // tests put a pointer to a name in the same place.
  uint64_t entry_ = reinterpret_cast<uint64_t>(&testTask);
};

TEST_F(Tasks, StartByEntryFollowsTheTaskContract) {
  Behaviour b;
  SIE sie = makeSie("tsk1", "SVC1");
  TSK* t = nullptr;
  ASSERT_EQ(1, start(&sie, &b, &t));
  ASSERT_NE(nullptr, t);
  EXPECT_STREQ("TSK", t->eye);
  EXPECT_STREQ("tsk1", t->taskName);
  EXPECT_STREQ("SVC1", t->serviceName);
  EXPECT_STREQ("lcl/CLILOG", t->address);
  // One user from the start on, so a single stopTsk is enough to end the task.
  EXPECT_EQ(1u, t->usage);
  EXPECT_EQ(2u, t->sessionCount);
  EXPECT_EQ(&sie, t->sie);
  EXPECT_EQ(nullptr, t->parent);  // started from a thread that is no task
  EXPECT_EQ(1, isPosted(t->startedSem));
  // No race with the task's thread: it stored this value before it posted startedSem, which was
  // checked just above.
  EXPECT_EQ(t, b.scanned.load());  // the task finds its own element
  EXPECT_NE(t->gtid.task, me_.task);
  EXPECT_NE(0u, t->threadHandle);
  EXPECT_EQ(1u, countTsks(&st_, &me_, anchor(), "SVC1"));
  EXPECT_EQ(0u, countTsks(&st_, &me_, anchor(), "svc1"));  // exact, case included
  EXPECT_EQ(nullptr, VHGet_pMyTaskElement_TaskQScan());   // this thread is no task

  // Success also clears the caller's pointer, since the element may no longer be used after the
  // stop.
  ASSERT_EQ(1, stopTsk(&st_, &me_, anchor(), &t, 2000));
  EXPECT_EQ(nullptr, t);
  EXPECT_TRUE(b.ended);
  EXPECT_EQ(0u, countTsks(&st_, &me_, anchor(), "SVC1"));
  EXPECT_EQ(0u, users());
  EXPECT_NE(nullptr, *anchor());  // stopTsk never frees the anchor
}

TEST_F(Tasks, StartByModuleName) {
  // The logger module follows the task contract; it is found beside the library.
  const char* name = "zuklog";
  // The word holds the address of the name, not of code, and it is the word's own address that is
  // passed on.
  uint64_t word = reinterpret_cast<uint64_t>(name);
  SIE sie = makeSie("zuklog", "CLILOG");
  TSK* t = nullptr;
  ASSERT_EQ(1, startTsk(&st_, &me_, anchor(), &t, &word, 100, 0, &sie, "lcl/CLILOG", 0));
  EXPECT_EQ(1u, countTsks(&st_, &me_, anchor(), "CLILOG"));
  ASSERT_EQ(1, stopTsk(&st_, &me_, anchor(), &t, 5000));
  EXPECT_EQ(0u, countTsks(&st_, &me_, anchor(), "CLILOG"));
}

TEST_F(Tasks, UnknownModuleFailsWithoutAThread) {
  const char* name = "no_such_module_zz";
  uint64_t word = reinterpret_cast<uint64_t>(name);
  SIE sie = makeSie("x", "X");
  // A non-null start value proves that the failing call clears the output itself.
  TSK* t = reinterpret_cast<TSK*>(1);
  EXPECT_EQ(0, startTsk(&st_, &me_, anchor(), &t, &word, 10, 0, &sie, "lcl/X", 0));
  EXPECT_EQ(nullptr, t);
  EXPECT_EQ(12, st_.usGenRC);
  EXPECT_EQ(0x589Au, st_.SpcRC);
  EXPECT_EQ(0u, queued());
  EXPECT_EQ(0u, users());
}

TEST_F(Tasks, TaskThatEndsBeforeStartingLeavesQueueAndCountAsBefore) {
  // A second task that stays up keeps the queue from being empty, so cleanup that removes the
  // wrong element or lowers the count twice shows up as a difference.
  Behaviour keep;
  SIE s1 = makeSie("keep", "KEEP");
  TSK* k = nullptr;
  ASSERT_EQ(1, start(&s1, &keep, &k));
  uint64_t usersBefore = users(), queuedBefore = queued();

  Behaviour b;
  b.postEndedEarly = true;
  SIE sie = makeSie("early", "EARLY");
  TSK* t = nullptr;
  EXPECT_EQ(0, start(&sie, &b, &t));
  EXPECT_EQ(nullptr, t);
  EXPECT_TRUE(b.ended);
  EXPECT_EQ(usersBefore, users());
  EXPECT_EQ(queuedBefore, queued());
  ASSERT_EQ(1, stopTsk(&st_, &me_, anchor(), &k, 2000));
}

TEST_F(Tasks, StartThatTimesOutStopsTheTaskCooperatively) {
  Behaviour b;
  b.postStarted = false;  // never signals, but honours a stop request
  SIE sie = makeSie("slow", "SLOW");
  TSK* t = nullptr;
  // The element is gone from the caller's view even though the thread did run: the failed start
  // returns 0, clears t and takes back both its queue entry and its user count.
  EXPECT_EQ(0, start(&sie, &b, &t, 1));  // 100 ms
  EXPECT_EQ(nullptr, t);
  EXPECT_TRUE(b.ended);  // the start asked it to stop and waited for it
  EXPECT_EQ(0u, queued());
  EXPECT_EQ(0u, users());
}

TEST_F(Tasks, StartThatTimesOutKeepsTheElementOfATaskThatGoesOn) {
  Behaviour b;
  b.postStarted = false;
  b.ignoreStop = true;
  SIE sie = makeSie("stuck", "STUCK");
  TSK* t = nullptr;
  EXPECT_EQ(0, start(&sie, &b, &t, 1));
  EXPECT_EQ(nullptr, t);
  EXPECT_FALSE(b.ended);  // still running: its element must still be valid
  EXPECT_EQ(0u, queued());
  EXPECT_EQ(0u, users());
  // Must happen before b and sie leave scope, because the running thread still uses them. The poll
  // below allows up to 500 rounds of 10 ms, about 5 seconds, and is needed since this task posts
  // no endedSem.
  b.release = true;  // the task reads and writes its element until it leaves
  for (int i = 0; i < 500 && !b.ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(b.ended);
}

TEST_F(Tasks, StopWithUsageTwoOnlyLowersTheCount) {
  Behaviour b;
  SIE sie = makeSie("two", "TWO");
  TSK* t = nullptr;
  ASSERT_EQ(1, start(&sie, &b, &t));
  // Stands in for a second user. The first stop takes 2 to 1 and leaves pointer and task alone;
  // the second finds the last user, ends the task and clears the pointer.
  t->usage = 2;
  // The stops work on a copy, so t still reaches the element for the check of its count after the
  // first one.
  TSK* copy = t;
  EXPECT_EQ(1, stopTsk(&st_, &me_, anchor(), &copy, 2000));
  EXPECT_EQ(t, copy);
  EXPECT_EQ(1u, t->usage);
  EXPECT_FALSE(b.ended);
  EXPECT_EQ(1, stopTsk(&st_, &me_, anchor(), &copy, 2000));
  EXPECT_EQ(nullptr, copy);
  EXPECT_TRUE(b.ended);
}

TEST_F(Tasks, StopWithUsageZeroStopsInsteadOfWrapping) {
  Behaviour b;
  SIE sie = makeSie("zero", "ZERO");
  TSK* t = nullptr;
  ASSERT_EQ(1, start(&sie, &b, &t));
  // Lowering an unsigned 0 would give a huge count that looks like many remaining users, and the
  // task would go on running. The stop has to treat 0 like the last user.
  t->usage = 0;
  EXPECT_EQ(1, stopTsk(&st_, &me_, anchor(), &t, 2000));
  EXPECT_EQ(nullptr, t);
  EXPECT_TRUE(b.ended);
}

TEST_F(Tasks, StopOfATaskThatDoesNotEndKeepsItsElement) {
  Behaviour b;
  b.ignoreStop = true;
  SIE sie = makeSie("deaf", "DEAF");
  TSK* t = nullptr;
  ASSERT_EQ(1, start(&sie, &b, &t));
  // The stop gives up after its short wait but still reports 1, clears the pointer and lowers the
  // user count. Only the element's memory stays, for the thread that is still on it.
  EXPECT_EQ(1, stopTsk(&st_, &me_, anchor(), &t, 50));
  EXPECT_EQ(nullptr, t);
  EXPECT_EQ(0u, users());
  EXPECT_FALSE(b.ended);
  b.release = true;  // it still runs on its element; it must not have been freed
  for (int i = 0; i < 500 && !b.ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(b.ended);
}

TEST_F(Tasks, QuiesceAsksButDoesNotEnd) {
  Behaviour b;
  SIE sie = makeSie("q", "Q");
  TSK* t = nullptr;
  ASSERT_EQ(1, start(&sie, &b, &t));
  EXPECT_EQ(1, quiesceTsk(&st_, &me_, anchor(), &t));
  // 100 is the quiesce state, the highest one at which testTask keeps looping, hence the task has
  // not ended.
  EXPECT_EQ(100u, ZukTaskState(t));
  EXPECT_FALSE(b.ended);
  t->usage = 0;
  // Back to active, so that a second quiesce that wrongly acted on a count of 0 would show as 100
  // again.
  ZukTaskSetState(t, TSK_STATE_ACTIVE);
  EXPECT_EQ(1, quiesceTsk(&st_, &me_, anchor(), &t));  // count 0: nothing is done
  EXPECT_EQ(1u, ZukTaskState(t));
  t->usage = 1;
  EXPECT_EQ(1, stopTsk(&st_, &me_, anchor(), &t, 2000));
}

// stopAllTsks looks at every element once: tasks whose entry's third number is 0 stay, all
// others stop, whatever their order in the queue.
TEST_F(Tasks, StopAllStopsEveryTaskThatMustStop) {
  struct Case {
    std::vector<uint64_t> thirds;
  };
  // The orders matter: a kept entry in front, behind or between the others shows whether the walk
  // goes on correctly after both keeping and removing an element. The last case keeps none.
  for (const Case& c : {Case{{1, 0}}, Case{{0, 1}}, Case{{1, 0, 1}}, Case{{0, 1, 0, 1}}, Case{{1, 1}}}) {
    std::vector<SIE> sies;
    // Held by pointer because each thread keeps its Behaviour's address, and the atomics in it can
    // be neither copied nor moved when the vector grows.
    std::vector<std::unique_ptr<Behaviour>> bs;
    // Running tasks point into this vector. Without the reservation a later push_back could move
    // the entries and leave those pointers dangling.
    sies.reserve(c.thirds.size());
    for (size_t i = 0; i < c.thirds.size(); ++i) {
      sies.push_back(makeSie(("t" + std::to_string(i)).c_str(), "ALL", c.thirds[i]));
      bs.push_back(std::make_unique<Behaviour>());
      TSK* t = nullptr;
      ASSERT_EQ(1, start(&sies[i], bs[i].get(), &t));
    }
    ASSERT_EQ(1, stopAllTsks(&st_, &me_, anchor(), 2000));
    size_t kept = 0;
    for (size_t i = 0; i < c.thirds.size(); ++i) {
      EXPECT_EQ(c.thirds[i] != 0, bs[i]->ended.load()) << "case entry " << i;
      if (c.thirds[i] == 0) ++kept;
    }
    if (kept == 0) {
      EXPECT_EQ(nullptr, *anchor());  // every task stopped: users reached 0, the anchor goes
      continue;
    }
    ASSERT_NE(nullptr, *anchor());
    EXPECT_EQ(kept, queued());
    // Release the kept ones for the next case.
    for (auto& s : sies) s.number3 = 1;
    // Works because the elements refer to these same entries: the stop sees the changed number3
    // rather than the value at the start.
    ASSERT_EQ(1, stopAllTsks(&st_, &me_, anchor(), 2000));
    EXPECT_EQ(nullptr, *anchor());  // users reached 0: the anchor goes
  }
}

TEST_F(Tasks, StopAllServerTasksByPriority) {
  std::vector<std::string> order;
  std::mutex orderLock;
  struct Def {
    const char* name;
    uint32_t prio;
  };
  // Neither sorted by priority nor free of ties: the two entries of priority 7 show that equal
  // priorities stop in the order they were started.
  std::vector<Def> defs = {{"p3", 3}, {"p7a", 7}, {"p0", 0}, {"p7b", 7}};
  // Sized once up front, as each element keeps the address of its definition.
  std::vector<ServiceDefinition> sds(defs.size());
  std::vector<std::unique_ptr<Behaviour>> bs;
  for (size_t i = 0; i < defs.size(); ++i) {
    std::snprintf(sds[i].taskName, sizeof sds[i].taskName, "%s", defs[i].name);
    std::snprintf(sds[i].serviceName, sizeof sds[i].serviceName, "SRV");
    sds[i].priority = defs[i].prio;
    bs.push_back(std::make_unique<Behaviour>());
    bs[i]->stopOrder = &order;
    bs[i]->orderLock = &orderLock;
    TSK* t = nullptr;
    // Static, so one record serves all four starts and stays valid after each round of the loop.
    // Its address must come back in serverRecord, and serverWord must point 112 bytes into it.
    alignas(8) static uint8_t server[256];  // the server program's server-wide record
    ASSERT_EQ(1, startNew(&st_, &me_, anchor(), &t, &entry_, 100,
                          reinterpret_cast<uint64_t>(bs[i].get()), server, &sds[i], "lcl/SRV", 0,
                          TSK_FLAGS1_SERVER));
    EXPECT_EQ(TSK_FLAGS1_SERVER, t->Flags1);
    EXPECT_EQ(&sds[i], t->serviceDef);
    EXPECT_EQ(reinterpret_cast<uint64_t>(server), t->serverRecord);
    EXPECT_EQ(reinterpret_cast<uint64_t>(server) + 112, t->serverWord);
  }
  ASSERT_EQ(1, stopAllServerTsks(&st_, &me_, anchor(), 2000));
  EXPECT_EQ((std::vector<std::string>{"p7a", "p7b", "p3"}), order);
  EXPECT_FALSE(bs[2]->ended);  // priority 0 is never chosen
  EXPECT_EQ(1u, queued());
  // Nothing left to choose: 0.
  EXPECT_EQ(0, stopAllServerTsks(&st_, &me_, anchor(), 2000));
  TSA* a = *anchor();
  // The one element left is p0, which the stop by priority passes over, so it is taken from the
  // queue and stopped directly.
  TSK* last = reinterpret_cast<TSK*>(a->queue.first);
  ASSERT_EQ(1, stopTsk(&st_, &me_, anchor(), &last, 2000));
}

TEST_F(Tasks, ControllerElementIsTheCallingThread) {
  ASSERT_EQ(1, createTaskAnchor(&st_, &me_, anchor()));
  EXPECT_EQ(0, createTaskAnchor(&st_, &me_, anchor()));  // exists already
  EXPECT_EQ(0x589Au, st_.SpcRC);
  ServiceDefinition def{};
  std::snprintf(def.taskName, sizeof def.taskName, "cntl");
  std::snprintf(def.serviceName, sizeof def.serviceName, "CNTL");
  TSK* t = nullptr;
  // The controller element joins the queue but does not count as a user, so the number must be the
  // same afterwards.
  uint64_t usersBefore = users();
  ASSERT_EQ(1, createControllerTaskElement(&st_, &me_, anchor(), &t, 0, nullptr, &def, 0));
  EXPECT_EQ(TSK_FLAGS1_CONTROLLER, t->Flags1);
  EXPECT_EQ(usersBefore, users());
  EXPECT_EQ(t, VHGet_pMyTaskElement_TaskQScan());
  // A task started by the controller has it as parent.
  Behaviour b;
  SIE sie = makeSie("child", "CHILD");
  TSK* c = nullptr;
  ASSERT_EQ(1, start(&sie, &b, &c));
  EXPECT_EQ(t, c->parent);
  ASSERT_EQ(1, stopTsk(&st_, &me_, anchor(), &c, 2000));
  // The controller is the calling thread, so no other thread can be stopped or waited for and the
  // element is taken apart by hand. It leaves the queue first, so no scan can reach it while its
  // semaphores are closed and its memory is freed.
  AAremElement(&(*anchor())->queue, t);
  SemClose(&t->startedSem);
  SemClose(&t->wakeupSem);
  SemClose(&t->endedSem);
  ASMemFree(&st_, t);
}

TEST_F(Tasks, ScanReturnsNullWhenTheLockCannotBeTaken) {
  Behaviour b;
  SIE sie = makeSie("s", "S");
  TSK* t = nullptr;
  ASSERT_EQ(1, start(&sie, &b, &t));
  TSA* a = *anchor();
  std::atomic<TSK*> seen{reinterpret_cast<TSK*>(1)};
  // Hold the anchor's lock: a scan from the task's thread must give up, not walk.
  ASSERT_EQ(1, SpinLock(&a->queue.lock, 1, ZUK_TRIES_FOREVER));
  GTID saved = t->gtid;
  StatusBlock ig;
  // The scan looks for the caller's GTID, so with this borrowed identity it would find t. A null
  // result can then only come from the lock being held.
  VHCurrentGTID(&ig, &t->gtid);  // make this thread look like the task
  seen = VHGet_pMyTaskElement_TaskQScan();
  SpinLock(&a->queue.lock, 0, 1);
  EXPECT_EQ(nullptr, seen.load());
  // The same scan succeeds once the lock is free, which confirms that the borrowed identity does
  // match.
  EXPECT_EQ(t, VHGet_pMyTaskElement_TaskQScan());
  // The element needs its real identity back before the stop deals with the thread.
  t->gtid = saved;
  ASSERT_EQ(1, stopTsk(&st_, &me_, anchor(), &t, 2000));
}

TEST_F(Tasks, RefusalsOfNullArguments) {
  TSK* t = nullptr;
  EXPECT_EQ(0, startTsk(&st_, &me_, nullptr, &t, &entry_, 1, 0, nullptr, "", 0));
  EXPECT_EQ(12, st_.usGenRC);
  EXPECT_EQ(0x589Au, st_.SpcRC);
  // The address is valid but the element pointer in it is null; the next call passes no address at
  // all. Both are refused.
  EXPECT_EQ(0, stopTsk(&st_, &me_, anchor(), &t, 10));
  EXPECT_EQ(0, stopTsk(&st_, &me_, nullptr, nullptr, 10));
  EXPECT_EQ(0, quiesceTsk(&st_, &me_, anchor(), nullptr));
  EXPECT_EQ(0, stopAllTsks(&st_, &me_, anchor(), 10));        // no anchor yet
  EXPECT_EQ(0, stopAllServerTsks(&st_, &me_, anchor(), 10));
  EXPECT_EQ(0, displayTsks(&st_, &me_, anchor()));
  EXPECT_EQ(0u, countTsks(&st_, &me_, anchor(), "X"));
  EXPECT_EQ(0, createControllerTaskElement(&st_, &me_, anchor(), &t, 0, nullptr, nullptr, 0));
}

TEST_F(Tasks, DisplayListsTheElements) {
  ASSERT_EQ(1, createTaskAnchor(&st_, &me_, anchor()));
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, displayTsks(&st_, &me_, anchor()));
  std::string empty = testing::internal::GetCapturedStdout();
  EXPECT_EQ("\nTask display START\n\n# of TASKS = 0!\n\nTask display END\n", empty);

  Behaviour b;
  SIE sie = makeSie("shown", "SHOWN");
  TSK* t = nullptr;
  ASSERT_EQ(1, start(&sie, &b, &t));
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, displayTsks(&st_, &me_, anchor()));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("\n# of TASKS = 1!\n"));
  // State 1 is active, the 2 sessions come from makeSie, and the parent is zero because the
  // starting thread is no task.
  EXPECT_NE(std::string::npos, out.find("\nTask START\nTask #1\nTask usage count <1>\nTask Name <shown>"
                                        "\nTask Service Name <SHOWN>\nTask state <1>"
                                        "\nTask # of sessions <2>\nTask Flags1 <00000000>"
                                        "\nTask pParent <00000000>\nTask END\n"));
  ASSERT_EQ(1, stopTsk(&st_, &me_, anchor(), &t, 2000));
}

TEST_F(Tasks, StartAndStopFromManyThreads) {
  constexpr int kThreads = 6, kRounds = 10;
  std::vector<std::thread> ths;
  std::atomic<int> failures{0};
  for (int i = 0; i < kThreads; ++i) {
    ths.emplace_back([&, i] {
      // Status block and identity belong to each thread, since the calls write into the status.
      // The anchor is what the threads share, and its first creation may be contested too.
      StatusBlock st;
      GTID me;
      VHCurrentGTID(&st, &me);
      for (int r = 0; r < kRounds; ++r) {
        Behaviour b;
        SIE sie = makeSie(("m" + std::to_string(i)).c_str(), "MANY");
        TSK* t = nullptr;
        // The stop is tried only after a successful start, and a round adds at most one failure.
        // In all, 6 threads times 10 rounds give 60 start and stop pairs.
        if (!startTsk(&st, &me, anchor(), &t, &entry_, 100, reinterpret_cast<uint64_t>(&b), &sie,
                      "lcl/CLILOG", 0) ||
            !stopTsk(&st, &me, anchor(), &t, 5000) || !b.ended)
          ++failures;
      }
    });
  }
  for (auto& t : ths) t.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(0u, queued());
  EXPECT_EQ(0u, users());
}

}  // namespace
