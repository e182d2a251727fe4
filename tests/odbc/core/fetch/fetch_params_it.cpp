// Rows and parameters with the real data server through the driver's own functions: bound
// columns of several types, NULL values, the end of the data, a result of many blocks (each
// further block fetched through the handler), the cursor functions around them, and bound
// parameters of an execute, of an open and of an array execute.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "support/data_server.h"

namespace zuk::odbc::test {

namespace {

// Runs each test as one SQL conversation on a single statement handle: create a table, fill it,
// then read it back or inspect what was sent. The connection is opened in SetUp, after the base
// fixture has done its own, so a test body starts with s_ ready for Run. Results are judged from
// two sides: the bound buffers, indicators and diagnostics the application sees, and the record of
// requests kept by server_. Bindings stay on s_ between statements, so a test that reuses it for a
// different statement has to reset or replace them.
class ServerStatement : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    ConnectToServer("fetch");
  }
  SQLRETURN Run(const char* text) { return SQLExecDirect(s_, Chars(text), SQL_NTS); }
  // The record's lines of the execute requests.
  std::vector<std::string> Executes() {
    std::vector<std::string> lines;
    for (const std::string& line : server_->Record()) {
      // Matching on the name field keeps other requests out. Record order is kept, so back() is
      // the latest execute.
      if (line.find("\"name\":\"EXECUTE\"") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(ServerStatement, BoundColumnsReceiveEachRowAndTheEndIsNoData) {
  ASSERT_EQ(Run("CREATE TABLE p (id INTEGER, name VARCHAR(20), score DOUBLE, code CHAR(3), n SMALLINT)"),
            SQL_SUCCESS);
  ASSERT_EQ(Run("INSERT INTO p VALUES (1, 'Ada', 2.5, 'abc', 7)"), SQL_SUCCESS);
  ASSERT_EQ(Run("INSERT INTO p VALUES (2, NULL, -1e10, 'x', -3)"), SQL_SUCCESS);
  SQLINTEGER id = 0;
  // One byte more than the column width, for the terminator: 20 + 1 and 3 + 1.
  char name[21] = {}, code[4] = {};
  double score = 0;
  SQLSMALLINT n = 0;
  SQLLEN idInd = 0, nameInd = 0, scoreInd = 0, codeInd = 0, nInd = 0;
  // The columns are bound before the SELECT runs; the bindings belong to the statement and apply
  // to the cursor it opens later. Length 0 is enough for the fixed-size C types, while the
  // character columns need their buffer size.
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
  // The indicator holds the length without the terminator.
  EXPECT_EQ(nameInd, 3);
  EXPECT_DOUBLE_EQ(score, 2.5);
  EXPECT_STREQ(code, "abc");
  EXPECT_EQ(n, 7);
  ASSERT_EQ(SQLFetch(s_), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
  EXPECT_EQ(id, 2);
  // For NULL only the indicator counts, so the content of name is not checked here.
  EXPECT_EQ(nameInd, SQL_NULL_DATA);
  EXPECT_DOUBLE_EQ(score, -1e10);
  // CHAR(3) is blank padded: the inserted 'x' comes back as x and two blanks.
  EXPECT_STREQ(code, "x  ");
  EXPECT_EQ(n, -3);
  EXPECT_EQ(SQLFetch(s_), SQL_NO_DATA);
  // The end of the data is a return code, not an error, so it leaves no diagnostic record.
  EXPECT_EQ(DiagCount(SQL_HANDLE_STMT, s_), 0);
  // Reaching the end does not close the cursor, so this close still succeeds. Only after it does a
  // fetch fail with 24000, invalid cursor state.
  EXPECT_EQ(SQLCloseCursor(s_), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
  EXPECT_EQ(SQLFetch(s_), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, s_).state, "24000");
}

TEST_F(ServerStatement, AResultOfManyBlocksIsFetchedToItsEnd) {
  ASSERT_EQ(Run("CREATE TABLE big (x INTEGER, t VARCHAR(40))"), SQL_SUCCESS);
  // The recursion starts at 1 and adds a row while x < 3000, so the last step turns 2999 into 3000
  // and the table holds exactly 3000 rows.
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
  // Any code other than SQL_SUCCESS ends the loop, an error too, which is why rc is checked
  // afterwards.
  while ((rc = SQLFetch(s_)) == SQL_SUCCESS) {
    ++rows;
    // With ORDER BY x the nth row must hold n, so a row lost, repeated or swapped at a block
    // boundary fails at once.
    ASSERT_EQ(x, rows);
    ASSERT_EQ(std::string(t), "row number " + std::to_string(rows));
  }
  EXPECT_EQ(rc, SQL_NO_DATA) << DiagRec(SQL_HANDLE_STMT, s_).text;
  EXPECT_EQ(rows, 3000);
  size_t fetches = 0;
  for (const std::string& name : server_->Names()) fetches += name == "FETCH";
  EXPECT_GT(fetches, 1u);  // the blocks after the first came through the handler
  EXPECT_EQ(SQLMoreResults(s_), SQL_NO_DATA);
}

TEST_F(ServerStatement, FetchScrollTakesOnlyTheNextRow) {
  ASSERT_EQ(Run("CREATE TABLE one (a INTEGER)"), SQL_SUCCESS);
  ASSERT_EQ(Run("INSERT INTO one VALUES (5)"), SQL_SUCCESS);
  ASSERT_EQ(Run("SELECT a FROM one"), SQL_SUCCESS);
  // The two refusals differ: SQL_FETCH_FIRST is a valid orientation that is not supported (HYC00),
  // while 99 is no orientation at all (HY106).
  EXPECT_EQ(SQLFetchScroll(s_, SQL_FETCH_FIRST, 0), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, s_).state, "HYC00");
  EXPECT_EQ(SQLFetchScroll(s_, 99, 0), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, s_).state, "HY106");
  // The refused calls did not move the cursor: the single row is still there for the first
  // SQL_FETCH_NEXT, and the second finds the end.
  EXPECT_EQ(SQLFetchScroll(s_, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
  EXPECT_EQ(SQLFetchScroll(s_, SQL_FETCH_NEXT, 0), SQL_NO_DATA);
}

TEST_F(ServerStatement, BoundParametersTravelWithExecuteAndOpen) {
  ASSERT_EQ(Run("CREATE TABLE q (a INTEGER, b VARCHAR(20))"), SQL_SUCCESS);
  SQLINTEGER a = 0;
  char b[21] = {};
  SQLLEN aInd = 0, bInd = SQL_NTS;
  ASSERT_EQ(SQLPrepare(s_, Chars("INSERT INTO q VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
  SQLSMALLINT params = 0;
  EXPECT_EQ(SQLNumParams(s_, &params), SQL_SUCCESS);
  EXPECT_EQ(params, 2);
  // Unbound markers are refused before anything is sent.
  EXPECT_EQ(SQLExecute(s_), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, s_).state, "07002");
  // Binding stores the addresses of a and aInd; their values are read at execute time. The loop
  // below therefore changes the variables without binding again, and they must outlive every
  // execute.
  ASSERT_EQ(SQLBindParameter(s_, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &a, 0, &aInd), SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_STMT, s_).text;
  ASSERT_EQ(SQLBindParameter(s_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, b, sizeof b, &bInd),
            SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_STMT, s_).text;
  // Inserts (10, 'value 1'), (20, 'value 2') and (30, NULL).
  for (int i = 1; i <= 3; ++i) {
    a = i * 10;
    std::snprintf(b, sizeof b, "value %d", i);
    // In the third round the indicator overrides the buffer: b holds "value 3", yet NULL is sent.
    // SQL_NTS makes the driver find the length by the terminator.
    bInd = i == 3 ? SQL_NULL_DATA : SQL_NTS;
    ASSERT_EQ(SQLExecute(s_), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
    SQLLEN rows = 0;
    EXPECT_EQ(SQLRowCount(s_, &rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 1);
  }
  std::vector<std::string> executes = Executes();
  ASSERT_FALSE(executes.empty());
  // The outer list has one entry per parameter set and the inner one a value per marker, so the
  // last round shows as one set of 30 and null.
  EXPECT_NE(executes.back().find("\"args\":[[30,null]]"), std::string::npos) << executes.back();
  // Drops both INSERT bindings before the same statement is prepared with a query that has a
  // single marker.
  ASSERT_EQ(SQLFreeStmt(s_, SQL_RESET_PARAMS), SQL_SUCCESS);
  SQLINTEGER key = 20, got = 0;
  SQLLEN keyInd = 0, gotInd = 0;
  char text[21] = {};
  SQLLEN textInd = 0;
  ASSERT_EQ(SQLPrepare(s_, Chars("SELECT a, b FROM q WHERE a >= ? ORDER BY a"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s_, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &key, 0, &keyInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s_, 1, SQL_C_LONG, &got, 0, &gotInd), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
  ASSERT_EQ(SQLBindCol(s_, 2, SQL_C_CHAR, text, sizeof text, &textInd), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(s_), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
  // Taken before the first fetch, which could add a request of its own; at this point the last
  // record is the open with its argument.
  const std::string open = server_->Record().back();
  EXPECT_NE(open.find("\"args\":[[20]]"), std::string::npos) << open;
  ASSERT_EQ(SQLFetch(s_), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
  // The condition a >= 20 leaves out the row with 10, so the rows with 20 and 30 follow in that
  // order.
  EXPECT_EQ(got, 20);
  EXPECT_STREQ(text, "value 2");
  ASSERT_EQ(SQLFetch(s_), SQL_SUCCESS);
  EXPECT_EQ(got, 30);
  EXPECT_EQ(textInd, SQL_NULL_DATA);
  EXPECT_EQ(SQLFetch(s_), SQL_NO_DATA);
}

// Five parameter sets of which two are marked to be ignored: three rows go out and in.
TEST_F(ServerStatement, AnArrayExecuteSendsTheSetsNotIgnored) {
  ASSERT_EQ(Run("CREATE TABLE arr (a INTEGER)"), SQL_SUCCESS);
  SQLINTEGER values[5] = {1, 2, 3, 4, 5};
  SQLLEN inds[5] = {0, 0, 0, 0, 0};
  SQLUSMALLINT status[5] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED, SQL_PARAM_IGNORE,
                            SQL_PARAM_PROCEED};
  // The attribute is an integer passed in the pointer argument itself, not the address of one.
  ASSERT_EQ(SQLSetStmtAttr(s_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
  // The driver keeps the address of the array, so status has to stay alive until the execute.
  ASSERT_EQ(SQLSetStmtAttr(s_, SQL_ATTR_PARAM_OPERATION_PTR, status, 0), SQL_SUCCESS);
  // Values and indicators are bound as parallel arrays: set i takes values[i] and inds[i].
  ASSERT_EQ(SQLBindParameter(s_, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, values, 0, inds), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(s_, Chars("INSERT INTO arr VALUES (?)"), SQL_NTS), SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_STMT, s_).text;
  std::vector<std::string> executes = Executes();
  ASSERT_FALSE(executes.empty());
  const std::string line = executes.back();
  // Counts the sets sent, not the array size of 5: indexes 0, 2 and 4 proceed, which gives the
  // values 1, 3 and 5.
  EXPECT_NE(line.find("\"sets\":3"), std::string::npos) << line;
  EXPECT_NE(line.find("\"args\":[[1],[3],[5]]"), std::string::npos) << line;
  EXPECT_NE(line.find("\"csf48\":-1"), std::string::npos) << line;  // autocommit on
}

}  // namespace

}  // namespace zuk::odbc::test
