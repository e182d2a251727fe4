// The driver's exported ODBC functions: thin C entry points that check their arguments, run
// the frame and call into the driver. No exception leaves them. Entry points never call each
// other by their exported names (a Driver Manager in the process exports the same names): a
// function built on another one calls the driver's own implementation.
#include <cxxabi.h>

#include <cstdint>

#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

#include "odbc/api/api_ids.h"
#include "odbc/api/frame.h"
#include "odbc/catalog/catalog_api.h"
#include "odbc/connect/connect_attributes.h"
#include "odbc/connect/connection_functions.h"
#include "odbc/connect/env_attributes.h"
#include "odbc/descriptors/descriptor_functions.h"
#include "odbc/diagnostics/diag_read.h"
#include "odbc/fetch/fetch.h"
#include "odbc/handles/handles.h"
#include "odbc/info/driver_info.h"
#include "odbc/info/statement_info.h"
#include "odbc/statement/binding.h"
#include "odbc/statement/execute.h"
#include "odbc/statement/param_data.h"
#include "odbc/statement/stmt_attributes.h"
#include "odbc/statement/transaction.h"

using namespace zuk::odbc;

namespace {

// Runs work and turns its outcome into the C return code. It is the outermost layer of the
// exported functions, directly or through the three On... helpers, because a C caller has no way
// to catch a C++ exception. An exception that ends here leaves only SQL_ERROR: this layer posts no
// diagnostic record, so the application may find nothing that explains the failure.
template <typename Work>
SQLRETURN Guarded(Work&& work) {
  // The call itself sits inside the try, so an exception from a frame opened within work is caught
  // as well as one from the driver function.
  try {
    // Driver functions return int while SQLRETURN is 16 bits wide. The ODBC codes all fit, for
    // example SQL_NO_DATA (100) and SQL_INVALID_HANDLE (-2), so the cast keeps their value and
    // sign.
    return static_cast<SQLRETURN>(work());
  } catch (abi::__forced_unwind&) {
    // Thread cancellation and pthread_exit unwind the stack with this exception under glibc. It
    // has to travel on: a catch (...) that swallowed it would make the runtime abort the process.
    // For that reason this handler must stay ahead of the general one.
    throw;
  } catch (...) {
    // Running out of memory lands here like any other exception, which is why the handler
    // allocates nothing and only returns a constant.
    return SQL_ERROR;
  }
}

// Changes the character type only. Nothing is copied or measured, null stays null, and a length
// such as SQL_NTS travels separately and is interpreted by the callee.
char* Text(SQLCHAR* text) { return reinterpret_cast<char*>(text); }
// ODBC passes attribute values in a pointer-sized argument that holds either a number or an
// address. The word keeps both: (SQLPOINTER)5 becomes 5, and an address can be cast back. The
// callee has to know from the attribute which of the two it received.
uintptr_t Word(SQLPOINTER value) { return reinterpret_cast<uintptr_t>(value); }
// Lets the driver read and write the application's length and indicator variables as int64_t. The
// pointer still refers to the application's own variable, and null stays null.
int64_t* Lengths(SQLLEN* value) {
  // Stops the build where SQLLEN is 32 bits. There an 8-byte store through the returned pointer
  // would overwrite the 4 bytes behind the application's variable.
  static_assert(sizeof(SQLLEN) == sizeof(int64_t));
  return reinterpret_cast<int64_t*>(value);
}

// A statement function's whole frame.
template <typename Work>
SQLRETURN OnStatement(SQLHSTMT handle, int apiId, bool clear, Work&& work) {
  // InFrame is given the raw handle together with the expected kind, and work gets the typed
  // record. The lambdas passed in here return nothing, so the return code is whatever InFrame
  // yields; a driver function called this way has to report its errors through the record, not by
  // a return value. Each caller in this file passes true for clear.
  return Guarded([&]() -> int { return InFrame<StatementRecord>(handle, kStatement, apiId, clear, work); });
}

// The descriptor counterpart of OnStatement. It has no clear parameter because the value is fixed
// to true.
template <typename Work>
SQLRETURN OnDescriptor(SQLHDESC handle, int apiId, Work&& work) {
  return Guarded([&]() -> int { return InFrame<DescriptorRecord>(handle, kDescriptor, apiId, true, work); });
}

// The connection counterpart, also with clear fixed to true. Environments have no such helper, so
// their entry points write out Guarded and InFrame themselves.
template <typename Work>
SQLRETURN OnConnection(SQLHDBC handle, int apiId, Work&& work) {
  return Guarded([&]() -> int { return InFrame<ConnectionRecord>(handle, kConnection, apiId, true, work); });
}

}  // namespace

extern "C" {

// The ODBC 2 form of allocating a connection: the handle type is implied by the function and the
// environment is the parent. No frame is opened on the parent here, AllocHandle receives the raw
// handle.
SQLRETURN SQL_API SQLAllocConnect(SQLHENV EnvironmentHandle, SQLHDBC *ConnectionHandle) {
  return Guarded([&]() -> int {
    return AllocHandle(kConnection, EnvironmentHandle, ConnectionHandle);
  });
}

SQLRETURN SQL_API SQLAllocEnv(SQLHENV *EnvironmentHandle) {
  return Guarded([&]() -> int {
    // An environment is the root of the handle tree, so there is no parent to pass.
    return AllocHandle(kEnvironment, nullptr, EnvironmentHandle);
  });
}

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE *OutputHandle) {
  return Guarded([&]() -> int {
    // HandleType goes on exactly as the application gave it, so AllocHandle also sees values that
    // name no handle type. The three ODBC 2 forms pass a fixed constant instead.
    return AllocHandle(HandleType, InputHandle, OutputHandle);
  });
}

SQLRETURN SQL_API SQLAllocStmt(SQLHDBC ConnectionHandle, SQLHSTMT *StatementHandle) {
  return Guarded([&]() -> int {
    return AllocHandle(kStatement, ConnectionHandle, StatementHandle);
  });
}

// Binding is deferred in ODBC: the buffer and the length variable are filled by later fetches, so
// the application must keep both alive until the column is unbound or the statement freed.
SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType, SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN *StrLen_or_Ind) {
  return OnStatement(StatementHandle, kApiBindCol, true, [&](StatementRecord* s) {
    BindCol(s, ColumnNumber, TargetType, TargetValue, BufferLength, Lengths(StrLen_or_Ind));
  });
}

// An older call with neither a direction nor a buffer size. It runs as SQLBindParameter with the
// gaps filled in and shares that function's API id, so the two cannot be told apart by id.
SQLRETURN SQL_API SQLBindParam(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber, SQLSMALLINT ValueType, SQLSMALLINT ParameterType, SQLULEN LengthPrecision, SQLSMALLINT ParameterScale, SQLPOINTER ParameterValue, SQLLEN *StrLen_or_Ind) {
  return OnStatement(StatementHandle, kApiBindParameter, true, [&](StatementRecord* s) {
    // The direction is always input, and LengthPrecision serves twice, as column size and as
    // buffer length: a call with 20 binds a parameter of size 20 with a 20-byte buffer.
    BindParameter(s, ParameterNumber, SQL_PARAM_INPUT, ValueType, ParameterType, LengthPrecision, ParameterScale,
                  ParameterValue, static_cast<int64_t>(LengthPrecision), Lengths(StrLen_or_Ind));
  });
}

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fParamType, SQLSMALLINT fCType, SQLSMALLINT fSqlType, SQLULEN cbColDef, SQLSMALLINT ibScale, SQLPOINTER rgbValue, SQLLEN cbValueMax, SQLLEN *pcbValue) {
  return OnStatement(hstmt, kApiBindParameter, true, [&](StatementRecord* s) {
    BindParameter(s, ipar, fParamType, fCType, fSqlType, cbColDef, ibScale, rgbValue, cbValueMax, Lengths(pcbValue));
  });
}

SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) {
  // ODBC allows a cancel from another thread while a function is still running on the same
  // statement. Unlike most short statement calls, this one opens no frame here and hands over the
  // raw handle; keep that difference in mind before moving it to OnStatement.
  return Guarded([&]() -> int { return CancelStatement(StatementHandle); });
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT StatementHandle) {
  return Guarded([&]() -> int { return CloseCursor(StatementHandle); });
}

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLUSMALLINT FieldIdentifier, SQLPOINTER CharacterAttribute, SQLSMALLINT BufferLength, SQLSMALLINT *StringLength, SQLLEN *NumericAttribute) {
  return Guarded([&]() -> int {
    // ODBC returns a column attribute either as text through CharacterAttribute or as a number
    // through NumericAttribute, depending on the field, so both destinations are passed on.
    return ColAttribute(StatementHandle, ColumnNumber, FieldIdentifier, CharacterAttribute, BufferLength, StringLength,
                        Lengths(NumericAttribute));
  });
}

// The catalog name and its length are unnamed and dropped: a catalog given by the application
// neither filters the result nor causes an error here. The other catalog functions that take a
// catalog name do the same, so the lengths in use start at NameLength2.
SQLRETURN SQL_API SQLColumns(SQLHSTMT StatementHandle, SQLCHAR*, SQLSMALLINT, SQLCHAR *SchemaName, SQLSMALLINT NameLength2, SQLCHAR *TableName, SQLSMALLINT NameLength3, SQLCHAR *ColumnName, SQLSMALLINT NameLength4) {
  return Guarded([&]() -> int {
    return CatalogColumns(StatementHandle, Text(SchemaName), NameLength2, Text(TableName), NameLength3,
                          Text(ColumnName), NameLength4);
  });
}

SQLRETURN SQL_API SQLConnect(SQLHDBC ConnectionHandle, SQLCHAR *ServerName, SQLSMALLINT NameLength1, SQLCHAR *UserName, SQLSMALLINT NameLength2, SQLCHAR *Authentication, SQLSMALLINT NameLength3) {
  return OnConnection(ConnectionHandle, kApiConnect, [&](ConnectionRecord* c) {
    Connect(c, Text(ServerName), NameLength1, Text(UserName), NameLength2, Text(Authentication), NameLength3);
  });
}

SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) {
  return Guarded([&]() -> int { return CopyDesc(SourceDescHandle, TargetDescHandle); });
}

SQLRETURN SQL_API SQLDataSources(SQLHENV EnvironmentHandle, SQLUSMALLINT Direction, SQLCHAR *ServerName, SQLSMALLINT BufferLength1, SQLSMALLINT *NameLength1, SQLCHAR *Description, SQLSMALLINT BufferLength2, SQLSMALLINT *NameLength2) {
  return Guarded([&]() -> int {
    // The same frame the On... helpers build, written out for an environment record, with the
    // diagnostics flag set to true.
    return InFrame<EnvironmentRecord>(EnvironmentHandle, kEnvironment, kApiDataSources, true,
        [&](EnvironmentRecord* env) {
          DataSources(env, Direction, Text(ServerName), BufferLength1, NameLength1, Text(Description),
                      BufferLength2, NameLength2);
        });
  });
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLCHAR *ColumnName, SQLSMALLINT BufferLength, SQLSMALLINT *NameLength, SQLSMALLINT *DataType, SQLULEN *ColumnSize, SQLSMALLINT *DecimalDigits, SQLSMALLINT *Nullable) {
  // Guards the reinterpret_cast of ColumnSize below, through which 8 bytes may be written.
  // SQLDescribeParam makes the same cast without an assertion of its own and relies on this one.
  static_assert(sizeof(SQLULEN) == sizeof(uint64_t));
  return OnStatement(StatementHandle, kApiDescribeCol, true, [&](StatementRecord* s) {
    DescribeCol(s, ColumnNumber, Text(ColumnName), BufferLength, NameLength, DataType,
                reinterpret_cast<uint64_t*>(ColumnSize), DecimalDigits, Nullable);
  });
}

SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT *pfSqlType, SQLULEN *pcbParamDef, SQLSMALLINT *pibScale, SQLSMALLINT *pfNullable) {
  return OnStatement(hstmt, kApiDescribeParam, true, [&](StatementRecord* s) {
    DescribeParam(s, ipar, pfSqlType, reinterpret_cast<uint64_t*>(pcbParamDef), pibScale, pfNullable);
  });
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC ConnectionHandle) {
  return OnConnection(ConnectionHandle, kApiDisconnect, [](ConnectionRecord* c) { Disconnect(c); });
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR *szConnStrIn, SQLSMALLINT cbConnStrIn, SQLCHAR *szConnStrOut, SQLSMALLINT cbConnStrOutMax, SQLSMALLINT *pcbConnStrOut, SQLUSMALLINT fDriverCompletion) {
  return OnConnection(hdbc, kApiDriverConnect, [&](ConnectionRecord* c) {
    DriverConnect(c, hwnd, Text(szConnStrIn), cbConnStrIn, Text(szConnStrOut), cbConnStrOutMax, pcbConnStrOut,
                  fDriverCompletion);
  });
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType) {
  // The handle may be an environment or a connection, told apart only by HandleType. A frame needs
  // its record type at compile time, so the choice is left to EndTran.
  return Guarded([&]() -> int { return EndTran(HandleType, Handle, CompletionType); });
}

SQLRETURN SQL_API SQLError(SQLHENV EnvironmentHandle, SQLHDBC ConnectionHandle, SQLHSTMT StatementHandle, SQLCHAR *Sqlstate, SQLINTEGER *NativeError, SQLCHAR *MessageText, SQLSMALLINT BufferLength, SQLSMALLINT *TextLength) {
  return Guarded([&]() -> int {
    // The ODBC 2 way of reading diagnostics: three handles and no record number, so the caller
    // cannot say which record it wants and the position has to be kept behind Error. No frame with
    // its clear argument set is opened before the read.
    return Error(EnvironmentHandle, ConnectionHandle, StatementHandle, Text(Sqlstate), NativeError,
                 Text(MessageText), BufferLength, TextLength);
  });
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT StatementHandle, SQLCHAR *StatementText, SQLINTEGER TextLength) {
  // Takes the raw handle, as do the prepare, execute and fetch entry points. Their return code is
  // the int of the driver function itself, which lets them give results such as SQL_NO_DATA or
  // SQL_NEED_DATA directly.
  return Guarded([&]() -> int { return ExecDirect(StatementHandle, Text(StatementText), TextLength); });
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT StatementHandle) {
  return Guarded([&]() -> int { return ExecuteStatement(StatementHandle); });
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) {
  return Guarded([&]() -> int { return Fetch(StatementHandle); });
}

SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation, SQLLEN FetchOffset) {
  return Guarded([&]() -> int { return FetchScroll(StatementHandle, FetchOrientation, FetchOffset); });
}

SQLRETURN SQL_API SQLFreeConnect(SQLHDBC ConnectionHandle) {
  return Guarded([&]() -> int {
    // Freeing goes through Guarded alone. A frame opened here would still be using the record
    // after FreeHandle had destroyed it.
    return FreeHandle(kConnection, ConnectionHandle);
  });
}

SQLRETURN SQL_API SQLFreeEnv(SQLHENV EnvironmentHandle) {
  return Guarded([&]() -> int {
    return FreeHandle(kEnvironment, EnvironmentHandle);
  });
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
  return Guarded([&]() -> int {
    return FreeHandle(HandleType, Handle);
  });
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
  return Guarded([&]() -> int {
    // With the option SQL_DROP this call frees the statement itself in ODBC, so the same caution
    // applies as for freeing a handle: nothing here touches the statement after the call.
    return FreeStmt(StatementHandle, Option);
  });
}

SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER BufferLength, SQLINTEGER *StringLength) {
  return OnConnection(ConnectionHandle, kApiGetConnectAttr, [&](ConnectionRecord* c) {
    GetConnectAttr(c, Attribute, Value, BufferLength, StringLength);
  });
}

SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT StatementHandle, SQLCHAR *CursorName, SQLSMALLINT BufferLength, SQLSMALLINT *NameLength) {
  return OnStatement(StatementHandle, kApiGetCursorName, true, [&](StatementRecord* s) {
    GetCursorName(s, Text(CursorName), BufferLength, NameLength);
  });
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                             SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  return Guarded([&]() -> int {
    return GetData(StatementHandle, ColumnNumber, TargetType, TargetValue, BufferLength, Lengths(StrLen_or_Ind));
  });
}

SQLRETURN SQL_API SQLGetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength, SQLINTEGER *StringLength) {
  return OnDescriptor(DescriptorHandle, kApiGetDescField, [&](DescriptorRecord* d) {
    GetDescField(d, RecNumber, FieldIdentifier, Value, BufferLength, StringLength);
  });
}

SQLRETURN SQL_API SQLGetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLCHAR *Name, SQLSMALLINT BufferLength, SQLSMALLINT *StringLength, SQLSMALLINT *Type, SQLSMALLINT *SubType, SQLLEN *Length, SQLSMALLINT *Precision, SQLSMALLINT *Scale, SQLSMALLINT *Nullable) {
  return OnDescriptor(DescriptorHandle, kApiGetDescRec, [&](DescriptorRecord* d) {
    GetDescRec(d, RecNumber, Text(Name), BufferLength, StringLength, Type, SubType, Lengths(Length), Precision,
               Scale, Nullable);
  });
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber, SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo, SQLSMALLINT BufferLength, SQLSMALLINT *StringLength) {
  return Guarded([&]() -> int {
    // Reading diagnostics must not disturb the records being read, so neither this function nor
    // SQLGetDiagRec opens a frame here. The handle type is chosen at run time as well.
    return GetDiagField(HandleType, Handle, RecNumber, DiagIdentifier, DiagInfo, BufferLength,
                        StringLength);
  });
}

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber, SQLCHAR *Sqlstate, SQLINTEGER *NativeError, SQLCHAR *MessageText, SQLSMALLINT BufferLength, SQLSMALLINT *TextLength) {
  return Guarded([&]() -> int {
    return GetDiagRec(HandleType, Handle, RecNumber, Text(Sqlstate), NativeError, Text(MessageText),
                      BufferLength, TextLength);
  });
}

SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER BufferLength, SQLINTEGER *StringLength) {
  return Guarded([&]() -> int {
    (void)StringLength;
    // StringLength is not passed on, so the application's variable keeps its old value after the
    // call.
    return InFrame<EnvironmentRecord>(EnvironmentHandle, kEnvironment, kApiGetEnvAttr, true,
        [&](EnvironmentRecord* env) { GetEnvAttr(env, Attribute, Value, BufferLength); });
  });
}

SQLRETURN SQL_API SQLGetFunctions(SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId, SQLUSMALLINT *Supported) {
  return Guarded([&]() -> int {
    // Equivalent to OnConnection with the same id. Supported has no size argument: in ODBC one
    // element is enough for a single function, while SQL_API_ODBC3_ALL_FUNCTIONS needs an array of
    // 250.
    return InFrame<ConnectionRecord>(ConnectionHandle, kConnection, kApiGetFunctions, true,
        [&](ConnectionRecord* c) { GetFunctions(c, FunctionId, Supported); });
  });
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValue, SQLSMALLINT BufferLength, SQLSMALLINT *StringLength) {
  return Guarded([&]() -> int {
    return InFrame<ConnectionRecord>(ConnectionHandle, kConnection, kApiGetInfo, true,
        [&](ConnectionRecord* c) { GetInfo(c, InfoType, InfoValue, BufferLength, StringLength); });
  });
}

SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER, SQLINTEGER*) {
  // Neither the buffer size nor the length pointer reaches GetStmtAttr. Value must therefore be
  // large enough for the attribute asked for, and no length is reported back.
  return OnStatement(StatementHandle, kApiGetStmtAttr, true,
                     [&](StatementRecord* s) { GetStmtAttr(s, Attribute, Value); });
}

SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  // The type list comes back as a result set on this statement, like the results of the other
  // catalog functions, and is read with the normal fetch calls.
  return Guarded([&]() -> int { return CatalogTypeInfo(StatementHandle, DataType); });
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT hstmt) {
  return Guarded([&]() -> int { return MoreResults(hstmt); });
}

SQLRETURN SQL_API SQLNativeSql(SQLHDBC hdbc, SQLCHAR *szSqlStrIn, SQLINTEGER cbSqlStrIn, SQLCHAR *szSqlStr,
                               SQLINTEGER cbSqlStrMax, SQLINTEGER *pcbSqlStr) {
  return Guarded([&]() -> int {
    return NativeSql(hdbc, Text(szSqlStrIn), cbSqlStrIn, Text(szSqlStr), cbSqlStrMax, pcbSqlStr);
  });
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT hstmt, SQLSMALLINT *pcpar) {
  return OnStatement(hstmt, kApiNumParams, true, [&](StatementRecord* s) { NumParams(s, pcpar); });
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT *ColumnCount) {
  return OnStatement(StatementHandle, kApiNumResultCols, true,
                     [&](StatementRecord* s) { NumResultCols(s, ColumnCount); });
}

SQLRETURN SQL_API SQLParamData(SQLHSTMT StatementHandle, SQLPOINTER *Value) {
  // Part of the data-at-execution loop of ODBC: after SQL_NEED_DATA the application calls this to
  // learn which parameter is due, sends its value with SQLPutData, and calls it again until no
  // parameter is left.
  return Guarded([&]() -> int { return ParamData(StatementHandle, Value); });
}

SQLRETURN SQL_API SQLPrepare(SQLHSTMT StatementHandle, SQLCHAR *StatementText, SQLINTEGER TextLength) {
  return Guarded([&]() -> int { return PrepareStatement(StatementHandle, Text(StatementText), TextLength); });
}

SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT hstmt, SQLCHAR*, SQLSMALLINT, SQLCHAR *szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR *szTableName, SQLSMALLINT cbTableName) {
  return Guarded([&]() -> int {
    return CatalogPrimaryKeys(hstmt, Text(szSchemaName), cbSchemaName, Text(szTableName), cbTableName);
  });
}

SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT hstmt, SQLCHAR*, SQLSMALLINT, SQLCHAR *szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR *szProcName, SQLSMALLINT cbProcName, SQLCHAR *szColumnName, SQLSMALLINT cbColumnName) {
  return Guarded([&]() -> int {
    return CatalogProcedureColumns(hstmt, Text(szSchemaName), cbSchemaName, Text(szProcName), cbProcName,
                                   Text(szColumnName), cbColumnName);
  });
}

SQLRETURN SQL_API SQLProcedures(SQLHSTMT hstmt, SQLCHAR*, SQLSMALLINT, SQLCHAR *szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR *szProcName, SQLSMALLINT cbProcName) {
  return Guarded([&]() -> int {
    return CatalogProcedures(hstmt, Text(szSchemaName), cbSchemaName, Text(szProcName), cbProcName);
  });
}

SQLRETURN SQL_API SQLPutData(SQLHSTMT StatementHandle, SQLPOINTER Data, SQLLEN StrLen_or_Ind) {
  // The length comes by value and may be an indicator such as SQL_NULL_DATA, so Lengths is not
  // needed. A long value can arrive in pieces over several calls.
  return OnStatement(StatementHandle, kApiPutData, true,
                     [&](StatementRecord* s) { PutData(s, Data, StrLen_or_Ind); });
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT StatementHandle, SQLLEN *RowCount) {
  // Repeated here because the cast below does not go through Lengths, which holds the same
  // assertion.
  static_assert(sizeof(SQLLEN) == sizeof(int64_t));
  return OnStatement(StatementHandle, kApiRowCount, true, [&](StatementRecord* s) {
    // The qualification is required: the parameter RowCount hides the driver function of that
    // name, and an unqualified call would try to call the pointer.
    zuk::odbc::RowCount(s, reinterpret_cast<int64_t*>(RowCount));
  });
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER) {
  // The length of the value is dropped. For a string attribute the callee gets only the address as
  // a word, so it has to find the end of the text without a length from the application.
  return OnConnection(ConnectionHandle, kApiSetConnectAttr,
                      [&](ConnectionRecord* c) { SetConnectAttr(c, Attribute, Word(Value)); });
}

SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT StatementHandle, SQLCHAR *CursorName, SQLSMALLINT NameLength) {
  return OnStatement(StatementHandle, kApiSetCursorName, true, [&](StatementRecord* s) {
    SetCursorName(s, Text(CursorName), NameLength);
  });
}

SQLRETURN SQL_API SQLSetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER) {
  // As with connection attributes, the length argument is ignored and the value travels as a word.
  // FieldIdentifier decides whether it is a number or an address.
  return OnDescriptor(DescriptorHandle, kApiSetDescField,
                      [&](DescriptorRecord* d) { SetDescField(d, RecNumber, FieldIdentifier, Word(Value)); });
}

SQLRETURN SQL_API SQLSetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT Type, SQLSMALLINT SubType, SQLLEN Length, SQLSMALLINT Precision, SQLSMALLINT Scale, SQLPOINTER Data, SQLLEN *StringLength, SQLLEN *Indicator) {
  return OnDescriptor(DescriptorHandle, kApiSetDescRec, [&](DescriptorRecord* d) {
    // Data, StringLength and Indicator are separate addresses here, whereas SQLBindCol takes one
    // variable for both length and indicator. They are deferred fields in ODBC, so they must
    // outlive this call.
    SetDescRec(d, RecNumber, Type, SubType, Length, Precision, Scale, Data, Lengths(StringLength), Lengths(Indicator));
  });
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER StringLength) {
  return Guarded([&]() -> int {
    (void)StringLength;
    // The value is converted to a signed word, unlike the other setters, which use the unsigned
    // Word. (SQLPOINTER)3 arrives as 3, and a negative number keeps its sign.
    return InFrame<EnvironmentRecord>(EnvironmentHandle, kEnvironment, kApiSetEnvAttr, true,
        [&](EnvironmentRecord* env) { SetEnvAttr(env, Attribute, reinterpret_cast<intptr_t>(Value)); });
  });
}

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER) {
  return OnStatement(StatementHandle, kApiSetStmtAttr, true,
                     [&](StatementRecord* s) { SetStmtAttr(s, Attribute, Word(Value)); });
}

SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType, SQLCHAR*, SQLSMALLINT, SQLCHAR *SchemaName, SQLSMALLINT NameLength2, SQLCHAR *TableName, SQLSMALLINT NameLength3, SQLUSMALLINT Scope, SQLUSMALLINT Nullable) {
  return Guarded([&]() -> int {
    // IdentifierType, Scope and Nullable go on without a range check here; only the two names are
    // converted.
    return CatalogSpecialColumns(StatementHandle, IdentifierType, Text(SchemaName), NameLength2, Text(TableName),
                                 NameLength3, Scope, Nullable);
  });
}

SQLRETURN SQL_API SQLStatistics(SQLHSTMT StatementHandle, SQLCHAR*, SQLSMALLINT, SQLCHAR *SchemaName, SQLSMALLINT NameLength2, SQLCHAR *TableName, SQLSMALLINT NameLength3, SQLUSMALLINT Unique, SQLUSMALLINT Reserved) {
  return Guarded([&]() -> int {
    return CatalogStatistics(StatementHandle, Text(SchemaName), NameLength2, Text(TableName), NameLength3, Unique,
                             Reserved);
  });
}

SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT hstmt, SQLCHAR*, SQLSMALLINT, SQLCHAR *szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR *szTableName, SQLSMALLINT cbTableName) {
  return Guarded([&]() -> int {
    return CatalogTablePrivileges(hstmt, Text(szSchemaName), cbSchemaName, Text(szTableName), cbTableName);
  });
}

SQLRETURN SQL_API SQLTables(SQLHSTMT StatementHandle, SQLCHAR*, SQLSMALLINT, SQLCHAR *SchemaName, SQLSMALLINT NameLength2, SQLCHAR *TableName, SQLSMALLINT NameLength3, SQLCHAR *TableType, SQLSMALLINT NameLength4) {
  return Guarded([&]() -> int {
    // TableType is not a name pattern like the others: in ODBC it holds a list of types separated
    // by commas, such as 'TABLE','VIEW'. It is passed on unsplit with its own length.
    return CatalogTables(StatementHandle, Text(SchemaName), NameLength2, Text(TableName), NameLength3, Text(TableType),
                         NameLength4);
  });
}
}  // extern "C"
