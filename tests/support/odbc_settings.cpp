// The settings files of the driver's tests (see odbc_settings.h).
#include "support/odbc_settings.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace zuktest {

namespace fs = std::filesystem;

namespace {

// Settings text is built here from the inside out: ClientValue makes one line, InstallAndKeyValues
// and ClientValues join lines, RegistryText sets them under the client key and WriteClientKey
// stores the file. The data sources go to odbc.ini through AppendSources, whether the file is new
// or extended. SuiteServer::Start ties this to a running server, which must be up first because
// its location goes into the data source. The environment variables that lead to the files belong
// to the whole process.
void AppendSources(std::ofstream& ini, const std::vector<DataSource>& sources) {
  for (const DataSource& s : sources) {
    // The name after "Driver" must match the [ZUK] section that WriteDataSources puts in
    // odbcinst.ini.
    ini << "[" << s.name << "]\nDriver = ZUK\n";
    if (!s.location.empty()) ini << "LOCATION = " << s.location << "\n";
    // The newline ends the last line of more, or leaves a blank line when more is empty.
    ini << s.more << "\n";
  }
}

}  // namespace

std::string DriverPath() { return ZUK_DRIVER_PATH; }

const char* ClientKeyHeader() {
  return "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor\\LumiVantrel113\\Client]\r\n";
}

std::string RegistryText(const std::string& clientValues, bool withClientKey) {
  if (!withClientKey) return "Windows Registry Editor Version 5.00\r\n\r\n";
  return ClientKeyHeader() + clientValues;
}

std::string ClientValue(const std::string& name, const std::string& text) {
  return "\"" + name + "\"=\"" + text + "\"\r\n";
}

std::string InstallAndKeyValues(const std::string& key) {
  return ClientValue("VZINSTALLPATH", fs::path(DriverPath()).parent_path().string()) +
         ClientValue("SIGNON KEY", key);
}

std::string ClientValues(const ClientSettings& s, const std::string& key) {
  // A setting left at its empty or zero value gets no line at all: useIcu = false writes nothing,
  // not "N".
  std::string values = InstallAndKeyValues(key);
  if (!s.trace.empty()) values += ClientValue("TRACE LEVEL", s.trace);
  if (s.fetchBuffer != 0) values += ClientValue("FETCH BUFFER SIZE", std::to_string(s.fetchBuffer));
  if (s.useIcu) values += ClientValue("USE ICU", "Y");
  if (!s.serverCodePage.empty()) values += ClientValue("SERVER CODEPAGE", s.serverCodePage);
  if (!s.localCodePage.empty()) values += ClientValue("LOCAL CODEPAGE", s.localCodePage);
  return values + s.more;
}

bool WriteClientKey(const fs::path& file, const std::string& values) {
  return WritePrivateFile(file.string(), RegistryText(values));
}

bool WriteLatinClientKey(const fs::path& dir, const std::string& key) {
  // The trace member is not named, so it keeps its default and a "TRACE LEVEL"="8" line is written
  // too.
  return WriteClientKey(dir / "registry.reg",
                        ClientValues({.serverCodePage = "IBM-37", .localCodePage = "IBM-819"}, key));
}

bool WriteDataSources(const fs::path& dir, const std::vector<DataSource>& sources) {
  std::ofstream inst(dir / "odbcinst.ini", std::ios::trunc);
  inst << "[ZUK]\nDescription = zukdrv32\nDriver = " << DriverPath() << "\n";
  std::ofstream ini(dir / "odbc.ini", std::ios::trunc);
  AppendSources(ini, sources);
  // Closing flushes the buffered text, so a write that fails only then still shows in good()
  // below.
  inst.close();
  ini.close();
  return inst.good() && ini.good();
}

void AddDataSources(const fs::path& dir, const std::vector<DataSource>& sources) {
  std::ofstream ini(dir / "odbc.ini", std::ios::app);
  // Starts the new section on a fresh line even if the file does not end with one.
  ini << "\n";
  AppendSources(ini, sources);
}

std::map<std::string, std::string> SettingsEnvironment(const fs::path& dir) {
  return {{"ODBCSYSINI", dir.string()},
          {"ODBCINSTINI", "odbcinst.ini"},
          {"ODBCINI", (dir / "odbc.ini").string()},
          {"ZUK_REGISTRY", (dir / "registry.reg").string()}};
}

void UseSettingsFolder(const fs::path& dir) {
  for (const auto& [name, value] : SettingsEnvironment(dir)) setenv(name.c_str(), value.c_str(), 1);
}

ScopedRegistry::ScopedRegistry(const fs::path& file, const std::string& clientValues, bool withClientKey) {
  WritePrivateFile(file.string(), RegistryText(clientValues, withClientKey));
  setenv("ZUK_REGISTRY", file.c_str(), 1);
}

ScopedRegistry::~ScopedRegistry() { unsetenv("ZUK_REGISTRY"); }

bool SuiteServer::Start(const std::string& prefix, const std::string& dsn) {
  // The process id keeps test programs running side by side apart: prefix "odbc" in process 4711
  // gives the folder odbc4711.
  dir = fs::temp_directory_path() / (prefix + std::to_string(getpid()));
  fs::create_directories(dir);
  server = new TestServer((dir / "server").string());
  // The folder and the server object remain after a failure; Stop releases both.
  if (!server->Start()) return false;
  WriteDataSources(dir, {{dsn, server->location(), ""}});
  WriteLatinClientKey(dir, kServerKey);
  UseSettingsFolder(dir);
  return true;
}

void SuiteServer::Stop() {
  // The server goes before the folder, since its own folder lies inside.
  delete server;
  server = nullptr;
  fs::remove_all(dir);
}

}  // namespace zuktest
