// The language and country of the process's locale from LC_ALL, LC_MESSAGES and LANG (the
// first that is set and not empty), as the message catalogue needs them to choose its file.
#include <cctype>
#include <cstdlib>

#include "foundation/locale_internal.h"

namespace zuk {

LocaleName SystemLocaleName() {
  LocaleName out;
  const char* value = nullptr;
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    value = std::getenv(var);
    if (value != nullptr && value[0] != '\0') break;
    value = nullptr;
  }
  if (value == nullptr) return out;
  std::string name(value);
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return out;
  size_t bar = name.find('_');
  std::string language = name.substr(0, bar);
  std::string country = bar == std::string::npos ? std::string() : name.substr(bar + 1);
  for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  out.language = language;
  out.country = country;
  return out;
}

}  // namespace zuk
