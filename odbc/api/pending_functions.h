// The driver's functions that are not built yet, and the steps of built functions that reach
// into them. An exported function without its implementation runs its frame and fails with
// "IM001"; SQLGetFunctions reports it as not supported.
#ifndef ZUK_ODBC_PENDING_FUNCTIONS_H
#define ZUK_ODBC_PENDING_FUNCTIONS_H

#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

inline constexpr uint32_t kNativeNotAvailable = 0x560097;

// Posts "IM001" (native 0x560097) with -1: the function is not built yet.
void RefuseNotBuilt(HandleHeader* h);

// Frees the statement's held reply and its result, parameter and row descriptions.
void ReleaseStatementResults(StatementRecord* s);
// SQLFreeStmt with SQL_CLOSE on an open cursor: closes it (the statement's lock is held).
int CloseCursorForFreeStmt(StatementRecord* s);

}  // namespace zuk::odbc

#endif
