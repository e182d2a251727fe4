// Statements against the real data server through the driver's own functions: row counts of
// DDL and DML, prepared queries and their descriptions, autocommit on and off, SQLEndTran on a
// connection and on an environment, the reset of statements after a transaction by the
// server's keep bits, escape clauses on their way to the server, and the server's SQLCODEs in
// script mode (the reply table).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "odbc/statement/escape.h"
#include "support/data_server.h"
#include "zuk_sqlcodec.h"

namespace zuk::odbc::test {

namespace {

using zuktest::TestServer;

// The pointer is meant for the full expression it appears in: callers pass temporaries such as a
// connection text built on the spot, which are destroyed when that expression ends, so the result
// must not be stored.
SQLCHAR* Sql(const std::string& text) { return Chars(text.c_str()); }

// One connected driver connection (or more) on a fresh server per test.
class ExecuteIt : public OdbcFixture {
 protected:
  void SetUp() override {
    OdbcFixture::SetUp();
    Reinitialise(ServerConfigText());
  }
  // Connections are ended before the fixture's members go. The servers live in servers_, which is
  // destroyed only after TearDown has returned, so the rollbacks and disconnects still have a
  // server to answer them. Return codes are ignored because a test may leave a connection without
  // work, or never connect it at all.
  void TearDown() override {
    // Work a test left open is rolled back first: a connection with work refuses to disconnect.
    for (SQLHDBC d : extra_) {
      SQLEndTran(SQL_HANDLE_DBC, d, SQL_ROLLBACK);
      SQLDisconnect(d);
      SQLFreeHandle(SQL_HANDLE_DBC, d);
    }
    // Unlike the extra connections, dbc_ is disconnected but not freed here, because it was not
    // allocated by this class.
    if (dbc_ != nullptr) {
      SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
      SQLDisconnect(dbc_);
    }
    OdbcFixture::TearDown();
  }
  // Servers are numbered in the order they start: the directory takes the count before the push,
  // so the first gets 0 and the second 1, the same numbers Server() and Connect() take.
  // ASSERT_TRUE needs a function returning void, so the server is fetched through Server() and not
  // returned.
  void StartServer(const std::string& script = {}) {
    servers_.push_back(std::make_unique<TestServer>(ServerDirectory("srv", static_cast<int>(servers_.size()))));
    ASSERT_TRUE(servers_.back()->Start(script));
  }
  // An index with no started server throws from at() rather than reading past the vector.
  TestServer& Server(size_t n = 0) { return *servers_.at(n); }

  // Connects, or fails the test at once.
  void Connect(SQLHDBC dbc, size_t server = 0) {
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, Sql(ServerConnectionText(Server(server))), SQL_NTS, nullptr, 0,
                                    nullptr, SQL_DRIVER_NOPROMPT);
    // The diagnostic is printed before the abort because the abort ends the whole test program,
    // not just this test, and leaves no other trace of the reason.
    if (!SQL_SUCCEEDED(rc)) {
      std::fprintf(stderr, "%s\n", DiagRec(SQL_HANDLE_DBC, dbc).text.c_str());
      std::abort();
    }
  }
  SQLHDBC SecondConnection(size_t server = 0) {
    SQLHDBC d = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &d), SQL_SUCCESS);
    // The handle is recorded before the connect, so TearDown owns it from here on and the caller
    // must not free it.
    extra_.push_back(d);
    Connect(d, server);
    return d;
  }
  // Without an argument the statement belongs to dbc_. Tests may leave it unfreed, since
  // SQLDisconnect in TearDown drops the statements of its connection.
  SQLHSTMT Statement(SQLHDBC dbc = nullptr) {
    SQLHSTMT s = nullptr;
    if (SQLAllocHandle(SQL_HANDLE_STMT, dbc != nullptr ? dbc : dbc_, &s) != SQL_SUCCESS) std::abort();
    return s;
  }
  static SQLRETURN Run(SQLHSTMT s, const std::string& text) { return SQLExecDirect(s, Sql(text), SQL_NTS); }
  static SQLLEN Rows(SQLHSTMT s) {
    // Starts at a value no test expects, so a call that reports success without writing the count
    // still fails the comparison.
    SQLLEN n = -7;
    EXPECT_EQ(SQLRowCount(s, &n), SQL_SUCCESS);
    return n;
  }
  // The handle is the address of the driver's own record, which lets tests read its state
  // directly. The record is gone once the handle is freed.
  static StatementRecord* Record(SQLHSTMT s) { return static_cast<StatementRecord*>(s); }

  // Held by pointer, so a reference from Server() stays valid when a later StartServer makes the
  // vector grow.
  std::vector<std::unique_ptr<TestServer>> servers_;
  std::vector<SQLHDBC> extra_;
};

// One statement handle runs everything in turn. That works without closing anything in between
// because neither DDL nor DML leaves a cursor open.
TEST_F(ExecuteIt, DdlAndDmlReportTheirRowCounts) {
  StartServer();
  Connect(dbc_);
  SQLHSTMT s = Statement();
  ASSERT_EQ(Run(s, "CREATE TABLE t (a INTEGER, b VARCHAR(20))"), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s).text;
  EXPECT_EQ(Rows(s), 0);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(Run(s, "INSERT INTO t VALUES (" + std::to_string(i) + ", 'x')"), SQL_SUCCESS)
        << DiagRec(SQL_HANDLE_STMT, s).text;
    EXPECT_EQ(Rows(s), 1);
  }
  // The table holds 1, 2 and 3 here: a >= 2 matches two rows, and the delete of 3 then leaves 1
  // and 2, so the later searches for 99 find nothing.
  EXPECT_EQ(Run(s, "UPDATE t SET b = 'y' WHERE a >= 2"), SQL_SUCCESS);
  EXPECT_EQ(Rows(s), 2);
  EXPECT_EQ(Run(s, "DELETE FROM t WHERE a = 3"), SQL_SUCCESS);
  EXPECT_EQ(Rows(s), 1);
  // A searched update that changes nothing is "no data"; a delete of nothing is not.
  EXPECT_EQ(Run(s, "UPDATE t SET b = 'z' WHERE a = 99"), SQL_NO_DATA);
  EXPECT_EQ(Rows(s), 0);
  EXPECT_EQ(Run(s, "DELETE FROM t WHERE a = 99"), SQL_SUCCESS);
  EXPECT_EQ(Rows(s), 0);
  // Statement states as these tests expect them: 1 nothing prepared, 2 prepared without a result
  // set, 3 prepared with one, 5 executed with no cursor open, 6 cursor open.
  EXPECT_EQ(Record(s)->h.state, 5);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(ExecuteIt, APreparedQueryIsDescribedAndOpensItsCursor) {
  StartServer();
  Connect(dbc_);
  SQLHSTMT s = Statement();
  ASSERT_EQ(Run(s, "CREATE TABLE people (id INTEGER NOT NULL, name VARCHAR(30), born DATE)"), SQL_SUCCESS);
  // The leading blanks and tab check that the kind of statement is recognised behind white space.
  ASSERT_EQ(SQLPrepare(s, Sql("  \tSELECT id, name, born FROM people WHERE id > 0"), SQL_NTS), SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_STMT, s).text;
  StatementRecord* r = Record(s);
  EXPECT_EQ(r->kind, kKindSelect);
  EXPECT_EQ(r->h.state, 3);
  EXPECT_EQ(r->sqlText, nullptr);  // the server holds the statement now
  SQLSMALLINT columns = 0;
  EXPECT_EQ(SQLNumResultCols(s, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 3);
  const auto* sqlda = static_cast<const SQLDA*>(r->resultSqlda);
  ASSERT_NE(sqlda, nullptr);
  // Asserted, not just expected, because the lines below index three entries of sqlvar.
  ASSERT_EQ(sqlda->sqld, 3);
  EXPECT_EQ(sqlda->sqlvar[0].sqltype, ZUK_SQLT_INTEGER);
  // Nullability is a flag on top of the type: id is NOT NULL and shows the bare type, while name
  // and born carry the flag.
  EXPECT_EQ(sqlda->sqlvar[1].sqltype, ZUK_SQLT_VARCHAR | ZUK_SQLT_NULLABLE);
  EXPECT_EQ(sqlda->sqlvar[1].sqllen, 30);
  EXPECT_EQ(sqlda->sqlvar[2].sqltype, ZUK_SQLT_DATE | ZUK_SQLT_NULLABLE);
  // The name is built from its data and length, so the check does not count on a terminating zero.
  EXPECT_EQ(std::string(sqlda->sqlvar[1].sqlname.data, sqlda->sqlvar[1].sqlname.length), "name");
  EXPECT_EQ(SQLExecute(s), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s).text;
  EXPECT_EQ(r->h.state, 6);
  EXPECT_EQ(r->endOfData, 1);  // the empty result came with the open
  // An open cursor refuses a new prepare and execute until it is closed.
  EXPECT_EQ(SQLPrepare(s, Sql("SELECT 1"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, s).state, "24000");
  EXPECT_EQ(SQLCloseCursor(s), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s).text;
  // Closing leads to 5, not back to 3: the statement counts as executed. With no cursor left, the
  // second close is refused with 24000, and the prepare that was refused above now goes through.
  EXPECT_EQ(r->h.state, 5);
  EXPECT_EQ(SQLCloseCursor(s), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, s).state, "24000");
  EXPECT_EQ(SQLPrepare(s, Sql("SELECT id FROM people"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(ExecuteIt, AFailedPrepareTellsTheServersCodeAndKeepsTheText) {
  StartServer();
  Connect(dbc_);
  SQLHSTMT s = Statement();
  EXPECT_EQ(SQLPrepare(s, Sql("SELECT * FROM missing_table"), SQL_NTS), SQL_ERROR);
  Diag d = DiagRec(SQL_HANDLE_STMT, s);
  EXPECT_EQ(d.state, "42S02");  // SQLCODE -204
  // The native code is the driver's own number; the server's SQLCODE shows up only in the text.
  EXPECT_EQ(d.native, 0x560030);
  EXPECT_NE(d.text.find("[Data Server]"), std::string::npos) << d.text;
  EXPECT_NE(d.text.find("SQLCODE -204"), std::string::npos) << d.text;
  // After a successful prepare this pointer is null; after a failed one the text stays. Keeping it
  // does not make the statement executable: the state is 1 and the execute below fails with a
  // different native code.
  EXPECT_NE(Record(s)->sqlText, nullptr);
  EXPECT_EQ(Record(s)->h.state, 1);
  EXPECT_EQ(SQLExecute(s), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, s).native, 0x560053);
}

TEST_F(ExecuteIt, AutocommitCommitsAfterEachStatementAndASecondConnectionSeesTheRow) {
  StartServer();
  Connect(dbc_);
  SQLHSTMT s = Statement();
  ASSERT_EQ(Run(s, "CREATE TABLE t (a INTEGER)"), SQL_SUCCESS);
  ASSERT_EQ(Run(s, "INSERT INTO t VALUES (7)"), SQL_SUCCESS);
  EXPECT_EQ(DbcRecord()->h.state, 4);  // committed: no work left
  std::vector<std::string> names = Server().Names();
  // Only the last three requests are compared, so whatever the connect and the CREATE TABLE sent
  // does not matter. The range needs at least three names, which the two statements before it
  // supply.
  std::vector<std::string> tail(names.end() - 3, names.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"PREPARE", "EXECUTE", "COMMIT"}));
  // A query under autocommit leaves no work and sends no commit.
  SQLHSTMT q = Statement();
  ASSERT_EQ(Run(q, "SELECT a FROM t"), SQL_SUCCESS);
  EXPECT_EQ(Server().Names().back(), "OPEN");
  EXPECT_EQ(DbcRecord()->h.state, 4);
  SQLHDBC other = SecondConnection();
  SQLHSTMT o = Statement(other);
  // The count of 1 is the proof of the commit: had the row not been visible to this connection,
  // the update would have returned SQL_NO_DATA.
  EXPECT_EQ(Run(o, "UPDATE t SET a = 8 WHERE a = 7"), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, o).text;
  EXPECT_EQ(Rows(o), 1);
}

TEST_F(ExecuteIt, WithoutAutocommitARollbackRemovesTheRow) {
  StartServer();
  Connect(dbc_);
  SQLHSTMT s = Statement();
  ASSERT_EQ(Run(s, "CREATE TABLE t (a INTEGER)"), SQL_SUCCESS);
  // Switched off only after the CREATE TABLE has been committed, so the rollback takes back the
  // insert alone and the table is still there for the second connection.
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  ASSERT_EQ(Run(s, "INSERT INTO t VALUES (7)"), SQL_SUCCESS);
  // Connection state 5 means work is open, 4 means connected with none.
  EXPECT_EQ(DbcRecord()->h.state, 5);
  EXPECT_NE(Server().Names().back(), "COMMIT");
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_SUCCESS) << DiagRec(SQL_HANDLE_DBC, dbc_).text;
  EXPECT_EQ(Server().Names().back(), "ROLLBACK");
  EXPECT_EQ(DbcRecord()->h.state, 4);
  // Nothing to end: no request goes out.
  size_t before = Server().Names().size();
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(Server().Names().size(), before);
  SQLHDBC other = SecondConnection();
  SQLHSTMT o = Statement(other);
  // SQL_NO_DATA and not an error: the table exists, the row does not.
  EXPECT_EQ(Run(o, "UPDATE t SET a = 8 WHERE a = 7"), SQL_NO_DATA);
}

TEST_F(ExecuteIt, EndTranChecksItsArguments) {
  StartServer();
  Connect(dbc_);
  SQLHSTMT s = Statement();
  // The handle itself is valid; it is the handle type that SQLEndTran does not take.
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_STMT, s, SQL_COMMIT), SQL_INVALID_HANDLE);
  // 2 is neither SQL_COMMIT (0) nor SQL_ROLLBACK (1).
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, 2), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc_).state, "HY012");
  // Allocated but never connected, to reach the 08003 case. It is not in extra_, so the test frees
  // it itself.
  SQLHDBC idle = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &idle), SQL_SUCCESS);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, idle, SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, idle).state, "08003");
  SQLFreeHandle(SQL_HANDLE_DBC, idle);
}

// Two connections with work, each on its own server (and database): one environment-level
// commit ends both.
TEST_F(ExecuteIt, AnEnvironmentLevelEndTranEndsEveryConnectionWithWork) {
  StartServer();
  StartServer();
  Connect(dbc_, 0);
  SQLHDBC second = SecondConnection(1);
  // Autocommit is set for each connection, after its table has been committed, so the insert is
  // the only work left open on either server.
  for (SQLHDBC d : {dbc_, second}) {
    SQLHSTMT s = Statement(d);
    ASSERT_EQ(Run(s, "CREATE TABLE t (a INTEGER)"), SQL_SUCCESS);
    ASSERT_EQ(SQLSetConnectAttr(d, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    ASSERT_EQ(Run(s, "INSERT INTO t VALUES (1)"), SQL_SUCCESS);
    EXPECT_EQ(static_cast<ConnectionRecord*>(d)->h.state, 5);
  }
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, env_, SQL_COMMIT), SQL_SUCCESS) << DiagRec(SQL_HANDLE_ENV, env_).text;
  for (size_t n : {0u, 1u}) EXPECT_EQ(Server(n).Names().back(), "COMMIT");
  EXPECT_EQ(DbcRecord()->h.state, 4);
  EXPECT_EQ(static_cast<ConnectionRecord*>(second)->h.state, 4);
  // The rows are there for a new connection to each server.
  for (size_t n : {0u, 1u}) {
    // A delete that counts one row shows that the insert on that server was committed and not
    // merely dropped from the connection's state.
    SQLHSTMT o = Statement(SecondConnection(n));
    EXPECT_EQ(Run(o, "DELETE FROM t WHERE a = 1"), SQL_SUCCESS);
    EXPECT_EQ(Rows(o), 1);
  }
}

// After the end of a transaction a statement keeps its preparation only where the server keeps
// prepared statements: 0x20 across both, 0x10 across a commit only.
TEST_F(ExecuteIt, TheEndOfATransactionResetsStatementsByTheServersKeepBits) {
  struct Case {
    uint64_t flags;
    SQLSMALLINT completion;
    bool kept;
  };
  // The low bits 0x03 are the same in each case; only the keep bits vary. 0x23 is 0x20 with them,
  // 0x13 is 0x10 with them, and 0x03 has neither, so nothing is kept there.
  const Case cases[] = {
      {0x23, SQL_COMMIT, true},  {0x23, SQL_ROLLBACK, true}, {0x13, SQL_COMMIT, true},
      {0x13, SQL_ROLLBACK, false}, {0x03, SQL_COMMIT, false}, {0x03, SQL_ROLLBACK, false},
  };
  StartServer();
  Connect(dbc_);
  SQLHSTMT ddl = Statement();
  ASSERT_EQ(Run(ddl, "CREATE TABLE t (a INTEGER)"), SQL_SUCCESS);
  ASSERT_EQ(Run(ddl, "INSERT INTO t VALUES (1)"), SQL_SUCCESS);
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  // The flags the server really granted are put back right after each SQLEndTran, so the altered
  // value governs only the reset of the statements and not the next round's requests.
  const uint64_t granted = DbcRecord()->serverOptionFlags;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << std::hex << c.flags << " completion " << c.completion);
    // One statement for each situation at the end of a transaction: a cursor open, prepared but
    // never executed, and executed.
    SQLHSTMT cursor = Statement(), prepared = Statement(), done = Statement();
    ASSERT_EQ(Run(cursor, "SELECT a FROM t"), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(prepared, Sql("INSERT INTO t VALUES (2)"), SQL_NTS), SQL_SUCCESS);
    // The row with 1 was committed before autocommit went off, so it survives the rollback rounds
    // and this update finds it each time. It also gives the connection work, without which
    // SQLEndTran would send nothing. The prepared insert is never executed and adds no rows.
    ASSERT_EQ(Run(done, "UPDATE t SET a = 1 WHERE a = 1"), SQL_SUCCESS);
    ASSERT_EQ(DbcRecord()->h.state, 5);
    DbcRecord()->serverOptionFlags = c.flags;
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, c.completion), SQL_SUCCESS) << DiagRec(SQL_HANDLE_DBC, dbc_).text;
    DbcRecord()->serverOptionFlags = granted;
    // A kept statement loses its cursor but not its preparation, so the one with the open cursor
    // lands on 5 like the executed one. A statement that is not kept falls back to 1 and must be
    // prepared again.
    EXPECT_EQ(Record(cursor)->h.state, c.kept ? 5 : 1);
    EXPECT_EQ(Record(prepared)->h.state, c.kept ? 2 : 1);
    EXPECT_EQ(Record(done)->h.state, c.kept ? 5 : 1);
    EXPECT_EQ(Record(cursor)->heldReply, nullptr);
    EXPECT_EQ(Record(cursor)->resultSqlda != nullptr, c.kept);
    for (SQLHSTMT s : {cursor, prepared, done}) EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
  }
}

TEST_F(ExecuteIt, EscapeClausesReachTheServerRewrittenAndQuotedTextUntouched) {
  StartServer();
  Connect(dbc_);
  SQLHSTMT s = Statement();
  ASSERT_EQ(Run(s, "CREATE TABLE d (day DATE, note VARCHAR(40))"), SQL_SUCCESS);
  // The first value is a real escape clause; the second is a string literal that only looks like
  // two of them, with doubled quotes inside to test where the literal ends.
  ASSERT_EQ(Run(s, "INSERT INTO d VALUES ({d '2009-01-31'}, '{d ''x''} and {fn ucase(y)}')"), SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_STMT, s).text;
  std::vector<std::string> inserts = Server().Record("INSERT INTO d");
  ASSERT_FALSE(inserts.empty());
  const std::string line = inserts.front();
  // The rewrite puts blanks in place of the escape's own characters: "{d " becomes three blanks
  // and "}" one, so the text keeps its length.
  EXPECT_NE(line.find("VALUES (   '2009-01-31' , '{d ''x''} and {fn ucase(y)}')"), std::string::npos) << line;
  ASSERT_EQ(Run(s, "SELECT {fn abs(-1)}, \"day\" FROM d WHERE note <> '}'"), SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_STMT, s).text;
  std::vector<std::string> queries = Server().Record("FROM d WHERE");
  ASSERT_FALSE(queries.empty());
  const std::string query = queries.front();
  // "{fn " becomes four blanks, which with the one after SELECT makes five. The backslashes belong
  // to the server's record, where the double quotes around day are escaped. The brace inside the
  // literal stays.
  EXPECT_NE(query.find("SELECT     abs(-1) , \\\"day\\\" FROM d WHERE note <> '}'"), std::string::npos) << query;
}

TEST_F(ExecuteIt, AnEightCharacterCursorNameTravelsWithThePrepareAndOpen) {
  StartServer();
  Connect(dbc_);
  SQLHSTMT s = Statement();
  // Set before the statement runs, because the PREPARE request already carries the name.
  ASSERT_EQ(SQLSetCursorName(s, Sql("CURSOR08"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(Run(s, "SELECT 1"), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s).text;
  std::vector<std::string> lines = Server().Record("\"name\":\"PREPARE\"");
  // Two lines are required before either is indexed: the PREPARE and the OPEN after it.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"cursor\":\"CURSOR08\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"statement\":\"S0\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"name\":\"OPEN\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"cursor\":\"CURSOR08\""), std::string::npos) << lines[1];
}

// ---- The reply table in script mode ------------------------------------------------------------

struct ReplyCase {
  const char* step;      // the script's answer to the execute
  SQLRETURN rc;
  const char* state;     // first record ("" none)
  // Not simply the SQLCODE: in the table below -12345 comes out as 12345, while -204 comes out as
  // 0x560030.
  SQLINTEGER native;
  const char* text;      // a piece of the first record's text ("" any)
  int records;
  int statementState;    // after the execute
};

class ReplyTable : public ExecuteIt, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTable, TheExecuteReplyBecomesItsRecords) {
  const ReplyCase& c = GetParam();
  // The script replaces only the server's answer to the execute. The prepare is answered normally,
  // so each case starts from a prepared statement.
  StartServer(std::string("execute ") + c.step + "\n");
  Connect(dbc_);
  SQLHSTMT s = Statement();
  // Prepared for real, executed by the script.
  ASSERT_EQ(SQLPrepare(s, Sql("CREATE TABLE t (a INTEGER)"), SQL_NTS), SQL_SUCCESS);
  SQLRETURN rc = SQLExecute(s);
  EXPECT_EQ(rc, c.rc);
  EXPECT_EQ(DiagCount(SQL_HANDLE_STMT, s), c.records);
  // With no records expected there is nothing to read, and the case's state, native code and text
  // go unchecked.
  if (c.records > 0) {
    Diag d = DiagRec(SQL_HANDLE_STMT, s);
    EXPECT_EQ(d.state, c.state);
    EXPECT_EQ(d.native, c.native);
    // An empty text is found at position 0 of any string, which is how "" comes to mean any text.
    EXPECT_NE(d.text.find(c.text), std::string::npos) << d.text;
  }
  // A failed execute returns the statement to 2, still prepared; success, information and no data
  // lead to 5.
  EXPECT_EQ(Record(s)->h.state, c.statementState);
}

// Further conditions after "more=" do not all become records: -204 with three more gives three in
// all, not four, and code 0 with W:20 and E:-5 gives one, with native code 20, and the execute
// still succeeds with information.
INSTANTIATE_TEST_SUITE_P(
    Sqlcodes, ReplyTable,
    ::testing::Values(
        ReplyCase{"sqlcode code=100", SQL_NO_DATA, "", 0, "", 0, 5},
        ReplyCase{"sqlcode code=-4911", SQL_ERROR, "HY008", 0x560054, "", 1, 2},
        ReplyCase{"sqlcode code=12345", SQL_ERROR, "HY000", 12345, "", 1, 2},
        ReplyCase{"sqlcode code=-12345", SQL_ERROR, "HY000", 12345, "", 1, 2},
        ReplyCase{"sqlcode code=-9999 detail=0x560077 ext=1,2", SQL_ERROR, "HY000", 0x560077,
                  "SQLEXT(x00000001,x00000002)", 1, 2},
        ReplyCase{"sqlcode code=-204 tokens=T1 more=E:-206:C1,W:12:C2,E:-407:C3", SQL_ERROR, "42S02", 0x560030,
                  "", 3, 2},
        ReplyCase{"sqlcode code=0 more=W:20:X,E:-5:Y", SQL_SUCCESS_WITH_INFO, "HY000", 20, "", 1, 5},
        ReplyCase{"sqlcode code=17", SQL_SUCCESS_WITH_INFO, "HY000", 0x560030, "", 1, 5}));

// The CREATE TABLE itself succeeds; it is the commit after it that the script refuses. The
// statement reports the error all the same, with the commit's record first and the 24000 record
// second.
TEST_F(ExecuteIt, AFailedAutocommitFailsTheExecuteWithTheConnectionsRecords) {
  StartServer("commit sqlcode code=-913 tokens=busy\n");
  Connect(dbc_);
  SQLHSTMT s = Statement();
  SQLRETURN rc = SQLExecDirect(s, Sql("CREATE TABLE t (a INTEGER)"), SQL_NTS);
  EXPECT_EQ(rc, SQL_ERROR);
  ASSERT_EQ(DiagCount(SQL_HANDLE_STMT, s), 2);
  Diag first = DiagRec(SQL_HANDLE_STMT, s, 1);
  EXPECT_EQ(first.state, "HY000");
  EXPECT_EQ(first.native, 0x560030);
  EXPECT_NE(first.text.find("SQLCODE -913"), std::string::npos) << first.text;
  Diag second = DiagRec(SQL_HANDLE_STMT, s, 2);
  EXPECT_EQ(second.state, "24000");
  EXPECT_EQ(second.native, 0x560024);
  // TearDown relies on this: its rollback ends the work so that the disconnect can go through.
  EXPECT_EQ(DbcRecord()->h.state, 5);  // the work is still there to end
}

}  // namespace

}  // namespace zuk::odbc::test
