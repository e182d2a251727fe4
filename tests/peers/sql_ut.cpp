// SQL through the data server's core as the driver sends it: prepare with its descriptions,
// execute with parameters and row counts, queries and their rows in every mapped type, the
// unit of work, array executes and the SQLCODEs of SQLite's failures.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "server_fixture.h"

namespace dlg {
namespace {

// Fixture whose tests start with a connected session. Its helpers build one request each, hand it
// to Request and give back the Reply, so a test reads SQLCODE, SQLCA counts, descriptions and rows
// from the answer. Statements stay known by the name given at the prepare: Execute must repeat
// that name, and a second prepare without a name reuses S1.
class SqlTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
  }
  Reply Prepare(const std::string& sql, const std::string& name = "S1") {
    return Request(PrepareRequest(name, sql));
  }
  Reply Execute(const std::string& name, std::vector<std::vector<Arg>> sets = {}) {
    return Request(ExecuteRequest(name, std::move(sets)));
  }
  // For statements that only set the scene. The assertion ends this helper, not the test, so later
  // steps still run after a failed setup statement.
  void Simple(const std::string& sql) {
    const Reply r = Exec(sql);
    ASSERT_EQ(r.sqlcode(), 0) << sql;
  }
  // Prepares a query and opens its cursor: the open's reply.
  Reply Open(const std::string& sql) {
    // A refused prepare yields a default Reply and no open is sent, so the caller does not see the
    // prepare's own SQLCODE.
    if (Prepare(sql, "Q").sqlcode() != 0) return Reply{};
    return Request(OpenRequest("Q", "C"));
  }
  // Type 0 makes EndRequest(true), which commits; another value, 1 in these tests, rolls back.
  Reply EndWork(uint32_t type) { return Request(EndRequest(type == 0)); }
};

TEST_F(SqlTest, PrepareDescribesResultColumnsWithTheirMappedTypes) {
  Simple(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL, price DECIMAL(9,2), "
      "qty SMALLINT, ratio FLOAT, born DATE, at TIME, stamp TIMESTAMP, note TEXT, code CHAR(4), "
      "data BLOB, big BIGINT)");
  const Reply r = Prepare("SELECT id, name, price, qty, ratio, born, at, stamp, note, code, data, big, "
                          "count(*) AS n, 'x' || name FROM t");
  ASSERT_EQ(r.sqlcode(), 0);
  ASSERT_EQ(r.result.size(), 14u);
  // Pairs of SQL type and length, in select order. An odd type is nullable, so name, declared NOT
  // NULL, has 448 while the other VARCHAR has 449. A decimal packs precision and scale into the
  // length: DECIMAL(9,2) is 9 * 256 + 2 = 2306, and BIGINT is described as a decimal of 19 digits
  // and scale 0.
  const std::pair<uint16_t, uint16_t> want[] = {
      {497, 4},       {448, 20},   {485, 9 << 8 | 2}, {501, 2},    {481, 8},
      {385, 10},      {389, 8},    {393, 26},         {457, 32700}, {453, 4},
      {909, 32704},   {485, 19 << 8}, {497, 4},       {449, 254}};
  for (size_t i = 0; i < 14; ++i) {
    SCOPED_TRACE(r.result[i].name);
    EXPECT_EQ(r.result[i].type, want[i].first);
    EXPECT_EQ(r.result[i].len, want[i].second);
  }
  EXPECT_EQ(r.result[0].name, "id");
  EXPECT_EQ(r.result[12].name, "n");
  // After a prepare sqlerrd[2] holds the number of parameter markers, and this query has none.
  EXPECT_EQ(r.sqlcas[0].sqlerrd[2], 0);
}

TEST_F(SqlTest, ParametersAreDescribedFromInsertListsAndComparisons) {
  Simple("CREATE TABLE p (a INTEGER, b VARCHAR(12), c DECIMAL(5,1), d TEXT)");
  // The expected pairs follow the order of the markers, not of the table. The list (b, a) gives
  // VARCHAR(12) before INTEGER; in the second insert the literal 'x' uses up column b, so the
  // second marker belongs to c, DECIMAL(5,1), with length 5 * 256 + 1 = 1281. A marker with no
  // column to compare with falls back to 457 and 32700.
  struct Case {
    const char* sql;
    std::vector<std::pair<uint16_t, uint16_t>> params;
  } cases[] = {
      {"INSERT INTO p (b, a) VALUES (?, ?)", {{449, 12}, {497, 4}}},
      {"INSERT INTO p VALUES (?, 'x', ?, ?)", {{497, 4}, {485, 5 << 8 | 1}, {457, 32700}}},
      {"SELECT * FROM p WHERE a = ? AND ? < c AND b LIKE ?", {{497, 4}, {485, 5 << 8 | 1}, {449, 12}}},
      {"UPDATE p SET b = ? WHERE a BETWEEN ? AND ?", {{449, 12}, {497, 4}, {497, 4}}},
      {"SELECT * FROM p x WHERE x.a IN (?, ?)", {{497, 4}, {497, 4}}},
      {"SELECT ? + 1 FROM p", {{457, 32700}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const Reply r = Prepare(c.sql);
    ASSERT_EQ(r.sqlcode(), 0);
    EXPECT_EQ(r.sqlcas[0].sqlerrd[2], static_cast<int32_t>(c.params.size()));
    // Asserted, as the loop below would otherwise index past the end of a shorter reply.
    ASSERT_EQ(r.params.size(), c.params.size());
    for (size_t i = 0; i < c.params.size(); ++i) {
      EXPECT_EQ(r.params[i].type, c.params[i].first) << i;
      EXPECT_EQ(r.params[i].len, c.params[i].second) << i;
    }
  }
}

TEST_F(SqlTest, RowsComeBackInEveryMappedType) {
  Simple(
      "CREATE TABLE t (id INTEGER, name VARCHAR(20), price DECIMAL(9,2), qty SMALLINT, "
      "ratio FLOAT, born DATE, code CHAR(4), data BLOB, note TEXT)");
  ASSERT_EQ(Prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, x'00ff10', ?)", "INS").sqlcode(), 0);
  // Eight values for nine columns, because the blob is a literal in the statement. The packed
  // bytes 00 12 34 5D are the digits 0012345 and the sign D for minus, which at scale 2 is
  // -123.45.
  const Reply ins = Execute("INS", {{IntArg(-7), CharArg(nls_, "M\xFCller"),
                                     PackedArg({0x00, 0x12, 0x34, 0x5D}, 7, 2), SmallArg(-2),
                                     FloatArg(1.5), CharArg(nls_, "2009-01-31"), CharArg(nls_, "ab"),
                                     NullArg(457)}});
  ASSERT_EQ(ins.sqlcode(), 0);
  EXPECT_EQ(ins.sqlcas[0].sqlerrd[2], 1);
  const auto rows = Query("SELECT * FROM t");
  ASSERT_EQ(rows.size(), 1u);
  const auto& r = rows[0];
  ASSERT_EQ(r.size(), 9u);
  EXPECT_EQ(IntOf(r[0]), -7);
  EXPECT_EQ(r[1].type, 449);
  // Six bytes, one for each character in the host code page; the same name takes seven in UTF-8.
  EXPECT_EQ(r[1].len, 6);
  EXPECT_EQ(TextOf(nls_, r[1]), "M\xFCller");
  // Nine digits and a sign fill ten half-bytes, so the four bytes sent come back as five with a
  // leading zero byte.
  EXPECT_EQ(r[2].raw, (Bytes{0x00, 0x00, 0x12, 0x34, 0x5D}));  // -123.45 as DECIMAL(9,2)
  // The SMALLINT arrives widened to four big-endian bytes with its sign extended, although a
  // prepare describes the type with length 2.
  EXPECT_EQ(r[3].raw, (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(FloatOf(r[4]), 1.5);
  EXPECT_EQ(FixedText(r[5]), "2009-01-31");
  // In EBCDIC 0x81 and 0x82 are a and b, and 0x40 is the blank.
  EXPECT_EQ(r[6].raw, (Bytes{0x81, 0x82, 0x40, 0x40}));  // CHAR(4) padded with blanks
  EXPECT_EQ(r[7].type, 909);
  EXPECT_EQ(r[7].raw, (Bytes{0x00, 0xFF, 0x10}));
  EXPECT_TRUE(r[8].null);
  // A null value is marked in its type: 0x2000 is set on top of the nullable 457.
  EXPECT_EQ(r[8].type, 457 | 0x2000);

  // The database holds UTF-8.
  ASSERT_EQ(EndWork(0).sqlcode(), 0);
  // A connection of its own sees only committed rows, hence the commit just before.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(ctx_.dbPath.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, price FROM t", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "M\xC3\xBCller");
  EXPECT_EQ(sqlite3_column_double(st, 1), -123.45);
  // The statement has to be finalized first, as sqlite3_close refuses a connection that still has
  // one.
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST_F(SqlTest, ExecuteCountsChangedRows) {
  Simple("CREATE TABLE c (a INTEGER)");
  Simple("INSERT INTO c VALUES (1), (2), (3)");
  const Reply up = Exec("UPDATE c SET a = a + 10 WHERE a > 1");
  EXPECT_EQ(up.sqlcode(), 0);
  // Of the values 1, 2 and 3 only 2 and 3 exceed 1, so two rows change.
  EXPECT_EQ(up.sqlcas[0].sqlerrd[2], 2);
  const Reply none = Exec("DELETE FROM c WHERE a = 99");
  // Matching no row is still SQLCODE 0 here; only the count of 0 shows it.
  EXPECT_EQ(none.sqlcode(), 0);
  EXPECT_EQ(none.sqlcas[0].sqlerrd[2], 0);
  EXPECT_EQ(Exec("CREATE INDEX ci ON c (a)").sqlcas[0].sqlerrd[2], 0);
}

TEST_F(SqlTest, ArrayExecuteRunsSetBySetAndStopsAtTheFirstFailure) {
  Simple("CREATE TABLE k (a INTEGER PRIMARY KEY, b VARCHAR(5))");
  ASSERT_EQ(Prepare("INSERT INTO k VALUES (?, ?)", "A").sqlcode(), 0);
  const Reply all = Execute("A", {{IntArg(1), CharArg(nls_, "one")},
                                  {IntArg(2), CharArg(nls_, "two")},
                                  {IntArg(3), NullArg(453)}});
  EXPECT_EQ(all.sqlcode(), 0);
  // For an array execute sqlerrd[0] is the number of sets tried and sqlerrd[2] the total of rows
  // changed.
  EXPECT_EQ(all.sqlcas[0].sqlerrd[0], 3);
  EXPECT_EQ(all.sqlcas[0].sqlerrd[2], 3);
  // Key 4 goes in, then key 1 is a duplicate and stops the run. The failing set counts as tried,
  // giving sqlerrd[0] = 2 with one changed row, and key 5 is never reached.
  const Reply bad = Execute("A", {{IntArg(4), CharArg(nls_, "four")},
                                  {IntArg(1), CharArg(nls_, "dup")},
                                  {IntArg(5), CharArg(nls_, "five")}});
  EXPECT_EQ(bad.sqlcode(), -803);
  EXPECT_EQ(bad.sqlcas[0].sqlerrd[0], 2);
  EXPECT_EQ(bad.sqlcas[0].sqlerrd[2], 1);
  // The set before the failure keeps its effect: keys 1, 2, 3 and 4 remain.
  EXPECT_EQ(Query("SELECT a FROM k ORDER BY a").size(), 4u);
}

// A statement with the SQLCODE and first token expected of it; a null token leaves the tokens
// unchecked.
struct ErrorCase {
  const char* sql;
  int32_t sqlcode;
  const char* token;
};

TEST_F(SqlTest, SqliteFailuresBecomeSqlcodesWithTokens) {
  // The key on a, the NOT NULL on b and the row with key 1 are what the duplicate, missing value
  // and existing table cases below run into.
  Simple("CREATE TABLE e (a INTEGER PRIMARY KEY, b VARCHAR(3) NOT NULL)");
  Simple("INSERT INTO e VALUES (1, 'x')");
  const ErrorCase cases[] = {
      {"SELECT * FROM nosuch", -204, "nosuch"},
      {"SELECT zz FROM e", -206, "zz"},
      {"SELEC a FROM e", -104, "SELEC"},
      {"SELECT a FROM e WHERE", -104, "END OF STATEMENT"},
      {"INSERT INTO e VALUES (1, 'y')", -803, "e.a"},
      {"INSERT INTO e (a) VALUES (2)", -407, "e.b"},
      {"CREATE TABLE e (z INTEGER)", -601, "e"},
      {"INSERT INTO e VALUES (3)", -117, nullptr},
      {"SELECT nofunc(a) FROM e", -440, "nofunc"},
      {"SELECT 1; SELECT 2", -104, "SELECT 2"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.sql);
    const Reply r = Exec(c.sql);
    EXPECT_EQ(r.sqlcode(), c.sqlcode);
    if (c.token != nullptr) {
      // Asserted before the first token is read, since indexing an empty list is undefined.
      ASSERT_FALSE(r.tokens(nls_).empty());
      EXPECT_EQ(r.tokens(nls_)[0], c.token);
    }
  }
}

TEST_F(SqlTest, UnknownStatementsAndCursorsAreRefused) {
  // An unprepared statement name gives -514 for execute and describe alike, while an unknown
  // cursor gives -501 with its name as the token.
  EXPECT_EQ(Execute("NOPE").sqlcode(), -514);
  EXPECT_EQ(Request(DescribeRequest("NOPE")).sqlcode(), -514);
  const Reply r = Request(FetchRequest("NOCUR"));
  EXPECT_EQ(r.sqlcode(), -501);
  EXPECT_EQ(r.tokens(nls_)[0], "NOCUR");
}

TEST_F(SqlTest, RollbackUndoesAndCommitPublishes) {
  Simple("CREATE TABLE w (a INTEGER)");
  // The table is committed first, so that the later rollback undoes the insert alone and the query
  // still finds the table.
  ASSERT_EQ(EndWork(0).sqlcode(), 0);
  Simple("INSERT INTO w VALUES (1)");
  ASSERT_EQ(EndWork(1).sqlcode(), 0);
  EXPECT_TRUE(Query("SELECT a FROM w").empty());
  Simple("INSERT INTO w VALUES (2)");
  // Not committed: another session does not see the row (and waits for no lock to read).
  {
    // The second session shares ctx_ and connects while the first holds an uncommitted insert; its
    // connect must still be answered with one message.
    zds::Session other(ctx_, 2, zds::ServerHop{7, 2});
    CollectingSink s2;
    other.handle(ConnectMessage(ConnectParams{}).data(), ConnectMessage(ConnectParams{}).size(), s2);
    ASSERT_EQ(s2.messages.size(), 1u);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(ctx_.dbPath.c_str(), &db), SQLITE_OK);
  // Each call prepares and finalizes its own statement, so no read stays open and the next count
  // sees what was committed in between.
  auto count = [&] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM w", -1, &st, nullptr);
    sqlite3_step(st);
    const int n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return n;
  };
  EXPECT_EQ(count(), 0);
  ASSERT_EQ(EndWork(0).sqlcode(), 0);
  // Only the row with value 2 is there, as the row with value 1 was rolled back.
  EXPECT_EQ(count(), 1);
  sqlite3_close(db);
}

TEST_F(SqlTest, EndingTheSessionRollsBackItsUnitOfWork) {
  Simple("CREATE TABLE u (a INTEGER)");
  // Without this commit the end of the session would undo the table too, and the last query would
  // fail instead of finding no rows.
  ASSERT_EQ(EndWork(0).sqlcode(), 0);
  Simple("INSERT INTO u VALUES (1)");
  session_->end();
  // The fresh session has to connect again, as SetUp did for the first.
  StartSession();
  ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
  EXPECT_TRUE(Query("SELECT a FROM u").empty());
}

TEST_F(SqlTest, CommitAndRollbackTextsEndTheUnitOfWork) {
  Simple("CREATE TABLE v (a INTEGER)");
  // The unit of work ends here through SQL text sent like other statements, not through the
  // EndRequest behind EndWork.
  Simple("COMMIT");
  Simple("INSERT INTO v VALUES (1)");
  Simple("ROLLBACK WORK");
  EXPECT_TRUE(Query("SELECT a FROM v").empty());
}

TEST_F(SqlTest, ValuesLongerThanTheirColumnAreCutWithAWarning) {
  Simple("CREATE TABLE l (s VARCHAR(3))");
  // SQLite does not enforce the declared length and stores all six characters, so the cut to three
  // happens when the row is read.
  Simple("INSERT INTO l VALUES ('abcdef')");
  const Reply r = Open("SELECT s FROM l");
  EXPECT_EQ(r.sqlcode(), 0);
  // The first warning flag says that some warning is set, the second that a string was truncated.
  EXPECT_EQ(r.sqlcas[0].sqlwarn[0], 'W');
  EXPECT_EQ(r.sqlcas[0].sqlwarn[1], 'W');
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(TextOf(nls_, r.rows[0][0]), "abc");
}

TEST_F(SqlTest, IntegerOverflowIsAnError) {
  Simple("CREATE TABLE o (a SMALLINT)");
  // SQLite accepts 70000 in a SMALLINT column, although the type ends at 32767; the error only
  // comes when the value is fetched for the open's reply.
  Simple("INSERT INTO o VALUES (70000)");
  const Reply r = Open("SELECT a FROM o");
  EXPECT_EQ(r.sqlcode(), -802);
  EXPECT_TRUE(r.endOfData());
}

TEST_F(SqlTest, DecimalTextAndFloatParametersKeepTheirValues) {
  Simple("CREATE TABLE d (a DECIMAL(12,2), f FLOAT)");
  ASSERT_EQ(Prepare("INSERT INTO d VALUES (?, ?)", "I").sqlcode(), 0);
  ASSERT_EQ(Execute("I", {{DecimalTextArg("1234567.89"), FloatArg(0.1)}}).sqlcode(), 0);
  const auto rows = Query("SELECT a, f FROM d");
  ASSERT_EQ(rows.size(), 1u);
  // Twelve digits and a sign are thirteen half-bytes, rounded up to seven bytes. The digits
  // 123456789 at scale 2 with the sign C are +1234567.89.
  EXPECT_EQ(rows[0][0].raw, (Bytes{0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9C}));
  EXPECT_EQ(FloatOf(rows[0][1]), 0.1);
}

// A CALL of a procedure with a result set: the prepare describes no result yet, the execute
// answers with the row of the parameters and row count -1, the describe gives the result
// set's columns, and the rows come with fetches of the cursor named at the prepare. Every
// call opens the result anew; a procedure without a result set answers with row count 0.
TEST_F(SqlTest, ACallWithAResultSetOpensItsCursorUnderThePreparesCursorName) {
  const Reply prepared = Request(PrepareRequest("P", "CALL ZUK.COUNT_TO(?, ?)", "PCUR"));
  ASSERT_EQ(prepared.sqlcode(), 0);
  EXPECT_EQ(prepared.params.size(), 2u);
  EXPECT_TRUE(prepared.result.empty());
  // The second round shows that executing again restarts the result: its rows must once more begin
  // at 1.
  for (int round = 0; round < 2; ++round) {
    const Reply called = Execute("P", {{IntArg(3), NullArg(497)}});
    ASSERT_EQ(called.sqlcode(), 0);
    // A count of -1 tells the caller that a result set is open, against 0 for the procedure
    // without one below.
    EXPECT_EQ(called.sqlcas[0].sqlerrd[2], -1);
    ASSERT_EQ(called.rows.size(), 1u);
    // The second parameter goes in as null and comes back as 3, equal to the number of rows
    // fetched later.
    EXPECT_EQ(IntOf(called.rows[0][1]), 3);
    const Reply described = Request(DescribeRequest("P"));
    ASSERT_EQ(described.sqlcode(), 0);
    ASSERT_EQ(described.result.size(), 2u);
    EXPECT_EQ(described.result[0].name, "N");
    EXPECT_EQ(described.result[0].type, 496);
    EXPECT_EQ(described.result[1].name, "LABEL");
    EXPECT_EQ(described.result[1].type, 448);
    EXPECT_EQ(described.result[1].len, 20);
    EXPECT_EQ(described.params.size(), 2u);
    const Reply rows = Request(FetchRequest("PCUR"));
    ASSERT_EQ(rows.sqlcode(), 0);
    ASSERT_EQ(rows.rows.size(), 3u);
    EXPECT_TRUE(rows.endOfData());
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(IntOf(rows.rows[k][0]), k + 1);
      EXPECT_EQ(TextOf(nls_, rows.rows[k][1]), "row " + std::to_string(k + 1));
    }
    // The fetch already reached the end of the data, yet an explicit close must still succeed.
    EXPECT_EQ(Request(CloseRequest("P", "PCUR")).sqlcode(), 0);
  }
  // Ended (this session's server closes a cursor at its end): no more rows; a CALL is never
  // opened as a query.
  EXPECT_EQ(Request(FetchRequest("PCUR")).sqlcode(), 100);
  EXPECT_EQ(Request(OpenRequest("P", "PCUR")).sqlcode(), -507);
  ASSERT_EQ(Request(PrepareRequest("A", "CALL ZUK.ADD_INTEGERS(?, ?, ?)")).sqlcode(), 0);
  const Reply added = Execute("A", {{IntArg(1), IntArg(2), NullArg(497)}});
  ASSERT_EQ(added.sqlcode(), 0);
  EXPECT_EQ(added.sqlcas[0].sqlerrd[2], 0);
  EXPECT_TRUE(Request(DescribeRequest("A")).result.empty());
}

}  // namespace
}  // namespace dlg
