// Parameters of every SQL type with the real data server: each accepted application type
// into a column of each type and read back as text, NULL values, the refusals of types a
// parameter does not take, the server's descriptions of the parameters, a row whose values
// reach beyond the 16-bit offsets (refused before anything is sent), and the parameter
// arrays that a server of version 0x90400 does not offer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "support/data_server.h"

namespace zuk::odbc::test {

namespace {

// A failed request counts as work on the connection: the fixture rolls it back at the end.
class ParamTypes : public ServerFixture {
 protected:
  // Called by each test rather than in SetUp, because one test needs a script that shapes the
  // server's answer to the connect. Nothing can run on s_ before it.
  void Connect(const std::string& script = {}) { ConnectToServer("ptypes", script); }
  SQLRETURN Run(const char* text) { return SQLExecDirect(s_, Chars(text), SQL_NTS); }
  std::string State() { return DiagRec(SQL_HANDLE_STMT, s_).state; }
  // The single value of a one-row query as text; "NULL" for a NULL.
  std::string SelectText(const std::string& query) {
    // A statement of its own, so that s_ keeps what it has prepared and bound while the query runs
    // on the same connection.
    SQLHSTMT q = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &q), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(q, Chars(query.c_str()), SQL_NTS), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, q).text;
    char text[128] = {};
    SQLLEN ind = 0;
    SQLBindCol(q, 1, SQL_C_CHAR, text, sizeof text, &ind);
    // Also the answer when the fetch returns anything but SQL_SUCCESS. That includes a truncated
    // value, which comes with SQL_SUCCESS_WITH_INFO, so this helper suits only values of up to 127
    // characters.
    std::string out = "no row";
    if (SQLFetch(q) == SQL_SUCCESS) out = ind == SQL_NULL_DATA ? "NULL" : text;
    SQLFreeHandle(SQL_HANDLE_STMT, q);
    return out;
  }
};

// One row of the table: size and digits go to SQLBindParameter as the column size and decimal
// digits, and cType and sqlType as the pair of types under test.
struct TypeCase {
  const char* column;  // the column's declared type
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  SQLULEN size;
  SQLSMALLINT digits;
  std::vector<uint8_t> value;  // the application's bytes (text without its zero byte)
  const char* readBack;        // the column read back as SQL_C_CHAR
};

// Gives the value's bytes in memory order. T is spelled out at each call so that the literal gets
// the width of the application type: Bytes<SQLSMALLINT>(-5) is two bytes, where a plain -5 would
// be an int. T must be a type that can be copied with memcpy.
template <typename T>
std::vector<uint8_t> Bytes(T v) {
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// Leaves out the terminating zero, so the vector's size is the length of the text and can serve as
// the indicator.
std::vector<uint8_t> Text(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

TEST_F(ParamTypes, EveryColumnTypeFromEveryAcceptedApplicationType) {
  Connect();
  // The read-back text shows the column's rules, not the input's form: 17 into DECIMAL(7,2) reads
  // "17.00", "abc" into CHAR(6) is padded with blanks to six, and binary values read as lower-case
  // hex even when given in upper case. The unsigned 65535 must arrive as 65535 and not as -1. The
  // SQL_C_DEFAULT rows supply bytes in the C type that belongs to the SQL type.
  const TypeCase cases[] = {
      {"INTEGER", SQL_C_LONG, SQL_INTEGER, 0, 0, Bytes<SQLINTEGER>(-42), "-42"},
      {"INTEGER", SQL_C_SLONG, SQL_INTEGER, 0, 0, Bytes<SQLINTEGER>(2147483647), "2147483647"},
      {"INTEGER", SQL_C_ULONG, SQL_INTEGER, 0, 0, Bytes<SQLUINTEGER>(7), "7"},
      {"INTEGER", SQL_C_SHORT, SQL_INTEGER, 0, 0, Bytes<SQLSMALLINT>(-5), "-5"},
      {"INTEGER", SQL_C_USHORT, SQL_INTEGER, 0, 0, Bytes<SQLUSMALLINT>(65535), "65535"},
      {"INTEGER", SQL_C_CHAR, SQL_INTEGER, 0, 0, Text("42"), "42"},
      {"INTEGER", SQL_C_DOUBLE, SQL_INTEGER, 0, 0, Bytes<double>(12.0), "12"},
      {"INTEGER", SQL_C_DEFAULT, SQL_INTEGER, 0, 0, Bytes<SQLINTEGER>(99), "99"},
      {"SMALLINT", SQL_C_SSHORT, SQL_SMALLINT, 0, 0, Bytes<SQLSMALLINT>(-32768), "-32768"},
      {"SMALLINT", SQL_C_CHAR, SQL_SMALLINT, 0, 0, Text("7"), "7"},
      {"SMALLINT", SQL_C_LONG, SQL_SMALLINT, 0, 0, Bytes<SQLINTEGER>(300), "300"},
      {"SMALLINT", SQL_C_DEFAULT, SQL_SMALLINT, 0, 0, Bytes<SQLSMALLINT>(12), "12"},
      {"DOUBLE", SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, Bytes<double>(1.5), "1.5"},
      {"DOUBLE", SQL_C_CHAR, SQL_DOUBLE, 0, 0, Text("-2.25"), "-2.25"},
      {"DOUBLE", SQL_C_FLOAT, SQL_DOUBLE, 0, 0, Bytes<float>(0.5f), "0.5"},
      {"DOUBLE", SQL_C_LONG, SQL_DOUBLE, 0, 0, Bytes<SQLINTEGER>(3), "3"},
      {"DOUBLE", SQL_C_DEFAULT, SQL_DOUBLE, 0, 0, Bytes<double>(-8.0), "-8"},
      {"REAL", SQL_C_FLOAT, SQL_REAL, 0, 0, Bytes<float>(2.5f), "2.5"},
      {"REAL", SQL_C_CHAR, SQL_REAL, 0, 0, Text("0.25"), "0.25"},
      {"FLOAT", SQL_C_DOUBLE, SQL_FLOAT, 0, 0, Bytes<double>(4.0), "4"},
      {"DECIMAL(7,2)", SQL_C_CHAR, SQL_DECIMAL, 7, 2, Text("12.50"), "12.50"},
      {"DECIMAL(7,2)", SQL_C_DOUBLE, SQL_DECIMAL, 7, 2, Bytes<double>(-3.25), "-3.25"},
      {"DECIMAL(7,2)", SQL_C_LONG, SQL_DECIMAL, 7, 2, Bytes<SQLINTEGER>(17), "17.00"},
      {"CHAR(6)", SQL_C_CHAR, SQL_CHAR, 6, 0, Text("abc"), "abc   "},
      {"VARCHAR(20)", SQL_C_CHAR, SQL_VARCHAR, 20, 0, Text("Hello, world"), "Hello, world"},
      {"VARCHAR(20)", SQL_C_LONG, SQL_VARCHAR, 20, 0, Bytes<SQLINTEGER>(123), "123"},
      {"VARCHAR(20)", SQL_C_DOUBLE, SQL_VARCHAR, 20, 0, Bytes<double>(0.5), "0.5"},
      {"VARCHAR(20)", SQL_C_DEFAULT, SQL_VARCHAR, 20, 0, Text("dflt"), "dflt"},
      {"LONG VARCHAR", SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, Text("long text"), "long text"},
      {"DATE", SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, Text("2009-01-31"), "2009-01-31"},
      {"TIME", SQL_C_CHAR, SQL_TYPE_TIME, 8, 0, Text("12:34:56"), "12:34:56"},
      {"TIMESTAMP", SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 26, 0, Text("2009-01-31-12.34.56.000000"),
       "2009-01-31-12.34.56.000000"},
      {"BINARY(4)", SQL_C_BINARY, SQL_BINARY, 4, 0, {0x01, 0xAB, 0x00, 0xFF}, "01ab00ff"},
      {"BINARY(4)", SQL_C_CHAR, SQL_BINARY, 4, 0, Text("0A0B0C0D"), "0a0b0c0d"},
      {"VARBINARY(8)", SQL_C_BINARY, SQL_VARBINARY, 8, 0, {0xDE, 0xAD}, "dead"},
      {"VARBINARY(8)", SQL_C_DEFAULT, SQL_VARBINARY, 8, 0, {0xBE, 0xEF, 0x01}, "beef01"},
  };
  // Numbers the tables t1, t2 and so on, so each case has one to itself and the one-row queries
  // below never meet another case's rows.
  int n = 0;
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " from C type " + std::to_string(c.cType));
    const std::string table = "t" + std::to_string(++n);
    ASSERT_EQ(Run(("CREATE TABLE " + table + " (v " + c.column + ")").c_str()), SQL_SUCCESS)
        << DiagRec(SQL_HANDLE_STMT, s_).text;
    ASSERT_EQ(SQLPrepare(s_, Chars(("INSERT INTO " + table + " VALUES (?)").c_str()), SQL_NTS), SQL_SUCCESS);
    // Copied because the case is const while SQLBindParameter takes a plain pointer.
    std::vector<uint8_t> value = c.value;
    value.resize(value.size() + 8, 0);  // text ends with a zero byte
    // Character and binary data need their length here: "abc" gives 3, although the buffer is 11
    // bytes after the padding. SQL_C_DEFAULT into VARCHAR or VARBINARY stands for such a type and
    // needs it too. Numbers have a fixed size, so 0 merely says that the value is not NULL.
    SQLLEN ind = (c.cType == SQL_C_CHAR || c.cType == SQL_C_BINARY ||
                  (c.cType == SQL_C_DEFAULT && (c.sqlType == SQL_VARCHAR || c.sqlType == SQL_VARBINARY)))
                     ? static_cast<SQLLEN>(c.value.size())
                     : 0;
    ASSERT_EQ(SQLBindParameter(s_, 1, SQL_PARAM_INPUT, c.cType, c.sqlType, c.size, c.digits, value.data(),
                               static_cast<SQLLEN>(value.size()), &ind),
              SQL_SUCCESS)
        << DiagRec(SQL_HANDLE_STMT, s_).text;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(s_))) << DiagRec(SQL_HANDLE_STMT, s_).text;
    // The same parameter as NULL.
    ind = SQL_NULL_DATA;
    // Executes again without a new bind. The binding holds the address of ind, which is read at
    // execute time, so changing the variable is enough to send NULL.
    ASSERT_EQ(SQLExecute(s_), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
    // The binding points at value and ind, which end with this round of the loop, so it must be
    // dropped before then.
    ASSERT_EQ(SQLFreeStmt(s_, SQL_RESET_PARAMS), SQL_SUCCESS);
    // The table now has two rows, one from each execute. The two conditions tell them apart, and
    // each query returns a single row.
    EXPECT_EQ(SelectText("SELECT v FROM " + table + " WHERE v IS NOT NULL"), c.readBack);
    EXPECT_EQ(SelectText("SELECT COUNT(*) FROM " + table + " WHERE v IS NULL"), "1");
  }
}

TEST_F(ParamTypes, ApplicationTypesAParameterDoesNotTakeAreRefused) {
  Connect();
  ASSERT_EQ(Run("CREATE TABLE r (b VARBINARY(8), i INTEGER)"), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(s_, Chars("INSERT INTO r VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
  // One integer serves as the buffer for all the refusals: each is expected at the bind, before
  // any value would be read.
  SQLINTEGER v = 1;
  SQLLEN ind = 0;
  struct Refusal {
    // Picks the marker: 1 belongs to the VARBINARY column, 2 to the INTEGER one.
    SQLUSMALLINT number;
    SQLSMALLINT cType, sqlType;
    const char* state;
  };
  const Refusal refusals[] = {
      {1, SQL_C_LONG, SQL_VARBINARY, "HYC00"},    // binary takes only character and binary data
      {1, SQL_C_DOUBLE, SQL_BINARY, "HYC00"},
      {2, SQL_C_BINARY, SQL_INTEGER, "HYC00"},    // binary data only into character or binary
      {2, SQL_C_LONG, 0, "HY004"},                // no SQL type
      {2, SQL_C_LONG, SQL_GUID, "HY004"},         // a type the server has not
      {2, 12345, SQL_INTEGER, "HY003"},           // no application type
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(std::to_string(r.cType) + " as " + std::to_string(r.sqlType));
    // Size, digits and buffer stay the same throughout, so only the pair of types can decide which
    // state comes back.
    EXPECT_EQ(SQLBindParameter(s_, r.number, SQL_PARAM_INPUT, r.cType, r.sqlType, 8, 0, &v, 4, &ind), SQL_ERROR);
    EXPECT_EQ(State(), r.state);
  }
}

TEST_F(ParamTypes, TheServerDescribesTheParametersOfItsColumns) {
  Connect();
  ASSERT_EQ(Run("CREATE TABLE c (id INTEGER, name VARCHAR(30), amount DECIMAL(9,2))"), SQL_SUCCESS);
  // Parameters are numbered by their place in the text, not by the order of the columns: name is
  // 1, amount 2 and id 3.
  ASSERT_EQ(SQLPrepare(s_, Chars("UPDATE c SET name = ? WHERE amount > ? AND id = ?"), SQL_NTS), SQL_SUCCESS);
  SQLSMALLINT count = 0;
  ASSERT_EQ(SQLNumParams(s_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 3);
  struct Described {
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT digits;
  };
  const Described expected[] = {{SQL_VARCHAR, 30, 0}, {SQL_DECIMAL, 9, 2}, {SQL_INTEGER, 10, 0}};
  for (SQLUSMALLINT i = 1; i <= 3; ++i) {
    // digits and nullable start at -1 because 0 is a valid answer for digits, and a value left
    // unwritten would otherwise pass.
    SQLSMALLINT type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeParam(s_, i, &type, &size, &digits, &nullable), SQL_SUCCESS) << i;
    // Parameter numbers start at 1 and the array at 0, hence i - 1.
    EXPECT_EQ(type, expected[i - 1].type) << i;
    EXPECT_EQ(size, expected[i - 1].size) << i;
    EXPECT_EQ(digits, expected[i - 1].digits) << i;
    EXPECT_EQ(nullable, SQL_NULLABLE) << i;
  }
  // A marker no column describes takes the server's default description.
  ASSERT_EQ(SQLPrepare(s_, Chars("SELECT ? FROM c"), SQL_NTS), SQL_SUCCESS);
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  // The digits and the nullability are not asked for, so null pointers stand in their place.
  ASSERT_EQ(SQLDescribeParam(s_, 1, &type, &size, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_LONGVARCHAR);
  EXPECT_EQ(size, 32700u);
}

TEST_F(ParamTypes, ARowBeyondSixteenBitOffsetsIsRefusedBeforeAnythingIsSent) {
  Connect();
  ASSERT_EQ(Run("CREATE TABLE big (a LONG VARCHAR, b LONG VARCHAR, c LONG VARCHAR, d LONG VARCHAR)"), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(s_, Chars("INSERT INTO big VALUES (?, ?, ?, ?)"), SQL_NTS), SQL_SUCCESS);
  // Four values of 30000 make 120000 bytes, beyond the 65535 that 16 bits can hold. Two would
  // still fit with 60000.
  std::string value(30000, 'v');
  SQLLEN len = static_cast<SQLLEN>(value.size());
  for (SQLUSMALLINT i = 1; i <= 4; ++i) {
    // All four parameters share one buffer and one length, since only the total size of the row
    // matters.
    ASSERT_EQ(SQLBindParameter(s_, i, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 32700, 0, value.data(), len, &len),
              SQL_SUCCESS);
  }
  const size_t before = server_->Record().size();
  EXPECT_EQ(SQLExecute(s_), SQL_ERROR);
  EXPECT_EQ(State(), "HY090");
  // Compared before SelectText runs, because that query sends requests of its own and would change
  // the count.
  EXPECT_EQ(server_->Record().size(), before);
  EXPECT_EQ(SelectText("SELECT COUNT(*) FROM big"), "0");
}

// A server of version 0x90400 has no parameter arrays: the attributes are refused and every
// execute sends one set.
TEST_F(ParamTypes, AServerBeforeVersion0x90500OffersNoParameterArrays) {
  // The script line makes the server accept the connect and report this version, so the driver
  // meets an older server without one being installed.
  Connect("connect accept flags=0x10000000 version=0x90400 release=1\n");
  EXPECT_EQ(SQLSetStmtAttr(s_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(5), 0), SQL_ERROR);
  SQLUSMALLINT status[5] = {};
  EXPECT_EQ(SQLSetStmtAttr(s_, SQL_ATTR_PARAM_OPERATION_PTR, status, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HYC00");
  SQLHDESC apd = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(s_, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr), SQL_SUCCESS);
  // The same array size set by the other route, through field 0 of the application's parameter
  // descriptor, must be refused as well, here with HY091.
  EXPECT_EQ(SQLSetDescField(apd, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(5), 0), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DESC, apd).state, "HY091");
  ASSERT_EQ(Run("CREATE TABLE one (a INTEGER)"), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
  SQLINTEGER a = 5;
  SQLLEN ind = 0;
  // Bound before the INSERT is known to the driver: the binding belongs to the statement handle,
  // and SQLExecDirect picks it up.
  ASSERT_EQ(SQLBindParameter(s_, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &a, 0, &ind), SQL_SUCCESS);
  ASSERT_EQ(Run("INSERT INTO one VALUES (?)"), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
  EXPECT_EQ(SelectText("SELECT a FROM one"), "5");
}

}  // namespace

}  // namespace zuk::odbc::test

namespace zuk::odbc::test {

namespace {

// Procedures of the server's registry: an output parameter, an input-output one, and the
// escape form of the call.
TEST_F(ParamTypes, ACallReturnsItsOutputAndInputOutputParameters) {
  Connect();
  ASSERT_EQ(SQLPrepare(s_, Chars("CALL ZUK.ADD_INTEGERS(?, ?, ?)"), SQL_NTS), SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_STMT, s_).text;
  SQLSMALLINT count = 0;
  ASSERT_EQ(SQLNumParams(s_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 3);
  // total starts at -1 so that an output that was never written cannot pass for a result.
  SQLINTEGER first = 40, second = 2, total = -1;
  SQLLEN firstInd = 0, secondInd = 0, totalInd = 0;
  ASSERT_EQ(SQLBindParameter(s_, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &first, 0, &firstInd),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s_, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &second, 0, &secondInd),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s_, 3, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &total, 4, &totalInd),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(s_), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
  EXPECT_EQ(total, 42);
  // The indicator of the output parameter receives the length of the value, four bytes for an
  // SQLINTEGER.
  EXPECT_EQ(totalInd, 4);
  // Only the variable changes. The next execute reads it through the existing binding, and 40 +
  // -50 gives -10.
  second = -50;
  ASSERT_EQ(SQLExecute(s_), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
  EXPECT_EQ(total, -10);

  // The next statement has one marker, so the three old bindings are dropped before it is
  // prepared.
  ASSERT_EQ(SQLFreeStmt(s_, SQL_RESET_PARAMS), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(s_, Chars("{call zuk.upper_text(?)}"), SQL_NTS), SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_STMT, s_).text;
  char text[40] = "mixed Case";
  SQLLEN textInd = SQL_NTS;
  // One buffer and one indicator serve both directions. On the way in SQL_NTS says that the text
  // ends at its zero byte; on the way out the indicator is overwritten with the length, 10 for
  // "MIXED CASE". The 40 bytes have room for the 30 characters declared and the zero.
  ASSERT_EQ(SQLBindParameter(s_, 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, text, sizeof text,
                             &textInd),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(s_), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
  EXPECT_STREQ(text, "MIXED CASE");
  EXPECT_EQ(textInd, 10);

  // An unknown procedure is the server's error.
  EXPECT_EQ(SQLPrepare(s_, Chars("CALL ZUK.NO_SUCH(?)"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(State(), "HY000");
}

}  // namespace

}  // namespace zuk::odbc::test
