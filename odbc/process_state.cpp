// Process-wide state of the driver. The first environment of a process creates the control
// table; the last one releases it again, together with every handle the registry knew.
// Configuration, catalogue and log task join the initialisation with the configuration record.
#include "odbc/process_state.h"

#include <cstring>
#include <mutex>

#include "odbc/handle_registry.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_platform.h"

extern char** environ;

namespace zuk::odbc {

namespace {

constexpr uint64_t kControlTableSize = 0x100000;
constexpr uint64_t kEnvListTries = 1000;
constexpr const char* kDefaultClientName = "CLI/ODBC351";
constexpr const char* kComputerName = "COMPUTERNAME=";

// True while the control table is the one this driver created.
bool g_ownTable = false;

struct Published {
  std::mutex mutex;
  DataSourceList list;
};

Published& ThePublished() {
  static Published* p = new Published;
  return *p;
}

uint64_t* Slot(int n) { return CTABLE != nullptr ? &CTABLE->slot[n] : nullptr; }

}  // namespace

int InitialiseProcess(StatusBlock* status) {
  if (VHLoadVectorTable(status, &CTABLE, kControlTableSize, "CTABLE") == 0 || CTABLE == nullptr) {
    return 1;
  }
  g_ownTable = true;
  // An ODBC application owns its standard output: console lines go to standard error.
  ZukConsoleToStderr(1);
  // Next: configuration record, trace level, message catalogue and the log task.
  return 0;
}

void ShutDownProcess() {
  // Next: close the log connection, stop the tasks and free the configuration, unless a
  // controller service of a server program owns them.
  registry::Clear();
  {
    Published& p = ThePublished();
    std::lock_guard lock(p.mutex);
    p.list = DataSourceList{};
  }
  if (g_ownTable) {
    StatusBlock st;
    VHUnLoadVectorTable(&st, &CTABLE, nullptr);
    g_ownTable = false;
  }
}

bool LockEnvironmentList() {
  uint64_t* word = Slot(CVT_SLOT_ENV_LIST_LOCK);
  return word != nullptr && SpinLock(word, 1, kEnvListTries) != 0;
}

void UnlockEnvironmentList() {
  uint64_t* word = Slot(CVT_SLOT_ENV_LIST_LOCK);
  if (word != nullptr) SpinLock(word, 0, 1);
}

EnvironmentRecord* FirstEnvironment() {
  uint64_t* slot = Slot(CVT_SLOT_ENV_LIST);
  return slot != nullptr ? reinterpret_cast<EnvironmentRecord*>(static_cast<uintptr_t>(*slot))
                         : nullptr;
}

void SetFirstEnvironment(EnvironmentRecord* env) {
  uint64_t* slot = Slot(CVT_SLOT_ENV_LIST);
  if (slot != nullptr) *slot = reinterpret_cast<uintptr_t>(env);
}

void SetClientName(EnvironmentRecord* env) {
  size_t prefix = std::strlen(kComputerName);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, kComputerName, prefix) != 0) continue;
    const char* value = *e + prefix;
    std::memset(env->clientName, 0, kClientNameBytes);
    std::memcpy(env->clientName, value, strnlen(value, kClientNameBytes));
  }
  if (env->clientName[0] == '\0') {
    std::memset(env->clientName, 0, kClientNameBytes);
    std::memcpy(env->clientName, kDefaultClientName, std::strlen(kDefaultClientName));
  }
}

std::string_view ClientName(const EnvironmentRecord* env) {
  return std::string_view(env->clientName, strnlen(env->clientName, kClientNameBytes));
}

uint64_t ResponseTimeoutMs() {
  // The configuration's "RESPONSE TIME OUT" comes with the configuration record.
  return 0;
}

DataSourceList ConfiguredDataSources() {
  Published& p = ThePublished();
  std::lock_guard lock(p.mutex);
  return p.list;
}

void PublishDataSources(const DSE* entries, uint64_t count, const char* defaultName) {
  DataSourceList list;
  for (uint64_t i = 0; entries != nullptr && i < count; ++i) {
    const DSE& e = entries[i];
    if (e.number1 == ZUK_SIE_FREE) break;
    list.entries.push_back(DataSource{std::string(e.name, strnlen(e.name, sizeof e.name)),
                                      std::string(e.value, strnlen(e.value, sizeof e.value))});
  }
  if (defaultName != nullptr) list.defaultName = defaultName;
  Published& p = ThePublished();
  std::lock_guard lock(p.mutex);
  p.list = std::move(list);
}

}  // namespace zuk::odbc
