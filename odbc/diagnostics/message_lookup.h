// The driver's one way to the message catalogue: the text of a message number.
#ifndef ZUK_ODBC_MESSAGE_LOOKUP_H
#define ZUK_ODBC_MESSAGE_LOOKUP_H

#include <cstdint>
#include <string>

namespace zuk::odbc {

// The catalogue text of the number in the process's language; false when there is none.
bool CatalogueText(uint32_t number, std::string* text);

}  // namespace zuk::odbc

#endif
