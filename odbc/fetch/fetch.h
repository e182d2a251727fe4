// Fetching: SQLFetch, SQLFetchScroll and SQLGetData on the application's thread, the handler's
// fetch work, and the unpacking of one row message into the statement's row SQLDA with its
// delivery to the bound columns.
#ifndef ZUK_ODBC_FETCH_H
#define ZUK_ODBC_FETCH_H

#include <cstdint>

#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

// Whole calls, frame included; the results are ODBC return codes.
int Fetch(void* statement);
int FetchScroll(void* statement, int orientation, int64_t offset);
int GetData(void* statement, int column, int cType, void* data, int64_t bufferLength, int64_t* indicator);

// Shapes the row SQLDA for the row message at the statement's current row offset, in the
// statement's room when it fits. False after posting an error.
bool ShapeRowSqlda(StatementRecord* s);

// The row message at the statement's current row offset in its held reply (already in host
// form): shapes the row SQLDA for it, unpacks its values (network to host form, server to
// client code page) and, with deliver, delivers them to the bound columns. 1 on success, 0
// after posting an error (the row SQLDA is then gone).
int UnpackCurrentRow(StatementRecord* s, ConnectionRecord* c, bool deliver);

// Delivers the current row to the application row descriptor's records.
void DeliverRow(StatementRecord* s, ConnectionRecord* c);

// Frees what the statement keeps for its conversions.
void ReleaseFetchScratch(StatementRecord* s);

}  // namespace zuk::odbc

#endif
