// What the Driver Manager tests share: the folder unixODBC and the driver take their settings
// from, the registry file's client key, a handle's diagnostic record as text, and a
// connection's making and ending.
#ifndef ZUK_TESTS_ODBC_DM_SUPPORT_H
#define ZUK_TESTS_ODBC_DM_SUPPORT_H

#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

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

// Writes odbcinst.ini (the driver "ZUK") and odbc.ini with one data source of that driver for
// each pair of name and location.
inline void WriteDataSources(const std::filesystem::path& dir,
                             std::initializer_list<std::pair<std::string, std::string>> sources) {
  std::ofstream(dir / "odbcinst.ini") << "[ZUK]\nDescription = zukdrv32\nDriver = " << ZUK_DRIVER_PATH << "\n";
  std::ofstream ini(dir / "odbc.ini");
  for (const auto& [name, location] : sources) ini << "[" << name << "]\nDriver = ZUK\nLOCATION = " << location << "\n\n";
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

// The registry file of a client with the Latin-1 code page and the server's code page 37, the
// driver's trace off.
inline void WriteLatinClientKey(const std::filesystem::path& dir, const std::string& key) {
  WriteClientKey(dir / "registry.reg", InstallAndKeyValues(key) +
                                           "\"TRACE LEVEL\"=\"8\"\r\n"
                                           "\"SERVER CODEPAGE\"=\"IBM-37\"\r\n\"LOCAL CODEPAGE\"=\"IBM-819\"\r\n");
}

// The environment a program that the test starts (isql) needs to find the settings folder's
// data sources and registry file.
inline std::map<std::string, std::string> SettingsEnvironment(const std::filesystem::path& dir) {
  return {{"ODBCSYSINI", dir.string()},
          {"ODBCINSTINI", "odbcinst.ini"},
          {"ODBCINI", (dir / "odbc.ini").string()},
          {"ZUK_REGISTRY", (dir / "registry.reg").string()}};
}

// The handle's n-th diagnostic record as "SQLSTATE text".
inline std::string DiagText(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT n = 1) {
  SQLCHAR state[6] = {}, text[SQL_MAX_MESSAGE_LENGTH] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, h, n, state, &native, text, sizeof text, &length);
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

// An ODBC 3 environment and a connection to the data source; false, with the diagnostic of
// the failure in *why, when either cannot be had.
inline bool ConnectTo(const char* dsn, const char* user, const char* password, SQLHENV& env, SQLHDBC& dbc,
                      std::string* why) {
  auto text = [](const char* t) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(t)); };
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS ||
      SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0) != SQL_SUCCESS ||
      SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) {
    *why = "no handles";
    return false;
  }
  if (!SQL_SUCCEEDED(SQLConnect(dbc, text(dsn), SQL_NTS, text(user), SQL_NTS, text(password), SQL_NTS))) {
    *why = DiagText(SQL_HANDLE_DBC, dbc);
    return false;
  }
  return true;
}

// Commits, disconnects and frees what ConnectTo made; false when one of the steps fails.
inline bool DisconnectFrom(SQLHENV& env, SQLHDBC& dbc) {
  bool ok = true;
  if (dbc != SQL_NULL_HDBC) {
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
    ok = SQLDisconnect(dbc) == SQL_SUCCESS && ok;
    ok = SQLFreeHandle(SQL_HANDLE_DBC, dbc) == SQL_SUCCESS && ok;
    dbc = SQL_NULL_HDBC;
  }
  if (env != SQL_NULL_HENV) {
    ok = SQLFreeHandle(SQL_HANDLE_ENV, env) == SQL_SUCCESS && ok;
    env = SQL_NULL_HENV;
  }
  return ok;
}

}  // namespace zuk::test

#endif
