// SQLEndTran and the handler's commit and rollback. On an environment every connection is
// locked for the whole call and the connections with work are ended one after the other; a
// connection whose handler does not answer does not stop the others. After a successful end
// the connection's statements keep their preparation only when the server said at connect
// that it keeps prepared statements across it (0x20 always, 0x10 across a commit).
#include "odbc/statement/transaction.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "odbc/api/api_ids.h"
#include "odbc/api/frame.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/fetch/stream.h"
#include "odbc/handler/handler_actions.h"
#include "odbc/handler/handler_link.h"
#include "odbc/handler/handler_protocol.h"
#include "odbc/handler/reply.h"
#include "odbc/handler/request.h"
#include "odbc/statement/escape.h"

namespace zuk::odbc {

namespace {

constexpr uint32_t kNativeSomeFailed = 0x560002;
constexpr uint32_t kNativeNotConnected = 0x560018;
constexpr uint32_t kNativeAllFailed = 0x560038;
constexpr uint32_t kNativeSequence = 0x560057;
constexpr uint32_t kNativeBadCompletion = 0x56005B;
constexpr uint32_t kNativeConnectionBusy = 0x56005C;
constexpr uint32_t kNativeStatementBusy = 0x56005E;
constexpr int kCommit = 0;
constexpr int kRollback = 1;
constexpr int kConnectionWork = 5;
constexpr int kStateNoCursor = 5;
constexpr int kStateCursorOpen = 6;
constexpr int kStateFetching = 8;
constexpr int kStateDataAtExecution = 9;

StatementRecord* NextStatement(StatementRecord* s) { return reinterpret_cast<StatementRecord*>(s->h.next); }
ConnectionRecord* NextConnection(ConnectionRecord* c) { return reinterpret_cast<ConnectionRecord*>(c->h.next); }

// The statements of the connections: none running, none in use by another call.
bool StatementsIdle(HandleHeader* h, const std::vector<ConnectionRecord*>& connections) {
  for (ConnectionRecord* c : connections) {
    for (StatementRecord* s = c->statements; s != nullptr; s = NextStatement(s)) {
      if (s->h.state > kStateDataAtExecution) {
        PostDiag(h, SqlState::kHY010, kError, kNativeSequence);
        return false;
      }
      if (LockWordHeld(&s->h.lock)) {
        PostDiag(h, SqlState::kHY013, kError, kNativeStatementBusy);
        return false;
      }
    }
  }
  return true;
}

// A statement of the connection is in a call of another thread. Its lock word is read first:
// a statement whose call has ended is not written by anyone meanwhile.
bool StatementCallsRunning(ConnectionRecord* c) {
  for (StatementRecord* s = c->statements; s != nullptr; s = NextStatement(s)) {
    if (LockWordHeld(&s->h.lock) || s->h.state > kStateDataAtExecution) return true;
  }
  return false;
}

bool LockRequestsQueued(ConnectionRecord* c) {
  return std::atomic_ref<uint8_t>(c->lockRequestsQueued).load() != 0;
}

void Pause() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

// Waits, holding the connection, until no other call runs on its statements or the lock wait
// runs out. False when the connection could not be had again after it was let go (it is then
// not held).
bool WaitForStatementCalls(ConnectionRecord* c) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timing().lockWaitMs);
  while (StatementCallsRunning(c) && std::chrono::steady_clock::now() < deadline) {
    if (!LockRequestsQueued(c)) {
      Pause();
      continue;
    }
    // A call that waits for the connection is granted it once it is free.
    UnlockHandle(&c->h);
    while (LockRequestsQueued(c) && std::chrono::steady_clock::now() < deadline) Pause();
    if (!LockHandle(&c->h, kApiEndTran)) return false;
    SetApiId(&c->h, kApiEndTran);
  }
  return true;
}

void Release(const std::vector<ConnectionRecord*>& locked) {
  for (ConnectionRecord* c : locked) UnlockHandle(&c->h);
}

void EndOnConnection(ConnectionRecord* c, int completion) {
  if (ConnectionStateOf(c) != kConnectionWork) return;
  StatusBlock st;
  SendHandlerRequest(&st, &c->h, completion == kCommit ? kHrCommit : kHrRollback);
}

void EndOnEnvironment(EnvironmentRecord* env, int completion) {
  std::vector<ConnectionRecord*> locked;
  for (ConnectionRecord* c = env->connections; c != nullptr; c = NextConnection(c)) {
    if (!LockHandle(&c->h, kApiEndTran)) {
      Release(locked);
      PostDiag(&env->h, SqlState::kHY013, kError, kNativeConnectionBusy);
      return;
    }
    locked.push_back(c);
  }
  if (!StatementsIdle(&env->h, locked)) {
    Release(locked);
    return;
  }
  int failed = 0, succeeded = 0;
  for (ConnectionRecord* c : locked) {
    if (ConnectionStateOf(c) != kConnectionWork) continue;
    ClearDiags(&c->h);
    StatusBlock st;
    if (!SendHandlerRequest(&st, &c->h, completion == kCommit ? kHrCommit : kHrRollback)) {
      ++failed;
      continue;
    }
    if (c->h.returnCode == kError) {
      Release(locked);
      env->h.returnCode = kError;
      return;
    }
    ++succeeded;
  }
  Release(locked);
  if (failed == 0) return;
  if (succeeded > 0) PostDiag(&env->h, SqlState::k01000, kSuccessWithInfo, kNativeSomeFailed);
  else PostDiag(&env->h, SqlState::kHY000, kError, kNativeAllFailed);
}

// What a statement keeps after the end of a transaction.
void ResetStatement(StatementRecord* s, bool keep) {
  FreeStatementText(s);
  // The end of the transaction closed the server's cursors: a stream has nothing more to give.
  DestroyStream(s);
  ReleaseHeldRows(s);
  s->rowsLeft = 0;
  if (keep) {
    if (s->h.state >= kStateCursorOpen && s->h.state <= kStateFetching) s->h.state = kStateNoCursor;
    return;
  }
  ReleaseDescriptions(s);
  s->h.state = 1;
}

}  // namespace

int EndTran(int handleType, void* handle, int completion) {
  if (handleType != kEnvironment && handleType != kConnection) return kInvalidHandle;
  if (CheckHandle(handle, handleType, true, kApiEndTran) != 0) return kInvalidHandle;
  HandleHeader* h = Header(handle);
  SetApiId(h, kApiEndTran);
  if (completion != kCommit && completion != kRollback) {
    PostDiag(h, SqlState::kHY012, kError, kNativeBadCompletion);
  } else if (handleType == kEnvironment) {
    EndOnEnvironment(reinterpret_cast<EnvironmentRecord*>(h), completion);
  } else {
    auto* c = reinterpret_cast<ConnectionRecord*>(h);
    if (ConnectionStateOf(c) < 3) PostDiag(h, SqlState::k08003, kError, kNativeNotConnected);
    else if (StatementsIdle(h, {c})) EndOnConnection(c, completion);
  }
  return ApiExit(h);
}

int CommitAfterWork(ConnectionRecord* c) {
  if (CheckHandle(c, kConnection, true, kApiEndTran) != 0) return kInvalidHandle;
  SetApiId(&c->h, kApiEndTran);
  if (ConnectionStateOf(c) < 3) {
    PostDiag(&c->h, SqlState::k08003, kError, kNativeNotConnected);
    return ApiExit(&c->h);
  }
  if (!WaitForStatementCalls(c)) return kError;
  // Once the wait saw every other call ended, the commit goes ahead: a call another thread
  // starts on its own statement meanwhile queues behind it in the handler. Only a wait that ran
  // out refuses.
  if (!StatementCallsRunning(c) || StatementsIdle(&c->h, {c})) EndOnConnection(c, kCommit);
  return ApiExit(&c->h);
}

void HandleEndTran(HandlerTask&, HandleHeader* h, const MSG1& request) {
  auto* c = reinterpret_cast<ConnectionRecord*>(h);
  const bool rollback = ReadRequest(request).code == kHrRollback;
  const char* text = rollback ? "ROLLBACK" : "COMMIT";
  RequestItems items{rollback ? kSrtRollback : kSrtCommit, text, std::strlen(text), nullptr, nullptr, 0};
  StatusBlock st;
  uint32_t sequence = 0;
  if (SendServerRequest(&st, items, nullptr, c, &sequence) == 0 ||
      ReceiveServerReply(&st, items.type, nullptr, c, sequence) == 0) {
    return;
  }
  SetConnectionState(c, c->statements != nullptr ? 4 : 3);
  const bool keep = (c->serverOptionFlags & kServerKeepsAlways) != 0 ||
                    ((c->serverOptionFlags & kServerKeepsOnCommit) != 0 && !rollback);
  for (StatementRecord* s = c->statements; s != nullptr; s = NextStatement(s)) ResetStatement(s, keep);
}

}  // namespace zuk::odbc
