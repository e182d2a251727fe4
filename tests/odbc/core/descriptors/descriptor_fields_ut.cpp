// SQLGetDescField, SQLSetDescField, SQLGetDescRec and SQLSetDescRec on the four implicit
// descriptors of a statement and on explicit ones: header fields, the fields each kind reads
// and writes, the implementation row descriptor computed from the result SQLDA, the record
// list under SQL_DESC_COUNT, and the refusals.
#include <cstring>
#include <string>
#include <vector>

#include "core/descriptor_support.h"
#include "odbc/descriptors/descriptor_records.h"

namespace zuk::odbc::test {
namespace {

using Descriptors = DescriptorFixture;

// Carries an integer in the pointer argument, the form SQLSetDescField takes for fields that are
// not pointers themselves.
SQLPOINTER Value(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

// Does not check the return code unless the caller passes rc. A read that fails without writing
// shows up as -99, a value none of the tests expects.
SQLSMALLINT Short(SQLHDESC d, SQLSMALLINT rec, SQLSMALLINT field, SQLRETURN* rc = nullptr) {
  SQLSMALLINT v = -99;
  SQLRETURN r = SQLGetDescField(d, rec, field, &v, 0, nullptr);
  if (rc != nullptr) *rc = r;
  return v;
}

// The driver writes through an untyped pointer, so the variable must have the width of the field:
// fields read here are 4 bytes, those read by Short 2. Unlike Short, this helper reports a failed
// call itself.
SQLINTEGER Int(SQLHDESC d, SQLSMALLINT rec, SQLSMALLINT field) {
  SQLINTEGER v = -99;
  EXPECT_EQ(SQLGetDescField(d, rec, field, &v, 0, nullptr), SQL_SUCCESS) << field;
  return v;
}

// The buffer starts as "unchanged", so an expected empty string passes only when the driver really
// wrote the terminating NUL.
std::string Text(SQLHDESC d, SQLSMALLINT rec, SQLSMALLINT field) {
  char buffer[128] = "unchanged";
  SQLINTEGER length = -1;
  EXPECT_EQ(SQLGetDescField(d, rec, field, buffer, sizeof buffer, &length), SQL_SUCCESS) << field;
  return buffer;
}

TEST_F(Descriptors, TheFourImplicitDescriptorsAreTheStatementsAndAutomatic) {
  SQLHDESC got[4] = {};
  // The order matters: attrs[i] has to name the descriptor stored at implicit[i], that is row then
  // parameter of the application, followed by row then parameter of the implementation.
  const SQLINTEGER attrs[] = {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC, SQL_ATTR_IMP_ROW_DESC,
                              SQL_ATTR_IMP_PARAM_DESC};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(SQLGetStmtAttr(stmt_, attrs[i], &got[i], 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(got[i], &Stmt()->implicit[i]);
    EXPECT_EQ(Short(got[i], 0, SQL_DESC_ALLOC_TYPE), SQL_DESC_ALLOC_AUTO);
    EXPECT_EQ(Short(got[i], 0, SQL_DESC_COUNT), 0);
  }
  SQLHDESC d = NewDescriptor();
  EXPECT_EQ(Short(d, 0, SQL_DESC_ALLOC_TYPE), SQL_DESC_ALLOC_USER);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, d), SQL_SUCCESS);
}

TEST_F(Descriptors, AMissingRecordIsNoDataAndANegativeNumberIsRefused) {
  SQLSMALLINT type = 0;
  EXPECT_EQ(SQLGetDescField(Ard(), 1, SQL_DESC_TYPE, &type, 0, nullptr), SQL_NO_DATA);
  // SQL_NO_DATA is an answer and not a failure, so it leaves no diagnostic record, while the
  // negative number below does.
  EXPECT_EQ(DiagCount(SQL_HANDLE_DESC, Ard()), 0);
  EXPECT_EQ(SQLGetDescField(Ard(), -1, SQL_DESC_TYPE, &type, 0, nullptr), SQL_ERROR);
  Diag diag = DiagRec(SQL_HANDLE_DESC, Ard());
  EXPECT_EQ(diag.state, "07009");
  EXPECT_EQ(diag.native, 0x560015);
  // Header fields answer for any record number.
  EXPECT_EQ(Short(Ard(), -1, SQL_DESC_COUNT), 0);
  // Four SQLSMALLINT values make the 8 bytes passed as the buffer length. The record is missing,
  // so the name is not looked at.
  SQLSMALLINT name[4];
  EXPECT_EQ(SQLGetDescRec(Ard(), 2, reinterpret_cast<SQLCHAR*>(name), 8, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr), SQL_NO_DATA);
  EXPECT_EQ(SQLGetDescRec(Ard(), -1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr), SQL_ERROR);
  EXPECT_EQ(DescState(Ard()), "07009");
}

TEST_F(Descriptors, TheImplementationRowDescriptorFollowsTheResultSqlda) {
  SQLSMALLINT type = 0;
  // Before anything is prepared, the read is an error with HY007. A missing column of a prepared
  // result gives SQL_NO_DATA instead, as column 4 does below.
  EXPECT_EQ(SQLGetDescField(Ird(), 1, SQL_DESC_TYPE, &type, 0, nullptr), SQL_ERROR);
  Diag diag = DiagRec(SQL_HANDLE_DESC, Ird());
  EXPECT_EQ(diag.state, "HY007");
  EXPECT_EQ(diag.native, 0x560053);
  TestSqlda result{{497, 4, "ID"}, {448, 20, "NAME"}, {485, Dec(10, 2), "PRICE"}};
  Prepared(result);
  EXPECT_EQ(Short(Ird(), 0, SQL_DESC_COUNT), 3);
  // The count of 3 and the column fields are answered from the SQLDA, and reading them builds no
  // records. Code that walks this list therefore sees nothing for a prepared result.
  EXPECT_EQ(Stmt()->ird->records, nullptr);
  EXPECT_EQ(Short(Ird(), 2, SQL_DESC_TYPE), SQL_VARCHAR);
  EXPECT_EQ(Text(Ird(), 2, SQL_DESC_NAME), "NAME");
  EXPECT_EQ(SQLGetDescField(Ird(), 4, SQL_DESC_TYPE, &type, 0, nullptr), SQL_NO_DATA);
  // Another description replaces the first.
  TestSqlda other{{452, 3, "C"}};
  Prepared(other);
  EXPECT_EQ(Short(Ird(), 0, SQL_DESC_COUNT), 1);
  // Column 2 existed in the first description, so finding it here would mean that stale columns
  // survive a new prepare.
  EXPECT_EQ(SQLGetDescField(Ird(), 2, SQL_DESC_TYPE, &type, 0, nullptr), SQL_NO_DATA);
}

TEST_F(Descriptors, ADecimalColumnReadsAsTheTableSays) {
  TestSqlda result{{485, Dec(10, 2), "PRICE"}};
  Prepared(result);
  // Ten packed digits and the sign take (10 + 2) / 2 = 6 bytes, which both length fields report.
  // The display size of 13 is the precision plus 3.
  EXPECT_EQ(Int(Ird(), 1, SQL_DESC_LENGTH), 6);
  EXPECT_EQ(Int(Ird(), 1, SQL_DESC_OCTET_LENGTH), 6);
  EXPECT_EQ(Int(Ird(), 1, SQL_DESC_DISPLAY_SIZE), 13);
  EXPECT_EQ(Short(Ird(), 1, SQL_DESC_PRECISION), 10);
  EXPECT_EQ(Short(Ird(), 1, SQL_DESC_SCALE), 2);
  EXPECT_EQ(Int(Ird(), 1, SQL_DESC_FIXED_PREC_SCALE), 1);
  // The type 485 is 484 with its low bit set, and that bit marks the column as nullable.
  EXPECT_EQ(Short(Ird(), 1, SQL_DESC_NULLABLE), SQL_NULLABLE);
  EXPECT_EQ(Short(Ird(), 1, SQL_DESC_UNSIGNED), 0);
  EXPECT_EQ(Int(Ird(), 1, SQL_DESC_NUM_PREC_RADIX), 10);
  EXPECT_EQ(Text(Ird(), 1, SQL_DESC_TYPE_NAME), "DECIMAL");
  EXPECT_EQ(Text(Ird(), 1, SQL_DESC_LITERAL_SUFFIX), "");
}

// The first two members describe the column fed in through the SQLDA and the rest are the answers
// expected. The table fills them by position, so moving a member means moving a column of the
// table.
struct IrdCase {
  uint16_t sqltype;
  uint16_t sqllen;
  SQLSMALLINT concise;
  SQLINTEGER display;
  SQLSMALLINT precision;
  SQLSMALLINT searchable;
  SQLSMALLINT isUnsigned;
  const char* typeName;
  const char* prefix;
  const char* suffix;
};

// Some sizes differ from sqllen. Type 468 counts double-byte characters, so length 4 displays as
// 8. The binary types show two hex digits for a byte, so 8 bytes display as 16 and 10 as 20.
// INTEGER and SMALLINT add one place for the sign to their 10 and 5 digits. REAL and DOUBLE
// PRECISION give their precision in bits, 24 and 53. Types 912 and 16836 share their numbers and
// differ in the literal prefix alone.
const IrdCase kIrdCases[] = {
    {384, 10, 1, 10, 10, 3, 1, "CHAR", "'", "'"},
    {392, 26, 1, 26, 26, 3, 1, "CHAR", "'", "'"},
    {448, 20, 12, 20, 20, 3, 1, "VARCHAR", "'", "'"},
    {456, 300, -1, 300, 300, 3, 1, "LONG VARCHAR", "'", "'"},
    {468, 4, 1, 8, 8, 3, 1, "CHAR", "'", "'"},
    {480, 4, 7, 14, 24, 2, 0, "REAL", "", ""},
    {480, 8, 8, 23, 53, 2, 0, "DOUBLE PRECISION", "", ""},
    {496, 4, 4, 11, 10, 2, 0, "INTEGER", "", ""},
    {500, 2, 5, 6, 5, 2, 0, "SMALLINT", "", ""},
    {908, 10, -3, 20, 10, 0, 1, "VARBINARY", "", ""},
    {912, 8, -2, 16, 8, 0, 1, "BINARY", "", ""},
    {16836, 8, -2, 16, 8, 0, 1, "BINARY", "0x", ""},
};

TEST_F(Descriptors, ImplementationRowFieldsByColumnType) {
  for (const IrdCase& c : kIrdCases) {
    SCOPED_TRACE(testing::Message() << "sqltype " << c.sqltype << " sqllen " << c.sqllen);
    TestSqlda result{{c.sqltype, c.sqllen, "COL"}};
    // Each pass replaces the result of the pass before on the same statement, so the expected
    // values also depend on nothing being kept from an earlier row.
    Prepared(result);
    EXPECT_EQ(Short(Ird(), 1, SQL_DESC_CONCISE_TYPE), c.concise);
    EXPECT_EQ(Int(Ird(), 1, SQL_DESC_DISPLAY_SIZE), c.display);
    EXPECT_EQ(Short(Ird(), 1, SQL_DESC_PRECISION), c.precision);
    EXPECT_EQ(Short(Ird(), 1, SQL_DESC_SEARCHABLE), c.searchable);
    EXPECT_EQ(Short(Ird(), 1, SQL_DESC_UNSIGNED), c.isUnsigned);
    // The types in the table are all even, the form that does not allow nulls, so one constant
    // serves for every row.
    EXPECT_EQ(Short(Ird(), 1, SQL_DESC_NULLABLE), SQL_NO_NULLS);
    EXPECT_EQ(Short(Ird(), 1, SQL_DESC_UPDATABLE), 2);
    EXPECT_EQ(Text(Ird(), 1, SQL_DESC_TYPE_NAME), c.typeName);
    EXPECT_EQ(Text(Ird(), 1, SQL_DESC_LITERAL_PREFIX), c.prefix);
    EXPECT_EQ(Text(Ird(), 1, SQL_DESC_LITERAL_SUFFIX), c.suffix);
    EXPECT_EQ(Text(Ird(), 1, SQL_DESC_TABLE_NAME), "");
    // The label is the column name given in the SQLDA, while the table name above it comes back
    // empty.
    EXPECT_EQ(Text(Ird(), 1, SQL_DESC_LABEL), "COL");
  }
  // A type without a literal suffix of its own (numeric display) has no answer to give.
  TestSqlda numeric{{504, Dec(5, 0), "N"}};
  Prepared(numeric);
  char text[8];
  // This is an error rather than an empty string, so a caller must not take every character type
  // field as readable for every column type.
  EXPECT_EQ(SQLGetDescField(Ird(), 1, SQL_DESC_LITERAL_SUFFIX, text, sizeof text, nullptr), SQL_ERROR);
  EXPECT_EQ(DescState(Ird()), "HY091");
}

TEST_F(Descriptors, ADateColumnIsCharForTheFieldsAndDateForTheRecord) {
  TestSqlda result{{384, 10, "BORN"}};
  Prepared(result);
  EXPECT_EQ(Short(Ird(), 1, SQL_DESC_TYPE), SQL_CHAR);
  // The outputs start at values the call must change: subtype and precision are expected as 0 and
  // therefore begin at -1.
  SQLSMALLINT type = 0, subType = -1, precision = -1, scale = -1, nullable = -1, nameLength = 0;
  SQLLEN length = 0;
  char name[16];
  ASSERT_EQ(SQLGetDescRec(Ird(), 1, reinterpret_cast<SQLCHAR*>(name), sizeof name, &nameLength, &type,
                          &subType, &length, &precision, &scale, &nullable), SQL_SUCCESS);
  // The same column answered SQL_CHAR to the field read above. SQLGetDescRec maps types separately
  // and tells a date, type 384, from character data, so a change to one mapping does not carry
  // over to the other.
  EXPECT_EQ(type, SQL_DATE);
  EXPECT_EQ(subType, 0);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(precision, 0);
  EXPECT_EQ(nullable, SQL_NO_NULLS);
  EXPECT_STREQ(name, "BORN");
  EXPECT_EQ(nameLength, 4);
}

TEST_F(Descriptors, TheRecordMappingKeepsGraphicLengthsAndDecimalPrecision) {
  TestSqlda result{{469, 6, "G"}, {484, Dec(7, 3), "D"}};
  Prepared(result);
  SQLSMALLINT type = 0, precision = -1, scale = -1, nullable = -1;
  SQLLEN length = 0;
  char name[8];
  ASSERT_EQ(SQLGetDescRec(Ird(), 1, reinterpret_cast<SQLCHAR*>(name), sizeof name, nullptr, &type,
                          nullptr, &length, &precision, &scale, &nullable), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_CHAR);
  // The record gives the graphic length in characters, 6, while the octet length field below gives
  // bytes, 6 * 2 = 12.
  EXPECT_EQ(length, 6);
  EXPECT_EQ(nullable, SQL_NULLABLE);
  EXPECT_EQ(Int(Ird(), 1, SQL_DESC_OCTET_LENGTH), 12);
  // The nullable output is left out this time. Outputs the caller does not want may be null.
  ASSERT_EQ(SQLGetDescRec(Ird(), 2, reinterpret_cast<SQLCHAR*>(name), sizeof name, nullptr, &type,
                          nullptr, &length, &precision, &scale, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_DECIMAL);
  EXPECT_EQ(length, 4);  // (7 + 2) / 2 packed bytes
  EXPECT_EQ(precision, 7);
  EXPECT_EQ(scale, 3);
}

TEST_F(Descriptors, NamesAreCutWithTruncationAndTheirFullLength) {
  TestSqlda result{{452, 1, "ABCDE"}};
  Prepared(result);
  char buffer[8];
  SQLINTEGER length = 0;
  // Six bytes hold the five letters and the NUL. With five, one goes to the NUL and four letters
  // remain, yet the length returned is still the full 5, so the caller can size a second try.
  EXPECT_EQ(SQLGetDescField(Ird(), 1, SQL_DESC_NAME, buffer, 6, &length), SQL_SUCCESS);
  EXPECT_STREQ(buffer, "ABCDE");
  EXPECT_EQ(SQLGetDescField(Ird(), 1, SQL_DESC_NAME, buffer, 5, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(buffer, "ABCD");
  EXPECT_EQ(length, 5);
  Diag diag = DiagRec(SQL_HANDLE_DESC, Ird());
  EXPECT_EQ(diag.state, "01004");
  EXPECT_EQ(diag.native, 0x560010);
  // Without a buffer only the length comes back, reported cut.
  EXPECT_EQ(SQLGetDescField(Ird(), 1, SQL_DESC_NAME, nullptr, 0, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 5);
  // A negative buffer length is refused with HY090 even though a buffer is given.
  EXPECT_EQ(SQLGetDescField(Ird(), 1, SQL_DESC_NAME, buffer, -1, &length), SQL_ERROR);
  EXPECT_EQ(DescState(Ird()), "HY090");
  // SQLGetDescRec cuts a name that does not fit its buffer with its NUL.
  SQLSMALLINT nameLength = 0;
  EXPECT_EQ(SQLGetDescRec(Ird(), 1, reinterpret_cast<SQLCHAR*>(buffer), 5, &nameLength, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(buffer, "ABCD");
  EXPECT_EQ(nameLength, 5);
  EXPECT_EQ(SQLGetDescRec(Ird(), 1, reinterpret_cast<SQLCHAR*>(buffer), 6, &nameLength, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(buffer, "ABCDE");
  // An empty name sets only the length.
  TestSqlda unnamed{{452, 1, ""}};
  Prepared(unnamed);
  // The marker shows that not even a NUL is written for an empty name. A caller has to look at the
  // length before using the buffer.
  std::strcpy(buffer, "keep");
  EXPECT_EQ(SQLGetDescField(Ird(), 1, SQL_DESC_LABEL, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 0);
  EXPECT_STREQ(buffer, "keep");
}

// Which kinds read a record field: the application kinds (explicit, ARD, APD), IPD, IRD.
struct KindCase {
  SQLSMALLINT field;
  bool application;
  bool ipd;
  bool ird;
};

// A field that a kind does not have must fail with HY091, even though the record exists. Field 0
// belongs to no kind, so its row checks the refusal on all of them. The data pointer can be read
// everywhere, including on the two implementation descriptors.
const KindCase kKindCases[] = {
    {SQL_DESC_CONCISE_TYPE, true, true, true},   {SQL_DESC_DISPLAY_SIZE, false, false, true},
    {SQL_DESC_UNSIGNED, false, false, true},     {SQL_DESC_FIXED_PREC_SCALE, false, true, true},
    {SQL_DESC_CASE_SENSITIVE, false, true, true}, {SQL_DESC_SEARCHABLE, false, false, true},
    {SQL_DESC_NULLABLE, false, true, true},      {SQL_DESC_PARAMETER_TYPE, false, true, false},
    {SQL_DESC_OCTET_LENGTH_PTR, true, false, false}, {SQL_DESC_INDICATOR_PTR, true, false, false},
    {SQL_DESC_DATA_PTR, true, true, true},       {SQL_DESC_UNNAMED, false, true, true},
    {SQL_DESC_ROWVER, false, true, true},        {SQL_DESC_NUM_PREC_RADIX, true, true, true},
    {SQL_DESC_OCTET_LENGTH, true, true, true},   {0, false, false, false},
    {SQL_DESC_AUTO_UNIQUE_VALUE, false, false, true},
};

TEST_F(Descriptors, EachKindReadsItsOwnRecordFields) {
  TestSqlda result{{497, 4, "ID"}};
  Prepared(result);
  SQLHDESC explicitDesc = NewDescriptor();
  // Record 1 has to exist, or the reads would end in SQL_NO_DATA and say nothing about the field.
  // The implementation row descriptor is left out because it refuses writes and has its column
  // from the prepared result. SQL_C_CHAR has the same value as SQL_CHAR, so the IPD takes it too.
  for (SQLHDESC d : {Ard(), Apd(), Ipd(), explicitDesc}) {
    ASSERT_EQ(SQLSetDescField(d, 1, SQL_DESC_TYPE, Value(SQL_C_CHAR), 0), SQL_SUCCESS);
  }
  struct Target {
    SQLHDESC d;
    int column;  // 0 application, 1 IPD, 2 IRD
  } targets[] = {{Ard(), 0}, {Apd(), 0}, {explicitDesc, 0}, {Ipd(), 1}, {Ird(), 2}};
  for (const KindCase& c : kKindCases) {
    for (const Target& t : targets) {
      SCOPED_TRACE(testing::Message() << "field " << c.field << " kind " << t.column);
      // The fields read here range from a 2-byte number to a pointer or a string, so one buffer
      // aligned for the widest serves them all.
      alignas(8) char value[64];
      SQLRETURN rc = SQLGetDescField(t.d, 1, c.field, value, sizeof value, nullptr);
      // Picks the column of the table that belongs to the kind: 0 the application kinds, 1 the
      // IPD, and otherwise the IRD.
      bool accepted = t.column == 0 ? c.application : t.column == 1 ? c.ipd : c.ird;
      EXPECT_EQ(rc, accepted ? SQL_SUCCESS : SQL_ERROR);
      if (!accepted) {
        Diag diag = DiagRec(SQL_HANDLE_DESC, t.d);
        EXPECT_EQ(diag.state, "HY091");
        EXPECT_EQ(diag.native, 0x560080);
      }
    }
  }
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, explicitDesc), SQL_SUCCESS);
}

TEST_F(Descriptors, TheImplementationRowDescriptorTakesOnlyTheFetchPointers) {
  TestSqlda result{{497, 4, "ID"}};
  Prepared(result);
  SQLUSMALLINT status[4];
  SQLULEN fetched = 0;
  EXPECT_EQ(SQLSetDescField(Ird(), 0, SQL_DESC_ARRAY_STATUS_PTR, status, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLSetDescField(Ird(), 0, SQL_DESC_ROWS_PROCESSED_PTR, &fetched, 0), SQL_SUCCESS);
  SQLPOINTER got = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &got, 0, nullptr), SQL_SUCCESS);
  // The descriptor field and the statement attribute are two ways to one value: a pointer set on
  // the implementation row descriptor is what the statement reports for its fetch.
  EXPECT_EQ(got, &fetched);
  ASSERT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, &got, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(got, status);
  // Header fields and record fields are mixed on purpose. The refusal is HY016, about the
  // descriptor as a whole, and not the HY091 given for a field that a kind lacks.
  for (SQLSMALLINT field : {SQL_DESC_TYPE, SQL_DESC_COUNT, SQL_DESC_BIND_TYPE, SQL_DESC_NAME}) {
    EXPECT_EQ(SQLSetDescField(Ird(), 1, field, Value(1), 0), SQL_ERROR);
    Diag diag = DiagRec(SQL_HANDLE_DESC, Ird());
    EXPECT_EQ(diag.state, "HY016");
    EXPECT_EQ(diag.native, 0x56005F);
  }
  EXPECT_EQ(SQLSetDescRec(Ird(), 1, SQL_CHAR, 0, 1, 0, 0, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(DescState(Ird()), "HY016");
}

TEST_F(Descriptors, TypesAreCheckedByDescriptorKind) {
  // Application descriptors take C types and the IPD takes SQL types, so SQL_DECIMAL fails here
  // and passes below, while SQL_C_SLONG does the opposite.
  EXPECT_EQ(SQLSetDescField(Apd(), 1, SQL_DESC_TYPE, Value(SQL_DECIMAL), 0), SQL_ERROR);
  Diag diag = DiagRec(SQL_HANDLE_DESC, Apd());
  EXPECT_EQ(diag.state, "HY092");
  EXPECT_EQ(diag.native, 0x560081);
  EXPECT_EQ(Stmt()->apd->records, nullptr) << "a refused type creates no record";
  EXPECT_EQ(SQLSetDescField(Ipd(), 1, SQL_DESC_TYPE, Value(SQL_DECIMAL), 0), SQL_SUCCESS);
  EXPECT_EQ(Short(Ipd(), 1, SQL_DESC_CONCISE_TYPE), SQL_DECIMAL);
  EXPECT_EQ(SQLSetDescField(Ipd(), 1, SQL_DESC_TYPE, Value(SQL_C_SLONG), 0), SQL_ERROR);
  EXPECT_EQ(DescState(Ipd()), "HY092");
  SQLHDESC d = NewDescriptor();
  EXPECT_EQ(SQLSetDescField(d, 1, SQL_DESC_TYPE, Value(SQL_C_SLONG), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLSetDescField(d, 2, SQL_DESC_TYPE, Value(SQL_TYPE_TIMESTAMP), 0), SQL_SUCCESS);
  // Type 2 is the numeric type, which is refused here although the ODBC headers define it. 70000
  // does not fit a SQLSMALLINT and must be refused, not cut down to 16 bits.
  for (intptr_t refused : {2, 99, 0, 70000}) {
    EXPECT_EQ(SQLSetDescField(d, 3, SQL_DESC_TYPE, Value(refused), 0), SQL_ERROR) << refused;
  }
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, d), SQL_SUCCESS);
}

TEST_F(Descriptors, LoweringTheCountFreesTheRecordsAbove) {
  // The numbers leave a gap, and the octet lengths 10, 20 and 50 mark the records so that the
  // survivors can be told apart later.
  for (SQLSMALLINT n : {1, 2, 5}) {
    ASSERT_EQ(SQLSetDescField(Ard(), n, SQL_DESC_TYPE, Value(SQL_C_SLONG), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(Ard(), n, SQL_DESC_OCTET_LENGTH, Value(10 * n), 0), SQL_SUCCESS);
  }
  // The count is the highest record number, not the number of records: three records exist and it
  // reads 5.
  EXPECT_EQ(Short(Ard(), 0, SQL_DESC_COUNT), 5);
  EXPECT_EQ(SQLSetDescField(Ard(), 0, SQL_DESC_COUNT, Value(2), 0), SQL_SUCCESS);
  EXPECT_EQ(Short(Ard(), 0, SQL_DESC_COUNT), 2);
  SQLSMALLINT type = 0;
  EXPECT_EQ(SQLGetDescField(Ard(), 5, SQL_DESC_TYPE, &type, 0, nullptr), SQL_NO_DATA);
  EXPECT_EQ(Int(Ard(), 1, SQL_DESC_OCTET_LENGTH), 10);
  EXPECT_EQ(Int(Ard(), 2, SQL_DESC_OCTET_LENGTH), 20);
  // The values lie just outside the accepted range at both ends: 32768 is one more than a
  // SQLSMALLINT can hold. The count read after the loop shows that a refused value changes
  // nothing.
  for (intptr_t bad : {-1, 32768}) {
    EXPECT_EQ(SQLSetDescField(Ard(), 0, SQL_DESC_COUNT, Value(bad), 0), SQL_ERROR);
    Diag diag = DiagRec(SQL_HANDLE_DESC, Ard());
    EXPECT_EQ(diag.state, "HY021");
    EXPECT_EQ(diag.native, 0x560062);
  }
  EXPECT_EQ(Short(Ard(), 0, SQL_DESC_COUNT), 2);
  // Raising the count creates no record.
  EXPECT_EQ(SQLSetDescField(Ard(), 0, SQL_DESC_COUNT, Value(7), 0), SQL_SUCCESS);
  // The count can therefore be larger than the last record's number, and code looping up to it
  // must be ready for missing records.
  EXPECT_EQ(SQLGetDescField(Ard(), 7, SQL_DESC_TYPE, &type, 0, nullptr), SQL_NO_DATA);
}

TEST_F(Descriptors, PrecisionAndScaleOfAnImplementationParameterRecord) {
  // No record 1 exists yet. Setting the precision creates it, without a type having been set
  // first.
  ASSERT_EQ(SQLSetDescField(Ipd(), 1, SQL_DESC_PRECISION, Value(7), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(Ipd(), 1, SQL_DESC_SCALE, Value(2), 0), SQL_SUCCESS);
  SQLSMALLINT precision = 0, scale = 0;
  ASSERT_EQ(SQLGetDescRec(Ipd(), 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &precision, &scale,
                          nullptr), SQL_SUCCESS_WITH_INFO);  // no name buffer: reported cut
  EXPECT_EQ(precision, 7);
  EXPECT_EQ(scale, 2);
  // Without a DECIMAL type the field reads come from the octet length instead.
  EXPECT_EQ(Short(Ipd(), 1, SQL_DESC_PRECISION), 0);
  EXPECT_EQ(Short(Ipd(), 1, SQL_DESC_SCALE), 0);
  ASSERT_EQ(SQLSetDescField(Ipd(), 1, SQL_DESC_TYPE, Value(SQL_DECIMAL), 0), SQL_SUCCESS);
  // The 7 and 2 set before the type was known were kept all along. Setting SQL_DECIMAL does not
  // reset them, it makes the field reads use them.
  EXPECT_EQ(Short(Ipd(), 1, SQL_DESC_PRECISION), 7);
  EXPECT_EQ(Short(Ipd(), 1, SQL_DESC_SCALE), 2);
}

TEST_F(Descriptors, ArrayFieldsNeedAServerThatTakesArrays) {
  // The version is written straight into the connection record, so one statement can be tried on
  // both sides of the limit: 0x90400 is refused and 0x90500 accepted.
  DbcRecord()->serverVersion = 0x90400;
  for (SQLSMALLINT field : {SQL_DESC_ARRAY_SIZE, SQL_DESC_BIND_TYPE}) {
    for (SQLHDESC d : {Ard(), Apd(), Ipd()}) {
      EXPECT_EQ(SQLSetDescField(d, 0, field, Value(5), 0), SQL_ERROR);
      EXPECT_EQ(DescState(d), "HY091");
    }
  }
  DbcRecord()->serverVersion = 0x90500;
  // Array size and bind type have no storage apart from the statement attributes. The 5 and 48 set
  // here come back as parameter set size and parameter bind type, and the 9 set through the
  // attribute is read back from the descriptor.
  ASSERT_EQ(SQLSetDescField(Apd(), 0, SQL_DESC_ARRAY_SIZE, Value(5), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(Apd(), 0, SQL_DESC_BIND_TYPE, Value(48), 0), SQL_SUCCESS);
  SQLULEN size = 0;
  ASSERT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 5u);
  SQLULEN bindType = 0;
  ASSERT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_PARAM_BIND_TYPE, &bindType, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(bindType, 48u);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, Value(9), 0), SQL_SUCCESS);
  SQLULEN arraySize = 0;
  ASSERT_EQ(SQLGetDescField(Apd(), 0, SQL_DESC_ARRAY_SIZE, &arraySize, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(arraySize, 9u);
  SQLLEN offset = 0;
  // The row attributes pair with the ARD in the same way as the parameter attributes above pair
  // with the APD.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  SQLPOINTER got = nullptr;
  ASSERT_EQ(SQLGetDescField(Ard(), 0, SQL_DESC_BIND_OFFSET_PTR, &got, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(got, &offset);
}

// The kind is an index into the kinds array of SetDescFieldRefusals, so the two must keep the same
// order.
struct SetCase {
  const char* what;
  int kind;  // 0 ARD, 1 APD, 2 IPD, 3 explicit
  SQLSMALLINT rec;
  SQLSMALLINT field;
  intptr_t value;
  const char* state;  // "" when accepted
};

// HY091 means that the kind does not have the field, HY021 that the value or the record does not
// fit. Parameter type shows both: refused on the APD whatever the value, while the IPD takes 4 and
// refuses 3. Pointer fields get the made-up address 8, which is enough because nothing is
// executed. The rows run in order on the same descriptors, so a new row must not create record 3
// on the ARD, which the data pointer row needs to be missing.
const SetCase kSetCases[] = {
    {"bind offset on the IPD", 2, 0, SQL_DESC_BIND_OFFSET_PTR, 8, "HY091"},
    {"rows processed on the ARD", 0, 0, SQL_DESC_ROWS_PROCESSED_PTR, 8, "HY091"},
    {"rows processed on the IPD", 2, 0, SQL_DESC_ROWS_PROCESSED_PTR, 8, ""},
    {"alloc type", 3, 0, SQL_DESC_ALLOC_TYPE, 1, "HY091"},
    {"negative record", 0, -1, SQL_DESC_PRECISION, 1, "07009"},
    {"parameter type on the APD", 1, 1, SQL_DESC_PARAMETER_TYPE, 1, "HY091"},
    {"parameter type 3", 2, 1, SQL_DESC_PARAMETER_TYPE, 3, "HY021"},
    {"parameter type output", 2, 1, SQL_DESC_PARAMETER_TYPE, 4, ""},
    {"indicator on the IPD", 2, 1, SQL_DESC_INDICATOR_PTR, 8, "HY091"},
    {"octet length pointer on the IPD", 2, 1, SQL_DESC_OCTET_LENGTH_PTR, 8, "HY091"},
    {"data pointer without a record", 0, 3, SQL_DESC_DATA_PTR, 8, "HY021"},
    {"name", 2, 1, SQL_DESC_NAME, 8, "HY091"},
    {"unknown field", 0, 1, 0, 1, "HY091"},
};

TEST_F(Descriptors, SetDescFieldRefusals) {
  SQLHDESC explicitDesc = NewDescriptor();
  SQLHDESC kinds[] = {Ard(), Apd(), Ipd(), explicitDesc};
  for (const SetCase& c : kSetCases) {
    SCOPED_TRACE(c.what);
    SQLRETURN rc = SQLSetDescField(kinds[c.kind], c.rec, c.field, Value(c.value), 0);
    // An empty state marks a case that must succeed. It has no diagnostic to compare.
    if (c.state[0] == '\0') {
      EXPECT_EQ(rc, SQL_SUCCESS);
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(DescState(kinds[c.kind]), c.state);
    }
  }
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, explicitDesc), SQL_SUCCESS);
}

TEST_F(Descriptors, ADataPointerNeedsAConsistentRecord) {
  char buffer[16];
  // A character record of the ARD needs a buffer length first.
  ASSERT_EQ(SQLSetDescField(Ard(), 1, SQL_DESC_TYPE, Value(SQL_C_CHAR), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLSetDescField(Ard(), 1, SQL_DESC_DATA_PTR, buffer, 0), SQL_ERROR);
  EXPECT_EQ(DescState(Ard()), "HY021");
  // The refused pointer left the record and its type in place, so adding the length is enough for
  // the next try.
  ASSERT_EQ(SQLSetDescField(Ard(), 1, SQL_DESC_OCTET_LENGTH, Value(sizeof buffer), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLSetDescField(Ard(), 1, SQL_DESC_DATA_PTR, buffer, 0), SQL_SUCCESS);
  SQLPOINTER got = nullptr;
  ASSERT_EQ(SQLGetDescField(Ard(), 1, SQL_DESC_DATA_PTR, &got, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(got, buffer);
  // A DECIMAL parameter needs a precision of 1 to 31 at least its scale.
  ASSERT_EQ(SQLSetDescField(Ipd(), 1, SQL_DESC_TYPE, Value(SQL_DECIMAL), 0), SQL_SUCCESS);
  // A precision of 32 is accepted on its own, because the record is checked when the data pointer
  // is set. The application can thus fill in the fields in whatever order it likes, as long as the
  // pointer comes last.
  ASSERT_EQ(SQLSetDescField(Ipd(), 1, SQL_DESC_PRECISION, Value(32), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLSetDescField(Ipd(), 1, SQL_DESC_DATA_PTR, buffer, 0), SQL_ERROR);
  ASSERT_EQ(SQLSetDescField(Ipd(), 1, SQL_DESC_PRECISION, Value(5), 0), SQL_SUCCESS);
  // Precision 5 with scale 6 would put more digits behind the point than the number has. Scale 2
  // makes the same record acceptable.
  ASSERT_EQ(SQLSetDescField(Ipd(), 1, SQL_DESC_SCALE, Value(6), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLSetDescField(Ipd(), 1, SQL_DESC_DATA_PTR, buffer, 0), SQL_ERROR);
  ASSERT_EQ(SQLSetDescField(Ipd(), 1, SQL_DESC_SCALE, Value(2), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLSetDescField(Ipd(), 1, SQL_DESC_DATA_PTR, buffer, 0), SQL_SUCCESS);
  // A null pointer clears it.
  EXPECT_EQ(SQLSetDescField(Ard(), 1, SQL_DESC_DATA_PTR, nullptr, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLGetDescField(Ard(), 1, SQL_DESC_DATA_PTR, &got, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(got, nullptr);
}

TEST_F(Descriptors, SetDescRecWritesTheRecordOrNothing) {
  char buffer[16];
  SQLLEN octets = 0, indicator = 0;
  // Record 0 is refused on both parameter descriptors, since parameters are numbered from 1.
  EXPECT_EQ(SQLSetDescRec(Apd(), 0, SQL_C_CHAR, 0, 16, 0, 0, buffer, &octets, &indicator), SQL_ERROR);
  EXPECT_EQ(DescState(Apd()), "07009");
  EXPECT_EQ(SQLSetDescRec(Ipd(), 0, SQL_CHAR, 0, 16, 0, 0, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(DescState(Ipd()), "07009");
  // Inconsistent: nothing is created.
  EXPECT_EQ(SQLSetDescRec(Ipd(), 1, SQL_DECIMAL, 0, 0, 40, 0, buffer, nullptr, nullptr), SQL_ERROR);
  Diag diag = DiagRec(SQL_HANDLE_DESC, Ipd());
  EXPECT_EQ(diag.state, "HY021");
  EXPECT_EQ(diag.native, 0x560062);
  EXPECT_EQ(Short(Ipd(), 0, SQL_DESC_COUNT), 0);
  // Record 2 is created without a record 1, and the count follows the number, giving 2.
  ASSERT_EQ(SQLSetDescRec(Ard(), 2, SQL_C_CHAR, 0, 16, 0, 0, buffer, &octets, &indicator), SQL_SUCCESS);
  EXPECT_EQ(Short(Ard(), 0, SQL_DESC_COUNT), 2);
  EXPECT_EQ(Short(Ard(), 2, SQL_DESC_CONCISE_TYPE), SQL_C_CHAR);
  EXPECT_EQ(Int(Ard(), 2, SQL_DESC_OCTET_LENGTH), 16);
  // The length argument of 16 went to the octet length. The length field is a separate value that
  // this call leaves at 0 in a new record.
  EXPECT_EQ(Int(Ard(), 2, SQL_DESC_LENGTH), 0);
  SQLPOINTER got = nullptr;
  ASSERT_EQ(SQLGetDescField(Ard(), 2, SQL_DESC_INDICATOR_PTR, &got, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(got, &indicator);
  ASSERT_EQ(SQLGetDescField(Ard(), 2, SQL_DESC_OCTET_LENGTH_PTR, &got, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(got, &octets);
  // A statement waiting for data takes no new record.
  Stmt()->h.state = 9;
  EXPECT_EQ(SQLSetDescRec(Ard(), 1, SQL_C_SLONG, 0, 4, 0, 0, nullptr, nullptr, nullptr), SQL_ERROR);
  diag = DiagRec(SQL_HANDLE_DESC, Ard());
  EXPECT_EQ(diag.state, "HY010");
  EXPECT_EQ(diag.native, 0x560056);
  // Puts the usual state back so that the forced one does not outlast this check.
  Stmt()->h.state = 1;
}

}  // namespace
}  // namespace zuk::odbc::test
