// The log task: the entry "logger" of zuklog, run on a thread of its own with its task
// element as the only argument. It builds its configuration, creates the log buffer (slot 5)
// and the event buffer (slot 47), opens their outputs, listens on its address, files every
// record it receives, and on stop closes everything and ends its own thread. One log task runs
// in a process: a second one ends before it touches the running task's state.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "logger/logger_internal.h"
#include "logger/pvn_forwarder.h"
#include "zuk_config.h"
#include "zuk_cvt.h"
#include "zuk_storage.h"
#include "zuk_transport.h"
#include "zuk_xlist.h"

namespace zuklog {
namespace {

constexpr uint32_t kMinLogBuffer = 8192;
constexpr uint32_t kRaisedBuffer = 32000;
constexpr uint64_t kPoolFirst = 262144;
constexpr uint64_t kPoolExtent = 512000;
constexpr uint64_t kListenMessageSize = 65536;
constexpr uint64_t kOwnMessageSize = 16384;

// The one log task of the process: set while a task owns the statics below.
int g_claimed = 0;
// The client-mode configuration and the service record that stands in for a definition.
LoggerConfig g_clientConfig;
struct ServiceSubstitute {
  char serviceName[64];
  char display[80];
} g_substitute;

StatusBlock Severe(uint32_t spcrc) {
  StatusBlock st;
  ZukStatusSet(&st, ZUK_RC_SEVERE, ZUK_FLAGS_CLEARED, spcrc, 0, 0);
  return st;
}

void CountUse(RecordBuffer* b) {
  SpinLock(&b->lock, 1, ~0ull);
  ++b->useCount;
  SpinLock(&b->lock, 0, 1);
}

void FillClientConfig(TSK* self, LoggerConfig* c) {
  const SIE* sie = self->sie;
  c->sieWord[0] = static_cast<uint32_t>(sie->number1);
  c->sieWord[1] = static_cast<uint32_t>(sie->number2);
  c->sieWord[2] = static_cast<uint32_t>(sie->number3);
  c->sieWord[3] = static_cast<uint32_t>(sie->sessionCount);
  c->logLevel = static_cast<uint32_t>(sie->traceLevel);
  c->sieWord8 = static_cast<uint32_t>(sie->time1Ms);
  c->sieWord9 = static_cast<uint32_t>(sie->time2Ms);
  const auto* config = reinterpret_cast<const ConfigRecord*>(self->userParm);
  if (config != nullptr) {
    c->configSetting[0] = static_cast<uint32_t>(config->btreeBuffers);
    c->configSetting[1] = static_cast<uint32_t>(config->memoryFileMaxKb);
    std::memcpy(c->configText, config->ldTempSpace, sizeof c->configText);
  }
}

// The configured listen address up to its first blank (at most the field's width), when it
// holds a "/" and no "XM1/"; otherwise "lcl/" and the service name.
std::string ListenAddress(const TSK* self, const LoggerConfig* c) {
  std::string configured(c->listenAddress, strnlen(c->listenAddress, sizeof c->listenAddress));
  configured = configured.substr(0, configured.find(' '));
  if (!configured.empty() && configured.find('/') != std::string::npos &&
      configured.find("XM1/") == std::string::npos) {
    return configured;
  }
  return "lcl/" + std::string(self->serviceName, strnlen(self->serviceName, sizeof self->serviceName));
}

void ListenFailed(const char* what, const StatusBlock& st, int line) {
  SysLog("%sB0150E Logger service %s failed. Return code = 0x%8.8X, reason code = 0x%8.8X at "
         "%i, %i(%i)",
         "ZUK", what, static_cast<uint32_t>(st.usGenRC), st.SpcRC, line,
         static_cast<int>(st.usFlags), static_cast<int>(st.ulData[0]));
}

// A server's event log stream: named, and not the log stream.
void CheckEventLog(LoggerConfig* c) {
  if (c->eventLog[0] == '\0') {
    Console("%sB0105E EVENTLOG not specified. Event messages will not be captured.", "ZUK");
  } else if (c->streamName[0] != '\0' &&
             std::strncmp(c->streamName, c->eventLog, ZUK_LOGGER_STREAM_NAME) == 0) {
    std::memset(c->eventLog, 0, sizeof c->eventLog);
    Console("%sB0106E EVENTLOG cannot use the same log stream name as that specified for "
            "STREAMNAME. Event messages will not be captured.",
            "ZUK");
  }
}

// The process's log handles for a server's log task, when both are empty: taken in one
// claim that no other writer can interleave with. False when they belong to another.
bool ClaimProcessHandles(uint64_t service, uint64_t session) {
  uint64_t none = 0;
  if (__atomic_load_n(&hInitPH, __ATOMIC_ACQUIRE) != 0) return false;
  if (!__atomic_compare_exchange_n(&hLogPH, &none, session, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    return false;
  }
  none = 0;
  if (__atomic_compare_exchange_n(&hInitPH, &none, service, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    return true;
  }
  uint64_t mine = session;
  __atomic_compare_exchange_n(&hLogPH, &mine, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  return false;
}

// Start-up steps 2 to 16; false when the task must end (the status says why).
bool StartUp(Task& t, StatusBlock* why) {
  TSK* self = t.tsk;
  if (const char* name = std::getenv("COMPUTERNAME")) t.computerName = name;
  if (self->sie != nullptr) {
    t.clientMode = true;
    std::memset(&g_clientConfig, 0, sizeof g_clientConfig);
    std::memset(&g_substitute, 0, sizeof g_substitute);
    std::memcpy(g_substitute.serviceName, self->serviceName, sizeof g_substitute.serviceName);
    std::snprintf(g_substitute.display, sizeof g_substitute.display, "%.64s", self->serviceName);
    t.config = &g_clientConfig;
    FillClientConfig(self, t.config);
    if (self->logBufferSize == 0) ReadParameterText(t.config, self, self->sie->text);
  } else {
    if (self->serverRecord == 0 || self->serviceDef == nullptr) {
      Print("LOGGER: Error no global or server '%08X' '%08X'\n",
            static_cast<uint32_t>(self->serverRecord),
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(self->serviceDef)));
      *why = Severe(kSpcTaskId);
      return false;
    }
    t.config = ZukLoggerConfig(self->serviceDef);
  }
  LoggerConfig* c = t.config;
  if (c->eventBufferSize == 0) c->eventBufferSize = kRaisedBuffer;
  if (c->logBufferSize < kMinLogBuffer) c->logBufferSize = kRaisedBuffer;

  StatusBlock st;
  if (auto seam = Seam(g_seams.failPool); seam == nullptr || !seam()) {
    t.pool = ASPoolCreate(&st, kPoolFirst, kPoolExtent, nullptr, nullptr, nullptr);
  }
  if (t.pool == nullptr) {
    *why = st;
    return false;
  }
  if (t.clientMode && XLInitCTABLE(&st) != 0) {
    *why = st;
    return false;
  }

  self->logBufferSize = c->logBufferSize;
  const bool stream = c->streamName[0] != '\0';
  uint64_t logKind = (c->display != 0 ? 1 : 0) + (stream ? kOutputStream : 0);
  if (CTABLE == nullptr || CTABLE->slot[CVT_SLOT_LOG_BUFFER] != 0) {
    *why = Severe(kSpcSlotInUse);
    return false;
  }
  if (self->logFileName != 0) t.logFileName = reinterpret_cast<const char*>(self->logFileName);
  auto* log = static_cast<RecordBuffer*>(ASMemAlloc(&st, c->logBufferSize));
  if (log == nullptr) {
    Trace(st, __LINE__, "The log buffer could not be allocated.");
    *why = st;
    return false;
  }
  InitBuffer(log, "LOG ", c->logBufferSize, static_cast<uint16_t>(self->logMonitorSession),
             self->logStartTrigger, self->logStopTrigger);
  log->outputKind = logKind;
  log->request.name = c->streamName;
  t.log = log;
  __atomic_store_n(&CTABLE->slot[CVT_SLOT_LOG_BUFFER], reinterpret_cast<uint64_t>(log),
                   __ATOMIC_RELEASE);

  if (!OpenLogOutput(t, log, logKind >= kOutputStream ? c->streamName : nullptr, &log->request)) {
    if (logKind < kOutputStream) {
      Trace(Severe(kSpcSlotInUse), __LINE__, "The log file could not be opened.");
      *why = Severe(kSpcSlotInUse);
      return false;
    }
    const int n = static_cast<int>(strnlen(c->streamName, sizeof c->streamName));
    Print("%s:%i:Failed to open the diagnostic trace to STREAMNAME=>%.*s<.  Will use %s instead "
          "if possible.\n",
          "logger", __LINE__, n, c->streamName, t.logFileName);
    log->outputKind = logKind -= kOutputStream;
    if (OpenLogOutput(t, log, nullptr, nullptr)) {
      Console("%sB0107W STREAMNAME system log stream %.*s is not avilable, using ZUKLOG DD "
              "instead.",
              "ZUK", n, c->streamName);
    } else {
      Console("%sB0120E Both STREAMNAME system log stream %.*s and ZUKLOG DD are not available.",
              "ZUK", n, c->streamName);
      Trace(Severe(kSpcSlotInUse), __LINE__, "No log output could be opened.");
      *why = Severe(kSpcSlotInUse);
      return false;
    }
  }

  // The trace lines written so far reach the log output that is now open.
  FileOwnLines(t);
  CountUse(log);
  t.receive = VMAlloc(&st, 0, c->logBufferSize);
  if (t.receive == nullptr) {
    *why = Severe(kSpcSlotInUse);
    return false;
  }
  t.receiveSize = t.receive->ulTotalLength;

  self->logBufferSize = c->eventBufferSize;
  const uint64_t eventKind = c->eventLog[0] != '\0' ? kOutputStream : 0;
  if (!t.clientMode) CheckEventLog(c);
  const bool eventLog = c->eventLog[0] != '\0';
  if (CTABLE->slot[CVT_SLOT_LOG_EVENTS] != 0) {
    *why = Severe(kSpcSlotInUse);
    return false;
  }
  auto* ev = static_cast<EventBuffer*>(ASMemAlloc(&st, c->eventBufferSize));
  if (ev == nullptr) {
    Trace(st, __LINE__, "The event buffer could not be allocated.");
    *why = st;
    return false;
  }
  InitBuffer(&ev->head, "EVNT", c->eventBufferSize, static_cast<uint16_t>(self->logMonitorSession),
             self->logStartTrigger, self->logStopTrigger);
  ev->head.outputKind = eventKind;
  ev->head.request.name = c->eventLog;
  ev->head.request.flags = eventLog ? kReqConfigured : ~kReqConfigured;
  ev->consoleLevel = c->eventLevel;
  t.events = ev;
  t.eventsPublished = true;
  __atomic_store_n(&CTABLE->slot[CVT_SLOT_LOG_EVENTS], reinterpret_cast<uint64_t>(ev),
                   __ATOMIC_RELEASE);
  if (eventLog) {
    if (OpenEventStream(t, ev, c->eventLog, &ev->head.request)) {
      CountUse(&ev->head);
    } else {
      // Without its stream the events go to the log output (and stdout) like any others.
      Trace(Severe(kSpcSlotInUse), __LINE__, "The event log stream could not be opened.");
      Console("%sB0121W EVENTLOG system log stream %.*s is not available; events go to the log "
              "output.",
              "ZUK", static_cast<int>(strnlen(c->eventLog, sizeof c->eventLog)), c->eventLog);
      ev->head.request.flags = ~kReqConfigured;
      ev->head.outputKind = 0;
    }
  }

  if (!t.clientMode && InitializeMessageFilters(t) == 0) {
    *why = Severe(kSpcFilters);
    if (why->usGenRC <= 12) Trace(*why, __LINE__, "The message filters could not be built.");
    return false;
  }

  const std::string address = ListenAddress(self, c);
  if (ListenWarning(address)) {
    Console("%sB0122W The log service listens on %s: any peer that connects there reads every "
            "record.",
            "ZUK", address.c_str());
  }
  std::memset(self->address, 0, sizeof self->address);
  std::memcpy(self->address, address.data(), std::min(address.size(), sizeof self->address - 1));
  uint64_t options = 0;
  uint64_t sessions = self->sessionCount;
  auto failRegister = Seam(g_seams.failRegister);
  const bool registered = (failRegister == nullptr || !failRegister()) &&
                          VCReg(&st, &self->listenService, address.c_str(), &options, &sessions,
                                "CTABLE") != 0;
  if (!registered) {
    if (st.usGenRC == 0) ZukStatusSet(&st, ZUK_RC_SEVERE, ZUK_FLAGS_CLEARED, kSpcRegister, 0, 0);
    ListenFailed("VCReg()", st, __LINE__);
    self->listenService = 0;
    *why = Severe(kSpcRegister);
    return false;
  }
  uint64_t size = kListenMessageSize;
  uint64_t openOptions = 0;
  if (!VCOpen(&st, &self->listenService, &self->listenSession, address.c_str(), &size,
              &openOptions)) {
    ListenFailed("VCOpen()", st, __LINE__);
    self->listenSession = 0;
    *why = Severe(kSpcOpen);
    return false;
  }
  return true;
}

// A server's event forwarder, once the task has started: started at once when the service
// names event servers, else at the first forwarded event after they are named.
void StartForwarder(Task& t) {
  if (!PvnAlloc(t)) {
    if ((t.config->logLevel & 0xFFFF) <= 3) {
      StatusBlock st;
      ZukStatusSet(&st, 3, 0x3000, 0xFFFFFFFEu, 0, 0);
      if ((usTraceFilter & 0x3000) != 0) {
        Trace(st, __LINE__, "Failed to allocate the PVN environment.");
      }
    }
    return;
  }
  if (ZukFindServiceParameter(t.tsk->serviceDef, "PVNEVENTSERVERS") != nullptr) PvnInit(t);
}

// Shut-down, also the end of a failed start-up.
void ShutDown(Task& t) {
  TSK* self = t.tsk;
  StatusBlock st;
  if (t.claimedHandles) {
    VHCloseLog(&hInitPH, &hLogPH);
    t.ownService = t.ownSession = 0;
  }
  VHCloseLog(&t.ownService, &t.ownSession);
  PvnTerm(t);
  MonitorGone(t, false);
  if (t.events != nullptr) {
    FreeMessageFilters(t);
    CloseEventOutput(t.events, &t.events->head.request);
    if (t.eventsPublished) {
      __atomic_store_n(&CTABLE->slot[CVT_SLOT_LOG_EVENTS], 0, __ATOMIC_RELEASE);
    }
    ASMemFree(&st, t.events);
    t.events = nullptr;
  }
  if (t.log != nullptr) {
    CloseLogOutput(t, t.log, t.config->streamName, &t.log->request);
    // Other tasks read the size word of the published block: it goes once none of them can.
    uint64_t* slot = &CTABLE->slot[CVT_SLOT_LOG_BUFFER];
    if (__atomic_load_n(slot, __ATOMIC_ACQUIRE) == reinterpret_cast<uint64_t>(t.log)) {
      ZukRetireLogBlock(slot);
    }
    ASMemFree(&st, t.log);
    t.log = nullptr;
  } else {
    WriteEmptyLogFile(t.logFileName);
  }
  std::free(t.file.pending);
  t.file.pending = nullptr;
  if (t.receive != nullptr) VMFree(&st, t.receive);
  t.receive = nullptr;
  if (self->listenService != 0) {
    if (self->listenSession != 0) VCClose(&st, &self->listenService, &self->listenSession);
    VCDeReg(&st, &self->listenService);
    self->listenService = self->listenSession = 0;
  }
  if (t.pool != nullptr) {
    auto* pool = static_cast<PoolHeader*>(t.pool);
    ASPoolDestroy(&st, &pool);
    t.pool = nullptr;
  }
  Console("ZUK00106I LOG: TERMINATING\n");
}

}  // namespace
}  // namespace zuklog

using namespace zuklog;

extern "C" ZUK_API void logger(void* argument) {
  TSK* self = static_cast<TSK*>(argument);
  VHMainLineInit(self, "logger");
  int expected = 0;
  if (!__atomic_compare_exchange_n(&g_claimed, &expected, 1, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    // Another log task runs in this process: its statics, slots and file stay as they are.
    SemClear(&self->endedSem);
    DetachSelf(self);
    return;
  }
  try {
    g_task = Task();
    Task& t = g_task;
    t.tsk = self;
    StatusBlock st;
    StatusBlock why;
    ZukStatusClear(&why);
    bool started = false;
    if (!VHCurrentGTID(&st, &self->gtid)) {
      why = Severe(kSpcTaskId);
    } else {
      started = StartUp(t, &why);
    }
    if (started) {
      SemClear(&self->startedSem);
      Console("ZUK00105I LOG V11.3 02172015: STARTED\n");
      if (!t.clientMode) StartForwarder(t);
      // The task's own lines reach it over a connection of its own: the process's log
      // handles belong to the starter.
      uint64_t size = kOwnMessageSize;
      if (!VHOpenLog(self->address, &size, &t.ownService, &t.ownSession)) {
        Print("%s:%s failed to open a connection to the logger (%s).\n", "logger",
              t.clientMode ? g_substitute.display : self->serviceName, self->address);
      } else if (!t.clientMode && ClaimProcessHandles(t.ownService, t.ownSession)) {
        // The server's log calls use the task's connection; the task closes it at the end.
        t.claimedHandles = true;
      }
      ReceiveLoop(t);
    } else if (why.usGenRC != 0) {
      Trace(why, __LINE__, "The log task could not start.");
    }
    ShutDown(t);
  } catch (...) {
    PrintErr("logger: the log task ended on an unexpected failure.\n");
  }
  __atomic_store_n(&g_claimed, 0, __ATOMIC_RELEASE);
  SemClear(&self->endedSem);
  DetachSelf(self);
}
