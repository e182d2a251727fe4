// The list entries of the string table (the converters and the option words of the Code Pages
// page) in each language.
#pragma once

#include <map>
#include <string>

#include "admin/messages.h"

namespace zuk::admin {

void AddListEntries(Language language, std::map<int, std::string>& table);

}  // namespace zuk::admin
