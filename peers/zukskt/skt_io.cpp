// Moving bytes in the TCP transport: a receive on one session (TCGet) or on any session of the
// service, new connections of its listener included (TCGetAny), each one poll over the sockets
// and the event descriptor of the caller's receive word (a receive on one session looks for
// its data a learnt while before it sleeps); and a send that waits, bounded, until the socket
// has taken every byte.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/cpu_pause.h"
#include "platform/learnt_spin.h"
#include "skt_model.h"

namespace skt {
namespace {

constexpr long kSendSliceNs = 10 * 1000 * 1000;  // a full socket is tried again every 10 ms

// The receive's deadline: the wait of the request, all ones meaning none.
Deadline receiveDeadline(const VcRequest* r) {
  return Deadline::after(r->ulWait, r->ulWait >= ZUK_VC_WAIT_FOREVER);
}

int nothing(VcRequest* r) {
  r->ulKind = ZUK_EV_NOTHING;
  r->ulCount = 0;
  return 1;
}

int ended(VcRequest* r) {
  r->ulKind = ZUK_EV_CLOSED;
  r->ulCount = 0;
  return 1;
}

bool posted(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

bool peerGone(int error) {
  return error == ECONNRESET || error == EPIPE || error == ETIMEDOUT || error == ENOTCONN ||
         error == ESHUTDOWN;
}

enum class Read { Data, Ended, Empty, Failed };

// One attempt to read from the session without waiting. A zero length only looks whether
// data waits.
Read readOnce(const Session& s, VcRequest* r) {
  char look = 0;
  void* to = r->ulLength > 0 ? reinterpret_cast<void*>(r->ulAddress) : &look;
  size_t length = r->ulLength > 0 ? r->ulLength : 1;
  int flags = MSG_DONTWAIT | (r->ulLength > 0 ? 0 : MSG_PEEK);
  for (;;) {
    ssize_t n = ::recv(s.fd, to, length, flags);
    if (n > 0) {
      r->ulKind = ZUK_EV_DATA;
      r->ulCount = r->ulLength > 0 ? static_cast<uint64_t>(n) : 0;
      return Read::Data;
    }
    if (n == 0) return Read::Ended;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::Empty;
    if (peerGone(errno)) return Read::Ended;
    socketFailed(r, errno, ZUK_SKT_CALL_RECEIVE);
    return Read::Failed;
  }
}

// The probe of a buffered service: data waits on the session, and stays there for the
// following receive on it; fails with kind 8 and the bytes waiting, status clean.
int leaveWaiting(const Session& s, VcRequest* r) {
  int waiting = 0;
  if (ioctl(s.fd, FIONREAD, &waiting) != 0) waiting = 0;
  ZukStatusSet(&r->status, 0, 1, 0, 0, 0);
  r->ulKind = ZUK_EV_DATA;
  r->ulCount = waiting > 0 ? static_cast<uint64_t>(waiting) : 0;
  r->ulSession = s.slot;
  return 0;
}

// Answers for a session that poll reported ready: 1 or 0 when there is something to tell,
// -1 when not (the readiness was stale).
int answerReady(Service& v, Session& s, VcRequest* r) {
  if (s.closed) return -1;
  r->ulSession = s.slot;
  if (v.buffered && r->ulLength <= 4) {
    char look = 0;
    ssize_t n = ::recv(s.fd, &look, 1, MSG_DONTWAIT | MSG_PEEK);
    if (n > 0) return leaveWaiting(s, r);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return -1;
  } else {
    switch (readOnce(s, r)) {
      case Read::Data:
        return 1;
      case Read::Empty:
        return -1;
      case Read::Failed:
        return 0;
      case Read::Ended:
        break;
    }
  }
  // The peer has gone: told once on this path.
  s.closeReported = true;
  return ended(r);
}

// A connection waiting on the listener, made into a session: kind 2. -1 when none waits.
int answerListener(Service& v, VcRequest* r) {
  for (;;) {
    int fd = ::accept4(v.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      uint64_t slot = 0;
      if (!adopt(v, fd, r, &slot)) return -1;  // refused for want of a slot; look on
      r->ulSession = slot;
      r->ulKind = ZUK_EV_CONNECT;
      r->ulCount = 0;
      return 1;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    return socketFailed(r, errno, ZUK_SKT_CALL_ACCEPT);
  }
}

// How long a receive on one session looks for data before it sleeps in ppoll, learnt per
// thread: the reply to a request often comes within a hundred microseconds over a loopback or
// a local network, sooner than a sleeping thread runs again on a virtual machine.
thread_local zuk::platform::LearntSpin t_receiveSpin;

// Looks at the descriptors without sleeping until one is ready (true), the spin ends or the
// deadline passes.
bool spinUntilReady(pollfd* p, nfds_t n, const Deadline& d, Deadline::Clock::time_point spinEnd) {
  if (!zuk::platform::LearntSpin::pays()) return false;
  if (!d.forever() && d.end() < spinEnd) spinEnd = d.end();
  const timespec now{0, 0};
  do {
    for (int i = 0; i < 16; ++i) zuk::platform::cpuPause();
    const int ready = ppoll(p, n, &now, nullptr);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  } while (Deadline::Clock::now() < spinEnd);
  return false;
}

void drain(int fd) {
  uint64_t count = 0;
  while (::read(fd, &count, sizeof count) > 0) {
  }
}

}  // namespace

int get(SRV* srv, VcRequest* r) {
  std::shared_ptr<Service> v = Services::instance().forTransfer(srv, r);
  if (v == nullptr) return 0;
  std::shared_ptr<Session> s = findSession(*v, r->ulSession);
  if (s == nullptr) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SESSION);
  const int rw = receiveWordFd(r);
  const Deadline d = receiveDeadline(r);
  // Set once the receive has had to wait: from then on it teaches the thread's spin.
  std::optional<Deadline::Clock::time_point> waitingSince;
  for (;;) {
    switch (readOnce(*s, r)) {
      case Read::Data:
        if (waitingSince) t_receiveSpin.answered(Deadline::Clock::now() - *waitingSince);
        return 1;
      case Read::Ended:
        return ended(r);
      case Read::Failed:
        return 0;
      case Read::Empty:
        break;
    }
    if (s->closed) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SESSION);
    if (posted(rw) || d.passed()) {
      if (waitingSince) t_receiveSpin.timedOut();
      return nothing(r);
    }
    pollfd p[2] = {{s->fd, POLLIN, 0}, {rw, POLLIN, 0}};
    const nfds_t watched = rw >= 0 ? 2 : 1;
    if (!waitingSince) {
      waitingSince = Deadline::Clock::now();
      if (spinUntilReady(p, watched, d, *waitingSince + t_receiveSpin.spin())) continue;
    }
    timespec ts;
    if (ppoll(p, watched, d.left(&ts), nullptr) < 0 && errno != EINTR)
      return socketFailed(r, errno, ZUK_SKT_CALL_POLL);
  }
}

int getAny(SRV* srv, VcRequest* r) {
  std::shared_ptr<Service> v = Services::instance().forTransfer(srv, r);
  if (v == nullptr) return 0;
  const int rw = receiveWordFd(r);
  const Deadline d = receiveDeadline(r);
  std::vector<std::shared_ptr<Session>> watched;
  std::vector<pollfd> fds;
  for (;;) {
    if (v->terminated) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SERVICE);
    // The sessions to watch, in turn from where the last receive stopped: fds holds the wake
    // descriptor, the receive word, the listener, then the sessions.
    watched.clear();
    {
      std::lock_guard l(v->m);
      uint64_t start = v->rotor++;
      size_t n = v->sessions.size();
      auto it = v->sessions.begin();
      if (n > 0) std::advance(it, static_cast<std::ptrdiff_t>(start % n));
      for (size_t k = 0; k < n; ++k) {
        if (!it->second->closed && !it->second->closeReported) watched.push_back(it->second);
        if (++it == v->sessions.end()) it = v->sessions.begin();
      }
    }
    fds.assign({{v->wakeFd, POLLIN, 0}, {rw, POLLIN, 0}, {v->listenFd, POLLIN, 0}});
    for (const auto& s : watched) fds.push_back({s->fd, POLLIN, 0});
    timespec ts;
    int n = ppoll(fds.data(), fds.size(), d.left(&ts), nullptr);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return socketFailed(r, errno, ZUK_SKT_CALL_POLL);
    if (n == 0) return nothing(r);
    for (size_t i = 0; i < watched.size(); ++i) {
      if (fds[3 + i].revents == 0) continue;
      int rc = answerReady(*v, *watched[i], r);
      if (rc >= 0) return rc;
    }
    if (fds[2].revents != 0) {
      int rc = answerListener(*v, r);
      if (rc >= 0) return rc;
    }
    if (fds[1].revents != 0) return nothing(r);
    if (fds[0].revents != 0) drain(v->wakeFd);  // the sessions changed: look again
    if (d.passed()) return nothing(r);
  }
}

int put(SRV* srv, VcRequest* r) {
  std::shared_ptr<Service> v = Services::instance().forTransfer(srv, r);
  if (v == nullptr) return 0;
  std::shared_ptr<Session> s = findSession(*v, r->ulSession);
  if (s == nullptr) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SESSION);
  const auto* data = reinterpret_cast<const uint8_t*>(r->ulAddress);
  const uint64_t length = r->ulLength;
  const Deadline d = Deadline::after(v->sendWaitMs, false);
  uint64_t sent = 0;
  while (sent < length) {
    ssize_t n = ::send(s->fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<uint64_t>(n);
      r->ulCount = sent;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (d.passed()) {
        uint32_t taken = sent > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sent);
        return refuse(r, ZUK_RC_ERROR, ZUK_VC_SEND_INCOMPLETE, ZUK_VC_WOULD_BLOCK, taken);
      }
      // A full socket tells it can be written again only once much of its buffer is free,
      // while a send can go on as soon as a little is: a peer that reads slowly, or not at
      // all, frees room a little at a time. So the wait is cut into short slices, each followed
      // by a send, and a put whose bytes can go ends then, not at the end of the bound.
      pollfd p{s->fd, POLLOUT, 0};
      timespec ts;
      const timespec* wait = d.left(&ts);
      if (wait != nullptr && (ts.tv_sec > 0 || ts.tv_nsec > kSendSliceNs)) {
        ts.tv_sec = 0;
        ts.tv_nsec = kSendSliceNs;
      }
      if (ppoll(&p, 1, wait, nullptr) < 0 && errno != EINTR)
        return socketFailed(r, errno, ZUK_SKT_CALL_POLL);
      continue;
    }
    if (s->closed) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SESSION);
    if (n < 0 && peerGone(errno)) return refuse(r, ZUK_RC_ERROR, ZUK_VC_PEER_CLOSED);
    return socketFailed(r, n < 0 ? errno : 0, ZUK_SKT_CALL_SEND);
  }
  return 1;
}

}  // namespace skt
