// Statement information and cancel: cursor names (read and set), the parameter and result
// column counts, the row count, and SQLCancel, which ends a request left pending under
// streaming or a data-at-execution sequence. Each runs inside the statement's frame.
#ifndef ZUK_ODBC_STATEMENT_INFO_H
#define ZUK_ODBC_STATEMENT_INFO_H

#include <cstdint>

#include "odbc/handle_records.h"

namespace zuk::odbc {

void GetCursorName(StatementRecord* s, char* buffer, int bufferLength, int16_t* length);
void SetCursorName(StatementRecord* s, const char* name, int length);
void NumParams(StatementRecord* s, int16_t* count);
void NumResultCols(StatementRecord* s, int16_t* count);
void RowCount(StatementRecord* s, int64_t* count);
void Cancel(StatementRecord* s);

}  // namespace zuk::odbc

#endif
