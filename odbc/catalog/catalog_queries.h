// The query texts of the catalog functions, built from their arguments: name filters
// (normalised, length-checked, compared with LIKE or equality), the table-type list, and one
// query per function over the data server's catalog tables in the catalog owner's schema.
// Every application value enters a text as a quoted literal with its quotes doubled, and the
// owner as a delimited identifier; nothing else of the caller's text reaches the query.
#ifndef ZUK_ODBC_CATALOG_QUERIES_H
#define ZUK_ODBC_CATALOG_QUERIES_H

#include <cstdint>
#include <optional>
#include <string>

namespace zuk::odbc {

// Catalog flags: what the rows of the statement's result are rewritten as.
enum CatalogFlag : uint8_t {
  kCatalogNone = 0,
  kCatalogTables = 1,
  kCatalogColumns = 2,
  kCatalogProcedures = 3,
  kCatalogProcedureColumns = 4,
  kCatalogTablePrivileges = 5,
  kCatalogSpecialColumns = 7,
  kCatalogStatistics = 8,
  kCatalogPrimaryKeys = 9,
  kCatalogTypeInfo = 11,
  kCatalogSchemas = 12,
  kCatalogTableTypes = 13,
};

// Name argument limits, in characters.
inline constexpr size_t kSchemaLimit = 8;
inline constexpr size_t kTableLimit = 18;
inline constexpr size_t kProcedureLimit = 18;
inline constexpr size_t kColumnLimit = 30;

// The character that escapes '%', '_' and itself in a pattern argument (what
// SQL_SEARCH_PATTERN_ESCAPE reports).
inline constexpr char kPatternEscape = '\\';

// Table-type bits of the SQLTables list.
enum TableTypeBits : int { kTypeTable = 1, kTypeView = 2, kTypeSystemTable = 4 };

// A name argument as the application passed it: text and length (SQL_NTS: -3).
struct NameArg {
  const char* text = nullptr;
  int64_t length = 0;
};

// A name argument after normalisation: without the statement's SQL_ATTR_METADATA_ID the
// first word, upper-cased; with it the name as given. nullopt when the name is too long.
std::optional<std::string> CopyNameFilter(size_t limit, bool metadataId, NameArg name);

// The table-type list: its bits, or -1 when it is not valid.
int ParseTableTypes(NameArg list);

// A character literal of the text: quoted, with every quote doubled.
std::string Literal(const std::string& text);
// The catalog owner as a delimited identifier.
std::string Identifier(const std::string& owner);

// The arguments of a catalog query: the owner, the attribute, and the filters (already
// through CopyNameFilter).
struct CatalogArgs {
  std::string owner = "SYSQOR";
  bool metadataId = false;
  std::string schema, table, column, procedure;
};

// The condition "column LIKE pattern" or "column = value" for a filter, "" for an empty one.
// pad: a pattern holding '_' is padded with blanks to that many characters (0: never).
std::string FilterCondition(const std::string& column, const std::string& filter,
                            bool metadataId, bool pattern, size_t pad = 0);

struct TablesQuery {
  std::string text;
  CatalogFlag flag = kCatalogTables;
};
// rawSchema: the schema argument as given (the enumerations test it for exactly "%");
// typeBits from ParseTableTypes; typesAll: the TableType argument is exactly "%".
TablesQuery BuildTablesQuery(const CatalogArgs& a, const std::string& rawSchema, int typeBits,
                             bool typesAll);
std::string BuildColumnsQuery(const CatalogArgs& a);
std::string BuildProceduresQuery(const CatalogArgs& a);
std::string BuildProcedureColumnsQuery(const CatalogArgs& a);
std::string BuildTablePrivilegesQuery(const CatalogArgs& a);
// uniqueOnly (SQL_INDEX_UNIQUE): the keys of unique indexes only.
std::string BuildStatisticsQuery(const CatalogArgs& a, bool uniqueOnly = false);
std::string BuildPrimaryKeysQuery(const CatalogArgs& a);
// The index queries of SQLSpecialColumns: primary first, then any unique one.
std::string BuildIndexQuery(const CatalogArgs& a, bool primary);
std::string BuildSpecialColumnsQuery(const CatalogArgs& a, const std::string& indexCreator,
                                     const std::string& indexName);

// SQLGetTypeInfo's data types: 1 to 12, 91 to 93, 101 to 113, -11 to -5 and -3 to -1.
bool CheckTypeInfoType(int type);
// Its query for a data type (0: all); nullopt when the text would not fit its buffer.
std::optional<std::string> BuildTypeInfoQuery(int dataType);

}  // namespace zuk::odbc

#endif
