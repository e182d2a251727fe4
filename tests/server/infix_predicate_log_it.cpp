// The trace of the infix list through the log task: one line per token under the service
// trace level 2, nothing above it, and the line of a list not built.
#include <gtest/gtest.h>

#include "pfx_log_fixture.h"

namespace {

// Runs the infix builder on a traced two-column table and compares the records that reach the sink
// with the expected text.
class InfixLogged : public ztest::PfxLogTaskTest {
 protected:
  void SetUp() override {
    SetUpTracedBlock(2);
    table_.Add(ZUK_SQLT_INTEGER, 'F', 4, 4);
    table_.Add(ZUK_SQLT_CHAR, 'C', 8, 8);
    std::memcpy(table_.Col(1).name, "AMOUNT", 6);
    std::memcpy(table_.Col(2).name, "CODE", 4);
  }
  std::vector<std::string> Lines(size_t n) {
    std::vector<std::string> out;
    for (const ztest::RecordView& r : Records(n)) out.push_back(r.data());
    return out;
  }

};

TEST_F(InfixLogged, TokenLinesWithTheCounter) {
  ztest::Postfix p;
  p.Column(1).Int(7).Op(ZUK_PFX_GE).Column(2).Str("AB").Op(ZUK_PFX_NE).Op(ZUK_PFX_AND);
  p.Column(2).Op(ZUK_PFX_IS_NULL).Op(ZUK_PFX_OR);
  table_.block.postfix = p.data();
  ASSERT_NE(nullptr, BuildInfixFromPostfix(&table_.block, nullptr));
  // Names are traced at a fixed width of 32 with trailing blanks: 6 + 26 for AMOUNT, 4 + 28 for
  // CODE.
  const std::string amount = "   COLUMN 'AMOUNT" + std::string(26, ' ') + "'";
  const std::string code = "   COLUMN 'CODE" + std::string(28, ' ') + "'";
  // A heading, ten tokens and the total make 12 lines. Comparisons and the null test carry 1 in
  // parentheses, connectives 0. The length adds the GE comparison (18), AND (4), the NE comparison
  // with its string (24), OR (4) and the null test (10), 60 in all.
  const std::vector<std::string> expected = {
      "Infix from rewritten Postfix", amount, "   GE(1)", "   INTEGER 7", "   AND(0)", code,
      "   NE(1)", "   STRING 'AB'", "   OR(0)", code, "   NULL(1)",
      "Infix Length=" + std::to_string(18 + 4 + 24 + 4 + 10)};
  EXPECT_EQ(expected, Lines(expected.size()));
}

TEST_F(InfixLogged, NullListAndTheGate) {
  const InListDescriptor in{};
  ztest::Postfix p;
  p.Column(1).In(in);
  table_.block.postfix = p.data();
  EXPECT_EQ(nullptr, BuildInfixFromPostfix(&table_.block, nullptr));
  EXPECT_EQ((std::vector<std::string>{"Infix from rewritten Postfix", "   Infix is NULL"}),
            Lines(2));
  // The two records of the failed build must go first, or they would count against
  // ExpectNothingSent.
  sink_.Clear();
  def_.traceLevel = 3;
  ztest::Postfix q;
  q.Column(1).Int(7).Op(ZUK_PFX_EQ);
  table_.block.postfix = q.data();
  // The level gates the output and not the work, so the list is still built.
  EXPECT_NE(nullptr, BuildInfixFromPostfix(&table_.block, nullptr));
  ExpectNothingSent();
}

}  // namespace
