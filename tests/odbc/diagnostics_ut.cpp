// Diagnostics through the ODBC functions: the driver's text form without catalogue texts and
// with the installed catalogue, the reading rules of SQLGetDiagRec, the SQLGetDiagField
// table, ODBC 2 SQLSTATEs and SQLError.
#include <cstring>
#include <string>

#include "odbc_test_support.h"

namespace zuk::odbc::test {
namespace {

using Diagnostics = OdbcFixture;

// The eight hex digits in the text are the native error 0x560018 padded with zeros, so text and
// native code must change together.
constexpr const char* kNotConnected =
    "[Lumi Vantrel][ODBC/CLI Driver] SQLEndTran - Error code: x00560018. Message look-up failed.";

// A record on the connection: the end of a transaction on a connection that is not connected.
void PostNotConnected(SQLHDBC dbc) {
  // A failed ASSERT leaves only this helper, not the calling test. The record it posts lasts until
  // the next call on the handle that is not a diagnostic one.
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_ERROR);
}

TEST_F(Diagnostics, TheDriverFormWithoutCatalogueTexts) {
  PostNotConnected(dbc_);
  Diag d = DiagRec(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(d.rc, SQL_SUCCESS);
  EXPECT_EQ(d.state, "08003");
  EXPECT_EQ(d.native, 0x560018);
  EXPECT_EQ(d.text, kNotConnected);
  // The reported length leaves out the terminating zero.
  EXPECT_EQ(d.length, static_cast<SQLSMALLINT>(std::strlen(kNotConnected)));
}

TEST_F(Diagnostics, TheDriverFormWithTheInstalledCatalogue) {
  Reinitialise(TestConfigText());  // no "NL CAT": the installed catalogue
  PostNotConnected(dbc_);
  // With a text found, the form changes as well as the ending: "Error x00560018" here, "Error
  // code: x00560018" when the look-up fails.
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc_).text,
            "[Lumi Vantrel][ODBC/CLI Driver] SQLEndTran - Error x00560018. The connection is not open.");
}

TEST_F(Diagnostics, RecordNumbersOutsideTheListAndTheNextCallClearing) {
  PostNotConnected(dbc_);
  // Record numbers start at 1, so 0 and -1 are errors while 2, just past the single record, is
  // only the end of the list. None of these reads removes the record, as the count of 1 shows.
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc_, 0).rc, SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc_, -1).rc, SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc_, 2).rc, SQL_NO_DATA);
  EXPECT_EQ(DiagCount(SQL_HANDLE_DBC, dbc_), 1);
  SQLUSMALLINT supported = 0;
  // This call succeeds and posts nothing itself, so the empty list afterwards shows that the old
  // record was cleared.
  ASSERT_EQ(SQLGetFunctions(dbc_, SQL_API_SQLGETINFO, &supported), SQL_SUCCESS);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc_, 1).rc, SQL_NO_DATA);
}

TEST_F(Diagnostics, TextsAreBoundedByTheCallersBuffer) {
  PostNotConnected(dbc_);
  const std::string full = kNotConnected;
  struct Case {
    SQLSMALLINT length;
    SQLRETURN rc;
    std::string text;
  };
  // A buffer of n bytes holds n - 1 characters and the terminating zero. One byte more than the
  // text fits it all, exactly the text's size loses the last character, 10 leaves 9, and 1 leaves
  // only the terminator.
  const Case cases[] = {
      {static_cast<SQLSMALLINT>(full.size() + 1), SQL_SUCCESS, full},
      {static_cast<SQLSMALLINT>(full.size()), SQL_SUCCESS_WITH_INFO, full.substr(0, full.size() - 1)},
      {10, SQL_SUCCESS_WITH_INFO, full.substr(0, 9)},
      {1, SQL_SUCCESS_WITH_INFO, ""},
  };
  for (const Case& c : cases) {
    char text[600];
    // The filler makes a stray write visible: text[c.length] is the first byte the driver may not
    // touch. The array must stay larger than the longest case for that byte to exist.
    std::memset(text, '#', sizeof text);
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, nullptr, nullptr,
                                 reinterpret_cast<SQLCHAR*>(text), c.length, &length);
    EXPECT_EQ(rc, c.rc) << c.length;
    EXPECT_EQ(std::string(text), c.text) << c.length;
    EXPECT_EQ(text[c.length], '#') << "nothing written past the buffer";
    // The full length is reported even when the text was cut, so that a caller can size a second
    // buffer from it.
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(full.size()));
  }
  // With a length of 0 not even a terminator may be written. A null buffer gets the same answer,
  // and the full length still comes back.
  char untouched[4] = {'#', '#', '#', '#'};
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, nullptr, nullptr,
                          reinterpret_cast<SQLCHAR*>(untouched), 0, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(untouched[0], '#');
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, nullptr, nullptr, nullptr, 0, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(full.size()));
}

TEST_F(Diagnostics, SQLGetDiagFieldAnswersByField) {
  PostNotConnected(dbc_);
  SQLRETURN rc16 = 0;
  // This is the return code of SQLEndTran, the call that posted the record. The diagnostic calls
  // that follow leave the record in place.
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_RETURNCODE, &rc16, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(rc16, SQL_ERROR);
  EXPECT_EQ(DiagCount(SQL_HANDLE_DBC, dbc_), 1);
  SQLLEN rows = 0;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &rows, 0, nullptr),
            SQL_ERROR);  // statements only
  SQLINTEGER native = 0;
  // The native code belongs to a record, so asking for it in the header, record 0, fails and
  // record 1 answers.
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_NATIVE, &native, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_NATIVE, &native, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(native, 0x560018);
  // The type has to match the field: ODBC writes the row number as an SQLLEN and the column number
  // as an SQLINTEGER, so a narrower variable would be overrun.
  SQLLEN rowNumber = 0;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_ROW_NUMBER, &rowNumber, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(rowNumber, -1);
  // Starting from 7 shows that the 0 was written by the driver.
  SQLINTEGER column = 7;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(column, 0);

  struct Text {
    SQLSMALLINT field;
    SQLRETURN rc;
    std::string value;
  };
  const Text texts[] = {
      {SQL_DIAG_SQLSTATE, SQL_SUCCESS, "08003"},
      {SQL_DIAG_MESSAGE_TEXT, SQL_SUCCESS, kNotConnected},
      {SQL_DIAG_CLASS_ORIGIN, SQL_SUCCESS, "ISO 9075"},
      {SQL_DIAG_SUBCLASS_ORIGIN, SQL_SUCCESS, "ODBC 3.0"},
      {SQL_DIAG_CONNECTION_NAME, SQL_SUCCESS, ""},
      {SQL_DIAG_SERVER_NAME, SQL_SUCCESS, ""},
      {SQL_DIAG_DYNAMIC_FUNCTION, SQL_ERROR, ""},
      {9999, SQL_ERROR, ""},
  };
  for (const Text& t : texts) {
    // The zeroed buffer makes a refused field compare equal to the empty value in the table. The
    // length is checked only for fields that succeed.
    char value[600] = {};
    SQLSMALLINT length = -1;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, t.field, value, sizeof value, &length), t.rc) << t.field;
    EXPECT_EQ(std::string(value), t.value) << t.field;
    if (t.rc == SQL_SUCCESS) {
      EXPECT_EQ(length, static_cast<SQLSMALLINT>(t.value.size())) << t.field;
    }
  }
  // "ISO 9075" has 8 characters and the buffer takes 5 and a terminator, which gives "ISO 9" with
  // a reported length of 8.
  char cut[6] = {};
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_CLASS_ORIGIN, cut, sizeof cut, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(cut, "ISO 9");
  EXPECT_EQ(length, 8);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_SQLSTATE, nullptr, 0, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 2, SQL_DIAG_SQLSTATE, cut, sizeof cut, &length), SQL_NO_DATA);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, -1, SQL_DIAG_NUMBER, &native, 0, nullptr), SQL_ERROR);
}

TEST_F(Diagnostics, SubclassOriginFollowsTheSqlStateClass) {
  // 08003 (class 08) from a statement allocation on an unconnected connection, HY024 on the
  // environment: both classes are ODBC's own.
  SQLHSTMT stmt = nullptr;
  // No statement came into being, so the record is on the connection that was asked for one.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_ERROR);
  char value[16] = {};
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_SUBCLASS_ORIGIN, value, sizeof value, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(value, "ODBC 3.0");
}

class Odbc2Diagnostics : public OdbcFixture {
 protected:
  // The version is set in the constructor because gtest runs SetUp after it, so the value is in
  // place before any set-up work begins.
  Odbc2Diagnostics() { odbcVersion_ = 2; }
};

TEST_F(Odbc2Diagnostics, SQLGetDiagRecGivesOdbc2StatesAndSQLGetDiagFieldTheStoredOnes) {
  // 4 is no ODBC version, so the call is refused. The driver stores HY024 and turns it into S1024
  // only on the way out through SQLGetDiagRec and SQLError.
  ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(4), 0), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_ENV, env_).state, "S1024");
  char state[6] = {};
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_ENV, env_, 1, SQL_DIAG_SQLSTATE, state, sizeof state, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(state, "HY024");
  // SQLError reports the same ODBC 2 form.
  SQLCHAR errorState[6] = {};
  // There is no room for the message, which counts as a cut text, hence SQL_SUCCESS_WITH_INFO
  // although the state was delivered.
  EXPECT_EQ(SQLError(env_, nullptr, nullptr, errorState, nullptr, nullptr, 0, nullptr), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(errorState), "S1024");
  // Other classes stay.
  PostNotConnected(dbc_);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc_).state, "08003");
}

TEST_F(Diagnostics, SQLErrorWalksTheRecordsOfTheMostSpecificHandleAndEndsWithNoData) {
  PostNotConnected(dbc_);
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR text[600] = {};
  SQLSMALLINT length = 0;
  // SQLError keeps its own place in the list: this call takes the only record and the next one
  // finds the end. SQLGetDiagRec reads by number and ignores that place.
  EXPECT_EQ(SQLError(env_, dbc_, nullptr, state, &native, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "08003");
  EXPECT_STREQ(reinterpret_cast<char*>(text), kNotConnected);
  EXPECT_EQ(SQLError(env_, dbc_, nullptr, state, &native, text, sizeof text, &length), SQL_NO_DATA);
  // The record is still there for SQLGetDiagRec.
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc_).state, "08003");
  // The environment has no records; no handle at all is an invalid handle.
  EXPECT_EQ(SQLError(env_, nullptr, nullptr, state, &native, text, sizeof text, &length), SQL_NO_DATA);
  EXPECT_EQ(SQLError(nullptr, nullptr, nullptr, state, &native, text, sizeof text, &length), SQL_INVALID_HANDLE);
  // A new call clears the records and starts SQLError from the first one again.
  PostNotConnected(dbc_);
  // The connection handle alone is enough; the environment may be null.
  EXPECT_EQ(SQLError(nullptr, dbc_, nullptr, state, &native, text, sizeof text, &length), SQL_SUCCESS);
}

// The data-at-execution functions outside their dialogue: refused through their frame, the
// record naming the function.
TEST_F(Diagnostics, DataAtExecutionFunctionsOutsideTheirDialogueRefuseThroughTheirFrame) {
  // Counted as connected, with a server that closes cursors itself: the statement's release
  // sends nothing.
  DbcRecord()->h.state = 3;
  DbcRecord()->serverOptionFlags = 0x1;
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
  struct Case {
    SQLRETURN rc;
    const char* function;
  };
  SQLPOINTER token = nullptr;
  // A braced list is evaluated from left to right, so SQLPutData runs last. That is why the record
  // read below names SQLPutData and not SQLParamData.
  const Case cases[] = {
      {SQLParamData(s, &token), "SQLParamData"},
      {SQLPutData(s, Chars("x"), 1), "SQLPutData"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rc, SQL_ERROR) << c.function;
  }
  Diag d = DiagRec(SQL_HANDLE_STMT, s);
  EXPECT_EQ(d.state, "HY010");
  EXPECT_EQ(d.native, 0x560056);
  EXPECT_NE(d.text.find("] SQLPutData - "), std::string::npos) << d.text;
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
  // The pretended connection is undone only after the statement is freed, since the release
  // depended on it.
  DbcRecord()->h.state = 1;
  // SQLEndTran takes an environment or a connection. The statement type is refused even though
  // dbc_ itself is a valid handle.
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_STMT, dbc_, SQL_COMMIT), SQL_INVALID_HANDLE);
}

}  // namespace
}  // namespace zuk::odbc::test
