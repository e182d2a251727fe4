// Statements through unixODBC's Driver Manager against the real data server: the driver is
// registered in an odbcinst.ini of the test's own folder, the data source points at a server on
// a free loopback port. DDL and DML with their row counts, a prepared query's column count,
// autocommit on (a commit after each statement, seen from a second connection) and off (a
// rollback through SQLEndTran), SQLNativeSql, and a CALL whose result set the manager lets the
// application fetch as a cursor.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/data_server.h"
#include "support/odbc_session.h"
#include "support/odbc_settings.h"

namespace {

namespace fs = std::filesystem;


using zuktest::Sql;

// Runs SQL through the Driver Manager against one server that lives as long as the suite, while
// each test gets a new environment and a first connection in dbc_. Tests drive plain ODBC calls
// and compare return codes, row counts and fetched values; through server_ they can also read
// which requests reached the server. Connection() records each handle in dbcs_, from which
// TearDown ends them before it frees the environment. Since the server outlives a single test, a
// test that creates a table also drops it.
class DmStatements : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A failed start returns from here, so server_ stays null. The second argument is the data
    // source name, which must match the one Connection() passes to SQLConnect.
    ASSERT_TRUE(suite_.Start("zuk_odbc_dm_exec_", "ZUKEXEC"));
    dir_ = suite_.dir;
    server_ = suite_.server;
  }
  static void TearDownTestSuite() { suite_.Stop(); }

  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    // The version must be set before a connection handle is allocated, or the manager refuses the
    // allocation. The number travels in the pointer argument itself.
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    dbc_ = Connection();
  }
  void TearDown() override {
    // The rollback comes first because SQLDisconnect is refused while a transaction is open, as it
    // can be after a test that turned autocommit off. Its result is not checked. SQLDisconnect
    // also frees the statements still allocated on the connection, so tests need not free theirs.
    for (SQLHDBC d : dbcs_) {
      SQLEndTran(SQL_HANDLE_DBC, d, SQL_ROLLBACK);
      EXPECT_EQ(SQLDisconnect(d), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, d);
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, d), SQL_SUCCESS);
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
  }

  // Uses EXPECT, since a gtest ASSERT cannot return from a function with a result. The handle is
  // therefore recorded and returned even when the connect failed, and TearDown still sees it.
  SQLHDBC Connection() {
    SQLHDBC d = SQL_NULL_HDBC;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &d), SQL_SUCCESS);
    SQLRETURN rc = SQLConnect(d, Sql("ZUKEXEC"), SQL_NTS, Sql(zuktest::kServerUser), SQL_NTS,
                              Sql(zuktest::kServerPassword), SQL_NTS);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_DBC, d);
    dbcs_.push_back(d);
    return d;
  }
  SQLHSTMT Statement(SQLHDBC d) {
    SQLHSTMT s = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, d, &s), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, d);
    return s;
  }
  static std::string Diag(SQLSMALLINT type, SQLHANDLE h) { return zuktest::DiagText(type, h); }
  static SQLLEN Rows(SQLHSTMT s) {
    // A count that cannot be a real one, so that an output left unwritten does not pass for a row
    // count.
    SQLLEN n = -7;
    EXPECT_EQ(SQLRowCount(s, &n), SQL_SUCCESS);
    return n;
  }

  static zuktest::SuiteServer suite_;
  static fs::path dir_;
  static zuktest::TestServer* server_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  // Holds dbc_ too. TearDown frees each handle in it, so a test must not free a connection itself.
  std::vector<SQLHDBC> dbcs_;
};

zuktest::SuiteServer DmStatements::suite_;
fs::path DmStatements::dir_;
zuktest::TestServer* DmStatements::server_ = nullptr;

// One statement handle serves the whole sequence. The three inserts report 1 row each, a < 3 then
// matches the rows 1 and 2, and the DELETE without a condition counts all 3.
TEST_F(DmStatements, DdlAndDmlWithTheirRowCounts) {
  SQLHSTMT s = Statement(dbc_);
  ASSERT_EQ(SQLExecDirect(s, Sql("CREATE TABLE counts (a INTEGER, b VARCHAR(10))"), SQL_NTS), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, s);
  for (const char* text : {"INSERT INTO counts VALUES (1, 'a')", "INSERT INTO counts VALUES (2, 'b')",
                           "INSERT INTO counts VALUES (3, 'c')"}) {
    ASSERT_EQ(SQLExecDirect(s, Sql(text), SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(Rows(s), 1);
  }
  // The UPDATE goes through SQLPrepare and SQLExecute, so that the row count is checked on this
  // path as well as after SQLExecDirect.
  ASSERT_EQ(SQLPrepare(s, Sql("UPDATE counts SET b = 'x' WHERE a < 3"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
  EXPECT_EQ(Rows(s), 2);
  ASSERT_EQ(SQLExecDirect(s, Sql("DELETE FROM counts"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Rows(s), 3);
  // The table is empty by now. ODBC 3 reports an update that touched no row as SQL_NO_DATA instead
  // of SQL_SUCCESS.
  EXPECT_EQ(SQLExecDirect(s, Sql("UPDATE counts SET b = 'y'"), SQL_NTS), SQL_NO_DATA);
  EXPECT_EQ(SQLExecDirect(s, Sql("DROP TABLE counts"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

// The column count and descriptions are asked for between SQLPrepare and SQLExecute, so they have
// to be known without running the query. The fourth column is an expression, which counts like a
// table column.
TEST_F(DmStatements, APreparedQueryTellsItsColumns) {
  SQLHSTMT s = Statement(dbc_);
  ASSERT_EQ(SQLExecDirect(s, Sql("CREATE TABLE cols (a INTEGER, b VARCHAR(10), c DATE)"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(s, Sql("SELECT a, b, c, a + 1 FROM cols"), SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
  SQLSMALLINT n = 0;
  EXPECT_EQ(SQLNumResultCols(s, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 4);
  // The descriptions the prepare reply brought.
  SQLCHAR name[32] = {};
  // The -1 is not one of ODBC's nullability values, so an unwritten output would fail the check
  // below.
  SQLSMALLINT nameLength = 0, type = 0, digits = -1, nullable = -1;
  SQLULEN size = 0;
  ASSERT_EQ(SQLDescribeCol(s, 2, name, sizeof name, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, s);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "b");
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(nullable, SQL_NULLABLE);
  SQLLEN numeric = 0;
  // SQL_DESC_TYPE is a numeric attribute: the answer comes through the last argument, and the
  // character buffer stays null.
  ASSERT_EQ(SQLColAttribute(s, 1, SQL_DESC_TYPE, nullptr, 0, nullptr, &numeric), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, s);
  EXPECT_EQ(numeric, SQL_INTEGER);
  EXPECT_EQ(SQLExecute(s), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
  // The SELECT opened a cursor even though the table has no rows. It has to be closed before the
  // same handle can run the DROP.
  EXPECT_EQ(SQLCloseCursor(s), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
  EXPECT_EQ(SQLExecDirect(s, Sql("DROP TABLE cols"), SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
}

TEST_F(DmStatements, AutocommitOnCommitsEachStatementAndOffLeavesItToEndTran) {
  SQLHSTMT s = Statement(dbc_);
  ASSERT_EQ(SQLExecDirect(s, Sql("CREATE TABLE work (a INTEGER)"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(s, Sql("INSERT INTO work VALUES (1)"), SQL_NTS), SQL_SUCCESS);
  // The record also holds earlier requests, so only its tail is compared. The size check keeps
  // names.end() - 3 inside the vector. The one INSERT accounts for all three names, the COMMIT
  // being the one autocommit adds.
  std::vector<std::string> names = server_->Names();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
            (std::vector<std::string>{"PREPARE", "EXECUTE", "COMMIT"}));
  SQLHDBC other = Connection();
  SQLHSTMT o = Statement(other);
  ASSERT_EQ(SQLExecDirect(o, Sql("UPDATE work SET a = 2 WHERE a = 1"), SQL_NTS), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, o);
  EXPECT_EQ(Rows(o), 1);  // the committed row is there for the second connection

  // Only dbc_ changes to manual commit; the second connection keeps autocommit, so its statements
  // go on committing by themselves.
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(s, Sql("INSERT INTO work VALUES (5)"), SQL_NTS), SQL_SUCCESS);
  // The last request is the EXECUTE itself: no COMMIT followed it, and the row waits for
  // SQLEndTran.
  EXPECT_EQ(server_->Names().back(), "EXECUTE");
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(server_->Names().back(), "ROLLBACK");
  EXPECT_EQ(SQLExecDirect(o, Sql("DELETE FROM work WHERE a = 5"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Rows(o), 0);  // rolled back
  // The rollback left the connection in manual commit, so this INSERT starts a new transaction.
  // Once that is committed, the other connection finds the row and deletes exactly 1.
  ASSERT_EQ(SQLExecDirect(s, Sql("INSERT INTO work VALUES (6)"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(SQLExecDirect(o, Sql("DELETE FROM work WHERE a = 6"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Rows(o), 1);
  // Dropped through the connection with autocommit on. On dbc_ the DROP would need its own
  // SQLEndTran, or the rollback in TearDown would undo it.
  EXPECT_EQ(SQLExecDirect(o, Sql("DROP TABLE work"), SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, o);
}

// The text is translated, not executed, so no table t is needed. The escape's marks turn into
// blanks one for one: "{d " becomes three spaces and "}" one, which keeps the length. The braces
// inside the quoted literal stay as they are.
TEST_F(DmStatements, NativeSqlRewritesEscapeClauses) {
  SQLCHAR out[80] = {};
  SQLINTEGER length = 0;
  ASSERT_EQ(SQLNativeSql(dbc_, Sql("SELECT * FROM t WHERE d = {d '2009-01-31'} AND n = '{d x}'"), SQL_NTS, out,
                         sizeof out, &length),
            SQL_SUCCESS)
      << Diag(SQL_HANDLE_DBC, dbc_);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "SELECT * FROM t WHERE d =    '2009-01-31'  AND n = '{d x}'");
}

// The manager takes a CALL with a result set for a statement with a cursor: its columns are
// described, its rows fetched, SQLMoreResults ends it; the output parameter is there at once.
TEST_F(DmStatements, ACallWithAResultSetIsFetchedLikeAQuery) {
  SQLHSTMT s = Statement(dbc_);
  SQLINTEGER last = 3, howMany = -1, n = 0;
  SQLLEN lastInd = 0, howManyInd = 0, nInd = 0;
  // Both parameters are bound by address: the driver reads last at each execution and writes
  // howMany, so the variables must outlive the calls.
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &last, 0, &lastInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &howMany, 4, &howManyInd),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(s, Sql("{call ZUK.COUNT_TO(?, ?)}"), SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
  EXPECT_EQ(howMany, 3);
  SQLSMALLINT columns = 0;
  ASSERT_EQ(SQLNumResultCols(s, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 2);
  SQLCHAR name[16] = {};
  SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  ASSERT_EQ(SQLDescribeCol(s, 2, name, sizeof name, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "LABEL");
  EXPECT_EQ(type, SQL_VARCHAR);
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, &n, 0, &nInd), SQL_SUCCESS);
  // Stops after two rows although howMany is 3, so that SQLMoreResults meets a result set that was
  // not read to its end.
  for (SQLINTEGER k = 1; k <= 2; ++k) {
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(n, k);
  }
  EXPECT_EQ(SQLMoreResults(s), SQL_NO_DATA);
  // The bindings are still in place, so changing the variable is enough to make the second call
  // return one row. This time the CALL is written without the escape braces.
  last = 1;
  ASSERT_EQ(SQLExecDirect(s, Sql("CALL ZUK.COUNT_TO(?, ?)"), SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
  // Reaching SQL_NO_DATA in SQLFetch leaves the cursor open, which is why closing it here
  // succeeds.
  EXPECT_EQ(SQLCloseCursor(s), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

}  // namespace
