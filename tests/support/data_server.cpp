// Process control for the tests: fork and exec with pipes, the first line of stdout read with
// a generous time-out, signals sent to the server's own pid only.
#include "support/data_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zuktest {

namespace {

// Starts helper programs for the tests, feeds and stops them, and reads back what they wrote. Each
// child is created by Spawn; RunProgram waits for its child to finish by itself, while
// RunningProgram and DataServer keep a pid that EndProcess later signals, reaps and clears.
// DataServer learns its port from the first line the server prints, and its record file is then
// read line by line by Record and Names. Key and users must be in place before a start, which
// TestServer sees to.
constexpr int kStartWaitMs = 30000;  // sanitizers and loaded machines

// Reads both pipes to their end without letting either fill up.
void DrainBoth(int out, int err, std::string& outText, std::string& errText) {
  pollfd p[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    if (::poll(p, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data also sets revents, so the read below runs and reports the end of
      // that pipe.
      if (p[i].fd < 0 || p[i].revents == 0) continue;
      const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? outText : errText).append(buf, static_cast<size_t>(n));
      } else {
        // poll skips entries with a negative descriptor, so a finished pipe no longer wakes the
        // loop.
        p[i].fd = -1;
        --open;
      }
    }
  }
}

// The process's environment with the changes (an empty value removes the variable).
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The whole name up to '=' is compared, so changing PATH leaves a variable such as PATH_X
    // alone.
    if (changes.count(entry.substr(0, entry.find('='))) == 0) out.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (!value.empty()) out.push_back(name + "=" + value);
  }
  return out;
}

// Starts args[0] with the given descriptors as stdin, stdout and stderr (-1: inherited) and
// that environment; every other descriptor of the pipes is closed in the child. Everything the
// child needs is built before the fork: the child of a process with threads calls nothing but
// async-signal-safe functions before it execs.
pid_t Spawn(const std::vector<std::string>& args, int in, int out, int err,
            std::initializer_list<int> close, const std::map<std::string, std::string>& env = {},
            bool endWithParent = false) {
  // The pointers refer to the strings in args and environment, which must stay unchanged until
  // execve.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> environment = EnvironmentWith(env);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::vector<int> toClose(close);
  const pid_t pid = ::fork();
  // The parent leaves here, with the child's pid or with -1 when the fork failed.
  if (pid != 0) return pid;
  if (endWithParent) ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // Descriptors made by dup2 do not inherit close-on-exec, so 0, 1 and 2 survive the exec even
  // when the pipe was opened with O_CLOEXEC.
  if (in >= 0) ::dup2(in, 0);
  if (out >= 0) ::dup2(out, 1);
  if (err >= 0) ::dup2(err, 2);
  // Closed after the dup2 calls, which still need them. A child that kept the write end of its own
  // stdin pipe would never see end of input.
  for (int fd : toClose) ::close(fd);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

// Sends the signal to the process (by its own pid) and waits for its end: the exit status,
// -1 on a signal death or with no process; the pid is cleared.
int EndProcess(pid_t& pid, int signal) {
  // kill with 0 or -1 would reach a whole process group or every process it may signal, so a
  // cleared pid must stop here.
  if (pid <= 0) return -1;
  ::kill(pid, signal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A second stop then finds no process and returns -1 instead of signalling a pid the system may
  // have reused.
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string ProgramPath(const std::string& name) {
  char self[PATH_MAX];
  // readlink adds no terminating NUL, so one byte is kept free for it.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  self[n] = '\0';
  return (std::filesystem::path(self).parent_path() / name).string();
}

RunResult RunProgram(const std::vector<std::string>& args, const std::string& input,
                     const std::map<std::string, std::string>& env) {
  int in[2], out[2], err[2];
  RunResult r;
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return r;
  // The child starts before SIGPIPE is ignored below, because an ignored signal stays ignored
  // across exec.
  const pid_t pid = Spawn(args, in[0], out[1], err[1], {in[0], in[1], out[0], out[1], err[0], err[1]}, env);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // A program that exits without reading its input must not kill the test with SIGPIPE.
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  if (!input.empty()) {
    ssize_t w = ::write(in[1], input.data(), input.size());
    (void)w;
  }
  ::close(in[1]);
  ::sigaction(SIGPIPE, &old, nullptr);
  // The output is drained before waitpid: a child blocked on a full pipe would never exit, and the
  // wait would not return.
  DrainBoth(out[0], err[0], r.out, r.err);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit status of 127 can also mean that execve failed in the child.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0) Stop(SIGKILL);
}

bool RunningProgram::Start(const std::vector<std::string>& args, const std::string& outputFile,
                           const std::map<std::string, std::string>& env) {
  int in[2];
  // The pid is tested first, so a refused second start opens no pipe.
  if (pid_ > 0 || ::pipe2(in, O_CLOEXEC) != 0) return false;
  const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  // Both outputs share one open file and thus one offset, so stdout and stderr follow each other
  // instead of overwriting.
  pid_ = Spawn(args, in[0], out, out, {in[0], in[1], out}, env);
  ::close(in[0]);
  ::close(out);
  // The write end stays open so that the program does not see end of input until Stop.
  in_ = in[1];
  return pid_ > 0;
}

bool RunningProgram::Write(const std::string& text) {
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  // A partial write counts as a failure too, and after Stop in_ is -1, so nothing is written.
  const bool ok = in_ >= 0 && ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::sigaction(SIGPIPE, &old, nullptr);
  return ok;
}

// The signal goes out before the pipe is closed, so the program is not first told to end by end of
// input.
int RunningProgram::Stop(int signal) {
  const int status = EndProcess(pid_, signal);
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  return status;
}

bool WritePrivateFile(const std::string& path, const std::string& text) {
  ::unlink(path.c_str());
  // The mode applies only when open creates the file, which is why the old one is unlinked first.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close comes first in the condition so that the descriptor is released even after a failed
  // write.
  return ::close(fd) == 0 && ok;
}

DataServer::~DataServer() {
  // After a TestServer's own destructor pid_ is already -1, and this does nothing.
  if (pid_ > 0) Stop(SIGKILL);
}

bool DataServer::AddUser(const std::string& user, const std::string& password) {
  // The password travels through stdin, which keeps it out of the argument list that other
  // processes can see.
  return RunProgram({ProgramPath("zukdatasrv"), "--add-user", file("users"), user}, password + "\n")
             .status == 0;
}

bool DataServer::SetKey(const std::string& key) { return WritePrivateFile(file("key"), key + "\n"); }

bool DataServer::Start(const std::string& script, const std::vector<std::string>& extra,
                       uint16_t listenPort) {
  std::vector<std::string> args = {ProgramPath("zukdatasrv"), "--listen",
                                   "127.0.0.1:" + std::to_string(listenPort),
                                   "--db", dbPath(), "--users", file("users"),
                                   "--signon-key-file", file("key"), "--record", recordPath()};
  if (!script.empty()) {
    if (!WritePrivateFile(file("script"), script)) return false;
    args.insert(args.end(), {"--script", file("script")});
  }
  args.insert(args.end(), extra.begin(), extra.end());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
  std::string line;
  if (keepOutput_) {
    // Everything the server writes stays in its files; the first line is read from there.
    const int out = ::open(file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0) return false;
    pid_ = Spawn(args, -1, out, err, {out, err}, {}, endWithStarter_);
    ::close(out);
    ::close(err);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      ::usleep(20000);
      std::ifstream in(file("stdout"));
      // The whole file is read again on each round, so assign replaces the earlier text; appending
      // would repeat it.
      line.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  } else {
    int out[2];
    if (::pipe(out) != 0) return false;
    pid_ = Spawn(args, -1, out[1], -1, {out[0], out[1]}, {}, endWithStarter_);
    ::close(out[1]);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      // The short time-out brings the loop back to its deadline check even when the server prints
      // nothing.
      if (::poll(&p, 1, 100) <= 0) continue;
      char c[256];
      const ssize_t n = ::read(out[0], c, sizeof c);
      // End of file means the server closed its stdout, usually by ending, so the rest of the 30
      // seconds is not waited out.
      if (n <= 0) break;
      line.append(c, static_cast<size_t>(n));
    }
    ::close(out[0]);
  }
  // A read may bring more than one line; only the text before the first newline counts.
  firstLine_ = line.substr(0, line.find('\n'));
  const size_t colon = firstLine_.rfind(':');
  // On a mismatch pid_ stays set, so a server that is still running is ended by Stop or the
  // destructor.
  if (firstLine_.rfind("zukdatasrv listening on 127.0.0.1:", 0) != 0 || colon == std::string::npos)
    return false;
  port_ = static_cast<uint16_t>(std::stoi(firstLine_.substr(colon + 1)));
  return port_ != 0;
}

// port_ is left as it was, so a later Start can be given the same port.
int DataServer::Stop(int signal) { return EndProcess(pid_, signal); }

std::vector<std::string> DataServer::Record(const std::string& from) const {
  std::ifstream in(recordPath());
  std::vector<std::string> out;
  std::string line;
  bool on = from.empty();
  while (std::getline(in, line)) {
    // Once a line matches, the switch stays on, and that line itself is included.
    if (!on && line.find(from) != std::string::npos) on = true;
    if (on) out.push_back(line);
  }
  return out;
}

std::vector<std::string> DataServer::Names(const std::string& with) const {
  std::vector<std::string> names;
  for (const std::string& line : Record()) {
    if (!with.empty() && line.find(with) == std::string::npos) continue;
    size_t at = line.find("\"name\":\"");
    if (at == std::string::npos) continue;
    // Skips the 8 characters of "name":" so that at stands on the first character of the value.
    at += 8;
    names.push_back(line.substr(at, line.find('"', at) - at));
  }
  return names;
}

TestServer::TestServer(std::string dir) : DataServer(dir) {
  // The directory must exist before Start writes the key and users files into it.
  std::filesystem::create_directories(dir);
  EndWithStarter();
}

bool TestServer::Start(const std::string& script, const std::vector<std::string>& options) {
  if (!SetKey(kServerKey) || !AddUser(kServerUser, kServerPassword)) return false;
  // The qualified name is needed: a plain Start would call this method again without end.
  return DataServer::Start(script, options);
}

std::string RecordValue(const std::string& line, const std::string& key) {
  // The quotes belong to the search text, so the key name does not match inside "username".
  const std::string quoted = "\"" + key + "\":";
  size_t at = line.find(quoted);
  if (at == std::string::npos) return "";
  at += quoted.size();
  if (at < line.size() && line[at] == '"') {
    const size_t end = line.find('"', at + 1);
    return line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
  }
  // Numbers and other unquoted values end at the next comma or brace: {"rows":12,"ok":1} gives 12
  // for rows.
  const size_t end = line.find_first_of(",}", at);
  return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace zuktest
