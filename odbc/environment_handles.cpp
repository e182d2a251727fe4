// Environment handles: the first one of a process initialises it, every one joins the
// process's environment list with its connection-task template and client name, and the last
// one released shuts the process down again.
#include <cstdio>
#include <cstring>

#include "odbc/diag_records.h"
#include "odbc/frame.h"
#include "odbc/handle_registry.h"
#include "odbc/handles.h"
#include "odbc/process_state.h"
#include "zuk_cvt.h"
#include "zuk_log.h"

namespace zuk::odbc {

namespace {

// Builds and tears down environment records around the control table that CTABLE points to.
// Allocation makes sure the table exists, prepares the whole record unlocked, then takes the list
// lock just to register the handle and link it at the head of the list. Freeing refuses while
// connections remain, then unregisters and unlinks under the same lock. Both paths ask
// FirstEnvironment whether an environment is left, and an empty list leads to ShutDownProcess.
constexpr const char* kMember = "environment_handles";
constexpr uint32_t kNativeHasConnections = 0x560056;
constexpr uint32_t kNativeListBusy = 0x56005D;
constexpr uint64_t kHandlerSessions = 1024;

void FillTaskTemplate(EnvironmentRecord* env) {
  SIE& t = env->connectionTaskTemplate;
  std::snprintf(t.taskName, sizeof t.taskName, "%s", "ZUKCLIH");
  std::snprintf(t.serviceName, sizeof t.serviceName, "%s", "Dbc");
  t.sessionCount = kHandlerSessions;
  // The pointer leads into the record itself, so a record that was copied or moved would still
  // point at the old one's template.
  env->taskTemplate = &t;
}

// With no environment left, a table made for this one is released again.
void ReleaseUnusedProcess() {
  if (FirstEnvironment() == nullptr) ShutDownProcess();
}

// Rounds down and adds one, so 0 and 1023 bytes both show as 1K and 1024 bytes as 2K.
unsigned long Kilobytes(uint64_t bytes) { return static_cast<unsigned long>(bytes / 1024 + 1); }

void TraceStatistics(EnvironmentRecord* env) {
  if (!TracingOn() || CTABLE == nullptr) return;
  uint64_t size = CTABLE->slot[CVT_SLOT_SIZE];
  PoolHeader* pool = ZukControlPool();
  uint64_t avail = pool != nullptr ? PoolTotalMemAvail(pool) : 0;
  TraceF(4, kMember, __LINE__,
         "CLI Env Statistics: Pool(%luK), Max Used(%luK), Curr Used (%luK), Max Handles: "
         "Total(%lu), Dbc(%lu), Stmt(%lu), Desc(%lu)",
         Kilobytes(size), Kilobytes(env->poolInUseMax), Kilobytes(size > avail ? size - avail : 0),
         static_cast<unsigned long>(env->handleMax[0]), static_cast<unsigned long>(env->handleMax[2]),
         static_cast<unsigned long>(env->handleMax[3]), static_cast<unsigned long>(env->handleMax[4]));
}

}  // namespace

int AllocEnvironment(void* input, void** output) {
  if (CTABLE == nullptr) {
    // Tested before the process is initialised, so a rejected call leaves no new table behind.
    if (input != nullptr) {
      TraceF(8, kMember, __LINE__, "CLI Alloc Handle Error: Invalid Parm 1 (%x) (%x)", 1u,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(input)));
      return kInvalidHandle;
    }
    StatusBlock st;
    ZukStatusClear(&st);
    InitialiseProcess(&st);
    if (CTABLE == nullptr) {
      TraceF(8, kMember, __LINE__, "CLI Alloc Handle Error: Init Env 1 (%x) (%x)", st.usGenRC,
             st.SpcRC);
      return kError;
    }
  }
  auto* env = static_cast<EnvironmentRecord*>(NewRecord(sizeof(EnvironmentRecord)));
  if (env == nullptr) {
    TraceF(8, kMember, __LINE__, "%s", "CLI Alloc Handle Error: Handle 3");
    ReleaseUnusedProcess();
    return kError;
  }
  InitHeader(&env->h, kEnvironment, 1, nullptr);
  FillTaskTemplate(env);
  env->controlTable = CTABLE;
  SetClientName(env);
  // The record is not on the list yet, so on the failure paths FirstEnvironment sees just the
  // other environments, and the process is shut down only if there are none.
  if (!LockEnvironmentList()) {
    TraceF(8, kMember, __LINE__, "%s", "CLI Alloc Handle Error: SpinLock 5");
    FreeRecord(&env->h);
    ReleaseUnusedProcess();
    return kError;
  }
  if (!registry::Add(env, kEnvironment)) {
    UnlockEnvironmentList();
    FreeRecord(&env->h);
    ReleaseUnusedProcess();
    return kError;
  }
  env->h.next = reinterpret_cast<HandleHeader*>(FirstEnvironment());
  SetFirstEnvironment(env);
  UnlockEnvironmentList();
  *output = env;
  CountHandle(&env->h, 1);
  TraceF(3, kMember, __LINE__, "CLI Alloc Handle Exit: (%x)", 0u);
  return kSuccess;
}

int FreeEnvironment(EnvironmentRecord* env) {
  if (env->connections != nullptr) {
    PostDiag(&env->h, SqlState::kHY010, kError, kNativeHasConnections);
    return ApiExit(&env->h);
  }
  if (!LockEnvironmentList()) {
    PostDiag(&env->h, SqlState::kHY013, kError, kNativeListBusy);
    return ApiExit(&env->h);
  }
  TraceStatistics(env);
  // Unlink it from the process's list.
  HandleHeader** link = reinterpret_cast<HandleHeader**>(&CTABLE->slot[CVT_SLOT_ENV_LIST]);
  while (*link != nullptr && *link != &env->h) link = &(*link)->next;
  // link points at the head slot or at a predecessor's next field, so one assignment serves both:
  // with A, B, C on the list and B going, A's next becomes C.
  if (*link != nullptr) *link = env->h.next;
  registry::Remove(env);
  ClearDiags(&env->h);
  FreeRecord(&env->h);
  // The lock is given back here only if an environment remains; the last release enters the
  // shutdown with it held.
  if (FirstEnvironment() != nullptr) {
    UnlockEnvironmentList();
    return kSuccess;
  }
  ShutDownProcess();
  return kSuccess;
}

}  // namespace zuk::odbc
