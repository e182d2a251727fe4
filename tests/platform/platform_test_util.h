// Helpers of the platform tests: a semaphore that closes itself, a temporary directory, and
// where the built modules lie.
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

// build/lib, where the library and the test modules are built.
inline std::string libDir() {
  const char* bin = getenv("ZUK_TEST_BIN");
  return bin ? std::string(bin) + "/lib" : std::string();
}

}  // namespace zuk::test
