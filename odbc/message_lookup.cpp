// Catalogue look-ups of the driver. The process has no message catalogue yet, so every look-up
// finds nothing and the diagnostic texts use their fallbacks.
#include "odbc/message_lookup.h"

namespace zuk::odbc {

bool CatalogueText(uint32_t number, std::string* text) {
  (void)number;
  if (text != nullptr) text->clear();
  return false;
}

}  // namespace zuk::odbc
