// Fetching through unixODBC's Driver Manager from the real data server: bound columns in every
// application type over a table of every column type the server keeps (NULLs, empty strings,
// maximum lengths, negative and 31-digit decimals, text beyond ASCII), SQLGetData in pieces,
// rows across many small blocks with the fetch requests the recorder saw, SQLCloseCursor at the
// end and in the middle, SQLMoreResults, and the sequence errors of fetching.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/data_server.h"
#include "support/odbc_session.h"
#include "support/odbc_settings.h"

namespace {

namespace fs = std::filesystem;

using zuktest::Sql;

class DmFetch : public zuktest::SessionTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("zuk_odbc_dm_fetch_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    server_ = new zuktest::TestServer((dir_ / "server").string());
    ASSERT_TRUE(server_->Start());
    // A server that grants no option: the open carries no rows.
    noRowsWithOpen_ = new zuktest::TestServer((dir_ / "server2").string());
    ASSERT_TRUE(noRowsWithOpen_->Start("connect accept flags=0 times=1000\n"));
    zuktest::WriteDataSources(dir_,
                                {{"ZUKFETCH", server_->location()}, {"ZUKNOROWS", noRowsWithOpen_->location()}});
    zuktest::UseSettingsFolder(dir_);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete noRowsWithOpen_;
    noRowsWithOpen_ = nullptr;
    fs::remove_all(dir_);
  }

  // The client settings the next environment reads: the fetch buffer size and code pages.
  static void Settings(uint64_t fetchBuffer, const std::string& server = "IBM-37",
                       const std::string& local = "IBM-819") {
    zuktest::WriteClientKey(dir_ / "registry.reg", zuktest::ClientValues({.fetchBuffer = fetchBuffer,
                                                                          .useIcu = true,
                                                                          .serverCodePage = server,
                                                                          .localCodePage = local}));
  }

  void Open(uint64_t fetchBuffer = 32768, const char* dsn = "ZUKFETCH", const std::string& local = "IBM-819") {
    Settings(fetchBuffer, "IBM-37", local);
    ASSERT_TRUE(zuktest::OpenSession(dsn, env_, dbc_, &stmt_));
  }

  static std::string Diag(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT n = 1) {
    return zuktest::DiagText(type, h, n);
  }
  std::string State(SQLSMALLINT n = 1) { return Diag(SQL_HANDLE_STMT, stmt_, n).substr(0, 5); }
  void Exec(const std::string& text) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt_, Sql(text.c_str()), SQL_NTS))) << text << ": " << Diag(SQL_HANDLE_STMT, stmt_);
  }
  // A table of the given columns, made afresh, whose rows are the select list's values for n
  // from 1 to rows.
  void Series(const std::string& table, const std::string& columns, int rows, const std::string& values) {
    Exec("DROP TABLE IF EXISTS " + table);
    Exec("CREATE TABLE " + table + " (" + columns + ")");
    Exec("INSERT INTO " + table +
         " WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < " + std::to_string(rows) +
         ") SELECT " + values + " FROM r");
  }
  void Numbers(const std::string& table, int rows) {
    Series(table, "n INTEGER, t VARCHAR(40)", rows, "n, 'row number ' || n");
  }
  // Requests of a name the recorder saw from the given line on.
  static size_t Recorded(const std::string& name, size_t from = 0, zuktest::TestServer* server = server_) {
    const std::vector<std::string> names = server->Names();
    return static_cast<size_t>(std::count(names.begin() + static_cast<std::ptrdiff_t>(std::min(from, names.size())),
                                          names.end(), name));
  }
  static size_t RecordLines(zuktest::TestServer* server = server_) { return server->Names().size(); }
  static std::string AllNames() {
    std::string all;
    for (const std::string& n : server_->Names()) all += n + " ";
    return all;
  }

  // Fetches count rows of a numbers table from the row numbered from on.
  void Fetched(SQLHSTMT s, int from, int count) {
    SQLINTEGER n = 0;
    SQLCHAR t[48];
    SQLLEN ind[2];
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, &n, 0, &ind[0]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, t, sizeof t, &ind[1]), SQL_SUCCESS);
    for (int k = from; k < from + count; ++k) {
      ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << k << ": " << Diag(SQL_HANDLE_STMT, s);
      ASSERT_EQ(n, k);
      ASSERT_EQ(std::string(reinterpret_cast<char*>(t)), "row number " + std::to_string(k));
    }
    // The buffers end with this call.
    ASSERT_EQ(SQLFreeStmt(s, SQL_UNBIND), SQL_SUCCESS);
  }

  static fs::path dir_;
  static zuktest::TestServer* server_;
  static zuktest::TestServer* noRowsWithOpen_;
};

fs::path DmFetch::dir_;
zuktest::TestServer* DmFetch::server_ = nullptr;
zuktest::TestServer* DmFetch::noRowsWithOpen_ = nullptr;

// A table of every column type, with a row of NULLs, one of empty and maximal values and one of
// negative values.
const char* const kTypesTable =
    "CREATE TABLE every_type (id INTEGER, s SMALLINT, i INTEGER, b BIGINT, f FLOAT, "
    "d DECIMAL(31,2), dn DECIMAL(31,0), c CHAR(10), v VARCHAR(20), lv LONG VARCHAR, "
    "dt DATE, tm TIME, ts TIMESTAMP, vb VARBINARY(8), bn BINARY(3))";

TEST_F(DmFetch, BoundColumnsOfEveryTypeWithNullsEmptyAndExtremeValues) {
  Open();
  Exec("DROP TABLE IF EXISTS every_type");
  Exec(kTypesTable);
  Exec("INSERT INTO every_type VALUES (1, 32767, 2147483647, 9223372036854775807, 1.5, "
       "1234567.89, 123456789012345678, 'ABCDEFGHIJ', "
       "'twenty characters!!!', 'long text', '2024-02-29', '23:59:58', '2024-02-29 23:59:58.123456', "
       "x'0A1B2C', x'0A1B2C')");
  Exec("INSERT INTO every_type VALUES (2, -32768, -2147483648, -9223372036854775808, -0.25, "
       "-1234567.89, -123456789012345678, '', '', '', '0001-01-01', '00:00:00', "
       "'0001-01-01 00:00:00', x'', x'000000')");
  Exec("INSERT INTO every_type VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
       "NULL, NULL, NULL, NULL)");
  // Latin-1 text of the client: the server keeps it as UTF-8 (checked through hex() below).
  Exec("INSERT INTO every_type (id, v) VALUES (4, 'caf\xe9 \xe0 \xfc\xdf')");
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT id, s, i, b, f, d, dn, c, v, lv, dt, tm, ts, vb, bn FROM every_type ORDER BY id"), SQL_NTS), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);

  SQLINTEGER id = 0, i = 0;
  SQLSMALLINT s = 0;
  SQLCHAR b[32], d[40], dn[40], c[16], v[32], lv[64], dt[16], tm[16], ts[32], vb[32];
  SQLDOUBLE f = 0;
  SQL_NUMERIC_STRUCT num{};
  SQLCHAR bn[8];
  SQLLEN ind[16];
  std::fill(std::begin(ind), std::end(ind), 77);
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &id, 0, &ind[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_SSHORT, &s, 0, &ind[1]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_LONG, &i, 0, &ind[2]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 4, SQL_C_CHAR, b, sizeof b, &ind[3]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 5, SQL_C_DOUBLE, &f, 0, &ind[4]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 6, SQL_C_CHAR, d, sizeof d, &ind[5]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 7, SQL_C_CHAR, dn, sizeof dn, &ind[6]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 8, SQL_C_CHAR, c, sizeof c, &ind[7]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 9, SQL_C_CHAR, v, sizeof v, &ind[8]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 10, SQL_C_CHAR, lv, sizeof lv, &ind[9]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 11, SQL_C_CHAR, dt, sizeof dt, &ind[10]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 12, SQL_C_CHAR, tm, sizeof tm, &ind[11]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 13, SQL_C_CHAR, ts, sizeof ts, &ind[12]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 14, SQL_C_CHAR, vb, sizeof vb, &ind[13]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 15, SQL_C_BINARY, bn, sizeof bn, &ind[14]), SQL_SUCCESS);

  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(s, 32767);
  EXPECT_EQ(i, 2147483647);
  EXPECT_STREQ(reinterpret_cast<char*>(b), "9223372036854775807");
  EXPECT_DOUBLE_EQ(f, 1.5);
  EXPECT_STREQ(reinterpret_cast<char*>(d), "1234567.89");
  EXPECT_STREQ(reinterpret_cast<char*>(dn), "123456789012345678");
  EXPECT_STREQ(reinterpret_cast<char*>(c), "ABCDEFGHIJ");
  EXPECT_STREQ(reinterpret_cast<char*>(v), "twenty characters!!!");
  EXPECT_EQ(ind[8], 20);
  EXPECT_STREQ(reinterpret_cast<char*>(lv), "long text");
  EXPECT_STREQ(reinterpret_cast<char*>(dt), "2024-02-29");
  EXPECT_STREQ(reinterpret_cast<char*>(tm), "23:59:58");
  EXPECT_STREQ(reinterpret_cast<char*>(ts), "2024-02-29 23:59:58.123456");
  EXPECT_STREQ(reinterpret_cast<char*>(vb), "0a1b2c");
  EXPECT_EQ(ind[13], 3);
  EXPECT_EQ(ind[14], 3);
  EXPECT_EQ(0, std::memcmp(bn, "\x0a\x1b\x2c", 3));

  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(s, -32768);
  EXPECT_EQ(i, -2147483647 - 1);
  EXPECT_STREQ(reinterpret_cast<char*>(b), "-9223372036854775808");
  EXPECT_DOUBLE_EQ(f, -0.25);
  EXPECT_STREQ(reinterpret_cast<char*>(d), "-1234567.89");
  EXPECT_STREQ(reinterpret_cast<char*>(dn), "-123456789012345678");
  EXPECT_STREQ(reinterpret_cast<char*>(c), "          ");
  EXPECT_STREQ(reinterpret_cast<char*>(v), "");
  EXPECT_EQ(ind[8], 0);
  EXPECT_STREQ(reinterpret_cast<char*>(lv), "");
  EXPECT_STREQ(reinterpret_cast<char*>(vb), "");
  EXPECT_EQ(ind[13], 0);

  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(id, 3);
  for (int k = 1; k < 15; ++k) EXPECT_EQ(ind[k], SQL_NULL_DATA) << "column " << k + 1;

  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(id, 4);
  // Through IBM-37 and back to ISO 8859-1: the accented letters arrive as their Latin-1 bytes.
  EXPECT_STREQ(reinterpret_cast<char*>(v), "caf\xe9 \xe0 \xfc\xdf");

  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  // Past the end the cursor stays open and finds no data again, without a diagnostic.
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt_, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);

  // The numeric application types of the same values.
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_UNBIND), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT hex(v) FROM every_type WHERE id = 4"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, v, sizeof v, &ind[0]), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(v), "636166C3A920C3A020C3BCC39F");
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT s, i, f, d, dn, b, c FROM every_type WHERE id = 1"), SQL_NTS),
            SQL_SUCCESS);
  SQLUSMALLINT us = 0;
  SQLUINTEGER ul = 0;
  SQLREAL real = 0;
  SQLSMALLINT ss = 0;
  SQLCHAR dflt[16];
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_USHORT, &us, 0, &ind[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_ULONG, &ul, 0, &ind[1]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_FLOAT, &real, 0, &ind[2]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 4, SQL_C_DOUBLE, &f, 0, &ind[3]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 5, SQL_C_NUMERIC, &num, 0, &ind[4]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 6, SQL_C_SHORT, &ss, 0, &ind[5]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 7, SQL_C_DEFAULT, dflt, sizeof dflt, &ind[6]), SQL_SUCCESS);
  // The BIGINT does not fit a SHORT: that column fails, the others arrive.
  EXPECT_EQ(SQLFetch(stmt_), SQL_ERROR);
  EXPECT_EQ(State(), "22003");
  EXPECT_EQ(us, 32767);
  EXPECT_EQ(ul, 2147483647u);
  EXPECT_FLOAT_EQ(real, 1.5f);
  EXPECT_DOUBLE_EQ(f, 1234567.89);
  EXPECT_EQ(num.precision, 31);
  EXPECT_EQ(num.scale, 0);
  EXPECT_EQ(num.sign, 1);
  EXPECT_STREQ(reinterpret_cast<char*>(dflt), "ABCDEFGHIJ");
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
}

TEST_F(DmFetch, GetDataInPiecesAndNullWithoutAnIndicator) {
  Open();
  Exec("DROP TABLE IF EXISTS pieces");
  Exec("CREATE TABLE pieces (c CHAR(10), v VARCHAR(10))");
  Exec("INSERT INTO pieces VALUES ('ABCDEFGHIJ', NULL)");
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT c, v FROM pieces"), SQL_NTS), SQL_SUCCESS);
  SQLCHAR part[6];
  SQLLEN ind = 0;
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, part, sizeof part, &ind), SQL_ERROR);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, part, sizeof part, &ind), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(), "01004");
  EXPECT_STREQ(reinterpret_cast<char*>(part), "ABCDE");
  EXPECT_EQ(ind, 10);
  ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, part, sizeof part, &ind), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(part), "FGHIJ");
  EXPECT_EQ(ind, 5);
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, part, sizeof part, &ind), SQL_NO_DATA);
  EXPECT_EQ(SQLGetData(stmt_, 2, SQL_C_CHAR, part, sizeof part, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "22002");
  EXPECT_EQ(SQLGetData(stmt_, 2, SQL_C_CHAR, part, sizeof part, &ind), SQL_SUCCESS);
  EXPECT_EQ(ind, SQL_NULL_DATA);
  EXPECT_EQ(SQLGetData(stmt_, 3, SQL_C_CHAR, part, sizeof part, &ind), SQL_ERROR);
  EXPECT_EQ(State(), "07009");
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);

  // A NULL into a bound column without an indicator: "22002", the buffer untouched.
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT v FROM pieces"), SQL_NTS), SQL_SUCCESS);
  std::memcpy(part, "keep!", 6);
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_CHAR, part, sizeof part, nullptr), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt_), SQL_ERROR);
  EXPECT_EQ(State(), "22002");
  EXPECT_STREQ(reinterpret_cast<char*>(part), "keep!");
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
}

TEST_F(DmFetch, ScrollOrientationsOtherThanNext) {
  Open();
  Numbers("scroll", 3);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n FROM scroll ORDER BY n"), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER n = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &n, 0, &ind), SQL_SUCCESS);
  ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_PRIOR, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HYC00");
  EXPECT_EQ(SQLFetchScroll(stmt_, 7, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY106");
  ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  // The Driver Manager itself refuses a fetch without a cursor.
  EXPECT_EQ(SQLFetch(stmt_), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
}

// A fetch buffer of 512 bytes holds a few rows a block: twelve rows take several blocks, and
// since the first block rides with the open, each further block costs one FETCH.
TEST_F(DmFetch, TwelveRowsAcrossSmallBlocks) {
  Open(512);
  Numbers("twelve", 12);
  const size_t from = RecordLines();
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, t FROM twelve ORDER BY n"), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER n = 0;
  SQLCHAR t[48];
  SQLLEN ind[2];
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &n, 0, &ind[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, t, sizeof t, &ind[1]), SQL_SUCCESS);
  for (int k = 1; k <= 12; ++k) {
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << k << ": " << Diag(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(n, k);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(t)), "row number " + std::to_string(k));
  }
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  const size_t fetches = Recorded("FETCH", from);
  EXPECT_GE(fetches, 2u) << AllNames();
  // Without the rows riding with the open, every block costs a FETCH: one more.
  {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT s = SQL_NULL_HSTMT;
    ASSERT_TRUE(zuktest::OpenSession("ZUKNOROWS", env, dbc, &s));
    for (const char* text : {"DROP TABLE IF EXISTS twelve", "CREATE TABLE twelve (n INTEGER, t VARCHAR(40))",
                             "INSERT INTO twelve WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r "
                             "WHERE n < 12) SELECT n, 'row number ' || n FROM r"}) {
      ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, Sql(text), SQL_NTS))) << Diag(SQL_HANDLE_STMT, s);
    }
    const size_t other = RecordLines(noRowsWithOpen_);
    ASSERT_EQ(SQLExecDirect(s, Sql("SELECT n, t FROM twelve ORDER BY n"), SQL_NTS), SQL_SUCCESS);
    Fetched(s, 1, 12);
    EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
    EXPECT_EQ(Recorded("FETCH", other, noRowsWithOpen_), fetches + 1);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  }
  // The server ended the cursor with its last block: the close sends nothing.
  const size_t beforeClose = RecordLines();
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  EXPECT_EQ(Recorded("CLOSE", beforeClose), 0u);

  // Closed in the middle, the cursor is closed on the server and a new one starts afresh.
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, t FROM twelve ORDER BY n"), SQL_NTS), SQL_SUCCESS);
  for (int k = 1; k <= 5; ++k) ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  EXPECT_EQ(n, 5);
  const size_t middle = RecordLines();
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(Recorded("CLOSE", middle), 1u);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, t FROM twelve ORDER BY n"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  EXPECT_EQ(n, 1);
  // SQLMoreResults closes the open cursor and tells that no further result exists.
  EXPECT_EQ(SQLMoreResults(stmt_), SQL_NO_DATA);
  EXPECT_EQ(SQLFetch(stmt_), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  EXPECT_EQ(SQLMoreResults(stmt_), SQL_NO_DATA);
}

// ---- Streaming: a fetch buffer above 65536 bytes and block fetch granted --------------------

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kManyRows = 200000;  // sanitizers slow every row down
#else
constexpr int kManyRows = 1000000;
#endif
constexpr uint64_t kStreamingBuffer = 131072;
constexpr size_t kBlocksPerFetch = 10;  // the fetch-ahead count connecting raises to at least 10

TEST_F(DmFetch, StreamedManyRowsArriveCompleteAndInOrderWithOneFetchPerBlocks) {
  Open(kStreamingBuffer);
  Numbers("many", kManyRows);
  const size_t from = RecordLines();
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, t FROM many ORDER BY n"), SQL_NTS), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  Fetched(stmt_, 1, kManyRows);
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, stmt_);
  // Every block holds hundreds of rows; one fetch request asks for ten blocks.
  const size_t fetches = Recorded("FETCH", from);
  EXPECT_GE(fetches, 1u) << AllNames();
  EXPECT_LE(fetches, static_cast<size_t>(kManyRows) / (100 * kBlocksPerFetch));
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
}

// Rows of many short values (twenty integers and a NULL among them), streamed: every value of
// every row arrives, whether the fetch-ahead task kept each row's columns or left SQLFetch to
// look them up again.
TEST_F(DmFetch, StreamedWideRowsOfShortValuesArriveWhole) {
  Open(kStreamingBuffer);
  Numbers("wide_base", 20000);
  std::string columns = "n";
  for (int c = 1; c < 20; ++c) columns += ", n + " + std::to_string(c);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql(("SELECT " + columns + ", NULL FROM wide_base ORDER BY n").c_str()), SQL_NTS),
            SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  SQLINTEGER v[21] = {};
  SQLLEN ind[21] = {};
  for (SQLUSMALLINT c = 0; c < 21; ++c) {
    ASSERT_EQ(SQLBindCol(stmt_, static_cast<SQLUSMALLINT>(c + 1), SQL_C_SLONG, &v[c], 0, &ind[c]), SQL_SUCCESS);
  }
  for (int k = 1; k <= 20000; ++k) {
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << k << ": " << Diag(SQL_HANDLE_STMT, stmt_);
    for (int c = 0; c < 20; ++c) ASSERT_EQ(v[c], k + c) << "row " << k << " column " << c + 1;
    ASSERT_EQ(ind[20], SQL_NULL_DATA) << "row " << k;
  }
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(SQLFreeStmt(stmt_, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
}

// Streamed text of a UTF-8 client, whose converters convert text on delivery: the fetch-ahead
// task converts the text values of the rows it prepares, and each value arrives as its
// delivery converts it, through bound columns, in pieces of SQLGetData cut between the
// characters, empty and NULL, with the binding changed from row to row.
TEST_F(DmFetch, StreamedTextOfAUtf8ClientArrivesWholeBoundOrInPieces) {
  Open(kStreamingBuffer, "ZUKFETCH", "UTF-8");
  constexpr int kRows = 6000;
  Series("utf8_many", "n INTEGER, c CHAR(6), v VARCHAR(30), l VARCHAR(240)", kRows,
         "n, '\xc3\xa9' || (n % 10), CASE WHEN n % 7 = 0 THEN NULL WHEN n % 11 = 0 THEN '' "
         "ELSE '\xc3\xbc ' || n || ' \xc3\x9f' END, n || ' ' || replace(printf('%.75c', 'x'), 'x', '\xc3\xa4')");
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, c, v, l FROM utf8_many ORDER BY n"), SQL_NTS), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  SQLINTEGER n = 0;
  SQLCHAR c[16], v[64], l[256];
  SQLLEN ind[4];
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &n, 0, &ind[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, c, sizeof c, &ind[1]), SQL_SUCCESS);
  // Long texts: those of a block's later rows are past what the task converts ahead for the
  // block, and convert on delivery.
  ASSERT_EQ(SQLBindCol(stmt_, 4, SQL_C_CHAR, l, sizeof l, &ind[3]), SQL_SUCCESS);
  std::string umlauts;
  for (int i = 0; i < 75; ++i) umlauts += "\xc3\xa4";
  for (int k = 1; k <= kRows; ++k) {
    const bool pieces = k % 5 == 0;
    if (pieces) {
      // The data buffer unbound, the indicator kept (a NULL still needs one).
      ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_CHAR, nullptr, 0, &ind[2]), SQL_SUCCESS);
    } else {
      ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_CHAR, v, sizeof v, &ind[2]), SQL_SUCCESS);
    }
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << k << ": " << Diag(SQL_HANDLE_STMT, stmt_);
    ASSERT_EQ(n, k);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(l)), std::to_string(k) + " " + umlauts) << k;
    ASSERT_EQ(std::string(reinterpret_cast<char*>(c)), "\xc3\xa9" + std::to_string(k % 10) + "   ") << k;
    std::string want = k % 7 == 0    ? "NULL"
                       : k % 11 == 0 ? ""
                                     : "\xc3\xbc " + std::to_string(k) + " \xc3\x9f";
    std::string got;
    if (pieces) {
      // Four bytes a piece: three and a terminator, never half of a two-byte character.
      SQLCHAR piece[4];
      SQLLEN pieceInd = 0;
      SQLRETURN rc;
      int calls = 0;
      while ((rc = SQLGetData(stmt_, 3, SQL_C_CHAR, piece, sizeof piece, &pieceInd)) == SQL_SUCCESS_WITH_INFO) {
        ASSERT_EQ(State(), "01004") << k;
        got += reinterpret_cast<char*>(piece);
        ASSERT_LT(++calls, 40) << k;
      }
      ASSERT_EQ(rc, SQL_SUCCESS) << k << ": " << Diag(SQL_HANDLE_STMT, stmt_);
      if (pieceInd == SQL_NULL_DATA) got = "NULL";
      else got += reinterpret_cast<char*>(piece);
    } else {
      got = ind[2] == SQL_NULL_DATA ? "NULL" : std::string(reinterpret_cast<char*>(v));
      if (ind[2] != SQL_NULL_DATA) {
        ASSERT_EQ(ind[2], static_cast<SQLLEN>(want.size())) << k;
      }
    }
    ASSERT_EQ(got, want) << k;
  }
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(SQLFreeStmt(stmt_, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
}

// Streamed text of a UTF-8 client of which every value is empty: the blocks' texts converted
// ahead take no bytes at all, and each value still arrives empty, bound and through
// SQLGetData.
TEST_F(DmFetch, StreamedEmptyTextsOfAUtf8ClientArriveEmpty) {
  Open(kStreamingBuffer, "ZUKFETCH", "UTF-8");
  constexpr int kRows = 3000;
  Series("utf8_empty", "n INTEGER, v VARCHAR(10)", kRows, "n, ''");
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, v FROM utf8_empty ORDER BY n"), SQL_NTS), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  SQLINTEGER n = 0;
  SQLCHAR v[8];
  SQLLEN ind[2];
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &n, 0, &ind[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, v, sizeof v, &ind[1]), SQL_SUCCESS);
  for (int k = 1; k <= kRows; ++k) {
    std::memset(v, 'x', sizeof v);
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << k << ": " << Diag(SQL_HANDLE_STMT, stmt_);
    ASSERT_EQ(n, k);
    ASSERT_EQ(ind[1], 0) << k;
    ASSERT_EQ(v[0], 0) << k;
    SQLCHAR got[4] = {'x', 'x', 'x', 'x'};
    SQLLEN gotInd = 77;
    ASSERT_EQ(SQLGetData(stmt_, 2, SQL_C_CHAR, got, sizeof got, &gotInd), SQL_SUCCESS)
        << k << ": " << Diag(SQL_HANDLE_STMT, stmt_);
    ASSERT_EQ(gotInd, 0) << k;
    ASSERT_EQ(got[0], 0) << k;
  }
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(SQLFreeStmt(stmt_, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
}

// A value that fails its conversion fails the fetch of its row, and the next fetch goes on
// with the row after it: every row here fails (its BIGINT is out of SQL_C_SLONG's range), the
// first of each block too, and still each fetch gives the next row, up to the end.
TEST_F(DmFetch, EveryRowFailingItsConversionStillArrivesInOrder) {
  for (const uint64_t buffer : {uint64_t{32768}, kStreamingBuffer}) {
    Open(buffer);
    if (buffer == 32768) {
      Numbers("failing", 2000);
    }
    ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, n * 10000000000 FROM failing ORDER BY n"), SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt_);
    SQLINTEGER n = 0, big = 0;
    SQLLEN ind[2];
    ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &n, 0, &ind[0]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_SLONG, &big, 0, &ind[1]), SQL_SUCCESS);
    for (int k = 1; k <= 2000; ++k) {
      ASSERT_EQ(SQLFetch(stmt_), SQL_ERROR) << buffer << " row " << k;
      ASSERT_EQ(State(), "22003") << buffer << " row " << k << ": " << Diag(SQL_HANDLE_STMT, stmt_);
      ASSERT_EQ(n, k) << buffer;
    }
    EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA) << buffer << ": " << Diag(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(SQLFreeStmt(stmt_, SQL_UNBIND), SQL_SUCCESS);
    EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
    ASSERT_TRUE(zuktest::CloseSession(env_, dbc_));
  }
}

// What every fetch of a result gives, row by row: its return code and diagnostics, and each
// column's buffer and indicator. The targets change from row to row (text with room and cut
// short, numbers out of range, SQLGetData in pieces), so that each kind of value meets every
// path of its delivery.
std::vector<std::string> EveryFetchOf(SQLHSTMT stmt, int rows) {
  std::vector<std::string> seen;
  SQLCHAR d[40], dn[40], dt[16], tm[16], c[64], v[64];
  SQLDOUBLE dd = 0;
  SQLINTEGER dni = 0;
  SQLLEN ind[6];
  for (int k = 1; k <= rows + 1; ++k) {
    const int form = k % 3;
    SQLBindCol(stmt, 2, form == 2 ? SQL_C_DOUBLE : SQL_C_CHAR, form == 2 ? static_cast<SQLPOINTER>(&dd) : d,
               form == 1 ? 5 : sizeof d, &ind[0]);
    SQLBindCol(stmt, 3, form == 2 ? SQL_C_SLONG : SQL_C_CHAR, form == 2 ? static_cast<SQLPOINTER>(&dni) : dn,
               form == 1 ? 8 : sizeof dn, &ind[1]);
    SQLBindCol(stmt, 4, SQL_C_CHAR, dt, form == 1 ? 6 : sizeof dt, &ind[2]);
    SQLBindCol(stmt, 5, SQL_C_CHAR, tm, form == 1 ? 6 : sizeof tm, &ind[3]);
    SQLBindCol(stmt, 7, SQL_C_CHAR, c, form == 1 ? 4 : sizeof c, &ind[4]);
    SQLBindCol(stmt, 8, SQL_C_CHAR, v, form == 1 ? 4 : sizeof v, &ind[5]);
    for (SQLCHAR* b : {d, dn, dt, tm, c, v}) std::memset(b, 'x', 16);
    dd = -1;
    dni = -1;
    std::fill(std::begin(ind), std::end(ind), 77);
    std::string row = "fetch " + std::to_string(SQLFetch(stmt));
    for (SQLSMALLINT n = 1; n <= 4; ++n) row += " [" + zuktest::DiagText(SQL_HANDLE_STMT, stmt, n) + "]";
    const auto text = [](const SQLCHAR* b) { return std::string(reinterpret_cast<const char*>(b), 16); };
    row += " d=" + (form == 2 ? std::to_string(dd) : text(d)) + " dn=" + (form == 2 ? std::to_string(dni) : text(dn)) +
           " dt=" + text(dt) + " tm=" + text(tm) + " c=" + text(c) + " v=" + text(v);
    for (SQLLEN i : ind) row += " " + std::to_string(i);
    // The stamp in pieces of six bytes and a terminator.
    SQLCHAR piece[7];
    SQLLEN pieceInd = 0;
    for (int call = 0; call < 8; ++call) {
      const SQLRETURN rc = SQLGetData(stmt, 6, SQL_C_CHAR, piece, sizeof piece, &pieceInd);
      row += " ts" + std::to_string(rc) + ":" + std::to_string(pieceInd);
      if (SQL_SUCCEEDED(rc)) row += ":" + std::string(reinterpret_cast<char*>(piece));
      if (rc != SQL_SUCCESS_WITH_INFO) break;
    }
    seen.push_back(row);
  }
  SQLFreeStmt(stmt, SQL_UNBIND);
  return seen;
}

// A streamed result arrives as the same result read block by block: the forms the fetch-ahead
// task makes of the values ahead (text in the client's code page, decimals as text, dates and
// times in host form) change nothing that a fetch gives.
TEST_F(DmFetch, StreamedValuesArriveAsTheSameResultReadBlockByBlock) {
  constexpr int kRows = 3000;
  std::vector<std::string> seen[2];
  for (int run = 0; run < 2; ++run) {
    Open(run == 0 ? kStreamingBuffer : 32768, "ZUKFETCH", "UTF-8");
    if (run == 0) {
      Series("forms", "n INTEGER, d DECIMAL(15,2), dn DECIMAL(31,0), dt DATE, tm TIME, ts TIMESTAMP, c CHAR(6), "
             "v VARCHAR(30)",
             kRows,
             "n, CASE WHEN n % 13 = 0 THEN NULL ELSE (n * 37 - 50000) / 100.0 END, "
             "n * 1000003 * (CASE WHEN n % 2 = 0 THEN -1 ELSE 1 END), date('2024-01-01', '+' || n || ' days'), "
             "time(n * 37, 'unixepoch'), CASE WHEN n % 17 = 0 THEN NULL ELSE "
             "datetime(n * 3600, 'unixepoch') || '.' || printf('%06d', n) END, "
             "'\xc3\xa9' || (n % 10), CASE WHEN n % 11 = 0 THEN '' ELSE '\xc3\xbc\xc3\x9f ' || n END");
    }
    ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, d, dn, dt, tm, ts, c, v FROM forms ORDER BY n"), SQL_NTS),
              SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt_);
    seen[run] = EveryFetchOf(stmt_, kRows);
    EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
    ASSERT_TRUE(zuktest::CloseSession(env_, dbc_));
  }
  ASSERT_EQ(seen[0].size(), seen[1].size());
  for (size_t k = 0; k < seen[0].size(); ++k) ASSERT_EQ(seen[0][k], seen[1][k]) << "row " << k + 1;
  // The run went through every kind of delivery: cut text, a cut decimal, whole values.
  const std::string all = [&] {
    std::string a;
    for (const std::string& r : seen[0]) a += r + "\n";
    return a;
  }();
  EXPECT_NE(all.find("01004"), std::string::npos);
  EXPECT_NE(all.find("22003"), std::string::npos);
  EXPECT_NE(all.find("fetch 0 [00000 ]"), std::string::npos) << seen[0][0];
  EXPECT_NE(seen[0].back().find("fetch 100"), std::string::npos) << seen[0].back();
}

TEST_F(DmFetch, StreamedCloseInTheMiddleThenAnotherStatementsUpdateAndACommit) {
  Open(kStreamingBuffer);
  Numbers("middle", 50000);
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, t FROM middle ORDER BY n"), SQL_NTS), SQL_SUCCESS);
  Fetched(stmt_, 1, 1500);
  const size_t beforeClose = RecordLines();
  ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(Recorded("CLOSE", beforeClose), 1u) << AllNames();
  SQLHSTMT other = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &other), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(other, Sql("UPDATE middle SET t = 'changed' WHERE n <= 3"), SQL_NTS), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, other);
  SQLLEN count = 0;
  EXPECT_EQ(SQLRowCount(other, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, dbc_);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, t FROM middle WHERE n <= 4 ORDER BY n"), SQL_NTS), SQL_SUCCESS);
  SQLCHAR t[48];
  SQLLEN ind = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, t, sizeof t, &ind), SQL_SUCCESS);
  for (const char* want : {"changed", "changed", "changed", "row number 4"}) {
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
    EXPECT_STREQ(reinterpret_cast<char*>(t), want);
  }
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_SUCCESS);
}

// Another statement's request while a result streams: the stream hands the session over and
// goes on afterwards without losing or reordering a row.
TEST_F(DmFetch, StreamedAnotherStatementsRequestsWhileAResultStreams) {
  Open(kStreamingBuffer);
  Numbers("shared", 50000);
  Numbers("side", 10);
  // Without autocommit: a commit would close the cursor on the server.
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, t FROM shared ORDER BY n"), SQL_NTS), SQL_SUCCESS);
  SQLHSTMT other = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &other), SQL_SUCCESS);
  int next = 1;
  for (int round = 0; round < 5; ++round) {
    Fetched(stmt_, next, 3000);
    next += 3000;
    ASSERT_EQ(SQLExecDirect(other, Sql("UPDATE side SET t = 'seen' WHERE n = 1"), SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, other);
    ASSERT_EQ(SQLExecDirect(other, Sql("SELECT count(*) FROM side"), SQL_NTS), SQL_SUCCESS);
    SQLINTEGER count = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLFetch(other), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, other);
    ASSERT_EQ(SQLGetData(other, 1, SQL_C_SLONG, &count, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(count, 10);
    ASSERT_EQ(SQLCloseCursor(other), SQL_SUCCESS);
  }
  Fetched(stmt_, next, 50000 - next + 1);
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, dbc_);
}

TEST_F(DmFetch, StreamedFreeingTheStatementAndDisconnectingWhileStreaming) {
  Open(kStreamingBuffer);
  Numbers("freed", 50000);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, t FROM freed ORDER BY n"), SQL_NTS), SQL_SUCCESS);
  Fetched(stmt_, 1, 700);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, t FROM freed WHERE n > 49990 ORDER BY n"), SQL_NTS), SQL_SUCCESS);
  Fetched(stmt_, 49991, 10);
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  // A result in the middle of its stream when the connection ends.
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, t FROM freed ORDER BY n"), SQL_NTS), SQL_SUCCESS);
  Fetched(stmt_, 1, 2500);
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
  dbc_ = SQL_NULL_HDBC;
}

// The blocks of a result, counted on a server that grants nothing (one FETCH a block), and the
// FETCH requests of the same result streamed: after the open's reply and the ten blocks that
// follow it unasked, one request for every ten blocks.
TEST_F(DmFetch, StreamedOneFetchRequestForEveryTenBlocks) {
  const int rows = 60000;
  Open(kStreamingBuffer, "ZUKNOROWS");
  Numbers("counted", rows);
  size_t from = RecordLines(noRowsWithOpen_);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, t FROM counted ORDER BY n"), SQL_NTS), SQL_SUCCESS);
  Fetched(stmt_, 1, rows);
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  const size_t blocks = Recorded("FETCH", from, noRowsWithOpen_);
  ASSERT_GT(blocks, 2 * kBlocksPerFetch) << "the result should take more than twenty blocks";
  ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  TearDown();
  env_ = SQL_NULL_HENV;
  dbc_ = SQL_NULL_HDBC;

  Open(kStreamingBuffer);
  Numbers("counted", rows);
  from = RecordLines();
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, t FROM counted ORDER BY n"), SQL_NTS), SQL_SUCCESS);
  Fetched(stmt_, 1, rows);
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  EXPECT_EQ(Recorded("FETCH", from), (blocks - 1 - kBlocksPerFetch + kBlocksPerFetch - 1) / kBlocksPerFetch)
      << blocks << " blocks";
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
}

// A UTF-8 client: character values stay in the server's code page until they reach the
// application's buffer, and are converted there (a bound column and SQLGetData in pieces).
TEST_F(DmFetch, TextOfAUtf8ClientConvertedOnDelivery) {
  Open(32768, "ZUKFETCH", "UTF-8");
  Exec("DROP TABLE IF EXISTS utf8_text");
  Exec("CREATE TABLE utf8_text (c CHAR(8), v VARCHAR(20))");
  Exec("INSERT INTO utf8_text VALUES ('\xc3\xa9t\xc3\xa9', 'caf\xc3\xa9 \xc3\xbc\xc3\x9f')");
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT c, v, hex(v) FROM utf8_text"), SQL_NTS), SQL_SUCCESS);
  SQLCHAR c[16], v[32], hex[64];
  SQLLEN ind[3];
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_CHAR, c, sizeof c, &ind[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_CHAR, hex, sizeof hex, &ind[2]), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c)).substr(0, 5), "\xc3\xa9t\xc3\xa9");
  EXPECT_STREQ(reinterpret_cast<char*>(hex), "636166C3A920C3BCC39F");
  ASSERT_EQ(SQLGetData(stmt_, 2, SQL_C_CHAR, v, sizeof v, &ind[1]), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_STREQ(reinterpret_cast<char*>(v), "caf\xc3\xa9 \xc3\xbc\xc3\x9f");
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
}

}  // namespace

// Decimals of 31 digits and negative ones: inserted as parameters they are kept digit for
// digit and read back so as text, and as doubles where they fit one; a REAL of the table (a literal with an
// exponent) is read as the number it stands for, not as its binary expansion.
TEST_F(DmFetch, NegativeAndThirtyOneDigitDecimalsAsTextAndDouble) {
  Open();
  Exec("DROP TABLE IF EXISTS decimals");
  Exec("CREATE TABLE decimals (id INTEGER, d DECIMAL(31,2), dn DECIMAL(31,0))");
  struct Row {
    int id;
    const char* d;
    const char* dn;
    double dd, dnd;  // as doubles, where they fit one
  };
  const Row rows[] = {
      {1, "12345678901234567890123456789.12", "1000000000000000000000000000000", 1.2345678901234568e28, 1e30},
      {2, "-99999999999999999999999999999.99", "-9999999999999999999999999999999", -1e29, -1e31},
      {3, "-0.01", "-1", -0.01, -1},
      {4, "1234567890123456.78", "123456789012345678", 1234567890123456.78, 123456789012345678.0},
      {5, "-1234567.89", "0", -1234567.89, 0},
  };
  ASSERT_EQ(SQLPrepare(stmt_, Sql("INSERT INTO decimals VALUES (?, ?, ?)"), SQL_NTS), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  for (const Row& r : rows) {
    SQLINTEGER id = r.id;
    SQLLEN idInd = 0, dInd = SQL_NTS, dnInd = SQL_NTS;
    ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idInd),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 31, 2,
                               const_cast<char*>(r.d), 0, &dInd),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt_, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 31, 0,
                               const_cast<char*>(r.dn), 0, &dnInd),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt_))) << r.d << ": " << Diag(SQL_HANDLE_STMT, stmt_);
  }
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  // Exponent literals are REALs in the table.
  Exec("INSERT INTO decimals VALUES (6, -1e28, 1e29)");
  Exec("INSERT INTO decimals VALUES (7, 2.5e-1, -1e30)");

  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT id, d, dn FROM decimals ORDER BY id"), SQL_NTS), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  SQLINTEGER id = 0;
  SQLCHAR d[48], dn[48];
  SQLLEN ind[3];
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &id, 0, &ind[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, d, sizeof d, &ind[1]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_CHAR, dn, sizeof dn, &ind[2]), SQL_SUCCESS);
  for (const Row& r : rows) {
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << r.id << ": " << Diag(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(id, r.id);
    EXPECT_STREQ(reinterpret_cast<char*>(d), r.d);
    EXPECT_EQ(ind[1], static_cast<SQLLEN>(std::strlen(r.d)));
    EXPECT_STREQ(reinterpret_cast<char*>(dn), r.dn);
  }
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(id, 6);
  EXPECT_STREQ(reinterpret_cast<char*>(d), "-10000000000000000000000000000.00");
  EXPECT_STREQ(reinterpret_cast<char*>(dn), "100000000000000000000000000000");
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(id, 7);
  EXPECT_STREQ(reinterpret_cast<char*>(d), "0.25");
  EXPECT_STREQ(reinterpret_cast<char*>(dn), "-1000000000000000000000000000000");
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_UNBIND), SQL_SUCCESS);

  // As doubles: the values of at most 15 integer digits; a longer one is out of a double's
  // exact range (22003) and its row's other columns still arrive.
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT id, d, dn FROM decimals WHERE id IN (1, 3, 5) ORDER BY id"), SQL_NTS),
            SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  SQLDOUBLE dd = 0, dnd = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &id, 0, &ind[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_DOUBLE, &dd, 0, &ind[1]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_DOUBLE, &dnd, 0, &ind[2]), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt_), SQL_ERROR);
  EXPECT_EQ(State(), "22003");
  EXPECT_EQ(id, 1);
  for (const Row& r : {rows[2], rows[4]}) {
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << r.id << ": " << Diag(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(id, r.id);
    EXPECT_DOUBLE_EQ(dd, r.dd);
    EXPECT_DOUBLE_EQ(dnd, r.dnd);
  }
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_UNBIND), SQL_SUCCESS);

  // A value of too many integer digits for the column fails its row.
  Exec("INSERT INTO decimals VALUES (8, 1e29, 0)");
  // (The open brings the first row, so the failure shows at the execute or at the fetch.)
  SQLRETURN rc = SQLExecDirect(stmt_, Sql("SELECT d FROM decimals WHERE id = 8"), SQL_NTS);
  if (SQL_SUCCEEDED(rc)) rc = SQLFetch(stmt_);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
}
