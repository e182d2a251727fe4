// Parses the helper's test script: items "key=value" joined by ";", values with %XX escapes.
#include "odbc/login_dialog/test_hook.h"

#include <string_view>

namespace zuk::odbc {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return false;
    int high = HexDigit(text[i + 1]);
    int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high << 4 | low));
    i += 2;
  }
  return true;
}

}  // namespace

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
    if (!Unescape(item.substr(eq + 1), value)) return false;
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
