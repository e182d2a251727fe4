// Statement information and cancel: cursor names (read and set), the parameter and result
// column counts, the row count, and SQLCancel, which ends a request that another thread's call
// runs, a request left pending under streaming or a data-at-execution sequence. Each runs
// inside the statement's frame, except the cancel of another thread's running call.
#ifndef ZUK_ODBC_STATEMENT_INFO_H
#define ZUK_ODBC_STATEMENT_INFO_H

#include <cstdint>

#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

void GetCursorName(StatementRecord* s, char* buffer, int bufferLength, int16_t* length);
void SetCursorName(StatementRecord* s, const char* name, int length);
void NumParams(StatementRecord* s, int16_t* count);
void NumResultCols(StatementRecord* s, int16_t* count);
void RowCount(StatementRecord* s, int64_t* count);
void Cancel(StatementRecord* s);
// SQLCancel: while another call holds the statement, its request is cancelled without the
// statement's lock (and 0 returned); otherwise Cancel runs in the statement's frame.
int CancelStatement(void* statement);

}  // namespace zuk::odbc

#endif
