// The configuration a driver test process runs with: outside a Driver Manager the driver reads
// the file that ZUK_CONFIG names, so every test program writes one (no tracing) before its
// first test and names it, unless the environment already names one. Tests that need other
// settings write their own file with WriteTestFile and point ZUK_CONFIG at it for a while.
#ifndef ZUK_TESTS_ODBC_PROCESS_CONFIG_H
#define ZUK_TESTS_ODBC_PROCESS_CONFIG_H

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace zuk::odbc::test {

// The process's scratch directory, removed when the process ends.
inline const std::string& TestDirectory() {
  static const std::string dir = [] {
    std::string d = "/tmp/zuk_odbc_test_" + std::to_string(getpid());
    mkdir(d.c_str(), 0700);
    std::atexit([] {
      std::string cmd = "rm -rf /tmp/zuk_odbc_test_" + std::to_string(getpid());
      if (std::system(cmd.c_str()) != 0) std::perror("rm");
    });
    return d;
  }();
  return dir;
}

// A file of that text in the scratch directory.
inline std::string WriteTestFile(const std::string& name, const std::string& text) {
  std::string path = TestDirectory() + "/" + name;
  std::ofstream(path, std::ios::trunc) << text;
  return path;
}

// The settings every test configuration starts from: no log task, and a control table that
// grows to room for the handles of many connections.
inline std::string TestConfigText(const std::string& more = "") {
  return "TRACE LEVEL = 8\nMESSAGE POOL SIZE = 16777216\n" + more;
}

// A directory with a catalogue that holds no texts at all: diagnostics read as without a
// catalogue. Tests of the catalogue's texts configure their own.
inline std::string EmptyCatalogueDirectory() {
  static const std::string dir = [] {
    std::string file = WriteTestFile("zukmsg_us_EN.cat", "");
    // One group without messages: the group count, its table offset, its message count.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (uint64_t word : {uint64_t{1}, uint64_t{24}, uint64_t{0}}) {
      for (int i = 0; i < 8; ++i) out.put(static_cast<char>(word >> (8 * i)));
    }
    return file.substr(0, file.rfind('/'));
  }();
  return dir;
}

inline const bool kProcessConfigured = [] {
  if (getenv("ZUK_CONFIG") == nullptr) {
    std::string text = TestConfigText("NL CAT = " + EmptyCatalogueDirectory() + "\n");
    setenv("ZUK_CONFIG", WriteTestFile("default.cfg", text).c_str(), 1);
  }
  return true;
}();

// Puts a value back as it was at the end of the scope.
template <typename T>
class Restored {
 public:
  explicit Restored(T& value) : value_(value), saved_(value) {}
  ~Restored() { value_ = saved_; }
  Restored(const Restored&) = delete;
  Restored& operator=(const Restored&) = delete;

 private:
  T& value_;
  T saved_;
};

// Sets an environment variable (null: removes it) for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value)
      : name_(name), had_(getenv(name) != nullptr), previous_(had_ ? getenv(name) : "") {
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedVariable() {
    if (had_) setenv(name_.c_str(), previous_.c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  bool had_;
  std::string previous_;
};

// Points ZUK_CONFIG at a file of that text for the life of the object.
class ScopedConfig {
 public:
  explicit ScopedConfig(const std::string& text, const char* name = "scoped.cfg")
      : variable_("ZUK_CONFIG", WriteTestFile(name, text).c_str()) {}

 private:
  ScopedVariable variable_;
};

}  // namespace zuk::odbc::test

#endif
