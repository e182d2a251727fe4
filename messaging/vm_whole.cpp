// Receiving on message transports, which deliver one whole message, or on buffered sessions one
// block of messages back to back, per receive. A block goes into the session's receive buffer
// and its messages are handed out one per call from the read position; sessions whose buffer
// still holds messages wait in the service's pending-session queue. Every message is decoded
// and checked against the bytes of its block before it is copied out.
#include <algorithm>
#include <cstring>

#include "messaging/vm_internal.h"
#include "zuk_queue.h"
#include "zuk_storage.h"

namespace zuk::vm {
namespace {

constexpr uint64_t kLeastBlock = 4096;  // receive buffers of buffered sessions hold at least this

// An element of the pending-session queue.
struct Pending {
  AAQueueElement links;
  uint64_t slot;
};

VcBufferControl* controlOf(StatusBlock* st, SES* ses) {
  if (ses->pBuffer != nullptr) return ses->pBuffer;
  auto* b = static_cast<VcBufferControl*>(ASMemAlloc(st, sizeof(VcBufferControl)));
  if (b == nullptr) return nullptr;
  std::memset(b, 0, sizeof *b);
  ses->pBuffer = b;
  return b;
}

void emptyBlock(VcBufferControl* b) {
  b->ulReadPos = 0;
  b->ulReceiveUsed = 0;
  b->ulPending = 0;
}

bool holdsMessages(const VcBufferControl* b) {
  return b != nullptr && b->pReceive != nullptr && b->ulReadPos < b->ulReceiveUsed;
}

// A receive buffer of at least size bytes; only called while it holds nothing unread.
bool roomFor(StatusBlock* st, SES* ses, VcBufferControl* b, uint64_t size) {
  if (b->pReceive != nullptr && b->ulReceiveSize >= size) return true;
  StatusBlock ig;
  auto* fresh = static_cast<uint8_t*>(ASMemAlloc(st, size));
  if (fresh == nullptr) return false;
  if (b->pReceive != nullptr) ASMemFree(&ig, b->pReceive);
  b->pReceive = fresh;
  b->ulReceiveSize = size;
  ses->ulBufferSize = std::max(ses->ulBufferSize, size);
  emptyBlock(b);
  return true;
}

// Decodes (once) and checks the message at the read position and hands it to the caller when
// it fits. 1 handed out; 0 when it does not fit (clean status, the needed length, the message
// kept decoded) or when it is no message (the rest of the block is dropped).
int handOut(StatusBlock* st, Receive& a, VcBufferControl* b, bool* more) {
  *more = false;
  uint8_t* m = b->pReceive + b->ulReadPos;
  const uint64_t held = b->ulReceiveUsed - b->ulReadPos;
  if (b->ulPending == 0 && !a.form->decode(st, m, held)) {
    logStatus(a.routine, __LINE__, *st);
    emptyBlock(b);
    return 0;
  }
  if (!a.form->check(st, m, held)) {
    logStatus(a.routine, __LINE__, *st);
    emptyBlock(b);
    return 0;
  }
  const uint64_t total = word(m, a.form->lengthOffset);
  *a.kind = ZUK_EV_DATA;
  *a.messageLength = total;
  if (total > a.capacity) {
    b->ulPending = 1;
    enter(st);
    return 0;
  }
  std::memcpy(*a.message, m, total);
  b->ulPending = 0;
  const uint64_t next = b->ulReadPos + total;
  // A further message follows when a non-zero length word fits behind this one in the block.
  const uint64_t at = next + a.form->lengthOffset;
  *more = at + 4 <= b->ulReceiveUsed && word(b->pReceive, at) != 0;
  if (*more)
    b->ulReadPos = next;
  else
    emptyBlock(b);
  return 1;
}

// Receives the next block of the session into its receive buffer (hint: the size the module
// announced). 1 with kind 8, 1 with another kind (nothing put in the buffer), or 0.
int receiveBlock(StatusBlock* st, Receive& a, SES* ses, VcBufferControl* b, uint64_t hint,
                 const uint32_t* waitMs) {
  const uint64_t cap = std::max(maxMessage(), ses->ulBufferSize);
  uint64_t size = std::max({ses->ulBufferSize, a.capacity, hint, kLeastBlock});
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (size > cap) return fail(st, ZUK_RC_SEVERE, ZUK_VM_TOO_LONG, size, cap);
    if (!roomFor(st, ses, b, size)) {
      logStatus(a.routine, __LINE__, *st);
      return fail(st, ZUK_RC_SEVERE, ZUK_VM_NO_BUFFER, size, 0);
    }
    uint64_t length = b->ulReceiveSize, got = 0, kind = 0;
    int rc =
        VCGet(st, a.service, &a.session, &length, b->pReceive, &got, &kind, waitMs, a.receiveWord);
    *a.kind = kind;
    if (rc == 0 && kind == ZUK_EV_DATA && st->usGenRC == 0 && got > length) {
      size = got;  // the block is larger than the buffer: make room and take it
      continue;
    }
    if (rc == 0) {
      ZUK_VM_LOG(a.routine, ZUK_RC_INFO, ZUK_FLAGS_CLEARED, st->SpcRC,
                 "Failed 1st VCGet: %d %x %d %x", static_cast<int>(st->usGenRC),
                 static_cast<unsigned>(st->SpcRC), static_cast<int>(kind),
                 static_cast<unsigned>(got));
      return 0;
    }
    if (kind != ZUK_EV_DATA) return 1;
    if (got > length) return fail(st, ZUK_RC_SEVERE, ZUK_VM_OVERRUN, got, length);
    emptyBlock(b);
    b->ulReceiveUsed = got;
    return 1;
  }
  return fail(st, ZUK_RC_SEVERE, ZUK_VM_NO_BUFFER, size, 0);
}

void freePending(Pending* e) {
  StatusBlock ig;
  ASMemFree(&ig, e);
}

// Queues the session as pending (element e, or a new one).
void queuePending(SRV* srv, Pending* e, uint64_t slot) {
  if (e == nullptr) {
    StatusBlock as;
    e = static_cast<Pending*>(ASMemAlloc(&as, sizeof(Pending)));
    if (e == nullptr) return;  // its messages stay for a receive on the session itself
    AAzerElement(e);
  }
  e->slot = slot;
  AAEnQueue(&srv->pending, e);
}

// The session of a slot of the receive's service, or null.
SES* sessionOf(Receive& a, uint64_t slot) {
  SES* ses = nullptr;
  StatusBlock ig;
  return GetSessPtr(&ig, a.srv, &slot, &ses) ? ses : nullptr;
}

// Serves the first pending session that still holds messages: 1 or 0 as handOut, -1 when the
// queue held none.
int servePending(StatusBlock* st, Receive& a, uint64_t* session) {
  void* taken = nullptr;
  while (AADeQueue(&a.srv->pending, &taken)) {
    auto* e = static_cast<Pending*>(taken);
    SES* ses = sessionOf(a, e->slot);
    if (ses == nullptr || !holdsMessages(ses->pBuffer)) {
      freePending(e);  // its session has gone or was read on its own
      continue;
    }
    *session = e->slot;
    bool more = false;
    int rc = handOut(st, a, ses->pBuffer, &more);
    if (more || (rc == 0 && ses->pBuffer->ulPending != 0))
      queuePending(a.srv, e, e->slot);
    else
      freePending(e);
    return rc;
  }
  return -1;
}

// The unbuffered receive of one whole message; the result of VCGet or VCGetAny in rc.
int oneMessage(StatusBlock* st, Receive& a, int rc, uint64_t got, const char* failedLine) {
  if (rc == 0) {
    if (*a.kind == ZUK_EV_DATA && st->usGenRC == 0 && got > a.capacity) {
      *a.messageLength = got;  // the message waits until the buffer holds it
      return 0;
    }
    *a.messageLength = 0;
    if (*a.kind == ZUK_EV_128 && st->usGenRC == 0) return 0;
    ZUK_VM_LOG(a.routine, ZUK_RC_INFO, ZUK_FLAGS_CLEARED, st->SpcRC, "%s: %d %x %d %x", failedLine,
               static_cast<int>(st->usGenRC), static_cast<unsigned>(st->SpcRC),
               static_cast<int>(*a.kind), static_cast<unsigned>(got));
    return 0;
  }
  *a.messageLength = 0;
  if (*a.kind != ZUK_EV_DATA) return 1;
  if (got > a.capacity) return fail(st, ZUK_RC_SEVERE, ZUK_VM_OVERRUN, got, a.capacity);
  if (!a.form->decode(st, *a.message, got) || !a.form->check(st, *a.message, got)) {
    logStatus(a.routine, __LINE__, *st);
    return 0;
  }
  *a.messageLength = word(*a.message, a.form->lengthOffset);
  return 1;
}

}  // namespace

int wholeGet(StatusBlock* st, Receive& a) {
  SES* ses = sessionOf(a, a.session);
  if (ses == nullptr) return refuse(st, 3);
  if (!buffered(a.srv, ses)) {
    uint64_t length = a.capacity, got = 0;
    int rc = VCGet(st, a.service, &a.session, &length, *a.message, &got, a.kind, a.waitMs,
                   a.receiveWord);
    return oneMessage(st, a, rc, got, "Failed VCGet 1, small buffer");
  }
  VcBufferControl* b = controlOf(st, ses);
  if (b == nullptr) {
    logStatus(a.routine, __LINE__, *st);
    return fail(st, ZUK_RC_SEVERE, ZUK_VM_NO_BUFFER, sizeof(VcBufferControl), 0);
  }
  if (!holdsMessages(b)) {
    int rc = receiveBlock(st, a, ses, b, 0, a.waitMs);
    if (rc == 0 || *a.kind != ZUK_EV_DATA) {
      *a.messageLength = 0;
      return rc;
    }
  }
  bool more = false;
  return handOut(st, a, b, &more);
}

int wholeGetAny(StatusBlock* st, Receive& a) {
  uint64_t* session = &a.session;
  if ((a.srv->ulOptions & ZUK_VCOPT_BUFFERED) == 0) {
    uint64_t length = a.capacity, got = 0;
    int rc = VCGetAny(st, a.service, session, &length, *a.message, &got, a.kind, a.waitMs,
                      a.receiveWord);
    return oneMessage(st, a, rc, got, "Failed VCGetAny #2");
  }
  int served = servePending(st, a, session);
  if (served >= 0) return served;
  // Nothing pending: the probe tells whether a block waits, and on which session.
  uint8_t probe[4];
  uint64_t length = sizeof probe, got = 0;
  *a.messageLength = 0;
  int rc = VCGetAny(st, a.service, session, &length, probe, &got, a.kind, a.waitMs, a.receiveWord);
  if (rc == 1) {
    if (*a.kind != ZUK_EV_DATA) return 1;
    ZUK_VM_LOG(a.routine, ZUK_RC_INFO, ZUK_FLAGS_CLEARED, ZUK_VM_PROBE_TOOK_DATA,
               "Failed VCGetAny #2: %d %x %d %x", 0, 0u, static_cast<int>(*a.kind),
               static_cast<unsigned>(got));
    return fail(st, ZUK_RC_SEVERE, ZUK_VM_PROBE_TOOK_DATA, got, 0);
  }
  if (*a.kind != ZUK_EV_DATA) return st->usGenRC < ZUK_RC_ERROR ? 1 : 0;
  SES* ses = sessionOf(a, *session);
  if (ses == nullptr) return refuse(st, 3);
  VcBufferControl* b = controlOf(st, ses);
  if (b == nullptr) {
    logStatus(a.routine, __LINE__, *st);
    return fail(st, ZUK_RC_SEVERE, ZUK_VM_NO_BUFFER, sizeof(VcBufferControl), 0);
  }
  // Messages of an earlier block that a receive on the session left go first.
  if (!holdsMessages(b)) {
    uint32_t wait = followUpWait(a.waitMs);
    rc = receiveBlock(st, a, ses, b, got, &wait);
    if (rc == 0) return 0;
    if (*a.kind != ZUK_EV_DATA) return fail(st, ZUK_RC_ERROR, ZUK_VM_INCOMPLETE, 0, got);
  }
  bool more = false;
  rc = handOut(st, a, b, &more);
  if (more || (rc == 0 && b->ulPending != 0)) queuePending(a.srv, nullptr, *session);
  return rc;
}

}  // namespace zuk::vm
