// The work behind the handler requests 5 to 12. Each runs on the connection's handler task, on
// the handle the request names (a connection or a statement, already checked), leaves its
// results (return code, diagnostics, state) in that handle and returns; the handler then
// answers the requester.
#ifndef ZUK_ODBC_HANDLER_ACTIONS_H
#define ZUK_ODBC_HANDLER_ACTIONS_H

#include "odbc/handler/handler_task.h"

namespace zuk::odbc {

using HandlerAction = void (*)(HandlerTask& t, HandleHeader* h, const MSG1& request);

void ConnectToServer(HandlerTask& t, HandleHeader* connection, const MSG1& request);
void DisconnectFromServer(HandlerTask& t, HandleHeader* connection, const MSG1& request);
void HandlePrepare(HandlerTask& t, HandleHeader* statement, const MSG1& request);
void HandleExecute(HandlerTask& t, HandleHeader* statement, const MSG1& request);
void HandleFetch(HandlerTask& t, HandleHeader* statement, const MSG1& request);
void HandleClose(HandlerTask& t, HandleHeader* statement, const MSG1& request);
// Commit or rollback, by the request code.
void HandleEndTran(HandlerTask& t, HandleHeader* connection, const MSG1& request);

// Handler task, before any work on the connection's server session: every fetch-ahead task of
// the connection has received what it asked for and is joined.
void PauseStreams(ConnectionRecord* c);

// Handler task, after it answered a request: the later rows of the block the request's work
// gave its statement, prepared while the requester takes the first ones (fetch/prepared_rows.h).
void PrepareAnsweredBlock();

// A test's own work for a request code, taken in place of the work above while it is set
// (null: the work above). Set it before the request is sent and clear it after its answer.
HandlerAction& TestActionFor(int code);

}  // namespace zuk::odbc

#endif
