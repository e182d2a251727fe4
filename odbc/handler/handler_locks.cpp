// Lock grants by the connection handler: it takes a free handle's lock word on the requester's
// behalf, then marks the requester's lock-wait word granted with one compare-and-swap; when
// the requester gave up first, that swap fails and the word is released again, so no lock is
// ever left held by nobody. Requests that cannot be granted at once wait in a retried queue.
#include "odbc/handler/handler_locks.h"

#include <atomic>

#include "odbc/handles/handle_registry.h"
#include "zuk_platform.h"
#include "zuk_storage.h"

namespace zuk::odbc {

struct RetryEntry {
  RetryEntry* next;
  RetryEntry* previous;
  HandleHeader* handle;
  ConnectionRecord* connection;
  uint32_t lockValue;
  int32_t waitSlot;
  uint64_t session;   // the requester's, on the handler's service
  uint64_t sequence;  // of the request
};

namespace {

enum class Try { kGranted, kBusy, kGone };

void SetQueued(ConnectionRecord* c, uint8_t value) {
  if (c != nullptr) std::atomic_ref<uint8_t>(c->lockRequestsQueued).store(value);
}

// One try for the request; the caller holds the registry for reading and has checked that the
// handle is the handler's.
Try TryGrant(ConnectionRecord* c, HandleHeader* h, uint32_t value, int slot, uint64_t sequence) {
  std::atomic_ref<uint64_t> wait(c->lockWait[slot]);
  if (wait.load(std::memory_order_acquire) != sequence) return Try::kGone;  // gave up
  if (SpinLock(&h->lock, value, 1) == 0) return Try::kBusy;
  if (h->type != kConnection) {
    // A statement or descriptor also needs its connection idle.
    if (SpinLock(&c->h.lock, value, 1) == 0) {
      SpinLock(&h->lock, 0, 1);
      return Try::kBusy;
    }
    SpinLock(&c->h.lock, 0, 1);
  }
  uint64_t expected = sequence;
  if (!wait.compare_exchange_strong(expected, sequence | kLockGrantedBit,
                                    std::memory_order_acq_rel)) {
    SpinLock(&h->lock, 0, 1);  // the requester gave up just now
    return Try::kGone;
  }
  return Try::kGranted;
}

void Append(HandlerTask& t, RetryEntry* e) {
  e->next = nullptr;
  e->previous = t.retryLast;
  if (t.retryLast != nullptr) t.retryLast->next = e;
  else t.retryFirst = e;
  t.retryLast = e;
}

// Unlinks and frees the entry; returns the one after it.
RetryEntry* Remove(HandlerTask& t, RetryEntry* e) {
  RetryEntry* next = e->next;
  if (e->previous != nullptr) e->previous->next = next;
  else t.retryFirst = next;
  if (next != nullptr) next->previous = e->previous;
  else t.retryLast = e->previous;
  StatusBlock st;
  ASPoolFree(&st, e->connection->h.pool, e);
  return next;
}

// The answer to a queued request, with the request's own sequence number.
void AnswerEntry(HandlerTask& t, const RetryEntry& e, int code, HandleHeader* h) {
  MSG1 m;
  FillRequest(&m, RequestFields{code, e.handle, e.sequence, e.lockValue, e.waitSlot});
  AnswerRequester(t, m, e.session, h);
}

void RefreshQueued(HandlerTask& t) { SetQueued(t.connection, t.retryFirst != nullptr ? 1 : 0); }

}  // namespace

bool LocksQueued(const HandlerTask& t) { return t.retryFirst != nullptr; }

void GrantLock(HandlerTask& t, const MSG1& request, uint64_t session) {
  RequestFields f = ReadRequest(request);
  MSG1 answer = request;
  registry::Reader reader;
  // A request must name a handle of this connection, a lock value and a lock-wait word.
  if (!OwnHandle(t, reader, f.handle, false) || f.lockValue == 0 || f.waitSlot < 0 ||
      f.waitSlot >= kLockWaitSlots) {
    SetRequestCode(&answer, kHrLockRefused);
    AnswerRequester(t, answer, session, nullptr);
    return;
  }
  AddProgress(f.handle, kProgressTaken);
  switch (TryGrant(t.connection, f.handle, f.lockValue, f.waitSlot, f.sequence)) {
    case Try::kGranted:
      SetRequestCode(&answer, kHrLockGranted);
      AnswerRequester(t, answer, session, f.handle);
      return;
    case Try::kGone:
      return;  // nobody waits for an answer
    case Try::kBusy:
      break;
  }
  StatusBlock st;
  auto* e = static_cast<RetryEntry*>(ASPoolAlloc(&st, t.connection->h.pool, sizeof(RetryEntry)));
  if (e == nullptr) {
    SetRequestCode(&answer, kHrLockRefused);
    AnswerRequester(t, answer, session, f.handle);
    return;
  }
  *e = RetryEntry{nullptr, nullptr, f.handle, t.connection, f.lockValue, f.waitSlot, session,
                  f.sequence};
  Append(t, e);
  SetQueued(t.connection, 1);
}

void RetryLocks(HandlerTask& t) {
  for (RetryEntry* e = t.retryFirst; e != nullptr;) {
    registry::Reader reader;
    if (!OwnHandle(t, reader, e->handle, false)) {
      e = Remove(t, e);
      continue;
    }
    switch (TryGrant(e->connection, e->handle, e->lockValue, e->waitSlot, e->sequence)) {
      case Try::kGranted:
        AnswerEntry(t, *e, kHrLockGranted, e->handle);
        e = Remove(t, e);
        break;
      case Try::kGone:
        e = Remove(t, e);
        break;
      case Try::kBusy:
        e = e->next;
        break;
    }
  }
  RefreshQueued(t);
}

void DropLocks(HandlerTask& t, const MSG1& request, uint64_t session, bool handleKnown) {
  RequestFields f = ReadRequest(request);
  for (RetryEntry* e = t.retryFirst; e != nullptr;) {
    if (f.handle == nullptr ||
        (e->handle != f.handle && reinterpret_cast<HandleHeader*>(e->connection) != f.handle)) {
      e = e->next;
      continue;
    }
    {
      registry::Reader reader;
      AnswerEntry(t, *e, kHrLockRefused, reader.Find(e->handle, nullptr) ? e->handle : nullptr);
    }
    e = Remove(t, e);
  }
  RefreshQueued(t);
  MSG1 answer = request;
  SetRequestCode(&answer, kHrDropPending);
  registry::Reader reader;
  AnswerRequester(t, answer, session,
                  handleKnown && reader.Find(f.handle, nullptr) ? f.handle : nullptr);
}

void ForgetLocksOfSession(HandlerTask& t, uint64_t session) {
  for (RetryEntry* e = t.retryFirst; e != nullptr;) {
    e = e->session == session ? Remove(t, e) : e->next;
  }
  RefreshQueued(t);
}

void ForgetAllLocks(HandlerTask& t) {
  for (RetryEntry* e = t.retryFirst; e != nullptr;) e = Remove(t, e);
  RefreshQueued(t);
}

}  // namespace zuk::odbc
