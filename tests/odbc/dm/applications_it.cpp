// What applications meet first, through unixODBC's Driver Manager against the real data
// server: an ODBC 3.80 application connecting, text and line feeds under the demonstration
// set-up's settings and under none (the database file read with sqlite3 itself), the server's
// error texts with every token in place, queries that do not begin with SELECT, a parameter
// bound as the driver describes it, an execute refused before it reached the server under
// autocommit, and decimal literals kept digit for digit.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/data_server.h"
#include "support/odbc_session.h"
#include "support/odbc_settings.h"

namespace {

namespace fs = std::filesystem;


using zuktest::Sql;

// Upper-case digits match what SQLite's hex() prints, so the two can be compared directly. The
// casts matter for bytes from 0x80 on, which would give a negative index where char is signed.
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

// How the driver converts text: the demonstration set-up's registry (ICU, UTF-8 on the
// client) or no code-page setting at all (the fixed tables).
enum class Text { kDemo, kNoSettings };

// All tests share one server and its database file, while each test has its own handles. Tables
// outlive the test that made them, so a new test needs table names that no other test uses.
class DmApplications : public ::testing::Test {
 protected:
  // Each test writes the registry file it needs before it opens an environment.
  static void SetUpTestSuite() {
    // On failure the ASSERT returns at once, and dir_ and server_ keep their empty values.
    ASSERT_TRUE(suite_.Start("zuk_odbc_dm_apps_", "ZUKAPPS"));
    dir_ = suite_.dir;
    server_ = suite_.server;
  }
  static void TearDownTestSuite() { suite_.Stop(); }

  // Close skips handles that are already null, so a test may close or release its own handles
  // first.
  void TearDown() override { Close(); }

  // The registry of the demonstration set-up, as scripts/main.sh writes it.
  static void DemoSettings() {
    // Two steps up from the driver's path: a driver at b/lib/d.so gives b.
    const std::string build = fs::path(zuktest::DriverPath()).parent_path().parent_path().string();
    const zuktest::RunResult r =
        zuktest::RunProgram({"/bin/bash", std::string(ZUK_SOURCE_DIR) + "/scripts/demo_registry.sh", build,
                             zuktest::kServerKey});
    ASSERT_EQ(r.status, 0) << r.err;
    // The previous test's settings are overwritten. The stream is a temporary and closes at the
    // end of this statement, so the file is complete before an environment is opened.
    std::ofstream(dir_ / "registry.reg", std::ios::trunc) << r.out;
  }
  static void PlainSettings() {
    zuktest::WriteClientKey(dir_ / "registry.reg", zuktest::InstallAndKeyValues(zuktest::kServerKey));
  }

  void Open(Text text = Text::kDemo, SQLINTEGER version = SQL_OV_ODBC3) {
    if (text == Text::kDemo) {
      DemoSettings();
    } else {
      PlainSettings();
    }
    // ODBC fixes this order: the version has to be set on the environment before a connection can
    // be allocated from it. If a step fails, the handles made so far stay in the members and
    // TearDown releases them.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(version)), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    const SQLRETURN rc = SQLConnect(dbc_, Sql("ZUKAPPS"), SQL_NTS, Sql(zuktest::kServerUser), SQL_NTS,
                                    Sql(zuktest::kServerPassword), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << zuktest::DiagText(SQL_HANDLE_DBC, dbc_);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }
  // Disconnects; the result of SQLDisconnect.
  SQLRETURN Close() {
    SQLRETURN rc = SQL_SUCCESS;
    // Handles go from child to parent: statement, connection, environment. Each member is then set
    // to null, so a second Close does nothing.
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = SQL_NULL_HSTMT;
    if (dbc_ != SQL_NULL_HDBC) {
      rc = SQLDisconnect(dbc_);
      // A transaction that is still open makes the disconnect fail. The rollback clears it for the
      // second try, but rc keeps the first answer, so a caller can still see that something was
      // left open.
      if (rc != SQL_SUCCESS) {
        SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
        SQLDisconnect(dbc_);
      }
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    dbc_ = SQL_NULL_HDBC;
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    env_ = SQL_NULL_HENV;
    return rc;
  }

  SQLRETURN Exec(const std::string& text) {
    // A cursor left open by an earlier query would make the next execute fail with a cursor state
    // error. Closing when none is open does no harm.
    SQLFreeStmt(stmt_, SQL_CLOSE);
    return SQLExecDirect(stmt_, Sql(text), SQL_NTS);
  }
  // The ASSERT ends only this helper: the test is marked as failed but goes on with its next line.
  void Run(const std::string& text) { ASSERT_TRUE(SQL_SUCCEEDED(Exec(text))) << text << ": " << Diag(); }
  std::string Diag() const { return zuktest::DiagText(SQL_HANDLE_STMT, stmt_); }

  // Every row's first column as text ("NULL" for a null value).
  std::vector<std::string> Column() {
    std::vector<std::string> values;
    char buffer[1024];
    SQLLEN length = 0;
    while (SQLFetch(stmt_) == SQL_SUCCESS) {
      EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt_, 1, SQL_C_CHAR, buffer, sizeof buffer, &length))) << Diag();
      // The null check has to come first. SQL_NULL_DATA is negative and would turn into a huge
      // size in the cast.
      values.push_back(length == SQL_NULL_DATA ? "NULL" : std::string(buffer, static_cast<size_t>(length)));
    }
    return values;
  }

  // The first column of a query that sqlite3 itself runs on the server's database file.
  static std::string OnTheFile(const std::string& query) {
    // Reading the file without the driver shows what was really stored. A conversion that is wrong
    // on the way in and undone on the way out would pass a test that only reads back through ODBC.
    const zuktest::RunResult r = zuktest::RunProgram({"/usr/bin/sqlite3", server_->file("server.db"), query});
    EXPECT_EQ(r.status, 0) << r.err;
    // sqlite3 ends its output with a line feed, which is removed here. A stored line feed at the
    // very end would go too, so tests about line feeds ask for hex(t).
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  static zuktest::SuiteServer suite_;
  static fs::path dir_;
  static zuktest::TestServer* server_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

zuktest::SuiteServer DmApplications::suite_;
fs::path DmApplications::dir_;
zuktest::TestServer* DmApplications::server_ = nullptr;

TEST_F(DmApplications, AnOdbc380ApplicationConnectsAndWorksAsVersion3) {
  Open(Text::kDemo, SQL_OV_ODBC3_80);
  Run("VALUES (380)");
  EXPECT_EQ(Column(), std::vector<std::string>{"380"});
  SQLCHAR state[6] = {};
  // A version 3 application's SQLSTATEs (version 2 would map them).
  EXPECT_EQ(Exec("SELECT * FROM no_table_380"), SQL_ERROR);
  // An SQLSTATE is five characters, and the sixth byte of the array holds the terminator. The
  // message itself is not asked for.
  SQLGetDiagRec(SQL_HANDLE_STMT, stmt_, 1, state, nullptr, nullptr, 0, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "42S02");
}

TEST_F(DmApplications, TheDemonstrationSettingsStoreTextByteForByte) {
  Open(Text::kDemo);
  // The value holds a line feed, a tab and a two-byte UTF-8 character, so its stored form must be
  // 610A6209636166C3A9.
  const std::string value = "a\nb\tcaf\xC3\xA9";
  Run("CREATE TABLE demo_texts (id INTEGER, t VARCHAR(40))");
  // A literal in multi-line SQL with a comment, and a parameter.
  Run("INSERT INTO demo_texts -- the first row\nVALUES (1, '" + value + "')");
  ASSERT_EQ(SQLPrepare(stmt_, Sql("INSERT INTO demo_texts VALUES (2, ?)"), SQL_NTS), SQL_SUCCESS) << Diag();
  // Binding keeps the addresses of value and length, and both are read at SQLExecute, so they have
  // to live until then.
  SQLLEN length = SQL_NTS;
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0,
                             const_cast<char*>(value.c_str()), 0, &length),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << Diag();
  // The inner query sorts by id, so the literal's row comes before the parameter's. Both must hold
  // the same bytes.
  EXPECT_EQ(OnTheFile("SELECT group_concat(hex(t), ' ') FROM (SELECT t FROM demo_texts ORDER BY id)"),
            Hex(value) + " " + Hex(value));
  Run("SELECT t FROM demo_texts ORDER BY id");
  EXPECT_EQ(Column(), (std::vector<std::string>{value, value}));
}

TEST_F(DmApplications, WithoutCodePageSettingsLineFeedsAreLineFeeds) {
  Open(Text::kNoSettings);
  Run("CREATE TABLE plain_lines (id INTEGER,\n  t VARCHAR(40))");
  // The comment ends only at a real line feed. If the driver turned it into another character, the
  // VALUES clause would become part of the comment and the insert would fail.
  Run("INSERT INTO plain_lines -- a comment ends at the line's end\nVALUES (1, 'x\ny')");
  EXPECT_EQ(OnTheFile("SELECT hex(t) FROM plain_lines"), Hex("x\ny"));
  Run("SELECT t\nFROM plain_lines\nWHERE id = 1");
  EXPECT_EQ(Column(), std::vector<std::string>{"x\ny"});
}

// The server's failures, each with a fragment its text must hold; none may leave a
// placeholder of a token behind, whatever converts the tokens.
TEST_F(DmApplications, ServerErrorTextsKeepEveryToken) {
  struct Case {
    const char* sql;
    const char* holds;
  };
  // The cases depend on the tables made below: a exists in both err_one and err_two and is
  // therefore ambiguous, err_index is already there, and err_key already holds 1.
  const Case cases[] = {
      {"SELECT * FROM no_such_table", "no_such_table is not a defined object"},
      {"SELEC 1", "SELEC"},
      {"SELECT 1; SELECT 'a rather long statement behind the first one, longer than the token area'",
       "unexpected token"},
      {"SELECT no_such_column FROM err_one", "no_such_column"},
      {"SELECT a FROM err_one, err_two", "ambiguous"},
      {"CREATE TABLE err_one (a INTEGER)", "of type TABLE already exists"},
      {"CREATE INDEX err_index ON err_one (a)", "of type INDEX already exists"},
      {"INSERT INTO err_key VALUES (1)", "unique index"},
      {"INSERT INTO err_key VALUES (NULL)", "does not allow nulls"},
      {"INSERT INTO err_one VALUES (1, 2)", "number of values"},
      {"INSERT INTO SYSQOR.SYSTABLES (NAME) VALUES ('x')",
       "User alice has no authority for INSERT on the object SYSQOR.SYSTABLES"},
  };
  // This matches a numbered placeholder such as %1$s that no token has replaced.
  const std::regex placeholder("%[0-9]+\\$s");
  for (const Text text : {Text::kDemo, Text::kNoSettings}) {
    Open(text);
    // The second round meets the tables of the first, because the server keeps running. The index
    // has to go with err_one, or creating err_index again would fail.
    Exec("DROP TABLE IF EXISTS err_one");
    Exec("DROP TABLE IF EXISTS err_two");
    Exec("DROP TABLE IF EXISTS err_key");
    Run("CREATE TABLE err_one (a INTEGER)");
    Run("CREATE TABLE err_two (a INTEGER)");
    Run("CREATE INDEX err_index ON err_one (a)");
    Run("CREATE TABLE err_key (k VARCHAR(5) NOT NULL PRIMARY KEY)");
    Run("INSERT INTO err_key VALUES (1)");
    for (const Case& c : cases) {
      EXPECT_EQ(Exec(c.sql), SQL_ERROR) << c.sql;
      // The text is fetched once and kept, because the next Exec clears the records.
      const std::string d = Diag();
      EXPECT_NE(d.find(c.holds), std::string::npos) << c.sql << ": " << d;
      EXPECT_FALSE(std::regex_search(d, placeholder)) << c.sql << ": " << d;
    }
    // The next Open overwrites the handle members, so the old ones must be released first. It also
    // needs a new environment for the other settings.
    Close();
  }
}

TEST_F(DmApplications, AStatementDescribedWithResultColumnsIsAQuery) {
  Open();
  // None of these begins with SELECT, and the last has leading blanks and lower-case letters, so
  // recognising a query by its first word would miss them.
  for (const char* text : {"WITH n(x) AS (SELECT 7 UNION ALL SELECT 8) SELECT x FROM n ORDER BY x",
                           "VALUES (7), (8)", "  values (7), (8)"}) {
    for (const bool prepared : {false, true}) {
      SQLFreeStmt(stmt_, SQL_CLOSE);
      if (prepared) {
        ASSERT_EQ(SQLPrepare(stmt_, Sql(text), SQL_NTS), SQL_SUCCESS) << text << ": " << Diag();
        // The column count is asked before the execute, so it must come from the description of
        // the prepared statement.
        SQLSMALLINT columns = 0;
        ASSERT_EQ(SQLNumResultCols(stmt_, &columns), SQL_SUCCESS);
        EXPECT_EQ(columns, 1) << text;
        ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << text << ": " << Diag();
      } else {
        ASSERT_EQ(SQLExecDirect(stmt_, Sql(text), SQL_NTS), SQL_SUCCESS) << text << ": " << Diag();
      }
      EXPECT_EQ(Column(), (std::vector<std::string>{"7", "8"})) << text;
    }
  }
  // A statement without result columns still runs as before.
  Run("WITH v(x) AS (SELECT 1) SELECT x FROM v WHERE x > 1");
  EXPECT_TRUE(Column().empty());
  Run("CREATE TABLE with_rows (a INTEGER)");
  // This also begins with WITH but is an insert. The row count of 1 shows that it was run as a
  // change and not treated as a query.
  Run("WITH v(x) AS (SELECT 3) INSERT INTO with_rows SELECT x FROM v");
  SQLLEN rows = 0;
  EXPECT_EQ(SQLRowCount(stmt_, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 1);
}

TEST_F(DmApplications, AParameterBoundAsDescribedIsTaken) {
  Open();
  Run("CREATE TABLE long_texts (v VARCHAR(500))");
  ASSERT_EQ(SQLPrepare(stmt_, Sql("INSERT INTO long_texts VALUES (?)"), SQL_NTS), SQL_SUCCESS) << Diag();
  SQLSMALLINT type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  ASSERT_EQ(SQLDescribeParam(stmt_, 1, &type, &size, &digits, &nullable), SQL_SUCCESS) << Diag();
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(size, 500u);
  std::string value;
  // 300 characters fit the described size of 500. The repeating alphabet makes a lost or shifted
  // piece show up in the comparison.
  for (int i = 0; i < 300; ++i) value += static_cast<char>('a' + i % 26);
  SQLLEN length = static_cast<SQLLEN>(value.size());
  // Type, size and digits are passed on just as SQLDescribeParam gave them, which is what an
  // application does when it does not know the table.
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, type, size, digits,
                             const_cast<char*>(value.data()), static_cast<SQLLEN>(value.size()), &length),
            SQL_SUCCESS)
      << Diag();
  ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << Diag();
  // The statement is used again below, so its binding to the local value and length is dropped
  // first.
  SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  Run("SELECT v FROM long_texts");
  EXPECT_EQ(Column(), std::vector<std::string>{value});
  EXPECT_EQ(OnTheFile("SELECT length(v) FROM long_texts"), "300");
}

TEST_F(DmApplications, AnExecuteRefusedBeforeTheServerLeavesNoTransaction) {
  Open();
  Run("CREATE TABLE refused (a INTEGER)");
  ASSERT_EQ(SQLPrepare(stmt_, Sql("INSERT INTO refused VALUES (?)"), SQL_NTS), SQL_SUCCESS) << Diag();
  char a[] = "1";
  SQLLEN indicator = -77;  // no length or indicator an application may give
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, a, sizeof a, &indicator),
            SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  // Under autocommit a refused execute must not leave a transaction open, because that would make
  // this disconnect fail. It is called directly, so the first answer is the one checked.
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS) << zuktest::DiagText(SQL_HANDLE_DBC, dbc_);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  dbc_ = SQL_NULL_HDBC;
  // Disconnecting has already released the statement. Clearing the member keeps TearDown from
  // freeing it a second time.
  stmt_ = SQL_NULL_HSTMT;
}

TEST_F(DmApplications, DecimalLiteralsKeepTheirDigits) {
  Open();
  Run("CREATE TABLE exact (id INTEGER, d DECIMAL(31,9), r REAL)");
  // 22 digits before the point and 9 after fill DECIMAL(31,9) completely. A double keeps about 15
  // to 17 digits, so a literal that passed through one would come back changed.
  Run("INSERT INTO exact VALUES (1, -1234567890123456789012.123456789, 0.5)");
  // The columns are in reverse order and there are two rows, so each literal must find its own
  // column by position in every row.
  Run("INSERT INTO exact (d, id) VALUES (+9999999999999999999999.999999999, 2), (12.5, 3)");
  // This literal has no point and, with 22 digits, is too large for a 64-bit integer.
  Run("INSERT INTO exact (id, d) VALUES (4, 1234567890123456789012)");
  Run("SELECT d FROM exact ORDER BY id");
  // Values come back with all nine decimals, so 12.5 reads 12.500000000, and the plus sign is
  // gone.
  EXPECT_EQ(Column(), (std::vector<std::string>{"-1234567890123456789012.123456789",
                                                "9999999999999999999999.999999999", "12.500000000",
                                                "1234567890123456789012.000000000"}));
}

// Whether the text is well-formed UTF-8.
bool WellFormedUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The first byte gives the length of the sequence, and 0 marks bytes that cannot start one:
    // 0x80 to 0xC1 and 0xF5 upward. For "b\xE9\xFF" the b counts 1, then E9 asks for 3 bytes where
    // only 2 are left, so the text is refused.
    size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST_F(DmApplications, TheRecordStaysUtf8WhateverTheMessagesHold) {
  // Open cannot be used here because it insists on a successful connect, and these logins have to
  // fail.
  for (const Text text : {Text::kNoSettings, Text::kDemo}) {
    if (text == Text::kDemo) {
      DemoSettings();
    } else {
      PlainSettings();
    }
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    // Bytes that are no UTF-8 in the user name and the cursor name.
    EXPECT_EQ(SQLConnect(dbc_, Sql("ZUKAPPS"), SQL_NTS, Sql("b\xE9\xFF"), SQL_NTS, Sql("x"), SQL_NTS), SQL_ERROR);
    // Close also works for a connection that never opened: the disconnect fails, but the handles
    // are still freed for the next round.
    Close();
  }
  Open(Text::kNoSettings);
  EXPECT_EQ(SQLSetCursorName(stmt_, Sql("CUR\xE9\xFF"), SQL_NTS), SQL_SUCCESS) << Diag();
  // The result is ignored on purpose; only what the server writes to its record counts here.
  Exec("SELECT 1");
  Close();
  // Without this flag the test would also pass on an empty record. Finding the refused login shows
  // that the lines in question were really written and checked.
  bool unknownUser = false;
  for (const std::string& line : server_->Record()) {
    EXPECT_TRUE(WellFormedUtf8(line)) << line;
    if (line.find("unknown user") != std::string::npos) unknownUser = true;
  }
  EXPECT_TRUE(unknownUser);
}

}  // namespace
