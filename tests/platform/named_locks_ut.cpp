// Named locks: ownership from creation, time-outs that report 0, an owner in another process
// (a second open file description holding the lock file), abandoned owners, recursion, and the
// refusal of names, words and lock files that are not as they must be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform_test_util.h"
#include "zuk_platform.h"

namespace {

constexpr uint32_t kLong = 30000;

// A lock name of its own for each test, so that runs do not meet.
std::string uniqueName(const char* base) {
  return std::string("zukpt-") + base + "-" + std::to_string(getpid());
}

std::string lockFile(const std::string& name) {
  return "/tmp/zuk-" + std::to_string(geteuid()) + "/" + name + ".lock";
}

struct LockFileCleanup {
  std::string path;
  ~LockFileCleanup() { unlink(path.c_str()); }
};

uint32_t requestOnOtherThread(uint64_t* word, uint32_t ms) {
  std::atomic<uint32_t> r{99};
  std::thread([&] { r = RequestLock(word, ms); }).join();
  return r;
}

TEST(NamedLocks, CreatorOwnsOthersTimeOutWithZero) {
  const std::string name = uniqueName("own");
  LockFileCleanup cleanup{lockFile(name)};
  uint64_t mine = 0, theirs = 0;
  ASSERT_EQ(CreateLock(name.c_str(), &mine), 1);
  ASSERT_NE(mine, 0u);
  ASSERT_EQ(OpenLock(name.c_str(), &theirs), 1);
  EXPECT_EQ(requestOnOtherThread(&theirs, 0), 0u);
  EXPECT_EQ(requestOnOtherThread(&theirs, 50), 0u);
  EXPECT_EQ(ReleaseLock(&mine), 1);
  EXPECT_EQ(requestOnOtherThread(&theirs, kLong), 1u);  // owned, then left by its thread
  // The other thread ended while owning it: abandoned, the next request owns it.
  EXPECT_EQ(RequestLock(&mine, kLong), 1u);
  EXPECT_EQ(CloseLock(&mine), 1);
  EXPECT_NE(mine, 0u);  // the word keeps the handle
}

TEST(NamedLocks, WaiterGetsTheLockWhenTheOwnerReleases) {
  const std::string name = uniqueName("handover");
  LockFileCleanup cleanup{lockFile(name)};
  uint64_t mine = 0;
  ASSERT_EQ(CreateLock(name.c_str(), &mine), 1);
  zuk::test::Sem waiting;
  std::atomic<uint32_t> result{99};
  std::thread waiter([&] {
    SemClear(&waiting.word);
    result = RequestLock(&mine, kLong);
    if (result == 1) ReleaseLock(&mine);
  });
  EventWait(kLong, &waiting.word);
  TimeWait(20);
  EXPECT_EQ(ReleaseLock(&mine), 1);
  waiter.join();
  EXPECT_EQ(result.load(), 1u);
}

TEST(NamedLocks, OwnerInAnotherProcessMakesRequestsTimeOut) {
  const std::string name = uniqueName("process");
  LockFileCleanup cleanup{lockFile(name)};
  uint64_t word = 0;
  ASSERT_EQ(CreateLock(name.c_str(), &word), 1);
  ASSERT_EQ(ReleaseLock(&word), 1);
  // Another process's hold: a separate open description of the lock file.
  int other = open(lockFile(name).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(RequestLock(&word, 0), 0u);
  EXPECT_EQ(RequestLock(&word, 100), 0u);
  EXPECT_EQ(ReleaseLock(&word), 0);  // not the owner
  close(other);  // the other process ends: its hold goes with it
  EXPECT_EQ(RequestLock(&word, kLong), 1u);
  EXPECT_EQ(ReleaseLock(&word), 1);
}

TEST(NamedLocks, OwnershipIsRecursivePerThread) {
  const std::string name = uniqueName("recursive");
  LockFileCleanup cleanup{lockFile(name)};
  uint64_t word = 0;
  ASSERT_EQ(CreateLock(name.c_str(), &word), 1);
  EXPECT_EQ(RequestLock(&word, 0), 1u);
  EXPECT_EQ(ReleaseLock(&word), 1);
  EXPECT_EQ(requestOnOtherThread(&word, 0), 0u);  // still held once
  EXPECT_EQ(ReleaseLock(&word), 1);
  EXPECT_EQ(ReleaseLock(&word), 0);  // nothing left to give up
}

TEST(NamedLocks, Refusals) {
  const std::string name = uniqueName("refusals");
  LockFileCleanup cleanup{lockFile(name)};
  uint64_t word = 0;
  ASSERT_EQ(CreateLock(name.c_str(), &word), 1);
  const uint64_t held = word;
  EXPECT_EQ(CreateLock(name.c_str(), &word), 0);  // the word already holds a handle
  EXPECT_EQ(OpenLock(name.c_str(), &word), 0);
  EXPECT_EQ(word, held);

  uint64_t fresh = 0;
  EXPECT_EQ(OpenLock(uniqueName("never-created").c_str(), &fresh), 0);
  for (const char* bad : {"", "a/b", "../x"}) {
    EXPECT_EQ(CreateLock(bad, &fresh), 0) << bad;
    EXPECT_EQ(fresh, 0u);
  }
  EXPECT_EQ(CreateLock(nullptr, &fresh), 0);
  EXPECT_EQ(CreateLock(name.c_str(), nullptr), 0);

  uint64_t stale = 0, foreign = 1;
  EXPECT_EQ(RequestLock(nullptr, 0), 0u);
  EXPECT_EQ(RequestLock(&stale, 0), 0u);
  EXPECT_EQ(RequestLock(&foreign, 0), 0u);
  EXPECT_EQ(ReleaseLock(&stale), 0);
  EXPECT_EQ(CloseLock(nullptr), 0);
  ReleaseLock(&word);
}

TEST(NamedLocks, LockFileOpenToOthersIsRefused) {
  const std::string name = uniqueName("open-mode");
  LockFileCleanup cleanup{lockFile(name)};
  uint64_t word = 0;
  ASSERT_EQ(CreateLock(name.c_str(), &word), 1);  // makes the directory and the file
  ReleaseLock(&word);
  const std::string other = uniqueName("planted");
  LockFileCleanup cleanupOther{lockFile(other)};
  int fd = open(lockFile(other).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  fchmod(fd, 0666);
  close(fd);
  uint64_t planted = 0;
  EXPECT_EQ(CreateLock(other.c_str(), &planted), 0);
  EXPECT_EQ(OpenLock(other.c_str(), &planted), 0);
  EXPECT_EQ(planted, 0u);

  struct stat st;
  ASSERT_EQ(stat(lockFile(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(("/tmp/zuk-" + std::to_string(geteuid())).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
