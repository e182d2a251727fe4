// Statement information through the driver's ODBC functions: cursor names read and set (the
// reserved prefix, lengths, names in use on the connection), the parameter and result column
// counts, the row count by state, and SQLCancel with nothing to cancel or during data at
// execution.
#include <cstring>
#include <string>
#include <thread>

#include "core/core_fixture.h"
#include "zuk_sqlcodec.h"

namespace zuk::odbc::test {
namespace {

// Checks statement functions by putting the statement record into a chosen state and comparing
// return codes, diagnostics and the record afterwards. Most tests write the state, kind and counts
// straight through S() instead of running SQL, so what they prove is how each function reacts to
// those fields. Some tests also allocate a second statement on the same connection, because cursor
// names must be unique there. TearDown releases that statement before the base fixture cleans up.
class StatementInfo : public StatementFixture {
 protected:
  void TearDown() override {
    FreeStatement(second_);
    StatementFixture::TearDown();
  }
  Diag Last() { return DiagRec(SQL_HANDLE_STMT, stmt_); }
  SQLRETURN SetName(const std::string& name, SQLSMALLINT length = SQL_NTS) {
    return SQLSetCursorName(stmt_, Chars(name.c_str()), length);
  }

  // Stays null unless a test allocates it; TearDown passes it to FreeStatement either way.
  SQLHSTMT second_ = nullptr;
};

TEST_F(StatementInfo, CursorNamesStartAsTheStatementNumberAndAreCutToTheBuffer) {
  char name[32] = {};
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLGetCursorName(stmt_, Chars(name), sizeof name, &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "SQLCUR0");
  EXPECT_EQ(length, 7);
  char small[4] = "zzz";
  // Four bytes hold "SQL" and the NUL. The full name has 7 characters, so the call with 8 below is
  // the smallest that succeeds without a warning.
  EXPECT_EQ(SQLGetCursorName(stmt_, Chars(small), sizeof small, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(small, "SQL");
  Diag d = Last();
  EXPECT_EQ(d.state, "01004");
  EXPECT_EQ(d.native, 0x560010);
  EXPECT_EQ(SQLGetCursorName(stmt_, Chars(name), 8, nullptr), SQL_SUCCESS);  // room for the NUL
  EXPECT_EQ(SQLGetCursorName(stmt_, Chars(name), -1, nullptr), SQL_ERROR);
  EXPECT_EQ(Last().state, "HY090");
}

TEST_F(StatementInfo, SettingACursorNameChecksItsFormAndTheStatementState) {
  struct Case {
    std::string name;
    SQLSMALLINT length;
    const char* state;
  } cases[] = {
      {"SQLCURX", SQL_NTS, "34000"},              // the reserved prefix
      {"SQLCU", SQL_NTS, ""},                      // too short to be reserved
      {"sqlcurx", SQL_NTS, ""},                    // the prefix compares as written
      {std::string(30, 'c'), SQL_NTS, ""},
      {std::string(31, 'c'), SQL_NTS, "34000"},
      {"abc", 0, "34000"},
      {"abc", -5, "HY090"},
      {"abcdef", 3, ""},                           // the length cuts the name
  };
  // The cases share one statement and run in order. An empty state means success, and also that no
  // diagnostic of the preceding failure is left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SetName(c.name, c.length), c.state[0] == '\0' ? SQL_SUCCESS : SQL_ERROR);
    EXPECT_EQ(Last().state, c.state);
  }
  // Only the last case can have stored this: "abcdef" cut to 3 characters. Both earlier cases that
  // pass "abc" are refused.
  EXPECT_STREQ(S()->cursorName, "abc");
  EXPECT_EQ(SQLSetCursorName(stmt_, nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(Last().state, "HY009");
  // An open cursor (state 6), or a query past its preparation, keeps its name.
  S()->h.state = 6;
  EXPECT_EQ(SetName("later"), SQL_ERROR);
  EXPECT_EQ(Last().state, "24000");
  S()->h.state = 3;
  S()->kind = 1;
  EXPECT_EQ(SetName("later"), SQL_ERROR);
  EXPECT_EQ(Last().native, 0x560023);
  // State 9 is refused as a sequence error, HY010, unlike the open cursor above with 24000.
  S()->h.state = 9;
  EXPECT_EQ(SetName("later"), SQL_ERROR);
  EXPECT_EQ(Last().state, "HY010");
}

TEST_F(StatementInfo, ACursorNameInUseOnTheConnectionIsRefused) {
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &second_), SQL_SUCCESS);
  ASSERT_EQ(SetName("ORDERS"), SQL_SUCCESS);
  EXPECT_EQ(SQLSetCursorName(second_, Chars("ORDERS"), SQL_NTS), SQL_ERROR);
  Diag d = DiagRec(SQL_HANDLE_STMT, second_);
  EXPECT_EQ(d.state, "3C000");
  EXPECT_EQ(d.native, 0x560027);
  // The refused call leaves the second statement with the name it got at allocation, numbered 1
  // after the first statement's 0.
  EXPECT_STREQ(static_cast<StatementRecord*>(second_)->cursorName, "SQLCUR1");
  // The statement may set its own name again.
  EXPECT_EQ(SetName("ORDERS"), SQL_SUCCESS);
}

TEST_F(StatementInfo, TwoStatementsSettingOneNameAtOnceNeverBothGetIt) {
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &second_), SQL_SUCCESS);
  for (int round = 0; round < 200; ++round) {
    // Both statements first move to names of their own. Otherwise the winner of the last round
    // would still hold RACE and could simply set it again, and there would be no contest.
    ASSERT_EQ(SetName("FIRST" + std::to_string(round)), SQL_SUCCESS);
    ASSERT_EQ(SQLSetCursorName(second_, Chars(("SECOND" + std::to_string(round)).c_str()), SQL_NTS),
              SQL_SUCCESS);
    SQLRETURN a = SQL_ERROR, b = SQL_ERROR;
    std::thread other([&] { b = SQLSetCursorName(second_, Chars("RACE"), SQL_NTS); });
    a = SetName("RACE");
    // b and the second statement's diagnostics may be read only after the join, since the other
    // thread writes them.
    other.join();
    // Both calls may fail in a round, so only a double success is an error. The loser is looked up
    // only when there is a winner.
    ASSERT_FALSE(a == SQL_SUCCESS && b == SQL_SUCCESS) << round;
    if (a == SQL_SUCCESS || b == SQL_SUCCESS) {
      const std::string loser = DiagRec(SQL_HANDLE_STMT, a == SQL_SUCCESS ? second_ : stmt_).state;
      EXPECT_TRUE(loser == "3C000" || loser == "HY013") << loser;
    }
  }
}

TEST_F(StatementInfo, CountsAnswerByState) {
  SQLLEN rows = 0;
  EXPECT_EQ(SQLRowCount(stmt_, &rows), SQL_ERROR);  // right after allocation
  EXPECT_EQ(Last().state, "HY010");
  // The same -1 is a valid answer with a cursor open, while the call right after allocation fails
  // whatever the count holds.
  S()->rowCount = -1;
  S()->h.state = 6;  // a cursor is open: an unknown count is -1
  EXPECT_EQ(SQLRowCount(stmt_, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, -1);
  S()->h.state = 2;
  S()->rowCount = 7;
  rows = 0;
  EXPECT_EQ(SQLRowCount(stmt_, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 7);

  SQLSMALLINT n = -1;
  S()->h.state = 1;
  S()->rowCount = -1;
  EXPECT_EQ(SQLNumResultCols(stmt_, &n), SQL_ERROR);
  EXPECT_EQ(Last().native, 0x560056);
  EXPECT_EQ(SQLNumParams(stmt_, &n), SQL_ERROR);
  EXPECT_EQ(Last().state, "HY010");
  // Without a result description the column count is 0 and still a success; the parameter count
  // comes from its own field.
  S()->h.state = 2;  // prepared, no result description
  S()->paramCount = 3;
  EXPECT_EQ(SQLNumResultCols(stmt_, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(SQLNumParams(stmt_, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 3);
  SQLDA result{};
  result.sqld = 4;
  // The record only borrows this local descriptor, whose sqld of 4 becomes the column count. It
  // must be detached before the test returns, or the teardown would see a pointer to a dead stack
  // object.
  S()->resultSqlda = &result;
  S()->h.state = 3;
  EXPECT_EQ(SQLNumResultCols(stmt_, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 4);
  // The descriptor is still attached here, so the refusal comes from the state alone. Its native
  // code differs from the one for state 1.
  S()->h.state = 9;
  EXPECT_EQ(SQLNumResultCols(stmt_, &n), SQL_ERROR);
  EXPECT_EQ(Last().native, 0x560057);
  EXPECT_EQ(SQLNumParams(stmt_, &n), SQL_ERROR);
  S()->resultSqlda = nullptr;
}

TEST_F(StatementInfo, CancelWithNothingPendingKeepsTheDiagnostics) {
  // Fails because the statement was only just allocated, which leaves an HY010 record. SQLCancel
  // then succeeds without clearing it and without changing the state.
  EXPECT_EQ(SQLRowCount(stmt_, nullptr), SQL_ERROR);
  EXPECT_EQ(SQLCancel(stmt_), SQL_SUCCESS);
  EXPECT_EQ(Last().state, "HY010");
  EXPECT_EQ(S()->h.state, 1);
}

TEST_F(StatementInfo, CancelDuringDataAtExecutionReturnsToThePreparedState) {
  // Each pair is the statement kind and the state that cancelling must restore: kind 1 goes back
  // to 3, kind 2 to 2.
  for (auto [kind, prepared] : {std::pair{1, 3}, std::pair{2, 2}}) {
    S()->kind = static_cast<uint8_t>(kind);
    S()->h.state = 9;
    EXPECT_EQ(SQLCancel(stmt_), SQL_SUCCESS);
    EXPECT_EQ(S()->h.state, prepared);
  }
}

}  // namespace
}  // namespace zuk::odbc::test
