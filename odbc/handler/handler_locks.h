// The handler's side of handle locks: granting a lock on a requester's behalf or queueing the
// request, retrying the queue, refusing the queued requests of a handle, and forgetting those
// of a closed session or of a requester that gave up.
#ifndef ZUK_ODBC_HANDLER_LOCKS_H
#define ZUK_ODBC_HANDLER_LOCKS_H

#include <cstdint>

#include "odbc/handler/handler_task.h"

namespace zuk::odbc {

// HR_LOCK for a handle of the handler's connection: granted and answered, queued, or refused
// when there is no room to queue it.
void GrantLock(HandlerTask& t, const MSG1& request, uint64_t session);
// Tries every queued request again; the granted ones are answered and leave the queue.
void RetryLocks(HandlerTask& t);
bool LocksQueued(const HandlerTask& t);
// HR_DROP_PENDING: every queued request of the handle (or of a connection's handles) is
// refused, then the dropper gets its answer.
void DropLocks(HandlerTask& t, const MSG1& request, uint64_t session, bool handleKnown);
// The queued requests of a session that closed go without an answer.
void ForgetLocksOfSession(HandlerTask& t, uint64_t session);
// Frees the whole queue when the handler ends.
void ForgetAllLocks(HandlerTask& t);

}  // namespace zuk::odbc

#endif
