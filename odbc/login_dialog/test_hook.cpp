// Parses the helper's test script: items "key=value" joined by ";", values with %XX escapes.
#include "odbc/login_dialog/test_hook.h"

#include <string_view>

#include "platform/percent_decode.h"

namespace zuk::odbc {

// Splits the text at semicolons, then each item at its first equals sign, and stores the decoded
// value in the matching script field. Empty items are skipped and a repeated key overwrites the
// earlier value. An unknown key or malformed item stops parsing, with fields from earlier items
// already set.
bool ParseLoginTestScript(const std::string& text, LoginTestScript& script) {
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t end = rest.find(';');
    std::string_view item = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view key = item.substr(0, eq);
    std::string value;
    // Decoding comes after splitting, so an escaped semicolon, %3B, stays part of its value.
    if (!PercentDecode(item.substr(eq + 1), value)) return false;
    if (key == "dsn") {
      script.dataSource = value;
    } else if (key == "uid") {
      script.userId = value;
    } else if (key == "pwd") {
      script.password = value;
    } else if (key == "report") {
      script.reportPath = value;
    } else if (key == "press" && (value == "ok" || value == "cancel")) {
      script.press = value == "ok" ? LoginTestScript::Press::kOk : LoginTestScript::Press::kCancel;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace zuk::odbc
