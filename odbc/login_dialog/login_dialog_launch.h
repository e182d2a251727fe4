// Running the login dialog: the driver starts the helper program zuklogindlg, hands it the
// known values through its stdin and reads the typed ones from its stdout. The password only
// ever travels through those pipes; no command line, environment variable, log or file sees it.
#ifndef ZUK_ODBC_LOGIN_DIALOG_LAUNCH_H
#define ZUK_ODBC_LOGIN_DIALOG_LAUNCH_H

#include <string>
#include <vector>

#include "odbc/login_dialog/login_dialog_rules.h"

namespace zuk::odbc {

inline constexpr char kLoginHelperName[] = "zuklogindlg";

// Dialog results, as the driver's connect function takes them.
inline constexpr int kDialogFailed = -1;  // no display, no helper, or the helper could not show
inline constexpr int kDialogCancel = 0;
inline constexpr int kDialogOk = 1;

// Whether a window handle names a window the dialog could be owned by. This driver has no
// native windows: a null handle is no window, any other is taken as one.
bool IsWindow(const void* window);

// The directories searched for the helper, in order: each absolute directory of
// ZUK_MODULE_PATH, the directory of the driver's own module, the directory of the services
// library when it differs, the helper directory of the install layout beside the services
// library, then installDir when it is absolute. Never the current directory, never PATH.
std::vector<std::string> LoginHelperSearchList(const std::string& installDir);
// The first regular, executable, not world-writable helper file in dirs; empty when none.
std::string FindLoginHelper(const std::vector<std::string>& dirs);

// Shows the dialog with the known values and waits until it closes. 1 (OK): out holds the
// values after the OK rules; 0 (Cancel) and -1 (no dialog): out is left as it was.
int RunLoginDialog(const LoginDialogValues& in, LoginDialogValues& out,
                   const std::string& installDir = {});
// The same with the helper looked for in dirs only.
int RunLoginDialogFrom(const std::vector<std::string>& dirs, const LoginDialogValues& in,
                       LoginDialogValues& out);

}  // namespace zuk::odbc

#endif
