// Environment handles: the first one of a process initialises it, every one joins the
// process's environment list with its connection-task template and client name, and the last
// one released shuts the process down again. A failed initialisation still gives the first
// environment: one that reports the failure and on which no connection can be allocated.
#include <cstdio>
#include <cstring>

#include "odbc/api/frame.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/handles/handle_registry.h"
#include "odbc/handles/handles.h"
#include "odbc/handles/process_state.h"
#include "zuk_cvt.h"
#include "zuk_log.h"

namespace zuk::odbc {

namespace {

constexpr const char* kMember = "environment_handles";
constexpr uint32_t kNativeHasConnections = 0x560056;
constexpr uint32_t kNativeListBusy = 0x56005D;
constexpr uint64_t kHandlerSessions = 1024;

void FillTaskTemplate(EnvironmentRecord* env) {
  SIE& t = env->connectionTaskTemplate;
  std::snprintf(t.taskName, sizeof t.taskName, "%s", "ZUKCLIH");
  std::snprintf(t.serviceName, sizeof t.serviceName, "%s", "Dbc");
  t.sessionCount = kHandlerSessions;
  env->taskTemplate = &t;
}

// With no environment left, a table made for this one is released again.
void ReleaseUnusedProcess() {
  if (FirstEnvironment() == nullptr) ShutDownProcess();
}

// Links the environment at the head of the process's list; false when the list could not be
// locked or the handle not registered (the caller then gives the record back).
bool JoinList(EnvironmentRecord* env, const char* lockTrace) {
  if (!LockEnvironmentList()) {
    TraceF(8, kMember, __LINE__, "%s", lockTrace);
    return false;
  }
  if (!registry::Add(env, kEnvironment)) {
    UnlockEnvironmentList();
    return false;
  }
  env->h.next = reinterpret_cast<HandleHeader*>(FirstEnvironment());
  SetFirstEnvironment(env);
  UnlockEnvironmentList();
  return true;
}

// The environment of a failed initialisation: state 0, no connection-task template, and one
// record that tells why. SQL_SUCCESS_WITH_INFO, or -1 when not even that record can be had.
int AllocFailedEnvironment(int reason, const StatusBlock& st, void** output) {
  TraceF(8, kMember, __LINE__, "CLI Alloc Handle Error: CTABLE 1 (%x) (%x)", st.usGenRC, st.SpcRC);
  auto* env = static_cast<EnvironmentRecord*>(NewRecord(kFailedEnvironmentSize));
  if (env == nullptr) {
    TraceF(8, kMember, __LINE__, "CLI Alloc Handle Error: pNewHandle 1 (%x) (%x)", st.usGenRC,
           st.SpcRC);
    ReleaseUnusedProcess();
    return kError;
  }
  InitHeader(&env->h, kEnvironment, 0, nullptr);
  char text[128];
  std::snprintf(text, sizeof text,
                "Environment initialization failed, initial reason(%d), reported reason(%d)",
                reason, static_cast<int>(st.SpcRC));
  PostDiag(&env->h, SqlState::kHY000, kError, kNativeInitFailed, text);
  if (!JoinList(env, "CLI Alloc Handle Error: SpinLock 1")) {
    ClearDiags(&env->h);
    FreeRecord(&env->h);
    ReleaseUnusedProcess();
    return kError;
  }
  *output = env;
  return kSuccessWithInfo;
}

int AllocInProcess(void* input, void** output) {
  if (CTABLE == nullptr) {
    if (input != nullptr) {
      TraceF(8, kMember, __LINE__, "CLI Alloc Handle Error: Invalid Parm 1 (%x) (%x)", 1u,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(input)));
      return kInvalidHandle;
    }
    StatusBlock st;
    ZukStatusClear(&st);
    int reason = InitialiseProcess(&st);
    if (CTABLE == nullptr) {
      TraceF(8, kMember, __LINE__, "CLI Alloc Handle Error: Init Env 1 (%x) (%x)", st.usGenRC,
             st.SpcRC);
      return kError;
    }
    if (reason != 0) return AllocFailedEnvironment(reason, st, output);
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
  if (!JoinList(env, "CLI Alloc Handle Error: SpinLock 5")) {
    FreeRecord(&env->h);
    ReleaseUnusedProcess();
    return kError;
  }
  *output = env;
  CountHandle(&env->h, 1);
  TraceF(3, kMember, __LINE__, "CLI Alloc Handle Exit: (%x)", 0u);
  return kSuccess;
}

unsigned long Kilobytes(uint64_t bytes) { return static_cast<unsigned long>(bytes / 1024 + 1); }

void TraceStatistics(EnvironmentRecord* env) {
  if (!TracingOn() || CTABLE == nullptr) return;
  uint64_t size = CTABLE->slot[CVT_SLOT_SIZE];
  PoolHeader* pool = ZukControlPool();
  uint64_t avail = pool != nullptr ? PoolTotalMemAvail(pool) : 0;
  TraceF(4, kMember, __LINE__,
         "CLI Env Statistics: Pool(%luK), Max Used(%luK), Curr Used (%luK), Max Handles: "
         "Total(%lu), Dbc(%lu), Stmt(%lu), Desc(%lu)",
         Kilobytes(size), Kilobytes(Statistic(env->poolInUseMax)), Kilobytes(size > avail ? size - avail : 0),
         static_cast<unsigned long>(Statistic(env->handleMax[0])),
         static_cast<unsigned long>(Statistic(env->handleMax[2])),
         static_cast<unsigned long>(Statistic(env->handleMax[3])),
         static_cast<unsigned long>(Statistic(env->handleMax[4])));
}

// The release of an environment under the lifecycle lock; the last one shuts the process
// down.
int FreeInProcess(EnvironmentRecord* env) {
  if (!LockEnvironmentList()) {
    PostDiag(&env->h, SqlState::kHY013, kError, kNativeListBusy);
    return ApiExit(&env->h);
  }
  TraceStatistics(env);
  // Unlink it from the process's list.
  HandleHeader** link = reinterpret_cast<HandleHeader**>(&CTABLE->slot[CVT_SLOT_ENV_LIST]);
  while (*link != nullptr && *link != &env->h) link = &(*link)->next;
  if (*link != nullptr) *link = env->h.next;
  registry::Remove(env);
  ClearDiags(&env->h);
  FreeRecord(&env->h);
  if (FirstEnvironment() != nullptr) {
    UnlockEnvironmentList();
    return kSuccess;
  }
  ShutDownProcess();
  return kSuccess;
}

}  // namespace

int AllocEnvironment(void* input, void** output) {
  LockProcessLifecycle();
  int rc = AllocInProcess(input, output);
  UnlockProcessLifecycle();
  return rc;
}

int FreeEnvironment(EnvironmentRecord* env) {
  if (env->connections != nullptr) {
    PostDiag(&env->h, SqlState::kHY010, kError, kNativeHasConnections);
    return ApiExit(&env->h);
  }
  LockProcessLifecycle();
  int rc = FreeInProcess(env);
  UnlockProcessLifecycle();
  return rc;
}

}  // namespace zuk::odbc
