// SQLBindCol, SQLBindParameter and SQLBindParam: the records they write in the application
// and implementation descriptors, the element size of a parameter, and the refusals of the
// common binding check (numbers, types, sizes, the server's own parameter types).
#include <string>

#include "core/descriptor_support.h"
#include "odbc/descriptors/descriptor_records.h"

namespace zuk::odbc::test {
namespace {

using Binding = DescriptorFixture;

// Binds columns and parameters through the ODBC calls, then reads the resulting records straight
// from the statement's descriptors with Record. A column binding fills one record in the ARD; a
// parameter binding fills one in the APD for the application's buffer and one in the IPD for the
// SQL side. Refusals are checked by SQLSTATE and often by native code as well. Where the outcome
// depends on what the server described, Prepared or PreparedParams supplies that description
// before the bind. Record can return null, so the tests assert on it before they follow a new
// record.
DescRecord* Record(DescriptorRecord* d, int n) { return FindDescRecord(d, n, false); }

// Column 2 is bound without column 1, and then bound again: the second call replaces type and
// buffer in the same record.
TEST_F(Binding, BindColWritesTheRowDescriptorRecord) {
  char buffer[20];
  SQLLEN indicator = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, buffer, sizeof buffer, &indicator), SQL_SUCCESS);
  DescRecord* r = Record(Stmt()->ard, 2);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type, SQL_C_CHAR);
  EXPECT_EQ(r->conciseType, 0) << "a column binding leaves the concise type";
  EXPECT_EQ(r->dataPtr, buffer);
  EXPECT_EQ(r->octetLength, 20);
  // The one length pointer given by the caller fills both the octet length pointer and the
  // indicator pointer.
  EXPECT_EQ(r->octetLengthPtr, &indicator);
  EXPECT_EQ(r->indicatorPtr, &indicator);
  // The count is the highest column number bound, not the number of bindings: it is 2 although
  // column 1 has none.
  EXPECT_EQ(Stmt()->ard->count, 2);
  // A null buffer is a binding all the same.
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Record(Stmt()->ard, 2)->dataPtr, nullptr);
  EXPECT_EQ(Record(Stmt()->ard, 2)->type, SQL_C_SLONG);
}

// Each refused call has one thing wrong at a time, so the state and native code can be traced to a
// single check.
TEST_F(Binding, BindColRefusals) {
  SQLINTEGER value = 0;
  EXPECT_EQ(SQLBindCol(stmt_, 0, SQL_C_SLONG, &value, 0, nullptr), SQL_ERROR);
  Diag diag = DiagRec(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(diag.state, "07009");
  EXPECT_EQ(diag.native, 0x560015);
  // No record list exists yet, so the number was refused before anything was allocated.
  EXPECT_EQ(Stmt()->ard->records, nullptr);
  // Before a prepare any column number goes; after it, only the described columns.
  EXPECT_EQ(SQLBindCol(stmt_, 5, SQL_C_SLONG, &value, 0, nullptr), SQL_SUCCESS);
  // Three columns are described, so column 5, accepted just before, is now out of range.
  TestSqlda result{{497, 4, "A"}, {497, 4, "B"}, {497, 4, "C"}};
  Prepared(result);
  EXPECT_EQ(SQLBindCol(stmt_, 5, SQL_C_SLONG, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(StmtState(), "07009");
  // Column 3 is within the described range, which lets the call get as far as the check of the C
  // type.
  EXPECT_EQ(SQLBindCol(stmt_, 3, SQL_C_TYPE_DATE, &value, 0, nullptr), SQL_ERROR);
  diag = DiagRec(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(diag.state, "HY003");
  EXPECT_EQ(diag.native, 0x560051);
  // State 9 is set by hand. The next call uses a valid column and type, so the state is the only
  // reason left to refuse it.
  Stmt()->h.state = 9;
  EXPECT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &value, 0, nullptr), SQL_ERROR);
  diag = DiagRec(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(diag.state, "HY010");
  EXPECT_EQ(diag.native, 0x560057);
  // Undoes the manual change before the fixture cleans up.
  Stmt()->h.state = 3;
}

TEST_F(Binding, BinaryModeBindsRawBytes) {
  // Set directly in the connection record, with the value that the connection attribute for binary
  // mode stores. It has to be there before the bind calls, which choose the record's type from it.
  DbcRecord()->binaryMode = 2;
  char buffer[8];
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_BINARY, buffer, sizeof buffer, nullptr), SQL_SUCCESS);
  // The column record gets the type -32768 in place of SQL_C_BINARY. For a parameter only the IPD
  // changes in this way; the APD keeps the C type the caller gave.
  EXPECT_EQ(Record(Stmt()->ard, 1)->type, -32768);
  SQLLEN length = 8;
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY, 8, 0, buffer, 8, &length),
            SQL_SUCCESS);
  EXPECT_EQ(Record(Stmt()->ipd, 1)->type, -32768);
  EXPECT_EQ(Record(Stmt()->apd, 1)->type, SQL_C_BINARY);
}

// One call is split over two records with the same number. C type, buffer, buffer length and
// length pointer go to the APD; direction, SQL type and column size go to the IPD.
TEST_F(Binding, BindParameterWritesBothParameterDescriptors) {
  char text[32];
  SQLLEN length = SQL_NTS;
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, text,
                             sizeof text, &length), SQL_SUCCESS);
  DescRecord* app = Record(Stmt()->apd, 2);
  DescRecord* imp = Record(Stmt()->ipd, 2);
  ASSERT_NE(app, nullptr);
  ASSERT_NE(imp, nullptr);
  EXPECT_EQ(app->type, SQL_C_CHAR);
  EXPECT_EQ(app->conciseType, SQL_C_CHAR);
  EXPECT_EQ(app->dataPtr, text);
  EXPECT_EQ(app->octetLength, 32);
  EXPECT_EQ(app->octetLengthPtr, &length);
  EXPECT_EQ(app->indicatorPtr, &length);
  // For character data the element size is the buffer length, here 32, and not the column size of
  // 30.
  EXPECT_EQ(app->elementSize, 32u);
  EXPECT_EQ(imp->parameterType, SQL_PARAM_INPUT_OUTPUT);
  EXPECT_EQ(imp->type, SQL_VARCHAR);
  EXPECT_EQ(imp->conciseType, SQL_VARCHAR);
  // For a character type the column size is kept as the length and the precision stays 0. A
  // decimal does the opposite: its column size becomes the precision and the length stays 0.
  EXPECT_EQ(imp->length, 30);
  EXPECT_EQ(imp->precision, 0);
  // The same through the descriptor functions.
  SQLSMALLINT parameterType = 0;
  ASSERT_EQ(SQLGetDescField(Ipd(), 2, SQL_DESC_PARAMETER_TYPE, &parameterType, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(parameterType, SQL_PARAM_INPUT_OUTPUT);
  // SQLBindParam is an input parameter whose buffer length is its length.
  ASSERT_EQ(SQLBindParam(stmt_, 1, SQL_C_CHAR, SQL_CHAR, 10, 0, text, &length), SQL_SUCCESS);
  EXPECT_EQ(Record(Stmt()->ipd, 1)->parameterType, SQL_PARAM_INPUT);
  EXPECT_EQ(Record(Stmt()->ipd, 1)->length, 10);
  // SQLBindParam has no argument for the buffer length, so the 10 given as column size serves as
  // the IPD's length and the APD's octet length.
  EXPECT_EQ(Record(Stmt()->apd, 1)->octetLength, 10);
}

TEST_F(Binding, DecimalParametersTakeTheirPrecisionAndScale) {
  char text[16];
  SQLLEN length = SQL_NTS;
  // The scale may not exceed the precision: 11 digits after the point do not fit into 10 digits in
  // all.
  EXPECT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 10, 11, text, 16, &length),
            SQL_ERROR);
  Diag diag = DiagRec(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(diag.state, "HY104");
  EXPECT_EQ(diag.native, 0x56008A);
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 10, 2, text, 16, &length),
            SQL_SUCCESS);
  DescRecord* imp = Record(Stmt()->ipd, 1);
  EXPECT_EQ(imp->precision, 10);
  EXPECT_EQ(imp->scale, 2);
  EXPECT_EQ(imp->length, 0);
  // A scale is refused for an integer as well, with the same state.
  EXPECT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 2, text, 0, &length),
            SQL_ERROR);
  EXPECT_EQ(StmtState(), "HY104");
  // A negative scale would leave a record no conversion can use.
  EXPECT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 10, -1, text, 16, &length),
            SQL_ERROR);
  EXPECT_EQ(StmtState(), "HY104");
  // Still the 2 of the accepted binding, so the two refused calls since then left the record's
  // scale alone.
  EXPECT_EQ(Record(Stmt()->ipd, 1)->scale, 2);
}

// One call of SQLBindParameter and its outcome. elementSize is compared only for accepted rows;
// refused ones carry 0 as a filler.
struct SizeCase {
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  SQLULEN columnSize;
  SQLLEN bufferLength;
  const char* state;       // "" when accepted
  uint32_t elementSize;
};

// Limits come in pairs, the last accepted size and the first refused one: 254 and 255 for CHAR,
// 32672 and 32673 for VARCHAR, 65536 and 65537 for LONGVARCHAR, 32704 and 32705 for VARBINARY.
// Fixed-size C types give their own width whatever the buffer length, so SQL_C_SLONG with 0 gives
// 4, while SQL_C_DEFAULT takes the buffer length, here 12. An integer ignores its column size,
// even 99999.
const SizeCase kSizeCases[] = {
    {SQL_C_CHAR, SQL_CHAR, 254, 300, "", 300},
    {SQL_C_CHAR, SQL_CHAR, 255, 300, "HY104", 0},
    {SQL_C_CHAR, SQL_VARCHAR, 32672, 300, "", 300},
    {SQL_C_CHAR, SQL_VARCHAR, 32673, 300, "HY104", 0},
    {SQL_C_CHAR, SQL_LONGVARCHAR, 65536, 100, "", 100},
    {SQL_C_CHAR, SQL_LONGVARCHAR, 65537, 100, "HY104", 0},
    {SQL_C_BINARY, SQL_VARBINARY, 32704, 50, "", 50},
    {SQL_C_BINARY, SQL_VARBINARY, 32705, 50, "HY104", 0},
    {SQL_C_CHAR, SQL_DECIMAL, 32, 40, "HY104", 0},
    {SQL_C_SLONG, SQL_INTEGER, 99999, 0, "", 4},
    {SQL_C_LONG, SQL_INTEGER, 0, 0, "", 4},
    {SQL_C_SHORT, SQL_SMALLINT, 0, 0, "", 2},
    {SQL_C_USHORT, SQL_SMALLINT, 0, 0, "", 2},
    {SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, "", 8},
    {SQL_C_FLOAT, SQL_REAL, 0, 0, "", 4},
    {SQL_C_DEFAULT, SQL_INTEGER, 0, 12, "", 12},
    {SQL_C_CHAR, 0, 0, 10, "HY004", 0},
    {SQL_C_CHAR, SQL_BIGINT, 0, 10, "HY004", 0},
    {SQL_C_TYPE_DATE, SQL_TYPE_DATE, 0, 10, "HY003", 0},
    {SQL_C_SLONG, SQL_BINARY, 0, 4, "HYC00", 0},
};

// All rows bind parameter 1 of the same statement, so each accepted row replaces the one before.
TEST_F(Binding, ParameterSizesTypesAndElementWidths) {
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(testing::Message() << "c type " << c.cType << " sql type " << c.sqlType << " size "
                                    << c.columnSize);
    // Smaller than some buffer lengths in the table, which go up to 300. That works because
    // binding only records the address and length and the test never executes the statement.
    char value[64];
    SQLLEN length = 0;
    SQLRETURN rc = SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, c.cType, c.sqlType, c.columnSize, 0, value,
                                    c.bufferLength, &length);
    // The width is read only after a success; after a refusal the record could still show an
    // earlier row's binding.
    if (c.state[0] == '\0') {
      ASSERT_EQ(rc, SQL_SUCCESS);
      EXPECT_EQ(Record(Stmt()->apd, 1)->elementSize, c.elementSize);
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(StmtState(), c.state);
    }
  }
}

TEST_F(Binding, BindParameterRefusals) {
  SQLINTEGER value = 0;
  SQLLEN length = 0;
  // 3 lies between the ODBC values for input/output (2) and output (4) but is not a direction a
  // parameter can be bound with.
  EXPECT_EQ(SQLBindParameter(stmt_, 1, 3, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &length), SQL_ERROR);
  Diag diag = DiagRec(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(diag.state, "HY105");
  EXPECT_EQ(diag.native, 0x56008B);
  // An input parameter needs at least a buffer or a length pointer, or there is nowhere to take
  // its value from.
  EXPECT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, nullptr, 0, nullptr),
            SQL_ERROR);
  diag = DiagRec(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(diag.state, "HY009");
  EXPECT_EQ(diag.native, 0x560055);
  // An output parameter that is not character data may come without both.
  EXPECT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, nullptr, 0, nullptr),
            SQL_SUCCESS);
  // Parameters are numbered from 1, and 0 gets the same state as column 0.
  EXPECT_EQ(SQLBindParameter(stmt_, 0, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &length),
            SQL_ERROR);
  EXPECT_EQ(StmtState(), "07009");
  char text[8];
  EXPECT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 8, 0, text, -5, &length),
            SQL_ERROR);
  diag = DiagRec(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(diag.state, "HY090");
  EXPECT_EQ(diag.native, 0x560074);
  // With an ODBC version set, a buffer length of -1 means as long as it takes.
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, text, -1, &length),
            SQL_SUCCESS);
  // The -1 is stored as the largest signed 32-bit length, whereas other negative lengths such as
  // the -5 above are refused with HY090.
  EXPECT_EQ(Record(Stmt()->apd, 1)->octetLength, 2147483647);
}

// The same C and SQL types can pass or fail depending on the type the server reported for that
// parameter. The three entries describe parameters 1, 2 and 3 in order, and PreparedParams must
// run before the binds for them to count.
TEST_F(Binding, TheServersParameterTypeDecidesBinaryBindings) {
  TestSqlda params{{465, 10}, {909, 10}, {453, 10}};
  PreparedParams(params);
  char bytes[10];
  SQLLEN length = 10;
  // A graphic parameter takes no binary value.
  EXPECT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY, 10, 0, bytes, 10, &length),
            SQL_ERROR);
  Diag diag = DiagRec(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(diag.state, "HYC00");
  EXPECT_EQ(diag.native, 0x56008E);
  // A binary parameter takes binary or character data into a character or binary SQL type.
  EXPECT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 10, 0, bytes, 10, &length),
            SQL_SUCCESS);
  // Parameter 2 has just accepted binary data; an integer C type with an integer SQL type is
  // refused for it.
  EXPECT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, bytes, 4, &length),
            SQL_ERROR);
  EXPECT_EQ(StmtState(), "HYC00");
  EXPECT_EQ(SQLBindParameter(stmt_, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_CHAR, 10, 0, bytes, 10, &length),
            SQL_SUCCESS);
  // Only the SQL type differs from the accepted call before it, so the C type alone does not
  // decide.
  EXPECT_EQ(SQLBindParameter(stmt_, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_INTEGER, 0, 0, bytes, 10, &length),
            SQL_ERROR);
  EXPECT_EQ(StmtState(), "HYC00");
}

}  // namespace
}  // namespace zuk::odbc::test
