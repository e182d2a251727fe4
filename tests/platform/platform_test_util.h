// Helpers of the platform tests: a semaphore that closes itself, a temporary directory, and
// where the test modules lie.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "zuk_platform.h"

namespace zuk::test {

struct Sem {
  explicit Sem(bool posted = false) { posted ? SemOpenClear(&word) : SemOpenSet(&word); }
  ~Sem() { SemClose(&word); }
  Sem(const Sem&) = delete;
  Sem& operator=(const Sem&) = delete;
  uint64_t word = 0;
};

struct TempDir {
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zukpt.XXXXXX").string();
    path = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

// build/testmodules, where the test modules are built (empty outside ctest, which names the
// build in ZUK_TEST_BIN).
inline std::string testModuleDir() {
  const char* bin = getenv("ZUK_TEST_BIN");
  return bin ? std::string(bin) + "/testmodules" : std::string();
}

// Whether the test modules can be found by name: ZUK_MODULE_PATH is made to name their folder
// when it names none. False outside ctest (the tests that need them then skip).
inline bool TestModulesFound() {
  const std::string dir = testModuleDir();
  if (dir.empty()) return false;
  setenv("ZUK_MODULE_PATH", dir.c_str(), 0);
  return true;
}

}  // namespace zuk::test
