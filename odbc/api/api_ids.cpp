// Names of the driver's API ids, handle types and return codes, for diagnostic texts and traces.
#include "odbc/api/api_ids.h"

namespace zuk::odbc {

namespace {

// Indexed directly by ApiId, so entry order must follow the enum: kApiFetch is 20 and entry 20 is
// "SQLFetch". Slot 0 belongs to no id. An id added to the enum needs its name at the same position
// here; a name left out shifts the later ones and leaves the last slot null.
constexpr const char* kApiNames[kLastApiId + 1] = {
    "Unknown",
    "SQLAllocHandle",
    "SQLBindCol",
    "SQLBindParameter",
    "SQLBrowseConnect",
    "SQLCancel",
    "SQLColAttribute",
    "SQLColumnPrivileges",
    "SQLColumns",
    "SQLConnect",
    "SQLCopyDesc",
    "SQLCloseCursor",
    "SQLDataSources",
    "SQLDescribeCol",
    "SQLDescribeParam",
    "SQLDisconnect",
    "SQLDriverConnect",
    "SQLEndTran",
    "SQLExecDirect",
    "SQLExecute",
    "SQLFetch",
    "SQLFetchScroll",
    "SQLFreeHandle",
    "SQLFreeStmt",
    "SQLGetConnectAttr",
    "SQLGetCursorName",
    "SQLGetData",
    "SQLGetDescField",
    "SQLGetDescRec",
    "SQLGetDiagField",
    "SQLGetDiagRec",
    "SQLGetEnvAttr",
    "SQLGetFunctions",
    "SQLGetInfo",
    "SQLGetStmtAttr",
    "SQLGetTypeInfo",
    "SQLMoreResults",
    "SQLNativeSql",
    "SQLNumResultCols",
    "SQLNumParams",
    "SQLParamData",
    "SQLPrepare",
    "SQLPrimaryKeys",
    "SQLProcedureColumns",
    "SQLProcedures",
    "SQLPutData",
    "SQLRowCount",
    "SQLSetConnectAttr",
    "SQLSetCursorName",
    "SQLSetDescField",
    "SQLSetDescRec",
    "SQLSetEnvAttr",
    "SQLSetStmtAttr",
    "SQLSpecialColumns",
    "SQLStatistics",
    "SQLTablePrivileges",
    "SQLTables",
};

}  // namespace

// Folds the sign away before the lookup, since CheckHandle passes its apiId on unchanged and takes
// a lock just for positive ones: -20 and 20 both give "SQLFetch".
const char* ApiName(int id) {
  int magnitude = id < 0 ? -id : id;
  // The range test keeps the index inside the table; 0 and ids above 56 give "Unknown".
  return magnitude >= 1 && magnitude <= kLastApiId ? kApiNames[magnitude] : "Unknown";
}

// Never returns null, so callers can pass the result straight to a %s in a trace format.
const char* HandleTypeName(int type) {
  switch (type) {
    case 1: return "HENV";
    case 2: return "HDBC";
    case 3: return "STMT";
    case 4: return "DESC";
    default: return "Unknown";
  }
}

// ApiExit passes the code it read before unlocking the handle; unlisted codes still give printable
// text.
const char* ReturnCodeName(int rc) {
  switch (rc) {
    case 0: return "SQL_SUCCESS";
    case 1: return "SQL_SUCCESS_WITH_INFO";
    case 2: return "SQL_STILL_EXECUTING";
    case 99: return "SQL_NEED_DATA";
    case 100: return "SQL_NO_DATA";
    case -1: return "SQL_ERROR";
    case -2: return "SQL_INVALID_HANDLE";
    default: return "Unknown";
  }
}

}  // namespace zuk::odbc
