// The real data server for the driver's statement tests: zukdatasrv started on a free loopback
// port with a scratch database, a users file holding alice, a key file, and optionally a script;
// its record file read back as one decoded request a line. Header-only, so that the core tests
// and the Driver Manager tests share it without linking the server's own code.
#ifndef ZUK_TESTS_ODBC_EXEC_SERVER_H
#define ZUK_TESTS_ODBC_EXEC_SERVER_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zuk::test {

inline constexpr char kServerUser[] = "alice";
inline constexpr char kServerPassword[] = "wonder1and";
inline constexpr char kServerKey[] = "KRD58364";

class ExecServer {
 public:
  explicit ExecServer(std::string dir) : dir_(std::move(dir)) { std::filesystem::create_directories(dir_); }
  ~ExecServer() { Stop(); }
  ExecServer(const ExecServer&) = delete;
  ExecServer& operator=(const ExecServer&) = delete;

  static std::string Program() {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "zukdatasrv";
    self[n] = '\0';
    return (std::filesystem::path(self).parent_path() / "zukdatasrv").string();
  }

  // Starts the server, with further options (such as "--ccsid", "939"); false when it did
  // not say where it listens.
  bool Start(const std::string& script = {}, const std::vector<std::string>& options = {}) {
    Private(file("key"), std::string(kServerKey) + "\n");
    if (!AddUser()) return false;
    std::vector<std::string> args = {Program(), "--listen", "127.0.0.1:0", "--db", file("server.db"),
                                     "--users", file("users"), "--signon-key-file", file("key"),
                                     "--record", file("record")};
    if (!script.empty()) {
      Private(file("script"), script);
      args.insert(args.end(), {"--script", file("script")});
    }
    args.insert(args.end(), options.begin(), options.end());
    int out[2];
    if (::pipe(out) != 0) return false;
    pid_ = Spawn(args, -1, out[1], {out[0], out[1]});
    ::close(out[1]);
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c[256];
      ssize_t n = ::read(out[0], c, sizeof c);
      if (n <= 0) break;
      line.append(c, static_cast<size_t>(n));
    }
    ::close(out[0]);
    const std::string prefix = "zukdatasrv listening on 127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) return false;
    port_ = static_cast<uint16_t>(std::atoi(line.c_str() + prefix.size()));
    return port_ != 0;
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  uint16_t port() const { return port_; }
  std::string location() const { return "TCP/127.0.0.1/" + std::to_string(port_); }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

  // The record's lines from the first one that holds `from` on (all lines for an empty one).
  std::vector<std::string> Record(const std::string& from = {}) const {
    std::ifstream in(file("record"));
    std::vector<std::string> lines;
    std::string line;
    bool on = from.empty();
    while (std::getline(in, line)) {
      if (!on && line.find(from) != std::string::npos) on = true;
      if (on) lines.push_back(line);
    }
    return lines;
  }
  // The request names ("PREPARE", ...) of the record, in order, of the lines that hold `with`.
  std::vector<std::string> Names(const std::string& with = {}) const {
    std::vector<std::string> names;
    for (const std::string& line : Record()) {
      if (!with.empty() && line.find(with) == std::string::npos) continue;
      size_t at = line.find("\"name\":\"");
      if (at == std::string::npos) continue;
      at += 8;
      names.push_back(line.substr(at, line.find('"', at) - at));
    }
    return names;
  }

 private:
  static void Private(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    ssize_t w = ::write(fd, text.data(), text.size());
    (void)w;
    ::close(fd);
  }

  static pid_t Spawn(const std::vector<std::string>& args, int in, int out, std::initializer_list<int> close) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The server ends with the test program, whatever becomes of the test.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) ::dup2(out, 1);
    for (int fd : close) ::close(fd);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  bool AddUser() {
    int in[2];
    if (::pipe(in) != 0) return false;
    pid_t pid = Spawn({Program(), "--add-user", file("users"), kServerUser}, in[0], -1, {in[0], in[1]});
    ::close(in[0]);
    std::string password = std::string(kServerPassword) + "\n";
    ssize_t w = ::write(in[1], password.data(), password.size());
    (void)w;
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace zuk::test

#endif
