// The state of the local transport: one Service per registered service entry, one Session
// per end of a connection. A connection is two sessions, one in each service (both in the same
// service when a task connects to itself), that know each other only weakly, so either end may
// go first. Each service's mutex guards its sessions' queues; no two are ever held at once.
#ifndef ZUK_PEERS_ZUKLCL_LCL_MODEL_H
#define ZUK_PEERS_ZUKLCL_LCL_MODEL_H

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "peers/module_kit.h"

namespace lcl {

using Block = std::vector<uint8_t>;

// Something for the service's receiver, in arrival order: a connection (2), data (8) or a
// close (16) of the session in a slot. The id tells a reused slot apart.
struct Note {
  uint64_t slot;
  uint64_t kind;
  uint64_t id;
};

struct Service;

struct Session {
  uint64_t slot = 0;
  uint64_t id = 0;
  uint64_t sem = 0;  // the entry's first semaphore: posted while there is something to report
  char peerAddress[64] = {};
  std::weak_ptr<Service> owner;
  std::weak_ptr<Session> peer;
  // Guarded by the owner's mutex.
  std::deque<Block> inbox;
  bool peerClosed = false;
  bool closed = false;  // released by its own service
  bool semPosted = false;
};

struct Service {
  SRV* srv = nullptr;
  bool buffered = false;
  uint64_t sem = 0;  // the service entry's semaphore: posted while notes wait
  zuk::peer::BriefMutex m;
  // Guarded by m.
  std::deque<Note> notes;
  std::map<uint64_t, std::shared_ptr<Session>> sessions;
  uint64_t receiveWord = 0;  // the semaphore handle its receiver gave last
  bool terminated = false;
  bool semPosted = false;
};

// The registry of the module's services (by service entry).
std::shared_ptr<Service> findService(SRV* srv);

// Posts a sender owes its receiver, made once the service's mutex is released: a receiver
// woken while the sender still holds the mutex would at once wait for it again, one more
// sleep and wake-up on every message. A post that comes late (the receiver took the message
// meanwhile) wakes the receiver once for nothing; the receive loop then finds nothing and
// sets its semaphore again (semaphore handles carry a generation, so a post to a semaphore
// closed meanwhile reaches nothing).
class Wakes {
 public:
  void add(uint64_t sem) {
    if (n_ < kMost) sems_[n_++] = sem;
  }
  void post();

 private:
  static constexpr int kMost = 3;
  uint64_t sems_[kMost] = {};
  int n_ = 0;
};

// With the service's mutex held: the semaphores follow the queues; posts go to `later` when
// it is given, resets are made at once.
void refresh(Service& v, Session* s, Wakes* later = nullptr);
// With the service's mutex held: records an arrival for the session and wakes the receiver
// (the session, the service and the receive word the receiver gave), at once or, given
// `later`, when the caller has released the mutex.
void arrive(Service& v, Session& s, uint64_t kind, Wakes* later = nullptr);
// With the service's mutex held, after a hand-out: when nothing is left for the receiver,
// its receive word is set again.
void settle(Service& v);

ZUK_TRANSPORT_MODULE_BODIES;

using zuk::peer::refuse;
using Services = zuk::peer::Registry<Service>;

}  // namespace lcl

#endif
