// Binding of application buffers: SQLBindCol writes the statement's application row
// descriptor, SQLBindParameter (and SQLBindParam through it) the application and
// implementation parameter descriptors; SQLFreeStmt's SQL_UNBIND and SQL_RESET_PARAMS drop
// those records again. The binding functions run inside the statement's frame.
#ifndef ZUK_ODBC_BINDING_H
#define ZUK_ODBC_BINDING_H

#include <cstdint>

#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

void BindCol(StatementRecord* s, int column, int cType, void* data, int64_t bufferLength,
             int64_t* indicator);
void BindParameter(StatementRecord* s, int number, int ioType, int cType, int sqlType,
                   uint64_t columnSize, int decimalDigits, void* data, int64_t bufferLength,
                   int64_t* indicator);

// The common check of the binding functions (SQLGetData uses it as a column): true when the
// binding may go ahead, else false with the diagnostic posted.
bool CheckBinding(StatementRecord* s, int number, int cType, int sqlType, const void* data,
                  int64_t bufferLength, bool column, int ioType = 1);

// SQLFreeStmt with SQL_UNBIND (row descriptor) or SQL_RESET_PARAMS (parameter descriptors):
// the statement's lock is held on entry and given up; returns the call's result.
int ResetDescriptorsForFreeStmt(StatementRecord* s, bool unbind);

}  // namespace zuk::odbc

#endif
