// The process-wide state behind the driver's handles: the control table and the process's
// environment list in it, the client name of an environment, and the configuration values the
// handles read. Process initialisation (configuration, catalogue, log task) plugs in here.
#ifndef ZUK_ODBC_PROCESS_STATE_H
#define ZUK_ODBC_PROCESS_STATE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "odbc/handle_records.h"
#include "zuk_status.h"

namespace zuk::odbc {

// Initialises the process for its first environment; the reason (0 success). CTABLE stays
// empty when the control table could not be made.
int InitialiseProcess(StatusBlock* status);
// Shuts the process down after its last environment was released.
void ShutDownProcess();

// The environment list (control-table slot 8) and its lock (slot 32, 1000 tries).
bool LockEnvironmentList();
void UnlockEnvironmentList();
EnvironmentRecord* FirstEnvironment();
void SetFirstEnvironment(EnvironmentRecord* env);

// Fills the environment's 32-byte client name from COMPUTERNAME (the last entry wins), or
// "CLI/ODBC351".
void SetClientName(EnvironmentRecord* env);
// The client name as text: it fills the whole field when it has 32 characters.
std::string_view ClientName(const EnvironmentRecord* env);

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
// Published from the configuration's data-source entries (first number 999 ends the list).
void PublishDataSources(const DSE* entries, uint64_t count, const char* defaultName);

}  // namespace zuk::odbc

#endif
