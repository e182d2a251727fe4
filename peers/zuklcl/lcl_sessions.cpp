// Services and connections of the local transport: registration of a service with the module,
// connecting to a listening service by its address (a session in each service, and a
// connection event for the listener), accepting, sending whole messages to the other end,
// closing one end (a close event for the other) and ending a service.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "lcl_model.h"
#include "zuk_platform.h"

namespace lcl {
namespace {

constexpr uint64_t kBlockSize = 0x10000;      // session buffer size the module offers
constexpr uint64_t kMaxMessage = 1ull << 31;  // larger puts are refused

// Topology (services made and ended, connections made and closed) is serialised by the
// registry's mutex; the data path only takes it to find a service.
std::shared_mutex& topology() { return Services::instance().lock(); }
std::unordered_map<SRV*, std::shared_ptr<Service>>& services() {
  return Services::instance().map();
}
std::atomic<uint64_t> g_nextId{1};

// The service address that the target parts name: the parts up to the first empty one.
std::string joinParts(const char parts[ZUK_VC_PARTS][ZUK_VC_PART_SIZE]) {
  std::string out;
  for (int i = 0; i < ZUK_VC_PARTS && parts[i][0] != '\0'; ++i) {
    if (i > 0) out += '/';
    out.append(parts[i], strnlen(parts[i], ZUK_VC_PART_SIZE));
  }
  return out;
}

void copyAddress(char (&to)[64], const char* from) {
  size_t n = strnlen(from, sizeof to - 1);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

SES* entryOf(SRV* srv, uint64_t slot) {
  SES* ses = nullptr;
  StatusBlock st;
  return GetSessPtr(&st, srv, &slot, &ses) ? ses : nullptr;
}

std::shared_ptr<Session> newSession(SRV* srv, uint64_t slot, const std::shared_ptr<Service>& v) {
  auto s = std::make_shared<Session>();
  s->slot = slot;
  s->id = g_nextId.fetch_add(1);
  s->owner = v;
  SES* ses = entryOf(srv, slot);
  s->sem = ses != nullptr ? ses->sem[0] : 0;
  return s;
}

// Tells the other end of a session that this end has gone.
void notifyPeerClosed(const std::shared_ptr<Session>& peer) {
  if (peer == nullptr) return;
  std::shared_ptr<Service> pv = peer->owner.lock();
  if (pv == nullptr) return;
  std::lock_guard g(pv->m);
  if (peer->closed || pv->terminated || peer->peerClosed) return;
  peer->peerClosed = true;
  arrive(*pv, *peer, ZUK_EV_CLOSED);
}

// With the service's mutex held: takes the session out of its service.
std::shared_ptr<Session> detach(Service& v, uint64_t slot) {
  auto it = v.sessions.find(slot);
  if (it == v.sessions.end()) return nullptr;
  std::shared_ptr<Session> s = it->second;
  v.sessions.erase(it);
  s->closed = true;
  std::erase_if(v.notes, [&](const Note& n) { return n.id == s->id; });
  refresh(v, nullptr);
  settle(v);
  return s;
}

}  // namespace

std::shared_ptr<Service> findService(SRV* srv) { return Services::instance().find(srv); }

void Wakes::post() {
  for (int i = 0; i < n_; ++i) {
    uint64_t w = sems_[i];
    SemClear(&w);
  }
  n_ = 0;
}

namespace {

void follow(uint64_t* sem, bool* posted, bool want, Wakes* later) {
  if (want == *posted) return;
  if (!want) SemSet(sem, nullptr);
  else if (later != nullptr) later->add(*sem);
  else SemClear(sem);
  *posted = want;
}

}  // namespace

void refresh(Service& v, Session* s, Wakes* later) {
  if (s != nullptr && !s->closed) follow(&s->sem, &s->semPosted, !s->inbox.empty() || s->peerClosed, later);
  if (!v.terminated) follow(&v.sem, &v.semPosted, !v.notes.empty(), later);
}

void arrive(Service& v, Session& s, uint64_t kind, Wakes* later) {
  v.notes.push_back(Note{s.slot, kind, s.id});
  refresh(v, &s, later);
  if (v.receiveWord != 0) {
    uint64_t w = v.receiveWord;
    if (later != nullptr) later->add(w);
    else SemClear(&w);
  }
}

void settle(Service& v) {
  if (v.notes.empty() && v.receiveWord != 0) {
    uint64_t w = v.receiveWord;
    SemSet(&w, nullptr);
  }
}

int init(SRV* srv, VcRequest*) {
  auto v = std::make_shared<Service>();
  v->srv = srv;
  v->buffered = (srv->ulOptions & ZUK_VCOPT_BUFFERED) != 0;
  v->sem = srv->ulSem;
  if (srv->ulBufferSize == 0) srv->ulBufferSize = kBlockSize;
  std::lock_guard g(topology());
  auto [it, added] = services().emplace(srv, v);
  if (!added) {
    // A live entry is never made twice: what is recorded under it belonged to an entry that
    // went with its control table without being ended. Its sessions go with it.
    std::lock_guard l(it->second->m);
    it->second->terminated = true;
    for (auto& [slot, s] : it->second->sessions) s->closed = true;
    it->second->sessions.clear();
    it->second->notes.clear();
    it->second = v;
  }
  return 1;
}

int term(SRV* srv, VcRequest* r) {
  std::lock_guard g(topology());
  auto it = services().find(srv);
  if (it == services().end()) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SERVICE);
  std::shared_ptr<Service> v = it->second;
  services().erase(it);
  std::map<uint64_t, std::shared_ptr<Session>> left;
  {
    std::lock_guard l(v->m);
    v->terminated = true;
    v->notes.clear();
    left.swap(v->sessions);
    for (auto& [slot, s] : left) s->closed = true;
  }
  for (auto& [slot, s] : left) {
    notifyPeerClosed(s->peer.lock());
    StatusBlock st;
    uint64_t n = slot;
    RelSessEntry(&st, srv, &n);
  }
  return 1;
}

int open(SRV* srv, VcRequest* r) {
  std::string target = joinParts(r->cParts);
  std::lock_guard g(topology());
  auto mine = services().find(srv);
  if (mine == services().end()) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SERVICE);
  std::shared_ptr<Service> v = mine->second;

  // The listener: a registered, listening service of this module with a free slot.
  SRV* entry = nullptr;
  uint64_t handle = 0;
  if (!LocSrvEntryByName(&r->status, &handle, target.c_str(), nullptr, nullptr, nullptr, nullptr,
                         &entry, 0))
    return 0;
  auto theirs = services().find(entry);
  if (theirs == services().end()) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_NO_SUCH_SERVICE);
  std::shared_ptr<Service> pv = theirs->second;

  uint64_t mySlot = 0;
  if (!GetSessEntry(&r->status, srv, r, &mySlot)) return 0;
  // The listener's end names this service; its eighth part carries the identification text.
  VcRequest theirReq{};
  theirReq.ulOptions = entry->ulOptions;
  std::memcpy(theirReq.cParts, srv->cParts, sizeof theirReq.cParts);
  std::memset(theirReq.cParts[7], 0, ZUK_VC_PART_SIZE);
  std::memcpy(theirReq.cParts[7], srv->cAddress, strnlen(srv->cAddress, ZUK_VC_PART_SIZE - 1));
  uint64_t theirSlot = 0;
  if (!GetSessEntry(&r->status, entry, &theirReq, &theirSlot)) {
    StatusBlock st;
    RelSessEntry(&st, srv, &mySlot);
    return 0;
  }
  if (r->ulLength > 0)
    if (SES* ses = entryOf(srv, mySlot)) ses->ulBufferSize = r->ulLength;

  std::shared_ptr<Session> c = newSession(srv, mySlot, v);
  std::shared_ptr<Session> s = newSession(entry, theirSlot, pv);
  c->peer = s;
  s->peer = c;
  copyAddress(c->peerAddress, entry->cAddress);
  copyAddress(s->peerAddress, srv->cAddress);
  {
    std::lock_guard l(v->m);
    v->sessions[mySlot] = c;
  }
  {
    std::lock_guard l(pv->m);
    pv->sessions[theirSlot] = s;
    arrive(*pv, *s, ZUK_EV_CONNECT);
  }
  r->ulSession = mySlot;
  return 1;
}

int close(SRV* srv, VcRequest* r) {
  uint64_t slot = r->ulSession;
  std::lock_guard g(topology());
  auto it = services().find(srv);
  std::shared_ptr<Session> s;
  if (it != services().end()) {
    std::lock_guard l(it->second->m);
    s = detach(*it->second, slot);
  }
  if (s != nullptr) notifyPeerClosed(s->peer.lock());
  return RelSessEntry(&r->status, srv, &slot);
}

int accept(SRV* srv, VcRequest* r) {
  std::shared_ptr<Service> v = findService(srv);
  if (v == nullptr) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SERVICE);
  std::lock_guard l(v->m);
  if (v->sessions.count(r->ulSession) == 0) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SESSION);
  r->ulWord = r->ulSession;
  return 1;
}

int put(SRV* srv, VcRequest* r) {
  r->ulCount = 0;
  std::shared_ptr<Service> v = findService(srv);
  if (v == nullptr) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SERVICE);
  std::shared_ptr<Session> peer;
  {
    std::lock_guard l(v->m);
    auto it = v->sessions.find(r->ulSession);
    if (it == v->sessions.end()) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SESSION);
    if (!it->second->peerClosed) peer = it->second->peer.lock();
  }
  if (peer == nullptr) return refuse(r, ZUK_RC_ERROR, ZUK_VC_PEER_CLOSED);
  if (r->ulLength == 0) return 1;
  if (r->ulLength > kMaxMessage) return refuse(r, ZUK_RC_ERROR, ZUK_VC_NO_STORAGE);
  const auto* data = reinterpret_cast<const uint8_t*>(r->ulAddress);
  Block block(data, data + r->ulLength);
  std::shared_ptr<Service> pv = peer->owner.lock();
  if (pv == nullptr) return refuse(r, ZUK_RC_ERROR, ZUK_VC_PEER_CLOSED);
  Wakes wakes;
  {
    std::lock_guard l(pv->m);
    if (peer->closed || pv->terminated) return refuse(r, ZUK_RC_ERROR, ZUK_VC_PEER_CLOSED);
    peer->inbox.push_back(std::move(block));
    arrive(*pv, *peer, ZUK_EV_DATA, &wakes);
  }
  wakes.post();
  r->ulCount = r->ulLength;
  return 1;
}

int info(SRV* srv, VcRequest* r) {
  switch (r->ulLength) {
    case 1:
      return zuk::peer::answerHostName(r);
    case 2: {  // the other end's service address, at most 32 bytes
      std::shared_ptr<Service> v = findService(srv);
      if (v == nullptr) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SERVICE);
      std::string text;
      {
        std::lock_guard l(v->m);
        auto it = v->sessions.find(r->ulSession);
        if (it == v->sessions.end()) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SESSION);
        text = it->second->peerAddress;
      }
      return zuk::peer::answerText(r, text, 32);
    }
    case 3:  // a 4-byte value: no port between tasks
      return zuk::peer::answerWord(r, 0);
    default:
      return refuse(r, ZUK_RC_ERROR, ZUK_VC_NOT_SUPPORTED);
  }
}

}  // namespace lcl
