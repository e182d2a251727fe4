#include "admin/list_entries.h"

namespace zuk::admin {

void AddListEntries(Language, std::map<int, std::string>&) {}

}  // namespace zuk::admin
