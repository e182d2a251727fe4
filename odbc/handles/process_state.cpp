// Process-wide state of the driver: the environment list in the control table and its lock,
// the lock that serialises initialisation and shutdown, the configuration record and the
// values handles read from it, the client name and the published data sources.
#include "odbc/handles/process_state.h"

#include <cstring>
#include <mutex>

#include "zuk_cfga.h"
#include "zuk_config.h"
#include "zuk_cvt.h"

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace zuk::odbc {

namespace {

constexpr uint64_t kEnvListTries = 1000;
constexpr const char* kDefaultClientName = "CLI/ODBC351";
// The equals sign is part of the prefix, so a longer variable name that merely starts the same way
// does not match.
constexpr const char* kComputerName = "COMPUTERNAME=";

struct Published {
  std::mutex mutex;
  DataSourceList list;
};

// Never destroyed, so the list and its mutex can still be used during exit.
Published& ThePublished() {
  static Published* p = new Published;
  return *p;
}

std::mutex& LifecycleMutex() {
  static auto* m = new std::mutex;  // never destroyed: handles may be freed during exit
  return *m;
}

// Null while there is no control table; the functions built on it turn that into false, null or no
// action.
uint64_t* Slot(int n) { return CTABLE != nullptr ? &CTABLE->slot[n] : nullptr; }

}  // namespace

ProcessSettings& Settings() {
  static ProcessSettings settings;
  return settings;
}

// The mutex is not recursive: a thread that already holds it must not lock it again, and the same
// thread must unlock it.
void LockProcessLifecycle() { LifecycleMutex().lock(); }
void UnlockProcessLifecycle() { LifecycleMutex().unlock(); }

// False means the list is not held, whether for want of a control table or because the tries ran
// out.
bool LockEnvironmentList() {
  uint64_t* word = Slot(CVT_SLOT_ENV_LIST_LOCK);
  return word != nullptr && SpinLock(word, 1, kEnvListTries) != 0;
}

void UnlockEnvironmentList() {
  uint64_t* word = Slot(CVT_SLOT_ENV_LIST_LOCK);
  // Once shutdown has unloaded the table, the lock word is gone with it and there is nothing to
  // release.
  if (word != nullptr) SpinLock(word, 0, 1);
}

// Neither this nor SetFirstEnvironment takes the list lock.
EnvironmentRecord* FirstEnvironment() {
  uint64_t* slot = Slot(CVT_SLOT_ENV_LIST);
  return slot != nullptr ? reinterpret_cast<EnvironmentRecord*>(static_cast<uintptr_t>(*slot))
                         : nullptr;
}

void SetFirstEnvironment(EnvironmentRecord* env) {
  uint64_t* slot = Slot(CVT_SLOT_ENV_LIST);
  if (slot != nullptr) *slot = reinterpret_cast<uintptr_t>(env);
}

TSA** TaskAnchor() { return reinterpret_cast<TSA**>(Slot(CVT_SLOT_TASK_ANCHOR)); }

GTID CallerGtid() {
  GTID g{};
  StatusBlock st;
  VHCurrentGTID(&st, &g);
  return g;
}

void SetClientName(EnvironmentRecord* env) {
  size_t prefix = std::strlen(kComputerName);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, kComputerName, prefix) != 0) continue;
    const char* value = *e + prefix;
    std::memset(env->clientName, 0, kClientNameBytes);
    // A value that fills all kClientNameBytes is stored without a terminator, which is why
    // ClientName bounds its length. The search runs on, so the last match stands.
    std::memcpy(env->clientName, value, strnlen(value, kClientNameBytes));
  }
  // Reached with an empty name when the variable is missing or empty; a name already in the record
  // survives a missing variable.
  if (env->clientName[0] == '\0') {
    std::memset(env->clientName, 0, kClientNameBytes);
    std::memcpy(env->clientName, kDefaultClientName, std::strlen(kDefaultClientName));
  }
}

// The view points into the record and is valid only as long as the environment is.
std::string_view ClientName(const EnvironmentRecord* env) {
  return std::string_view(env->clientName, strnlen(env->clientName, kClientNameBytes));
}

ConfigRecord* ProcessConfig() {
  CFGA* anchor = ZukConfigAnchor();
  // The acquire load pairs with a release store of the pointer, so a reader that sees the record
  // also sees the fields written before it was published.
  return anchor != nullptr ? __atomic_load_n(&anchor->defaultRecord, __ATOMIC_ACQUIRE) : nullptr;
}

uint64_t ResponseTimeoutMs() {
  const ConfigRecord* config = ProcessConfig();
  return config != nullptr ? config->responseTimeout : 0;
}

DataSourceList ConfiguredDataSources() {
  Published& p = ThePublished();
  std::lock_guard lock(p.mutex);
  // Returns a copy made under the lock, so a later publish or forget does not disturb a caller
  // going through it.
  return p.list;
}

void PublishDataSources(const DSE* entries, uint64_t count, const char* defaultName) {
  DataSourceList list;
  for (uint64_t i = 0; entries != nullptr && i < count; ++i) {
    const DSE& e = entries[i];
    // A free entry ends the table early: if the third of five is free, only the first two are
    // considered.
    if (e.number1 == ZUK_SIE_FREE) break;
    if (std::memcmp(e.eye, "SIE", 4) == 0) continue;
    // Names and values may fill their arrays without a terminator, so the array size bounds each
    // length.
    list.entries.push_back(DataSource{std::string(e.name, strnlen(e.name, sizeof e.name)),
                                      std::string(e.value, strnlen(e.value, sizeof e.value))});
  }
  if (defaultName != nullptr) list.defaultName = defaultName;
  Published& p = ThePublished();
  std::lock_guard lock(p.mutex);
  // The list is built before the lock is taken and replaced in one step, so readers get the old
  // list or the new one, never a mixture.
  p.list = std::move(list);
}

void ForgetDataSources() {
  Published& p = ThePublished();
  std::lock_guard lock(p.mutex);
  p.list = DataSourceList{};
}

}  // namespace zuk::odbc
