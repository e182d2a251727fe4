// Names of exit modules taken from configuration values and catalog records: at most eight
// characters of A-Z, 0-9, @, # and $, trailing blanks dropped. Any other name never reaches
// the module search, so a value cannot name a path or another library.
#ifndef ZUK_SERVER_EXIT_NAMES_H
#define ZUK_SERVER_EXIT_NAMES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zuk::server {

constexpr size_t kExitNameMax = 8;

// The name in the first `length` bytes (trailing blanks and NULs dropped), or "" when it is
// empty, longer than eight characters or holds a character outside the set.
std::string ExitModuleName(const char* text, size_t length);

// The leading name of a configuration value ("NAME,PARMS" or "NAME PARMS"): its characters up
// to the first blank, comma or end, and where the exit's parameter text starts.
struct ExitValue {
  std::string name;        // as written, possibly longer than eight characters
  const char* parameters;  // after the one separator, or at the value's end
};
ExitValue SplitExitValue(const char* value);

// The module a split value names: 0 with `module` set, or 0 with `module` empty for "NONE" (no
// exit); otherwise the reason the value is refused (ZUK_EXIT_NAME_TOO_LONG, ZUK_EXIT_NOT_LOADED).
uint32_t ExitModuleOfValue(const ExitValue& v, std::string* module);

}  // namespace zuk::server

#endif
