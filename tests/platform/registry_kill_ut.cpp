// A writer killed in the middle of a write leaves the old file whole: a child process
// rewrites the registry in a loop, each version changing every value, and is killed with
// SIGKILL at random points; after each kill the file must be one complete version.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include "platform/registry/registry.h"
#include "tests/platform/registry_test_util.h"

using namespace zuk::registry;

namespace {

constexpr int kValues = 40;
const char* kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor\\Kill Test";

std::string textOf(int version, int index) {
  return std::to_string(version) + ":" + std::to_string(index) + ":" + std::string(1500, 'a' + index % 26);
}

Result writeVersion(const std::string& file, int version) {
  return Update(file, [version](Document& d) {
    for (int i = 0; i < kValues; ++i) {
      Result r = d.SetValue(kKey, Value::Sz("v" + std::to_string(i), textOf(version, i)));
      if (!r.ok()) return r;
    }
    return Result::Ok();
  });
}

// The version the file holds, or -1 (with the reason) when it is not one whole version.
int versionIn(const std::string& file, std::string* why) {
  Document d;
  Result r = Load(file, &d);
  if (!r.ok()) {
    *why = r.message;
    return -1;
  }
  std::vector<Value> values = d.Values(kKey);
  if (values.size() != kValues) {
    *why = "holds " + std::to_string(values.size()) + " values";
    return -1;
  }
  int version = std::stoi(values[0].text);
  for (int i = 0; i < kValues; ++i) {
    if (values[i].text != textOf(version, i)) {
      *why = "value " + std::to_string(i) + " is not of version " + std::to_string(version);
      return -1;
    }
  }
  return version;
}

int temporaries(const std::string& dir) {
  int n = 0;
  DIR* d = opendir(dir.c_str());
  while (const dirent* e = readdir(d)) n += std::strncmp(e->d_name, ".registry.reg.tmp-", 18) == 0;
  closedir(d);
  return n;
}

}  // namespace

TEST(RegistryKill, KilledWriterLeavesTheOldFileWhole) {
  zuk::registry::test::ScratchDir dir;
  const std::string file = dir.file("registry.reg");
  // The kills are spread over a few write times, however slow this build writes.
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(writeVersion(file, 0).ok());
  const auto writeUs = std::max<int64_t>(
      1000, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  std::mt19937 rng(2024);
  int last = 0;
  for (int round = 0; round < 30; ++round) {
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int v = last + 1;; ++v) {
        if (!writeVersion(file, v).ok()) _exit(3);
      }
    }
    if (round % 2 == 0) {
      // Every other round lets the writer finish a version first, so that it makes progress.
      std::string ignored;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (versionIn(file, &ignored) <= last && std::chrono::steady_clock::now() < deadline)
        usleep(500);
    }
    usleep(static_cast<useconds_t>(rng() % static_cast<uint64_t>(3 * writeUs)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
    std::string why;
    int version = versionIn(file, &why);
    ASSERT_GE(version, last) << "round " << round << ": " << why;
    last = version;
  }
  EXPECT_GT(last, 0) << "the writer never finished a version";
  // The next writer clears what the killed ones left behind.
  ASSERT_TRUE(writeVersion(file, last + 1).ok());
  EXPECT_EQ(temporaries(dir.path()), 0);
  std::string why;
  EXPECT_EQ(versionIn(file, &why), last + 1) << why;
}
