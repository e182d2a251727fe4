// Exit module names and the configuration values that name them.
#include "server/exits/exit_names.h"

#include <cstring>

namespace zuk::server {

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
  size_t n = strcspn(value, " ,");
  out.name.assign(value, n);
  out.parameters = value + n + (value[n] != '\0' ? 1 : 0);
  return out;
}

}  // namespace zuk::server
