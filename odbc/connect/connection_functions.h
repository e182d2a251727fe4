// SQLConnect, SQLDriverConnect and SQLDisconnect: the values a connection is made with, the
// login dialog when the connection string leaves something open, the connect and disconnect
// requests to the connection's handler task, and the release of the connection's statements
// and descriptors. Each runs inside the connection's frame.
#ifndef ZUK_ODBC_CONNECTION_FUNCTIONS_H
#define ZUK_ODBC_CONNECTION_FUNCTIONS_H

#include <cstdint>

#include "odbc/handles/handle_records.h"
#include "odbc/login_dialog/login_dialog_rules.h"

namespace zuk::odbc {

void Connect(ConnectionRecord* c, const char* dataSource, int dataSourceLength, const char* userId,
             int userIdLength, const char* password, int passwordLength);
void DriverConnect(ConnectionRecord* c, void* window, const char* text, int textLength, char* out,
                   int outLength, int16_t* outLengthPtr, int completion);
void Disconnect(ConnectionRecord* c);

// Releases every statement and explicit descriptor of the connection (no close requests go
// out: the connection is in state 1 first) and drops its texts.
void ReleaseConnectionChildren(ConnectionRecord* c);

// The login dialog as SQLDriverConnect runs it: 1 OK (out holds the values), 0 Cancel, -1 no
// dialog. Tests put their own in place of the helper program.
using LoginDialogRunner = int (*)(const LoginDialogValues& in, LoginDialogValues& out);
LoginDialogRunner& DialogRunner();

}  // namespace zuk::odbc

#endif
