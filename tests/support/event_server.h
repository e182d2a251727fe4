// A stand-in event server for the tests: the zukevtsrv program started as a process of its
// own (from the build's bin folder, ZUK_TEST_BIN), its port, the bytes it received, and those
// bytes split into event texts at "<START>>" by the big-endian length at offset 28.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace ztest {

class EventServer {
 public:
  // Starts the stub in the mode ("read", "refuse", "close", "stall", "silent"), its file at
  // path; 0 asks for a port of the system's choice. False when it did not report its port.
  bool Start(const std::string& path, const std::string& mode = "read", int port = 0) {
    const char* bin = std::getenv("ZUK_TEST_BIN");
    if (bin == nullptr) return false;
    const std::string program = std::string(bin) + "/bin/zukevtsrv";
    path_ = path;
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    const std::string portText = std::to_string(port);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(in[0], STDIN_FILENO);
      ::execl(program.c_str(), program.c_str(), path.c_str(), mode.c_str(), portText.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    control_ = in[1];
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.compare(0, 5, "PORT ") != 0) return false;
    port_ = std::atoi(line.c_str() + 5);
    return port_ > 0;
  }
  // Ends the stub (its stdin closes) and waits for it.
  void Stop() {
    if (pid_ <= 0) return;
    ::close(control_);
    int status = 0;
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }
  ~EventServer() { Stop(); }

  int port() const { return port_; }
  std::string Address() const { return "TCP/127.0.0.1/" + std::to_string(port_); }
  // The number of bytes received so far.
  uint64_t Size() const {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path_, ec);
    return ec ? 0 : n;
  }
  std::string Bytes() const {
    std::ifstream f(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  // The event texts received, each whole (header to its final NUL); a piece that is not a
  // whole text ends the list.
  std::vector<std::string> Texts() const { return Split(Bytes()); }
  // Waits (boundedly) until at least n texts arrived.
  bool WaitForTexts(size_t n, int ms = 3000) const {
    for (int i = 0; i < ms / 10; ++i) {
      if (Texts().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Texts().size() >= n;
  }

  static std::vector<std::string> Split(const std::string& b) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 36 <= b.size() && b.compare(at, 8, "<START>>") == 0) {
      const auto* w = reinterpret_cast<const uint8_t*>(b.data() + at + 28);
      const uint64_t n = (uint64_t{w[0]} << 24) | (uint64_t{w[1]} << 16) | (w[2] << 8) | w[3];
      if (n > b.size() - at - 36) break;
      out.push_back(b.substr(at, 36 + n));
      at += 36 + n;
    }
    return out;
  }

 private:
  std::string path_;
  pid_t pid_ = 0;
  int control_ = -1;
  int port_ = 0;
};

}  // namespace ztest
