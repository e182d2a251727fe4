// Procedures with a result set, with the real data server: the CALL's execute delivers the
// output parameters, the describe that follows gives the result set's columns, and the rows
// come as from a query (bound columns, SQLGetData, blocks, streaming, SQLCloseCursor and
// SQLMoreResults in the middle); a procedure without a result set has no columns; the catalog
// functions list the result sets; a describe that does not describe the result set fails the
// execute with a clear diagnostic and leaves the statement prepared.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "support/data_server.h"

namespace zuk::odbc::test {

namespace {

constexpr char kCountTo[] = "{call ZUK.COUNT_TO(?, ?)}";

class CallResults : public ServerFixture {
 protected:
  void Connect(const std::string& script = {}, const std::string& more = {}) {
    ConnectToServer("callrs", script, more);
  }
  std::string State() { return DiagRec(SQL_HANDLE_STMT, s_).state; }
  std::string Text() { return DiagRec(SQL_HANDLE_STMT, s_).text; }

  // The two parameters of ZUK.COUNT_TO, LAST in and HOW_MANY out, as markers first, first + 1.
  void BindCountTo(SQLUSMALLINT first = 1) {
    ASSERT_EQ(SQLBindParameter(s_, first, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &last_, 0, &lastInd_),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s_, first + 1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &howMany_, 4,
                               &howManyInd_),
              SQL_SUCCESS);
  }
  // Fetches rows from..to of a COUNT_TO result: N bound, LABEL through SQLGetData.
  void FetchNumbers(int from, int to) {
    SQLINTEGER n = 0;
    SQLLEN nInd = 0;
    ASSERT_EQ(SQLBindCol(s_, 1, SQL_C_LONG, &n, 0, &nInd), SQL_SUCCESS);
    for (int k = from; k <= to; ++k) {
      ASSERT_EQ(SQLFetch(s_), SQL_SUCCESS) << k << ": " << Text();
      ASSERT_EQ(n, k);
      char label[24] = {};
      SQLLEN labelInd = 0;
      ASSERT_EQ(SQLGetData(s_, 2, SQL_C_CHAR, label, sizeof label, &labelInd), SQL_SUCCESS) << Text();
      ASSERT_EQ(std::string(label), "row " + std::to_string(k));
    }
  }
  // How many requests of a name the server saw from record line `from` on.
  size_t Requests(const std::string& name, size_t from = 0) {
    const std::vector<std::string> names = server_->Names();
    return static_cast<size_t>(
        std::count(names.begin() + static_cast<std::ptrdiff_t>(std::min(from, names.size())), names.end(), name));
  }
  size_t RecordLines() { return server_->Names().size(); }

  SQLINTEGER last_ = 0, howMany_ = -1;
  SQLLEN lastInd_ = 0, howManyInd_ = 0;
};

TEST_F(CallResults, ExecDirectDeliversTheOutputsDescribesTheResultSetAndFetchesItsRows) {
  Connect();
  BindCountTo();
  last_ = 4;
  const size_t from = RecordLines();
  ASSERT_EQ(SQLExecDirect(s_, Chars(kCountTo), SQL_NTS), SQL_SUCCESS) << Text();
  EXPECT_EQ(howMany_, 4);
  EXPECT_EQ(howManyInd_, 4);
  // The execute is followed by the describe; no rows have been asked for yet.
  const std::vector<std::string> names = server_->Names();
  EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(from), names.end()),
            (std::vector<std::string>{"PREPARE", "EXECUTE", "DESCRIBE"}));
  SQLSMALLINT columns = 0;
  ASSERT_EQ(SQLNumResultCols(s_, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 2);
  struct Described {
    const char* name;
    SQLSMALLINT type;
    SQLULEN size;
  };
  const Described want[] = {{"N", SQL_INTEGER, 10}, {"LABEL", SQL_VARCHAR, 20}};
  for (SQLUSMALLINT k = 1; k <= 2; ++k) {
    SQLCHAR name[32] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = -1;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(s_, k, name, sizeof name, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS)
        << Text();
    EXPECT_STREQ(reinterpret_cast<char*>(name), want[k - 1].name);
    EXPECT_EQ(type, want[k - 1].type) << k;
    EXPECT_EQ(size, want[k - 1].size) << k;
    EXPECT_EQ(nullable, SQL_NO_NULLS) << k;
  }
  SQLLEN count = -5;
  ASSERT_EQ(SQLRowCount(s_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
  FetchNumbers(1, 4);
  EXPECT_EQ(SQLFetch(s_), SQL_NO_DATA);
  EXPECT_EQ(SQLMoreResults(s_), SQL_NO_DATA);
  // The output parameter stays as the execute left it.
  EXPECT_EQ(howMany_, 4);
  EXPECT_EQ(SQLFetch(s_), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
}

// {?=call ...}: the return value is the call's SQLCODE; the parameters behind it and the
// result set are as without it.
TEST_F(CallResults, TheReturnValueOfTheEscapeFormIsTheCallsSqlcode) {
  Connect();
  SQLINTEGER returned = -7;
  SQLLEN returnedInd = 0;
  ASSERT_EQ(SQLBindParameter(s_, 1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &returned, 4, &returnedInd),
            SQL_SUCCESS);
  BindCountTo(2);
  last_ = 2;
  ASSERT_EQ(SQLExecDirect(s_, Chars("{?=call ZUK.COUNT_TO(?, ?)}"), SQL_NTS), SQL_SUCCESS) << Text();
  SQLSMALLINT params = 0;
  ASSERT_EQ(SQLNumParams(s_, &params), SQL_SUCCESS);
  EXPECT_EQ(params, 3);
  EXPECT_EQ(returned, 0);
  EXPECT_EQ(howMany_, 2);
  FetchNumbers(1, 2);
  EXPECT_EQ(SQLFetch(s_), SQL_NO_DATA);
}

// A prepared {call ...} executed again and again: every execute describes and opens the result
// anew, an empty result set is the end of the data at once, and a result closed in the middle
// starts from its first row at the next execute.
TEST_F(CallResults, PreparedCallExecutedAgainWithEmptyAndClosedResults) {
  Connect({}, "FETCH BUFFER SIZE = 512\n");
  ASSERT_EQ(SQLPrepare(s_, Chars("CALL ZUK.COUNT_TO(?, ?)"), SQL_NTS), SQL_SUCCESS) << Text();
  SQLSMALLINT columns = -1;
  ASSERT_EQ(SQLNumResultCols(s_, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 0);  // not known before the call
  BindCountTo();
  last_ = 3;
  ASSERT_EQ(SQLExecute(s_), SQL_SUCCESS) << Text();
  FetchNumbers(1, 3);
  EXPECT_EQ(SQLFetch(s_), SQL_NO_DATA);
  ASSERT_EQ(SQLCloseCursor(s_), SQL_SUCCESS) << Text();

  last_ = 0;
  ASSERT_EQ(SQLExecute(s_), SQL_SUCCESS) << Text();
  EXPECT_EQ(howMany_, 0);
  ASSERT_EQ(SQLNumResultCols(s_, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 2);
  EXPECT_EQ(SQLFetch(s_), SQL_NO_DATA) << Text();
  ASSERT_EQ(SQLCloseCursor(s_), SQL_SUCCESS);

  // Many small blocks: each further one a fetch request; closed in the middle.
  last_ = 400;
  ASSERT_EQ(SQLExecute(s_), SQL_SUCCESS) << Text();
  EXPECT_EQ(howMany_, 400);
  FetchNumbers(1, 150);
  EXPECT_GT(Requests("FETCH"), 5u);
  size_t from = RecordLines();
  ASSERT_EQ(SQLCloseCursor(s_), SQL_SUCCESS) << Text();
  EXPECT_EQ(Requests("CLOSE", from), 1u);
  EXPECT_EQ(SQLExecute(s_), SQL_SUCCESS) << Text();
  FetchNumbers(1, 20);
  // SQLMoreResults in the middle: the cursor is closed, there is no further result.
  from = RecordLines();
  EXPECT_EQ(SQLMoreResults(s_), SQL_NO_DATA);
  EXPECT_EQ(Requests("CLOSE", from), 1u);
  EXPECT_EQ(SQLFetch(s_), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  // SQLFreeStmt(SQL_CLOSE) in the middle, then the statement freed in the middle.
  ASSERT_EQ(SQLExecute(s_), SQL_SUCCESS) << Text();
  FetchNumbers(1, 2);
  EXPECT_EQ(SQLFreeStmt(s_, SQL_CLOSE), SQL_SUCCESS) << Text();
  ASSERT_EQ(SQLExecute(s_), SQL_SUCCESS) << Text();
  FetchNumbers(1, 2);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s_), SQL_SUCCESS);
  s_ = nullptr;
  // The connection goes on.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s_), SQL_SUCCESS);
  BindCountTo();
  last_ = 2;
  ASSERT_EQ(SQLExecDirect(s_, Chars(kCountTo), SQL_NTS), SQL_SUCCESS) << Text();
  FetchNumbers(1, 2);
  EXPECT_EQ(SQLFetch(s_), SQL_NO_DATA);
}

// A result set far larger than a block, streamed: every row arrives once and in order, with
// far fewer fetch requests than blocks.
TEST_F(CallResults, AStreamedResultSetArrivesCompleteAndInOrder) {
  Connect({}, "FETCH BUFFER SIZE = 131072\n");
  ASSERT_EQ(DbcRecord()->serverOptionFlags & 0x100, 0x100u);
  BindCountTo();
  last_ = 60000;
  const size_t from = RecordLines();
  ASSERT_EQ(SQLExecDirect(s_, Chars(kCountTo), SQL_NTS), SQL_SUCCESS) << Text();
  EXPECT_EQ(howMany_, 60000);
  FetchNumbers(1, 60000);
  EXPECT_EQ(SQLFetch(s_), SQL_NO_DATA) << Text();
  // A block holds more than a thousand rows (at most 60 blocks); one request asks for ten.
  EXPECT_GE(Requests("FETCH", from), 2u);
  EXPECT_LE(Requests("FETCH", from), 7u);
  ASSERT_EQ(SQLCloseCursor(s_), SQL_SUCCESS) << Text();
  // Closed in the middle of its stream, then executed again.
  ASSERT_EQ(SQLExecute(s_), SQL_SUCCESS) << Text();
  FetchNumbers(1, 5000);
  ASSERT_EQ(SQLCloseCursor(s_), SQL_SUCCESS) << Text();
  last_ = 3;
  ASSERT_EQ(SQLExecute(s_), SQL_SUCCESS) << Text();
  FetchNumbers(1, 3);
  EXPECT_EQ(SQLFetch(s_), SQL_NO_DATA) << Text();
  ASSERT_EQ(SQLCloseCursor(s_), SQL_SUCCESS) << Text();
  // Freed in the middle of its stream: the blocks on their way do not reach another statement.
  last_ = 60000;
  ASSERT_EQ(SQLExecute(s_), SQL_SUCCESS) << Text();
  FetchNumbers(1, 7000);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s_), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s_), SQL_SUCCESS);
  BindCountTo();
  last_ = 2;
  ASSERT_EQ(SQLExecDirect(s_, Chars(kCountTo), SQL_NTS), SQL_SUCCESS) << Text();
  FetchNumbers(1, 2);
  EXPECT_EQ(SQLFetch(s_), SQL_NO_DATA) << Text();
}

// ZUK.SERVER_INFO: its outputs and a result set of the catalog's tables; a procedure without a
// result set has no columns, sends no describe, and takes column bindings made before it runs.
TEST_F(CallResults, ServerInfoListsTheTablesAndAProcedureWithoutResultSetHasNoColumns) {
  Connect();
  ASSERT_EQ(SQLExecDirect(s_, Chars("CREATE TABLE callrs_seen (x INTEGER)"), SQL_NTS), SQL_SUCCESS) << Text();
  char version[24] = {};
  SQLSMALLINT release = 0;
  SQLLEN versionInd = 0, releaseInd = 0;
  ASSERT_EQ(SQLBindParameter(s_, 1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, version, sizeof version,
                             &versionInd),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s_, 2, SQL_PARAM_OUTPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, 0, &release, 0, &releaseInd),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(s_, Chars("CALL ZUK.SERVER_INFO(?, ?)"), SQL_NTS), SQL_SUCCESS) << Text();
  EXPECT_STREQ(version, "09.05.0000");
  EXPECT_EQ(release, 1);
  SQLSMALLINT columns = 0;
  ASSERT_EQ(SQLNumResultCols(s_, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 3);
  char creator[130] = {}, name[130] = {}, type[2] = {};
  SQLLEN ind[3] = {};
  ASSERT_EQ(SQLBindCol(s_, 1, SQL_C_CHAR, creator, sizeof creator, &ind[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s_, 2, SQL_C_CHAR, name, sizeof name, &ind[1]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s_, 3, SQL_C_CHAR, type, sizeof type, &ind[2]), SQL_SUCCESS);
  std::vector<std::string> tables;
  SQLRETURN rc;
  while ((rc = SQLFetch(s_)) == SQL_SUCCESS) tables.push_back(std::string(name) + ":" + type);
  EXPECT_EQ(rc, SQL_NO_DATA) << Text();
  EXPECT_NE(std::find(tables.begin(), tables.end(), "CALLRS_SEEN:T"), tables.end());
  EXPECT_NE(std::find(tables.begin(), tables.end(), "SYSTABLES:T"), tables.end());
  ASSERT_EQ(SQLCloseCursor(s_), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeStmt(s_, SQL_RESET_PARAMS), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeStmt(s_, SQL_UNBIND), SQL_SUCCESS);

  ASSERT_EQ(SQLPrepare(s_, Chars("CALL ZUK.ADD_INTEGERS(?, ?, ?)"), SQL_NTS), SQL_SUCCESS) << Text();
  SQLINTEGER values[3] = {40, 2, 0}, unused = 0;
  SQLLEN valueInd[3] = {}, unusedInd = 0;
  ASSERT_EQ(SQLBindCol(s_, 1, SQL_C_LONG, &unused, 0, &unusedInd), SQL_SUCCESS) << Text();
  for (SQLUSMALLINT k = 1; k <= 3; ++k) {
    ASSERT_EQ(SQLBindParameter(s_, k, k == 3 ? SQL_PARAM_OUTPUT : SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0,
                               &values[k - 1], 4, &valueInd[k - 1]),
              SQL_SUCCESS);
  }
  const size_t from = RecordLines();
  ASSERT_EQ(SQLExecute(s_), SQL_SUCCESS) << Text();
  EXPECT_EQ(values[2], 42);
  EXPECT_EQ(Requests("DESCRIBE", from), 0u);
  ASSERT_EQ(SQLNumResultCols(s_, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 0);
  EXPECT_EQ(SQLFetch(s_), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  EXPECT_EQ(SQLMoreResults(s_), SQL_NO_DATA);
}

// SQLProcedures counts the result sets; SQLProcedureColumns gives the directions of the
// parameters of the procedure with a result set.
TEST_F(CallResults, TheCatalogFunctionsListTheResultSetProcedure) {
  Connect();
  ASSERT_EQ(SQLProcedures(s_, nullptr, 0, Chars("ZUK"), SQL_NTS, Chars("%"), SQL_NTS), SQL_SUCCESS) << Text();
  char name[40] = {};
  SQLINTEGER resultSets = -1;
  SQLLEN nameInd = 0, setsInd = 0;
  ASSERT_EQ(SQLBindCol(s_, 3, SQL_C_CHAR, name, sizeof name, &nameInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s_, 6, SQL_C_LONG, &resultSets, 0, &setsInd), SQL_SUCCESS);
  std::vector<std::string> rows;
  while (SQLFetch(s_) == SQL_SUCCESS) rows.push_back(std::string(name) + ":" + std::to_string(resultSets));
  EXPECT_EQ(rows, (std::vector<std::string>{"ADD_INTEGERS:0", "COUNT_TO:1", "SERVER_INFO:1", "UPPER_TEXT:0"}));
  ASSERT_EQ(SQLCloseCursor(s_), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeStmt(s_, SQL_UNBIND), SQL_SUCCESS);

  ASSERT_EQ(SQLProcedureColumns(s_, nullptr, 0, nullptr, 0, Chars("COUNT_TO"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << Text();
  SQLSMALLINT columnType = -1, dataType = 0;
  ASSERT_EQ(SQLBindCol(s_, 4, SQL_C_CHAR, name, sizeof name, &nameInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s_, 5, SQL_C_SSHORT, &columnType, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s_, 6, SQL_C_SSHORT, &dataType, 0, nullptr), SQL_SUCCESS);
  rows.clear();
  while (SQLFetch(s_) == SQL_SUCCESS) {
    rows.push_back(std::string(name) + ":" + std::to_string(columnType) + ":" + std::to_string(dataType));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"LAST:" + std::to_string(SQL_PARAM_INPUT) + ":4",
                                            "HOW_MANY:" + std::to_string(SQL_PARAM_OUTPUT) + ":4"}));
}

// A describe after the CALL that does not describe the result set: each fails the execute with
// its diagnostic; the statement stays prepared (no cursor) and executes again once the server
// answers as it should.
struct DescribeFault {
  const char* step;
  const char* state;
  SQLINTEGER native;
};

TEST_F(CallResults, ADescribeThatDoesNotDescribeTheResultSetFailsTheExecute) {
  const DescribeFault faults[] = {
      {"describe sqlcode code=0", "HY000", 0x56003D},       // no body
      {"describe noresult", "08S01", 0x56009A},             // no result description
      {"describe overcount", "08S01", 0x560099},            // a result block beyond its bytes
      {"describe nopart1", "HY000", 0x56003C},              // no part 1
      {"describe sqlcode code=-904 tokens=X", "HY000", 0x560030},  // the server's error
  };
  for (const DescribeFault& f : faults) {
    SCOPED_TRACE(f.step);
    if (s_ != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, s_);
    s_ = nullptr;
    // A failed request counts as work on the connection.
    SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    SQLDisconnect(dbc_);
    Connect(std::string(f.step) + "\n");
    ASSERT_EQ(SQLPrepare(s_, Chars(kCountTo), SQL_NTS), SQL_SUCCESS) << Text();
    BindCountTo();
    last_ = 3;
    howMany_ = -1;
    EXPECT_EQ(SQLExecute(s_), SQL_ERROR);
    const Diag d = DiagRec(SQL_HANDLE_STMT, s_);
    EXPECT_EQ(d.state, f.state) << d.text;
    EXPECT_EQ(d.native, f.native) << d.text;
    EXPECT_EQ(SQLFetch(s_), SQL_ERROR);
    EXPECT_EQ(State(), "24000");
    ASSERT_EQ(SQLExecute(s_), SQL_SUCCESS) << Text();
    FetchNumbers(1, 3);
    EXPECT_EQ(SQLFetch(s_), SQL_NO_DATA);
  }
}

}  // namespace

}  // namespace zuk::odbc::test
