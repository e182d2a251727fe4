// Shared by the fuzz targets that play a raw TCP peer on the loopback: a connection to a
// listener's port that survives the fuzzer's own timer signal, and a send of all bytes.
#ifndef ZUK_FUZZ_SOCKET_H
#define ZUK_FUZZ_SOCKET_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fuzz/fuzz_input.h"

namespace zuk::fuzz {

inline int connectRaw(uint32_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) broken("socket");
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // A signal of the fuzzer's own (its timer) may interrupt the connect, which then goes on
    // by itself: wait for it to complete.
    pollfd p{fd, POLLOUT, 0};
    int error = errno;
    socklen_t n = sizeof error;
    if (error == EINTR) {
      int ready;
      do ready = ::poll(&p, 1, 5000);
      while (ready < 0 && errno == EINTR);
      if (ready == 1) getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &n);
    }
    if (error != 0) {
      std::fprintf(stderr, "connect: %s\n", std::strerror(error));
      broken("connect");
    }
  }
  return fd;
}

inline void sendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return;  // the listener has closed its end
    p += k;
    n -= static_cast<size_t>(k);
  }
}

// Closes the peer's end with a reset: no connection is left in TIME-WAIT, so that a long run
// does not use up the loopback's ports.
inline void closeHard(int fd) {
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

}  // namespace zuk::fuzz

#endif
