// Helpers of the tests of process initialisation: a registry file named by ZUK_REGISTRY,
// unixODBC's library loaded into the process for a while (so that the driver sees a Driver
// Manager), and the test log task module's counts.
#ifndef ZUK_TESTS_ODBC_CORE_PROCESS_SUPPORT_H
#define ZUK_TESTS_ODBC_CORE_PROCESS_SUPPORT_H

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>

#include "odbc/process_state.h"
#include "odbc_test_support.h"
#include "support/odbc_settings.h"
#include "zuk_cvt.h"

namespace zuk::odbc::test {

// A registry file in the scratch directory with the client key holding the values given as
// "name"="text" lines, named by ZUK_REGISTRY while the object lives.
class ScopedRegistry : public zuktest::ScopedRegistry {
 public:
  explicit ScopedRegistry(const std::string& clientValues, bool withKey = true)
      : zuktest::ScopedRegistry(TestDirectory() + "/registry.reg", clientValues, withKey) {}
};

// The Driver Manager's library in the process while the object lives.
class ScopedDriverManager {
 public:
  ScopedDriverManager() : dl_(dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL)) {}
  ~ScopedDriverManager() {
    if (dl_ != nullptr) dlclose(dl_);
  }
  bool loaded() const { return dl_ != nullptr; }
  ScopedDriverManager(const ScopedDriverManager&) = delete;
  ScopedDriverManager& operator=(const ScopedDriverManager&) = delete;

 private:
  void* dl_;
};

// The directory of the libraries (the services library and the real modules beside it).
inline std::string LibraryDirectory() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&VHLoadVectorTable), &info);
  std::string path = info.dli_fname != nullptr ? info.dli_fname : "";
  return path.substr(0, path.rfind('/'));
}

// The directory of the test modules: testmodules beside the libraries' lib directory.
inline std::string TestModuleDirectory() {
  const std::string lib = LibraryDirectory();
  return lib.substr(0, lib.rfind('/')) + "/testmodules";
}

// Starts, openings, records, closings and ends the test log module has seen; all 0 while it
// was never loaded.
inline std::array<uint64_t, 5> TestLogCounts(const std::string& file = "libzuktestlog.so") {
  std::array<uint64_t, 5> counts{};
  void* dl = dlopen((TestModuleDirectory() + "/" + file).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (dl == nullptr) return counts;
  auto* read = reinterpret_cast<void (*)(uint64_t*)>(dlsym(dl, "ZukTestLogCounts"));
  if (read != nullptr) read(counts.data());
  dlclose(dl);
  return counts;
}

// Waits (up to 10 s) until the count of that index has reached the value; true when it has.
inline bool TestLogCountReaches(size_t index, uint64_t value,
                                const std::string& file = "libzuktestlog.so") {
  for (int i = 0; i < 1000; ++i) {
    if (TestLogCounts(file)[index] >= value) return true;
    usleep(10000);
  }
  return false;
}

}  // namespace zuk::odbc::test

#endif
