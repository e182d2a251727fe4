// Mixed and graphic data through unixODBC's Driver Manager from the real data server in its
// double-byte code page (CCSID 939): Japanese and Latin text in CHAR, VARCHAR, LONG VARCHAR
// and the graphic types, fetched with bound columns and with SQLGetData in pieces by a UTF-8
// and a Latin-1 client; cuts that never split a character; inserts through parameters read
// back; the description of graphic columns; and the faults of malformed mixed and graphic
// data and of text that is no graphic text.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/data_server.h"
#include "support/odbc_session.h"
#include "support/odbc_settings.h"

namespace {

namespace fs = std::filesystem;

using zuktest::Sql;
std::string Text(const SQLCHAR* p) { return reinterpret_cast<const char*>(p); }

// UTF-8 texts of the test: Japanese (Han, Hiragana, Katakana), full-width Latin and ASCII.
const std::string kNihongo = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 日本語
const std::string kNihon = "\xE6\x97\xA5\xE6\x9C\xAC";                // 日本
const std::string kTesuto = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88";   // テスト
const std::string kKanjiKana = "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B\xE3\x81\xAA";  // 漢字かな
const std::string kFullAbc = "\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3";  // ＡＢＣ
const std::string kIdeoBlank = "\xE3\x80\x80";                        // U+3000

class DmDoubleByte : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("zuk_odbc_dm_dbcs_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    server_ = new zuktest::TestServer((dir_ / "server").string());
    ASSERT_TRUE(server_->Start({}, {"--ccsid", "939"}));
    // A faulty server: the rows of every open come with their shift bytes out of place.
    faulty_ = new zuktest::TestServer((dir_ / "faulty").string());
    ASSERT_TRUE(faulty_->Start("open unshift times=1000\n", {"--ccsid", "939"}));
    zuktest::WriteDataSources(dir_, {{"ZUKDBCS", server_->location()}, {"ZUKFAULTY", faulty_->location()}});
    zuktest::UseSettingsFolder(dir_);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete faulty_;
    faulty_ = nullptr;
    fs::remove_all(dir_);
  }

  // Connects with the server code page IBM-939 and the given client code page.
  void Open(const std::string& local, const char* dsn = "ZUKDBCS") {
    zuktest::WriteClientKey(dir_ / "registry.reg", zuktest::ClientValues({.fetchBuffer = 32768,
                                                                          .useIcu = true,
                                                                          .serverCodePage = "IBM-939",
                                                                          .localCodePage = local}));
    std::string why;
    ASSERT_TRUE(zuktest::ConnectTo(dsn, zuktest::kServerUser, zuktest::kServerPassword, env_, dbc_, &why))
        << why;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }
  void Close() { EXPECT_TRUE(zuktest::DisconnectFrom(env_, dbc_)); }
  void TearDown() override { Close(); }

  std::string Diag(SQLSMALLINT n = 1) { return zuktest::DiagText(SQL_HANDLE_STMT, stmt_, n); }
  std::string State(SQLSMALLINT n = 1) { return Diag(n).substr(0, 5); }
  SQLINTEGER Native(SQLSMALLINT n = 1) {
    SQLCHAR state[6];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLCHAR text[SQL_MAX_MESSAGE_LENGTH];
    SQLGetDiagRec(SQL_HANDLE_STMT, stmt_, n, state, &native, text, sizeof text, &length);
    return native;
  }
  void Exec(const std::string& text) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt_, Sql(text.c_str()), SQL_NTS))) << text << ": " << Diag();
  }
  // The table of the tests, filled through SQL text by a UTF-8 client: a row of Japanese and
  // Latin text, a row of NULLs, a row of empty values and a row of the longest values.
  void Fill() {
    Exec("DROP TABLE IF EXISTS jp");
    Exec("CREATE TABLE jp (id INTEGER, c CHAR(20), v VARCHAR(40), lv LONG VARCHAR, g GRAPHIC(6), "
         "vg VARGRAPHIC(10), lvg LONG VARGRAPHIC)");
    Exec("INSERT INTO jp VALUES (1, '" + kNihongo + " abc', '" + kTesuto + " text', 'long " + kNihongo +
         "', '" + kNihon + "', '" + kKanjiKana + "', '" + kFullAbc + kNihon + "')");
    Exec("INSERT INTO jp VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL)");
    Exec("INSERT INTO jp VALUES (3, '', '', '', '', '', '')");
    // VARCHAR(40): 19 Japanese characters take 38 bytes and their two shift bytes; GRAPHIC(6)
    // and VARGRAPHIC(10) full.
    std::string nineteen, six, ten;
    for (int k = 0; k < 19; ++k) nineteen += kNihon.substr(0, 3);
    for (int k = 0; k < 6; ++k) six += kTesuto.substr(0, 3);
    for (int k = 0; k < 10; ++k) ten += kKanjiKana.substr(3, 3);
    Exec("INSERT INTO jp (id, v, g, vg) VALUES (4, '" + nineteen + "', '" + six + "', '" + ten + "')");
  }

  static fs::path dir_;
  static zuktest::TestServer* server_;
  static zuktest::TestServer* faulty_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

fs::path DmDoubleByte::dir_;
zuktest::TestServer* DmDoubleByte::server_ = nullptr;
zuktest::TestServer* DmDoubleByte::faulty_ = nullptr;

TEST_F(DmDoubleByte, BoundColumnsOfMixedAndGraphicTextForAUtf8Client) {
  Open("UTF-8");
  Fill();
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT id, c, v, lv, g, vg, lvg FROM jp ORDER BY id"), SQL_NTS), SQL_SUCCESS)
      << Diag();
  SQLINTEGER id = 0;
  SQLCHAR c[64], v[128], lv[64], g[64], vg[64], lvg[64];
  SQLLEN ind[7];
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &id, 0, &ind[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, c, sizeof c, &ind[1]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_CHAR, v, sizeof v, &ind[2]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 4, SQL_C_DEFAULT, lv, sizeof lv, &ind[3]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 5, SQL_C_CHAR, g, sizeof g, &ind[4]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 6, SQL_C_CHAR, vg, sizeof vg, &ind[5]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 7, SQL_C_DEFAULT, lvg, sizeof lvg, &ind[6]), SQL_SUCCESS);

  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag();
  EXPECT_EQ(id, 1);
  // CHAR(20): twelve server bytes (shift-out, three characters, shift-in, " abc") and eight
  // blanks; the UTF-8 text keeps the field's length with blanks.
  EXPECT_EQ(Text(c), kNihongo + " abc" + std::string(7, ' '));
  EXPECT_EQ(ind[1], 20);
  EXPECT_EQ(Text(v), kTesuto + " text");
  EXPECT_EQ(ind[2], static_cast<SQLLEN>(kTesuto.size() + 5));
  EXPECT_EQ(Text(lv), "long " + kNihongo);
  // GRAPHIC(6): two characters and four double-byte blanks.
  EXPECT_EQ(Text(g), kNihon + kIdeoBlank + kIdeoBlank + kIdeoBlank + kIdeoBlank);
  EXPECT_EQ(ind[4], 18);
  EXPECT_EQ(Text(vg), kKanjiKana);
  EXPECT_EQ(ind[5], 12);
  EXPECT_EQ(Text(lvg), kFullAbc + kNihon);

  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag();
  EXPECT_EQ(id, 2);
  for (int k = 1; k < 7; ++k) EXPECT_EQ(ind[k], SQL_NULL_DATA) << "column " << k + 1;

  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag();
  EXPECT_EQ(id, 3);
  EXPECT_EQ(Text(c), std::string(20, ' '));
  EXPECT_EQ(Text(v), "");
  EXPECT_EQ(ind[2], 0);
  EXPECT_EQ(Text(lv), "");
  std::string sixBlanks;
  for (int k = 0; k < 6; ++k) sixBlanks += kIdeoBlank;
  EXPECT_EQ(Text(g), sixBlanks);
  EXPECT_EQ(Text(vg), "");
  EXPECT_EQ(ind[5], 0);
  EXPECT_EQ(Text(lvg), "");

  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag();
  EXPECT_EQ(id, 4);
  EXPECT_EQ(ind[2], 57);  // 19 characters of three UTF-8 bytes
  EXPECT_EQ(ind[4], 18);
  EXPECT_EQ(ind[5], 30);
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
}

TEST_F(DmDoubleByte, OtherApplicationTypesOfMixedAndGraphicColumns) {
  Open("UTF-8");
  Fill();
  Exec("INSERT INTO jp (id, c, v) VALUES (6, '42', '-1.5')");
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT v, g, c, v, v FROM jp WHERE id IN (1, 6) ORDER BY id"), SQL_NTS),
            SQL_SUCCESS) << Diag();
  // SQL_C_BINARY: the bytes as the server sent them, shift bytes and all; a graphic value two
  // bytes a character.
  SQLCHAR v[32], g[32];
  SQLLEN ind[5];
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_BINARY, v, sizeof v, &ind[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_BINARY, g, sizeof g, &ind[1]), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(v), static_cast<size_t>(ind[0])),
            "\x0E\x43\x94\x43\x8E\x43\x95\x0F\x40\xA3\x85\xA7\xA3");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(g), static_cast<size_t>(ind[1])),
            std::string("\x45\x62\x45\x66") + std::string(8, '\x40'));
  // Numbers read from mixed text once it is converted.
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_UNBIND), SQL_SUCCESS);
  SQLINTEGER n = 0;
  SQLDOUBLE d = 0;
  SQL_NUMERIC_STRUCT num{};
  ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_SLONG, &n, 0, &ind[2]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 4, SQL_C_DOUBLE, &d, 0, &ind[3]), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag();
  EXPECT_EQ(n, 42);
  EXPECT_DOUBLE_EQ(d, -1.5);
  // A character column has no SQL_C_NUMERIC form.
  EXPECT_EQ(SQLGetData(stmt_, 5, SQL_C_NUMERIC, &num, sizeof num, &ind[4]), SQL_ERROR);
  EXPECT_EQ(State(), "HYC00");
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  // A graphic parameter takes no binary data.
  ASSERT_EQ(SQLPrepare(stmt_, Sql("INSERT INTO jp (id, vg) VALUES (12, ?)"), SQL_NTS), SQL_SUCCESS) << Diag();
  SQLCHAR bytes[4] = {0x45, 0x62, 0x45, 0x66};
  SQLLEN four = 4;
  EXPECT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARCHAR, 10, 0, bytes, 4, &four),
            SQL_ERROR);
  EXPECT_EQ(State(), "HYC00");
}

TEST_F(DmDoubleByte, CutsEndBetweenCharactersAndGetDataGoesOnInPieces) {
  Open("UTF-8");
  Fill();
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT v, vg, g FROM jp WHERE id = 1"), SQL_NTS), SQL_SUCCESS) << Diag();
  // A bound VARGRAPHIC column cut to 8 bytes: two characters of three bytes fit before the
  // terminator, the third would split.
  SQLCHAR vg[8];
  SQLLEN vgInd = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, vg, sizeof vg, &vgInd), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(), "01004");
  EXPECT_EQ(Text(vg), kKanjiKana.substr(0, 6));
  EXPECT_EQ(vgInd, 12);
  // SQLGetData of the VARCHAR (three katakana and " text") in pieces of at most four bytes
  // before the terminator: a piece never ends inside a character.
  SQLCHAR part[5];
  SQLLEN ind = 0;
  const struct {
    SQLRETURN rc;
    std::string text;
    SQLLEN ind;
  } pieces[] = {
      {SQL_SUCCESS_WITH_INFO, kTesuto.substr(0, 3), 14}, {SQL_SUCCESS_WITH_INFO, kTesuto.substr(3, 3), 11},
      {SQL_SUCCESS_WITH_INFO, kTesuto.substr(6, 3) + " ", 8}, {SQL_SUCCESS, "text", 4},
  };
  for (const auto& p : pieces) {
    ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, part, sizeof part, &ind), p.rc) << p.text;
    if (p.rc == SQL_SUCCESS_WITH_INFO) {
      EXPECT_EQ(State(), "01004");
    }
    EXPECT_EQ(Text(part), p.text);
    EXPECT_EQ(ind, p.ind) << p.text;
  }
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, part, sizeof part, &ind), SQL_NO_DATA);
  // A GRAPHIC column in pieces of two characters (seven bytes of room).
  SQLCHAR two[7];
  ASSERT_EQ(SQLGetData(stmt_, 3, SQL_C_CHAR, two, sizeof two, &ind), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Text(two), kNihon);
  EXPECT_EQ(ind, 18);
  ASSERT_EQ(SQLGetData(stmt_, 3, SQL_C_CHAR, two, sizeof two, &ind), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Text(two), kIdeoBlank + kIdeoBlank);
  // NULL without an indicator.
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_UNBIND), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT vg FROM jp WHERE id = 2"), SQL_NTS), SQL_SUCCESS) << Diag();
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, part, sizeof part, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "22002");
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
}

TEST_F(DmDoubleByte, Latin1ClientReadsTheLatinPartAndItsOwnText) {
  Open("UTF-8");
  Fill();
  Close();
  Open("IBM-819");
  // The pound and multiplication signs exist in the server code page (single- and
  // double-byte); the client's text goes there and comes back.
  Exec("INSERT INTO jp (id, v, vg) VALUES (5, 'x \xA3 \xD7 y', NULL)");
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT id, v, vg FROM jp WHERE id IN (1, 5) ORDER BY id"), SQL_NTS),
            SQL_SUCCESS) << Diag();
  SQLINTEGER id = 0;
  SQLCHAR v[64], vg[64];
  SQLLEN ind[3];
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &id, 0, &ind[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, v, sizeof v, &ind[1]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_CHAR, vg, sizeof vg, &ind[2]), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag();
  // Japanese characters have no Latin-1 form: each becomes the substitute, the Latin text stays.
  EXPECT_EQ(Text(v), "\x1A\x1A\x1A text");
  EXPECT_EQ(ind[1], 8);
  EXPECT_EQ(Text(vg), "\x1A\x1A\x1A\x1A");
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag();
  EXPECT_EQ(id, 5);
  EXPECT_EQ(Text(v), "x \xA3 \xD7 y");
  EXPECT_EQ(ind[2], SQL_NULL_DATA);
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  // The server holds the text as UTF-8.
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_UNBIND), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT hex(v) FROM jp WHERE id = 5"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, v, sizeof v, &ind[0]), SQL_SUCCESS);
  EXPECT_EQ(Text(v), "7820C2A320C39720" "79");
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
}

TEST_F(DmDoubleByte, InsertThroughParametersAndReadBack) {
  Open("UTF-8");
  Fill();
  ASSERT_EQ(SQLPrepare(stmt_, Sql("INSERT INTO jp (id, c, v, g, vg) VALUES (?, ?, ?, ?, ?)"), SQL_NTS), SQL_SUCCESS)
      << Diag();
  SQLINTEGER id = 10;
  std::string c = kNihon + "ab", v = "v " + kTesuto, g = kNihon, vg = kKanjiKana;
  SQLLEN nts[5] = {0, SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &nts[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 20, 0, c.data(), 0, &nts[1]),
            SQL_SUCCESS) << Diag();
  ASSERT_EQ(SQLBindParameter(stmt_, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, v.data(), 0, &nts[2]),
            SQL_SUCCESS) << Diag();
  ASSERT_EQ(SQLBindParameter(stmt_, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 12, 0, g.data(), 0, &nts[3]),
            SQL_SUCCESS) << Diag();
  ASSERT_EQ(SQLBindParameter(stmt_, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, vg.data(), 0, &nts[4]),
            SQL_SUCCESS) << Diag();
  ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << Diag();
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  // The server keeps UTF-8: a GRAPHIC value without its padding blanks.
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT c, v, g, vg, hex(g), hex(vg) FROM jp WHERE id = 10"), SQL_NTS),
            SQL_SUCCESS) << Diag();
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag();
  SQLCHAR out[128];
  SQLLEN ind = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt_, 1, SQL_C_CHAR, out, sizeof out, &ind))) << Diag();
  EXPECT_EQ(Text(out), kNihon + "ab" + std::string(12, ' '));
  ASSERT_EQ(SQLGetData(stmt_, 2, SQL_C_CHAR, out, sizeof out, &ind), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Text(out), v);
  ASSERT_EQ(SQLGetData(stmt_, 3, SQL_C_CHAR, out, sizeof out, &ind), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Text(out), kNihon + kIdeoBlank + kIdeoBlank + kIdeoBlank + kIdeoBlank);
  ASSERT_EQ(SQLGetData(stmt_, 4, SQL_C_CHAR, out, sizeof out, &ind), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Text(out), vg);
  ASSERT_EQ(SQLGetData(stmt_, 5, SQL_C_CHAR, out, sizeof out, &ind), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Text(out), "E697A5E69CAC");
  ASSERT_EQ(SQLGetData(stmt_, 6, SQL_C_CHAR, out, sizeof out, &ind), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Text(out), "E6BCA2E5AD97E3818BE381AA");
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);

  // The longest values: UTF-8 text longer in bytes than the column is in server bytes.
  std::string nineteen, six, ten;
  for (int k = 0; k < 19; ++k) nineteen += kNihon.substr(0, 3);
  for (int k = 0; k < 6; ++k) six += kTesuto.substr(0, 3);
  for (int k = 0; k < 10; ++k) ten += kKanjiKana.substr(3, 3);
  ASSERT_EQ(SQLPrepare(stmt_, Sql("INSERT INTO jp (id, v, g, vg) VALUES (13, ?, ?, ?)"), SQL_NTS), SQL_SUCCESS);
  SQLLEN lengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, nineteen.data(), 0,
                             &lengths[0]), SQL_SUCCESS) << Diag();
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 12, 0, six.data(), 0, &lengths[1]),
            SQL_SUCCESS) << Diag();
  ASSERT_EQ(SQLBindParameter(stmt_, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, ten.data(), 0, &lengths[2]),
            SQL_SUCCESS) << Diag();
  ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << Diag();
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT v, g, vg FROM jp WHERE id = 13"), SQL_NTS), SQL_SUCCESS) << Diag();
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag();
  for (SQLUSMALLINT k = 1; k <= 3; ++k) {
    ASSERT_EQ(SQLGetData(stmt_, k, SQL_C_CHAR, out, sizeof out, &ind), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Text(out), k == 1 ? nineteen : k == 2 ? six : ten) << k;
  }
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
}

TEST_F(DmDoubleByte, TextThatIsNoGraphicTextOrTooLongFailsTheParameter) {
  Open("UTF-8");
  Fill();
  ASSERT_EQ(SQLPrepare(stmt_, Sql("INSERT INTO jp (id, vg) VALUES (11, ?)"), SQL_NTS), SQL_SUCCESS) << Diag();
  for (const std::string& text : {std::string("abc"), kNihon + "ab" + kNihon}) {
    std::string value = text;
    SQLLEN nts = SQL_NTS;
    ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, value.data(), 0, &nts),
              SQL_SUCCESS) << Diag();
    EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR) << text;
    EXPECT_EQ(State(), "HY000") << text;
    EXPECT_EQ(Native(), 0x6F0004) << text << ": " << Diag();
  }
  // Eleven characters for a VARGRAPHIC(10): the value does not fit.
  std::string eleven;
  for (int k = 0; k < 11; ++k) eleven += kNihon.substr(0, 3);
  SQLLEN nts = SQL_NTS;
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, eleven.data(), 0, &nts),
            SQL_SUCCESS) << Diag();
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(State(), "22001") << Diag();
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT count(*) FROM jp WHERE id = 11"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  SQLINTEGER n = -1;
  ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_SLONG, &n, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(n, 0);
}

TEST_F(DmDoubleByte, DescriptionOfGraphicColumns) {
  Open("UTF-8");
  Fill();
  ASSERT_EQ(SQLPrepare(stmt_, Sql("SELECT g, vg, lvg, c FROM jp"), SQL_NTS), SQL_SUCCESS) << Diag();
  // Graphic columns describe as character columns of two bytes a character.
  const struct {
    SQLSMALLINT type;
    SQLULEN size;
    SQLLEN length, octets;
  } expected[] = {
      {SQL_CHAR, 12, 6, 12},
      {SQL_VARCHAR, 20, 10, 20},
      {SQL_LONGVARCHAR, 32700, 16350, 32700},
      {SQL_CHAR, 20, 20, 20},
  };
  for (SQLUSMALLINT k = 1; k <= 4; ++k) {
    SQLCHAR name[32];
    SQLSMALLINT nameLength = 0, type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(stmt_, k, name, sizeof name, &nameLength, &type, &size, &digits, &nullable),
              SQL_SUCCESS) << Diag();
    EXPECT_EQ(type, expected[k - 1].type) << k;
    EXPECT_EQ(size, expected[k - 1].size) << k;
    EXPECT_EQ(digits, 0) << k;
    EXPECT_EQ(nullable, SQL_NULLABLE) << k;
    SQLLEN length = 0, octets = 0;
    ASSERT_EQ(SQLColAttribute(stmt_, k, SQL_DESC_LENGTH, nullptr, 0, nullptr, &length), SQL_SUCCESS) << Diag();
    ASSERT_EQ(SQLColAttribute(stmt_, k, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets), SQL_SUCCESS)
        << Diag();
    EXPECT_EQ(length, expected[k - 1].length) << k;
    EXPECT_EQ(octets, expected[k - 1].octets) << k;
  }
  // A graphic parameter is described from its column.
  ASSERT_EQ(SQLPrepare(stmt_, Sql("INSERT INTO jp (g, vg) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS) << Diag();
  SQLSMALLINT type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  ASSERT_EQ(SQLDescribeParam(stmt_, 1, &type, &size, &digits, &nullable), SQL_SUCCESS) << Diag();
  EXPECT_EQ(type, SQL_CHAR);
  EXPECT_EQ(size, 12u);
  ASSERT_EQ(SQLDescribeParam(stmt_, 2, &type, &size, &digits, &nullable), SQL_SUCCESS) << Diag();
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(size, 20u);
  // SQLColumns names graphic columns as character columns, their sizes in bytes.
  const struct {
    const char* column;
    SQLINTEGER dataType;
    const char* typeName;
    SQLINTEGER size;
  } columns[] = {{"G", SQL_CHAR, "CHAR", 12}, {"VG", SQL_VARCHAR, "VARCHAR", 20}};
  for (const auto& c : columns) {
    ASSERT_EQ(SQLColumns(stmt_, nullptr, 0, Sql("MAIN"), SQL_NTS, Sql("JP"), SQL_NTS, Sql(c.column), SQL_NTS),
              SQL_SUCCESS) << Diag();
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << c.column << ": " << Diag();
    SQLINTEGER dataType = 0, columnSize = 0, octets = 0;
    SQLCHAR typeName[32];
    SQLLEN ind = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt_, 5, SQL_C_SLONG, &dataType, 0, &ind))) << Diag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt_, 6, SQL_C_CHAR, typeName, sizeof typeName, &ind))) << Diag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt_, 7, SQL_C_SLONG, &columnSize, 0, &ind))) << Diag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt_, 16, SQL_C_SLONG, &octets, 0, &ind))) << Diag();
    EXPECT_EQ(dataType, c.dataType) << c.column;
    EXPECT_EQ(Text(typeName), c.typeName) << c.column;
    EXPECT_EQ(columnSize, c.size) << c.column;
    EXPECT_EQ(octets, c.size) << c.column;
    EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
    ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  }
}

TEST_F(DmDoubleByte, MalformedMixedAndGraphicDataFromTheServerFailTheColumn) {
  // A server whose rows break their shift bytes.
  Open("UTF-8", "ZUKFAULTY");
  Exec("DROP TABLE IF EXISTS bad");
  Exec("CREATE TABLE bad (v VARCHAR(20), vg VARGRAPHIC(4), a VARCHAR(4))");
  Exec("INSERT INTO bad VALUES ('" + kNihon + "', '" + kNihon + "', 'ok')");
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT v, vg, a FROM bad"), SQL_NTS), SQL_SUCCESS) << Diag();
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag();
  SQLCHAR out[64];
  SQLLEN ind = 0;
  // A shift-out left open.
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, out, sizeof out, &ind), SQL_ERROR);
  EXPECT_EQ(State(), "HY000");
  EXPECT_EQ(Native(), 0x6F000C) << Diag();
  // A graphic value holding a shift-out.
  EXPECT_EQ(SQLGetData(stmt_, 2, SQL_C_CHAR, out, sizeof out, &ind), SQL_ERROR);
  EXPECT_EQ(State(), "HY000");
  EXPECT_EQ(Native(), 0x6F000C) << Diag();
  // The other columns of the row arrive.
  ASSERT_EQ(SQLGetData(stmt_, 3, SQL_C_CHAR, out, sizeof out, &ind), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Text(out), "ok");
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
}

}  // namespace
