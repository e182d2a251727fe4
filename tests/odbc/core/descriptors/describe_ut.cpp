// SQLDescribeCol, SQLDescribeParam and SQLColAttribute on a statement whose result and
// parameter SQLDAs the test sets as a prepare reply leaves them: the values of every SQLDA
// type, name truncation, the state and number refusals.
#include <cstring>
#include <string>

#include "core/descriptor_support.h"
#include "zuk_codepage.h"

namespace zuk::odbc::test {
namespace {

using Describe = DescriptorFixture;

// Describes columns and parameters from SQLDAs built in the test, and checks what each function
// returns and which diagnostic it leaves. A case pairs an SQLDA type and length with the expected
// ODBC type, size and digits. The length is not always the size: graphic type 464 of length 10
// gives 20, and a decimal packs precision and scale into it, so Dec(10, 2) is 0x0A02 and gives
// size 10 and digits 2. The tests hand an SQLDA over with Prepared or PreparedParams, which keep
// only a pointer, so it must outlive the calls that use it.
struct DescribeCase {
  uint16_t sqltype;
  uint16_t sqllen;
  SQLSMALLINT type;
  SQLULEN size;
  SQLSMALLINT digits;
};

// Every SQLDA type, not nullable (the nullable twin is the type + 1).
const DescribeCase kCases[] = {
    {384, 10, SQL_CHAR, 10, 0},          {388, 8, SQL_CHAR, 8, 0},
    {392, 26, SQL_CHAR, 26, 0},          {448, 40, SQL_VARCHAR, 40, 0},
    {452, 3, SQL_CHAR, 3, 0},            {456, 1000, SQL_LONGVARCHAR, 1000, 0},
    {460, 12, SQL_CHAR, 12, 0},          {464, 10, SQL_VARCHAR, 20, 0},
    {468, 5, SQL_CHAR, 10, 0},           {472, 100, SQL_LONGVARCHAR, 200, 0},
    {480, 4, SQL_REAL, 7, 0},            {480, 8, SQL_DOUBLE, 15, 0},
    {484, Dec(10, 2), SQL_DECIMAL, 10, 2}, {496, 4, SQL_INTEGER, 10, 0},
    {500, 2, SQL_SMALLINT, 5, 0},        {504, Dec(6, 0), SQL_CHAR, Dec(6, 0), 0},
    {908, 50, SQL_VARBINARY, 50, 0},     {912, 16, SQL_BINARY, 16, 0},
    {16832, 50, SQL_VARBINARY, 50, 0},   {16836, 16, SQL_BINARY, 16, 0},
    {16840, 500, SQL_VARBINARY, 500, 0},
};

// Runs each type twice, as it stands and as its nullable twin, and asks three functions about it.
// They must agree, since one SQLDA serves as both result and parameter description.
TEST_F(Describe, ColumnsAndParametersOfEverySqldaType) {
  for (const DescribeCase& c : kCases) {
    // Serves both as the amount added to the type and as the expected answer, because SQL_NO_NULLS
    // is 0 and SQL_NULLABLE is 1.
    for (uint16_t nullable : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "sqltype " << c.sqltype + nullable);
      TestSqlda sqlda{{static_cast<uint16_t>(c.sqltype + nullable), c.sqllen, "COL"}};
      Prepared(sqlda);
      // The statement stays in the state 3 that Prepared set, as this call only raises a state
      // below 2.
      PreparedParams(sqlda);
      // Digits and nullability start at -1, which no case expects, so an output that is never
      // written cannot pass as a correct 0.
      SQLSMALLINT type = 0, digits = -1, isNullable = -1, nameLength = 0;
      SQLULEN size = 0;
      char name[8];
      ASSERT_EQ(SQLDescribeCol(stmt_, 1, reinterpret_cast<SQLCHAR*>(name), sizeof name, &nameLength,
                               &type, &size, &digits, &isNullable), SQL_SUCCESS);
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(size, c.size);
      EXPECT_EQ(digits, c.digits);
      EXPECT_EQ(isNullable, nullable);
      EXPECT_STREQ(name, "COL");
      EXPECT_EQ(nameLength, 3);
      // Reset, so that what SQLDescribeCol wrote cannot stand in for an answer SQLDescribeParam
      // failed to give.
      type = digits = isNullable = -1;
      size = 0;
      ASSERT_EQ(SQLDescribeParam(stmt_, 1, &type, &size, &digits, &isNullable), SQL_SUCCESS);
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(size, c.size);
      EXPECT_EQ(digits, c.digits);
      EXPECT_EQ(isNullable, nullable);
      SQLLEN numeric = 0;
      ASSERT_EQ(SQLColAttribute(stmt_, 1, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &numeric), SQL_SUCCESS);
      EXPECT_EQ(numeric, c.type);
      ASSERT_EQ(SQLColAttribute(stmt_, 1, SQL_DESC_NULLABLE, nullptr, 0, nullptr, &numeric), SQL_SUCCESS);
      EXPECT_EQ(numeric, nullable);
    }
  }
}

// The buffer length counts the terminator. Seven characters fit a buffer of 8; with 7 there is
// room for six and the zero, while the returned length still gives the full 7.
TEST_F(Describe, ANameOfBufferLengthCharactersIsCutByOne) {
  TestSqlda result{{452, 1, "ABCDEFG"}};
  Prepared(result);
  char name[16];
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLDescribeCol(stmt_, 1, reinterpret_cast<SQLCHAR*>(name), 8, &length, nullptr, nullptr,
                           nullptr, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(name, "ABCDEFG");
  // An exact fit must leave no warning record behind.
  EXPECT_EQ(DiagCount(SQL_HANDLE_STMT, stmt_), 0);
  ASSERT_EQ(SQLDescribeCol(stmt_, 1, reinterpret_cast<SQLCHAR*>(name), 7, &length, nullptr, nullptr,
                           nullptr, nullptr), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(name, "ABCDEF");
  EXPECT_EQ(length, 7);
  Diag diag = DiagRec(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(diag.state, "01004");
  EXPECT_EQ(diag.native, 0x560010);
  // Having no buffer at all counts as truncation too: the caller gets the warning and the full
  // length, which is a way to ask how much room is needed.
  EXPECT_EQ(SQLDescribeCol(stmt_, 1, nullptr, 0, &length, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 7);
  // A negative buffer length is an error, unlike a short one, and is refused with HY090.
  EXPECT_EQ(SQLDescribeCol(stmt_, 1, reinterpret_cast<SQLCHAR*>(name), -1, &length, nullptr, nullptr,
                           nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(StmtState(), "HY090");
  // SQLColAttribute's names follow the same rule, with a 16-bit length.
  char label[8];
  SQLSMALLINT labelLength = 0;
  EXPECT_EQ(SQLColAttribute(stmt_, 1, SQL_DESC_LABEL, label, 7, &labelLength, nullptr), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(label, "ABCDEF");
  EXPECT_EQ(labelLength, 7);
  EXPECT_EQ(StmtState(), "01004");
  // The full name fits again with 8, and SQL_DESC_NAME gives the same text as SQL_DESC_LABEL.
  EXPECT_EQ(SQLColAttribute(stmt_, 1, SQL_DESC_NAME, label, 8, &labelLength, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(label, "ABCDEFG");
}

TEST_F(Describe, NamesInTheServersCodePageAreConvertedWhenTheConnectionSaysSo) {
  // "ABC" as the data server spells it; a connection with special code-page flags hands the
  // names over as they came, for the describing functions to convert.
  TestSqlda result{{452, 1, "\xC1\xC2\xC3"}};
  // Uses no converters yet; they are attached to the connection below, after the description is
  // already in place.
  Prepared(result);
  NlsHandle nls{};
  nls.flags = NLS_FLAG_930;
  // The connection only borrows this local object, so the pointer is taken back at the end of the
  // test, before nls goes out of scope.
  DbcRecord()->converters = &nls;
  char name[8];
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLDescribeCol(stmt_, 1, reinterpret_cast<SQLCHAR*>(name), sizeof name, &length, nullptr,
                           nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(name, "ABC");
  EXPECT_EQ(length, 3);
  // Truncation applies to the converted name: a buffer of 3 holds "AB" and the terminator.
  ASSERT_EQ(SQLDescribeCol(stmt_, 1, reinterpret_cast<SQLCHAR*>(name), 3, &length, nullptr, nullptr,
                           nullptr, nullptr), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(name, "AB");
  SQLINTEGER fieldLength = 0;
  // Reading the name straight from the IRD converts it as well, so both ways to the name agree.
  ASSERT_EQ(SQLGetDescField(Ird(), 1, SQL_DESC_NAME, name, sizeof name, &fieldLength), SQL_SUCCESS);
  EXPECT_STREQ(name, "ABC");
  // Without the flags the bytes are taken as they are.
  nls.flags = 0;
  // The same SQLDA now yields the raw bytes, which shows that the earlier calls converted into the
  // caller's buffer and left the stored name alone, and that the flags are looked at on each call.
  ASSERT_EQ(SQLGetDescField(Ird(), 1, SQL_DESC_NAME, name, sizeof name, &fieldLength), SQL_SUCCESS);
  EXPECT_STREQ(name, "\xC1\xC2\xC3");
  DbcRecord()->converters = nullptr;
}

// The refusals follow the statement's life: nothing prepared, a result without parameters,
// parameters added, and last a state that does not allow describing. Each step builds on the one
// before, so their order matters.
TEST_F(Describe, StateAndNumberRefusals) {
  SQLSMALLINT type = 0;
  // The statement is only allocated here, so the call comes out of sequence.
  EXPECT_EQ(SQLDescribeCol(stmt_, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_ERROR);
  Diag diag = DiagRec(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(diag.state, "HY010");
  EXPECT_EQ(diag.native, 0x560056);
  TestSqlda result{{497, 4, "ID"}, {449, 10, "NAME"}};
  Prepared(result);
  // Both numbers lie just outside the two columns, one below the first and one above the last.
  for (SQLUSMALLINT column : {0, 3}) {
    EXPECT_EQ(SQLDescribeCol(stmt_, column, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    diag = DiagRec(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(diag.state, "07009");
    EXPECT_EQ(diag.native, 0x560015);
  }
  // Only a result description has been set. With no parameter description at all the state is
  // 07005; once one exists, a number beyond its single entry gives 07009 instead.
  EXPECT_EQ(SQLDescribeParam(stmt_, 1, &type, nullptr, nullptr, nullptr), SQL_ERROR);
  diag = DiagRec(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(diag.state, "07005");
  EXPECT_EQ(diag.native, 0x560014);
  TestSqlda params{{497, 4}};
  PreparedParams(params);
  EXPECT_EQ(SQLDescribeParam(stmt_, 2, &type, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(StmtState(), "07009");
  // Gives the same HY010 as the unprepared statement, but the native code ends in 57 and not 56,
  // so the two causes can still be told apart.
  Stmt()->h.state = 9;
  EXPECT_EQ(SQLDescribeCol(stmt_, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_ERROR);
  diag = DiagRec(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(diag.state, "HY010");
  EXPECT_EQ(diag.native, 0x560057);
  EXPECT_EQ(SQLColAttribute(stmt_, 1, SQL_DESC_TYPE, nullptr, 0, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(StmtState(), "HY010");
  Stmt()->h.state = 3;
}

TEST_F(Describe, ColumnAttributes) {
  // Both types are the nullable twins: 484 + 1 is a decimal of 10 digits with scale 2, and 448 + 1
  // a varying text of up to 12 characters.
  TestSqlda result{{485, Dec(10, 2), "PRICE"}, {449, 12, "NAME"}};
  Prepared(result);
  // The expected length of 6 for the decimal is its packed size in bytes, 10 / 2 + 1, not its
  // precision. The count is a property of the whole description and is 2 although column 1 is
  // asked.
  struct NumberCase {
    SQLUSMALLINT column;
    SQLUSMALLINT field;
    SQLLEN value;
  } numbers[] = {
      {1, SQL_DESC_COUNT, 2},          {1, SQL_DESC_TYPE, SQL_DECIMAL},   {1, SQL_COLUMN_PRECISION, 10},
      {1, SQL_COLUMN_SCALE, 2},        {1, SQL_COLUMN_LENGTH, 6},          {1, SQL_DESC_DISPLAY_SIZE, 13},
      {1, SQL_DESC_UNSIGNED, 0},       {1, SQL_DESC_FIXED_PREC_SCALE, 1}, {1, SQL_DESC_SEARCHABLE, 2},
      {1, SQL_DESC_UPDATABLE, 2},      {1, SQL_DESC_UNNAMED, 1},           {2, SQL_DESC_OCTET_LENGTH, 12},
      {2, SQL_DESC_NULLABLE, 1},       {2, SQL_DESC_SEARCHABLE, 3},        {2, SQL_DESC_CASE_SENSITIVE, 1},
      {2, SQL_DESC_AUTO_UNIQUE_VALUE, 0}, {2, SQL_DESC_NUM_PREC_RADIX, 0},
  };
  for (const NumberCase& c : numbers) {
    SCOPED_TRACE(testing::Message() << "column " << c.column << " field " << c.field);
    // No case expects -99, so a call that succeeds without writing its output is caught.
    SQLLEN value = -99;
    ASSERT_EQ(SQLColAttribute(stmt_, c.column, c.field, nullptr, 0, nullptr, &value), SQL_SUCCESS);
    EXPECT_EQ(value, c.value);
  }
  struct TextCase {
    SQLUSMALLINT column;
    SQLUSMALLINT field;
    const char* value;
  } texts[] = {
      {1, SQL_DESC_TYPE_NAME, "DECIMAL"}, {2, SQL_DESC_TYPE_NAME, "VARCHAR"},
      {2, SQL_DESC_LITERAL_PREFIX, "'"},  {1, SQL_DESC_LITERAL_SUFFIX, ""},
      {2, SQL_DESC_NAME, "NAME"},         {2, SQL_DESC_BASE_TABLE_NAME, ""},
      {1, SQL_DESC_LOCAL_TYPE_NAME, ""},
  };
  for (const TextCase& c : texts) {
    SCOPED_TRACE(testing::Message() << "column " << c.column << " field " << c.field);
    // Several expected texts are empty; starting from other text proves that the empty string was
    // really written.
    char value[32] = "unchanged";
    SQLSMALLINT length = -1;
    ASSERT_EQ(SQLColAttribute(stmt_, c.column, c.field, value, sizeof value, &length, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(value, c.value);
    // The length excludes the terminator and is 0, not left at -1, for an empty text.
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen(c.value)));
  }
}

TEST_F(Describe, ColumnAttributeRefusals) {
  TestSqlda result{{497, 4, "ID"}};
  Prepared(result);
  SQLLEN value = -99;
  // These identifiers are refused before any value is produced. SQL_DESC_PARAMETER_TYPE is a valid
  // descriptor field, but it describes parameters, not result columns.
  for (SQLUSMALLINT field : {0, 1, 7, SQL_DESC_PARAMETER_TYPE}) {
    EXPECT_EQ(SQLColAttribute(stmt_, 1, field, nullptr, 0, nullptr, &value), SQL_ERROR) << field;
    Diag diag = DiagRec(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(diag.state, "HY091");
    EXPECT_EQ(diag.native, 0x560080);
  }
  // A column beyond the description: no data, and the outputs stay.
  EXPECT_EQ(SQLColAttribute(stmt_, 2, SQL_DESC_TYPE, nullptr, 0, nullptr, &value), SQL_NO_DATA);
  // The variable has kept its first value through the refused fields as well, so neither an error
  // nor SQL_NO_DATA writes to it.
  EXPECT_EQ(value, -99);
  // What the nested read reports comes back on the statement; the IRD keeps nothing.
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLColAttribute(stmt_, 1, SQL_DESC_TYPE_NAME, nullptr, 0, &length, nullptr), SQL_SUCCESS_WITH_INFO);
  // The full length of "INTEGER", reported although no buffer was given.
  EXPECT_EQ(length, 7);
  EXPECT_EQ(StmtState(), "01004");
  EXPECT_EQ(DiagCount(SQL_HANDLE_DESC, Ird()), 0);
  // Only a statement that produces a result has column attributes.
  TestSqlda none{{497, 4, "ID"}};
  // The SQLDA is a complete one; only the kind changes from 1 to 2, so the refusal rests on the
  // kind and not on a missing description.
  Prepared(none, 2);
  EXPECT_EQ(SQLColAttribute(stmt_, 1, SQL_DESC_TYPE, nullptr, 0, nullptr, &value), SQL_ERROR);
  Diag diag = DiagRec(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(diag.state, "07005");
  EXPECT_EQ(diag.native, 0x560014);
  // With the same SQLDA, kind 5 is accepted, so a test for kind 1 alone would be too narrow.
  Prepared(none, 5);
  EXPECT_EQ(SQLColAttribute(stmt_, 1, SQL_DESC_TYPE, nullptr, 0, nullptr, &value), SQL_SUCCESS);
}

}  // namespace
}  // namespace zuk::odbc::test
