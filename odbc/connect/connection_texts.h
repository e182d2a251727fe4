// The texts a connection keeps between connecting and disconnecting (data-source name, user
// id, password, location): pool copies, each wiped before its block goes back to the pool.
#ifndef ZUK_ODBC_CONNECTION_TEXTS_H
#define ZUK_ODBC_CONNECTION_TEXTS_H

#include <string_view>

#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

// Replaces the text by a NUL-terminated pool copy; an empty value leaves it empty. False (and
// the text empty) when the pool has no room.
bool StoreText(ConnectionRecord* c, char** text, std::string_view value);
// Wipes and frees the text.
void DropText(ConnectionRecord* c, char** text);
// Drops the data-source name, user id, password and location.
void DropConnectionTexts(ConnectionRecord* c);

}  // namespace zuk::odbc

#endif
