// Threads: starting entries with their argument and stack, task starts from an entry address
// or a module name with their started and ended signals and time-outs, and the two ways of
// letting a thread go (DetachThread forgets it, DetachSelf ends the calling thread) or waiting
// for its end.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "platform_test_util.h"
#include "pt_task.h"
#include "zuk_platform.h"

using zuk::test::Sem;

namespace {

constexpr uint32_t kLong = 30000;
constexpr uint64_t kWaitCount = 300;  // 30 s

// A task block of three semaphores, all set.
struct Task {
  Task() {
    SemOpenSet(&c.started);
    SemOpenSet(&c.release);
    SemOpenSet(&c.ended);
  }
  ~Task() {
    SemClose(&c.started);
    SemClose(&c.release);
    SemClose(&c.ended);
  }
  ThreadStartBlock block() {
    ThreadStartBlock b{};
    b.argument = reinterpret_cast<uint64_t>(&c);
    return b;
  }
  // AttachWaitThread with this block, the start word holding value, a wait of n x 100 ms.
  int start(uint64_t value, uint64_t n = kWaitCount) {
    ThreadStartBlock b = block();
    uint64_t startWord = value;
    return AttachWaitThread(&thread, &c.ended, &c.started, &n, &startWord, &b);
  }
  // Lets the task end and waits for its ended signal.
  bool releaseAndAwaitEnd() {
    SemClear(&c.release);
    return EventWait(kLong, &c.ended) == ZUK_WAIT_POSTED;
  }
  PtTaskControl c{};
  uint64_t thread = 0;
};

uint64_t wordOf(void (*entry)(void*)) { return reinterpret_cast<uint64_t>(entry); }
uint64_t wordOf(const char* name) { return reinterpret_cast<uint64_t>(name); }

void normalTask(void* arg) {
  auto* c = static_cast<PtTaskControl*>(arg);
  SemClear(&c->started);
  EventWait(ZUK_WAIT_FOREVER, &c->release);
  SemClear(&c->ended);
  DetachSelf(c);
}

void endsWithoutStarting(void* arg) {
  auto* c = static_cast<PtTaskControl*>(arg);
  SemClear(&c->ended);
  DetachSelf(c);
}

void neverSignalsUntilReleased(void* arg) {
  auto* c = static_cast<PtTaskControl*>(arg);
  EventWait(ZUK_WAIT_FOREVER, &c->release);
  SemClear(&c->ended);
}

struct StackProbe {
  uint64_t done;
  size_t stackSize;
  uint64_t argumentSeen;
};

void probeStack(void* arg) {
  auto* p = static_cast<StackProbe*>(arg);
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &p->stackSize);
    pthread_attr_destroy(&attr);
  }
  p->argumentSeen = reinterpret_cast<uint64_t>(arg);
  SemClear(&p->done);
}

TEST(Threads, AttachThreadRunsTheEntryWithItsArgumentOnABigStack) {
  StackProbe probe{};
  SemOpenSet(&probe.done);
  ThreadStartBlock block{};
  block.argument = reinterpret_cast<uint64_t>(&probe);
  uint64_t entry = wordOf(probeStack);
  uint64_t thread = 0;
  int dummy = 0;
  ASSERT_EQ(AttachThread(&thread, &dummy, &entry, &block), 1);
  EXPECT_GT(static_cast<int64_t>(thread), 0);
  ASSERT_EQ(EventWait(kLong, &probe.done), ZUK_WAIT_POSTED);
  EXPECT_GE(probe.stackSize, size_t{1} << 20);
  EXPECT_EQ(probe.argumentSeen, block.argument);
  SemClose(&probe.done);
}

TEST(Threads, AttachThreadRefusesNullArguments) {
  ThreadStartBlock block{};
  uint64_t entry = wordOf(probeStack), zero = 0, thread = 0;
  int dummy = 0;
  EXPECT_EQ(AttachThread(nullptr, &dummy, &entry, &block), 0);
  EXPECT_EQ(AttachThread(&thread, nullptr, &entry, &block), 0);
  EXPECT_EQ(AttachThread(&thread, &dummy, nullptr, &block), 0);
  EXPECT_EQ(AttachThread(&thread, &dummy, &entry, nullptr), 0);
  EXPECT_EQ(AttachThread(&thread, &dummy, &zero, &block), 0);
  EXPECT_EQ(thread, 0u);
}

TEST(Threads, TaskFromEntryAddressSignalsItsStart) {
  Task t;
  ASSERT_EQ(t.start(wordOf(normalTask)), 1);
  EXPECT_NE(t.thread, 0u);
  EXPECT_TRUE(t.releaseAndAwaitEnd());
}

TEST(Threads, TaskThatEndsWithoutStartingFailsAndLeavesEndedSet) {
  Task t;
  EXPECT_EQ(t.start(wordOf(endsWithoutStarting)), 0);
  EXPECT_EQ(isPosted(t.c.ended), 0);
  EXPECT_EQ(isPosted(t.c.started), 0);
}

TEST(Threads, TaskThatDoesNotSignalInTimeFails) {
  Task t;
  EXPECT_EQ(t.start(wordOf(neverSignalsUntilReleased), 1), 0);  // 100 ms
  EXPECT_EQ(isPosted(t.c.ended), 0);
  // The thread was not stopped: released, it runs to its end.
  EXPECT_TRUE(t.releaseAndAwaitEnd());
}

TEST(Threads, TaskFromModuleNameUsesItsFirstOrdinal) {
  if (!zuk::test::TestModulesFound()) GTEST_SKIP() << "the test modules are found through ctest (ZUK_TEST_BIN)";
  const std::string onHeap = "zukptmod";
  const char* literal = "zukptmod";
  for (const char* name : {onHeap.c_str(), literal}) {
    Task t;
    ASSERT_EQ(t.start(wordOf(name)), 1);
    EXPECT_TRUE(t.releaseAndAwaitEnd());
  }
}

// A module name placed among the code, as objects linked without a separate code segment
// keep their constants: it is still read as a name, never called.
__attribute__((section(".text.zukpt_name"), used)) const char kNameAmongCode[] = "zukptmod";

TEST(Threads, ModuleNameAmongCodeIsStillAName) {
  if (!zuk::test::TestModulesFound()) GTEST_SKIP() << "the test modules are found through ctest (ZUK_TEST_BIN)";
  Task t;
  ASSERT_EQ(t.start(wordOf(kNameAmongCode)), 1);
  EXPECT_TRUE(t.releaseAndAwaitEnd());
}

TEST(Threads, UnusableStartWordsStartNoThread) {
  Task t;
  ThreadStartBlock block = t.block();
  const char* names[] = {"zuknosuchmodule", "./zukptmod", ""};
  for (const char* name : names) {
    EXPECT_EQ(t.start(wordOf(name), 1), 0) << name;
    EXPECT_EQ(t.thread, 0u) << name;
  }
  // Neither code nor readable memory: refused without a fault.
  for (uint64_t wild : {uint64_t{0}, uint64_t{0x10}, uint64_t{0x7FFFFFFFF000}}) {
    EXPECT_EQ(t.start(wild, 1), 0);
    EXPECT_EQ(t.thread, 0u);
  }
  uint64_t entry = wordOf(normalTask), thread = 0, n = 1;
  EXPECT_EQ(AttachWaitThread(nullptr, &t.c.ended, &t.c.started, &n, &entry, &block), 0);
  EXPECT_EQ(AttachWaitThread(&thread, nullptr, &t.c.started, &n, &entry, &block), 0);
  EXPECT_EQ(AttachWaitThread(&thread, &t.c.ended, nullptr, &n, &entry, &block), 0);
  EXPECT_EQ(AttachWaitThread(&thread, &t.c.ended, &t.c.started, nullptr, &entry, &block), 0);
  EXPECT_EQ(AttachWaitThread(&thread, &t.c.ended, &t.c.started, &n, nullptr, &block), 0);
  EXPECT_EQ(AttachWaitThread(&thread, &t.c.ended, &t.c.started, &n, &entry, nullptr), 0);
  EXPECT_EQ(isPosted(t.c.started), 0);  // no task ran
}

TEST(Threads, DetachThreadForgetsTheThreadWithoutKillingIt) {
  Task t;
  ASSERT_EQ(t.start(wordOf(normalTask)), 1);
  const uint64_t handle = t.thread;
  EXPECT_EQ(DetachThread(&t.thread), 1);
  EXPECT_EQ(t.thread, 0u);
  uint64_t again = handle;
  EXPECT_EQ(DetachThread(&again), 0);  // stale now
  EXPECT_EQ(DetachThread(nullptr), 0);
  // The forgotten thread still runs and ends by itself.
  EXPECT_TRUE(t.releaseAndAwaitEnd());
}

TEST(Threads, JoinWaitsUntilTheThreadHasLeftItsEntry) {
  Task t;
  ASSERT_EQ(t.start(wordOf(normalTask)), 1);
  const uint64_t handle = t.thread;
  EXPECT_EQ(ZukThreadJoin(&t.thread, 50), 0);  // still waiting to be released
  EXPECT_EQ(t.thread, handle);
  SemClear(&t.c.release);
  EXPECT_EQ(ZukThreadJoin(&t.thread, kLong), 1);  // it ends with DetachSelf
  EXPECT_EQ(t.thread, 0u);
  uint64_t stale = handle;
  EXPECT_EQ(ZukThreadJoin(&stale, 0), 1);  // names no thread: nothing runs
  EXPECT_EQ(stale, 0u);
  EXPECT_EQ(ZukThreadJoin(nullptr, 0), 0);
}

struct SelfEnd {
  uint64_t unwound;
  bool continued = false;
};

struct PostOnExit {
  uint64_t* sem;
  ~PostOnExit() { SemClear(sem); }
};

void endsItself(void* arg) {
  auto* s = static_cast<SelfEnd*>(arg);
  PostOnExit guard{&s->unwound};
  DetachSelf(s);
  s->continued = true;  // never reached
}

TEST(Threads, DetachSelfEndsTheCallingThreadAndUnwindsIt) {
  EXPECT_EQ(DetachSelf(nullptr), 0);
  SelfEnd s{};
  SemOpenSet(&s.unwound);
  ThreadStartBlock block{};
  block.argument = reinterpret_cast<uint64_t>(&s);
  uint64_t entry = wordOf(endsItself), thread = 0;
  int dummy = 0;
  ASSERT_EQ(AttachThread(&thread, &dummy, &entry, &block), 1);
  EXPECT_EQ(EventWait(kLong, &s.unwound), ZUK_WAIT_POSTED);  // the frames were unwound
  EXPECT_FALSE(s.continued);
  SemClose(&s.unwound);
}

}  // namespace
