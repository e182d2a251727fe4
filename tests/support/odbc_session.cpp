// The connected environment of the tests (see odbc_session.h).
#include "support/odbc_session.h"

#include "support/data_server.h"

namespace zuktest {

// Connections are opened and ended here in two styles: ConnectTo and DisconnectFrom answer with a
// bool and commit, while OpenSession and CloseSession answer with a gtest result and roll back.
// Handles are made in the order environment, connection, statement, and go in the reverse order.
// The caller owns them and must start them as null handles: a failed opening leaves what it
// already made in the caller's variables, where the closing call finds and frees it.
std::string DiagText(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT n) {
  // Zeroed, so both stay terminated strings when no record n exists; the result is then a single
  // space.
  SQLCHAR state[6] = {}, text[SQL_MAX_MESSAGE_LENGTH] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, h, n, state, &native, text, sizeof text, &length);
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

bool ConnectTo(const char* dsn, const char* user, const char* password, SQLHENV& env, SQLHDBC& dbc,
               std::string* why) {
  // The version must be set before a connection handle is asked for; the Driver Manager refuses
  // the allocation otherwise.
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS ||
      SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0) != SQL_SUCCESS ||
      SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) {
    *why = "no handles";
    return false;
  }
  // A connection made with a warning (SQL_SUCCESS_WITH_INFO) counts as made.
  if (!SQL_SUCCEEDED(SQLConnect(dbc, Sql(dsn), SQL_NTS, Sql(user), SQL_NTS, Sql(password), SQL_NTS))) {
    *why = DiagText(SQL_HANDLE_DBC, dbc);
    return false;
  }
  return true;
}

bool DisconnectFrom(SQLHENV& env, SQLHDBC& dbc) {
  bool ok = true;
  if (dbc != SQL_NULL_HDBC) {
    // SQLDisconnect fails while a transaction is open, so it is ended first.
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
    // The call stands left of &&, so each step runs even after an earlier one failed.
    ok = SQLDisconnect(dbc) == SQL_SUCCESS && ok;
    ok = SQLFreeHandle(SQL_HANDLE_DBC, dbc) == SQL_SUCCESS && ok;
    // The null handle makes a second call skip this part.
    dbc = SQL_NULL_HDBC;
  }
  if (env != SQL_NULL_HENV) {
    ok = SQLFreeHandle(SQL_HANDLE_ENV, env) == SQL_SUCCESS && ok;
    env = SQL_NULL_HENV;
  }
  return ok;
}

::testing::AssertionResult DriverConnect(SQLHDBC dbc, const std::string& text) {
  const SQLRETURN rc =
      SQLDriverConnect(dbc, nullptr, Sql(text), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (SQL_SUCCEEDED(rc)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "SQLDriverConnect: " << DiagText(SQL_HANDLE_DBC, dbc);
}

::testing::AssertionResult OpenSession(const char* dsn, SQLHENV& env, SQLHDBC& dbc, SQLHSTMT* stmt) {
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS)
    return ::testing::AssertionFailure() << "no environment";
  if (SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0) != SQL_SUCCESS)
    return ::testing::AssertionFailure() << "SQLSetEnvAttr: " << DiagText(SQL_HANDLE_ENV, env);
  if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS)
    return ::testing::AssertionFailure() << "no connection: " << DiagText(SQL_HANDLE_ENV, env);
  if (!SQL_SUCCEEDED(SQLConnect(dbc, Sql(dsn), SQL_NTS, Sql(kServerUser), SQL_NTS, Sql(kServerPassword), SQL_NTS)))
    return ::testing::AssertionFailure() << "SQLConnect: " << DiagText(SQL_HANDLE_DBC, dbc);
  // Comes last, because a statement can only be allocated on an open connection.
  if (stmt != nullptr && SQLAllocHandle(SQL_HANDLE_STMT, dbc, stmt) != SQL_SUCCESS)
    return ::testing::AssertionFailure() << "no statement: " << DiagText(SQL_HANDLE_DBC, dbc);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult CloseSession(SQLHENV& env, SQLHDBC& dbc) {
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  if (dbc != SQL_NULL_HDBC) {
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
    if (SQLDisconnect(dbc) != SQL_SUCCESS)
      result = ::testing::AssertionFailure() << "SQLDisconnect: " << DiagText(SQL_HANDLE_DBC, dbc);
    // "&& result" keeps the first failure's message; the handle is freed either way.
    if (SQLFreeHandle(SQL_HANDLE_DBC, dbc) != SQL_SUCCESS && result) result = ::testing::AssertionFailure() << "SQLFreeHandle of the connection";
    dbc = SQL_NULL_HDBC;
  }
  if (env != SQL_NULL_HENV) {
    if (SQLFreeHandle(SQL_HANDLE_ENV, env) != SQL_SUCCESS && result)
      result = ::testing::AssertionFailure() << "SQLFreeHandle of the environment";
    env = SQL_NULL_HENV;
  }
  return result;
}

}  // namespace zuktest
