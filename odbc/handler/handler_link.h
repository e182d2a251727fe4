// What the API side of the driver asks of a connection's handler task: its start and stop, the
// handle's own session to it, lock requests, dropping queued lock requests, handler requests,
// and the late answer of a request whose wait ran out.
#ifndef ZUK_ODBC_HANDLER_LINK_H
#define ZUK_ODBC_HANDLER_LINK_H

#include "odbc/handler/handler_protocol.h"
#include "odbc/api/handler_lock_request.h"
#include "odbc/handles/handle_records.h"
#include "zuk_status.h"

namespace zuk::odbc {

// Starts the connection's handler task and opens the connection's own session; the status is
// clear on success (failures are posted on the environment).
void StartConnectionHandler(StatusBlock* status, ConnectionRecord* c);
// Closes the connection's own session and stops its handler task. True when nothing of the
// handler runs any more (it ended and its thread was joined, or there was none); false when its
// thread outlived the wait and may still read the connection record.
bool StopConnectionHandler(ConnectionRecord* c);

// Registers the handle's own service and opens its session to the handler's address, which
// the handler must accept; false after posting on the connection.
bool OpenOwnSession(HandleHeader* h, ConnectionRecord* c, const char* regTrace,
                    const char* openTrace);
void CloseOwnSession(HandleHeader* h);

// Asks the handler to refuse and forget queued lock requests of the handle.
bool DropPendingLocks(HandleHeader* h);
// Sends a request and waits for the answer; false after a posted failure. Under streaming an
// unanswered execute or fetch stays pending (true, with the statement's pending flag set).
bool SendHandlerRequest(StatusBlock* status, HandleHeader* h, int code);

// A request whose wait ran out leaves its answer due: the handler may still be working on the
// handle. Waits up to waitMs for that answer and drops it; true when none is due any more.
bool CollectLateAnswer(HandleHeader* h, uint32_t waitMs);
// For the release of a handle and for a new request: true when no late answer is due (one that
// has arrived by now is collected); otherwise posts "HY010" native 0x560057 and returns false.
bool NoLateAnswerDue(HandleHeader* h);

}  // namespace zuk::odbc

#endif
