// The process's initialisation for its first environment and its shutdown with the last:
// the control table, the configuration (from the registry file under a Driver Manager, with the
// install directory for the module search, else from the file ZUK_CONFIG names), the message
// pool, the trace level, the message catalogue and, when tracing is on, the log task.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "odbc/handles/handle_registry.h"
#include "odbc/handles/handles.h"
#include "odbc/handles/process_state.h"
#include "platform/registry/registry.h"
#include "zuk_catalogue.h"
#include "zuk_config.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_storage.h"
#include "zuk_task.h"
#include "zuk_transport.h"

namespace zuk::odbc {

namespace {

constexpr uint32_t kConfigEntries = 32;
constexpr uint32_t kNativeNoConfigFile = 0x560034;
constexpr const char* kConfigVariable = "ZUK_CONFIG";
constexpr const char* kInstallPathValue = "VZINSTALLPATH";
constexpr size_t kLongestInstallPath = 511;  // the value is read into 512 zeroed bytes
constexpr const char* kLogAddress = "lcl/CLILOG";
constexpr const char* kControllerAddress = "lcl/CNTL";
constexpr uint64_t kLogStartWaits = 10000;  // x 100 ms
constexpr uint32_t kLogStopWaitMs = 1000;
constexpr uint32_t kShutdownStopWaitMs = 10000;
constexpr uint16_t kNoTracing = 99;
constexpr uint16_t kTraceTaskBelow = 8;

// True while the control table is the one this driver created.
bool g_ownTable = false;
// The log task's element while it runs.
TSK* g_logTask = nullptr;

// unixODBC's Driver Manager is in the process when its library is already loaded.
bool DriverManagerLoaded() {
  for (const char* name : {"libodbc.so.2", "libodbc.so"}) {
    if (void* dl = dlopen(name, RTLD_LAZY | RTLD_NOLOAD)) {
      dlclose(dl);
      return true;
    }
  }
  return false;
}

// The install directory of the client key becomes the last directory of the module search.
int UseInstallPath() {
  namespace settings = zuk::registry;
  settings::Document doc;
  if (!settings::Load(settings::RegistryPath(), &doc).ok() || !doc.HasKey(settings::kClientKey)) {
    return kInitNoClientKey;
  }
  const settings::Value* v = doc.Find(settings::kClientKey, kInstallPathValue);
  if (v == nullptr || (v->type != settings::kRegSz && v->type != settings::kRegExpandSz) ||
      v->text.empty() || v->text.size() > kLongestInstallPath) {
    return kInitNoInstallPath;
  }
  return ZukSetInstallPath(v->text.c_str()) != 0 ? kInitOk : kInitNoInstallPath;
}

// The configuration record, published as the process's default record.
int BuildConfiguration(StatusBlock* status) {
  const char* path = std::getenv(kConfigVariable);
  if (path != nullptr && path[0] == '\0') path = nullptr;
  if (!DriverManagerLoaded()) {
    if (path == nullptr) {
      ZukStatusSet(status, ZUK_RC_SEVERE, ZUK_FLAGS_CLEARED, kNativeNoConfigFile, 0, 0);
      return kInitNoConfigFile;
    }
    return IVCnfg2(status, kConfigEntries, nullptr, nullptr, path) != 0 ? kInitOk : kInitNoConfig;
  }
  if (int reason = UseInstallPath(); reason != kInitOk) return reason;
  return NTIVCnfg(status, kConfigEntries, nullptr, nullptr, path) != 0 ? kInitOk : kInitNoConfig;
}

// Grows the control pool to the configured message pool size.
bool GrowMessagePool(StatusBlock* status, const ConfigRecord* config) {
  uint64_t& size = CTABLE->slot[CVT_SLOT_SIZE];
  if (config->messagePoolSize == 0) {
    size = 0;
    return true;
  }
  if (size >= config->messagePoolSize) return true;
  if (VHGrowVectorTable(status, &CTABLE, config->messagePoolSize - size) == 0) return false;
  size = config->messagePoolSize;
  return true;
}

// Starts the log task and opens the log connection; without them nothing is traced.
void StartLogTask(ConfigRecord* config) {
  GTID caller = CallerGtid();
  StatusBlock st;
  auto* info = static_cast<SIE*>(ASMemAlloc(&st, sizeof(SIE)));
  if (info != nullptr) {
    // Lives as long as the control table: the task's element names it.
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->taskName, "zuklog", 7);
    std::memcpy(info->serviceName, "CLILOG", 7);
    info->number2 = 1;
    info->number3 = 1;  // stopped with the other tasks at shutdown
    info->sessionCount = 128;
    uint64_t startWord = reinterpret_cast<uintptr_t>(Settings().logModule);
    if (startTsk(&st, &caller, TaskAnchor(), &g_logTask, &startWord, kLogStartWaits,
                 reinterpret_cast<uintptr_t>(config), info, kLogAddress,
                 reinterpret_cast<uintptr_t>(CTABLE)) != 0) {
      uint64_t openParameters[3] = {0x10000, 0, 0};
      if (VHOpenLog(kLogAddress, openParameters, &hInitPH, &hLogPH) != 0) return;
      stopTsk(&st, &caller, TaskAnchor(), &g_logTask, kLogStopWaitMs);
    }
  }
  g_logTask = nullptr;
  config->traceLevel = kNoTracing;
  usTraceLevel = kNoTracing;
}

}  // namespace

int InitialiseProcess(StatusBlock* status) {
  if (VHLoadVectorTable(status, &CTABLE, Settings().controlTableSize, "CTABLE") == 0 ||
      CTABLE == nullptr) {
    return kInitNoTable;
  }
  g_ownTable = true;
  // An ODBC application owns its standard output: console lines go to standard error.
  ZukConsoleToStderr(1);
  if (int reason = BuildConfiguration(status); reason != kInitOk) return reason;
  ConfigRecord* config = ProcessConfig();
  if (config == nullptr) return kInitNoConfig;
  PublishDataSources(reinterpret_cast<const DSE*>(config->entry), config->entryCount,
                     config->defloc);
  if (!GrowMessagePool(status, config)) {
    StatusBlock st;
    ForgetDataSources();
    VHUnLoadVectorTable(&st, &CTABLE, nullptr);
    g_ownTable = false;
    return kInitNoPool;
  }
  usTraceLevel = static_cast<uint16_t>(config->traceLevel > 0xFFFF ? 0xFFFF : config->traceLevel);
  if (IVResourceInit(status, 0, 0, config->nlCat) == 0) return kInitNoCatalogue;
  hLogPH = 0;
  hInitPH = 0;
  if (usTraceLevel < kTraceTaskBelow) StartLogTask(config);
  return kInitOk;
}

bool ShutDownProcess() {
  GTID caller = CallerGtid();
  StatusBlock st;
  if (usTraceLevel < kTraceTaskBelow) VHCloseLog(&hInitPH, &hLogPH);
  uint64_t controller = 0;
  if (!g_ownTable || LocSrvEntryByName(&st, &controller, kControllerAddress, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, 0) != 0) {
    // A server program runs in this process (or made the table): its tasks, configuration
    // and table stay.
    UnlockEnvironmentList();
    return false;
  }
  if (TaskAnchor() != nullptr) stopAllTsks(&st, &caller, TaskAnchor(), kShutdownStopWaitMs);
  g_logTask = nullptr;
  TVCnfg2(&st);
  registry::Clear();
  ForgetDeadConnections();
  ForgetDataSources();
  VHUnLoadVectorTable(&st, &CTABLE, nullptr);
  g_ownTable = false;
  TimeWait(5);
  return true;
}

}  // namespace zuk::odbc
