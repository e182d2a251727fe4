// Connection strings of SQLDriverConnect: split into keyword=value pairs at ";", a value in
// braces may hold ";" and "=" ("}}" stands for one "}"), keywords match whole words without
// regard to case; and the completed string built from the values a dialog gave, each value
// braced where it would otherwise split the string.
#ifndef ZUK_ODBC_CONNECTION_STRING_H
#define ZUK_ODBC_CONNECTION_STRING_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "odbc/login_dialog/login_dialog_rules.h"

namespace zuk::odbc {

inline constexpr char kKeyDsn[] = "DSN";
inline constexpr char kKeyUid[] = "UID";
inline constexpr char kKeyPwd[] = "PWD";
inline constexpr char kKeyProtocol[] = "PROTOCOL STRING";

struct ConnectionPair {
  std::string keyword;  // as written, blanks around it dropped
  SecretText value;     // blanks before it dropped; braces removed and "}}" made "}"
};

// Every pair of the string in order. A part without "=" or with an empty keyword is passed
// over; a value whose opening brace is never closed runs to the end of the string.
std::vector<ConnectionPair> SplitConnectionString(std::string_view text);

// The value of the first pair whose keyword is the given one (compared without regard to
// case), or nothing when there is none.
const ConnectionPair* FindConnectionKeyword(const std::vector<ConnectionPair>& pairs,
                                            std::string_view keyword);

// "KEYWORD=value;" with the value in braces when it holds ";", "{", "}" or blanks at its ends;
// a "}" inside braces is doubled.
void AppendConnectionPair(SecretText& out, std::string_view keyword, std::string_view value);

}  // namespace zuk::odbc

#endif
