// The connection handler task ZUKCLIH: its entry, the state it keeps while it runs, and the
// answer it sends back to a requester. Its lock grants and the work behind its requests live
// in handler_locks and handler_actions.
#ifndef ZUK_ODBC_HANDLER_TASK_H
#define ZUK_ODBC_HANDLER_TASK_H

#include <cstdint>

#include "odbc/handler/handler_protocol.h"
#include "odbc/handles/handle_records.h"
#include "zuk_message.h"
#include "zuk_tsk.h"

struct ConfigRecord;

namespace zuk::odbc {

namespace registry {
class Reader;
}

struct RetryEntry;

// What the handler keeps while it runs (on its own stack; only its thread touches it).
struct HandlerTask {
  TSK* self = nullptr;
  const ConfigRecord* config = nullptr;  // the task's user parameter
  uint64_t service = 0;                  // its listening service on "lcl/" + its service name
  uint64_t ownSession = 0;               // its session to itself
  ConnectionRecord* connection = nullptr;  // known from the first request about a handle
  RetryEntry* retryFirst = nullptr;        // queued lock requests, oldest first
  RetryEntry* retryLast = nullptr;
  HandlerTiming timing;
};

// The entry that startTsk runs; its argument is the task element.
void ConnectionHandlerEntry(void* argument);

// True when the handle is a connection, statement or explicit descriptor of the handler's
// connection that the registry knows (as freed too, when allowDead); the first such handle
// tells the handler its connection. The caller keeps the reader while it touches the handle.
bool OwnHandle(HandlerTask& t, const registry::Reader& reader, HandleHeader* h, bool allowDead);

// Sends the header back on the requester's session (the handle, when given, gets its
// answered bit first: the handle may be gone once the answer is out).
void AnswerRequester(HandlerTask& t, const MSG1& header, uint64_t session, HandleHeader* h);

}  // namespace zuk::odbc

#endif
