// Starts the login dialog helper without a shell (posix_spawn, fixed arguments), writes the
// request to its stdin, reads the reply from its stdout and waits for it to end. SIGPIPE is
// held off while writing, so a helper that dies early cannot end the application. Every buffer
// that held the password is wiped.
#include "odbc/login_dialog/login_dialog_launch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>

#include "odbc/api/frame.h"
#include "platform/install_layout.h"
#include "zuk_cipher.h"

extern char** environ;

namespace zuk::odbc {

namespace {

constexpr const char* kMember = "login_dialog_launch";
constexpr int kExitUnknown = -1;  // reaped by someone else
constexpr int kExitKilled = -2;   // ended by a signal

std::string DirectoryOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
    return {};
  char* real = realpath(info.dli_fname, nullptr);
  if (real == nullptr) return {};
  std::string path(real);
  free(real);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash == 0 ? 1 : slash);
}

struct ModuleDirectories {
  std::string own;       // the module that holds this code (the driver)
  std::string services;  // the services library
};

ModuleDirectories& Directories() {
  static auto* dirs = new ModuleDirectories;
  return *dirs;
}

// Taken while the modules load: a relative load path still resolves then.
__attribute__((constructor)) void RememberModuleDirectories() {
  Directories().own = DirectoryOf(reinterpret_cast<const void*>(&RememberModuleDirectories));
  Directories().services = DirectoryOf(reinterpret_cast<const void*>(&ZukWipe));
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A pipe whose two ends lie above the standard descriptors and close on exec; a descriptor
// below 3 (the application closed its stdin or stdout) would be overwritten by the dup2s.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    CloseFd(read);
    CloseFd(write);
  }
  bool Open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return Lift(read) && Lift(write);
  }
  static bool Lift(int& fd) {
    if (fd > 2) return true;
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    CloseFd(fd);
    fd = high;
    return fd >= 0;
  }
};

// Writes all bytes with SIGPIPE blocked in this thread; a SIGPIPE raised by the write is
// taken away again before the mask is restored.
bool WriteAll(int fd, std::string_view bytes) {
  sigset_t pipeSet, old, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  sigemptyset(&pending);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  bool ok = true;
  bool broken = false;
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = n < 0 && errno == EPIPE;
      ok = false;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (broken && !wasPending) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

// The helper's exit code; kExitKilled when a signal ended it, kExitUnknown when someone else
// reaped it (an application that ignores SIGCHLD): then the reply alone counts.
int WaitForHelper(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return kExitUnknown;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : kExitKilled;
}

// Starts the helper with its stdin and stdout on the pipes and no other descriptor of ours.
bool SpawnHelper(const std::string& path, Pipe& toHelper, Pipe& fromHelper, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  bool ready = posix_spawn_file_actions_adddup2(&actions, toHelper.read, 0) == 0 &&
               posix_spawn_file_actions_adddup2(&actions, fromHelper.write, 1) == 0 &&
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
               posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
#endif
               posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) ==
                   0 &&
               posix_spawnattr_setsigmask(&attr, &none) == 0 &&
               posix_spawnattr_setsigdefault(&attr, &all) == 0;
  bool started = false;
  if (ready) {
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    started = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ) == 0;
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

bool UsableHelper(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWOTH) == 0 &&
         access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool IsWindow(const void* window) { return window != nullptr; }

std::vector<std::string> LoginHelperSearchList(const std::string& installDir) {
  std::vector<std::string> dirs;
  if (const char* env = getenv("ZUK_MODULE_PATH")) {
    std::string_view list(env);
    while (true) {
      size_t colon = list.find(':');
      std::string_view dir = list.substr(0, colon);
      if (!dir.empty() && dir[0] == '/') dirs.emplace_back(dir);  // relative entries are skipped
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  const ModuleDirectories& own = Directories();
  if (!own.own.empty()) dirs.push_back(own.own);
  if (!own.services.empty()) {
    if (own.services != own.own) dirs.push_back(own.services);
    dirs.push_back(own.services + "/" + ZUK_LIBDIR_TO_HELPERS);
  }
  if (!installDir.empty() && installDir[0] == '/') dirs.push_back(installDir);
  return dirs;
}

std::string FindLoginHelper(const std::vector<std::string>& dirs) {
  for (const std::string& dir : dirs) {
    if (dir.empty() || dir[0] != '/') continue;
    std::string path = dir + (dir.back() == '/' ? "" : "/") + kLoginHelperName;
    if (UsableHelper(path)) return path;
  }
  return {};
}

int RunLoginDialog(const LoginDialogValues& in, LoginDialogValues& out,
                   const std::string& installDir) {
  return RunLoginDialogFrom(LoginHelperSearchList(installDir), in, out);
}

int RunLoginDialogFrom(const std::vector<std::string>& dirs, const LoginDialogValues& in,
                       LoginDialogValues& out) {
  if (!LoginDisplayAvailable(getenv("DISPLAY"), getenv("WAYLAND_DISPLAY"),
                             getenv("QT_QPA_PLATFORM"))) {
    TraceF(4, kMember, __LINE__, "%s", "Login dialog: no display");
    return kDialogFailed;
  }
  const std::string helper = FindLoginHelper(dirs);
  if (helper.empty()) {
    TraceF(4, kMember, __LINE__, "Login dialog: no %s found", kLoginHelperName);
    return kDialogFailed;
  }
  const SecretText request = EncodeLoginRequest(OpenLoginDialog(in).texts);
  Pipe toHelper, fromHelper;
  pid_t pid = -1;
  if (!toHelper.Open() || !fromHelper.Open() || !SpawnHelper(helper, toHelper, fromHelper, pid)) {
    TraceF(4, kMember, __LINE__, "Login dialog: %s not started", helper.c_str());
    return kDialogFailed;
  }
  CloseFd(toHelper.read);
  CloseFd(fromHelper.write);
  // From here on the helper is always waited for, whatever happens to the exchange.
  SecretText reply;
  bool whole = false;
  try {
    WriteAll(toHelper.write, request.View());  // a helper that stopped reading fails below
    CloseFd(toHelper.write);
    whole = ReadLoginMessage(fromHelper.read, reply);
  } catch (const std::bad_alloc&) {
    whole = false;
  }
  CloseFd(toHelper.write);
  CloseFd(fromHelper.read);
  const int exitCode = WaitForHelper(pid);

  bool ok = false;
  LoginDialogValues typed;
  if (exitCode == kExitKilled || !whole || !DecodeLoginReply(reply.View(), ok, typed) ||
      (exitCode != kExitUnknown && exitCode != (ok ? kHelperOk : kHelperCancel))) {
    TraceF(4, kMember, __LINE__, "Login dialog: %s ended with %d and no usable answer",
           helper.c_str(), exitCode);
    return kDialogFailed;
  }
  if (!ok) return kDialogCancel;
  out = AcceptLoginDialog(in, typed);
  return kDialogOk;
}

}  // namespace zuk::odbc
