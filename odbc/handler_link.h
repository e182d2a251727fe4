// What the API side of the driver asks of a connection's handler task: its start and stop, the
// handle's own session to it, lock requests, dropping queued lock requests and handler
// requests. Until the handler task is built no connection has one: its start succeeds without
// a task, a lock request is not granted and a handler request fails with a diagnostic.
#ifndef ZUK_ODBC_HANDLER_LINK_H
#define ZUK_ODBC_HANDLER_LINK_H

#include "odbc/handle_records.h"
#include "zuk_status.h"

namespace zuk::odbc {

// Handler request codes.
enum HandlerRequest : int {
  kHrLock = 1,
  kHrLockGranted = 2,
  kHrLockRefused = 3,
  kHrDropPending = 4,
  kHrConnect = 5,
  kHrPrepare = 6,
  kHrExecute = 7,
  kHrFetch = 8,
  kHrClose = 9,
  kHrCommit = 10,
  kHrRollback = 11,
  kHrDisconnect = 12,
};

// Starts the connection's handler task and opens the connection's own session; the status is
// clear on success (failures are posted on the environment).
void StartConnectionHandler(StatusBlock* status, ConnectionRecord* c);
// Closes the connection's own session and stops its handler task.
void StopConnectionHandler(ConnectionRecord* c);

// Registers the handle's own service and opens its session to the handler's address; false
// after posting on the connection.
bool OpenOwnSession(HandleHeader* h, ConnectionRecord* c, const char* regTrace,
                    const char* openTrace);
void CloseOwnSession(HandleHeader* h);

// Asks the handler for the handle's lock (value = API id); true once granted.
bool RequestLockFromHandler(HandleHeader* h, int value);
// Asks the handler to refuse and forget queued lock requests of the handle.
bool DropPendingLocks(HandleHeader* h);
// Sends a request and waits for the answer; false after a posted failure.
bool SendHandlerRequest(StatusBlock* status, HandleHeader* h, int code);

}  // namespace zuk::odbc

#endif
