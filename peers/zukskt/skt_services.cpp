// Services and connections of the TCP transport: registration (a listening socket unless the
// service is client-only), connecting to a target's host and port, connections that arrive on
// the listener made into sessions, accepting, closing one end, ending a service, and the
// information items of a session or of the listener.
#include <netdb.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <shared_mutex>

#include "skt_model.h"

namespace skt {
namespace {

constexpr uint64_t kBlockSize = 0x10000;        // session buffer size the module offers
constexpr uint64_t kLongestSendWait = 3600000;  // ms; a larger setting is taken as this

// Services made and ended are serialised by the registry's mutex; the data path only takes it
// to find a service.
std::shared_mutex& topology() { return Services::instance().lock(); }
std::unordered_map<SRV*, std::shared_ptr<Service>>& services() {
  return Services::instance().map();
}

uint32_t sendWaitSetting() {
  const char* text = std::getenv(ZUK_SKT_SEND_WAIT_ENV);
  if (text == nullptr || *text == '\0') return ZUK_SKT_SEND_WAIT_DEFAULT;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') return ZUK_SKT_SEND_WAIT_DEFAULT;
  return static_cast<uint32_t>(std::min<unsigned long long>(v, kLongestSendWait));
}

// With the service's mutex held: takes the session out of its service and ends its traffic
// both ways; the socket itself closes when the last holder lets go.
void detach(Service& v, uint64_t slot) {
  auto it = v.sessions.find(slot);
  if (it == v.sessions.end()) return;
  it->second->closed = true;
  ::shutdown(it->second->fd, SHUT_RDWR);
  v.sessions.erase(it);
}

SES* entryOf(SRV* srv, uint64_t slot) {
  SES* ses = nullptr;
  StatusBlock st;
  return GetSessPtr(&st, srv, &slot, &ses) ? ses : nullptr;
}

void copyPart(char* part, const std::string& text) {
  std::memset(part, 0, ZUK_VC_PART_SIZE);
  std::memcpy(part, text.data(), std::min<size_t>(text.size(), ZUK_VC_PART_SIZE - 1));
}

}  // namespace

Session::~Session() {
  if (fd >= 0) ::close(fd);
}

Service::~Service() {
  if (listenFd >= 0) ::close(listenFd);
  if (wakeFd >= 0) ::close(wakeFd);
}

std::shared_ptr<Session> findSession(Service& v, uint64_t slot) {
  std::lock_guard l(v.m);
  auto it = v.sessions.find(slot);
  return it == v.sessions.end() ? nullptr : it->second;
}

void wake(const Service& v) {
  uint64_t one = 1;
  if (v.wakeFd >= 0 && ::write(v.wakeFd, &one, sizeof one) < 0) {
    // A full counter still wakes every poller.
  }
}

int init(SRV* srv, VcRequest* r) {
  auto v = std::make_shared<Service>();
  v->srv = srv;
  v->buffered = (srv->ulOptions & ZUK_VCOPT_BUFFERED) != 0;
  v->sendWaitMs = sendWaitSetting();
  // A registration's own bound holds for its connects and sends alike.
  if (const uint32_t bound = ZUK_SKT_WAIT_OF(srv->ulOptions); bound != 0) {
    v->sendWaitMs = v->connectWaitMs =
        static_cast<uint32_t>(std::min<uint64_t>(bound, kLongestSendWait));
  }
  v->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (v->wakeFd < 0) return socketFailed(r, errno, ZUK_SKT_CALL_EVENT);
  if ((srv->ulOptions & ZUK_VCOPT_CLIENT) == 0) {
    uint32_t port = 0;
    if (!parsePort(srv->cParts[2], &port))
      return refuse(r, ZUK_RC_ERROR, ZUK_VC_ADDRESS_RULE, ZUK_URL_PORT_NOT_NUMBER);
    v->listenFd = listenOn(r, srv->cParts[1], port);
    if (v->listenFd < 0) return 0;
  }
  if (srv->ulBufferSize == 0) srv->ulBufferSize = kBlockSize;
  std::lock_guard g(topology());
  auto [it, added] = services().emplace(srv, v);
  if (!added) {
    // A live entry is never made twice: what is recorded under it belonged to an entry that
    // went with its control table without being ended.
    std::shared_ptr<Service> stale = it->second;
    stale->terminated = true;
    {
      std::lock_guard l(stale->m);
      while (!stale->sessions.empty()) detach(*stale, stale->sessions.begin()->first);
    }
    wake(*stale);
    it->second = v;
  }
  return 1;
}

int term(SRV* srv, VcRequest* r) {
  std::shared_ptr<Service> v;
  {
    std::lock_guard g(topology());
    auto it = services().find(srv);
    if (it == services().end()) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SERVICE);
    v = it->second;
    services().erase(it);
  }
  std::vector<uint64_t> left;
  {
    std::lock_guard l(v->m);
    v->terminated = true;
    for (auto& [slot, s] : v->sessions) left.push_back(slot);
    for (uint64_t slot : left) detach(*v, slot);
  }
  wake(*v);
  for (uint64_t slot : left) {
    StatusBlock st;
    uint64_t n = slot;
    RelSessEntry(&st, srv, &n);
  }
  return 1;
}

int open(SRV* srv, VcRequest* r) {
  std::shared_ptr<Service> v = findService(srv);
  if (v == nullptr) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SERVICE);
  uint32_t port = 0;
  if (!parsePort(r->cParts[2], &port))
    return refuse(r, ZUK_RC_ERROR, ZUK_VC_ADDRESS_RULE, ZUK_URL_PORT_NOT_NUMBER);
  if (port == 0) return refuse(r, ZUK_RC_ERROR, ZUK_VC_ADDRESS_RULE, ZUK_URL_PORT_RANGE);
  if (r->cParts[1][0] == '\0') return refuse(r, ZUK_RC_ERROR, ZUK_VC_HOST_UNKNOWN, EAI_NONAME);
  int fd = connectTo(r, r->cParts[1], port, Deadline::after(v->connectWaitMs, false));
  if (fd < 0) return 0;
  tuneSession(fd, (r->ulOptions & ZUK_SKT_OPT_COALESCE) != 0);
  uint64_t slot = 0;
  if (!GetSessEntry(&r->status, srv, r, &slot)) {
    ::close(fd);
    return 0;
  }
  if (r->ulLength > 0)
    if (SES* ses = entryOf(srv, slot)) ses->ulBufferSize = r->ulLength;
  {
    std::lock_guard l(v->m);
    v->sessions[slot] = std::make_shared<Session>(slot, fd);
  }
  wake(*v);
  r->ulSession = slot;
  return 1;
}

bool adopt(Service& v, int fd, VcRequest* r, uint64_t* slot) {
  tuneSession(fd);
  // The listener's end names its peer: TCP, the peer's host and port, and in the eighth part
  // the identification text "TCP/host/port".
  VcRequest theirs{};
  theirs.ulOptions = v.srv->ulOptions;
  std::string host;
  uint32_t port = 0;
  if (socketName(fd, true, &host, &port)) {
    copyPart(theirs.cParts[0], "TCP");
    copyPart(theirs.cParts[1], host);
    copyPart(theirs.cParts[2], std::to_string(port));
    copyPart(theirs.cParts[7], "TCP/" + host + "/" + std::to_string(port));
  }
  if (!GetSessEntry(&r->status, v.srv, &theirs, slot)) {
    ::close(fd);  // no room: the peer sees its connection end
    return false;
  }
  std::lock_guard l(v.m);
  v.sessions[*slot] = std::make_shared<Session>(*slot, fd);
  return true;
}

int close(SRV* srv, VcRequest* r) {
  uint64_t slot = r->ulSession;
  if (std::shared_ptr<Service> v = findService(srv)) {
    {
      std::lock_guard l(v->m);
      detach(*v, slot);
    }
    wake(*v);
  }
  return RelSessEntry(&r->status, srv, &slot);
}

int accept(SRV* srv, VcRequest* r) {
  std::shared_ptr<Service> v = findService(srv);
  if (v == nullptr) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SERVICE);
  if (findSession(*v, r->ulSession) == nullptr) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SESSION);
  r->ulWord = r->ulSession;
  return 1;
}

int info(SRV* srv, VcRequest* r) {
  if (r->ulLength == 1) return zuk::peer::answerHostName(r);
  if (r->ulLength != 2 && r->ulLength != 3) return refuse(r, ZUK_RC_ERROR, ZUK_VC_NOT_SUPPORTED);
  std::shared_ptr<Service> v = findService(srv);
  if (v == nullptr) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SERVICE);
  // The socket asked about: the listener, or the session's connection.
  std::shared_ptr<Session> s;
  int fd = -1;
  if (r->ulSession == ZUK_TCINFO_SERVICE) {
    fd = v->listenFd;
  } else if ((s = findSession(*v, r->ulSession)) != nullptr) {
    fd = s->fd;
  }
  if (fd < 0) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SESSION);
  std::string host;
  uint32_t port = 0;
  if (!socketName(fd, false, &host, &port)) return socketFailed(r, errno, ZUK_SKT_CALL_NAME);
  return r->ulLength == 2 ? zuk::peer::answerText(r, host, 32) : zuk::peer::answerWord(r, port);
}

}  // namespace skt
