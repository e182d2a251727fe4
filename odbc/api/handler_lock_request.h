// What the frame asks of a connection's handler task, which grants the locks of its handles to
// waiting threads while it works for them. The handler (handler/handler_link.cpp,
// handler/handler_protocol.cpp) implements it, so that the frame needs nothing else of it.
#ifndef ZUK_ODBC_API_HANDLER_LOCK_REQUEST_H
#define ZUK_ODBC_API_HANDLER_LOCK_REQUEST_H

#include <cstdint>

#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

// Asks the handler for the handle's lock (value = API id); true once granted.
bool RequestLockFromHandler(HandleHeader* h, int value);
// How long a lock asked of the handler is waited for, in milliseconds.
uint32_t HandlerLockWaitMs();

}  // namespace zuk::odbc

#endif
