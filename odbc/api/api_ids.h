// The ids of the driver's ODBC functions (also the values their calls write into a handle's
// lock word) with their names, and the trace names of handle types and return codes.
#ifndef ZUK_ODBC_API_IDS_H
#define ZUK_ODBC_API_IDS_H

#include <cstdint>

namespace zuk::odbc {

// Alphabetical by name, as diagnostic texts and traces name them.
enum ApiId : int {
  kApiAllocHandle = 1,
  kApiBindCol = 2,
  kApiBindParameter = 3,
  kApiBrowseConnect = 4,
  kApiCancel = 5,
  kApiColAttribute = 6,
  kApiColumnPrivileges = 7,
  kApiColumns = 8,
  kApiConnect = 9,
  kApiCopyDesc = 10,
  kApiCloseCursor = 11,
  kApiDataSources = 12,
  kApiDescribeCol = 13,
  kApiDescribeParam = 14,
  kApiDisconnect = 15,
  kApiDriverConnect = 16,
  kApiEndTran = 17,
  kApiExecDirect = 18,
  kApiExecute = 19,
  kApiFetch = 20,
  kApiFetchScroll = 21,
  kApiFreeHandle = 22,
  kApiFreeStmt = 23,
  kApiGetConnectAttr = 24,
  kApiGetCursorName = 25,
  kApiGetData = 26,
  kApiGetDescField = 27,
  kApiGetDescRec = 28,
  kApiGetDiagField = 29,
  kApiGetDiagRec = 30,
  kApiGetEnvAttr = 31,
  kApiGetFunctions = 32,
  kApiGetInfo = 33,
  kApiGetStmtAttr = 34,
  kApiGetTypeInfo = 35,
  kApiMoreResults = 36,
  kApiNativeSql = 37,
  kApiNumResultCols = 38,
  kApiNumParams = 39,
  kApiParamData = 40,
  kApiPrepare = 41,
  kApiPrimaryKeys = 42,
  kApiProcedureColumns = 43,
  kApiProcedures = 44,
  kApiPutData = 45,
  kApiRowCount = 46,
  kApiSetConnectAttr = 47,
  kApiSetCursorName = 48,
  kApiSetDescField = 49,
  kApiSetDescRec = 50,
  kApiSetEnvAttr = 51,
  kApiSetStmtAttr = 52,
  kApiSpecialColumns = 53,
  kApiStatistics = 54,
  kApiTablePrivileges = 55,
  kApiTables = 56,
};

inline constexpr int kLastApiId = kApiTables;

// Name of an id; a negative id (a check without a lock) names the function of its magnitude.
const char* ApiName(int id);
const char* HandleTypeName(int type);
const char* ReturnCodeName(int rc);

}  // namespace zuk::odbc

#endif
