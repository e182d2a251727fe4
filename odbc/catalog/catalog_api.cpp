// Catalog functions. A function runs in three frames: its own (the arguments and the query
// text), the nested SQLPrepare, a short one of its own again (the catalog flag and the result
// types, without clearing what the prepare posted), then the nested SQLExecute, whose
// diagnostics and return code are the function's. The statement's lock is not held between
// the nested calls.
#include "odbc/catalog/catalog_api.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <optional>
#include <string>

#include "odbc/api/api_ids.h"
#include "odbc/api/frame.h"
#include "odbc/catalog/catalog_functions.h"
#include "odbc/catalog/catalog_rows.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/fetch/fetch.h"
#include "odbc/statement/execute.h"

namespace zuk::odbc {

namespace {

// The data server described fewer result columns than the catalog function returns.
constexpr uint32_t kNativeCatalogColumns = 0x56007A;

// A catalog function's first frame: its query, or nothing when the call ends with rc.
template <typename Work>
std::optional<CatalogQuery> Compose(void* statement, int apiId, int* rc, Work&& compose) {
  std::optional<CatalogQuery> q;
  *rc = InFrame<StatementRecord>(statement, kStatement, apiId, true, [&](StatementRecord* s) { q = compose(s); });
  if (*rc == kError || *rc == kInvalidHandle) q.reset();
  return q;
}

// The statement marked with the function's API id, catalog flag and, with types, its result
// types. The prepare's return code, or -1 after posting that the server's description does
// not have the function's columns.
int Mark(void* statement, int apiId, CatalogFlag flag, bool types, int prepared) {
  if (CheckHandle(statement, kStatement, false, apiId) != 0) return kInvalidHandle;
  auto* s = static_cast<StatementRecord*>(statement);
  SetApiId(&s->h, static_cast<uint8_t>(apiId));
  s->catalogFlag = flag;
  if (types && !ReplaceCatalogResultTypes(flag, static_cast<SQLDA*>(s->resultSqlda))) {
    s->catalogFlag = kCatalogNone;
    PostDiag(&s->h, SqlState::kHY000, kError, kNativeCatalogColumns);
  }
  const int marked = ApiExit(&s->h);
  return marked == kError ? kError : prepared;
}

// Prepare, mark, execute.
int Run(void* statement, int apiId, const CatalogQuery& q) {
  const int prepared = PrepareStatement(statement, q.text.c_str(), SQL_NTS);
  if (prepared == kInvalidHandle) return prepared;
  const int marked = Mark(statement, apiId, q.flag, prepared != kError, prepared);
  if (marked == kError || marked == kInvalidHandle) return marked;
  return ExecuteStatement(statement);
}

NameArg Name(const char* text, int64_t length) { return NameArg{text, length}; }

// Ends a nested step of SQLSpecialColumns that failed: the API id back to the function's.
int Failed(void* statement, int rc) {
  if (rc != kInvalidHandle) SetApiId(Header(statement), kApiSpecialColumns);
  return rc;
}

// The column of the current row as text (the statement's own index query).
bool ReadText(void* statement, int column, std::string* out, int* rc) {
  char buffer[260] = {};
  int64_t length = 0;
  *rc = GetData(statement, column, SQL_C_CHAR, buffer, sizeof buffer, &length);
  if (*rc == kError || *rc == kInvalidHandle) return false;
  out->assign(buffer, length > 0 ? strnlen(buffer, sizeof buffer) : 0);
  return true;
}

// SQLSpecialColumns' index: the primary key, else the first unique index; "-" when none.
// The return code of the last failing step, or 0 / 1 (1: more than one index qualified).
int ChooseIndex(void* statement, const CatalogArgs& a, std::string* creator, std::string* name) {
  *creator = "-";
  *name = "-";
  for (const bool primary : {true, false}) {
    const std::string text = BuildIndexQuery(a, primary);
    int rc = PrepareStatement(statement, text.c_str(), SQL_NTS);
    if (rc == kError || rc == kInvalidHandle) return rc;
    rc = ExecuteStatement(statement);
    if (rc == kError || rc == kInvalidHandle) return rc;
    rc = Fetch(statement);
    if (rc == kError || rc == kInvalidHandle) return rc;
    if (rc == kNoData) {
      rc = CloseCursor(statement);
      if (rc == kError || rc == kInvalidHandle) return rc;
      continue;
    }
    if (!ReadText(statement, 1, creator, &rc) || !ReadText(statement, 2, name, &rc)) return rc;
    rc = Fetch(statement);
    if (rc == kError || rc == kInvalidHandle) return rc;
    const bool more = rc != kNoData;
    rc = CloseCursor(statement);
    if (rc == kError || rc == kInvalidHandle) return rc;
    return more ? kSuccessWithInfo : kSuccess;
  }
  return kSuccess;
}

}  // namespace

int CatalogTables(void* statement, const char* schema, int64_t schemaLength, const char* table,
                  int64_t tableLength, const char* types, int64_t typesLength) {
  int rc;
  const auto q = Compose(statement, kApiTables, &rc, [&](StatementRecord* s) {
    return TablesQueryFor(s, Name(schema, schemaLength), Name(table, tableLength), Name(types, typesLength));
  });
  return q ? Run(statement, kApiTables, *q) : rc;
}

int CatalogColumns(void* statement, const char* schema, int64_t schemaLength, const char* table,
                   int64_t tableLength, const char* column, int64_t columnLength) {
  int rc;
  const auto q = Compose(statement, kApiColumns, &rc, [&](StatementRecord* s) {
    return ColumnsQueryFor(s, Name(schema, schemaLength), Name(table, tableLength), Name(column, columnLength));
  });
  return q ? Run(statement, kApiColumns, *q) : rc;
}

int CatalogProcedures(void* statement, const char* schema, int64_t schemaLength, const char* procedure,
                      int64_t procedureLength) {
  int rc;
  const auto q = Compose(statement, kApiProcedures, &rc, [&](StatementRecord* s) {
    return ProceduresQueryFor(s, Name(schema, schemaLength), Name(procedure, procedureLength));
  });
  return q ? Run(statement, kApiProcedures, *q) : rc;
}

int CatalogProcedureColumns(void* statement, const char* schema, int64_t schemaLength, const char* procedure,
                            int64_t procedureLength, const char* column, int64_t columnLength) {
  int rc;
  const auto q = Compose(statement, kApiProcedureColumns, &rc, [&](StatementRecord* s) {
    return ProcedureColumnsQueryFor(s, Name(schema, schemaLength), Name(procedure, procedureLength),
                                    Name(column, columnLength));
  });
  return q ? Run(statement, kApiProcedureColumns, *q) : rc;
}

int CatalogTablePrivileges(void* statement, const char* schema, int64_t schemaLength, const char* table,
                           int64_t tableLength) {
  int rc;
  const auto q = Compose(statement, kApiTablePrivileges, &rc, [&](StatementRecord* s) {
    return TablePrivilegesQueryFor(s, Name(schema, schemaLength), Name(table, tableLength));
  });
  return q ? Run(statement, kApiTablePrivileges, *q) : rc;
}

int CatalogStatistics(void* statement, const char* schema, int64_t schemaLength, const char* table,
                      int64_t tableLength, int unique, int reserved) {
  int rc;
  const auto q = Compose(statement, kApiStatistics, &rc, [&](StatementRecord* s) {
    return StatisticsQueryFor(s, Name(schema, schemaLength), Name(table, tableLength),
                              static_cast<uint16_t>(unique), static_cast<uint16_t>(reserved));
  });
  return q ? Run(statement, kApiStatistics, *q) : rc;
}

int CatalogPrimaryKeys(void* statement, const char* schema, int64_t schemaLength, const char* table,
                       int64_t tableLength) {
  int rc;
  const auto q = Compose(statement, kApiPrimaryKeys, &rc, [&](StatementRecord* s) {
    return PrimaryKeysQueryFor(s, Name(schema, schemaLength), Name(table, tableLength));
  });
  return q ? Run(statement, kApiPrimaryKeys, *q) : rc;
}

int CatalogSpecialColumns(void* statement, int identifierType, const char* schema, int64_t schemaLength,
                          const char* table, int64_t tableLength, int scope, int nullable) {
  std::optional<CatalogArgs> args;
  int rc = InFrame<StatementRecord>(statement, kStatement, kApiSpecialColumns, true, [&](StatementRecord* s) {
    args = SpecialColumnsArgsFor(s, static_cast<uint16_t>(identifierType), Name(schema, schemaLength),
                                 Name(table, tableLength), static_cast<uint16_t>(scope),
                                 static_cast<uint16_t>(nullable));
  });
  if (!args || rc == kError || rc == kInvalidHandle) return rc;
  std::string creator = "-", name = "-";
  int chosen = kSuccess;
  if (identifierType == SQL_BEST_ROWID) {
    chosen = ChooseIndex(statement, *args, &creator, &name);
    if (chosen == kError || chosen == kInvalidHandle) return Failed(statement, chosen);
  }
  rc = Run(statement, kApiSpecialColumns,
           CatalogQuery{BuildSpecialColumnsQuery(*args, creator, name), kCatalogSpecialColumns});
  if (chosen != kSuccessWithInfo || rc == kError || rc == kInvalidHandle) return rc;
  // More than one unique index qualified: the first one's columns, with a warning.
  if (CheckHandle(statement, kStatement, false, kApiSpecialColumns) != 0) return rc;
  auto* s = static_cast<StatementRecord*>(statement);
  SetApiId(&s->h, kApiSpecialColumns);
  PostDiag(&s->h, SqlState::k01000, kSuccessWithInfo, kNativeMoreThanOneIndex);
  return ApiExit(&s->h);
}

int CatalogTypeInfo(void* statement, int dataType) {
  int rc;
  const auto q = Compose(statement, kApiGetTypeInfo, &rc, [&](StatementRecord* s) {
    return TypeInfoQueryFor(s, static_cast<int16_t>(dataType));
  });
  if (!q) return rc;
  // The type information is executed first; the flag and the types follow the execution.
  const int prepared = PrepareStatement(statement, q->text.c_str(), static_cast<int64_t>(q->text.size()));
  if (prepared == kError || prepared == kInvalidHandle) return prepared;
  const int executed = ExecuteStatement(statement);
  if (executed == kInvalidHandle) return executed;
  const int marked = Mark(statement, kApiGetTypeInfo, q->flag, executed != kError, executed);
  return marked;
}

}  // namespace zuk::odbc
