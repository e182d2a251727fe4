// Descriptor records and the column descriptions taken from SQLDA entries: the record list
// kept in ascending order with its count, the drop of records above a number, and for every
// SQLDA type the SQL type, size, digits and implementation record fields.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/core_fixture.h"
#include "odbc/descriptors/descriptor_records.h"

namespace zuk::odbc::test {
namespace {

using DescriptorRecords = CoreFixture;

// The name is stored without a terminator and bounded by sqlname.length alone. The copy takes the
// whole string, so the name must fit the name field.
SQLVAR Entry(uint16_t type, uint16_t len, const char* name = "") {
  SQLVAR v{};
  v.sqltype = type;
  v.sqllen = len;
  v.sqlname.length = static_cast<uint16_t>(std::strlen(name));
  std::memcpy(v.sqlname.data, name, v.sqlname.length);
  return v;
}

std::vector<int> Numbers(DescriptorRecord* d) {
  std::vector<int> n;
  for (DescRecord* r = d->records; r != nullptr; r = r->next) n.push_back(r->number);
  return n;
}

TEST_F(DescriptorRecords, RecordsStayInAscendingOrderAndRaiseTheCount) {
  Connected(0x1);
  SQLHDESC h = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &h), SQL_SUCCESS);
  auto* d = static_cast<DescriptorRecord*>(h);
  EXPECT_EQ(FindDescRecord(d, 2, false), nullptr);
  for (int n : {5, 1, 3, 2}) ASSERT_NE(FindDescRecord(d, n, true), nullptr);
  EXPECT_EQ(Numbers(d), (std::vector<int>{1, 2, 3, 5}));
  // The count is the highest record number, not the number of records: four exist here and 4 is
  // missing, yet the count is 5.
  EXPECT_EQ(d->count, 5);
  EXPECT_EQ(FindDescRecord(d, 3, true), FindDescRecord(d, 3, false));
  ASSERT_TRUE(SetRecordName(d, FindDescRecord(d, 5, false), "NAME", 4));
  DropDescRecordsAbove(d, 2);
  EXPECT_EQ(Numbers(d), (std::vector<int>{1, 2}));
  // Asking for creation does not help a number out of range; 32768 is one more than a signed
  // 16-bit number can hold.
  EXPECT_EQ(FindDescRecord(d, -1, true), nullptr);
  EXPECT_EQ(FindDescRecord(d, 32768, true), nullptr);
  // Empties the list and resets the count but keeps the descriptor, which still has to be freed
  // through its handle.
  FreeDescRecords(d);
  EXPECT_EQ(d->records, nullptr);
  EXPECT_EQ(d->count, 0);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, h), SQL_SUCCESS);
}

// sqltype holds the even, non-nullable code, since the test adds 1 for the nullable form. sqlType
// and recType are kept apart because the two views differ for some types: DATE is 1 in the first
// and 9 in the second.
struct TypeCase {
  uint16_t sqltype;
  uint16_t sqllen;
  int16_t sqlType;      // SQLDescribeCol, SQLGetDescField
  uint64_t size;        // column size
  int16_t digits;
  int16_t recType;      // SQLGetDescRec
  int32_t length;       // SQL_DESC_LENGTH
  int64_t octetLength;  // SQL_DESC_OCTET_LENGTH
  uint32_t fixed;       // SQL_DESC_FIXED_PREC_SCALE
};

// Precision sits in the high byte and scale in the low one: 10 * 256 + 2 = 2562.
constexpr uint16_t kDec10_2 = 10 << 8 | 2;

// Graphic lengths count two-byte characters, so a VARGRAPHIC length of 6 gives 12 octets.
// DECIMAL(10,2) takes 10 / 2 + 1 = 6 bytes. Type 480 appears twice because its length, 4 or 8,
// decides between REAL and DOUBLE.
const TypeCase kTypes[] = {
    {384, 10, 1, 10, 0, 9, 10, 10, 0},          // DATE
    {388, 8, 1, 8, 0, 10, 8, 8, 0},             // TIME
    {392, 26, 1, 26, 0, 11, 26, 26, 0},         // TIMESTAMP
    {448, 20, 12, 20, 0, 12, 20, 20, 0},        // VARCHAR
    {452, 5, 1, 5, 0, 1, 5, 5, 0},              // CHAR
    {456, 200, -1, 200, 0, -1, 200, 200, 0},    // LONG VARCHAR
    {460, 12, 1, 12, 0, 1, 12, 12, 0},          // NUL-terminated
    {464, 6, 12, 12, 0, 12, 6, 12, 0},          // VARGRAPHIC
    {468, 4, 1, 8, 0, 1, 4, 8, 0},              // GRAPHIC
    {472, 100, -1, 200, 0, -1, 100, 200, 0},    // LONG VARGRAPHIC
    {480, 4, 7, 7, 0, 7, 4, 4, 0},              // REAL
    {480, 8, 8, 15, 0, 8, 8, 8, 0},             // DOUBLE
    {484, kDec10_2, 3, 10, 2, 3, 6, 6, 1},      // DECIMAL(10,2)
    {496, 4, 4, 10, 0, 4, 4, 4, 1},             // INTEGER
    {500, 2, 5, 5, 0, 5, 2, 2, 1},              // SMALLINT
    {504, kDec10_2, 1, kDec10_2, 0, 1, kDec10_2, kDec10_2, 0},  // numeric display
    {908, 30, -3, 30, 0, -3, 30, 30, 0},        // VARBINARY
    {912, 16, -2, 16, 0, -2, 16, 16, 0},        // BINARY
    {16832, 30, -3, 30, 0, 1, 30, 30, 0},       // VARCHAR of binary data
    {16836, 16, -2, 16, 0, 1, 16, 16, 0},       // CHAR of binary data
    {16840, 300, -3, 300, 0, 1, 300, 300, 0},   // LONG VARCHAR of binary data
};

TEST_F(DescriptorRecords, EverySqldaTypeIsDescribedByTheTable) {
  for (const TypeCase& c : kTypes) {
    for (uint16_t nullable : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "sqltype " << c.sqltype + nullable);
      SQLVAR v = Entry(static_cast<uint16_t>(c.sqltype + nullable), c.sqllen);
      EXPECT_EQ(DescribedSqlType(v), c.sqlType);
      EXPECT_EQ(DescribedColumnSize(v), c.size);
      EXPECT_EQ(DescribedDecimalDigits(v), c.digits);
      EXPECT_EQ(DescribedNullable(v), nullable);
      DescribedColumn field = DescribeColumn(v, 4, false);
      EXPECT_EQ(field.record.number, 4);
      EXPECT_EQ(field.record.type, c.sqlType);
      EXPECT_EQ(field.record.conciseType, c.sqlType);
      EXPECT_EQ(field.record.length, c.length);
      EXPECT_EQ(field.record.octetLength, c.octetLength);
      EXPECT_EQ(field.record.fixedPrecScale, c.fixed);
      EXPECT_EQ(field.record.nullable, nullable);
      DescribedColumn rec = DescribeColumn(v, 4, true);
      EXPECT_EQ(rec.record.type, c.recType);
      // Unpacked from 2562 for DECIMAL only. The numeric display row carries the same value as a
      // plain length and must still give 0 here.
      EXPECT_EQ(rec.record.precision, c.sqltype == 484 ? 10 : 0);
      EXPECT_EQ(rec.record.scale, c.sqltype == 484 ? 2 : 0);
    }
  }
}

TEST_F(DescriptorRecords, ANullFirstValueDoesNotChangeTheColumnsType) {
  // 497 is INTEGER's 496 plus the nullable 1; the extra flag has to be ignored when the type is
  // looked up.
  SQLVAR v = Entry(497 | ZUK_SQLT_NULL, 4);
  EXPECT_EQ(DescribedSqlType(v), 4);
  EXPECT_EQ(DescribedNullable(v), 1);
}

TEST_F(DescriptorRecords, AnSqldaNeverCountsMoreEntriesThanItAllocates) {
  // The area has room for two entries while sqld claims nine. The count is therefore the smaller
  // of sqln and sqld, which keeps a lookup of entry 3 from reading past the area. Entries are
  // numbered from 1, so 0 gives null too.
  alignas(SQLDA) unsigned char area[ZUK_SQLDA_SIZE(2)] = {};
  auto* sqlda = reinterpret_cast<SQLDA*>(area);
  sqlda->sqln = 2;
  sqlda->sqld = 9;
  EXPECT_EQ(SqldaColumns(sqlda), 2);
  EXPECT_NE(SqldaEntry(sqlda, 2), nullptr);
  EXPECT_EQ(SqldaEntry(sqlda, 3), nullptr);
  EXPECT_EQ(SqldaEntry(sqlda, 0), nullptr);
  EXPECT_EQ(SqldaColumns(nullptr), 0);
}

TEST_F(DescriptorRecords, NamesWithoutConvertersAreCopiedAndCutToTheRoom) {
  SQLVAR v = Entry(452, 4, "COLUMN_NAME");
  char out[kNameWorkBytes];
  // Starts as true so that the first check proves the call writes the flag.
  bool cut = true;
  StatusBlock st;
  EXPECT_EQ(ColumnName(nullptr, v, out, sizeof out, &cut, &st), 11);
  EXPECT_STREQ(out, "COLUMN_NAME");
  EXPECT_FALSE(cut);
  // The room includes the terminator: 7 bytes hold the 6 characters of COLUMN, and the result is
  // that copied length, not the full 11.
  EXPECT_EQ(ColumnName(nullptr, v, out, 7, &cut, &st), 6);
  EXPECT_STREQ(out, "COLUMN");
  EXPECT_TRUE(cut);
  v.sqlname.length = 900;  // a length beyond the name field is held to the field
  EXPECT_EQ(ColumnName(nullptr, v, out, sizeof out, &cut, &st), 30);
}

}  // namespace
}  // namespace zuk::odbc::test
