// The language and country of the process's locale as the environment names it: the first
// non-empty of LC_ALL, LC_MESSAGES and LANG, in the form language[_COUNTRY][.codeset][@mod].
#pragma once

#include <string>

namespace zuk {

struct LocaleName {
  std::string language;  // lower case, for example "ja"; empty for C, POSIX or nothing set
  std::string country;   // upper case, for example "JP"; empty when not given
};

LocaleName SystemLocaleName();

}  // namespace zuk
