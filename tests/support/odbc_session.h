// A connected environment for the tests that call the ODBC functions, whichever way they reach
// the driver (the Driver Manager, libzukdrv32.so, or the driver's sources built into the test):
// an ODBC 3 environment, a connection signed on as the test server's user and a statement, made
// and ended with the failing call's diagnostic in the test's message.
#ifndef ZUK_TESTS_SUPPORT_ODBC_SESSION_H
#define ZUK_TESTS_SUPPORT_ODBC_SESSION_H

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

namespace zuktest {

// A text as the ODBC functions take it.
inline SQLCHAR* Sql(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }
inline SQLCHAR* Sql(const std::string& text) { return Sql(text.c_str()); }

// The handle's n-th diagnostic record as "SQLSTATE text".
std::string DiagText(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT n = 1);

// An ODBC 3 environment and a connection to the data source; false, with the diagnostic of
// the failure in *why, when either cannot be had.
bool ConnectTo(const char* dsn, const char* user, const char* password, SQLHENV& env, SQLHDBC& dbc,
               std::string* why);
// Commits, disconnects and frees what ConnectTo made; false when one of the steps fails.
bool DisconnectFrom(SQLHENV& env, SQLHDBC& dbc);

// SQLDriverConnect without a prompt; the connection's diagnostic when it fails.
::testing::AssertionResult DriverConnect(SQLHDBC dbc, const std::string& text);

// An ODBC 3 environment, a connection to the data source as the test server's user and (when
// stmt is given) a statement on it; the failing step and its diagnostic when one fails.
::testing::AssertionResult OpenSession(const char* dsn, SQLHENV& env, SQLHDBC& dbc, SQLHSTMT* stmt = nullptr);
// Rolls back, disconnects and frees the connection and the environment (a statement goes with
// its connection); the failing step and its diagnostic when one fails.
::testing::AssertionResult CloseSession(SQLHENV& env, SQLHDBC& dbc);

// A test with an environment, a connection and a statement of its own (OpenSession makes
// them), closed at its end.
class SessionTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(CloseSession(env_, dbc_)); }

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

}  // namespace zuktest

#endif
