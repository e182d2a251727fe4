// One-shot timers: a timer posts its semaphore, several fire, a cancelled one never posts,
// clearing sets the semaphore, and timers on missing semaphores are refused.
#include <gtest/gtest.h>

#include "platform_test_util.h"
#include "zuk_platform.h"

using zuk::test::Sem;

namespace {

// Starts timers on semaphores and observes them only through those semaphores, by waiting for the
// post or looking at the state. A timer id of 0 means refused. Where a test must show that nothing
// happened, a second, later timer serves as the clock.
constexpr uint32_t kLong = 30000;

TEST(Timers, TimerPostsItsSemaphore) {
  Sem s;
  uint32_t id = fpSetATimer(nullptr, 10, &s.word);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(EventWait(kLong, &s.word), ZUK_WAIT_POSTED);
}

TEST(Timers, SeveralTimersAllFire) {
  Sem a, b, c;
  // The delays are out of order and include 0. Waiting in list order still works, as an early post
  // stays until its turn.
  uint32_t ids[] = {fpSetATimer(nullptr, 30, &a.word), fpSetATimer(nullptr, 0, &b.word),
                    fpSetATimer(nullptr, 15, &c.word)};
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  EXPECT_NE(ids[0], ids[2]);
  for (uint64_t* w : {&a.word, &b.word, &c.word}) EXPECT_EQ(EventWait(kLong, w), ZUK_WAIT_POSTED);
}

TEST(Timers, CancelledTimerNeverPosts) {
  Sem cancelled, witness;
  // 400 against 700 for the witness, which also starts later: once the witness has posted, the
  // cancelled timer would have fired.
  uint32_t id = fpSetATimer(nullptr, 400, &cancelled.word);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(fpClrATimer(nullptr, &id, nullptr, &cancelled.word), 1);
  // A later timer that fires shows the cancelled one's time has passed.
  ASSERT_NE(fpSetATimer(nullptr, 700, &witness.word), 0u);
  ASSERT_EQ(EventWait(kLong, &witness.word), ZUK_WAIT_POSTED);
  EXPECT_EQ(isPosted(cancelled.word), 0);
}

TEST(Timers, ClearSetsTheSemaphore) {
  Sem s(true);
  // An id of no running timer still gives 1, and the posted semaphore is set all the same.
  uint32_t unknown = 0xFFFFFF;
  EXPECT_EQ(fpClrATimer(nullptr, &unknown, nullptr, &s.word), 1);
  EXPECT_EQ(isPosted(s.word), 0);
  EXPECT_EQ(fpClrATimer(nullptr, nullptr, nullptr, nullptr), 1);
}

TEST(Timers, TimerOnAMissingSemaphoreIsRefused) {
  EXPECT_EQ(fpSetATimer(nullptr, 10, nullptr), 0u);
  uint64_t none = 0;
  EXPECT_EQ(fpSetATimer(nullptr, 10, &none), 0u);
  uint64_t closed = 0;
  SemOpenSet(&closed);
  SemClose(&closed);
  EXPECT_EQ(fpSetATimer(nullptr, 10, &closed), 0u);
}

TEST(Timers, SemaphoreClosedBeforeItsTimerFiresIsLeftAlone) {
  uint64_t word = 0;
  SemOpenSet(&word);
  ASSERT_NE(fpSetATimer(nullptr, 5, &word), 0u);
  SemClose(&word);
  Sem later;
  // This timer is due after the first one, so its post shows that timers go on working once one
  // has met a closed semaphore.
  ASSERT_NE(fpSetATimer(nullptr, 50, &later.word), 0u);
  EXPECT_EQ(EventWait(kLong, &later.word), ZUK_WAIT_POSTED);
}

}  // namespace
