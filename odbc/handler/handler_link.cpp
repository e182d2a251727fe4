// The API side's link to a connection's handler task: starting and stopping the task, the own
// sessions of connections, statements and descriptors, lock requests, dropping queued lock
// requests, handler requests and their waits, and the late answers of requests whose wait ran
// out (the handle refuses new requests and its release until that answer has come).
#include "odbc/handler/handler_link.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "odbc/api/frame.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/handler/handler_sessions.h"
#include "odbc/handler/handler_task.h"
#include "odbc/handles/control_pool_room.h"
#include "odbc/handles/process_state.h"
#include "zuk_config.h"
#include "zuk_cvt.h"
#include "zuk_platform.h"
#include "zuk_storage.h"
#include "zuk_task.h"
#include "zuk_transport.h"

namespace zuk::odbc {

namespace {

// Connects API threads with the task that serves one connection. Starting the task fixes the
// address that the session opens rely on, and a probe confirms that the handler took the session.
// A request then leases a session, sends one header and waits for the answer with the same
// sequence number. When the wait runs out, the sequence and session are noted on the handle as a
// late answer, which must be collected before the handle can send its next handler request. Lock
// requests instead meet the handler through a lock-wait word of the connection, which settles
// races between a grant and a time-out.
constexpr const char* kMember = "handler_link";
constexpr uint32_t kNativeNoConfiguration = 0x560031;
constexpr uint32_t kNativeNoHandlerSession = 0x56003B;
constexpr uint32_t kNativeStillRunning = 0x560057;
constexpr uint32_t kNativeTimedOut = 0x56008F;
constexpr uint64_t kHandlerStartWaits = 10000;  // x 100 ms
constexpr uint64_t kHandlerAddressFlags = ZUK_VCOPT_CLIENT | ZUK_VCOPT_LISTENER;
constexpr uint64_t kHandlerSessionBuffer = 0x10000;
constexpr const char* kLogAddress = "lcl/CLILOG";

// The handler's service name: the template's name, the connection's whole address and a
// count, so that no two connections of a process share an address, also where addresses
// agree in their low 32 bits.
void NameHandlerService(SIE* info, const SIE& tmpl, const ConnectionRecord* c) {
  static std::atomic<uint32_t> count{0};
  // One byte longer than the template's field, because that name may fill its field without a
  // terminating zero.
  char base[sizeof tmpl.serviceName + 1] = {};
  std::memcpy(base, tmpl.serviceName, strnlen(tmpl.serviceName, sizeof tmpl.serviceName));
  char name[128];
  std::snprintf(name, sizeof name, "%s%016" PRIxPTR "-%u", base, reinterpret_cast<uintptr_t>(c),
                count.fetch_add(1, std::memory_order_relaxed) + 1);
  std::memset(info->serviceName, 0, sizeof info->serviceName);
  std::memcpy(info->serviceName, name, strnlen(name, sizeof info->serviceName - 1));
}

// Adds in 64 bits so that a large time-out cannot wrap, and stays one below kWaitForever so that a
// finite wait never turns into an endless one. For example, 30000 ms with 5000 ms extra gives
// 35000.
uint32_t Plus(uint64_t timeoutMs, uint32_t extraMs) {
  uint64_t total = timeoutMs + extraMs;
  return total >= kWaitForever ? kWaitForever - 1 : static_cast<uint32_t>(total);
}

// How long a request waits for its answer.
uint32_t RequestWait(HandleHeader* h, int code) {
  // A time-out of 0 means no limit. For connect and disconnect the login and connection time-outs
  // are summed first, so the wait is endless only when both are 0: 15000 and 0 with the default
  // extra of 10000 give 25000 ms.
  const HandlerTiming& timing = Timing();
  ConnectionRecord* c = ConnectionOf(h);
  if ((code == kHrConnect || code == kHrDisconnect) && c != nullptr) {
    uint64_t both = c->loginTimeoutMs + c->connectionTimeoutMs;
    return both == 0 ? kWaitForever : Plus(both, timing.connectExtraMs);
  }
  uint64_t timeout = h->type == kStatement ? reinterpret_cast<StatementRecord*>(h)->queryTimeoutMs
                     : c != nullptr        ? c->connectionTimeoutMs
                                           : 0;
  return timeout == 0 ? kWaitForever : Plus(timeout, timing.requestExtraMs);
}

bool Streaming(HandleHeader* h, int code) {
  if (h->type != kStatement || (code != kHrExecute && code != kHrFetch)) return false;
  const ConfigRecord* config = ProcessConfig();
  return config != nullptr && config->streamingSwitch != 0;
}

void FreeSqlText(HandleHeader* h) {
  if (h->type != kStatement) return;
  auto* s = reinterpret_cast<StatementRecord*>(h);
  if (s->sqlText == nullptr) return;
  StatusBlock st;
  ASPoolFree(&st, h->pool, s->sqlText);
  s->sqlText = nullptr;
}

void FreePendingMessage(HandleHeader* h) {
  if (h->type != kStatement) return;
  auto* s = reinterpret_cast<StatementRecord*>(h);
  if (s->pendingMessage != nullptr) {
    StatusBlock st;
    ASPoolFree(&st, h->pool, s->pendingMessage);
  }
  s->pendingMessage = nullptr;
  s->pendingFlag = 0;
}

// The request of a pending streamed execute or fetch, kept on the statement until its answer
// is collected.
void KeepPendingMessage(StatementRecord* s, const MSG1& request) {
  // Freeing the earlier copy also clears the flag, so this must come before the flag is set. If
  // the allocation fails, the message stays null but the flag is still 1, so the request counts as
  // pending without its copy.
  FreePendingMessage(&s->h);
  StatusBlock st;
  void* copy = ASPoolAlloc(&st, s->h.pool, sizeof request);
  if (copy != nullptr) std::memcpy(copy, &request, sizeof request);
  s->pendingMessage = copy;
  s->pendingFlag = 1;
}

// The three lines the lock dialogue writes when its transport fails. An ODBC application owns
// its standard output, so they go to standard error.
void LockingFailure(int which, const StatusBlock& st, uint64_t kind) {
  if (which == 3) {
    std::fprintf(stderr, "\naaochndl-Locking Failure 3, Status %ld\n", static_cast<long>(kind));
  } else {
    std::fprintf(stderr, "\naaochndl-Locking Failure %d, %s ulSpcRC(x%08x)\n", which,
                 which == 1 ? "VCPut" : "VCGet", static_cast<unsigned>(st.SpcRC));
  }
}

// A free lock-wait word of the connection, claimed for the sequence number; -1 when all are
// in use.
int ClaimWaitSlot(ConnectionRecord* c, uint64_t sequence) {
  // A word of 0 is free, which works because no sequence number is 0. The compare-and-swap keeps
  // two threads from claiming the same word.
  for (int i = 0; i < kLockWaitSlots; ++i) {
    uint64_t expected = 0;
    if (std::atomic_ref<uint64_t>(c->lockWait[i])
            .compare_exchange_strong(expected, sequence, std::memory_order_acq_rel)) {
      return i;
    }
  }
  return -1;
}

// Ends the wait of a lock request: true when the handler granted the lock, also when its
// grant came just as the wait ran out.
bool EndWait(ConnectionRecord* c, int slot, uint64_t sequence) {
  std::atomic_ref<uint64_t> word(c->lockWait[slot]);
  uint64_t expected = sequence;
  // The swap succeeds only while the word still holds the bare sequence, which withdraws the
  // request. If it fails, expected holds what the handler left there. With sequence 5, a word of 5
  // becomes 0 and the result is false, while 0x8000000000000005 means granted. The store below
  // then frees the slot in either case.
  bool granted = !word.compare_exchange_strong(expected, 0, std::memory_order_acq_rel) &&
                 expected == (sequence | kLockGrantedBit);
  word.store(0, std::memory_order_release);
  return granted;
}

// Returns true when no answer is due. The lease is rebuilt from the session noted at the time-out:
// the handle's own session must be leased again, while a temporary one is used directly and closed
// once its answer has come.
bool CollectLate(HandleHeader* h, uint32_t waitMs) {
  std::atomic_ref<uint64_t> late(h->lateSequence);
  uint64_t sequence = late.load(std::memory_order_acquire);
  if (sequence == 0) return true;
  Lease lease{h->lateService, h->lateSession,
              h->lateService == h->handlerService && h->lateSession == h->handlerSession};
  // A busy own session: its user drops the late answer when it comes.
  if (lease.own && !LeaseOwnSession(h, &lease)) return late.load(std::memory_order_acquire) == 0;
  StatusBlock st;
  // A closed session: the handler has gone and works on nothing any more.
  Outcome o = AwaitAnswer(&st, h, lease, sequence, waitMs, nullptr);
  bool collected = o == Outcome::kAnswered || o == Outcome::kClosed;
  if (collected) {
    late.store(0, std::memory_order_release);
    if (!lease.own) CloseClientSession(&h->lateService, &h->lateSession);
    h->lateService = h->lateSession = 0;
    FreePendingMessage(h);
    SetProgress(h, 0);
  }
  if (lease.own) ReturnSession(h, lease);
  // Another user of the own session may have dropped the answer between the first load and the
  // lease. The wait here then finds nothing, yet nothing is due any more, so the word is read
  // again.
  return collected || late.load(std::memory_order_acquire) == 0;
}

}  // namespace

// Starts the task, publishes its address, opens the connection's session and checks that the
// handler took it. A failure after the task has started stops it again before returning.
void StartConnectionHandler(StatusBlock* status, ConnectionRecord* c) {
  ZukStatusClear(status);
  auto* env = reinterpret_cast<EnvironmentRecord*>(c->h.parent);
  ConfigRecord* config = ProcessConfig();
  if (config == nullptr || env->taskTemplate == nullptr) {
    // The process was initialised without a configuration: no handler can work.
    PostDiag(&env->h, SqlState::kHY000, kError, kNativeNoConfiguration);
    ZukStatusSet(status, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, kNativeNoConfiguration, 0, 0);
    return;
  }
  MakeControlPoolRoom();
  c->handlerInfo = *env->taskTemplate;
  NameHandlerService(&c->handlerInfo, *env->taskTemplate, c);
  GTID caller = CallerGtid();
  uint64_t startWord = reinterpret_cast<uintptr_t>(&ConnectionHandlerEntry);
  // The task gets the address of handlerInfo inside the connection record, so the record has to
  // outlive the task. The start limit of 10000 units of 100 ms is 1000 seconds.
  if (startTsk(status, &caller, TaskAnchor(), &c->handlerTask, &startWord, kHandlerStartWaits,
               reinterpret_cast<uintptr_t>(config), &c->handlerInfo, kLogAddress,
               reinterpret_cast<uintptr_t>(CTABLE)) == 0) {
    PostDiag(&env->h, SqlState::kHY000, kError, status->SpcRC);
    status->usGenRC = ZUK_RC_ERROR;
    c->handlerTask = nullptr;
    return;
  }
  // Flags, address and buffer size must be in place before the open below, which reads all three
  // from the connection. Copying at most one byte less than the field keeps the address
  // terminated.
  c->handlerAddressFlags = kHandlerAddressFlags;
  std::string address = std::string("lcl/") + c->handlerInfo.serviceName;
  std::memset(c->handlerAddress, 0, sizeof c->handlerAddress);
  std::memcpy(c->handlerAddress, address.data(), std::min(address.size(), sizeof c->handlerAddress - 1));
  c->handlerSessionBuffer = kHandlerSessionBuffer;
  bool registered = false;
  bool opened = OpenClientSession(status, c, &c->h.handlerService, &c->h.handlerSession,
                                  &registered);
  if (!opened && registered) {
    TraceF(8, kMember, __LINE__, "%s", "VCOpen error in fnStartConnectionHandler, NULL handle\n");
  }
  // An open can succeed although the handler has no room for the session, so only an answered
  // probe counts as success.
  if (opened && !HandlerTookSession(c->h.handlerService, c->h.handlerSession)) {
    CloseClientSession(&c->h.handlerService, &c->h.handlerSession);
    ZukStatusSet(status, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, kNativeNoHandlerSession, 0, 0);
    opened = false;
  }
  if (!opened) {
    PostDiag(&env->h, SqlState::kHY000, kError, status->SpcRC);
    // The stop has its own status block, so the caller's status keeps the reason for the failed
    // open.
    StatusBlock st;
    stopTsk(&st, &caller, TaskAnchor(), &c->handlerTask, Timing().stopWaitMs);
    status->usGenRC = ZUK_RC_ERROR;
  }
}

// The task word is cleared whether or not the thread was joined, so only the first call's result
// tells if the thread may still be running. Without a control table no stop is attempted and the
// result is false.
bool StopConnectionHandler(ConnectionRecord* c) {
  CloseOwnSession(&c->h);
  if (c->handlerTask == nullptr) return true;
  if (CTABLE == nullptr) return false;
  GTID caller = CallerGtid();
  StatusBlock st;
  int joined = 0;
  ZukStopTaskJoined(&st, &caller, TaskAnchor(), &c->handlerTask, Timing().stopWaitMs, &joined);
  c->handlerTask = nullptr;
  return joined != 0;
}

// Both trace strings are formats that receive the general return code and the specific reason
// code, in that order. The handle's session fields are written only after the handler has accepted
// the session, so a failure leaves them as they were.
bool OpenOwnSession(HandleHeader* h, ConnectionRecord* c, const char* regTrace,
                    const char* openTrace) {
  StatusBlock st;
  ZukStatusClear(&st);
  bool registered = false;
  uint64_t service = 0, session = 0;
  if (!OpenClientSession(&st, c, &service, &session, &registered)) {
    TraceF(8, kMember, __LINE__, registered ? openTrace : regTrace, st.usGenRC, st.SpcRC);
    if (registered) {
      TraceF(8, kMember, __LINE__, "%s", "VCOpen error in SQLAllocHandle, NULL handle\n");
    }
    PostDiag(&c->h, SqlState::kHY000, kError, st.SpcRC);
    return false;
  }
  if (!HandlerTookSession(service, session)) {
    // The handler has no room for another session: it closed this one.
    TraceF(8, kMember, __LINE__, openTrace, 8u, kNativeNoHandlerSession);
    CloseClientSession(&service, &session);
    PostDiag(&c->h, SqlState::kHY000, kError, kNativeNoHandlerSession);
    return false;
  }
  h->handlerService = service;
  h->handlerSession = session;
  return true;
}

// A late answer may be due on a temporary session that only the handle still records, so that one
// is closed too. When it is due on the own session, the comparison keeps that session from being
// closed twice.
void CloseOwnSession(HandleHeader* h) {
  if (std::atomic_ref<uint64_t>(h->lateSequence).load(std::memory_order_acquire) != 0 &&
      (h->lateService != h->handlerService || h->lateSession != h->handlerSession)) {
    CloseClientSession(&h->lateService, &h->lateSession);
  }
  CloseClientSession(&h->handlerService, &h->handlerSession);
}

bool RequestLockFromHandler(HandleHeader* h, int value) {
  ConnectionRecord* c = ConnectionOf(h);
  if (c == nullptr) return false;
  Lease lease;
  if (!LeaseSession(h, &lease)) return false;
  uint64_t sequence = NextSequence();
  // The word must hold the sequence before the request goes out: the handler compares the two and
  // treats a mismatch as a requester that gave up.
  int slot = ClaimWaitSlot(c, sequence);
  if (slot < 0) {
    ReturnSession(h, lease);
    TraceF(8, kMember, __LINE__, "%s", "Too many lock requests wait on the connection");
    return false;
  }
  MSG1 m;
  FillRequest(&m, RequestFields{kHrLock, h, sequence, static_cast<uint32_t>(value), slot});
  SetProgress(h, kProgressSent);
  StatusBlock st;
  Outcome o = Exchange(&st, h, lease, &m, Timing().lockWaitMs);
  SetProgress(h, 0);
  // Runs after every outcome, because it both withdraws the request and frees the slot. If the
  // wait ran out but the word shows a grant, the result stays true: the handler has already taken
  // the lock for this caller, who must release it.
  bool granted = EndWait(c, slot, sequence);
  if (o == Outcome::kAnswered) {
    granted = granted && static_cast<int>(m.ulRequest) == kHrLockGranted;
  } else if (o == Outcome::kPutFailed) {
    LockingFailure(1, st, 0);
  } else if (o == Outcome::kGetFailed) {
    LockingFailure(2, st, 0);
  } else {
    LockingFailure(3, st, o == Outcome::kClosed ? ZUK_EV_CLOSED : ZUK_EV_64);
  }
  ReturnSession(h, lease);
  return granted;
}

// The handler refuses the queued requests before it answers the drop, so true means that they have
// left its queue. A time-out is not noted as a late answer; a later reader of the session drops
// the unmatched answer.
bool DropPendingLocks(HandleHeader* h) {
  Lease lease;
  if (!LeaseSession(h, &lease)) return false;
  MSG1 m;
  FillRequest(&m, RequestFields{kHrDropPending, h, NextSequence()});
  SetProgress(h, kProgressSent);
  StatusBlock st;
  Outcome o = Exchange(&st, h, lease, &m, Timing().lockWaitMs);
  SetProgress(h, 0);
  ReturnSession(h, lease);
  return o == Outcome::kAnswered;
}

bool SendHandlerRequest(StatusBlock* status, HandleHeader* h, int code) {
  ZukStatusClear(status);
  const bool streaming = Streaming(h, code);
  auto* s = h->type == kStatement ? reinterpret_cast<StatementRecord*>(h) : nullptr;
  if (streaming) s->pendingFlag = 0;
  // Checked before anything is sent, since the handler may still be working on this handle for the
  // earlier request.
  if (!NoLateAnswerDue(h)) return false;
  Lease lease;
  if (!LeaseSession(h, &lease)) {
    PostDiag(h, SqlState::kHY000, kError, kNativeNoHandlerSession);
    return false;
  }
  MSG1 m;
  FillRequest(&m, RequestFields{code, h, NextSequence()});
  SetProgress(h, kProgressSent);
  uint32_t wait = streaming ? Timing().streamingWaitMs : RequestWait(h, code);
  // Exchange stores the answer in m, so this copy preserves the request for the time-out path.
  const MSG1 request = m;
  Outcome o = Exchange(status, h, lease, &m, wait);
  switch (o) {
    case Outcome::kAnswered:
      SetProgress(h, 0);
      ReturnSession(h, lease);
      return true;
    case Outcome::kTimedOut:
      // Noted before the session is returned, so that its next user can recognise the late answer
      // and clear it.
      NoteLateAnswer(h, lease, ReadRequest(request).sequence);
      if (lease.own) ReturnSession(h, lease);  // a temporary session now waits for the answer
      if (streaming) {
        KeepPendingMessage(s, request);
        return true;
      }
      PostDiag(h, h->type == kStatement ? SqlState::kHYT00 : SqlState::kHYT01, kError,
               kNativeTimedOut);
      return false;
    case Outcome::kPutFailed:
      // The text is freed only when the put failed; after a successful put the handler may be
      // working with the statement.
      FreeSqlText(h);
      [[fallthrough]];
    default:
      SetProgress(h, 0);
      ReturnSession(h, lease);
      PostDiag(h, SqlState::kHY000, kError, status->SpcRC);
      return false;
  }
}

bool CollectLateAnswer(HandleHeader* h, uint32_t waitMs) { return CollectLate(h, waitMs); }

bool NoLateAnswerDue(HandleHeader* h) {
  if (CollectLate(h, 0)) return true;
  PostDiag(h, SqlState::kHY010, kError, kNativeStillRunning);
  return false;
}

}  // namespace zuk::odbc
