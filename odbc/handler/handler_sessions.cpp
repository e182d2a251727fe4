// Sessions of API threads to a connection's handler task and the exchange of a request for its
// answer. Every answer carries the sequence number of its request; one that carries another
// number answered a request whose wait ran out and is dropped (when it was a handle's late
// answer, that answer is then no longer due).
#include "odbc/handler/handler_sessions.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "odbc/api/frame.h"
#include "odbc/handler/handler_protocol.h"
#include "odbc/handles/control_pool_room.h"
#include "zuk_platform.h"
#include "zuk_storage.h"
#include "zuk_transport.h"

namespace zuk::odbc {

namespace {

constexpr const char* kMember = "handler_sessions";
constexpr const char* kControlTableName = "CTABLE";
constexpr uint64_t kClientSessions = 1;
// A message that is no handler answer is read and dropped up to this size; a larger one
// leaves the session unusable.
constexpr uint64_t kLargestDropped = 1ull << 20;

using Clock = std::chrono::steady_clock;

class Deadline {
 public:
  explicit Deadline(uint32_t ms)
      : forever_(ms == kWaitForever), at_(Clock::now() + std::chrono::milliseconds(ms)) {}
  bool forever() const { return forever_; }
  bool passed() const { return !forever_ && Clock::now() >= at_; }
  uint32_t remainingMs() const {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - Clock::now()).count();
    return left <= 0 ? 0u : static_cast<uint32_t>(left);
  }

 private:
  bool forever_;
  Clock::time_point at_;
};

std::atomic_ref<uint64_t> LateWord(HandleHeader* h) {
  return std::atomic_ref<uint64_t>(h->lateSequence);
}

// An answer that came after its request gave up: when it is the handle's late answer, that
// answer is no longer due (a late answer on a temporary session is only read by its drain).
void Forget(HandleHeader* h, uint64_t sequence) {
  if (h == nullptr || sequence == 0) return;
  uint64_t expected = sequence;
  if (LateWord(h).compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
    TraceF(4, kMember, __LINE__, "A late handler answer (%llu) was collected",
           static_cast<unsigned long long>(sequence));
  }
}

// Reads and drops a message that does not fit a header, when it is not too large.
void DropLarge(uint64_t service, uint64_t session, uint64_t size) {
  if (size > kLargestDropped) return;
  StatusBlock st;
  void* block = ASMemAlloc(&st, size);
  if (block == nullptr) return;
  uint64_t length = size, got = 0, kind = 0;
  const uint32_t none = 0;
  VCGet(&st, &service, &session, &length, block, &got, &kind, &none, 0);
  ASMemFree(&st, block);
}

}  // namespace

bool OpenClientSession(StatusBlock* status, ConnectionRecord* c, uint64_t* service,
                       uint64_t* session, bool* registered) {
  *service = 0;
  *session = 0;
  *registered = false;
  uint64_t options = c->handlerAddressFlags;
  uint64_t sessions = kClientSessions;
  MakeControlPoolRoom();
  if (VCReg(status, service, c->handlerAddress, &options, &sessions, kControlTableName) == 0) {
    *service = 0;
    return false;
  }
  *registered = true;
  uint64_t size = c->handlerSessionBuffer;
  uint64_t openOptions = c->handlerAddressFlags;
  if (VCOpen(status, service, session, c->handlerAddress, &size, &openOptions) == 0) {
    StatusBlock ig;
    VCDeReg(&ig, service);
    *service = 0;
    *session = 0;
    return false;
  }
  return true;
}

void CloseClientSession(uint64_t* service, uint64_t* session) {
  if (*service == 0) return;
  StatusBlock st;
  VCClose(&st, service, session);
  VCDeReg(&st, service);
  *service = 0;
  *session = 0;
}

bool LeaseOwnSession(HandleHeader* h, Lease* lease) {
  if (h->handlerService == 0) return false;
  SpinLock(&h->sessionGuard, 1, ZUK_TRIES_FOREVER);
  bool free = h->ownSessionBusy == 0;
  if (free) h->ownSessionBusy = 1;
  SpinLock(&h->sessionGuard, 0, 1);
  if (free) *lease = Lease{h->handlerService, h->handlerSession, true};
  return free;
}

bool LeaseSession(HandleHeader* h, Lease* lease) {
  *lease = Lease{};
  if (LeaseOwnSession(h, lease)) return true;
  ConnectionRecord* c = ConnectionOf(h);
  if (c == nullptr || c->handlerAddress[0] == '\0') return false;
  StatusBlock st;
  bool registered = false;
  if (!OpenClientSession(&st, c, &lease->service, &lease->session, &registered)) {
    if (registered) {
      TraceF(8, kMember, __LINE__,
             "VCOpen error in GetSessionForHandle\n               SpcRC: x%08X\n",
             static_cast<unsigned>(st.SpcRC));
    }
    return false;
  }
  return true;
}

void ReturnSession(HandleHeader* h, const Lease& lease) {
  if (lease.own) {
    SpinLock(&h->sessionGuard, 1, ZUK_TRIES_FOREVER);
    h->ownSessionBusy = 0;
    SpinLock(&h->sessionGuard, 0, 1);
    return;
  }
  uint64_t service = lease.service, session = lease.session;
  CloseClientSession(&service, &session);
}

bool HandlerTookSession(uint64_t service, uint64_t session) {
  // A drop of pending locks for no handle changes nothing; the handler answers it on every
  // session it accepted and closes one it has no room for.
  MSG1 probe;
  FillRequest(&probe, RequestFields{kHrDropPending, nullptr, NextSequence()});
  StatusBlock st;
  return Exchange(&st, nullptr, Lease{service, session, false}, &probe, Timing().lockWaitMs) ==
         Outcome::kAnswered;
}

Outcome AwaitAnswer(StatusBlock* status, HandleHeader* h, const Lease& lease, uint64_t sequence,
                    uint32_t waitMs, MSG1* answer) {
  ZukStatusClear(status);
  uint64_t service = lease.service, session = lease.session;
  Deadline deadline(waitMs);
  for (;;) {
    alignas(8) unsigned char buffer[ZUK_MSG1_SIZE];
    uint64_t size = sizeof buffer, got = 0, kind = 0;
    uint32_t left = deadline.forever() ? 0 : deadline.remainingMs();
    StatusBlock st;
    int rc = VCGet(&st, &service, &session, &size, buffer, &got, &kind,
                   deadline.forever() ? nullptr : &left, 0);
    if (rc == 0) {
      if (kind == ZUK_EV_DATA && st.usGenRC == 0 && got > sizeof buffer) {
        DropLarge(service, session, got);
        continue;
      }
      *status = st;
      return Outcome::kGetFailed;
    }
    if (kind == ZUK_EV_DATA) {
      StatusBlock ds;
      if (got == ZUK_MSG1_SIZE && VMDecode(&ds, buffer, VMK_MSG1) != 0 &&
          VMCheckHeader(&ds, buffer, got) != 0) {
        MSG1 received;
        std::memcpy(&received, buffer, sizeof received);
        uint64_t answered = ReadRequest(received).sequence;
        if (answered == sequence) {
          if (answer != nullptr) *answer = received;
          return Outcome::kAnswered;
        }
        Forget(h, answered);
      }
      continue;  // not the answer awaited: dropped
    }
    if (kind == ZUK_EV_CLOSED) {
      ZukStatusSet(status, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, ZUK_VC_PEER_CLOSED, 0, 0);
      return Outcome::kClosed;
    }
    if (deadline.passed()) return Outcome::kTimedOut;
  }
}

Outcome Exchange(StatusBlock* status, HandleHeader* h, const Lease& lease, MSG1* request,
                 uint32_t waitMs) {
  ZukStatusClear(status);
  uint64_t service = lease.service, session = lease.session;
  MSG1 wire = *request;
  if (VMEncode(status, &wire, VMK_MSG1) == 0) return Outcome::kPutFailed;
  uint64_t length = ZUK_MSG1_SIZE, sent = 0;
  if (VCPut(status, &service, &session, &length, &wire, &sent) == 0 || sent != ZUK_MSG1_SIZE) {
    return Outcome::kPutFailed;
  }
  return AwaitAnswer(status, h, lease, ReadRequest(*request).sequence, waitMs, request);
}

void NoteLateAnswer(HandleHeader* h, const Lease& lease, uint64_t sequence) {
  h->lateService = lease.service;
  h->lateSession = lease.session;
  LateWord(h).store(sequence, std::memory_order_release);
}

}  // namespace zuk::odbc
