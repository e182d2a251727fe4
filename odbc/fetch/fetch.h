// Fetching: SQLFetch, SQLFetchScroll and SQLGetData on the application's thread, the handler's
// fetch work, and the unpacking of one row message into the statement's row SQLDA with its
// delivery to the bound columns.
#ifndef ZUK_ODBC_FETCH_H
#define ZUK_ODBC_FETCH_H

#include <cstdint>

#include "odbc/diagnostics/diag_records.h"
#include "odbc/handler/reply_actions.h"
#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

// Whole calls, frame included; the results are ODBC return codes.
int Fetch(void* statement);
int FetchScroll(void* statement, int orientation, int64_t offset);
int GetData(void* statement, int column, int cType, void* data, int64_t bufferLength, int64_t* indicator);

// Converts the row message at `row` of a reply to host form and checks it, as SQLFetch takes
// each row after a block's first; held is the number of the reply's bytes from there to the
// end of its body. Keeps the columns the check found. False with the SQLSTATE and native code
// that SQLFetch posts for the row.
bool ConvertRowMessage(ConnectionRecord* c, uint8_t* row, uint64_t held, RowColumnEntries& columns,
                       SqlState* state, uint32_t* native);

// Delivers the current row to the application row descriptor's records.
void DeliverRow(StatementRecord* s, ConnectionRecord* c);

// Frees what the statement keeps for its conversions.
void ReleaseFetchScratch(StatementRecord* s);

}  // namespace zuk::odbc

#endif
