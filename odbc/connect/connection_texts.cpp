// Pool copies of a connection's texts. Every copy is wiped when dropped: the password is one
// of them, and the others cost nothing to treat alike.
#include "odbc/connect/connection_texts.h"

#include <cstring>

#include "zuk_cipher.h"
#include "zuk_storage.h"

namespace zuk::odbc {

bool StoreText(ConnectionRecord* c, char** text, std::string_view value) {
  DropText(c, text);
  if (value.empty()) return true;
  StatusBlock st;
  auto* copy = static_cast<char*>(ASPoolAlloc(&st, c->h.pool, value.size() + 1));
  if (copy == nullptr) return false;
  std::memcpy(copy, value.data(), value.size());
  copy[value.size()] = '\0';
  *text = copy;
  return true;
}

void DropText(ConnectionRecord* c, char** text) {
  if (*text == nullptr) return;
  ZukWipe(*text, std::strlen(*text));
  StatusBlock st;
  ASPoolFree(&st, c->h.pool, *text);
  *text = nullptr;
}

void DropConnectionTexts(ConnectionRecord* c) {
  DropText(c, &c->dataSourceName);
  DropText(c, &c->userId);
  DropText(c, &c->password);
  DropText(c, &c->location);
}

}  // namespace zuk::odbc
