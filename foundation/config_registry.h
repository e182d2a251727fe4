// What the client and the server registry readers share: one snapshot of the registry file,
// the reading of a value as text (a value that does not fit is passed over with a log line
// that names the key and the length, never the value), numbers with base 0 as a 32-bit
// unsigned result, and the ten fields of a service-info text.
#pragma once

#include <optional>
#include <string>

#include "foundation/config_internal.h"
#include "platform/registry/registry.h"

namespace zuk::config::reg {

// The registry as one read of its file saw it; an unreadable file reads as empty (logged).
struct Snapshot {
  registry::Document doc;
  std::string file;
};
void Load(Snapshot* s);

// "HKEY_LOCAL_MACHINE\" and the path.
std::string KeyPath(const std::string& path);

// The text of a value that exists with a size above 0 and holds at most maxChars characters
// (a string, or a double word as its decimal text); otherwise nothing.
std::optional<std::string> Text(const Snapshot& s, const std::string& key, const char* name,
                                size_t maxChars);
// The text of an enumerated value, with the same limits.
std::optional<std::string> ValueText(const registry::Value& v, const std::string& key,
                                     size_t maxChars);

// strtoul with base 0, as a 32-bit unsigned result.
uint32_t Number(const std::string& text);

// Copies a text setting into its field when it fits; otherwise logs and keeps the field.
void StoreText(char* field, size_t width, const std::string& text, const std::string& key,
               const char* name);

// A service-info text: field 1 up to the first blank, fields 2 to 10 separated by runs of
// '='. False unless there are exactly ten.
struct ServiceInfo {
  std::string field[10];
};
bool ParseServiceInfo(const std::string& text, ServiceInfo* out);

// Adds the SIE of a parsed text when its names and text fit their fields and the record has
// room; otherwise logs (naming the key and the value) and adds nothing.
bool AddServiceInfo(ConfigRecord* r, const ServiceInfo& info, const std::string& key,
                    const std::string& valueName);

}  // namespace zuk::config::reg
