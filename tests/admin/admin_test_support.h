// Shared pieces of the settings utility's tests: a store in memory whose writes can be made to
// fail, a message sink that keeps what it is shown, and a runner of the real program offscreen
// through its test hook (optionally as another user) with the registry file it edits.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admin/messages.h"
#include "admin/page.h"
#include "admin/settings_store.h"
#include "tests/platform/registry_test_util.h"

namespace zuk::admin::test {

class MemoryStore : public SettingsStore {
 public:
  std::string KeyPath() const override { return "HKEY_LOCAL_MACHINE\\TEST\\Client"; }
  bool KeyFound() const override { return found; }
  std::optional<std::string> Read(const std::string& name) const override {
    auto it = stored.find(name);
    if (it == stored.end() || it->second.empty()) return std::nullopt;
    return it->second;
  }
  int OpenForWriting() override { return openError; }
  int Write(const std::string& name, const std::string& text) override {
    ++attempts;
    if (attempts == failAttempt || name == failName) return failError;
    writes.push_back({name, text});
    stored[name] = text;
    return 0;
  }
  std::vector<std::string> WrittenNames() const {
    std::vector<std::string> names;
    for (const NamedValue& w : writes) names.push_back(w.name);
    return names;
  }

  bool found = true;
  std::map<std::string, std::string> stored;
  std::vector<NamedValue> writes;
  int openError = 0;
  int failAttempt = 0;  // the 1-based write that fails; 0: none
  std::string failName;
  int failError = EIO;
  int attempts = 0;
};

class KeptMessages : public MessageSink {
 public:
  void Show(const Message& m) override { shown.push_back(m); }
  std::vector<Message> shown;
};

inline std::string BuildDir() {
  const char* bin = std::getenv("ZUK_TEST_BIN");
  return bin != nullptr ? bin : ".";
}
inline std::string AdminProgram() { return BuildDir() + "/bin/zukadmin"; }
inline bool HaveAdminProgram() { return access(AdminProgram().c_str(), X_OK) == 0; }

inline constexpr const char* kClient = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor\\LumiVantrel113\\Client";

// A registry file with the client key (and whatever lines are given) in a scratch directory.
struct RegistryFixture {
  registry::test::ScratchDir dir;
  std::string file = dir.file("registry.reg");

  explicit RegistryFixture(const std::string& clientLines = "", const std::string& more = "") {
    registry::test::WriteFile(file, std::string("Windows Registry Editor Version 5.00\r\n\r\n[") +
                                        kClient + "]\r\n" + clientLines + "\r\n" + more);
    chmod(file.c_str(), 0600);
  }
  std::string Text() const { return registry::test::ReadFile(file); }
};

struct RunResult {
  int status = -1;                // the exit status, -1 when it did not end normally
  std::vector<std::string> lines; // the report
  bool Has(const std::string& line) const {
    for (const std::string& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
  std::string Report() const {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
  }
};

// Runs a program with extra environment entries, as the user uid when uid >= 0; waits at most
// waitMs (then kills it and returns -1). Its stdout goes to outPath when one is given.
inline int RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      int uid = -1, const std::string& outPath = "", int waitMs = 30000) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (!outPath.empty()) {
      int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) dup2(fd, 1);
    }
    if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 ||
                     setuid(static_cast<uid_t>(uid)) != 0)) {
      _exit(120);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  for (int i = 0; i < waitMs / 10; ++i) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// Runs zukadmin offscreen on the registry file with the hook script (the report step added).
inline RunResult RunAdmin(const std::string& registryFile, const std::string& script, int uid = -1,
                          const std::map<std::string, std::string>& moreEnv = {}, int waitMs = 30000) {
  registry::test::ScratchDir out;
  chmod(out.path().c_str(), 0777);
  const std::string report = out.file("report");
  std::map<std::string, std::string> env = {{"QT_QPA_PLATFORM", "offscreen"},
                                            {"ZUK_REGISTRY", registryFile},
                                            {"ZUK_ADMIN_TEST", script + ";report=" + report},
                                            {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "C"},
                                            {"XDG_RUNTIME_DIR", out.path()}};
  for (const auto& [k, v] : moreEnv) env[k] = v;
  RunResult r;
  r.status = RunProgram({AdminProgram()}, env, uid, "", waitMs);
  std::istringstream in(registry::test::ReadFile(report));
  for (std::string line; std::getline(in, line);) r.lines.push_back(line);
  return r;
}

// build/bin/zukcfgdump --registry FILE: "NAME: VALUE" lines of the configuration record.
inline std::map<std::string, std::string> DumpConfig(const std::string& registryFile) {
  registry::test::ScratchDir out;
  const std::string path = out.file("dump");
  RunProgram({BuildDir() + "/bin/zukcfgdump", "--registry", registryFile}, {}, -1, path);
  std::map<std::string, std::string> fields;
  std::istringstream in(registry::test::ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    size_t colon = line.find(": ");
    if (colon != std::string::npos) fields.emplace(line.substr(0, colon), line.substr(colon + 2));
  }
  return fields;
}

// The user that permission tests run the program as: this one when it is not root, else
// "nobody" when this process may become it; nullopt when neither works.
inline std::optional<int> UnprivilegedUser() {
  if (getuid() != 0) return static_cast<int>(getuid());
  const int nobody = 65534;
  pid_t pid = fork();
  if (pid == 0) _exit(setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0 ? 0 : 1);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return nobody;
}

// Makes the registry file (and its directory) writable or not for the user; as root the file and
// directory are given to the user or to root. The directory stays readable and searchable.
inline bool SetWritable(const RegistryFixture& reg, int user, bool fileWritable, bool directoryWritable) {
  if (getuid() == 0) {
    const uid_t fileOwner = fileWritable ? static_cast<uid_t>(user) : 0;
    const uid_t dirOwner = directoryWritable ? static_cast<uid_t>(user) : 0;
    if (chown(reg.file.c_str(), fileOwner, fileOwner) != 0 || chown(reg.dir.path().c_str(), dirOwner, 0) != 0) {
      return false;
    }
  }
  return chmod(reg.file.c_str(), fileWritable ? 0600 : 0444) == 0 &&
         chmod(reg.dir.path().c_str(), directoryWritable ? 0755 : 0555) == 0;
}

}  // namespace zuk::admin::test
