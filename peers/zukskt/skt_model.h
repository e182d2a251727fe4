// The state of the TCP transport: one Service per registered service entry (with its listening
// socket unless it is client-only) and one Session per connected socket, in the slot of its
// session entry. A socket is closed only when the last holder of its Session lets go, so a
// receive that polls a session's socket never sees the descriptor reused under it.
#ifndef ZUK_PEERS_ZUKSKT_SKT_MODEL_H
#define ZUK_PEERS_ZUKSKT_SKT_MODEL_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wait_deadline.h"
#include "peers/module_kit.h"

namespace skt {

using Deadline = zuk::platform::WaitDeadline;

struct Session {
  explicit Session(uint64_t s, int f) : slot(s), fd(f) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const uint64_t slot;
  const int fd;
  std::atomic<bool> closed{false};         // released by its service
  std::atomic<bool> closeReported{false};  // a receive on any session told its end (kind 16)
};

struct Service {
  Service() = default;
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  SRV* srv = nullptr;
  bool buffered = false;
  int listenFd = -1;  // -1 for a client-only service
  int wakeFd = -1;    // eventfd: written when the set of sessions changes or the service ends
  uint32_t sendWaitMs = ZUK_SKT_SEND_WAIT_DEFAULT;
  uint32_t connectWaitMs = ZUK_SKT_CONNECT_WAIT;
  std::atomic<bool> terminated{false};
  std::mutex m;
  // Guarded by m.
  std::map<uint64_t, std::shared_ptr<Session>> sessions;
  uint64_t rotor = 0;  // where the next receive on any session starts looking
};

using Services = zuk::peer::Registry<Service>;

// The module's record of a service entry, or null.
inline std::shared_ptr<Service> findService(SRV* srv) {
  return Services::instance().find(srv);
}
// The live session in a slot of the service, or null.
std::shared_ptr<Session> findSession(Service& v, uint64_t slot);
// Wakes the receives on any session of the service, so that they look at its sessions again.
void wake(const Service& v);

// Sockets (skt_net.cpp). Each fills the request's status on failure and returns false or -1.
// The port of an address part: 0 to 65535 as decimal digits, an empty part reading as 0.
bool parsePort(const char* part, uint32_t* port);
// A listening socket on host:port; the host "" or "*" means every interface.
int listenOn(VcRequest* r, const char* host, uint32_t port);
// A connected, non-blocking socket to host:port, waiting at most the deadline.
int connectTo(VcRequest* r, const char* host, uint32_t port, const Deadline& d);
// Prepares an accepted or connected socket for the session traffic; coalesce: its small sends
// may wait behind unacknowledged bytes (ZUK_SKT_OPT_COALESCE).
void tuneSession(int fd, bool coalesce = false);
// The local (or the peer's) address of a socket: numeric host text and port.
bool socketName(int fd, bool peer, std::string* host, uint32_t* port);
// The event descriptor behind the receive word of a request, or -1.
int receiveWordFd(const VcRequest* r);

ZUK_TRANSPORT_MODULE_BODIES;
// A connection that arrived on the listener, made into a session: its slot, or false.
bool adopt(Service& v, int fd, VcRequest* r, uint64_t* slot);

using zuk::peer::refuse;
inline int socketFailed(VcRequest* r, int error, uint32_t call) {
  return refuse(r, ZUK_RC_ERROR, ZUK_VC_SOCKET_FAILED, static_cast<uint32_t>(error), call);
}

}  // namespace skt

#endif
