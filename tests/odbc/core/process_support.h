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

#include "odbc/handles/process_state.h"
#include "odbc_test_support.h"
#include "support/odbc_settings.h"
#include "support/recording_log.h"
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

using zuktest::TestLogCountReaches;
using zuktest::TestLogCounts;
using zuktest::TestModuleDirectory;

}  // namespace zuk::odbc::test

#endif
