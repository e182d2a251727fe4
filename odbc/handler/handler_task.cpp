// The connection handler task ZUKCLIH: it listens on "lcl/" plus its service name, accepts its
// handles' sessions into its session table and takes their requests one at a time in arrival
// order (locks, drops of queued locks, the server work of requests 5 to 12), answering each.
// Its wake-up semaphore is also its service's receive word: an arrival and a stop both end any
// of its waits at once, and every wait is bounded.
#include "odbc/handler/handler_task.h"

#include <cstdio>

#include "odbc/api/frame.h"
#include "odbc/handler/handler_actions.h"
#include "odbc/handler/handler_locks.h"
#include "odbc/handles/handle_registry.h"
#include "zuk_msgapi.h"
#include "zuk_platform.h"
#include "zuk_task.h"
#include "zuk_transport.h"

namespace zuk::odbc {

namespace {

constexpr const char* kMember = "handler_task";
constexpr uint64_t kReceiveBytes = 0x10000;
constexpr uint64_t kListenerOptions = ZUK_VCOPT_LISTENER;
constexpr uint64_t kListenerSessions = 1024;
constexpr uint64_t kOwnSessionBuffer = 0x10000;
constexpr const char* kControlTableName = "CTABLE";

struct ActionEntry {
  int code;
  uint8_t handleType;
  HandlerAction action;
};

// The requests that carry server work, with the handle type each is about.
constexpr ActionEntry kActions[] = {
    {kHrConnect, kConnection, ConnectToServer},    {kHrPrepare, kStatement, HandlePrepare},
    {kHrExecute, kStatement, HandleExecute},       {kHrFetch, kStatement, HandleFetch},
    {kHrClose, kStatement, HandleClose},           {kHrCommit, kConnection, HandleEndTran},
    {kHrRollback, kConnection, HandleEndTran},     {kHrDisconnect, kConnection, DisconnectFromServer},
};

const ActionEntry* ActionFor(int code) {
  for (const ActionEntry& a : kActions) {
    if (a.code == code) return &a;
  }
  return nullptr;
}

// The session table: one (service, session) pair per accepted session; (0, 0) is free.
TskSessionSlot* Pairs(TSK* self) { return self->sessions; }

bool FindSessionSlot(TSK* self, uint64_t* index, uint64_t service, uint64_t session) {
  if (index == nullptr) return false;
  for (uint64_t i = 0; i < self->sessionCount; ++i) {
    if (Pairs(self)[i].service == service && Pairs(self)[i].session == session) {
      *index = i;
      return true;
    }
  }
  return false;
}

void AcceptSession(HandlerTask& t, uint64_t session) {
  uint64_t index = 0;
  StatusBlock st;
  if (!FindSessionSlot(t.self, &index, 0, 0)) {
    // No room: closing the session tells its opener at once, instead of leaving it unread.
    TraceF(8, kMember, __LINE__, "ZUKCLIH has no free session slot; session %llu is closed",
           static_cast<unsigned long long>(session));
    VCClose(&st, &t.service, &session);
    return;
  }
  TskSessionSlot& pair = Pairs(t.self)[index];
  pair.service = t.service;
  if (VCAccept(&st, &t.service, &session, &pair.session) == 0) pair = TskSessionSlot{};
}

void SessionClosed(HandlerTask& t, uint64_t session) {
  ForgetLocksOfSession(t, session);
  uint64_t index = 0;
  if (!FindSessionSlot(t.self, &index, t.service, session)) return;
  StatusBlock st;
  VCClose(&st, &t.service, &session);
  Pairs(t.self)[index] = TskSessionSlot{};
}

// The element's state becomes 1 with its first message, unless a quiesce or stop came first.
void MarkActive(TSK* self) {
  uint64_t expected = TSK_STATE_NEW;
  __atomic_compare_exchange_n(&self->state, &expected, static_cast<uint64_t>(TSK_STATE_ACTIVE),
                              false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

void ServerWork(HandlerTask& t, const MSG1& request, uint64_t session, const ActionEntry& a) {
  HandleHeader* h = ReadRequest(request).handle;
  bool mine;
  {
    registry::Reader reader;
    mine = OwnHandle(t, reader, h, false) && h->type == a.handleType;
    if (mine) AddProgress(h, kProgressTaken);
  }
  // A request's handle stays while its requester waits for the answer, or while the answer
  // is due late (its release is refused until then).
  if (mine) {
    // The session has one reader: fetch-ahead tasks hand it back before other work.
    if (t.connection != nullptr) PauseStreams(t.connection);
    HandlerAction action = TestActionFor(a.code);
    (action != nullptr ? action : a.action)(t, h, request);
  }
  AnswerRequester(t, request, session, mine ? h : nullptr);
  // A fetch's block: its later rows are prepared while the requester takes the first ones.
  PrepareAnsweredBlock();
}

void TakeMessage(HandlerTask& t, const MSG1& m, uint64_t session) {
  MarkActive(t.self);
  if (m.ulMessageClass != MC_DATA) return;
  RequestFields f = ReadRequest(m);
  if (f.code == kHrLock) {
    GrantLock(t, m, session);
  } else if (f.code == kHrDropPending) {
    bool known = false;
    if (f.handle != nullptr) {
      registry::Reader reader;
      known = OwnHandle(t, reader, f.handle, true);
    }
    DropLocks(t, m, session, known);
  } else if (const ActionEntry* a = ActionFor(f.code)) {
    ServerWork(t, m, session, *a);
  }
  // Answer codes and unknown codes get no answer.
}

// The receive loop; returns when the task is asked to stop or its service fails.
void Serve(HandlerTask& t, MSG1** buffer, uint64_t* bufferLength) {
  TSK* self = t.self;
  const HandlerTiming& timing = t.timing;
  uint32_t wait = timing.busyWaitMs;
  uint32_t idleEvents = 0;
  const uint64_t receiveWord = reinterpret_cast<uintptr_t>(&self->wakeupSem);
  while (ZukTaskState(self) <= TSK_STATE_QUIESCE) {
    // Arrivals and a stop post the semaphore again; a stop sets the state before it posts.
    SemSet(&self->wakeupSem, nullptr);
    if (ZukTaskState(self) > TSK_STATE_QUIESCE) break;
    StatusBlock st;
    uint64_t session = 0, length = 0, kind = 0;
    if (VMGetAny(&st, &t.service, &session, bufferLength, buffer, &length, &kind, &wait,
                 receiveWord) == 0) {
      if (kind == ZUK_EV_DATA && st.usGenRC == 0 && length > *bufferLength) {
        StatusBlock as;
        MSG1* larger = VMAlloc(&as, 0, length - ZUK_MSG1_SIZE);
        if (larger == nullptr) break;
        VMFree(&as, *buffer);
        *buffer = larger;
        *bufferLength = length;
        continue;
      }
      if (kind == ZUK_EV_DATA) continue;  // a malformed message was taken and is dropped
      TraceF(8, kMember, __LINE__, "ZUKCLIH ends: its receive failed, SpcRC x%08X",
             static_cast<unsigned>(st.SpcRC));
      break;
    }
    bool idled = false;
    switch (kind) {
      case ZUK_EV_NOTHING:
        if (!LocksQueued(t) && idleEvents < timing.idleEventsBeforeWarning) {
          ++idleEvents;
          wait = timing.idleWaitMs;
          continue;
        }
        if (!LocksQueued(t)) {
          TraceF(4, kMember, __LINE__, "%s",
                 "Warning ZUKCLIH break NOTHING_RECEIVED - possible loss of message");
          idleEvents = 0;
        }
        idled = true;
        break;
      case ZUK_EV_CONNECT:
        AcceptSession(t, session);
        break;
      case ZUK_EV_DATA:
        TakeMessage(t, **buffer, session);
        break;
      case ZUK_EV_CLOSED:
        SessionClosed(t, session);
        break;
      default:
        idled = kind == ZUK_EV_32 || kind == ZUK_EV_64;
        break;
    }
    wait = timing.busyWaitMs;
    if (LocksQueued(t)) {
      RetryLocks(t);
      if (LocksQueued(t)) wait = timing.retryWaitMs;
    }
    if (idled && !LocksQueued(t)) {
      uint64_t* sems[1] = {&self->wakeupSem};
      uint32_t index = 0;
      EventMuxWait(1, timing.muxWaitMs, sems, &index, nullptr);
    }
  }
}

// The task's last act: its ended signal, then its thread ends.
void End(TSK* self) {
  SemClear(&self->endedSem);
  DetachSelf(self);
}

}  // namespace

HandlerAction& TestActionFor(int code) {
  static HandlerAction overrides[kHrDisconnect + 1] = {};
  static HandlerAction none = nullptr;
  if (code < 0 || code > kHrDisconnect) return none = nullptr;
  return overrides[code];
}

bool OwnHandle(HandlerTask& t, const registry::Reader& reader, HandleHeader* h, bool allowDead) {
  registry::Entry entry;
  if (h == nullptr || !reader.Find(h, &entry) || (entry.dead && !allowDead)) return false;
  if (entry.type == kDescriptor && h->state != kExplicitDescriptor) return false;
  if (entry.type != kConnection && entry.type != kStatement && entry.type != kDescriptor) {
    return false;
  }
  ConnectionRecord* c = ConnectionOf(h);
  if (c == nullptr) return false;
  if (t.connection == nullptr) {
    if (c->handlerTask != t.self) return false;
    t.connection = c;
  }
  return c == t.connection;
}

void AnswerRequester(HandlerTask& t, const MSG1& header, uint64_t session, HandleHeader* h) {
  MSG1 wire = header;
  StatusBlock st;
  if (VMEncode(&st, &wire, VMK_MSG1) == 0) return;
  if (h != nullptr) AddProgress(h, kProgressAnswered);
  uint64_t length = ZUK_MSG1_SIZE, sent = 0;
  // A failed answer is not reported: its requester runs into its wait.
  VCPut(&st, &t.service, &session, &length, &wire, &sent);
}

void ConnectionHandlerEntry(void* argument) {
  TSK* self = static_cast<TSK*>(argument);
  VHMainLineInit(self, "ZUKCLIH");
  HandlerTask t;
  t.self = self;
  t.config = reinterpret_cast<const ConfigRecord*>(static_cast<uintptr_t>(self->userParm));
  t.timing = Timing();
  StatusBlock st;
  GTID gtid{};
  if (VHCurrentGTID(&st, &gtid) == 0) return End(self);
  uint64_t bufferLength = kReceiveBytes;
  MSG1* buffer = VMAlloc(&st, 0, kReceiveBytes - ZUK_MSG1_SIZE);
  if (buffer == nullptr) return End(self);
  char address[80];
  std::snprintf(address, sizeof address, "lcl/%s", self->serviceName);
  uint64_t options = kListenerOptions, sessions = kListenerSessions;
  if (VCReg(&st, &t.service, address, &options, &sessions, kControlTableName) == 0) {
    VMFree(&st, buffer);
    return End(self);
  }
  uint64_t size = kOwnSessionBuffer, openOptions = 0;
  if (VCOpen(&st, &t.service, &t.ownSession, address, &size, &openOptions) == 0) {
    TraceF(8, kMember, __LINE__, "%s", "VCOpen error in ZUKCLIH, NULL HANDLE\n");
    StatusBlock ig;
    VCDeReg(&ig, &t.service);
    VMFree(&ig, buffer);
    return End(self);
  }
  SemClear(&self->startedSem);
  Serve(t, &buffer, &bufferLength);
  ForgetAllLocks(t);
  VCDeReg(&st, &t.service);
  VMFree(&st, buffer);
  End(self);
}

}  // namespace zuk::odbc
