// The helper's test hook: ZUK_LOGINDLG_TEST holds a short script ("uid=bob;pwd=;press=ok;
// report=/path") telling the helper what to type once the dialog shows, which button to press
// and where to write the widgets' state. Values may carry %XX escapes. Toolkit-free.
#ifndef ZUK_ODBC_LOGIN_DIALOG_TEST_HOOK_H
#define ZUK_ODBC_LOGIN_DIALOG_TEST_HOOK_H

#include <optional>
#include <string>

namespace zuk::odbc {

struct LoginTestScript {
  enum class Press { kNone, kOk, kCancel };
  std::optional<std::string> dataSource;  // typed into the field when it is enabled
  std::optional<std::string> userId;
  std::optional<std::string> password;
  Press press = Press::kNone;
  std::string reportPath;  // empty: no report
};

// False for a script with an unknown key, a bad escape or a bad button.
bool ParseLoginTestScript(const std::string& text, LoginTestScript& script);

}  // namespace zuk::odbc

#endif
