// Receiving in the local transport: the next whole message, close or connection of one
// session (TCGet) or of any session of the service (TCGetAny). A wait ends at once when the
// caller's receive word is posted, also when it was posted before the call; a message that
// does not fit the buffer stays queued and the call fails with kind 8 and the needed length.
#include <chrono>
#include <cstring>

#include "lcl_model.h"
#include "zuk_platform.h"

namespace lcl {
namespace {

using Clock = std::chrono::steady_clock;

class Deadline {
 public:
  explicit Deadline(uint64_t ms)
      : forever_(ms >= ZUK_VC_WAIT_FOREVER), at_(Clock::now() + std::chrono::milliseconds(ms)) {}
  bool passed() const { return !forever_ && Clock::now() >= at_; }
  uint32_t remainingMs() const {
    if (forever_) return ZUK_WAIT_FOREVER;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - Clock::now()).count();
    if (left <= 0) return 0;
    return left >= ZUK_WAIT_FOREVER ? ZUK_WAIT_FOREVER - 1 : static_cast<uint32_t>(left);
  }

 private:
  bool forever_;
  Clock::time_point at_;
};

// The semaphore handle that the receive word points to; 0 for none.
uint64_t receiveHandle(const VcRequest* r) {
  return r->ulWord != 0 ? *reinterpret_cast<const uint64_t*>(r->ulWord) : 0;
}

// Waits for the module's own semaphore or the receive word. False when no wait is possible.
bool waitOn(uint64_t own, uint64_t* rw, const Deadline& d) {
  uint32_t ms = d.remainingMs();
  if (*rw != 0) {
    uint64_t a = own;
    uint64_t b = *rw;
    uint64_t* sems[2] = {&a, &b};
    uint32_t index = 0;
    // A receive word that is no semaphore is ignored from then on.
    if (EventMuxWait(2, ms, sems, &index, nullptr) == ZUK_WAIT_FAILED) *rw = 0;
    return true;
  }
  uint64_t a = own;
  return EventWait(ms, &a) != ZUK_WAIT_FAILED;
}

int nothing(VcRequest* r) {
  r->ulKind = ZUK_EV_NOTHING;
  r->ulCount = 0;
  return 1;
}

// The message waits: it does not fit, or this is the probe of a buffered service.
int leaveQueued(VcRequest* r, uint64_t size) {
  ZukStatusSet(&r->status, 0, 1, 0, 0, 0);
  r->ulKind = ZUK_EV_DATA;
  r->ulCount = size;
  return 0;
}

int handOut(Session& s, VcRequest* r) {
  Block& b = s.inbox.front();
  if (b.size() > r->ulLength) return leaveQueued(r, b.size());
  std::memcpy(reinterpret_cast<void*>(r->ulAddress), b.data(), b.size());
  r->ulKind = ZUK_EV_DATA;
  r->ulCount = b.size();
  s.inbox.pop_front();
  return 1;
}

void eraseFirstNote(Service& v, uint64_t id, uint64_t kind) {
  for (auto it = v.notes.begin(); it != v.notes.end(); ++it) {
    if (it->id == id && it->kind == kind) {
      v.notes.erase(it);
      return;
    }
  }
}

// The receive loop of both entries: 'take' looks under the service's mutex and answers 1 or
// 0 when it has something to report, -1 when not, and names the semaphore to wait on.
template <typename Take>
int receive(Service& v, VcRequest* r, Take take) {
  uint64_t rw = receiveHandle(r);
  Deadline d(r->ulWait);
  {
    std::lock_guard l(v.m);
    if (rw != 0) v.receiveWord = rw;
  }
  for (;;) {
    uint64_t own = 0;
    {
      std::lock_guard l(v.m);
      int rc = take(&own);
      if (rc >= 0) return rc;
    }
    if (rw != 0 && isPosted(rw)) return nothing(r);
    if (d.passed()) return nothing(r);
    if (!waitOn(own, &rw, d)) return refuse(r, ZUK_RC_ERROR, ZUK_VC_BAD_SESSION);
  }
}

}  // namespace

int get(SRV* srv, VcRequest* r) {
  std::shared_ptr<Service> v = Services::instance().forTransfer(srv, r);
  if (v == nullptr) return 0;
  return receive(*v, r, [&](uint64_t* own) -> int {
    auto it = v->sessions.find(r->ulSession);
    if (it == v->sessions.end()) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SESSION);
    Session& s = *it->second;
    if (!s.inbox.empty()) {
      if (!handOut(s, r)) return 0;
      eraseFirstNote(*v, s.id, ZUK_EV_DATA);
    } else if (s.peerClosed) {
      eraseFirstNote(*v, s.id, ZUK_EV_CLOSED);
      r->ulKind = ZUK_EV_CLOSED;
    } else {
      // Nothing to report: a sender's late post (Wakes) is set again before the wait.
      if (!s.semPosted) SemSet(&s.sem, nullptr);
      *own = s.sem;
      return -1;
    }
    refresh(*v, &s);
    settle(*v);
    return 1;
  });
}

int getAny(SRV* srv, VcRequest* r) {
  std::shared_ptr<Service> v = Services::instance().forTransfer(srv, r);
  if (v == nullptr) return 0;
  return receive(*v, r, [&](uint64_t* own) -> int {
    while (!v->notes.empty()) {
      Note n = v->notes.front();
      auto it = v->sessions.find(n.slot);
      if (it == v->sessions.end() || it->second->id != n.id ||
          (n.kind == ZUK_EV_DATA && it->second->inbox.empty())) {
        v->notes.pop_front();  // its session has gone, or a receive on it took the data
        continue;
      }
      Session& s = *it->second;
      r->ulSession = n.slot;
      if (n.kind == ZUK_EV_DATA) {
        // The probe of a buffered service: the block stays for the following TCGet.
        if (v->buffered && r->ulLength <= 4) return leaveQueued(r, s.inbox.front().size());
        if (!handOut(s, r)) return 0;
      } else {
        r->ulKind = n.kind;
      }
      v->notes.pop_front();
      refresh(*v, &s);
      settle(*v);
      return 1;
    }
    refresh(*v, nullptr);
    if (!v->semPosted && !v->terminated) SemSet(&v->sem, nullptr);
    *own = v->sem;
    return -1;
  });
}

}  // namespace lcl
