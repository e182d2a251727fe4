// The delivery of one column of a catalog function's row: the value rewritten for the
// statement's catalog flag (catalog_rows.h), then converted into the application's buffer as
// any other value. The row delivery of bound columns and SQLGetData call it instead of
// fnDeliverValue while the statement's catalog flag is set.
#ifndef ZUK_ODBC_CATALOG_DELIVERY_H
#define ZUK_ODBC_CATALOG_DELIVERY_H

#include <cstdint>

#include "odbc/convert/convert.h"
#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

// As fnDeliverValue, for column `column` (from 1) of the statement's current row.
int DeliverCatalogValue(StatementRecord* s, int column, ConvertTarget& target, const SQLLEN* bindOffset,
                        char* sqlstate, int32_t* native, bool pieceMode, const ConvertConnection* connection,
                        const void* rowMessage);

}  // namespace zuk::odbc

#endif
