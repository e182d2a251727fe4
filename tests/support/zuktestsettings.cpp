// Writes the driver's and unixODBC's settings files into a folder the way the C++ tests write
// them (odbc_settings.h), for the tests that cannot link the fixture library (the pyodbc tests):
//   zuktestsettings FOLDER [--source NAME=LOCATION]... [--client NAME=VALUE]...
// odbcinst.ini names the driver, odbc.ini holds the data sources, and registry.reg the client
// key's install directory and the values given, in that order. The environment that points
// unixODBC and the driver at the folder is printed, one NAME=VALUE line each. Exit status 2 for
// words it does not take, 1 when a file cannot be written.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/odbc_settings.h"

namespace {

bool Split(const char* word, std::string& name, std::string& value) {
  const char* equals = std::strchr(word, '=');
  if (equals == nullptr || equals == word) return false;
  name.assign(word, static_cast<size_t>(equals - word));
  value.assign(equals + 1);
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: zuktestsettings FOLDER [--source NAME=LOCATION]... [--client NAME=VALUE]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return Usage();
  const std::filesystem::path folder = argv[1];
  std::vector<zuktest::DataSource> sources;
  std::string values = zuktest::ClientValue("VZINSTALLPATH", std::filesystem::path(zuktest::DriverPath()).parent_path().string());
  for (int i = 2; i < argc; i += 2) {
    std::string name, value;
    if (i + 1 >= argc || !Split(argv[i + 1], name, value)) return Usage();
    if (std::strcmp(argv[i], "--source") == 0) sources.push_back({name, value, ""});
    else if (std::strcmp(argv[i], "--client") == 0) values += zuktest::ClientValue(name, value);
    else return Usage();
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::fprintf(stderr, "zuktestsettings: %s is not a folder\n", folder.c_str());
    return 1;
  }
  if (!zuktest::WriteDataSources(folder, sources)) {
    std::fprintf(stderr, "zuktestsettings: cannot write %s/odbcinst.ini or odbc.ini\n", folder.c_str());
    return 1;
  }
  if (!zuktest::WriteClientKey(folder / "registry.reg", values)) {
    std::fprintf(stderr, "zuktestsettings: cannot write %s/registry.reg\n", folder.c_str());
    return 1;
  }
  for (const auto& [name, value] : zuktest::SettingsEnvironment(folder)) std::printf("%s=%s\n", name.c_str(), value.c_str());
  return 0;
}
