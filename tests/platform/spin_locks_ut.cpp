// Spin locks: the try counts and results of SpinLock, SpinSwap, SpinSwap32 and SpinWait on free
// and held words, and mutual exclusion under contention.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform_test_util.h"
#include "zuk_platform.h"

namespace {

struct SpinLockCase {
  uint64_t before;
  uint64_t value;
  uint64_t tries;
  int result;
  uint64_t after;
};

TEST(SpinLocks, SpinLockResultsAndWordAfterwards) {
  const SpinLockCase cases[] = {
      {0, 0, 1, 1, 0},  // release of a free word
      {1, 0, 1, 1, 0},  // release of a held word
      {0, 1, 0, 1, 1},  // tries 0 on a free word acquires
      {1, 1, 0, 0, 1},  // tries 0 on a held word: one exchange, not acquired
      {1, 1, 5, 0, 1},  // a bounded acquire of a held word gives up, the word stays held
      {7, 1, 3, 0, 1},  // a holder's own value: the failed try leaves the caller's value
      {0, 9, ZUK_TRIES_FOREVER, 1, 9},
  };
  for (const SpinLockCase& c : cases) {
    uint64_t w = c.before;
    EXPECT_EQ(SpinLock(&w, c.value, c.tries), c.result) << c.before << "/" << c.value;
    EXPECT_EQ(w, c.after) << c.before << "/" << c.value;
  }
  EXPECT_EQ(SpinLock(nullptr, 1, 1), 0);
}

// The same checks for the 64-bit and the 32-bit forms.
template <typename T, typename Swap>
void checkSpinSwap(Swap swap) {
  T w = 5;
  EXPECT_EQ(swap(&w, 5, 7, 1), 1);
  EXPECT_EQ(w, 7u);
  // Never holds 5: 8192 attempts with a sleep after 4096 and 8192, then 0.
  EXPECT_EQ(swap(&w, 5, 9, 8192), 0);
  EXPECT_EQ(w, 7u);
  // Tries 0 touches nothing, even when the word holds the expected value.
  w = 5;
  EXPECT_EQ(swap(&w, 5, 7, 0), 0);
  EXPECT_EQ(w, 5u);
  EXPECT_EQ(swap(nullptr, 0, 1, 1), 0);
}

TEST(SpinLocks, SpinSwapCompareAndSwap) {
  checkSpinSwap<uint64_t>(SpinSwap);
  checkSpinSwap<uint32_t>(SpinSwap32);
}

TEST(SpinLocks, SpinWaitComplementRule) {
  uint64_t w = ~uint64_t{1};  // the complement of 1
  EXPECT_EQ(SpinWait(&w, 1, nullptr, 0), 1);
  EXPECT_EQ(w, 1u);
  w = 0;
  EXPECT_EQ(SpinWait(&w, 1, nullptr, 0), 0);
  EXPECT_EQ(w, 1u);
  w = 3;
  EXPECT_EQ(SpinWait(&w, 0, nullptr, 0), 1);  // value 0 always succeeds
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(SpinWait(nullptr, 1, nullptr, 0), 0);

  // With a semaphore: wait, then exchange again.
  zuk::test::Sem posted(true);
  w = 0;
  EXPECT_EQ(SpinWait(&w, 1, &posted.word, 0), 0);
}

TEST(SpinLocks, SpinWaitSucceedsWhenTheComplementArrivesDuringTheWait) {
  zuk::test::Sem signal;
  uint64_t w = 0;
  std::thread partner([&] {
    // Wait until the waiter has made its first exchange, then answer with the complement.
    while (std::atomic_ref<uint64_t>(w).load() != 1) TimeWait(1);
    std::atomic_ref<uint64_t>(w).store(~uint64_t{1});
    SemClear(&signal.word);
  });
  EXPECT_EQ(SpinWait(&w, 1, &signal.word, 30000), 1);
  partner.join();
}

TEST(SpinLocks, UnboundedAcquireExcludesOtherThreads) {
  uint64_t lock = 0;
  uint64_t counter = 0;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(SpinLock(&lock, 1, ZUK_TRIES_FOREVER), 1);
        ++counter;
        SpinLock(&lock, 0, 1);
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(counter, uint64_t{kThreads} * kRounds);
  EXPECT_EQ(lock, 0u);
}

TEST(TaskIdentity, GtidIsProcessAndThread) {
  StatusBlock st;
  st.usGenRC = 8;
  GTID mine{}, again{}, other{};
  ASSERT_EQ(VHCurrentGTID(&st, &mine), 1);
  EXPECT_EQ(st.usGenRC, 0);
  EXPECT_EQ(st.usFlags, ZUK_FLAGS_CLEARED);
  EXPECT_EQ(mine.node, static_cast<uint64_t>(getpid()));
  EXPECT_EQ(mine.task, static_cast<uint64_t>(gettid()));
  VHCurrentGTID(nullptr, &again);
  EXPECT_EQ(mine.task, again.task);
  std::thread([&] { VHCurrentGTID(nullptr, &other); }).join();
  EXPECT_EQ(other.node, mine.node);
  EXPECT_NE(other.task, mine.task);
  EXPECT_EQ(VHCurrentGTID(&st, nullptr), 0);
}

TEST(TaskIdentity, ChildOfForkHasItsOwnIds) {
  GTID parent{};
  VHCurrentGTID(nullptr, &parent);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    GTID g{};
    VHCurrentGTID(nullptr, &g);
    _exit(g.node == static_cast<uint64_t>(getpid()) && g.task == static_cast<uint64_t>(getpid())
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
