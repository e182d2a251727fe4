// One data server for a Driver Manager test suite: a folder of its own (removed at the end),
// the server in it, one data source of a Latin-1 client leading to it, and unixODBC and the
// driver pointed at the folder.
#ifndef ZUK_TESTS_ODBC_DM_SUITE_SERVER_H
#define ZUK_TESTS_ODBC_DM_SUITE_SERVER_H

#include <unistd.h>

#include <filesystem>
#include <string>

#include "../exec_server.h"
#include "dm_support.h"

namespace zuk::test {

struct SuiteServer {
  std::filesystem::path dir;
  ExecServer* server = nullptr;

  // The folder is the temporary folder's prefix + the process id; false when the server did
  // not start.
  bool Start(const std::string& prefix, const std::string& dsn) {
    dir = std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    server = new ExecServer((dir / "server").string());
    if (!server->Start()) return false;
    WriteDataSources(dir, {{dsn, server->location()}});
    WriteLatinClientKey(dir, kServerKey);
    UseSettingsFolder(dir);
    return true;
  }
  void Stop() {
    delete server;
    server = nullptr;
    std::filesystem::remove_all(dir);
  }
};

}  // namespace zuk::test

#endif
