// Catalogue look-ups of the driver: the text of a number in the process's current language,
// copied out of the catalogue's allocation, which goes back at once.
#include "odbc/diagnostics/message_lookup.h"

#include "zuk_catalogue.h"
#include "zuk_storage.h"

namespace zuk::odbc {

bool CatalogueText(uint32_t number, std::string* text) {
  StatusBlock st;
  char* found = VHGetResource(&st, number, ZUK_LANG_CURRENT);
  if (found == nullptr) {
    if (text != nullptr) text->clear();
    return false;
  }
  bool ok = true;
  try {
    if (text != nullptr) text->assign(found);
  } catch (...) {
    ok = false;
  }
  ASMemFree(&st, found);
  return ok;
}

}  // namespace zuk::odbc
