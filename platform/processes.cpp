// Processes: StartProcess runs a program without a shell (posix_spawn, no PATH search) with
// the argument vector split from the joined command line, in a process group of its own;
// StopProcess kills it and waits until it has ended. Process handles go through a handle table,
// so a stopped or unknown handle never reaches a process id that may have been reused.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/guarded.h"
#include "platform/handle_table.h"
#include "zuk_platform.h"

extern char** environ;

namespace zuk::platform {

namespace {

struct ChildProcess {
  pid_t pid;
};

HandleTable<ChildProcess>& processes() {
  static auto* t = new HandleTable<ChildProcess>(HandleKind::Process);
  return *t;
}

// Signals default and unblocked in the child, whatever the caller's threads have set.
bool spawn(const char* program, const std::vector<std::string>& args, pid_t* pid) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return false;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETPGROUP);
  int rc = posix_spawn(pid, program, nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

uint64_t startProcess(const char* program, const char* const* parts) {
  std::vector<std::string> args = splitCommandLine(joinCommandLine(parts));
  if (args.empty()) args.emplace_back(program);
  pid_t pid;
  if (!spawn(program, args, &pid)) return 0;
  uint64_t handle = processes().insert(std::make_shared<ChildProcess>(ChildProcess{pid}));
  if (handle == 0) {
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return handle;
}

}  // namespace

}  // namespace zuk::platform

using namespace zuk::platform;

extern "C" {

ZUK_API int StartProcess(uint64_t* processWord, const char* program, void* /*reserved*/,
                         const char* const* parts) {
  if (processWord == nullptr || program == nullptr) return 0;
  *processWord = guarded<uint64_t>(0, [&] { return startProcess(program, parts); });
  return *processWord != 0 ? 1 : 0;
}

ZUK_API int StopProcess(uint64_t* processWord) {
  if (processWord == nullptr) return 0;
  std::shared_ptr<ChildProcess> child = processes().remove(*processWord);
  if (!child) return 0;
  // The child is not reaped before this wait, so its id cannot have been reused yet.
  if (kill(child->pid, SIGKILL) != 0) return 0;
  pid_t r;
  while ((r = waitpid(child->pid, nullptr, 0)) < 0 && errno == EINTR) {
  }
  return r == child->pid ? 1 : 0;
}

}  // extern "C"
