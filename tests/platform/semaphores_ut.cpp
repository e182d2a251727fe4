// Semaphores and waits: manual-reset states, wait results, multi-waits, stale handles, a close
// during a wait, and the pollable descriptor a transport module uses.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform_test_util.h"
#include "zuk_platform.h"

using zuk::test::Sem;

namespace {

// Exercises semaphores through 64-bit words that hold their handles; Sem opens one for a test, set
// by default and posted when given true. The terms run against intuition: a set semaphore makes
// waiters wait, a clear one is posted and lets them through. A post stays until SemSet takes it
// back, which is why tests with threads need not care whether the post or the wait comes first.
// Most calls take the address of the word, while isPosted and ZukSemFd take its value.
constexpr uint32_t kLong = 30000;  // generous: only reached when something is wrong

TEST(Semaphores, OpenSetAndOpenClearGiveTheirStates) {
  Sem set(false), clear(true);
  ASSERT_NE(set.word, 0u);
  ASSERT_NE(clear.word, 0u);
  EXPECT_NE(set.word, clear.word);
  EXPECT_EQ(isPosted(set.word), 0);
  EXPECT_EQ(isPosted(clear.word), 1);
  EXPECT_EQ(SemOpenSet(nullptr), 0);
  EXPECT_EQ(SemOpenClear(nullptr), 0);
}

TEST(Semaphores, ClearPostsUntilSetAgain) {
  Sem s;
  EXPECT_NE(SemClear(&s.word), 0);
  EXPECT_EQ(isPosted(s.word), 1);
  EXPECT_NE(SemClear(&s.word), 0);  // posting twice stays one post
  EXPECT_EQ(EventWait(0, &s.word), ZUK_WAIT_POSTED);
  EXPECT_EQ(EventWait(0, &s.word), ZUK_WAIT_POSTED);  // a wait does not consume the post
  // The result is 0 although the semaphore was posted, and 0 again when it is already set. A
  // closed handle gives 0 too, so only isPosted shows the state.
  EXPECT_EQ(SemSet(&s.word, nullptr), 0);
  EXPECT_EQ(isPosted(s.word), 0);
  EXPECT_EQ(SemSet(&s.word, nullptr), 0);
  EXPECT_EQ(EventWait(0, &s.word), ZUK_WAIT_TIMEOUT);
}

TEST(Semaphores, EventWaitTimeOutZeroAndNullPointer) {
  Sem set(false), posted(true);
  EXPECT_EQ(EventWait(0, &set.word), ZUK_WAIT_TIMEOUT);
  EXPECT_EQ(EventWait(0, &posted.word), ZUK_WAIT_POSTED);
  EXPECT_EQ(EventWait(20, &set.word), ZUK_WAIT_TIMEOUT);
  // A null pointer counts as posted and returns at once, even with an endless wait.
  EXPECT_EQ(EventWait(ZUK_WAIT_FOREVER, nullptr), ZUK_WAIT_POSTED);
}

TEST(Semaphores, OneClearReleasesEveryWaiter) {
  Sem gate;
  constexpr int kWaiters = 6;
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      if (EventWait(kLong, &gate.word) == ZUK_WAIT_POSTED) ++passed;
    });
  }
  // Some waiters may not have begun to wait yet; they still pass, because the post stays.
  SemClear(&gate.word);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(passed.load(), kWaiters);
  EXPECT_EQ(isPosted(gate.word), 1);
}

TEST(Semaphores, PostFromAnotherThreadEndsAWait) {
  Sem s;
  // A plain int on purpose: the post and the wait must themselves order the write before the read.
  int value = 0;  // written before the post, read after the wait
  std::thread poster([&] {
    value = 42;
    SemClear(&s.word);
  });
  // EXPECT and not ASSERT, since an early return would destroy a thread not yet joined, and that
  // ends the process.
  EXPECT_EQ(EventWait(kLong, &s.word), ZUK_WAIT_POSTED);
  EXPECT_EQ(value, 42);
  poster.join();
}

TEST(Semaphores, MuxWaitReportsTheLowestPostedIndex) {
  Sem a(true), b(true), c(false);
  uint64_t* both[] = {&a.word, &b.word};
  // 99 is no index of these lists, so an index left unwritten can be told from a reported 0.
  uint32_t index = 99;
  EXPECT_EQ(EventMuxWait(2, 0, both, &index, nullptr), ZUK_WAIT_POSTED);
  EXPECT_EQ(index, 0u);

  uint64_t* secondPosted[] = {&c.word, &b.word};
  index = 99;
  EXPECT_EQ(EventMuxWait(2, kLong, secondPosted, &index, nullptr), ZUK_WAIT_POSTED);
  EXPECT_EQ(index, 1u);
}

TEST(Semaphores, MuxWaitStopsAtTheFirstNullEntry) {
  Sem first(false), third(true);
  // The third semaphore is posted but lies behind the null entry, so the wait times out and leaves
  // index alone. Once the first is posted, index 0 is reported.
  uint64_t* list[] = {&first.word, nullptr, &third.word};
  uint32_t index = 99;
  EXPECT_EQ(EventMuxWait(3, 0, list, &index, nullptr), ZUK_WAIT_TIMEOUT);
  EXPECT_EQ(index, 99u);
  SemClear(&first.word);
  EXPECT_EQ(EventMuxWait(3, 0, list, &index, nullptr), ZUK_WAIT_POSTED);
  EXPECT_EQ(index, 0u);
}

TEST(Semaphores, MuxWaitRefusals) {
  uint32_t index = 77;
  EXPECT_EQ(EventMuxWait(2, kLong, nullptr, &index, nullptr), ZUK_WAIT_POSTED);
  EXPECT_EQ(index, 77u);  // a null array writes nothing

  Sem a(true);
  uint64_t* list[] = {&a.word};
  // The semaphore in the list is posted, but a count of 0 leaves it out, and that is a failure and
  // not a time-out.
  EXPECT_EQ(EventMuxWait(0, 0, list, &index, nullptr), ZUK_WAIT_FAILED);  // nothing to wait on
  uint64_t* nullFirst[] = {nullptr};
  EXPECT_EQ(EventMuxWait(1, 0, nullFirst, &index, nullptr), ZUK_WAIT_FAILED);

  Sem fresh;
  uint64_t closed = 0;
  SemOpenSet(&closed);
  uint64_t closedCopy = closed;
  SemClose(&closed);
  // The first entry is valid and merely not posted, so FAILED instead of TIMEOUT shows that the
  // stale second one was noticed.
  uint64_t* withStale[] = {&fresh.word, &closedCopy};
  EXPECT_EQ(EventMuxWait(2, 0, withStale, &index, nullptr), ZUK_WAIT_FAILED);
}

TEST(Semaphores, MuxWaitWakesOnALaterPost) {
  Sem a, b, c;
  uint64_t* list[] = {&a.word, &b.word, &c.word};
  std::thread poster([&] { SemClear(&c.word); });
  uint32_t index = 99;
  EXPECT_EQ(EventMuxWait(3, kLong, list, &index, nullptr), ZUK_WAIT_POSTED);
  EXPECT_EQ(index, 2u);
  poster.join();
}

TEST(Semaphores, StaleAndForeignHandlesAreRefused) {
  uint64_t word = 0;
  ASSERT_EQ(SemOpenClear(&word), 1);
  const uint64_t old = word;
  EXPECT_EQ(SemClose(&word), 1);
  EXPECT_EQ(word, old);  // the word keeps its value
  EXPECT_EQ(SemClose(&word), 0);
  EXPECT_EQ(EventWait(0, &word), ZUK_WAIT_FAILED);
  EXPECT_EQ(SemClear(&word), 0);
  EXPECT_EQ(SemSet(&word, nullptr), 0);
  EXPECT_EQ(isPosted(word), 0);
  EXPECT_EQ(ZukSemFd(word), -1);

  // The slot is reused with a new generation: the old handle stays stale.
  Sem reused(true);
  EXPECT_NE(reused.word, old);
  EXPECT_EQ(EventWait(0, &word), ZUK_WAIT_FAILED);
  EXPECT_EQ(EventWait(0, &reused.word), ZUK_WAIT_POSTED);

  // The last value differs from a live handle in bit 57 alone, so it is refused only if the high
  // bits are compared as well.
  const uint64_t foreign[] = {0, 1, 0x7FFFFFFFFFFFFFFFull, ~0ull, reused.word ^ (1ull << 57)};
  for (uint64_t h : foreign) {
    uint64_t w = h;
    EXPECT_EQ(EventWait(0, &w), ZUK_WAIT_FAILED) << h;
    EXPECT_EQ(SemClear(&w), 0) << h;
    EXPECT_EQ(isPosted(h), 0) << h;
  }
  EXPECT_EQ(SemClear(nullptr), 0);
  EXPECT_EQ(SemClose(nullptr), 0);
}

TEST(Semaphores, CloseDuringAWaitEndsTheWaitAsFailed) {
  uint64_t word = 0;
  ASSERT_EQ(SemOpenSet(&word), 1);
  // The waiter gets its own copy, so the two threads share the handle but not the variable.
  uint64_t copy = word;
  std::atomic<uint32_t> result{12345};
  // With an endless wait on a semaphore that is never posted, only the close can end this thread;
  // if it did not, the join would hang.
  std::thread waiter([&] { result = EventWait(ZUK_WAIT_FOREVER, &copy); });
  // Whether the close comes before or during the wait, the wait ends as failed.
  TimeWait(50);
  EXPECT_EQ(SemClose(&word), 1);
  waiter.join();
  EXPECT_EQ(result.load(), ZUK_WAIT_FAILED);
}

TEST(Semaphores, DescriptorIsReadableExactlyWhilePosted) {
  Sem s;
  int fd = ZukSemFd(s.word);
  ASSERT_GE(fd, 0);
  auto readable = [fd] {
    pollfd p{fd, POLLIN, 0};
    // A time-out of 0 makes poll report the present state without waiting. It reads nothing from
    // the descriptor, so only SemSet ends the readable state.
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
  };
  EXPECT_FALSE(readable());
  SemClear(&s.word);
  EXPECT_TRUE(readable());
  SemSet(&s.word, nullptr);
  EXPECT_FALSE(readable());
}

TEST(Semaphores, TimeWaitAndSemOpen) {
  TimeWait(0);
  TimeWait(1);
  EXPECT_EQ(SemOpen(), 1);
}

}  // namespace
