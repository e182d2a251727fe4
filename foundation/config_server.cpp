// The server reading of IVCnfg2: the settings of the registry key that the source name names
// and, for a data server's own settings key, its services (the controller's first). A key
// that does not open is said on standard output and leaves the record at its defaults.
#include <strings.h>

#include <cstdio>

#include "foundation/config_registry.h"

namespace zuk::config {

namespace {

using reg::Snapshot;

constexpr size_t kLongestValue = 254;  // the server values are read into 255 bytes

void ReadSettings(ConfigRecord* r, const Snapshot& s, const std::string& key) {
  auto text = [&](const char* name) { return reg::Text(s, key, name, kLongestValue); };
  auto number = [&](const char* name, uint64_t& field) {
    if (auto t = text(name)) field = reg::Number(*t);
  };
  number("MEMORY FILE MAX KB", r->memoryFileMaxKb);
  number("MESSAGE POOL SIZE", r->messagePoolSize);
  if (auto t = text("NL")) reg::StoreText(r->nl, sizeof r->nl, *t, key, "NL");
  number("USER CONFIG", r->userConfig);
  number("OME", r->interleaveInterval);
  number("STATIC CATALOGS", r->staticCatalogs);
  number("JOIN MAX TABLES", r->joinMaxTables);
  number("MAX ROWS EXAMINED", r->maxRowsExamined);
  number("MAX ROWS RETURNED", r->maxRowsReturned);
  number("PDQ", r->pdq);
  if (auto t = text("DATA CONVERSION ERROR ACTION")) {
    if (*t == "FAIL") r->dataConversionErrorAction = 0;
    if (*t == "REPAIR") r->dataConversionErrorAction = 1;
    if (*t == "REPAIR REPORT") r->dataConversionErrorAction = 2;
  }
  // The setting has no field of its own; it is kept where the server programs look for it.
  number("QP REWRITE COND MAX", r->statementRetention);
  number("BTREE BUFFERS", r->btreeBuffers);
}

bool IsController(const std::string& field1) { return strcasecmp(field1.c_str(), "cntl") == 0; }

void ReadServices(ConfigRecord* r, const Snapshot& s, const std::string& key) {
  reg::ServiceInfo info;
  // Value names compare without regard to letter case, so this finds "cntl" or "CNTL".
  std::optional<std::string> cntl = reg::Text(s, key, "cntl", kLongestValue);
  if (!cntl && s.doc.Find(key, "cntl") == nullptr) {
    std::printf("UNABLE TO OBTAIN CNTL SERVICE INFO ENTRY\n");
    std::fflush(stdout);
  } else if (cntl && reg::ParseServiceInfo(*cntl, &info)) {
    reg::AddServiceInfo(r, info, key, "cntl");
  }
  for (const registry::Value& v : s.doc.Values(key)) {
    if (IsController(v.name)) continue;  // added first, above
    std::optional<std::string> text = reg::ValueText(v, key, kLongestValue);
    if (text && reg::ParseServiceInfo(*text, &info) && !IsController(info.field[0])) {
      reg::AddServiceInfo(r, info, key, v.name);
    }
  }
}

}  // namespace

void ReadServerRegistry(ConfigRecord* r, const char* path) {
  Snapshot s;
  reg::Load(&s);
  const std::string key = reg::KeyPath(path);
  if (!s.doc.HasKey(key)) {
    std::printf("UNABLE TO OPEN REGISTRY KEY %s\n", path);
    std::printf("UNABLE TO INITIALIZE SERVER\n");
    std::fflush(stdout);
    return;
  }
  ReadSettings(r, s, key);
  if (std::string(path) == ZUK_CFG_SERVER_SETTINGS) {
    ReadServices(r, s, reg::KeyPath("SOFTWARE\\Qor\\Data Server\\Master\\Services"));
  }
}

}  // namespace zuk::config
