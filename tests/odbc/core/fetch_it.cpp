// Fetching rows from the real data server through the driver's own functions: bound columns of
// several types, NULL values, the end of the data, a result of many blocks (each further block
// fetched through the handler), and the cursor functions around them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/core_fixture.h"
#include "exec_server.h"

namespace zuk::odbc::test {

namespace {

// Starts an ExecServer of its own for every test, connects to it by a connection string and leaves
// one allocated statement in s_, on which the test creates, fills and reads its tables. The order
// in SetUp matters: configuration first, then the server, whose location goes into the connection
// string, then the connection and last the statement. TearDown undoes the handles in reverse. The
// tests check the fetched values against the inserted ones and, for the large result, also the
// request names noted by server_.
class FetchIt : public OdbcFixture {
 protected:
  void SetUp() override {
    OdbcFixture::SetUp();
    Reinitialise(TestConfigText("SIGNON KEY = KRD58364\nSERVER CODEPAGE = IBM-37\nCLIENT CODEPAGE = IBM-819\n"));
    // The test's name is part of the path, so tests in the same directory do not share a server
    // location.
    server_ = std::make_unique<zuk::test::ExecServer>(TestDirectory() + "/fetch_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A fatal failure here skips the test body, but TearDown still runs, then with s_ null.
    ASSERT_TRUE(server_->Start());
    std::string text = "DSN=EXEC;UID=alice;PWD=wonder1and;PROTOCOL STRING=" + server_->location();
    // SQL_SUCCEEDED also accepts SQL_SUCCESS_WITH_INFO, so a connection that only posts a warning
    // counts as made.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, Chars(text.c_str()), SQL_NTS, nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT)));
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s_), SQL_SUCCESS);
  }
  void TearDown() override {
    // The statement goes before its connection. The server_ member is destroyed only with the
    // fixture object, after TearDown, so it still exists during the disconnect.
    SQLFreeHandle(SQL_HANDLE_STMT, s_);
    SQLDisconnect(dbc_);
    OdbcFixture::TearDown();
  }
  SQLRETURN Run(const char* text) { return SQLExecDirect(s_, Chars(text), SQL_NTS); }

  std::unique_ptr<zuk::test::ExecServer> server_;
  SQLHSTMT s_ = nullptr;
};

TEST_F(FetchIt, BoundColumnsReceiveEachRowAndTheEndIsNoData) {
  ASSERT_EQ(Run("CREATE TABLE p (id INTEGER, name VARCHAR(20), score DOUBLE, code CHAR(3), n SMALLINT)"),
            SQL_SUCCESS);
  ASSERT_EQ(Run("INSERT INTO p VALUES (1, 'Ada', 2.5, 'abc', 7)"), SQL_SUCCESS);
  ASSERT_EQ(Run("INSERT INTO p VALUES (2, NULL, -1e10, 'x', -3)"), SQL_SUCCESS);
  SQLINTEGER id = 0;
  char name[21] = {}, code[4] = {};
  double score = 0;
  SQLSMALLINT n = 0;
  SQLLEN idInd = 0, nameInd = 0, scoreInd = 0, codeInd = 0, nInd = 0;
  // These addresses are written by each later SQLFetch, so the variables have to live as long as
  // the bindings are used.
  ASSERT_EQ(SQLBindCol(s_, 1, SQL_C_LONG, &id, 0, &idInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s_, 2, SQL_C_CHAR, name, sizeof name, &nameInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s_, 3, SQL_C_DOUBLE, &score, 0, &scoreInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s_, 4, SQL_C_CHAR, code, sizeof code, &codeInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s_, 5, SQL_C_SSHORT, &n, 0, &nInd), SQL_SUCCESS);
  ASSERT_EQ(Run("SELECT id, name, score, code, n FROM p ORDER BY id"), SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_STMT, s_).text;
  ASSERT_EQ(SQLFetch(s_), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
  EXPECT_EQ(id, 1);
  EXPECT_STREQ(name, "Ada");
  EXPECT_EQ(nameInd, 3);
  EXPECT_DOUBLE_EQ(score, 2.5);
  EXPECT_STREQ(code, "abc");
  EXPECT_EQ(n, 7);
  ASSERT_EQ(SQLFetch(s_), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
  EXPECT_EQ(id, 2);
  // Row 2 has a NULL name: SQL_NULL_DATA replaces the length, and the buffer itself says nothing.
  EXPECT_EQ(nameInd, SQL_NULL_DATA);
  EXPECT_DOUBLE_EQ(score, -1e10);
  // The one-character value is filled with blanks to the column's width of 3.
  EXPECT_STREQ(code, "x  ");
  EXPECT_EQ(n, -3);
  EXPECT_EQ(SQLFetch(s_), SQL_NO_DATA);
  EXPECT_EQ(DiagCount(SQL_HANDLE_STMT, s_), 0);
  EXPECT_EQ(SQLCloseCursor(s_), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
  // The same call that returned SQL_NO_DATA on the open cursor is an error once the cursor is
  // closed.
  EXPECT_EQ(SQLFetch(s_), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, s_).state, "24000");
}

TEST_F(FetchIt, AResultOfManyBlocksIsFetchedToItsEnd) {
  ASSERT_EQ(Run("CREATE TABLE big (x INTEGER, t VARCHAR(40))"), SQL_SUCCESS);
  // Generates x from 1 to 3000 in the server, with one statement instead of 3000 inserts.
  ASSERT_EQ(Run("INSERT INTO big WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000) "
                "SELECT x, 'row number ' || x FROM c"),
            SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_STMT, s_).text;
  SQLINTEGER x = 0;
  char t[41] = {};
  SQLLEN xInd = 0, tInd = 0;
  ASSERT_EQ(SQLBindCol(s_, 1, SQL_C_LONG, &x, 0, &xInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s_, 2, SQL_C_CHAR, t, sizeof t, &tInd), SQL_SUCCESS);
  ASSERT_EQ(Run("SELECT x, t FROM big ORDER BY x"), SQL_SUCCESS);
  int rows = 0;
  SQLRETURN rc;
  while ((rc = SQLFetch(s_)) == SQL_SUCCESS) {
    ++rows;
    // The counter serves as the expected value: row 1 holds 1 and "row number 1", and so on to
    // 3000.
    ASSERT_EQ(x, rows);
    ASSERT_EQ(std::string(t), "row number " + std::to_string(rows));
  }
  // Tells a regular end from a loop that stopped on an error.
  EXPECT_EQ(rc, SQL_NO_DATA) << DiagRec(SQL_HANDLE_STMT, s_).text;
  EXPECT_EQ(rows, 3000);
  size_t fetches = 0;
  // Each comparison adds 0 or 1, so the sum is the number of FETCH requests.
  for (const std::string& name : server_->Names()) fetches += name == "FETCH";
  EXPECT_GT(fetches, 1u);  // the blocks after the first came through the handler
  EXPECT_EQ(SQLMoreResults(s_), SQL_NO_DATA);
}

TEST_F(FetchIt, FetchScrollTakesOnlyTheNextRow) {
  ASSERT_EQ(Run("CREATE TABLE one (a INTEGER)"), SQL_SUCCESS);
  ASSERT_EQ(Run("INSERT INTO one VALUES (5)"), SQL_SUCCESS);
  ASSERT_EQ(Run("SELECT a FROM one"), SQL_SUCCESS);
  // The orientation is checked with a row still unread, so the refusal cannot come from an empty
  // result.
  EXPECT_EQ(SQLFetchScroll(s_, SQL_FETCH_FIRST, 0), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, s_).state, "HYC00");
  EXPECT_EQ(SQLFetchScroll(s_, 99, 0), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, s_).state, "HY106");
  // No column is bound, so this fetch only advances the cursor over the single row.
  EXPECT_EQ(SQLFetchScroll(s_, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
  EXPECT_EQ(SQLFetchScroll(s_, SQL_FETCH_NEXT, 0), SQL_NO_DATA);
}

}  // namespace

}  // namespace zuk::odbc::test
