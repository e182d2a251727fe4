// The catalog functions through unixODBC's Driver Manager against the real data server: a
// fixture schema of tables, views, keys, indexes and procedures; the ODBC result sets (names,
// types, order, rewritten values) of every catalog function; patterns, escapes, empty and
// NULL arguments and SQL_ATTR_METADATA_ID; names with quotes sent as escaped literals (the
// recorder shows the texts); statistics rows across small blocks; a UTF-8 client; and isql's
// help commands.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <tuple>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/data_server.h"
#include "support/odbc_session.h"
#include "support/odbc_settings.h"
#include "support/sanitizer_runtime.h"

namespace {

namespace fs = std::filesystem;

using zuktest::Sql;

using Row = std::vector<std::string>;
// Stands for a NULL value in a Row, so that NULL and the empty string stay apart in comparisons.
// The ID row of the ORDERS columns has both: "1||<null>|4" is NULLABLE 1, an empty REMARKS, a NULL
// COLUMN_DEF and SQL_DATA_TYPE 4.
constexpr const char* kNull = "<null>";

// What SQLDescribeCol reports of one result column. Columns() fills it by position, so the order
// of the fields must match the braces there.
struct Column {
  // Name as the result set labels it, in the server's upper case; ColumnNames() joins these with
  // commas.
  std::string name;
  SQLSMALLINT type;
  // The ODBC nullability code: 0 is SQL_NO_NULLS, 1 is SQL_NULLABLE. The tests compare it as a
  // plain number.
  SQLSMALLINT nullable;
};

// Two servers serve the whole suite, while a test makes its own connection by calling Open(),
// which also rebuilds the fixture schema. A test must therefore call Open() before it touches
// stmt_. The helpers share that one statement: a catalog call leaves a result open, Columns()
// describes it, and Rows() reads and closes it, so the description has to come first.
class DmCatalog : public zuktest::SessionTest {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps the folders of test programs running at the same time apart.
    dir_ = fs::temp_directory_path() / ("zuk_odbc_dm_catalog_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    server_ = new zuktest::TestServer((dir_ / "server").string());
    ASSERT_TRUE(server_->Start());
    // A server that grants no option: the rows come with fetches, which carry the result types
    // the catalog function declared.
    plain_ = new zuktest::TestServer((dir_ / "plain").string());
    ASSERT_TRUE(plain_->Start("connect accept flags=0 times=1000\n"));
    // Both locations go into one settings folder, so a test picks its server by the data source
    // name alone: "ZUKCAT" is the recorded default, "ZUKPLAIN" the one that grants no option.
    zuktest::WriteDataSources(dir_, {{"ZUKCAT", server_->location()}, {"ZUKPLAIN", plain_->location()}});
    zuktest::UseSettingsFolder(dir_);
  }
  static void TearDownTestSuite() {
    // The servers go before the folder, because their own folders lie inside it. The pointers are
    // cleared so that nothing can reach a deleted server.
    delete server_;
    server_ = nullptr;
    delete plain_;
    plain_ = nullptr;
    fs::remove_all(dir_);
  }

  // Writes the client's settings for the next connection. The server's code page is fixed to
  // IBM-37, an EBCDIC page, so text is converted on its way in either direction; the buffer size
  // and the local code page are what the tests vary.
  static void Settings(uint64_t fetchBuffer, const std::string& local) {
    zuktest::WriteClientKey(dir_ / "registry.reg", zuktest::ClientValues({.trace = "",
                                                                          .fetchBuffer = fetchBuffer,
                                                                          .useIcu = true,
                                                                          .serverCodePage = "IBM-37",
                                                                          .localCodePage = local}));
  }

  // The settings are written before the connection is made, and the schema is built through that
  // connection. With the defaults a test gets a large fetch buffer, Latin-1 text (IBM-819) and the
  // recorded server. When the connection fails, the assertion leaves this function before Schema()
  // runs.
  void Open(uint64_t fetchBuffer = 32768, const std::string& local = "IBM-819", const char* dsn = "ZUKCAT") {
    Settings(fetchBuffer, local);
    ASSERT_TRUE(zuktest::OpenSession(dsn, env_, dbc_, &stmt_));
    Schema();
  }

  // Text of diagnostic record n of a handle, counted from 1 as ODBC does. The text starts with the
  // five-character SQLSTATE, which State() relies on.
  static std::string Diag(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT n = 1) {
    return zuktest::DiagText(type, h, n);
  }
  std::string State() { return Diag(SQL_HANDLE_STMT, stmt_).substr(0, 5); }
  // Native code of the statement's first diagnostic record. It starts at 0 and stays so when there
  // is no record; the special columns test also reads 0 as a refusal by the Driver Manager itself.
  SQLINTEGER Native() {
    SQLCHAR state[6] = {}, text[SQL_MAX_MESSAGE_LENGTH] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(SQL_HANDLE_STMT, stmt_, 1, state, &native, text, sizeof text, &length);
    return native;
  }
  void Exec(const std::string& text) {
    // A result left open by an earlier call would make SQLExecDirect fail with an invalid cursor
    // state, so it is closed first. The second close below leaves the statement ready for the
    // catalog call that follows.
    SQLFreeStmt(stmt_, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt_, Sql(text), SQL_NTS))) << text << ": " << Diag(SQL_HANDLE_STMT, stmt_);
    SQLFreeStmt(stmt_, SQL_CLOSE);
  }

  // The fixture schema, made afresh by every test's connection.
  void Schema() {
    // The suite's tests share the server's database, so what an earlier test made is dropped
    // first; IF EXISTS lets the very first run pass. The view goes before the table it selects
    // from.
    for (const char* drop : {"DROP VIEW IF EXISTS big_orders", "DROP TABLE IF EXISTS orders",
                             "DROP TABLE IF EXISTS customers", "DROP TABLE IF EXISTS a_b", "DROP TABLE IF EXISTS axb",
                             "DROP TABLE IF EXISTS \"O'NEIL\"", "DROP TABLE IF EXISTS notes"})
      Exec(drop);
    // Two unique constraints and no primary key: the case in which SQLSpecialColumns has to choose
    // between indexes and warns about it.
    Exec("CREATE TABLE customers (cid INTEGER NOT NULL, email VARCHAR(40) NOT NULL, name CHAR(10), "
         "UNIQUE (cid), UNIQUE (email))");
    // One column for each type rule the tests check. FLOAT is reported as DOUBLE PRECISION, DATE
    // as CHAR of length 10, DECIMAL(7,2) with a buffer length of 9, and VARCHAR with its octet
    // length. The primary key column is declared without NOT NULL and is reported as nullable.
    Exec("CREATE TABLE orders (id INTEGER PRIMARY KEY, customer INTEGER NOT NULL, amount DECIMAL(7,2), "
         "ratio FLOAT, placed DATE, note VARCHAR(30))");
    // Two columns in different directions, so the statistics must show positions 1 and 2 with 'A'
    // and 'D'.
    Exec("CREATE INDEX orders_by_customer ON orders (customer, placed DESC)");
    Exec("CREATE VIEW big_orders AS SELECT id, amount FROM orders WHERE amount > 100");
    // This name and AXB differ only where the underscore stands, which tells a pattern match from
    // an exact one: as a pattern A_B finds both tables, escaped or with SQL_ATTR_METADATA_ID on
    // just this one.
    Exec("CREATE TABLE a_b (x INTEGER)");
    Exec("CREATE TABLE axb (x INTEGER)");
    // A name with a quote inside, which is found only if the driver doubles that quote in the
    // literal it sends.
    Exec("CREATE TABLE \"O'NEIL\" (q INTEGER)");
    // A key of two columns, so KEY_SEQ has to count 1 for N and 2 for T.
    Exec("CREATE TABLE notes (n INTEGER, t VARCHAR(20), PRIMARY KEY (n, t))");
    // Dropping the tables does not empty this one, so it is cleared before the insert; otherwise
    // every connection would add another row. The 1234 and 56 come back as CARDINALITY and PAGES
    // of the row for the table itself.
    Exec("DELETE FROM SYSQOR.ZUKSTATS");
    Exec("INSERT INTO SYSQOR.ZUKSTATS VALUES ('MAIN', 'ORDERS', 1234, 56)");
    Exec("DELETE FROM SYSQOR.ZUKREMARKS");
    // An empty column name makes this the remark of the table, which SQLTables shows; the next
    // insert names NOTE, and SQLColumns shows that one.
    Exec("INSERT INTO SYSQOR.ZUKREMARKS VALUES ('MAIN', 'ORDERS', '', 'Orders of the day')");
    // The byte E9 is an accented e in IBM-819. The blank after it ends the hex escape, which would
    // otherwise take in further hex digits.
    Exec("INSERT INTO SYSQOR.ZUKREMARKS VALUES ('MAIN', 'ORDERS', 'NOTE', 'caf\xe9 note')");
    // Ends the unit of work so that other sessions, such as isql's in the last test, can see the
    // schema.
    SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT);
  }

  // Describes the open result. It needs no fetch, but must run before Rows(), which closes the
  // cursor and with it the description.
  std::vector<Column> Columns() {
    SQLSMALLINT n = 0;
    EXPECT_EQ(SQLNumResultCols(stmt_, &n), SQL_SUCCESS);
    std::vector<Column> out;
    for (SQLSMALLINT i = 1; i <= n; ++i) {
      SQLCHAR name[64] = {};
      SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      EXPECT_EQ(SQLDescribeCol(stmt_, i, name, sizeof name, &len, &type, &size, &digits, &nullable), SQL_SUCCESS);
      out.push_back({reinterpret_cast<char*>(name), type, nullable});
    }
    return out;
  }
  std::string ColumnNames() {
    std::string all;
    for (const Column& c : Columns()) all += (all.empty() ? "" : ",") + c.name;
    return all;
  }
  // Every row, each value read with SQLGetData as text.
  std::vector<Row> Rows() {
    // Reads the open result to its end and closes it, so the next catalog call can use the same
    // statement at once. A test that only wants the cursor out of the way can call this and drop
    // the result.
    std::vector<Row> rows;
    SQLSMALLINT n = 0;
    EXPECT_EQ(SQLNumResultCols(stmt_, &n), SQL_SUCCESS);
    for (;;) {
      const SQLRETURN rc = SQLFetch(stmt_);
      if (rc == SQL_NO_DATA) break;
      EXPECT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_STMT, stmt_);
      // The expectation above records a failure but does not leave the loop, so a fetch that keeps
      // failing has to end it here.
      if (!SQL_SUCCEEDED(rc)) break;
      Row row;
      // ODBC counts result columns from 1, the Row from 0: column i ends up at row[i - 1]. That is
      // why the checks below use r[2] for the third column.
      for (SQLSMALLINT i = 1; i <= n; ++i) {
        char value[512] = {};
        SQLLEN ind = 0;
        const SQLRETURN g = SQLGetData(stmt_, i, SQL_C_CHAR, value, sizeof value, &ind);
        EXPECT_TRUE(SQL_SUCCEEDED(g)) << i << ": " << Diag(SQL_HANDLE_STMT, stmt_);
        // The indicator decides, not the buffer: an empty buffer with indicator 0 is an empty
        // string, one with SQL_NULL_DATA is NULL.
        row.push_back(ind == SQL_NULL_DATA ? kNull : value);
      }
      rows.push_back(row);
    }
    SQLFreeStmt(stmt_, SQL_CLOSE);
    return rows;
  }
  // Puts a row on one line for comparison and messages: {"a", "", "b"} becomes "a||b". The
  // parentheses are needed, as without them the + would bind to the last operand of the
  // conditional.
  static std::string Join(const Row& r) {
    std::string s;
    for (size_t i = 0; i < r.size(); ++i) s += (i == 0 ? "" : "|") + r[i];
    return s;
  }
  // The rows whose column (from 1) has the value.
  static std::vector<Row> Where(const std::vector<Row>& rows, size_t column, const std::string& value) {
    // The size check comes first, so a row with fewer columns is passed over rather than read
    // beyond its end.
    std::vector<Row> out;
    for (const Row& r : rows)
      if (r.size() >= column && r[column - 1] == value) out.push_back(r);
    return out;
  }
  // The texts of the PREPARE requests the recorder saw since the given count of them.
  static std::vector<std::string> Prepared(size_t from = 0) {
    // The argument counts PREPARE texts, not record lines. Callers take Prepared().size() before
    // their calls and pass it afterwards to get just the new texts. Only the server behind
    // "ZUKCAT" is read, so the function says nothing about requests to the others.
    std::vector<std::string> texts;
    for (const std::string& line : server_->Record()) {
      if (zuktest::RecordValue(line, "name") != "PREPARE") continue;
      texts.push_back(SqlOf(line));
    }
    // The smaller of the two counts keeps the start iterator inside the vector when fewer texts
    // exist than the caller counted; the result is then empty.
    return std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(std::min(from, texts.size())),
                                    texts.end());
  }
  // The "sql" string of a record line, its JSON escapes undone.
  static std::string SqlOf(const std::string& line) {
    // Gives an empty string when the line has no such field.
    const std::string key = "\"sql\":\"";
    size_t at = line.find(key);
    if (at == std::string::npos) return {};
    std::string out;
    for (at += key.size(); at < line.size() && line[at] != '"'; ++at) {
      // Steps over the backslash and keeps the character after it, so an escaped quote does not
      // end the text. A recorded ESCAPE '\\' comes out as ESCAPE '\', as the query test expects
      // it.
      if (line[at] == '\\' && at + 1 < line.size()) ++at;
      out.push_back(line[at]);
    }
    return out;
  }

  static fs::path dir_;
  // The server behind "ZUKCAT". Its record is what Prepared() and the count of fetches are taken
  // from.
  static zuktest::TestServer* server_;
  static zuktest::TestServer* plain_;
};

fs::path DmCatalog::dir_;
zuktest::TestServer* DmCatalog::server_ = nullptr;
zuktest::TestServer* DmCatalog::plain_ = nullptr;

// Calls SQLTables without a catalog. A null pointer goes with length 0 and means the argument is
// absent, while "" goes as a terminated empty string. The difference matters: the enumerations of
// schemas and of table types are asked for with empty strings beside a "%".
SQLRETURN Tables(SQLHSTMT s, const char* schema, const char* table, const char* types) {
  return SQLTables(s, nullptr, 0, Sql(schema), schema != nullptr ? SQL_NTS : 0, Sql(table),
                   table != nullptr ? SQL_NTS : 0, Sql(types), types != nullptr ? SQL_NTS : 0);
}

// One column of the rows, counted from 1 as in Where(). There is no size check here, so every row
// must have that many columns; those Rows() returns have one value for each result column.
std::vector<std::string> Names(const std::vector<Row>& rows, size_t column) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(r[column - 1]);
  return out;
}

TEST_F(DmCatalog, TablesWithoutArgumentsListSystemTablesTablesAndViewsInOrder) {
  Open();
  ASSERT_EQ(Tables(stmt_, nullptr, nullptr, nullptr), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  // Taken while the result is still open, as Rows() below closes it.
  const std::vector<Column> columns = Columns();
  ASSERT_EQ(ColumnNames(), "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,TABLE_TYPE,REMARKS");
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(columns[i].type, SQL_VARCHAR) << i;
    EXPECT_EQ(columns[i].nullable, SQL_NULLABLE) << i;
  }
  const std::vector<Row> rows = Rows();
  ASSERT_FALSE(rows.empty());
  // Ordered by type, schema, name; TABLE_CAT NULL; names without trailing blanks.
  for (size_t i = 1; i < rows.size(); ++i) {
    const Row& a = rows[i - 1];
    const Row& b = rows[i];
    // Compares type, schema and name in the order of the result's sort keys. "SYSTEM TABLE",
    // "TABLE" and "VIEW" are in ascending order as plain text, so one comparison covers both the
    // groups and the names within them.
    EXPECT_LE(std::make_tuple(a[3], a[1], a[2]), std::make_tuple(b[3], b[1], b[2])) << Join(a) << " / " << Join(b);
  }
  for (const Row& r : rows) {
    EXPECT_EQ(r[0], kNull);
    // No table here has a blank in its name, so finding any blank means that padding was left on.
    EXPECT_EQ(r[2].find(' '), std::string::npos) << Join(r);
  }
  const std::vector<std::string> user = Names(Where(rows, 4, "TABLE"), 3);
  // The names sort by their ASCII values: 'X' (58 hex) comes before '_' (5F hex), so AXB precedes
  // A_B. In the EBCDIC page of the connection the two would come the other way round.
  EXPECT_EQ(user, (std::vector<std::string>{"AXB", "A_B", "CUSTOMERS", "NOTES", "O'NEIL", "ORDERS"}));
  EXPECT_EQ(Names(Where(rows, 4, "VIEW"), 3), std::vector<std::string>{"BIG_ORDERS"});
  const std::vector<Row> system = Where(rows, 4, "SYSTEM TABLE");
  EXPECT_FALSE(Where(system, 3, "SYSTABLES").empty());
  for (const Row& r : system) EXPECT_EQ(r[1], "SYSQOR");
  // The remark stored with an empty column name arrives in the fifth column.
  EXPECT_EQ(Join(Where(rows, 3, "ORDERS")[0]), "<null>|MAIN|ORDERS|TABLE|Orders of the day");
}

TEST_F(DmCatalog, TablesEnumerationsTypeListsAndSchemaFilters) {
  Open();
  // Every schema, one row each, and only TABLE_SCHEM delivered.
  ASSERT_EQ(Tables(stmt_, "%", "", ""), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  std::vector<Row> rows = Rows();
  // The two schemas are MAIN, which holds the fixture tables, and SYSQOR, which holds the system
  // tables. Columns other than TABLE_SCHEM must be NULL, not empty.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Join(rows[0]), "<null>|MAIN|<null>|<null>|<null>");
  EXPECT_EQ(Join(rows[1]), "<null>|SYSQOR|<null>|<null>|<null>");
  // The three table types.
  ASSERT_EQ(Tables(stmt_, "", "", "%"), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(Join(rows[0]), "<null>|<null>|<null>|SYSTEM TABLE|<null>");
  EXPECT_EQ(Join(rows[1]), "<null>|<null>|<null>|TABLE|<null>");
  EXPECT_EQ(Join(rows[2]), "<null>|<null>|<null>|VIEW|<null>");

  // A type list may be quoted or bare, and the numbers say how many rows of each type must come
  // back. The 6 tables are AXB, A_B, CUSTOMERS, NOTES, O'NEIL and ORDERS, and the single view is
  // BIG_ORDERS, so a change to Schema() changes these counts.
  struct Case {
    const char* schema;
    const char* types;
    size_t system, tables, views;
  } cases[] = {
      {nullptr, "'VIEW','TABLE'", 0, 6, 1},
      {nullptr, "VIEW", 0, 0, 1},
      {nullptr, "SYSTEM TABLE", 9, 0, 0},
      {"MAIN", "SYSTEM TABLE,TABLE", 0, 6, 0},   // a schema filter never shows system tables
      {"SYSQOR", "SYSTEM TABLE", 0, 0, 0},
      {nullptr, "ALIAS, SYNONYM", 0, 0, 0},      // known words without rows
      {"M%", nullptr, 0, 6, 1},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Tables(stmt_, c.schema, nullptr, c.types), SQL_SUCCESS) << c.types << Diag(SQL_HANDLE_STMT, stmt_);
    rows = Rows();
    EXPECT_EQ(Where(rows, 4, "SYSTEM TABLE").size(), c.system) << (c.types ? c.types : "");
    EXPECT_EQ(Where(rows, 4, "TABLE").size(), c.tables) << (c.types ? c.types : "");
    EXPECT_EQ(Where(rows, 4, "VIEW").size(), c.views) << (c.types ? c.types : "");
  }
  // A misspelt word, a quote that is not closed, a word in lower case and empty items between
  // commas. Each makes the whole call fail, rather than being passed over like the known words
  // without rows.
  for (const char* bad : {"TABEL", "'TABLE", "table", "TABLE,,"}) {
    EXPECT_EQ(Tables(stmt_, nullptr, nullptr, bad), SQL_ERROR) << bad;
    EXPECT_EQ(State(), "HY090") << bad;
    EXPECT_EQ(Native(), 0x560075) << bad;
  }
}

TEST_F(DmCatalog, NamePatternsEscapesAndMetadataId) {
  Open();
  // The same name is read in two ways. With the attribute off it is a search pattern, and "A_B"
  // finds two tables; with it on it is an identifier compared as it stands, and "A_B" finds one.
  // The calls ask for type "TABLE", so neither the view nor the system tables get into the lists.
  struct Case {
    bool metadataId;
    const char* table;
    std::vector<std::string> found;
  } cases[] = {
      {false, " orders extra words", {"ORDERS"}},     // first word, upper-cased
      {false, "ORD%", {"ORDERS"}},                    // LIKE
      {false, "A_B", {"AXB", "A_B"}},                 // '_' is any character
      {false, "A\\_B", {"A_B"}},                      // the escape keeps it a '_'
      {false, "%\\_%", {"A_B"}},
      {false, "O'NEIL", {"O'NEIL"}},                  // a quote matched as itself
      {false, "O'%", {"O'NEIL"}},
      {false, "", {"AXB", "A_B", "CUSTOMERS", "NOTES", "O'NEIL", "ORDERS"}},  // empty: no condition
      {true, "orders", {}},                           // as given, equality
      {true, "ORDERS", {"ORDERS"}},
      {true, "ORD%", {}},                             // no pattern with the attribute on
      {true, "A_B", {"A_B"}},
  };
  for (const Case& c : cases) {
    // The attribute stays on the statement until it is set again, so every case sets it, also when
    // it is off.
    ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(c.metadataId ? SQL_TRUE : SQL_FALSE), 0),
              SQL_SUCCESS);
    ASSERT_EQ(Tables(stmt_, nullptr, c.table, "TABLE"), SQL_SUCCESS) << c.table << Diag(SQL_HANDLE_STMT, stmt_);
    // An empty list is a good outcome too: the call succeeds and gives no rows.
    EXPECT_EQ(Names(Rows(), 3), c.found) << c.table << " metadata id " << c.metadataId;
  }
  // Lengths: 18 characters fit a table name; 19 with the attribute on, or more than 37 without it,
  // do not.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0), SQL_SUCCESS);
  // The string made here lives until the end of the full expression, long enough for the call. No
  // table has this name; success shows just that the length was accepted, and the empty result is
  // closed before the next call.
  EXPECT_EQ(Tables(stmt_, nullptr, std::string(18, 'T').c_str(), nullptr), SQL_SUCCESS);
  SQLFreeStmt(stmt_, SQL_CLOSE);
  EXPECT_EQ(Tables(stmt_, nullptr, std::string(19, 'T').c_str(), nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HY090");
  EXPECT_EQ(Native(), 0x560077);
  // Nine characters are too many for a schema. Each kind of name has its own native code, so the
  // code tells which argument was refused: 0x560076 the schema, 0x560077 the table, 0x560078 the
  // column and 0x560079 the procedure.
  EXPECT_EQ(Tables(stmt_, std::string(9, 'S').c_str(), nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(Native(), 0x560076);
  EXPECT_EQ(SQLColumns(stmt_, nullptr, 0, nullptr, 0, Sql("ORDERS"), SQL_NTS, Sql(std::string(31, 'C')), SQL_NTS),
            SQL_ERROR);
  EXPECT_EQ(Native(), 0x560078);
  EXPECT_EQ(SQLProcedures(stmt_, nullptr, 0, nullptr, 0, Sql(std::string(19, 'P')), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(Native(), 0x560079);
  // Back to patterns, where a longer text is accepted: 37 characters pass and 38 are refused.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_FALSE), 0), SQL_SUCCESS);
  EXPECT_EQ(Tables(stmt_, nullptr, std::string(37, 'T').c_str(), nullptr), SQL_SUCCESS);
  SQLFreeStmt(stmt_, SQL_CLOSE);
  EXPECT_EQ(Tables(stmt_, nullptr, std::string(38, 'T').c_str(), nullptr), SQL_ERROR);
  EXPECT_EQ(Native(), 0x560077);
  // A given length counts, not the terminator.
  ASSERT_EQ(SQLTables(stmt_, nullptr, 0, nullptr, 0, Sql("ORDERSXYZ"), 6, nullptr, 0), SQL_SUCCESS);
  // Only the first 6 characters of "ORDERSXYZ" were passed, which is "ORDERS".
  EXPECT_EQ(Names(Rows(), 3), std::vector<std::string>{"ORDERS"});
}

TEST_F(DmCatalog, ColumnsResultSetAndRewrittenTypes) {
  Open();
  ASSERT_EQ(SQLColumns(stmt_, nullptr, 0, Sql("MAIN"), SQL_NTS, Sql("ORDERS"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(ColumnNames(),
            "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,DATA_TYPE,TYPE_NAME,COLUMN_SIZE,BUFFER_LENGTH,"
            "DECIMAL_DIGITS,NUM_PREC_RADIX,NULLABLE,REMARKS,COLUMN_DEF,SQL_DATA_TYPE,SQL_DATETIME_SUB,"
            "CHAR_OCTET_LENGTH,ORDINAL_POSITION,IS_NULLABLE");
  // The types and nullability are part of the contract of the result set, apart from the values,
  // so they are compared column by column with the two lists below.
  const std::vector<Column> c = Columns();
  const SQLSMALLINT types[] = {SQL_VARCHAR, SQL_VARCHAR, SQL_VARCHAR, SQL_VARCHAR, SQL_SMALLINT, SQL_VARCHAR,
                               SQL_INTEGER, SQL_INTEGER, SQL_SMALLINT, SQL_SMALLINT, SQL_SMALLINT, SQL_VARCHAR,
                               SQL_VARCHAR, SQL_SMALLINT, SQL_SMALLINT, SQL_INTEGER, SQL_INTEGER, SQL_VARCHAR};
  // In the order of the names above: 0 where the result promises a value, such as TABLE_NAME and
  // DATA_TYPE, and 1 where NULL may come, such as DECIMAL_DIGITS.
  const SQLSMALLINT nullable[] = {1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1};
  ASSERT_EQ(c.size(), 18u);
  for (size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(c[i].type, types[i]) << c[i].name;
    EXPECT_EQ(c[i].nullable, nullable[i]) << c[i].name;
  }
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 6u);
  // One line for each column of ORDERS in the order of its definition. Sizes follow
  // NUM_PREC_RADIX: INTEGER has 10 decimal digits with radix 10, RATIO 53 binary digits with radix
  // 2. DECIMAL(7,2) takes 9 bytes as text: 7 digits, a sign and a point. CHAR_OCTET_LENGTH is
  // filled for the character columns and NULL for the numeric ones.
  const char* expected[] = {
      "<null>|MAIN|ORDERS|ID|4|INTEGER|10|4|0|10|1||<null>|4|<null>|<null>|1|YES",
      "<null>|MAIN|ORDERS|CUSTOMER|4|INTEGER|10|4|0|10|0||<null>|4|<null>|<null>|2|NO",
      "<null>|MAIN|ORDERS|AMOUNT|3|DECIMAL|7|9|2|10|1||<null>|3|<null>|<null>|3|YES",
      "<null>|MAIN|ORDERS|RATIO|8|DOUBLE PRECISION|53|8|<null>|2|1||<null>|8|<null>|<null>|4|YES",
      "<null>|MAIN|ORDERS|PLACED|1|CHAR|10|10|<null>|<null>|1||<null>|1|<null>|10|5|YES",
      "<null>|MAIN|ORDERS|NOTE|12|VARCHAR|30|30|<null>|<null>|1|caf\xe9 note|<null>|12|<null>|30|6|YES",
  };
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(Join(rows[i]), expected[i]);

  // Bound columns, read in another order and again with SQLGetData: the same values.
  ASSERT_EQ(SQLColumns(stmt_, nullptr, 0, nullptr, 0, Sql("ORDERS"), SQL_NTS, Sql("RATIO"), SQL_NTS), SQL_SUCCESS);
  SQLCHAR isNullable[8] = {}, typeName[32] = {};
  // The start value -7 is no nullability code, so a buffer the fetch did not write would show.
  SQLSMALLINT nullableValue = -7, dataType = 0;
  SQLINTEGER size = 0;
  SQLLEN ind[5];
  // Bound from column 18 down to column 5, so the result must not depend on the order in which the
  // buffers are given.
  ASSERT_EQ(SQLBindCol(stmt_, 18, SQL_C_CHAR, isNullable, sizeof isNullable, &ind[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 11, SQL_C_SSHORT, &nullableValue, 0, &ind[1]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 7, SQL_C_SLONG, &size, 0, &ind[2]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 6, SQL_C_CHAR, typeName, sizeof typeName, &ind[3]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 5, SQL_C_SSHORT, &dataType, 0, &ind[4]), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_STREQ(reinterpret_cast<char*>(isNullable), "YES");
  EXPECT_EQ(nullableValue, 1);
  EXPECT_EQ(size, 53);
  EXPECT_STREQ(reinterpret_cast<char*>(typeName), "DOUBLE PRECISION");
  EXPECT_EQ(dataType, SQL_DOUBLE);
  SQLINTEGER again = 0;
  SQLLEN againInd = 0;
  // Column 7 is bound and has been delivered already; reading it again must give the same value,
  // not SQL_NO_DATA.
  ASSERT_EQ(SQLGetData(stmt_, 7, SQL_C_SLONG, &again, 0, &againInd), SQL_SUCCESS);
  EXPECT_EQ(again, 53);
  SQLLEN octet = 0;
  SQLINTEGER octetValue = 0;
  ASSERT_EQ(SQLGetData(stmt_, 16, SQL_C_SLONG, &octetValue, 0, &octet), SQL_SUCCESS);
  // RATIO is no character column, so it has no octet length. The NULL shows in the indicator,
  // while the call itself succeeds.
  EXPECT_EQ(octet, SQL_NULL_DATA);
  // A NULL without an indicator buffer.
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, typeName, sizeof typeName, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "22002");
  // The column argument "RATIO" selects exactly one row.
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  // Closing the cursor does not release bound buffers. Without this the next query's fetch would
  // write into the variables above.
  SQLFreeStmt(stmt_, SQL_UNBIND);
  SQLFreeStmt(stmt_, SQL_CLOSE);

  // A later ordinary query is delivered as it is.
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT '', 'x  ' FROM orders WHERE 1 = 0 UNION ALL SELECT '', 'x  '"), SQL_NTS),
            SQL_SUCCESS);
  // The first branch of the union gives nothing, so the one row comes from the second. Its empty
  // string stays empty, where a catalog result would deliver NULL for TABLE_CAT, and the blanks
  // after the x are kept: the rewriting must end with the catalog result.
  EXPECT_EQ(Join(Rows()[0]), "|x  ");
}

TEST_F(DmCatalog, StatisticsRowsAcrossSmallBlocksKeepCardinalityAndPages) {
  // 512 bytes of fetch buffer: a few rows a block, so the rows span many blocks.
  Open(512);
  // Twelve indexes of three columns give 36 more rows, enough to fill many small blocks. They go
  // with the table when the next connection drops ORDERS, which is why later tests count only four
  // rows.
  for (int i = 0; i < 12; ++i)
    Exec("CREATE INDEX IF NOT EXISTS orders_ix" + std::to_string(i) + " ON orders (note, amount, ratio)");
  SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT);
  // Position in the list of all requests, not of fetches; the count at the end of this part starts
  // from here.
  const size_t fetchesBefore = server_->Names().size();
  ASSERT_EQ(SQLStatistics(stmt_, nullptr, 0, Sql("MAIN"), SQL_NTS, Sql("ORDERS"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK),
            SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(ColumnNames(),
            "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,NON_UNIQUE,INDEX_QUALIFIER,INDEX_NAME,TYPE,ORDINAL_POSITION,"
            "COLUMN_NAME,ASC_OR_DESC,CARDINALITY,PAGES,FILTERING");
  const std::vector<Column> c = Columns();
  // In the order of the names above. ASC_OR_DESC is the one fixed-length CHAR column, for its
  // single letter.
  const SQLSMALLINT types[] = {SQL_VARCHAR, SQL_VARCHAR, SQL_VARCHAR, SQL_SMALLINT, SQL_VARCHAR, SQL_VARCHAR, SQL_SMALLINT,
                               SQL_SMALLINT, SQL_VARCHAR, SQL_CHAR, SQL_INTEGER, SQL_INTEGER, SQL_VARCHAR};
  for (size_t i = 0; i < c.size(); ++i) EXPECT_EQ(c[i].type, types[i]) << c[i].name;
  // Bound CARDINALITY and PAGES, the rest read with SQLGetData.
  SQLINTEGER card = 0, pages = 0;
  SQLLEN cardInd = 0, pagesInd = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 11, SQL_C_SLONG, &card, 0, &cardInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 12, SQL_C_SLONG, &pages, 0, &pagesInd), SQL_SUCCESS);
  std::vector<Row> rows;
  // The assertion leaves the test on any return code other than success, so the loop ends either
  // there or at SQL_NO_DATA.
  for (SQLRETURN rc; (rc = SQLFetch(stmt_)) != SQL_NO_DATA;) {
    ASSERT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
    Row r;
    // Reads columns 1 to 10; the bound CARDINALITY and PAGES are added after them, so they stand
    // at r[10] and r[11]. FILTERING, the thirteenth column, is not read here.
    for (SQLUSMALLINT i = 1; i <= 10; ++i) {
      char v[160] = {};
      SQLLEN ind = 0;
      ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt_, i, SQL_C_CHAR, v, sizeof v, &ind)));
      r.push_back(ind == SQL_NULL_DATA ? kNull : v);
    }
    // For a NULL the bound number is left as an earlier row set it, so the indicator has to be
    // looked at first.
    r.push_back(cardInd == SQL_NULL_DATA ? kNull : std::to_string(card));
    r.push_back(pagesInd == SQL_NULL_DATA ? kNull : std::to_string(pages));
    rows.push_back(r);
  }
  SQLFreeStmt(stmt_, SQL_UNBIND);
  SQLFreeStmt(stmt_, SQL_CLOSE);
  // The table's row, the primary key, the two-column index and twelve of three columns.
  ASSERT_EQ(rows.size(), 1u + 1 + 2 + 12 * 3);
  // TYPE 0 is SQL_TABLE_STAT, the row about the table as a whole. It has no index columns, and it
  // carries the 1234 and 56 that Schema() stored.
  EXPECT_EQ(Join(rows[0]), "<null>|MAIN|ORDERS|<null>|<null>|<null>|0|<null>|<null>|<null>|1234|56");
  // For an index, TYPE is 3 (SQL_INDEX_OTHER) and NON_UNIQUE is 0 when it is unique. The -1 in the
  // last two columns must not be mixed up with the table's own figures.
  EXPECT_EQ(Join(rows[1]), "<null>|MAIN|ORDERS|0|MAIN|PK_ORDERS|3|1|ID|A|-1|-1");
  EXPECT_EQ(Join(rows[2]), "<null>|MAIN|ORDERS|1|MAIN|ORDERS_BY_CUSTOMER|3|1|CUSTOMER|A|-1|-1");
  EXPECT_EQ(Join(rows[3]), "<null>|MAIN|ORDERS|1|MAIN|ORDERS_BY_CUSTOMER|3|2|PLACED|D|-1|-1");
  // Rows 4 to 39 belong to the twelve added indexes. They lie in later blocks, so a number carried
  // over wrongly from one block to the next would show here.
  for (size_t i = 4; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][3], "1") << Join(rows[i]);
    EXPECT_EQ(rows[i][10], "-1") << Join(rows[i]);
    EXPECT_EQ(rows[i][11], "-1") << Join(rows[i]);
  }
  // The rows came in many blocks.
  size_t fetches = 0;
  const std::vector<std::string> names = server_->Names();
  // The comparison adds 1 for a FETCH and 0 for any other request.
  for (size_t i = fetchesBefore; i < names.size(); ++i) fetches += names[i] == "FETCH";
  EXPECT_GT(fetches, 3u);

  // SQL_INDEX_UNIQUE leaves the non-unique indexes out.
  ASSERT_EQ(SQLStatistics(stmt_, nullptr, 0, nullptr, 0, Sql("ORDERS"), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK),
            SQL_SUCCESS);
  // What remains is the row for the table itself, which comes in either mode, and the primary
  // key's index.
  rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][5], "PK_ORDERS");
  // The argument checks.
  EXPECT_EQ(SQLStatistics(stmt_, nullptr, 0, nullptr, 0, nullptr, 0, SQL_INDEX_ALL, SQL_QUICK), SQL_ERROR);
  EXPECT_EQ(State(), "HY009");
  EXPECT_EQ(SQLStatistics(stmt_, nullptr, 0, nullptr, 0, Sql("ORDERS"), SQL_NTS, 7, SQL_QUICK), SQL_ERROR);
  EXPECT_EQ(State(), "HY100");
  EXPECT_EQ(SQLStatistics(stmt_, nullptr, 0, nullptr, 0, Sql("ORDERS"), SQL_NTS, SQL_INDEX_ALL, 7), SQL_ERROR);
  EXPECT_EQ(State(), "HY101");
}

TEST_F(DmCatalog, PrimaryKeysAndSpecialColumns) {
  Open();
  ASSERT_EQ(SQLPrimaryKeys(stmt_, nullptr, 0, Sql("MAIN"), SQL_NTS, Sql("NOTES"), SQL_NTS), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(ColumnNames(), "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,KEY_SEQ,PK_NAME");
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Join(rows[0]), "<null>|MAIN|NOTES|N|1|<null>");
  EXPECT_EQ(Join(rows[1]), "<null>|MAIN|NOTES|T|2|<null>");
  // An empty table name counts as a missing one here, unlike in SQLTables, where it sets no
  // condition.
  EXPECT_EQ(SQLPrimaryKeys(stmt_, nullptr, 0, nullptr, 0, Sql(""), 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY009");

  // The primary key of a table.
  ASSERT_EQ(SQLSpecialColumns(stmt_, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, Sql("NOTES"), SQL_NTS, SQL_SCOPE_CURROW,
                              SQL_NULLABLE),
            SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(ColumnNames(), "SCOPE,COLUMN_NAME,DATATYPE,TYPE_NAME,COLUMN_SIZE,BUFFER_LENGTH,DECIMAL_DIGITS,PSEUDO_COLUMN");
  rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  // The order of the key columns is not part of this check. SCOPE is the same in both rows, so the
  // sort goes by column name.
  std::sort(rows.begin(), rows.end());
  // The leading 2 is SQL_SCOPE_SESSION: the key identifies the row for longer than the requested
  // SQL_SCOPE_CURROW. The final 1 is SQL_PC_NOT_PSEUDO, an ordinary column.
  EXPECT_EQ(Join(rows[0]), "2|N|4|INTEGER|10|4|0|1");
  EXPECT_EQ(Join(rows[1]), "2|T|12|VARCHAR|20|20|<null>|1");
  // Two unique indexes and no primary key: the first, with a warning. The index names are
  // SQLite's own, longer than the names of the application's indexes.
  ASSERT_EQ(SQLSpecialColumns(stmt_, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, Sql("CUSTOMERS"), SQL_NTS,
                              SQL_SCOPE_CURROW, SQL_NULLABLE),
            SQL_SUCCESS_WITH_INFO)
      << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(State(), "01000");
  EXPECT_EQ(Native(), 0x560003);
  rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  // Which of the two unique indexes comes first is not fixed, so either column is accepted, but
  // not both together.
  EXPECT_TRUE(rows[0][1] == "CID" || rows[0][1] == "EMAIL") << Join(rows[0]);
  // SQL_ROWVER: an empty result with the columns.
  ASSERT_EQ(SQLSpecialColumns(stmt_, SQL_ROWVER, nullptr, 0, nullptr, 0, Sql("NOTES"), SQL_NTS, SQL_SCOPE_CURROW,
                              SQL_NULLABLE),
            SQL_SUCCESS);
  // The columns must be there even without rows, so that a program can describe the result before
  // it fetches.
  EXPECT_EQ(Columns().size(), 8u);
  EXPECT_TRUE(Rows().empty());
  // A table without unique index: nothing.
  ASSERT_EQ(SQLSpecialColumns(stmt_, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, Sql("AXB"), SQL_NTS, SQL_SCOPE_CURROW,
                              SQL_NULLABLE),
            SQL_SUCCESS);
  EXPECT_TRUE(Rows().empty());
  // Each case has one argument the call must refuse, with the others acceptable, so the SQLSTATE
  // points to that argument. The fields stand in the order id, scope, nullable, which is not the
  // order of the call's arguments.
  struct Bad {
    SQLUSMALLINT id, scope, nullable;
    const char* table;
    const char* state;
    SQLINTEGER native;
  } bad[] = {{3, 0, 0, "NOTES", "HY097", 0x560084}, {1, 2, 0, "NOTES", "HY098", 0x560085},
             {1, 0, 2, "NOTES", "HY099", 0x560086}, {1, 0, 0, nullptr, "HY009", 0x560055}};
  for (const Bad& b : bad) {
    EXPECT_EQ(SQLSpecialColumns(stmt_, b.id, nullptr, 0, nullptr, 0, Sql(b.table), b.table ? SQL_NTS : 0, b.scope,
                                b.nullable),
              SQL_ERROR);
    EXPECT_EQ(State(), b.state);
    // The Driver Manager refuses some of these itself, without a native code.
    if (Native() != 0) {
      EXPECT_EQ(Native(), b.native);
    }
  }
}

TEST_F(DmCatalog, ProceduresAndTheirParameters) {
  Open();
  ASSERT_EQ(SQLProcedures(stmt_, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(ColumnNames(),
            "PROCEDURE_CAT,PROCEDURE_SCHEM,PROCEDURE_NAME,NUM_INPUT_PARAMS,NUM_OUTPUT_PARAMS,NUM_RESULT_SETS,"
            "REMARKS,PROCEDURE_TYPE");
  std::vector<Row> rows = Rows();
  // The server's own procedures in the order of their names; Schema() creates none of them.
  ASSERT_EQ(Names(rows, 3), (std::vector<std::string>{"ADD_INTEGERS", "COUNT_TO", "SERVER_INFO", "UPPER_TEXT"}));
  for (const Row& r : rows) {
    EXPECT_EQ(r[0], kNull);
    EXPECT_EQ(r[1], "ZUK");
    // PROCEDURE_TYPE 1 is SQL_PT_PROCEDURE, a procedure without a return value.
    EXPECT_EQ(r[7], "1");
  }
  // A fixed-length pattern of the padded names, and one with '%'.
  for (const char* pattern : {"ADD_INTEGERS", "ADD%", "ADD_INTEGER_"}) {
    // "ADD_INTEGER_" ends in a wildcard that stands for the final S. It has no "%" to take up
    // blanks, so it would find nothing if the padding of the stored name counted in the
    // comparison.
    ASSERT_EQ(SQLProcedures(stmt_, nullptr, 0, Sql("ZUK"), SQL_NTS, Sql(pattern), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(Names(Rows(), 3), std::vector<std::string>{"ADD_INTEGERS"}) << pattern;
  }
  ASSERT_EQ(SQLProcedureColumns(stmt_, nullptr, 0, nullptr, 0, Sql("ADD_INTEGERS"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(ColumnNames(),
            "PROCEDURE_CAT,PROCEDURE_SCHEM,PROCEDURE_NAME,COLUMN_NAME,COLUMN_TYPE,DATA_TYPE,TYPE_NAME,COLUMN_SIZE,"
            "BUFFER_LENGTH,DECIMAL_DIGITS,NUM_PREC_RADIX,NULLABLE,REMARKS,COLUMN_DEF,SQL_DATA_TYPE,SQL_DATETIME_SUB,"
            "CHAR_OCTET_LENGTH,ORDINAL_POSITION,IS_NULLABLE");
  rows = Rows();
  ASSERT_FALSE(rows.empty());
  for (const Row& r : rows) {
    EXPECT_EQ(r[0], kNull) << Join(r);
    EXPECT_EQ(r[2], "ADD_INTEGERS") << Join(r);
    // COLUMN_TYPE is 1 for an input parameter, 2 for one used both ways and 4 for an output
    // parameter.
    EXPECT_TRUE(r[4] == "1" || r[4] == "2" || r[4] == "4") << Join(r);
    EXPECT_EQ(r[5], "4") << Join(r);
    EXPECT_EQ(r[6], "INTEGER") << Join(r);
    EXPECT_EQ(r[7], "10") << Join(r);
    EXPECT_EQ(r[13], kNull) << Join(r);
    EXPECT_EQ(r[18], "YES") << Join(r);
  }
}

TEST_F(DmCatalog, TablePrivileges) {
  Open();
  ASSERT_EQ(SQLTablePrivileges(stmt_, nullptr, 0, Sql("MAIN"), SQL_NTS, Sql("ORDERS"), SQL_NTS), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(ColumnNames(), "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,GRANTOR,GRANTEE,PRIVILEGE,IS_GRANTABLE");
  const std::vector<Row> rows = Rows();
  // One row for each privilege, ordered by its name.
  ASSERT_EQ(Names(rows, 6), (std::vector<std::string>{"DELETE", "INSERT", "SELECT", "UPDATE"}));
  for (const Row& r : rows) {
    EXPECT_EQ(r[0], kNull);
    EXPECT_EQ(r[2], "ORDERS");
    // GRANTEE must come without the blanks that pad it.
    EXPECT_EQ(r[4].find(' '), std::string::npos) << Join(r);
  }
}

TEST_F(DmCatalog, TypeInformation) {
  Open();
  ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_ALL_TYPES), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(ColumnNames(),
            "TYPE_NAME,DATA_TYPE,COLUMN_SIZE,LITERAL_PREFIX,LITERAL_SUFFIX,CREATE_PARAMS,NULLABLE,CASE_SENSITIVE,"
            "SEARCHABLE,UNSIGNED_ATTRIBUTE,FIXED_PREC_SCALE,AUTO_UNIQUE_VALUE,LOCAL_TYPE_NAME,MINIMUM_SCALE,"
            "MAXIMUM_SCALE,SQL_DATA_TYPE,SQL_DATETIME_SUB,NUM_PREC_RADIX,INTERVAL_PRECISION");
  std::vector<Row> rows = Rows();
  std::vector<std::string> types = Names(rows, 2);
  // Compared as numbers, because as text "12" would sort before "3".
  EXPECT_TRUE(std::is_sorted(types.begin(), types.end(), [](const std::string& a, const std::string& b) {
    return std::stoi(a) < std::stoi(b);
  }));
  // Where() looks in DATA_TYPE, the second column, and takes the first row of that type. The two
  // quotes are the literal's prefix and suffix, which are empty for DECIMAL below; LENGTH names
  // the one value the type's definition takes.
  EXPECT_EQ(Join(Where(rows, 2, "12")[0]), "VARCHAR|12|254|'|'|LENGTH|1|0|3|<null>|0|<null>|<null>|<null>|<null>|12|<null>|<null>|<null>");
  EXPECT_EQ(Join(Where(rows, 2, "-1")[0]).substr(0, 20), "LONG VARCHAR|-1|3276");
  EXPECT_EQ(Where(rows, 2, "-1")[0][2], "32760");
  // CREATE_PARAMS holds "PRECISION,SCALE" with its comma as a single value. The 0 and 31 further
  // on are the smallest and the largest scale.
  EXPECT_EQ(Join(Where(rows, 2, "3")[0]), "DECIMAL|3|31|||PRECISION,SCALE|1|0|2|0|1|<null>|<null>|0|31|3|<null>|10|<null>");
  // Bound: one type.
  ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_VARCHAR), SQL_SUCCESS);
  SQLINTEGER size = 0;
  SQLCHAR params[16] = {};
  SQLLEN ind[2];
  ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_SLONG, &size, 0, &ind[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 6, SQL_C_CHAR, params, sizeof params, &ind[1]), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(size, 254);
  EXPECT_STREQ(reinterpret_cast<char*>(params), "LENGTH");
  // Asking for one type gives just that type's row.
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  SQLFreeStmt(stmt_, SQL_UNBIND);
  SQLFreeStmt(stmt_, SQL_CLOSE);
  // A valid type the driver does not offer: the columns, no rows.
  ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_TYPE_DATE), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  // All 19 columns are there, as with a type that has rows.
  EXPECT_EQ(Columns().size(), 19u);
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(SQLGetTypeInfo(stmt_, 9999), SQL_ERROR);
  EXPECT_EQ(State(), "HY004");
  EXPECT_EQ(Native(), 0x560052);
}

// Names made to break out of a literal: every one is sent as one escaped literal, finds
// nothing, and changes nothing.
TEST_F(DmCatalog, QuotedNamesAreEscapedLiteralsEndToEnd) {
  Open();
  // Each text would change the meaning of the query if it were put between quotes as it stands: by
  // adding a condition that is true, by starting a second statement or by turning the rest into a
  // comment.
  const std::string injections[] = {
      "x' OR '1'='1",
      "' OR ''='",
      "x'; DROP TABLE ORDERS; --",
      "ORDERS' --",
      "\" OR \"\"=\"",
      "%' OR 'a'='a",
  };
  for (const std::string& name : injections) {
    // With the attribute on below, the names are compared as given: no cutting at the first blank,
    // no upper case and no wildcards. The whole text therefore reaches the literal and can be
    // looked for in the record.
    const size_t before = Prepared().size();
    ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0), SQL_SUCCESS);
    // Cut to the longest table name that is accepted, as a longer one would be refused before
    // anything is sent. "x'; DROP TABLE ORDERS; --" becomes "x'; DROP TABLE ORD", with the quote
    // still in it. For SQLColumns the schema is cut to 8; the column name goes whole, as none of
    // the texts exceeds the column limit.
    const std::string table = name.substr(0, 18);
    ASSERT_EQ(SQLTables(stmt_, nullptr, 0, Sql("MAIN"), SQL_NTS, Sql(table), SQL_NTS, nullptr, 0), SQL_SUCCESS)
        << name << Diag(SQL_HANDLE_STMT, stmt_);
    EXPECT_TRUE(Rows().empty()) << name;
    ASSERT_EQ(SQLColumns(stmt_, nullptr, 0, Sql(name.substr(0, 8)), SQL_NTS, Sql(table), SQL_NTS, Sql(name), SQL_NTS),
              SQL_SUCCESS)
        << name << Diag(SQL_HANDLE_STMT, stmt_);
    EXPECT_TRUE(Rows().empty()) << name;
    ASSERT_EQ(SQLStatistics(stmt_, nullptr, 0, Sql("MAIN"), SQL_NTS, Sql(table), SQL_NTS, SQL_INDEX_ALL, 0), SQL_SUCCESS)
        << name << Diag(SQL_HANDLE_STMT, stmt_);
    EXPECT_TRUE(Rows().empty()) << name;
    ASSERT_EQ(SQLPrimaryKeys(stmt_, nullptr, 0, Sql("MAIN"), SQL_NTS, Sql(table), SQL_NTS), SQL_SUCCESS) << name;
    EXPECT_TRUE(Rows().empty()) << name;
    ASSERT_EQ(SQLSpecialColumns(stmt_, SQL_BEST_ROWID, nullptr, 0, Sql("MAIN"), SQL_NTS, Sql(table), SQL_NTS, 0, 0), SQL_SUCCESS)
        << name << Diag(SQL_HANDLE_STMT, stmt_);
    EXPECT_TRUE(Rows().empty()) << name;
    ASSERT_EQ(SQLProcedures(stmt_, nullptr, 0, Sql("ZUK"), SQL_NTS, Sql(table), SQL_NTS), SQL_SUCCESS) << name;
    EXPECT_TRUE(Rows().empty()) << name;
    ASSERT_EQ(SQLTablePrivileges(stmt_, nullptr, 0, Sql("MAIN"), SQL_NTS, Sql(table), SQL_NTS), SQL_SUCCESS) << name;
    EXPECT_TRUE(Rows().empty()) << name;
    // Each text the server prepared carries the name only as a literal with its quotes doubled.
    std::string doubled;
    // Works out the expected literal apart from the driver: x' OR '1'='1 becomes x'' OR ''1''=''1.
    for (char ch : table) doubled += ch == '\'' ? std::string("''") : std::string(1, ch);
    const std::vector<std::string> texts = Prepared(before);
    // Seven catalog functions were called, each with at least one PREPARE; fewer texts would mean
    // that some call was not recorded, and the loop below would miss it.
    ASSERT_GE(texts.size(), 7u);
    for (const std::string& text : texts) {
      // SQLSpecialColumns' result query names only the index its first queries found.
      if (text.find("AS PSEUDO_COLUMN") != std::string::npos) continue;
      // The enclosing quotes are part of the search, so the name must fill the literal from end to
      // end.
      EXPECT_NE(text.find("'" + doubled + "'"), std::string::npos) << text;
    }
    ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_FALSE), 0), SQL_SUCCESS);
  }
  // The schema is unchanged.
  ASSERT_EQ(Tables(stmt_, nullptr, nullptr, "TABLE"), SQL_SUCCESS);
  // The same six tables as at the start: ORDERS has not been dropped, and no table was added.
  EXPECT_EQ(Names(Rows(), 3), (std::vector<std::string>{"AXB", "A_B", "CUSTOMERS", "NOTES", "O'NEIL", "ORDERS"}));
}

TEST_F(DmCatalog, QueriesTheServerSees) {
  Open();
  const size_t before = Prepared().size();
  ASSERT_EQ(Tables(stmt_, "MAIN", "ORD%", "VIEW"), SQL_SUCCESS);
  // Only the request matters here; reading the rows closes the cursor for the next call.
  Rows();
  ASSERT_EQ(SQLPrimaryKeys(stmt_, nullptr, 0, Sql("MAIN"), SQL_NTS, Sql("NOTES"), SQL_NTS), SQL_SUCCESS);
  Rows();
  const std::vector<std::string> texts = Prepared(before);
  // One PREPARE for each of the two calls, in the order they were made.
  ASSERT_EQ(texts.size(), 2u);
  // "ORD%" has a wildcard and becomes LIKE with the backslash as its escape character, while
  // "MAIN" has none and becomes a plain equality. The empty literal for TABLE_CAT is what the
  // driver delivers as NULL. Asking for views alone leaves the other types out of the query.
  EXPECT_EQ(texts[0],
            "SELECT '' AS TABLE_CAT, CREATOR AS TABLE_SCHEM, NAME AS TABLE_NAME, 'VIEW' AS TABLE_TYPE, REMARKS "
            "FROM \"SYSQOR\".SYSTABLES WHERE TYPE = 'V' AND CREATOR = 'MAIN' AND NAME LIKE 'ORD%' ESCAPE '\\' "
            "ORDER BY TABLE_TYPE, TABLE_SCHEM, TABLE_NAME");
  // SQLPrimaryKeys compares both names by equality. KEYSEQ is 0 for a column outside the key, so
  // the condition leaves those out.
  EXPECT_EQ(texts[1],
            "SELECT '' AS TABLE_CAT, TBCREATOR AS TABLE_SCHEM, TBNAME AS TABLE_NAME, NAME AS COLUMN_NAME, "
            "KEYSEQ AS KEY_SEQ, '' AS PK_NAME FROM \"SYSQOR\".SYSCOLUMNS WHERE TBCREATOR = 'MAIN' AND "
            "TBNAME = 'NOTES' AND KEYSEQ <> 0 ORDER BY TABLE_SCHEM, TABLE_NAME, KEY_SEQ");
}

// Rows that come with fetches only, in the types the catalog functions declared.
TEST_F(DmCatalog, RowsFetchedInTheDeclaredTypes) {
  // This is another server with its own database, in which Open() builds the schema anew. The
  // small buffer spreads the rows over several fetches.
  Open(512, "IBM-819", "ZUKPLAIN");
  ASSERT_EQ(SQLColumns(stmt_, nullptr, 0, nullptr, 0, Sql("ORDERS"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(Join(rows[2]), "<null>|MAIN|ORDERS|AMOUNT|3|DECIMAL|7|9|2|10|1||<null>|3|<null>|<null>|3|YES");
  EXPECT_EQ(Join(rows[3]), "<null>|MAIN|ORDERS|RATIO|8|DOUBLE PRECISION|53|8|<null>|2|1||<null>|8|<null>|<null>|4|YES");
  ASSERT_EQ(SQLStatistics(stmt_, nullptr, 0, nullptr, 0, Sql("ORDERS"), SQL_NTS, SQL_INDEX_ALL, 0), SQL_SUCCESS);
  rows = Rows();
  // The table's row, the primary key and the two columns of ORDERS_BY_CUSTOMER: 1 + 1 + 2.
  ASSERT_EQ(rows.size(), 4u);
  // Read through Rows(), which takes in all 13 columns, so FILTERING stands at the end as NULL.
  EXPECT_EQ(Join(rows[0]), "<null>|MAIN|ORDERS|<null>|<null>|<null>|0|<null>|<null>|<null>|1234|56|<null>");
  EXPECT_EQ(Join(rows[3]), "<null>|MAIN|ORDERS|1|MAIN|ORDERS_BY_CUSTOMER|3|2|PLACED|D|-1|-1|<null>");
  ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_ALL_TYPES), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  rows = Rows();
  EXPECT_EQ(Join(Where(rows, 2, "12")[0]), "VARCHAR|12|254|'|'|LENGTH|1|0|3|<null>|0|<null>|<null>|<null>|<null>|12|<null>|<null>|<null>");
}

// A server that trims the trailing blanks of CHAR values sends shorter value areas than the
// rewritten values need ("FLOAT" for "DOUBLE PRECISION", "LONGVAR" for "LONG VARCHAR", "Y" for
// "YES"): the rows are the same as the padding server's, with the options granted and without.
TEST_F(DmCatalog, ServerThatTrimsCharValuesGivesTheSameRows) {
  // Entry 0 holds the rows of SQLTables and entry 1 those of SQLColumns, both without a filter, so
  // that the system tables' values are compared as well.
  auto catalogRows = [this]() {
    std::vector<std::vector<Row>> all;
    EXPECT_EQ(Tables(stmt_, nullptr, nullptr, nullptr), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
    all.push_back(Rows());
    EXPECT_EQ(SQLColumns(stmt_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt_);
    all.push_back(Rows());
    return all;
  };
  // TearDown() ends the present session. The handles are then set to null, so the new connection
  // starts clean and the framework's own TearDown() at the end frees the new session, not the old
  // one a second time.
  auto reconnect = [this](uint64_t fetchBuffer, const char* dsn) {
    TearDown();
    env_ = SQL_NULL_HENV;
    dbc_ = SQL_NULL_HDBC;
    stmt_ = SQL_NULL_HSTMT;
    Open(fetchBuffer, "IBM-819", dsn);
  };
  // Servers that send CHAR values without their trailing blanks, with the options granted and
  // without them.
  const std::string trim = "open trim times=1000000\nfetch trim times=1000000\n";
  // These two servers are local to the test and stop when it ends, which is why the session has to
  // move back to the suite's server first.
  zuktest::TestServer trimmed((dir_ / "trimmed").string()), trimmedPlain((dir_ / "trimmedplain").string());
  ASSERT_TRUE(trimmed.Start(trim));
  ASSERT_TRUE(trimmedPlain.Start("connect accept flags=0 times=1000\n" + trim));
  // The names are added beside the existing ones, since the test goes back to "ZUKCAT" at the end.
  zuktest::AddDataSources(dir_, {{"ZUKTRIM", trimmed.location(), ""}, {"ZUKTRIMPLAIN", trimmedPlain.location(), ""}});
  Open();
  const std::vector<std::vector<Row>> padded = catalogRows();
  // Without rows here the comparison below would pass with nothing compared.
  ASSERT_FALSE(padded[0].empty());
  ASSERT_FALSE(padded[1].empty());

  struct Case {
    const char* dsn;
    uint64_t fetchBuffer;
  } cases[] = {{"ZUKTRIM", 32768}, {"ZUKTRIMPLAIN", 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    reconnect(c.fetchBuffer, c.dsn);
    // Inside this loop the name means the rows and hides the server declared above.
    const std::vector<std::vector<Row>> trimmed = catalogRows();
    for (size_t k = 0; k < padded.size(); ++k) {
      ASSERT_EQ(trimmed[k].size(), padded[k].size()) << k;
      for (size_t i = 0; i < padded[k].size(); ++i) EXPECT_EQ(Join(trimmed[k][i]), Join(padded[k][i])) << k;
    }
    EXPECT_EQ(Join(Where(trimmed[1], 4, "RATIO")[0]),
              "<null>|MAIN|ORDERS|RATIO|8|DOUBLE PRECISION|53|8|<null>|2|1||<null>|8|<null>|<null>|4|YES");

    // A LONG VARCHAR column and a short CHAR one, on this server only; its rows show the trim.
    Exec("DROP TABLE IF EXISTS memo");
    Exec("CREATE TABLE memo (body LONG VARCHAR, weight DOUBLE PRECISION NOT NULL, code CHAR(3))");
    Exec("INSERT INTO memo VALUES ('text', 1.5, 'a'), ('x', 2.5, '')");
    SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT);
    ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT code, body FROM memo ORDER BY weight"), SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt_);
    const std::vector<Row> values = Rows();  // a padding server sends "a  " and "   "
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(Join(values[0]), "a|text");
    // A CHAR value of nothing but blanks comes back as one blank, not as an empty string.
    EXPECT_EQ(Join(values[1]), " |x");
    ASSERT_EQ(SQLColumns(stmt_, nullptr, 0, Sql("MAIN"), SQL_NTS, Sql("MEMO"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt_);
    const std::vector<Row> memo = Rows();
    ASSERT_EQ(memo.size(), 3u);
    // LONG VARCHAR is longer than the shortened name the server sends, and WEIGHT shows the other
    // nullability: NO instead of YES.
    const char* expected[] = {
        "<null>|MAIN|MEMO|BODY|-1|LONG VARCHAR|32760|32760|<null>|<null>|1||<null>|-1|<null>|32760|1|YES",
        "<null>|MAIN|MEMO|WEIGHT|8|DOUBLE PRECISION|53|8|<null>|2|0||<null>|8|<null>|<null>|2|NO",
        "<null>|MAIN|MEMO|CODE|1|CHAR|3|3|<null>|<null>|1||<null>|1|<null>|3|3|YES"};
    for (size_t i = 0; i < memo.size(); ++i) EXPECT_EQ(Join(memo[i]), expected[i]);
    // Bound buffers read in another order, then SQLGetData again: the same values.
    ASSERT_EQ(SQLColumns(stmt_, nullptr, 0, Sql("MAIN"), SQL_NTS, Sql("MEMO"), SQL_NTS, Sql("BODY"), SQL_NTS),
              SQL_SUCCESS);
    SQLCHAR isNullable[8] = {}, typeName[32] = {};
    SQLLEN ind[2];
    // Column 18 is bound before column 6. Both values are longer than what the server sent, so
    // writing one must not disturb the other.
    ASSERT_EQ(SQLBindCol(stmt_, 18, SQL_C_CHAR, isNullable, sizeof isNullable, &ind[0]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt_, 6, SQL_C_CHAR, typeName, sizeof typeName, &ind[1]), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
    EXPECT_STREQ(reinterpret_cast<char*>(isNullable), "YES");
    EXPECT_STREQ(reinterpret_cast<char*>(typeName), "LONG VARCHAR");
    char again[32] = {};
    SQLLEN againInd = 0;
    ASSERT_EQ(SQLGetData(stmt_, 6, SQL_C_CHAR, again, sizeof again, &againInd), SQL_SUCCESS);
    // The second reading must give the full rewritten name, not the short one as it came.
    EXPECT_STREQ(again, "LONG VARCHAR");
    EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
    SQLFreeStmt(stmt_, SQL_UNBIND);
    SQLFreeStmt(stmt_, SQL_CLOSE);
  }
  reconnect(32768, "ZUKCAT");  // away from the trimming servers before they stop
}

// A UTF-8 client: the row values reach the rewriting in the server's code page, which the
// delivery converts first.
TEST_F(DmCatalog, UtfEightClientGetsRewrittenRows) {
  Open(32768, "UTF-8");
  // Schema() stored the remark with the byte E9, which is no complete character in UTF-8. The two
  // bytes C3 A9 are the same accented letter for this client. The condition changes the remark of
  // the column and leaves that of the table alone.
  Exec("UPDATE SYSQOR.ZUKREMARKS SET REMARKS = 'caf\xc3\xa9 note' WHERE COLNAME = 'NOTE'");
  SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT);
  ASSERT_EQ(Tables(stmt_, "MAIN", "ORDERS", nullptr), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Join(rows[0]), "<null>|MAIN|ORDERS|TABLE|Orders of the day");
  ASSERT_EQ(SQLColumns(stmt_, nullptr, 0, nullptr, 0, Sql("ORDERS"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  rows = Rows();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(Join(rows[3]), "<null>|MAIN|ORDERS|RATIO|8|DOUBLE PRECISION|53|8|<null>|2|1||<null>|8|<null>|<null>|4|YES");
  EXPECT_EQ(Join(rows[1]), "<null>|MAIN|ORDERS|CUSTOMER|4|INTEGER|10|4|0|10|0||<null>|4|<null>|<null>|2|NO");
  // Text beyond ASCII arrives as UTF-8.
  EXPECT_EQ(rows[5][11], "caf\xc3\xa9 note");
  ASSERT_EQ(SQLStatistics(stmt_, nullptr, 0, nullptr, 0, Sql("ORDERS"), SQL_NTS, SQL_INDEX_ALL, 0), SQL_SUCCESS);
  rows = Rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(Join(rows[0]), "<null>|MAIN|ORDERS|<null>|<null>|<null>|0|<null>|<null>|<null>|1234|56|<null>");
  EXPECT_EQ(Join(rows[2]), "<null>|MAIN|ORDERS|1|MAIN|ORDERS_BY_CUSTOMER|3|1|CUSTOMER|A|-1|-1|<null>");
  ASSERT_EQ(SQLProcedureColumns(stmt_, nullptr, 0, nullptr, 0, Sql("UPPER_TEXT"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
  rows = Rows();
  ASSERT_FALSE(rows.empty());
  // COLUMN_TYPE 0 would be SQL_PARAM_TYPE_UNKNOWN; a parameter must come with a known direction
  // after the conversion as well.
  for (const Row& r : rows) EXPECT_NE(r[4], "0") << Join(r);
}

// isql's help commands list the tables and a table's columns through SQLTables and SQLColumns.
TEST_F(DmCatalog, IsqlHelpShowsTablesAndColumns) {
  if (access("/usr/bin/isql", X_OK) != 0) GTEST_SKIP() << "isql is not installed (package unixodbc)";
  // Writes the settings isql reads and commits the schema, which isql sees through a connection of
  // its own.
  Open();
  // The child program gets the settings folder through its environment, and with a sanitizer build
  // the runtime that the driver needs inside a program built without it.
  std::map<std::string, std::string> env = zuktest::SettingsEnvironment(dir_);
  zuktest::AddSanitizerRuntime(env);
  // The text after the arguments is the program's input, so isql runs this one command and ends at
  // the end of its input.
  zuktest::RunResult r = zuktest::RunProgram(
      {"/usr/bin/isql", "-b", "-v", "ZUKCAT", zuktest::kServerUser, zuktest::kServerPassword}, "help\n", env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* table : {"ORDERS", "CUSTOMERS", "BIG_ORDERS", "O'NEIL"})
    EXPECT_NE(r.out.find(table), std::string::npos) << table << "\n" << r.out;
  EXPECT_NE(r.out.find("VIEW"), std::string::npos) << r.out;
  r = zuktest::RunProgram(
      {"/usr/bin/isql", "-b", "-v", "ZUKCAT", zuktest::kServerUser, zuktest::kServerPassword}, "help ORDERS\n", env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // CUSTOMER, AMOUNT, PLACED and NOTE are column names. DOUBLE PRECISION and DECIMAL are type
  // names, so the listing has to carry the types as well, and the rewritten one for FLOAT.
  for (const char* column : {"CUSTOMER", "AMOUNT", "DOUBLE PRECISION", "DECIMAL", "PLACED", "NOTE"})
    EXPECT_NE(r.out.find(column), std::string::npos) << column << "\n" << r.out;
  // The table CUSTOMERS must not appear: its name would show that the list was not limited to
  // ORDERS. The column CUSTOMER does not trip this, as it lacks the final S.
  EXPECT_EQ(r.out.find("CUSTOMERS"), std::string::npos) << r.out;
}

}  // namespace
