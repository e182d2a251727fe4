// The transfer SQLDA of a table row and column references.
#include <gtest/gtest.h>

#include "pfx_fixture.h"

namespace {

// Checks how BuildTransferSQLDA describes a table row and how ColRefInQuery decides whether a
// column is referenced. The fixture sets up three columns whose data starts at offsets 0, 4 and 8
// of row_, and ties the first reference bitmap to map_. SetUp leaves the block without a reference
// block, so a test that wants the bitmap consulted attaches refs_ itself.
class TransferSqlda : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.Add(ZUK_SQLT_INTEGER, 'F', 4, 4);          // 1
    t_.Add(ZUK_SQLT_DECIMAL, 'P', 4, 4, 7, 2);    // 2: 4 bytes
    t_.Add(ZUK_SQLT_VARCHAR, 'V', 12, 10);        // 3
    t_.Col(3).sqlLength = 10;
    t_.block.rowBuffer = row_;
    std::memset(map_, 0, sizeof map_);
    refs_.bitmaps[0] = map_;
  }
  ztest::PfxTable t_;
  uint8_t row_[64] = {};
  uint8_t map_[4];
  ColumnReferenceBlock refs_{};
};

TEST_F(TransferSqlda, EveryColumnNullable) {
  SQLDA* da = BuildTransferSQLDA(&t_.block, nullptr, 0);
  ASSERT_NE(nullptr, da);
  EXPECT_EQ(0, std::memcmp(da->sqldaid, "SQLDA   ", 8));
  EXPECT_EQ(static_cast<int32_t>(ZUK_SQLDA_SIZE(3)), da->sqldabc);
  EXPECT_EQ(3, da->sqln);
  EXPECT_EQ(3, da->sqld);
  EXPECT_EQ(ZUK_SQLT_INTEGER + 1, da->sqlvar[0].sqltype);
  // Precision sits in the high byte and scale in the low one: 7 and 2 give 0x0702.
  EXPECT_EQ(0x0702, da->sqlvar[1].sqllen);
  EXPECT_EQ(row_ + 4, da->sqlvar[1].sqldata);
  EXPECT_EQ(row_ + 8, da->sqlvar[2].sqldata) << "DECIMAL(7,2) takes 4 bytes";
  // The indicators lie directly behind the three entries, one int16_t for each.
  auto* ind = reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(da) + ZUK_SQLDA_SIZE(3));
  EXPECT_EQ(ind + 2, da->sqlvar[2].sqlind);
  EXPECT_EQ(da, t_.block.transferSqlda);
  EXPECT_EQ(nullptr, t_.block.columnMap);
}

TEST_F(TransferSqlda, ReferencedOnlyKeepsPositions) {
  // Column 1 is the top bit of byte 2, column 2 is 0x40 and column 3 is 0x20.
  map_[2] = 0x80 | 0x20;  // columns 1 and 3
  t_.block.references = &refs_;
  SQLDA* da = BuildTransferSQLDA(&t_.block, nullptr, 1);
  ASSERT_NE(nullptr, da);
  EXPECT_EQ(2, da->sqld);
  EXPECT_EQ(row_ + 8, da->sqlvar[1].sqldata) << "after the space of columns 1 and 2";
  // Entries are packed, so the map leads from an entry back to its column number.
  auto* map = static_cast<int16_t*>(t_.block.columnMap);
  ASSERT_NE(nullptr, map);
  EXPECT_EQ(1, map[0]);
  EXPECT_EQ(3, map[1]);
}

TEST_F(TransferSqlda, ColumnReferences) {
  EXPECT_EQ(1, ColRefInQuery(&t_.block, &t_.Col(2), 0)) << "no reference block";
  t_.block.references = &refs_;
  map_[2] = 0x40;
  EXPECT_EQ(0, ColRefInQuery(&t_.block, &t_.Col(1), 0));
  EXPECT_EQ(1, ColRefInQuery(&t_.block, &t_.Col(2), 0));
  EXPECT_EQ(0, ColRefInQuery(&t_.block, &t_.Col(2), 1)) << "no second bitmap";
  refs_.bitmaps[1] = map_;
  EXPECT_EQ(1, ColRefInQuery(&t_.block, &t_.Col(2), 1));
  // A select list naming all columns references every column for kind 0.
  ztest::Postfix all;
  all.Op(ZUK_PFX_ALL_COLUMNS);
  const uint8_t* tokens = all.data();
  uint8_t node[128] = {};
  ZukRawPutPtr(node, ZUK_QN_OPERAND1, tokens);
  QueryContext q{};
  q.selectList = reinterpret_cast<QueryNode*>(node);
  t_.block.queryContext = &q;
  EXPECT_EQ(1, ColRefInQuery(&t_.block, &t_.Col(1), 0));
  // Kind 1 still goes by its own bitmap, where just column 2 is set.
  EXPECT_EQ(0, ColRefInQuery(&t_.block, &t_.Col(1), 1));
}

}  // namespace
