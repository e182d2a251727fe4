// The first half of each catalog function: its arguments checked and normalised on the
// statement, with the diagnostic of a bad one posted there, and its query composed with the
// catalog owner of the statement's connection and the statement's SQL_ATTR_METADATA_ID.
// What is left to the exported function is to prepare and execute the text, set the catalog
// flag and replace the result types (catalog_rows.h).
#ifndef ZUK_ODBC_CATALOG_FUNCTIONS_H
#define ZUK_ODBC_CATALOG_FUNCTIONS_H

#include <cstdint>
#include <optional>
#include <string>

#include "odbc/catalog/catalog_queries.h"
#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

// Native codes of the catalog functions' refusals.
inline constexpr uint32_t kNativeMoreThanOneIndex = 0x560003;   // "01000"
inline constexpr uint32_t kNativeTypeInfoTooLong = 0x56003A;    // "HY000"
inline constexpr uint32_t kNativeBadDataType = 0x560052;        // "HY004"
inline constexpr uint32_t kNativeNullArgument = 0x560055;       // "HY009"
inline constexpr uint32_t kNativeBadTableTypes = 0x560075;      // "HY090"
inline constexpr uint32_t kNativeSchemaTooLong = 0x560076;      // "HY090"
inline constexpr uint32_t kNativeTableTooLong = 0x560077;       // "HY090"
inline constexpr uint32_t kNativeColumnTooLong = 0x560078;      // "HY090"
inline constexpr uint32_t kNativeProcedureTooLong = 0x560079;   // "HY090"
inline constexpr uint32_t kNativeBadIdentifierType = 0x560084;  // "HY097"
inline constexpr uint32_t kNativeBadScope = 0x560085;           // "HY098"
inline constexpr uint32_t kNativeBadNullable = 0x560086;        // "HY099"
inline constexpr uint32_t kNativeBadUnique = 0x560087;          // "HY100"
inline constexpr uint32_t kNativeBadReserved = 0x560088;        // "HY101"

struct CatalogQuery {
  std::string text;
  CatalogFlag flag = kCatalogNone;
};

// Each: the query, or nothing after posting the refusal on the statement (return code -1).
std::optional<CatalogQuery> TablesQueryFor(StatementRecord* s, NameArg schema, NameArg table,
                                           NameArg tableTypes);
std::optional<CatalogQuery> ColumnsQueryFor(StatementRecord* s, NameArg schema, NameArg table,
                                            NameArg column);
std::optional<CatalogQuery> ProceduresQueryFor(StatementRecord* s, NameArg schema,
                                               NameArg procedure);
std::optional<CatalogQuery> ProcedureColumnsQueryFor(StatementRecord* s, NameArg schema,
                                                     NameArg procedure, NameArg column);
std::optional<CatalogQuery> TablePrivilegesQueryFor(StatementRecord* s, NameArg schema,
                                                    NameArg table);
std::optional<CatalogQuery> StatisticsQueryFor(StatementRecord* s, NameArg schema, NameArg table,
                                               uint16_t unique, uint16_t reserved);
std::optional<CatalogQuery> PrimaryKeysQueryFor(StatementRecord* s, NameArg schema,
                                                NameArg table);
// SQLSpecialColumns: the arguments its index queries and its result query are built from.
std::optional<CatalogArgs> SpecialColumnsArgsFor(StatementRecord* s, uint16_t identifierType,
                                                 NameArg schema, NameArg table, uint16_t scope,
                                                 uint16_t nullable);
std::optional<CatalogQuery> TypeInfoQueryFor(StatementRecord* s, int16_t dataType);

}  // namespace zuk::odbc

#endif
