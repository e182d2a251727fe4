// The process-wide state behind the driver's handles: its initialisation for the first
// environment and shutdown with the last, the control table and the process's environment
// list in it, the configuration record, the client name of an environment, and the
// configuration values the handles read.
#ifndef ZUK_ODBC_PROCESS_STATE_H
#define ZUK_ODBC_PROCESS_STATE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "odbc/handles/handle_records.h"
#include "zuk_platform.h"
#include "zuk_status.h"
#include "zuk_tsa.h"

struct ConfigRecord;

namespace zuk::odbc {

// Reasons of a failed initialisation (0 is success).
enum InitReason : int {
  kInitOk = 0,
  kInitNoTable = 1,         // the control table could not be created
  kInitNoConfigFile = 2,    // no Driver Manager and no ZUK_CONFIG
  kInitNoConfig = 3,        // the configuration record could not be built
  kInitNoPool = 4,          // the control pool could not grow to the message pool size
  kInitNoCatalogue = 5,     // the message catalogue could not be loaded
  kInitNoInstallPath = 34,  // the client key has no usable VZINSTALLPATH
  kInitNoClientKey = 35,    // the client registry key cannot be read
};

// Initialises the process for its first environment; the reason. CTABLE stays empty when the
// control table could not be made or grown (reasons 1 and 4).
int InitialiseProcess(StatusBlock* status);
// Shuts the process down after its last environment was released: false when a controller
// service of a server program runs in the process, which then keeps its tasks, configuration
// and control table (the environment list is unlocked); true when the table is gone.
bool ShutDownProcess();

// Serialises the first environment's initialisation and the last one's shutdown.
void LockProcessLifecycle();
void UnlockProcessLifecycle();

// The environment list (control-table slot 8) and its lock (slot 32, 1000 tries).
bool LockEnvironmentList();
void UnlockEnvironmentList();
EnvironmentRecord* FirstEnvironment();
void SetFirstEnvironment(EnvironmentRecord* env);

// The task anchor's variable (control-table slot 1) and the calling thread's task id.
TSA** TaskAnchor();
GTID CallerGtid();

// Fills the environment's 32-byte client name from COMPUTERNAME (the last entry wins), or
// "CLI/ODBC351".
void SetClientName(EnvironmentRecord* env);
// The client name as text: it fills the whole field when it has 32 characters.
std::string_view ClientName(const EnvironmentRecord* env);

// The process's configuration record, or null (none built, or no control table).
ConfigRecord* ProcessConfig();
// Configuration values that handles read.
uint64_t ResponseTimeoutMs();

struct DataSource {
  std::string name;
  std::string value;  // location and code-page settings
};
struct DataSourceList {
  std::vector<DataSource> entries;  // in configuration order
  std::string defaultName;          // the "DEFLOC" data source
};
// The data sources of the process's configuration.
DataSourceList ConfiguredDataSources();
// Published from the configuration's data-source entries (first number 999 ends the list;
// service-info entries are passed over).
void PublishDataSources(const DSE* entries, uint64_t count, const char* defaultName);
void ForgetDataSources();

// What the tests change: the module the log task is started from ("zuklog"), and the size of
// the control table the first environment creates.
struct ProcessSettings {
  const char* logModule = "zuklog";
  uint64_t controlTableSize = 0x100000;
};
ProcessSettings& Settings();

}  // namespace zuk::odbc

#endif
