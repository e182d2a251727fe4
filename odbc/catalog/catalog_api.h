// The exported catalog functions' work: SQLTables, SQLColumns, SQLProcedures,
// SQLProcedureColumns, SQLTablePrivileges, SQLSpecialColumns, SQLStatistics, SQLPrimaryKeys and
// SQLGetTypeInfo. Each checks its arguments and composes its query (catalog_functions.h), runs
// it through the driver's own SQLPrepare and SQLExecute, and marks the statement with its
// catalog flag, so that the rows are rewritten on delivery, and its result types.
#ifndef ZUK_ODBC_CATALOG_API_H
#define ZUK_ODBC_CATALOG_API_H

#include <cstdint>

namespace zuk::odbc {

// Whole calls, frames included; the results are ODBC return codes. Catalog names are ignored.
int CatalogTables(void* statement, const char* schema, int64_t schemaLength, const char* table,
                  int64_t tableLength, const char* types, int64_t typesLength);
int CatalogColumns(void* statement, const char* schema, int64_t schemaLength, const char* table,
                   int64_t tableLength, const char* column, int64_t columnLength);
int CatalogProcedures(void* statement, const char* schema, int64_t schemaLength, const char* procedure,
                      int64_t procedureLength);
int CatalogProcedureColumns(void* statement, const char* schema, int64_t schemaLength, const char* procedure,
                            int64_t procedureLength, const char* column, int64_t columnLength);
int CatalogTablePrivileges(void* statement, const char* schema, int64_t schemaLength, const char* table,
                           int64_t tableLength);
int CatalogSpecialColumns(void* statement, int identifierType, const char* schema, int64_t schemaLength,
                          const char* table, int64_t tableLength, int scope, int nullable);
int CatalogStatistics(void* statement, const char* schema, int64_t schemaLength, const char* table,
                      int64_t tableLength, int unique, int reserved);
int CatalogPrimaryKeys(void* statement, const char* schema, int64_t schemaLength, const char* table,
                       int64_t tableLength);
int CatalogTypeInfo(void* statement, int dataType);

}  // namespace zuk::odbc

#endif
