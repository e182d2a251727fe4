// Fetching rows without streaming: SQLFetch and SQLFetchScroll (next only) take the rows of
// the held reply one by one, unpack each from network form and the server's code page into the
// row SQLDA and deliver it to the bound columns; when a block is used up the handler fetches
// the next one.
#ifndef ZUK_ODBC_FETCH_H
#define ZUK_ODBC_FETCH_H

#include <cstdint>

#include "odbc/handle_records.h"

namespace zuk::odbc {

// Whole calls, frame included.
int Fetch(void* statement);
int FetchScroll(void* statement, int orientation);

// Unpacks the current row message of the held reply into a new row SQLDA; false after posting.
bool UnpackCurrentRow(StatementRecord* s);

}  // namespace zuk::odbc

#endif
