// Exit module names and the configuration values that name them.
#include "server/exits/exit_names.h"

#include <cstring>

#include "zuk_exits.h"

namespace zuk::server {

// Lower case is refused, not folded, and only trailing blanks are dropped: "ABC     " gives "ABC",
// while "AB C" gives "".
std::string ExitModuleName(const char* text, size_t length) {
  if (text == nullptr) return {};
  size_t n = strnlen(text, length);
  while (n > 0 && text[n - 1] == ' ') --n;
  if (n == 0 || n > kExitNameMax) return {};
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' || c == '#' || c == '$';
    if (!ok) return {};
  }
  return std::string(text, n);
}

ExitValue SplitExitValue(const char* value) {
  ExitValue out{{}, value};
  if (value == nullptr) return out;
  // Just one separator is skipped, so "NAME, X" leaves " X". At the value's end nothing is
  // skipped, which keeps the pointer on the terminator.
  size_t n = strcspn(value, " ,");
  out.name.assign(value, n);
  out.parameters = value + n + (value[n] != '\0' ? 1 : 0);
  return out;
}

uint32_t ExitModuleOfValue(const ExitValue& v, std::string* module) {
  module->clear();
  // Length is tested first, since ExitModuleName would return "" for a long name and hide this
  // reason.
  if (v.name.size() > kExitNameMax) return ZUK_EXIT_NAME_TOO_LONG;
  if (v.name == "NONE") return 0;
  *module = ExitModuleName(v.name.c_str(), v.name.size());
  return module->empty() ? ZUK_EXIT_NOT_LOADED : 0;
}

}  // namespace zuk::server
