// The files a test gives the driver and unixODBC, in a folder of its own: the driver's registry
// file (its client key's values, mode 0600: it holds the sign-on key), odbcinst.ini naming the
// driver "ZUK" and odbc.ini with the test's data sources, and the environment that points the
// test process (or a program it starts) at them. The one place that knows their layout: the
// pyodbc tests get the same files from the zuktestsettings program, which writes them here too.
#ifndef ZUK_TESTS_SUPPORT_ODBC_SETTINGS_H
#define ZUK_TESTS_SUPPORT_ODBC_SETTINGS_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/data_server.h"

namespace zuktest {

// The driver this build made (libzukdrv32.so).
std::string DriverPath();

// The registry file's first lines, up to the client key's values.
const char* ClientKeyHeader();
// A registry file: the client key holding the given "name"="text" lines, or without a client
// key at all.
std::string RegistryText(const std::string& clientValues, bool withClientKey = true);
// One "name"="text" line of the client key.
std::string ClientValue(const std::string& name, const std::string& text);
// The client key's install directory (the driver's own) and sign-on key lines.
std::string InstallAndKeyValues(const std::string& key);
// The settings of a test client, in the order they stand in the client key after the install
// directory and the sign-on key; an empty text or a zero leaves the value out.
struct ClientSettings {
  std::string trace = "8";  // TRACE LEVEL: 8, no log task
  uint64_t fetchBuffer = 0;  // FETCH BUFFER SIZE
  bool useIcu = false;       // USE ICU = Y
  std::string serverCodePage, localCodePage;
  std::string more;  // further "name"="text" lines
};
// The client key's lines of a test client that signs on with the key.
std::string ClientValues(const ClientSettings& settings, const std::string& key = kServerKey);
// Writes the registry file whose client key holds the given lines (mode 0600).
bool WriteClientKey(const std::filesystem::path& file, const std::string& values);
// The registry file of a client with the Latin-1 code page and the server's code page 37, the
// driver's trace off, in the folder.
bool WriteLatinClientKey(const std::filesystem::path& dir, const std::string& key);

// A data source of the driver: its name, its LOCATION (none when empty) and further
// "key = value" lines.
struct DataSource {
  std::string name, location, more;
};
// Writes odbcinst.ini (the driver "ZUK") and odbc.ini with the data sources; false when
// either cannot be written.
bool WriteDataSources(const std::filesystem::path& dir, const std::vector<DataSource>& sources);
// Adds data sources at the end of the folder's odbc.ini.
void AddDataSources(const std::filesystem::path& dir, const std::vector<DataSource>& sources);

// The environment that points unixODBC at the folder's odbcinst.ini and odbc.ini and the
// driver at its registry.reg.
std::map<std::string, std::string> SettingsEnvironment(const std::filesystem::path& dir);
// Sets that environment in this process.
void UseSettingsFolder(const std::filesystem::path& dir);

// The registry file ZUK_REGISTRY names while the object lives (removed from the environment
// at the end).
class ScopedRegistry {
 public:
  ScopedRegistry(const std::filesystem::path& file, const std::string& clientValues, bool withClientKey = true);
  ~ScopedRegistry();
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;
};

// One data server for a test suite that goes through the Driver Manager: a folder of its own
// (removed at the end), the test server in it, one data source of a Latin-1 client leading to
// it, and unixODBC and the driver pointed at the folder.
struct SuiteServer {
  std::filesystem::path dir;
  TestServer* server = nullptr;

  // The folder is the temporary folder's prefix + the process id; false when the server did
  // not start.
  bool Start(const std::string& prefix, const std::string& dsn);
  void Stop();
};

}  // namespace zuktest

#endif
