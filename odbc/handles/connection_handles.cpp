// Connection handles: allocated on a working environment with their statement-number map and
// their handler task, released (when not connected) by stopping the handler. A released
// connection record stays allocated, marked "$dead$", so that the stale handle is refused: a
// record whose handler thread outlived the stop stays until the control table goes (the thread
// may still read it); of those whose handler ended and was joined, the most recent ones are
// kept and the oldest goes back to the pool, so that opening and closing connections for ever
// does not use up the pool. A failed allocation gives everything back.
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "odbc/api/frame.h"
#include "odbc/connect/connection_functions.h"
#include "odbc/connect/connection_texts.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/handler/handler_link.h"
#include "odbc/handles/handle_registry.h"
#include "odbc/handles/handles.h"
#include "zuk_codepage.h"

namespace zuk::odbc {

namespace {

constexpr const char* kMember = "connection_handles";
constexpr uint32_t kNativeNoStorage = 0x560050;
constexpr uint32_t kNativeConnected = 0x560056;
constexpr uint32_t kNativeParentBusy = 0x56005C;

// Returns a connection whose allocation failed, with its map, to the pool.
void Abandon(ConnectionRecord* c) {
  StatusBlock st;
  if (c->statementMap != nullptr) ASPoolFree(&st, c->h.pool, c->statementMap);
  FreeRecord(&c->h);
}

// Released connections whose handler has ended, oldest first.
struct DeadConnections {
  std::mutex mutex;
  std::deque<ConnectionRecord*> records;
};

DeadConnections& Dead() {
  static DeadConnections* dead = new DeadConnections;  // never destroyed, as the registry
  return *dead;
}

// Gives a kept record back: first forgotten by the registry (which waits for every check that
// holds it), so that no later check reads it, then its map, diagnostics and the record go.
void ReturnDeadRecord(ConnectionRecord* c) {
  registry::Remove(c);
  ClearDiags(&c->h);
  StatusBlock st;
  if (c->statementMap != nullptr) ASPoolFree(&st, c->h.pool, c->statementMap);
  c->statementMap = nullptr;
  FreeRecord(&c->h);
}

void KeepDeadRecord(ConnectionRecord* c) {
  ConnectionRecord* oldest = nullptr;
  {
    DeadConnections& d = Dead();
    std::lock_guard lock(d.mutex);
    try {
      d.records.push_back(c);
    } catch (...) {
      return;  // without room in the list the record just stays, as one with a live handler
    }
    if (d.records.size() > kKeptDeadConnections) {
      oldest = d.records.front();
      d.records.pop_front();
    }
  }
  if (oldest != nullptr) ReturnDeadRecord(oldest);
}

int NoStorage(EnvironmentRecord* env, ConnectionRecord* c) {
  if (c != nullptr) Abandon(c);
  PostDiag(&env->h, SqlState::kHY001, kError, kNativeNoStorage);
  return ApiExit(&env->h);
}

}  // namespace

int AllocConnection(EnvironmentRecord* env, void** output) {
  if (env->h.state == 0) {
    // The environment records a failed initialisation: that record stays its only one.
    TraceF(8, kMember, __LINE__, "%s", "CLI Alloc Handle Error: State 1 ");
    env->h.returnCode = kError;
    return ApiExit(&env->h);
  }
  auto* c = static_cast<ConnectionRecord*>(NewRecord(sizeof(ConnectionRecord)));
  if (c == nullptr) {
    TraceF(8, kMember, __LINE__, "%s", "CLI Alloc Handle Error: Handle 3");
    return NoStorage(env, nullptr);
  }
  InitHeader(&c->h, kConnection, 1, &env->h);
  StatusBlock st;
  c->statementMap = static_cast<char*>(ASPoolAlloc(&st, c->h.pool, kStatementMapInitialCapacity + 1));
  if (c->statementMap == nullptr) {
    TraceF(8, kMember, __LINE__, "CLI Alloc Handle Error: noMap 5 (%x) (%x)", st.usGenRC, st.SpcRC);
    return NoStorage(env, c);
  }
  std::memset(c->statementMap, 0, kStatementMapInitialCapacity + 1);
  c->statementMapCapacity = kStatementMapInitialCapacity;
  StartConnectionHandler(&st, c);
  if (st.usGenRC != 0) {
    TraceF(8, kMember, __LINE__, "CLI Alloc Handle Error: Conn Hndlr 5 (%x) (%x)", st.usGenRC,
           st.SpcRC);
    Abandon(c);
    UnlockHandle(&env->h);
    return kError;
  }
  if (!registry::Add(c, kConnection)) {
    StopConnectionHandler(c);
    return NoStorage(env, c);
  }
  c->h.next = reinterpret_cast<HandleHeader*>(env->connections);
  env->connections = c;
  c->asyncEnable = 0;
  c->autocommit = env->odbcVersion != 0 ? 1 : 0;
  c->accessMode = 0;
  c->osLoginRequired = 255;
  std::snprintf(c->catalogOwner, sizeof c->catalogOwner, "%s", "SYSQOR");
  *output = c;
  UnlockHandle(&env->h);
  if (c->h.returnCode == 0) CountHandle(&c->h, 1);
  TraceF(3, kMember, __LINE__, "CLI Alloc Handle Exit: (%x)", static_cast<unsigned>(c->h.returnCode));
  return c->h.returnCode;
}

int FreeConnection(ConnectionRecord* c) {
  // A connection whose failed disconnect already gave up its server session holds nothing of
  // the server and may go.
  if (ConnectionStateOf(c) >= 3 && c->serverReleased == 0) {
    PostDiag(&c->h, SqlState::kHY010, kError, kNativeConnected);
    return ApiExit(&c->h);
  }
  if (ConnectionStateOf(c) >= 3) ReleaseConnectionChildren(c);
  // Its handler may still work on it for a request whose wait ran out.
  if (!NoLateAnswerDue(&c->h)) return ApiExit(&c->h);
  auto* env = reinterpret_cast<EnvironmentRecord*>(c->h.parent);
  if (!LockHandle(&env->h, ApiIdOf(&c->h))) {
    PostDiag(&c->h, SqlState::kHY013, kError, kNativeParentBusy);
    return ApiExit(&c->h);
  }
  ConnectionRecord** link = &env->connections;
  while (*link != nullptr && *link != c) link = reinterpret_cast<ConnectionRecord**>(&(*link)->h.next);
  if (*link != nullptr) *link = reinterpret_cast<ConnectionRecord*>(c->h.next);
  CountHandle(&c->h, -1);
  UnlockHandle(&env->h);
  MarkDead(&c->h);
  registry::MarkDead(c);
  DropPendingLocks(&c->h);
  bool handlerEnded = StopConnectionHandler(c);
  StatusBlock st;
  // A failed connect leaves its converter pair and texts for the next attempt; the last of
  // them goes with the handle.
  if (c->converters != nullptr) VHNLSTerm(&st, c->converters);
  c->converters = nullptr;
  DropConnectionTexts(c);
  if (c->conversionBuffer != nullptr) ASPoolFree(&st, c->h.pool, c->conversionBuffer);
  c->conversionBuffer = nullptr;
  c->conversionBufferSize = 0;
  DiscardParked(c);
  if (handlerEnded) KeepDeadRecord(c);
  return kSuccess;
}

void ForgetDeadConnections() {
  DeadConnections& d = Dead();
  std::lock_guard lock(d.mutex);
  d.records.clear();
}

}  // namespace zuk::odbc
