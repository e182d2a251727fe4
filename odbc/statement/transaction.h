// Ending transactions: SQLEndTran on a connection or on every connection of an environment, the
// commit after a statement under autocommit, and the handler's commit and rollback work, which
// resets the connection's statements by what the server keeps across the end of a transaction.
#ifndef ZUK_ODBC_TRANSACTION_H
#define ZUK_ODBC_TRANSACTION_H

namespace zuk::odbc {

// The whole call, frame included.
int EndTran(int handleType, void* handle, int completion);

struct ConnectionRecord;
// The commit after a statement under autocommit, frame included. Calls of other threads on the
// connection's other statements end first: the connection is held meanwhile, so that no new
// call on them starts, and let go for a moment whenever the handler queues lock requests for
// it (such a call may need the connection to end).
int CommitAfterWork(ConnectionRecord* c);

}  // namespace zuk::odbc

#endif
