// The socket layer of the TCP transport: ports read from address parts, listening sockets,
// connections made within a deadline, the names of a socket's ends, and the event descriptor
// of a receive word. Every socket is non-blocking and closed on exec.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "skt_model.h"
#include "zuk_platform.h"

namespace skt {
namespace {

constexpr int kBacklog = 128;

// Resolves host:port for a stream socket; null with the status filled when it does not.
addrinfo* resolve(VcRequest* r, const char* host, uint32_t port, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  std::string service = std::to_string(port);
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host, service.c_str(), &hints, &list);
  if (rc != 0 || list == nullptr) {
    refuse(r, ZUK_RC_ERROR, ZUK_VC_HOST_UNKNOWN, static_cast<uint32_t>(rc));
    return nullptr;
  }
  return list;
}

int streamSocket(int family) {
  return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// Waits until a connect in progress has ended; its result as an error number (0 connected).
int finishConnect(int fd, const Deadline& d) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    timespec ts;
    int n = ppoll(&p, 1, d.left(&ts), nullptr);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ETIMEDOUT;
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
    return error;
  }
}

// Tries the resolved addresses in turn, a socket for each handed to attempt (which answers 0,
// or the error number with the call that failed). The first socket that works, or -1 with the
// last failure in the status. Frees the list.
template <typename Attempt>
int firstThatWorks(VcRequest* r, addrinfo* list, Attempt attempt) {
  int error = 0;
  uint32_t call = ZUK_SKT_CALL_SOCKET;
  int fd = -1;
  for (const addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
    fd = streamSocket(a->ai_family);
    if (fd < 0) {
      error = errno;
      call = ZUK_SKT_CALL_SOCKET;
      continue;
    }
    error = attempt(fd, a, &call);
    if (error == 0) break;
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(list);
  if (fd < 0) socketFailed(r, error, call);
  return fd;
}

}  // namespace

bool parsePort(const char* part, uint32_t* port) {
  uint64_t v = 0;
  size_t n = strnlen(part, ZUK_VC_PART_SIZE);
  for (size_t i = 0; i < n; ++i) {
    if (part[i] < '0' || part[i] > '9') return false;
    v = v * 10 + static_cast<uint64_t>(part[i] - '0');
    if (v > 65535) return false;
  }
  *port = static_cast<uint32_t>(v);
  return true;
}

int listenOn(VcRequest* r, const char* host, uint32_t port) {
  bool any = host[0] == '\0' || std::strcmp(host, "*") == 0;
  addrinfo* list = resolve(r, any ? nullptr : host, port, true);
  if (list == nullptr) return -1;
  return firstThatWorks(r, list, [](int fd, const addrinfo* a, uint32_t* call) {
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    *call = ZUK_SKT_CALL_BIND;
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0) return errno;
    *call = ZUK_SKT_CALL_LISTEN;
    return ::listen(fd, kBacklog) != 0 ? errno : 0;
  });
}

int connectTo(VcRequest* r, const char* host, uint32_t port, const Deadline& d) {
  addrinfo* list = resolve(r, host, port, false);
  if (list == nullptr) return -1;
  return firstThatWorks(r, list, [&d](int fd, const addrinfo* a, uint32_t* call) {
    *call = ZUK_SKT_CALL_CONNECT;
    int error = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    return error == EINPROGRESS || error == EINTR ? finishConnect(fd, d) : error;
  });
}

void tuneSession(int fd, bool coalesce) {
  // Requests and answers are small and wait for each other: no delay behind unacknowledged
  // segments. A one-way stream of small sends may let them gather instead.
  if (coalesce) return;
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool socketName(int fd, bool peer, std::string* host, uint32_t* port) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  auto* sa = reinterpret_cast<sockaddr*>(&a);
  if ((peer ? getpeername(fd, sa, &len) : getsockname(fd, sa, &len)) != 0) return false;
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    *port = ntohs(in->sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    *port = ntohs(in6->sin6_port);
  } else {
    return false;
  }
  *host = text;
  return true;
}

int receiveWordFd(const VcRequest* r) {
  if (r->ulWord == 0) return -1;
  uint64_t handle = *reinterpret_cast<const uint64_t*>(r->ulWord);
  return handle != 0 ? ZukSemFd(handle) : -1;
}

}  // namespace skt
