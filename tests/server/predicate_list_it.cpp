// Predicate comparison lists with a real field procedure module and the log task: a column
// compared in its encoded form, one decoded first, and the trace lines of building and
// evaluating under their trace levels.
#include <gtest/gtest.h>

#include "pfx_log_fixture.h"
#include "zuk_exits.h"

namespace {

// A test here starts with one CHAR(3) column bound to the field procedure FPCHAR and a block whose
// trace lines can be read back. It then sets def_.traceLevel to decide which lines are sent, and
// blanks the procedure name where the column is to be compared as stored.
class PredicateListLogged : public ztest::PfxLogTaskTest {
 protected:
  void SetUp() override {
    SetUpTracedBlock(5);
    table_.Add(ZUK_SQLT_CHAR, 'C', 3, 3);
    // The name is copied as eight blank-padded bytes; the literal's terminating null stays out.
    std::memcpy(table_.Col(1).fieldProcName, "FPCHAR  ", 8);
  }
  void TearDown() override {
    ULDFldProcs(task_);
    LogTaskTest::TearDown();
  }
  // Puts column 1, a string constant and the operator into postfix_ and builds from them. The
  // block keeps a pointer into that member, so a later call replaces the predicate of the earlier
  // one.
  PfxComparison* Build(uint16_t op, const char* constant) {
    postfix_ = ztest::Postfix();
    postfix_.Column(1).Str(constant).Op(op);
    table_.block.postfix = postfix_.data();
    return BuildPfxComparisonList(&table_.block, nullptr);
  }
  uint16_t Exec(PfxComparison* list, const char* stored) {
    return ExecPfxComparisonList(&table_.block, list, reinterpret_cast<const uint8_t*>(stored), 3);
  }

  ztest::Postfix postfix_;
};

// The procedure stores a letter as the next one, so ABC is stored as BCD. Equality survives that
// and only the constant needs encoding. Order does not, since Z wraps to A: stored BBA stands for
// AAZ, so a range test has to decode the field first.
TEST_F(PredicateListLogged, EqualityInEncodedFormRangesDecoded) {
  PfxComparison* eq = Build(ZUK_PFX_EQ, "ABC");
  ASSERT_NE(nullptr, eq);
  EXPECT_EQ(0, eq[0].kind) << "an equality is compared in the encoded form";
  EXPECT_EQ(0, table_.block.residual);
  EXPECT_EQ(1, Exec(eq, "BCD"));
  EXPECT_EQ(0, Exec(eq, "ABC"));
  PfxComparison* gt = Build(ZUK_PFX_GT, "ABA");
  ASSERT_NE(nullptr, gt);
  EXPECT_EQ(ZUK_PFXC_FIELDPROC, gt[0].kind) << "the encoded form keeps no order for CHAR";
  EXPECT_EQ(1, Exec(gt, "BCD"));   // ABC > ABA
  EXPECT_EQ(0, Exec(gt, "BBA"));   // AAZ... below ABA
}

TEST_F(PredicateListLogged, BuildTraceUnderServiceLevelThree) {
  def_.traceLevel = 3;
  // A blank name means no field procedure: constant and field are compared as they stand.
  std::memset(table_.Col(1).fieldProcName, ' ', 8);
  ASSERT_NE(nullptr, Build(ZUK_PFX_EQ, "ABC"));
  EXPECT_EQ("Data Orvelle Filtering of postfix will be done", OneRecord().data());
  postfix_ = ztest::Postfix();
  // An AND with nothing before it is malformed, so the build returns null and traces the refusal.
  postfix_.Op(ZUK_PFX_AND);
  table_.block.postfix = postfix_.data();
  EXPECT_EQ(nullptr, BuildPfxComparisonList(&table_.block, nullptr));
  EXPECT_EQ("Data Orvelle Filtering of postfix will NOT be done", OneRecord().data());
  def_.traceLevel = 4;
  ASSERT_NE(nullptr, Build(ZUK_PFX_EQ, "ABC"));
  ExpectNothingSent();
}

TEST_F(PredicateListLogged, FieldTraceUnderServiceLevelTwo) {
  def_.traceLevel = 4;
  std::memset(table_.Col(1).fieldProcName, ' ', 8);
  PfxComparison* list = Build(ZUK_PFX_EQ, "ABC");
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(1, Exec(list, "ABC"));
  ExpectNothingSent();
  def_.traceLevel = 2;
  // The pointer is not null but the length is 0, so the column lies past the record's end and
  // counts as null. A null satisfies no equality, hence 0.
  EXPECT_EQ(0, ExecPfxComparisonList(&table_.block, list, reinterpret_cast<const uint8_t*>("ABC"), 0));
  std::vector<ztest::RecordView> r = Records(3);
  ASSERT_EQ(3u, r.size());
  EXPECT_EQ("PfxComp FragOff=0 FragLen=32767 RecLen=0 VarLth=N", r[0].data());
  EXPECT_EQ("PfxComp FldOff=0 ColNulls=N", r[1].data());
  EXPECT_EQ("Collumn NULL", r[2].data());
}

// A block without a connection traces nothing and compares without collation.
TEST(PredicateListUnlogged, NoConnection) {
  ztest::PfxTable t;
  t.Add(ZUK_SQLT_CHAR, 'C', 3, 3);
  ztest::Postfix p;
  p.Column(1).Str("ABC").Op(ZUK_PFX_EQ);
  t.block.postfix = p.data();
  PfxComparison* list = BuildPfxComparisonList(&t.block, nullptr);
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(1, ExecPfxComparisonList(&t.block, list, reinterpret_cast<const uint8_t*>("ABC"), 3));
}

}  // namespace

namespace {

// The choice of an index is traced at service trace level 3 and below.
TEST_F(PredicateListLogged, SelectedIndexLine) {
  def_.traceLevel = 3;
  std::memset(table_.Col(1).fieldProcName, ' ', 8);
  IndexDefinition d{};
  std::memcpy(d.owner, "OWNER   ", 8);
  std::memcpy(d.name, "BYNAME              ", 20);
  IndexKeyColumn k{};
  k.columnNumber = 1;
  d.keys = &k;
  table_.block.indexes = &d;
  CatalogIndexEntry* e = BuildCatalogIndexList(&table_.block, nullptr);
  ASSERT_NE(nullptr, e);
  ztest::Postfix p;
  p.Column(1).Str("ABC").Op(ZUK_PFX_EQ);
  table_.block.postfix = p.data();
  EXPECT_EQ(e, SelectIndex(&table_.block, e));
  EXPECT_EQ("Selected Index: OWNER   .BYNAME              ", OneRecord().data());
  ztest::Postfix q;
  q.Column(1).Op(ZUK_PFX_IS_NULL);
  table_.block.postfix = q.data();
  EXPECT_EQ(nullptr, SelectIndex(&table_.block, e));
  EXPECT_EQ("No useable Index found", OneRecord().data());
  // An entry made by hand borrows the keys but has no index definition behind it, so the trace has
  // no owner or name to print.
  CatalogIndexEntry mine{};
  mine.keys = e->keys;
  mine.partialMatch = 1;
  mine.keyMode = 1;
  table_.block.postfix = p.data();
  EXPECT_EQ(&mine, SelectIndex(&table_.block, &mine));
  EXPECT_EQ("Selected Index: (unnamed user defined)", OneRecord().data());
  def_.traceLevel = 4;
  EXPECT_EQ(&mine, SelectIndex(&table_.block, &mine));
  ExpectNothingSent();
}

}  // namespace

namespace {

// The key-range list is traced at service trace level 2 and below: a heading, three lines
// per range, and the end line; a failed build says the list is null.
TEST_F(PredicateListLogged, KeyRangeTrace) {
  def_.traceLevel = 2;
  std::memset(table_.Col(1).fieldProcName, ' ', 8);
  CatalogKeyColumn k{};
  k.columnNumber = 1;
  k.rangesAllowed = 1;
  CatalogIndexEntry e{};
  e.keys = &k;
  e.keyMode = 1;
  ztest::Postfix p;
  p.Column(1).Str("AB").Op(ZUK_PFX_GT);
  table_.block.postfix = p.data();
  ASSERT_NE(nullptr, BuildRangesForIndex(&table_.block, &e, nullptr));
  std::vector<ztest::RecordView> r = Records(5);
  ASSERT_EQ(5u, r.size());
  EXPECT_EQ("Key Range list:", r[0].data());
  // The low end is AB padded to the column's three characters; a greater-than has no upper limit,
  // so the high end is all FF.
  EXPECT_EQ("   c'AB ',c'\xFF\xFF\xFF'", r[1].data());
  // This line shows the high half-bytes and the next one the low ones: A, B and blank are 41, 42
  // and 20, which reads 442 over 120.
  EXPECT_EQ("   x'442',x'FFF'", r[2].data());
  EXPECT_EQ("     120    FFF", r[3].data());
  EXPECT_EQ("End of Key Range list", r[4].data());
  // Drops the five lines already checked, so that OneRecord meets only the line of the next build.
  sink_.Clear();
  ztest::Postfix q;
  // The OR has a single operand, which makes the build fail.
  q.Column(1).Str("AB").Op(ZUK_PFX_EQ).Op(ZUK_PFX_OR);
  table_.block.postfix = q.data();
  EXPECT_EQ(nullptr, BuildRangesForIndex(&table_.block, &e, nullptr));
  EXPECT_EQ("Key Range list is null", OneRecord().data());
  def_.traceLevel = 3;
  table_.block.postfix = p.data();
  ASSERT_NE(nullptr, BuildRangesForIndex(&table_.block, &e, nullptr));
  ExpectNothingSent();
}

}  // namespace
