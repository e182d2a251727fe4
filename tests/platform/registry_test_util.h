// A scratch directory and whole-file helpers for the tests of the settings store.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace zuk::registry::test {

// Gives a test a directory of its own under /tmp and removes it with its contents when the object
// goes out of scope. The free functions write, read and inspect files by path, apart from the code
// under test.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/zuk_registry_XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~ScratchDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline unsigned ModeOf(const std::string& path) {
  struct stat sb;
  // The mask drops the file type bits. 0xFFFF lies above 07777, so a failed stat equals no real
  // mode.
  return stat(path.c_str(), &sb) == 0 ? sb.st_mode & 07777 : 0xFFFFu;
}

}  // namespace zuk::registry::test
