// Ending transactions: SQLEndTran on a connection or on every connection of an environment, and
// the handler's commit and rollback work, which resets the connection's statements by what the
// server keeps across the end of a transaction.
#ifndef ZUK_ODBC_TRANSACTION_H
#define ZUK_ODBC_TRANSACTION_H

namespace zuk::odbc {

// The whole call, frame included.
int EndTran(int handleType, void* handle, int completion);

}  // namespace zuk::odbc

#endif
