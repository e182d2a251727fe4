// What the Driver Manager tests share: the folder unixODBC and the driver take their settings
// from, the registry file's client key, and a handle's diagnostic record as text.
#ifndef ZUK_TESTS_ODBC_DM_SUPPORT_H
#define ZUK_TESTS_ODBC_DM_SUPPORT_H

#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zuk::test {

// unixODBC reads odbcinst.ini and odbc.ini from the folder, the driver its registry.reg.
inline void UseSettingsFolder(const std::filesystem::path& dir) {
  setenv("ZUK_REGISTRY", (dir / "registry.reg").c_str(), 1);
  setenv("ODBCSYSINI", dir.c_str(), 1);
  setenv("ODBCINSTINI", "odbcinst.ini", 1);
  setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);
}

// The registry file's first lines, up to the client key's values.
inline const char* ClientKeyHeader() {
  return "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor\\LumiVantrel113\\Client]\r\n";
}

// Writes the registry file whose client key holds the given "name"="text" lines.
inline void WriteClientKey(const std::filesystem::path& file, const std::string& values) {
  std::ofstream(file, std::ios::trunc) << ClientKeyHeader() << values;
}

// The client key's install directory (the driver's own) and sign-on key lines.
inline std::string InstallAndKeyValues(const std::string& key) {
  return "\"VZINSTALLPATH\"=\"" + std::filesystem::path(ZUK_DRIVER_PATH).parent_path().string() +
         "\"\r\n\"SIGNON KEY\"=\"" + key + "\"\r\n";
}

// The handle's n-th diagnostic record as "SQLSTATE text".
inline std::string DiagText(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT n = 1) {
  SQLCHAR state[6] = {}, text[SQL_MAX_MESSAGE_LENGTH] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, h, n, state, &native, text, sizeof text, &length);
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

}  // namespace zuk::test

#endif
