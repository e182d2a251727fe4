// Catalog function arguments. Names go through CopyNameFilter with their limits; a name that
// is too long is refused with the native code of its argument before anything else happens.
#include "odbc/catalog/catalog_functions.h"

#include <cstring>

#include "odbc/diagnostics/diag_records.h"

namespace zuk::odbc {

namespace {

// The return code handed to PostDiag with each refusal here, the -1 that the header promises.
constexpr int kError = -1;

// A statement's parent handle is its connection. strnlen bounds the read to the array, so an owner
// that fills it without a terminator is still taken whole. The default stands in only for a
// missing connection: an empty owner stays empty.
std::string ownerOf(const StatementRecord* s) {
  const auto* c = reinterpret_cast<const ConnectionRecord*>(s->h.parent);
  if (c == nullptr) return "SYSQOR";
  return std::string(c->catalogOwner, strnlen(c->catalogOwner, sizeof c->catalogOwner));
}

// The part of the arguments that comes from the handles. The name filters keep their defaults
// until filter() sets them.
CatalogArgs argsOf(const StatementRecord* s) {
  CatalogArgs a;
  a.owner = ownerOf(s);
  a.metadataId = s->metadataId != 0;
  return a;
}

// A name filter into out; false after posting "HY090" with the argument's native code.
bool filter(StatementRecord* s, std::string& out, size_t limit, uint32_t native, NameArg name) {
  // An empty optional means the name went over the limit; out is then left as it was.
  std::optional<std::string> f = CopyNameFilter(limit, s->metadataId != 0, name);
  if (!f) {
    PostDiag(&s->h, SqlState::kHY090, kError, native);
    return false;
  }
  out = std::move(*f);
  return true;
}

// The schema and table filters most functions take.
bool schemaAndTable(StatementRecord* s, CatalogArgs& a, NameArg schema, NameArg table) {
  // && stops at the first refusal, so a call with both names too long posts only the schema's
  // diagnostic.
  return filter(s, a.schema, kSchemaLimit, kNativeSchemaTooLong, schema) &&
         filter(s, a.table, kTableLimit, kNativeTableTooLong, table);
}

// Refuses a null pointer or a zero length. A null-terminated empty string, passed with length -3,
// gets through.
bool required(StatementRecord* s, NameArg table) {
  if (table.text != nullptr && table.length != 0) return true;
  PostDiag(&s->h, SqlState::kHY009, kError, kNativeNullArgument);
  return false;
}

// Length -3 is SQL_NTS, where the text ends at its terminator. With an explicit length no
// terminator is needed: "%" with length 1 matches, "%" with length 2 does not.
bool exactlyPercent(NameArg a) {
  if (a.text == nullptr) return false;
  if (a.length == -3) return std::strcmp(a.text, "%") == 0;
  return a.length == 1 && a.text[0] == '%';
}

}  // namespace

std::optional<CatalogQuery> TablesQueryFor(StatementRecord* s, NameArg schema, NameArg table,
                                           NameArg tableTypes) {
  // Parsed before the names, so a bad type list is reported ahead of a schema or table that is too
  // long.
  const int bits = ParseTableTypes(tableTypes);
  if (bits < 0) {
    PostDiag(&s->h, SqlState::kHY090, kError, kNativeBadTableTypes);
    return std::nullopt;
  }
  CatalogArgs a = argsOf(s);
  if (!schemaAndTable(s, a, schema, table)) return std::nullopt;
  // The flag comes back from the builder with the text, while the other functions here pair their
  // text with a fixed one.
  const TablesQuery q = BuildTablesQuery(a, a.schema, bits, exactlyPercent(tableTypes));
  return CatalogQuery{q.text, q.flag};
}

std::optional<CatalogQuery> ColumnsQueryFor(StatementRecord* s, NameArg schema, NameArg table,
                                            NameArg column) {
  CatalogArgs a = argsOf(s);
  if (!schemaAndTable(s, a, schema, table) ||
      !filter(s, a.column, kColumnLimit, kNativeColumnTooLong, column))
    return std::nullopt;
  return CatalogQuery{BuildColumnsQuery(a), kCatalogColumns};
}

std::optional<CatalogQuery> ProceduresQueryFor(StatementRecord* s, NameArg schema,
                                               NameArg procedure) {
  CatalogArgs a = argsOf(s);
  if (!filter(s, a.schema, kSchemaLimit, kNativeSchemaTooLong, schema) ||
      !filter(s, a.procedure, kProcedureLimit, kNativeProcedureTooLong, procedure))
    return std::nullopt;
  return CatalogQuery{BuildProceduresQuery(a), kCatalogProcedures};
}

std::optional<CatalogQuery> ProcedureColumnsQueryFor(StatementRecord* s, NameArg schema,
                                                     NameArg procedure, NameArg column) {
  CatalogArgs a = argsOf(s);
  if (!filter(s, a.schema, kSchemaLimit, kNativeSchemaTooLong, schema) ||
      !filter(s, a.procedure, kProcedureLimit, kNativeProcedureTooLong, procedure) ||
      !filter(s, a.column, kColumnLimit, kNativeColumnTooLong, column))
    return std::nullopt;
  return CatalogQuery{BuildProcedureColumnsQuery(a), kCatalogProcedureColumns};
}

// Unlike the statistics and primary key queries, this one does not insist on a table name.
std::optional<CatalogQuery> TablePrivilegesQueryFor(StatementRecord* s, NameArg schema,
                                                    NameArg table) {
  CatalogArgs a = argsOf(s);
  if (!schemaAndTable(s, a, schema, table)) return std::nullopt;
  return CatalogQuery{BuildTablePrivilegesQuery(a), kCatalogTablePrivileges};
}

std::optional<CatalogQuery> StatisticsQueryFor(StatementRecord* s, NameArg schema, NameArg table,
                                               uint16_t unique, uint16_t reserved) {
  if (!required(s, table)) return std::nullopt;
  // Unsigned, so a negative argument is refused too: -1 arrives as 65535. 0 is SQL_INDEX_UNIQUE
  // and 1 is SQL_INDEX_ALL.
  if (unique > 1) {
    PostDiag(&s->h, SqlState::kHY100, kError, kNativeBadUnique);
    return std::nullopt;
  }
  // Only checked; the value has no part in the query.
  if (reserved > 1) {
    PostDiag(&s->h, SqlState::kHY101, kError, kNativeBadReserved);
    return std::nullopt;
  }
  CatalogArgs a = argsOf(s);
  if (!schemaAndTable(s, a, schema, table)) return std::nullopt;
  // True limits the query to unique indexes.
  return CatalogQuery{BuildStatisticsQuery(a, unique == 0), kCatalogStatistics};
}

std::optional<CatalogQuery> PrimaryKeysQueryFor(StatementRecord* s, NameArg schema,
                                                NameArg table) {
  if (!required(s, table)) return std::nullopt;
  CatalogArgs a = argsOf(s);
  if (!schemaAndTable(s, a, schema, table)) return std::nullopt;
  return CatalogQuery{BuildPrimaryKeysQuery(a), kCatalogPrimaryKeys};
}

// The identifier type, scope and nullable codes are checked but not carried in the result, so a
// caller that needs one must keep it. They are checked before the table name: scope 5 with a null
// table gives "HY098", not "HY009".
std::optional<CatalogArgs> SpecialColumnsArgsFor(StatementRecord* s, uint16_t identifierType,
                                                 NameArg schema, NameArg table, uint16_t scope,
                                                 uint16_t nullable) {
  // 1 is SQL_BEST_ROWID, 2 is SQL_ROWVER.
  if (identifierType != 1 && identifierType != 2) {
    PostDiag(&s->h, SqlState::kHY097, kError, kNativeBadIdentifierType);
    return std::nullopt;
  }
  // SQL_SCOPE_CURROW (0) and SQL_SCOPE_TRANSACTION (1) pass; SQL_SCOPE_SESSION (2) is refused.
  if (scope > 1) {
    PostDiag(&s->h, SqlState::kHY098, kError, kNativeBadScope);
    return std::nullopt;
  }
  if (nullable > 1) {
    PostDiag(&s->h, SqlState::kHY099, kError, kNativeBadNullable);
    return std::nullopt;
  }
  if (!required(s, table)) return std::nullopt;
  CatalogArgs a = argsOf(s);
  if (!schemaAndTable(s, a, schema, table)) return std::nullopt;
  return a;
}

std::optional<CatalogQuery> TypeInfoQueryFor(StatementRecord* s, int16_t dataType) {
  // 0 is SQL_ALL_TYPES, which names no single type and so skips the check.
  if (dataType != 0 && !CheckTypeInfoType(dataType)) {
    PostDiag(&s->h, SqlState::kHY004, kError, kNativeBadDataType);
    return std::nullopt;
  }
  // Neither the owner nor the metadata setting enters this query; the statement serves only to
  // take the diagnostics.
  std::optional<std::string> text = BuildTypeInfoQuery(dataType);
  if (!text) {
    PostDiag(&s->h, SqlState::kHY000, kError, kNativeTypeInfoTooLong);
    return std::nullopt;
  }
  return CatalogQuery{std::move(*text), kCatalogTypeInfo};
}

}  // namespace zuk::odbc
