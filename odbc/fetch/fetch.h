// Fetching: SQLFetch, SQLFetchScroll and SQLGetData on the application's thread, the handler's
// fetch work, and the unpacking of one row message into the statement's row SQLDA with its
// delivery to the bound columns.
#ifndef ZUK_ODBC_FETCH_H
#define ZUK_ODBC_FETCH_H

#include <cstdint>

#include "odbc/handler/reply_actions.h"
#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

// Whole calls, frame included; the results are ODBC return codes.
int Fetch(void* statement);
int FetchScroll(void* statement, int orientation, int64_t offset);
int GetData(void* statement, int column, int cType, void* data, int64_t bufferLength, int64_t* indicator);



// Delivers the current row to the application row descriptor's records.
void DeliverRow(StatementRecord* s, ConnectionRecord* c);

// Frees what the statement keeps for its conversions.
void ReleaseFetchScratch(StatementRecord* s);

}  // namespace zuk::odbc

#endif
