// The sanitizer runtime loaded into the test process, for the programs a test starts that load
// the driver (isql): a driver built with a sanitizer needs its runtime first in their processes
// too.
#ifndef ZUK_TESTS_SUPPORT_SANITIZER_RUNTIME_H
#define ZUK_TESTS_SUPPORT_SANITIZER_RUNTIME_H

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace zuktest {

// The runtime's path ("" when none): the driver was built with it.
inline std::string SanitizerRuntime() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.rfind("libasan.so", 0) == 0 || name.rfind("libtsan.so", 0) == 0) return path;
  }
  return "";
}

// Adds what a started program needs to run under the test's sanitizer.
inline void AddSanitizerRuntime(std::map<std::string, std::string>& env) {
  if (const std::string runtime = SanitizerRuntime(); !runtime.empty()) {
    env["LD_PRELOAD"] = runtime;
    env["ASAN_OPTIONS"] = "detect_leaks=0";  // the program's own allocations are not ours to judge
  }
}

}  // namespace zuktest

#endif
