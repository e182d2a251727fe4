// Process control for the integration tests: fork and exec with pipes, the first line of
// stdout read with a generous time-out, signals sent to the server's own pid only.
#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>

#include "credentials.h"
#include "zuk_msgapi.h"
#include "zuk_tcmodule.h"

namespace dlg {

namespace {

constexpr int kStartWaitMs = 30000;

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Starts args[0] with the given descriptors as stdin, stdout and stderr (-1: inherited);
// every other descriptor of the pipes is closed in the child.
pid_t spawn(const std::vector<std::string>& args, int in, int out, int err,
            std::initializer_list<int> close) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (in >= 0) ::dup2(in, 0);
  if (out >= 0) ::dup2(out, 1);
  if (err >= 0) ::dup2(err, 2);
  for (int fd : close) ::close(fd);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace

std::string ProgramPath(const std::string& name) {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  self[n] = '\0';
  return (std::filesystem::path(self).parent_path() / name).string();
}

RunResult RunProgram(const std::vector<std::string>& args, const std::string& input) {
  int in[2], out[2], err[2];
  RunResult r;
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return r;
  const pid_t pid = spawn(args, in[0], out[1], err[1], {in[0], in[1], out[0], out[1], err[0], err[1]});
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (!input.empty()) {
    ssize_t w = ::write(in[1], input.data(), input.size());
    (void)w;
  }
  ::close(in[1]);
  r.out = drain(out[0]);
  r.err = drain(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

void WriteServerFiles(const ScratchDir& dir) {
  std::string why;
  ASSERT_TRUE(zds::AddUser(dir.file("users"), "alice", "wonder1and", why)) << why;
  WritePrivate(dir.file("key"), "KRD58364\n");
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) Stop(SIGKILL);
}

bool ServerProcess::Start(const std::string& script, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {ProgramPath("zukdatasrv"), "--listen", "127.0.0.1:0",
                                   "--db", dbPath(), "--users", dir_.file("users"),
                                   "--signon-key-file", dir_.file("key"), "--record", recordPath()};
  if (!script.empty()) {
    WritePrivate(dir_.file("script"), script);
    args.insert(args.end(), {"--script", dir_.file("script")});
  }
  args.insert(args.end(), extra.begin(), extra.end());
  int out[2];
  if (::pipe(out) != 0) return false;
  pid_ = spawn(args, -1, out[1], -1, {out[0], out[1]});
  ::close(out[1]);
  // The first line, within a generous wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
  std::string line;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c[256];
    const ssize_t n = ::read(out[0], c, sizeof c);
    if (n <= 0) break;
    line.append(c, static_cast<size_t>(n));
  }
  ::close(out[0]);
  firstLine_ = line.substr(0, line.find('\n'));
  const size_t colon = firstLine_.rfind(':');
  if (firstLine_.rfind("zukdatasrv listening on 127.0.0.1:", 0) != 0 || colon == std::string::npos)
    return false;
  port_ = static_cast<uint16_t>(std::stoi(firstLine_.substr(colon + 1)));
  return port_ != 0;
}

int ServerProcess::Stop(int signal) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

NetClient::~NetClient() {
  Close();
}

bool NetClient::Open(uint16_t port) {
  StatusBlock st;
  EnsureControlTable();
  uint64_t options = ZUK_VCOPT_CLIENT, sessions = 1;
  if (!VCReg(&st, &service_, "TCP/127.0.0.1/0", &options, &sessions, "CTABLE")) return false;
  const std::string target = "TCP/127.0.0.1/" + std::to_string(port);
  uint64_t size = 0x10000, openOptions = 0;
  open_ = VCOpen(&st, &service_, &session_, target.c_str(), &size, &openOptions) == 1;
  return open_;
}

bool NetClient::Send(const Bytes& message) {
  StatusBlock st;
  uint64_t length = message.size();
  return VMMsgPut(&st, &service_, &session_, &length, message.data(), 0) == 1;
}

std::optional<Bytes> NetClient::Receive(uint32_t waitMs, uint64_t* kindOut) {
  StatusBlock st;
  MSG1* m = nullptr;
  uint64_t bufferLength = 0, length = 0, kind = 0;
  const int rc = VMGet(&st, &service_, &session_, &bufferLength, &m, &length, &kind, &waitMs, 0);
  if (kindOut != nullptr) *kindOut = kind;
  std::optional<Bytes> out;
  if (rc == 1 && kind == ZUK_EV_DATA && m != nullptr) {
    Bytes b(reinterpret_cast<const uint8_t*>(m), reinterpret_cast<const uint8_t*>(m) + length);
    VMEncode(&st, b.data(), VMK_MSG1);
    out = std::move(b);
  }
  if (m != nullptr) VMFree(&st, m);
  return out;
}

void NetClient::Close() {
  StatusBlock st;
  if (open_) VCClose(&st, &service_, &session_);
  open_ = false;
  if (service_ != 0) VCDeReg(&st, &service_);
  service_ = 0;
}

}  // namespace dlg
