// zukevtsrv: a stand-in for an event server on the loopback address.
//   zukevtsrv <file> [read|refuse|close|stall|silent] [port]
// It binds 127.0.0.1 (port 0 unless given: the system picks one), prints "PORT <n>" on a line
// of its own on stdout and then, by mode:
//   read    accepts every connection and appends every byte it receives to <file>;
//   refuse  binds the port without listening, so that connections are refused;
//   close   accepts and closes each connection at once;
//   stall   accepts and never reads (the peer's sends fill the socket and wait);
//   silent  never accepts: its own connections fill the listen backlog first, so that a
//           peer's connect is neither accepted nor refused (its SYN goes unanswered).
// It ends on SIGTERM or SIGINT, or when stdin reaches its end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

bool AppendAll(int fd, const char* data, ssize_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, static_cast<size_t>(n));
    if (w <= 0) return false;
    data += w;
    n -= w;
  }
  return true;
}

// Connects to the listener at a until a connect gets no answer within 200 ms: the accept queue
// is then full and the kernel drops further SYNs. The connections are kept in fillers.
bool FillBacklog(const sockaddr_in& a, std::vector<int>* fillers) {
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    fillers->push_back(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) continue;
    if (errno != EINPROGRESS) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 200) == 0) return true;  // unanswered
    int error = 0;
    socklen_t n = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &n) != 0 || error != 0) return false;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zukevtsrv <file> [read|refuse|close|stall|silent] [port]\n");
    return 2;
  }
  const std::string mode = argc > 2 ? argv[2] : "read";
  if (mode != "read" && mode != "refuse" && mode != "close" && mode != "stall" &&
      mode != "silent") {
    std::fprintf(stderr, "zukevtsrv: unknown mode %s\n", mode.c_str());
    return 2;
  }
  const int port = argc > 3 ? std::atoi(argv[3]) : 0;
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  const int out = ::open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) {
    std::perror("zukevtsrv: open");
    return 1;
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (mode == "stall") {
    // Set before listening, so that accepted connections offer a small window from the start:
    // a sender fills them after a few texts.
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof a;
  // Refusing, the socket stays bound without listening: connections are refused while the
  // port stays this stub's.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (mode != "refuse" && ::listen(listener, mode == "silent" ? 0 : 16) != 0) ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("zukevtsrv: listen");
    return 1;
  }
  std::vector<int> fillers;
  if (mode == "silent" && !FillBacklog(a, &fillers)) {
    std::fprintf(stderr, "zukevtsrv: the listen backlog did not fill\n");
    return 1;
  }
  std::printf("PORT %d\n", ntohs(a.sin_port));
  std::fflush(stdout);
  const int listenFd = mode == "refuse" || mode == "silent" ? -1 : listener;
  std::vector<int> peers;
  std::vector<char> buffer(65536);
  while (!g_stop) {
    std::vector<pollfd> fds;
    fds.push_back({STDIN_FILENO, POLLIN, 0});
    if (listenFd >= 0) fds.push_back({listenFd, POLLIN, 0});
    if (mode == "read") {
      for (int p : peers) fds.push_back({p, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), 200) < 0) continue;
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
      if (n <= 0) break;
    }
    const size_t polled = mode == "read" ? peers.size() : 0;
    size_t at = 1;
    if (listenFd >= 0) {
      if (fds[at].revents & POLLIN) {
        const int p = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (p >= 0) {
          if (mode == "close") {
            ::close(p);
          } else {
            if (mode == "stall") {
              const int small = 4096;
              ::setsockopt(p, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            }
            peers.push_back(p);
          }
        }
      }
      ++at;
    }
    if (mode != "read") continue;
    std::vector<int> kept;
    for (size_t i = 0; i < polled; ++i) {
      const pollfd& f = fds[at + i];
      bool keep = true;
      if (f.revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::read(f.fd, buffer.data(), buffer.size());
        if (n > 0) {
          AppendAll(out, buffer.data(), n);
        } else {
          keep = false;
        }
      }
      if (keep) {
        kept.push_back(f.fd);
      } else {
        ::close(f.fd);
      }
    }
    // Connections accepted in this pass were not polled yet.
    for (size_t i = polled; i < peers.size(); ++i) kept.push_back(peers[i]);
    peers.swap(kept);
  }
  for (int p : peers) ::close(p);
  for (int f : fillers) ::close(f);
  ::close(listener);
  ::close(out);
  return 0;
}
