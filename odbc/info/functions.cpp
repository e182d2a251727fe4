// SQLGetFunctions. The driver answers for the ODBC functions it knows: those it supports say 1
// once they are built, those it never supports say 0, and any other number is refused. The
// list of built functions is the one place that says what a Driver Manager may call.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "odbc/api/frame.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/info/driver_info.h"

namespace zuk::odbc {

namespace {

constexpr uint32_t kNativeBadFunction = 0x560083;
constexpr int kAllFunctions = 999;  // SQL_API_ODBC3_ALL_FUNCTIONS
constexpr int kBitmapWords = 250;

// ODBC function numbers of the functions the driver supports.
constexpr int kSupported[] = {
    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    16,   17,   18,   19,   20,   21,   40,   41,   43,   44,   45,   47,   48,   49,   52,
    53,   54,   55,   57,   58,   61,   62,   63,   65,   66,   67,   70,   72,   1001, 1002,
    1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1014, 1016, 1017, 1018, 1019,
    1020, 1021};
// Functions the driver answers for but never supports.
constexpr int kUnsupported[] = {22, 23, 24, 42, 46, 50, 51, 56, 59, 60, 64, 68, 69, 71, 73};
// The supported functions built so far.
constexpr int kBuilt[] = {
    1,     // SQLAllocConnect
    2,     // SQLAllocEnv
    3,     // SQLAllocStmt
    4,     // SQLBindCol
    5,     // SQLCancel
    6,     // SQLColAttribute
    7,     // SQLConnect
    8,     // SQLDescribeCol
    9,     // SQLDisconnect
    10,    // SQLError
    11,    // SQLExecDirect
    12,    // SQLExecute
    13,    // SQLFetch
    14,    // SQLFreeConnect
    15,    // SQLFreeEnv
    16,    // SQLFreeStmt
    17,    // SQLGetCursorName
    18,    // SQLNumResultCols
    19,    // SQLPrepare
    20,    // SQLRowCount
    21,    // SQLSetCursorName
    40,    // SQLColumns
    41,    // SQLDriverConnect
    43,    // SQLGetData
    44,    // SQLGetFunctions
    45,    // SQLGetInfo
    47,    // SQLGetTypeInfo
    48,    // SQLParamData
    49,    // SQLPutData
    52,    // SQLSpecialColumns
    53,    // SQLStatistics
    54,    // SQLTables
    57,    // SQLDataSources
    58,    // SQLDescribeParam
    61,    // SQLMoreResults
    62,    // SQLNativeSql
    63,    // SQLNumParams
    65,    // SQLPrimaryKeys
    66,    // SQLProcedureColumns
    67,    // SQLProcedures
    70,    // SQLTablePrivileges
    72,    // SQLBindParameter
    1001,  // SQLAllocHandle
    1002,  // SQLBindParam
    1003,  // SQLCloseCursor
    1004,  // SQLCopyDesc
    1005,  // SQLEndTran
    1006,  // SQLFreeHandle
    1007,  // SQLGetConnectAttr
    1008,  // SQLGetDescField
    1009,  // SQLGetDescRec
    1010,  // SQLGetDiagField
    1011,  // SQLGetDiagRec
    1012,  // SQLGetEnvAttr
    1014,  // SQLGetStmtAttr
    1016,  // SQLSetConnectAttr
    1017,  // SQLSetDescField
    1018,  // SQLSetDescRec
    1019,  // SQLSetEnvAttr
    1020,  // SQLSetStmtAttr
    1021,  // SQLFetchScroll
};

template <size_t N>
bool In(const int (&list)[N], int id) {
  return std::find(std::begin(list), std::end(list), id) != std::end(list);
}

}  // namespace

bool FunctionBuilt(int functionId) { return In(kSupported, functionId) && In(kBuilt, functionId); }

void GetFunctions(ConnectionRecord* c, int functionId, uint16_t* supported) {
  if (functionId == kAllFunctions) {
    auto* env = reinterpret_cast<EnvironmentRecord*>(c->h.parent);
    if (supported == nullptr || env->odbcVersion == 0) return;
    std::memset(supported, 0, kBitmapWords * sizeof(uint16_t));
    for (int id : kBuilt) {
      if (In(kSupported, id)) supported[id / 16] |= static_cast<uint16_t>(1u << (id % 16));
    }
    return;
  }
  if (!In(kSupported, functionId) && !In(kUnsupported, functionId)) {
    PostDiag(&c->h, SqlState::kHY095, kError, kNativeBadFunction);
    return;
  }
  if (supported != nullptr) *supported = FunctionBuilt(functionId) ? 1 : 0;
}

}  // namespace zuk::odbc
