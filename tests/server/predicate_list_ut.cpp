// Predicate comparison lists over raw records: the kinds each predicate gets, the residual
// flag, and whether records qualify; malformed postfix refused; constants out of a column's
// range on either side; packed decimal comparands and signs; varying values and collation.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "pfx_fixture.h"
#include "server_fixture.h"
#include "zuk_xlist.h"

namespace {

using ztest::Postfix;
using ztest::PfxTable;

// Columns of the shared table.
enum : int16_t { kInt = 1, kSmall, kChar, kFloat, kVarchar, kDec };

// The order of the Add calls must follow the enum, since a column's number is its position,
// counted from 1. INTEGER fills bytes 0 to 3 and SMALLINT starts at 4, which is why a length of 4
// in a case makes the SMALLINT absent. With six columns, 7 is the first number out of range.
void Layout(PfxTable& t) {
  t.Add(ZUK_SQLT_INTEGER, 'F', 4, 4, 0, 0, 1);
  t.Add(ZUK_SQLT_SMALLINT, 'H', 2, 2, 0, 0, 1);
  t.Add(ZUK_SQLT_CHAR, 'C', 4, 4);
  t.Add(ZUK_SQLT_FLOAT, 'F', 4, 4);
  t.Add(ZUK_SQLT_VARCHAR, 'V', 10, 8);
  t.Add(ZUK_SQLT_DECIMAL, 'P', 3, 3, 5, 2, 1);
}

// One predicate with the list it must build and the answer for one record. A refused predicate has
// empty kinds and residual 1, and then record and result are not looked at.
struct Case {
  const char* name;
  std::function<void(Postfix&)> postfix;
  std::function<void(PfxTable&, std::vector<uint8_t>&)> record;  // null: no record
  // In these cases kind 0 compares a column with a constant or tests it for null, 0x100 compares
  // with the constant first, 16 compares two columns, 1 counts as satisfied and 2 as not
  // satisfied.
  std::vector<uint16_t> kinds;  // empty: no list
  // 1 when the list does not settle the predicate and the caller has to evaluate it too.
  uint16_t residual;
  uint16_t result;
  uint32_t length = 0;  // 0: the whole record
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PredicateList : public ::testing::TestWithParam<Case> {};

TEST_P(PredicateList, KindsResidualAndResult) {
  const Case& c = GetParam();
  PfxTable t;
  Layout(t);
  Postfix p;
  c.postfix(p);
  t.block.postfix = p.data();
  PfxComparison* list = BuildPfxComparisonList(&t.block, nullptr);
  EXPECT_EQ(c.residual, t.block.residual);
  if (c.kinds.empty()) {
    EXPECT_EQ(nullptr, list);
    return;
  }
  ASSERT_NE(nullptr, list);
  for (size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(c.kinds[i], list[i].kind) << i;
  uint16_t r;
  if (c.record) {
    std::vector<uint8_t> rec = t.Record();
    c.record(t, rec);
    r = ExecPfxComparisonList(&t.block, list, rec.data(),
                              c.length ? c.length : static_cast<uint32_t>(rec.size()));
  } else {
    // Without a record the predicate counts as satisfied: the NoRecord case gets 1 from INTEGER =
    // 9 AND SMALLINT IS NULL.
    r = ExecPfxComparisonList(&t.block, list, nullptr, 0);
  }
  EXPECT_EQ(c.result, r);
  EXPECT_EQ(0, t.block.status.usGenRC);
}

// Returns a setter for Case::record. It holds v by value, as it runs long after this call, when
// the test body fills its record.
auto Int(int32_t v) {
  return [v](PfxTable& t, std::vector<uint8_t>& r) { t.Set(r, kInt, v); };
}
// SMALLINT ends at 32767, so 40000 does not fit. Greater than 40000 is false for any value and
// gives kind 2, residual 0. Less than 40000 holds for any value but not for a null, so it gives
// kind 1, and residual 1 leaves the final word to the caller.
auto Small(int16_t v) {
  return [v](PfxTable& t, std::vector<uint8_t>& r) { t.Set(r, kSmall, v); };
}
// The field holds a two-byte length and up to 8 characters. VarcharPrefixClamped then writes 9000
// over the length and still expects ABCDEFGH to match, so a stored length must be cut to the
// column's 8.
auto Var(std::string s) {
  return [s](PfxTable& t, std::vector<uint8_t>& r) { t.SetVar(r, kVarchar, s); };
}
// Takes the three bytes of a DECIMAL(5,2): five digits and a sign half-byte. 00 12 5C is 1.25, 00
// 50 0F is 5.00 and 00 10 0D is -1.00. Sign F is positive like C, so 5.00 with F must still exceed
// the constant 3, and -1.00 must exceed -3 although its digits are smaller.
auto Dec(std::vector<uint8_t> packed) {
  return [packed](PfxTable& t, std::vector<uint8_t>& r) {
    t.SetBytes(r, kDec, packed.data(), packed.size());
  };
}

// Rows give name, predicate, record, kinds, residual and result, with an optional record length.
// With the constant first the sides stay as written: 5 < INTEGER holds for 7 and not for 3.
// FloatTolerance matches the double 0.1 with 0.1f though the two differ in binary. Text is
// compared as if padded with blanks, so AB equals AB followed by two blanks.
const Case kCases[] = {
    {"RealNotIntegral", [](Postfix& p) { p.Column(kInt).Real(3.5).Op(ZUK_PFX_EQ); }, Int(3), {}, 1, 0},
    {"SmallintGtAboveRange", [](Postfix& p) { p.Column(kSmall).Int(40000).Op(ZUK_PFX_GT); }, Small(32767), {2}, 0, 0},
    {"SmallintLtAboveRange", [](Postfix& p) { p.Column(kSmall).Int(40000).Op(ZUK_PFX_LT); }, Small(5), {1}, 1, 1},
    {"ConstantFirstAboveRange", [](Postfix& p) { p.Int(40000).Column(kSmall).Op(ZUK_PFX_GT); }, Small(5), {1}, 1, 1},
    {"ConstantFirstAboveRangeLt", [](Postfix& p) { p.Int(40000).Column(kSmall).Op(ZUK_PFX_LT); }, Small(5), {2}, 0, 0},
    {"SmallintBelowRange", [](Postfix& p) { p.Column(kSmall).Int(-40000).Op(ZUK_PFX_GE); }, Small(-5), {1}, 1, 1},
    {"ConstantFirst", [](Postfix& p) { p.Int(5).Column(kInt).Op(ZUK_PFX_LT); }, Int(7), {0x100}, 0, 1},
    {"ConstantFirstFalse", [](Postfix& p) { p.Int(5).Column(kInt).Op(ZUK_PFX_LT); }, Int(3), {0x100}, 0, 0},
    {"ConstantsEqual", [](Postfix& p) { p.Int(1).Int(1).Op(ZUK_PFX_EQ); }, Int(0), {1}, 0, 1},
    {"ConstantsUnequal", [](Postfix& p) { p.Int(1).Int(2).Op(ZUK_PFX_EQ); }, Int(0), {2}, 0, 0},
    {"StringsPadded", [](Postfix& p) { p.Str("AB").Str("AB  ").Op(ZUK_PFX_EQ); }, Int(0), {1}, 0, 1},
    {"NullConstant", [](Postfix& p) { p.Column(kInt).Null().Op(ZUK_PFX_EQ); }, Int(0), {2}, 0, 0},
    {"ShortRecordEq", [](Postfix& p) { p.Column(kSmall).Int(0).Op(ZUK_PFX_EQ); }, Small(0), {0}, 0, 0, 4},
    {"ShortRecordNull", [](Postfix& p) { p.Column(kSmall).Op(ZUK_PFX_IS_NULL); }, Small(0), {0}, 0, 1, 4},
    {"ShortRecordNotNull", [](Postfix& p) { p.Column(kSmall).Op(ZUK_PFX_NOT_NULL); }, Small(0), {0}, 0, 0, 4},
    {"NoRecord", [](Postfix& p) { p.Column(kInt).Int(9).Op(ZUK_PFX_EQ).Column(kSmall).Op(ZUK_PFX_IS_NULL).Op(ZUK_PFX_AND); }, nullptr, {0, 0}, 0, 1},
    {"FloatTolerance", [](Postfix& p) { p.Column(kFloat).Real(0.1).Op(ZUK_PFX_EQ); },
     [](PfxTable& t, std::vector<uint8_t>& r) { t.Set(r, kFloat, 0.1f); }, {0}, 0, 1},
    {"FloatLtBeyondFloatRange", [](Postfix& p) { p.Column(kFloat).Real(1e40).Op(ZUK_PFX_LT); },
     [](PfxTable& t, std::vector<uint8_t>& r) { t.Set(r, kFloat, 3.0e38f); }, {1}, 1, 1},
    {"FloatGtBeyondFloatRange", [](Postfix& p) { p.Column(kFloat).Real(1e40).Op(ZUK_PFX_GT); },
     [](PfxTable& t, std::vector<uint8_t>& r) { t.Set(r, kFloat, 3.0e38f); }, {2}, 0, 0},
    {"FloatGtBelowFloatRange", [](Postfix& p) { p.Column(kFloat).Real(-1e40).Op(ZUK_PFX_GT); },
     [](PfxTable& t, std::vector<uint8_t>& r) { t.Set(r, kFloat, -3.0e38f); }, {1}, 1, 1},
    {"FloatOppositeSigns", [](Postfix& p) { p.Column(kFloat).Real(-1.0).Op(ZUK_PFX_EQ); },
     [](PfxTable& t, std::vector<uint8_t>& r) { t.Set(r, kFloat, 1.0f); }, {0}, 0, 0},
    {"VarcharTrailingBlanks", [](Postfix& p) { p.Column(kVarchar).Str("AB  ").Op(ZUK_PFX_EQ); }, Var("AB"), {0}, 0, 1},
    {"VarcharLonger", [](Postfix& p) { p.Column(kVarchar).Str("AB").Op(ZUK_PFX_GT); }, Var("ABC"), {0}, 0, 1},
    {"VarcharPrefixClamped", [](Postfix& p) { p.Column(kVarchar).Str("ABCDEFGH").Op(ZUK_PFX_EQ); },
     [](PfxTable& t, std::vector<uint8_t>& r) { t.SetVar(r, kVarchar, "ABCDEFGH"); uint16_t n = 9000; t.SetBytes(r, kVarchar, &n, 2); }, {0}, 0, 1},
    {"VarcharConstantLonger", [](Postfix& p) { p.Column(kVarchar).Str("ABCDEFGHIJ").Op(ZUK_PFX_EQ); }, Var("ABCDEFGH"), {0}, 0, 0},
    {"VarcharConstantLongerBlanks", [](Postfix& p) { p.Column(kVarchar).Str("ABCDEFGH  ").Op(ZUK_PFX_EQ); }, Var("ABCDEFGH"), {0}, 0, 1},
    {"VarcharIntegerConstant", [](Postfix& p) { p.Column(kVarchar).Int(1).Op(ZUK_PFX_EQ); }, Var("1"), {1}, 1, 1},
    {"AndOr", [](Postfix& p) { p.Column(kInt).Int(1).Op(ZUK_PFX_EQ).Column(kInt).Int(2).Op(ZUK_PFX_EQ).Op(ZUK_PFX_OR).Column(kSmall).Int(3).Op(ZUK_PFX_EQ).Op(ZUK_PFX_AND); },
     [](PfxTable& t, std::vector<uint8_t>& r) { t.Set(r, kInt, 2); t.Set(r, kSmall, int16_t{3}); }, {0, 0, 0}, 0, 1},
    {"DecimalSignFAgainstC", [](Postfix& p) { p.Column(kDec).Int(3).Op(ZUK_PFX_GT); }, Dec({0x00, 0x50, 0x0F}), {0}, 0, 1},
    {"DecimalNegative", [](Postfix& p) { p.Column(kDec).Int(-3).Op(ZUK_PFX_LT); }, Dec({0x00, 0x50, 0x0D}), {0}, 0, 1},
    {"DecimalNegativeGreater", [](Postfix& p) { p.Column(kDec).Int(-3).Op(ZUK_PFX_GT); }, Dec({0x00, 0x10, 0x0D}), {0}, 0, 1},
    {"DecimalScaled", [](Postfix& p) { p.Column(kDec).Real(1.25).Op(ZUK_PFX_EQ); }, Dec({0x00, 0x12, 0x5C}), {0}, 0, 1},
    {"ColumnWithColumn", [](Postfix& p) { p.Column(kInt).Column(kSmall).Op(ZUK_PFX_GT); },
     [](PfxTable& t, std::vector<uint8_t>& r) { t.Set(r, kInt, 9); t.Set(r, kSmall, int16_t{3}); }, {16}, 0, 1},
    {"ColumnWithColumnOutOfRange", [](Postfix& p) { p.Column(kSmall).Column(kInt).Op(ZUK_PFX_LT); },
     [](PfxTable& t, std::vector<uint8_t>& r) { t.Set(r, kInt, 70000); t.Set(r, kSmall, int16_t{3}); }, {16}, 0, 1},
    {"ColumnWithVarcharSecond", [](Postfix& p) { p.Column(kChar).Column(kVarchar).Op(ZUK_PFX_EQ); }, Int(0), {1}, 1, 1},
    // Malformed postfix: refused, the caller evaluates.
    {"AndWithOneOperand", [](Postfix& p) { p.Column(kInt).Int(1).Op(ZUK_PFX_EQ).Op(ZUK_PFX_AND); }, Int(0), {}, 1, 0},
    {"ColumnZero", [](Postfix& p) { p.Column(0).Int(1).Op(ZUK_PFX_EQ); }, Int(0), {}, 1, 0},
    {"ColumnBeyondCount", [](Postfix& p) { p.Column(7).Int(1).Op(ZUK_PFX_EQ); }, Int(0), {}, 1, 0},
    {"ShortToken", [](Postfix& p) { p.Column(kInt).Raw(ZUK_PFX_INTEGER, 6).Op(ZUK_PFX_EQ); }, Int(0), {}, 1, 0},
    {"ThirdColumn", [](Postfix& p) { p.Column(kInt).Column(kInt).Column(kInt).Op(ZUK_PFX_EQ); }, Int(0), {}, 1, 0},
    {"NullTestWithoutColumn", [](Postfix& p) { p.Op(ZUK_PFX_IS_NULL); }, Int(0), {}, 1, 0},
    {"ComparisonWithoutColumn", [](Postfix& p) { p.Int(1).Op(ZUK_PFX_EQ); }, Int(0), {}, 1, 0},
};

// The case name becomes part of the test name, so names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, PredicateList, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 16 predicates pending fit the result stack; a 17th is refused when the list is built.
TEST(PredicateListDepth, SixteenPendingAndNoMore) {
  for (int pending : {16, 17}) {
    PfxTable t;
    Layout(t);
    Postfix p;
    // No AND comes until all the comparisons are out, so their results stay pending together and
    // the depth reaches the loop count.
    for (int i = 0; i < pending; ++i) p.Column(kInt).Int(i).Op(ZUK_PFX_NE);
    for (int i = 1; i < pending; ++i) p.Op(ZUK_PFX_AND);
    t.block.postfix = p.data();
    PfxComparison* list = BuildPfxComparisonList(&t.block, nullptr);
    if (pending == 16) {
      ASSERT_NE(nullptr, list);
      std::vector<uint8_t> r = t.Record();
      // 100 differs from each constant 0 to 15, so all the NE tests hold. The value 15 below
      // breaks only the last one, which shows that the sixteenth result counts.
      t.Set(r, kInt, 100);
      EXPECT_EQ(1, ExecPfxComparisonList(&t.block, list, r.data(), static_cast<uint32_t>(r.size())));
      t.Set(r, kInt, 15);
      EXPECT_EQ(0, ExecPfxComparisonList(&t.block, list, r.data(), static_cast<uint32_t>(r.size())));
    } else {
      EXPECT_EQ(nullptr, list);
      EXPECT_EQ(1, t.block.residual);
    }
  }
}

// A double with fewer printed decimals than the column's scale lines up with the scale.
TEST(PredicateListDecimal, ScaleAbovePrintedDecimals) {
  PfxTable t;
  t.Add(ZUK_SQLT_DECIMAL, 'P', 11, 11, 20, 6, 1);
  Postfix p;
  // The constant has one decimal and the column six, so its digits must be followed by five zeros
  // before the packed values can be equal.
  p.Column(1).Real(12345678901.5).Op(ZUK_PFX_EQ);
  t.block.postfix = p.data();
  PfxComparison* list = BuildPfxComparisonList(&t.block, nullptr);
  ASSERT_NE(nullptr, list);
  // 0000 12345678901 500000, sign C: 21 digits and the sign.
  const uint8_t value[11] = {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x90, 0x15, 0x00, 0x00, 0x0C};
  std::vector<uint8_t> r = t.Record();
  t.SetBytes(r, 1, value, sizeof value);
  EXPECT_EQ(1, ExecPfxComparisonList(&t.block, list, r.data(), static_cast<uint32_t>(r.size())));
}

// A column in the second, varying fragment: present while the fragment's length covers it.
TEST(PredicateListFragments, VaryingSecondFragment) {
  PfxTable t;
  t.Add(ZUK_SQLT_INTEGER, 'F', 4, 4, 0, 0, 1);
  t.Add(ZUK_SQLT_SMALLINT, 'H', 2, 2, 0, 0, 1);
  t.Col(2).fieldOffset = 2;  // behind the fragment's length word
  t.Col(2).fragmentNumber = 2;
  // Bytes 0 to 3 are the fixed fragment. The varying one starts at 4 with a two-byte length, so
  // its SMALLINT lies at record byte 4 + 2 = 6.
  RecordFragment f[2] = {};
  f[0].fragmentNumber = 1;
  f[0].offset = 0;
  f[0].length = 4;
  f[0].next = &f[1];
  f[1].varying = 'Y';
  f[1].fragmentNumber = 2;
  f[1].offset = 4;
  t.block.fragments = f;
  Postfix p;
  p.Column(2).Int(7).Op(ZUK_PFX_EQ);
  t.block.postfix = p.data();
  PfxComparison* list = BuildPfxComparisonList(&t.block, nullptr);
  ASSERT_NE(nullptr, list);
  std::vector<uint8_t> r(8, 0);
  const uint16_t fragLength = 4;
  const int16_t v = 7;
  std::memcpy(r.data() + 4, &fragLength, 2);
  std::memcpy(r.data() + 6, &v, 2);
  EXPECT_EQ(1, ExecPfxComparisonList(&t.block, list, r.data(), 8));
  const uint16_t shortFragment = 2;  // only the length word: the field is absent, null
  std::memcpy(r.data() + 4, &shortFragment, 2);
  // The 7 is still at byte 6 and the record is still 8 bytes long, so only the fragment's length
  // can make the field absent.
  EXPECT_EQ(0, ExecPfxComparisonList(&t.block, list, r.data(), 8));
}

// Collation copies of values over the stack buffers come from the query context, and an
// allocation that fails is an SQL error of the block.
TEST(PredicateListCollation, LongValuesAndFailingAllocator) {
  ztest::ServerRequest req;
  PfxTable t;
  t.Add(ZUK_SQLT_CHAR, 'C', 80, 80);
  // The collation is set on the connection and the copies are allocated through the query context,
  // so the block needs both.
  req.conn.collation = 1;
  t.block.connection = &req.conn;
  t.block.queryContext = &req.ctx;
  const std::string value(80, 'K');
  Postfix p;
  p.Column(1).Str(value).Op(ZUK_PFX_EQ);
  t.block.postfix = p.data();
  PfxComparison* list = BuildPfxComparisonList(&t.block, nullptr);
  ASSERT_NE(nullptr, list);
  std::vector<uint8_t> r(value.begin(), value.end());
  EXPECT_EQ(1, ExecPfxComparisonList(&t.block, list, r.data(), 80));
  EXPECT_EQ(2, req.storage.allocations);
  EXPECT_EQ(0, req.storage.live());
  // Lets the very next allocation fail, the first of the second evaluation.
  req.storage.failAt = req.storage.allocations + 1;
  // 0 here is an error and not a mismatch, as the same record qualified before; the block's status
  // and SQL code tell the two apart.
  EXPECT_EQ(0, ExecPfxComparisonList(&t.block, list, r.data(), 80));
  EXPECT_EQ(-9999, t.block.sqlCode);
  EXPECT_EQ(0x570001, t.block.sqlReason);
  EXPECT_EQ(81, t.block.sqlDetail);
  EXPECT_EQ(ZUK_RC_ERROR, t.block.status.usGenRC);
  EXPECT_EQ(0x570001u, t.block.status.SpcRC);
  EXPECT_EQ(0, req.storage.live());
}

// Binary-stored DECIMAL columns are left to the caller.
TEST(PredicateListDecimal, BinaryStoredUndecided) {
  PfxTable t;
  t.Add(ZUK_SQLT_DECIMAL, 'F', 4, 4, 9, 0, 1);
  Postfix p;
  p.Column(1).Int(5).Op(ZUK_PFX_EQ);
  t.block.postfix = p.data();
  PfxComparison* list = BuildPfxComparisonList(&t.block, nullptr);
  // The list is still built: its entry of kind 1 lets a record pass, and residual 1 tells the
  // caller to decide.
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(1, list[0].kind);
  EXPECT_EQ(1, t.block.residual);
}

}  // namespace

namespace {

// An SQLVar with its data behind it.
struct Value {
  // v must stay directly in front of data: dataOffset is set to sizeof(SQLVar), so a member
  // between them would make the offset point at the wrong bytes.
  SQLVar v{};
  uint8_t data[32] = {};
  explicit Value(uint16_t type, uint16_t length) {
    v.sqltype = type;
    v.sqllen = length;
    v.dataOffset = sizeof(SQLVar);
  }
};

void* ListAlloc(StatusBlock*, void*, uint64_t n) { return std::malloc(n); }
int ListFree(StatusBlock*, void*, void* p) {
  std::free(p);
  return 1;
}
// Keys are the entries' own addresses; the key searched is an SQLVar.
void CopyEntry(void* dst, const void* entry, int32_t) { std::memcpy(dst, &entry, sizeof entry); }
// The two arguments differ in form: probe holds the address of an SQLVar, as CopyEntry stored it,
// while key is the SQLVar itself. The values are compared rather than subtracted, as the
// difference of two 32-bit integers can overflow.
int32_t CompareValues(const void* probe, const void* key, int32_t) {
  const SQLVar* a;
  std::memcpy(&a, probe, sizeof a);
  const int32_t x = ZukRawI32(ZukSQLVarConstData(a), 0);
  const int32_t y = ZukRawI32(ZukSQLVarConstData(static_cast<const SQLVar*>(key)), 0);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// IN and NOT IN on a keyed list of INTEGER values: found and not found.
TEST(PredicateListIn, FoundAndNotFound) {
  ztest::ServerRequest req;
  PfxTable t;
  t.Add(ZUK_SQLT_INTEGER, 'F', 4, 4, 0, 0, 1);
  t.block.queryContext = &req.ctx;
  StatusBlock st;
  // The key length of 8 must agree with what CopyEntry writes, the entry's address on a 64-bit
  // platform.
  XLST* list = XLCreateList(&st, ListAlloc, ListFree, nullptr, CopyEntry, CompareValues, 8,
                            XL_ORG_SORTED, 4, 0);
  ASSERT_NE(nullptr, list);
  // The list's keys are the addresses of these values, so they must not move. A deque keeps its
  // elements in place on emplace_back, while a growing vector would relocate them.
  std::deque<Value> values;
  for (int32_t v : {3, 9, 27}) {
    values.emplace_back(ZUK_SQLT_INTEGER, 4);
    std::memcpy(values.back().data, &v, 4);
    ASSERT_EQ(1, XLAddEntry(&st, list, &values.back().v));
  }
  uint8_t node[128] = {};
  ZukRawPutU16(node, ZUK_QN_VALUE_DESC, 4);
  ZukRawPutU16(node, ZUK_QN_VALUE_TYPE, ZUK_SQLT_INTEGER);
  Value columnValue(ZUK_SQLT_INTEGER, 4), key(ZUK_SQLT_INTEGER, 4);
  InListDescriptor d{list, &columnValue.v, &key.v, reinterpret_cast<QueryNode*>(node)};
  for (bool notIn : {false, true}) {
    Postfix p;
    p.Column(1).In(d, notIn);
    t.block.postfix = p.data();
    PfxComparison* l = BuildPfxComparisonList(&t.block, nullptr);
    ASSERT_NE(nullptr, l);
    EXPECT_EQ(ZUK_PFXC_INLIST, l[0].kind);
    EXPECT_EQ(0, t.block.residual);
    std::vector<uint8_t> r = t.Record();
    t.Set(r, 1, int32_t{9});
    EXPECT_EQ(notIn ? 0 : 1, ExecPfxComparisonList(&t.block, l, r.data(), 4)) << notIn;
    // 10 lies between the listed 9 and 27, so the search has to miss inside the list and not past
    // its end.
    t.Set(r, 1, int32_t{10});
    EXPECT_EQ(notIn ? 1 : 0, ExecPfxComparisonList(&t.block, l, r.data(), 4)) << notIn;
  }
  XLDeleteList(&st, list);
}

}  // namespace

namespace {

// A packed minus zero in the record is the value zero: found in an IN list holding zero.
TEST(PredicateListIn, MinusZeroIsZero) {
  PfxTable t;
  t.Add(ZUK_SQLT_DECIMAL, 'P', 3, 3, 5, 2, 1);
  // Precision and scale share the length: 5 << 8 | 2 is 0x0502 for DECIMAL(5,2).
  ztest::SqlVarList values(ZUK_SQLT_DECIMAL, 5 << 8 | 2);
  const uint8_t zero[3] = {0x00, 0x00, 0x0C}, one[3] = {0x00, 0x10, 0x0C};
  ASSERT_TRUE(values.Add(zero, 3));
  ASSERT_TRUE(values.Add(one, 3));
  Postfix p;
  p.Column(1).In(values.Descriptor());
  t.block.postfix = p.data();
  PfxComparison* list = BuildPfxComparisonList(&t.block, nullptr);
  ASSERT_NE(nullptr, list);
  // The three fields differ from the listed zero at most in the sign half-byte, so a plain byte
  // comparison would miss D and F.
  for (uint8_t sign : {0x0C, 0x0D, 0x0F}) {
    const uint8_t field[3] = {0x00, 0x00, sign};
    EXPECT_EQ(1, ExecPfxComparisonList(&t.block, list, field, 3)) << int{sign};
  }
  // The sign is ignored for zero only: -1.00 must not match the listed 1.00.
  const uint8_t minusOne[3] = {0x00, 0x10, 0x0D};
  EXPECT_EQ(0, ExecPfxComparisonList(&t.block, list, minusOne, 3));
  EXPECT_EQ(0, t.block.status.usGenRC);
}

}  // namespace

namespace {

// Column pairs too long for the evaluation's work buffer are left to the caller: a VARCHAR
// first column against a CHAR second of 300 bytes counts as satisfied, residual 1 (the
// second value never lands in the buffer).
TEST(PredicateListColumns, LongSecondCharLeftToTheCaller) {
  PfxTable t;
  t.Add(ZUK_SQLT_VARCHAR, 'V', 202, 200);
  t.Add(ZUK_SQLT_CHAR, 'C', 300, 300);
  Postfix p;
  p.Column(1).Column(2).Op(ZUK_PFX_EQ);
  t.block.postfix = p.data();
  PfxComparison* list = BuildPfxComparisonList(&t.block, nullptr);
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(1, t.block.residual);
  std::vector<uint8_t> r = t.Record();
  // The two values differ from the first character on, so a result of 1 shows that they were not
  // compared.
  t.SetVar(r, 1, std::string(200, 'A'));
  std::memset(r.data() + t.Col(2).fieldOffset, 'B', 300);
  EXPECT_EQ(1, ExecPfxComparisonList(&t.block, list, r.data(), static_cast<uint32_t>(r.size())));
  EXPECT_EQ(0, t.block.status.usGenRC);
}

}  // namespace

namespace {

// A record value longer than the IN list's SQLVar was made for is not copied: the record does
// not qualify, and nothing is written past the SQLVar's declared length.
TEST(PredicateListIn, ValueLongerThanTheListsSqlVar) {
  PfxTable t;
  t.Add(ZUK_SQLT_VARCHAR, 'V', 10, 8);
  // The list's values hold up to 4 characters, the column up to 8.
  ztest::SqlVarList values(ZUK_SQLT_VARCHAR, 4);
  const uint8_t ab[6] = {2, 0, 'A', 'B', 0, 0};
  ASSERT_TRUE(values.Add(ab, sizeof ab));
  const InListDescriptor d = values.Descriptor();
  Postfix p;
  p.Column(1).In(d);
  t.block.postfix = p.data();
  PfxComparison* list = BuildPfxComparisonList(&t.block, nullptr);
  ASSERT_NE(nullptr, list);
  std::vector<uint8_t> r = t.Record();
  t.SetVar(r, 1, "AB");
  EXPECT_EQ(1, ExecPfxComparisonList(&t.block, list, r.data(), static_cast<uint32_t>(r.size())));
  t.SetVar(r, 1, "ABCDEFGH");
  EXPECT_EQ(0, ExecPfxComparisonList(&t.block, list, r.data(), static_cast<uint32_t>(r.size())));
  const uint8_t* data = ZukSQLVarData(d.columnValue);
  // The SQLVar's data is a two-byte length and 4 characters, bytes 0 to 5. Bytes 6 to 9 are where
  // the last four of the 8 characters would land, and they must still be zero.
  for (int i = 2 + 4; i < 2 + 8; ++i) EXPECT_EQ(0, data[i]) << i;
}

}  // namespace
