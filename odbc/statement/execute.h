// Statement preparation and execution: SQLPrepare, SQLExecute, SQLExecDirect, SQLNativeSql,
// SQLCloseCursor and SQLMoreResults on the application's thread, and the handler's prepare,
// execute and close work that talks to the data server.
#ifndef ZUK_ODBC_EXECUTE_H
#define ZUK_ODBC_EXECUTE_H

#include <cstdint>

#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

// Whole calls, frame included; the results are ODBC return codes.
int PrepareStatement(void* statement, const char* text, int64_t length);
int ExecuteStatement(void* statement);
// The execute that SQLParamData runs once every data-at-execution buffer holds its data.
int ExecuteWithCollectedData(void* statement);
int ExecDirect(void* statement, const char* text, int64_t length);
int CloseCursor(void* statement);
int MoreResults(void* statement);
int NativeSql(void* connection, const char* in, int64_t inLength, char* out, int64_t bufferLength,
              int32_t* outLength);

// After an execute or a close under autocommit: commits the connection when it has work; on a
// failed commit the connection's records move to the statement, which then fails.
void CommitAfterStatement(StatementRecord* s);

// Copies every diagnostic record of one handle to another.
void CopyDiags(HandleHeader* from, HandleHeader* to);

}  // namespace zuk::odbc

#endif
