// SQL value comparison: one table of cases without collation, collation under a fixed locale
// at and above the local-buffer limits with every allocation failure, counting allocators
// that show what was taken and given back, and the correlation server's network-coded CHAR.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>

#include "server/server_fixture.h"
#include "server/sqlvar_support.h"
#include "zuk_connection.h"
#include "zuk_xlate.h"

namespace {

using ztest::ErrorOf;
using ztest::SqlError;
using ztest::Value;

// Checks CompareSQLVars, which orders two SQL values as negative, zero or positive, and its helper
// VarTailIsBlank. The tests build two values, pass them through Run and compare the error triple
// and the result; Run also checks that the comparison has returned its buffers. The Compare
// fixture ties a zeroed connection and query context to a counting allocator, and CompareCollated
// switches the same fixture to comparison by locale. The expected errors share the middle number
// 0x1E, so a case states the SQLCODE and the reason.
SqlError Cmp(int32_t code, uint32_t reason) { return SqlError{code, 0x1E, reason}; }

using ztest::Storage;

// GoogleTest builds a new fixture object for each test, so the counters in storage_ start at zero
// and a test may compare them with absolute numbers.
class Compare : public ::testing::Test {
 protected:
  // Zeroing leaves collation at 0 and the client host empty, so the plain byte rules apply until a
  // test sets one of them. The context keeps addresses of fixture members and must not outlive the
  // fixture.
  void SetUp() override {
    std::memset(&request_, 0, sizeof request_);
    std::memset(&ctx_, 0, sizeof ctx_);
    ctx_.request = &request_;
    ctx_.allocate = &Storage::Allocate;
    ctx_.release = &Storage::Free;
    ctx_.allocator = &storage_;
  }
  struct Outcome {
    SqlError error;
    int16_t result;
  };
  Outcome Run(Value& l, Value& r, const QueryContext* ctx) {
    StatusBlock st{};
    // 99 is no comparison result in these tests. If it is still there afterwards, the comparison
    // was refused before it wrote the result.
    int16_t result = 99;
    const uint16_t rc = CompareSQLVars(&st, &result, ctx, l.var(), r.var());
    // live() is allocations less failed ones less frees, so a buffer kept on an error path shows
    // here too, not just after a successful comparison.
    EXPECT_EQ(0, storage_.live()) << "nothing left allocated";
    return Outcome{ErrorOf(rc, st), result};
  }
  ConnectionRecord request_;
  QueryContext ctx_;
  Storage storage_;
};

// Two values of different declared lengths are refused with reason 174, so the default of 10 keeps
// pairs comparable while the text varies.
Value Vc(const std::string& s, uint16_t declared = 10) {
  return Value::Varying(ZUK_SQLT_VARCHAR, declared, s);
}
// s is counted in bytes and a graphic character takes two of them: "AB" is one character and
// "ABCD" two.
Value Vg(const std::string& s, uint16_t declared = 10) {
  return Value::Varying(ZUK_SQLT_VARGRAPHIC, declared, s, 2);
}
// Two packed bytes hold three digits and a sign nibble, which is why the shape is fixed at
// DECIMAL(3,0): 0x00 0x5D is -5.
Value Dec(const std::string& packed) {
  EXPECT_EQ(2u, packed.size());
  return Value::Decimal(3, 0, packed);
}

TEST_F(Compare, Cases) {
  // left and right are functions, not values, so that each row builds its operands when its turn
  // comes and rows cannot affect each other.
  struct Row {
    const char* name;
    std::function<Value()> left, right;
    SqlError error;
    int16_t result;  // or the sign of the result when sign is set
    // Set where just the sign of the result is promised; without it the exact number has to match.
    bool sign = false;
  };
  // Expected 99 or 0 tells two kinds of refusal apart: reason 174 leaves the result alone, while
  // 706 comes after it has been set to 0. Blanks at the end are ignored for VARCHAR but count for
  // VARGRAPHIC. Binary values are decided by their bytes first, "abz" above "abcdef", and by
  // length when the common part is equal. Floating point allows a small relative difference: 1 and
  // 1 + 2^-52 are equal, yet 0 and 1e-30 are not. DECIMAL may return a byte difference: 0x99 less
  // 0x09 gives 0x90.
  const Row rows[] = {
      {"VARCHAR AB vs AB blanks", [] { return Vc("AB"); }, [] { return Vc("AB  "); }, {}, 0},
      {"VARCHAR AB vs ABC", [] { return Vc("AB"); }, [] { return Vc("ABC"); }, {}, -1},
      {"VARCHAR ABC vs AB", [] { return Vc("ABC"); }, [] { return Vc("AB"); }, {}, 1},
      {"VARCHAR AB blanks vs AB", [] { return Vc("AB  "); }, [] { return Vc("AB"); }, {}, 0},
      {"VARCHAR AB vs AC", [] { return Vc("AB"); }, [] { return Vc("AC"); }, {}, -1},
      {"LONG VARCHAR", [] { return Value::Varying(ZUK_SQLT_LONGVARCHAR, 4, "x"); },
       [] { return Value::Varying(ZUK_SQLT_LONGVARCHAR, 4, "x "); }, {}, 0},
      {"VARCHAR(10) vs VARCHAR(12)", [] { return Vc("A", 10); }, [] { return Vc("A", 12); },
       Cmp(-4905, 174), 99},
      {"VARCHAR length above its maximum", [] { return Value::Varying(ZUK_SQLT_VARCHAR, 4, "AB", 1, 5); },
       [] { return Vc("AB", 4); }, Cmp(-4905, 174), 99},
      {"VARCHAR negative length", [] { return Vc("AB", 4); },
       [] { return Value::Varying(ZUK_SQLT_VARCHAR, 4, "AB", 1, -2); }, Cmp(-4905, 174), 99},
      {"VARGRAPHIC trailing blanks count", [] { return Vg("AB"); }, [] { return Vg("AB  "); }, {},
       -1},
      {"VARGRAPHIC longer", [] { return Vg("ABCD"); }, [] { return Vg("AB"); }, {}, 1},
      {"VARGRAPHIC length above its maximum", [] { return Value::Varying(ZUK_SQLT_VARGRAPHIC, 2, "ABCD", 2, 3); },
       [] { return Vg("AB", 2); }, Cmp(-4905, 174), 99},
      {"GRAPHIC", [] { return Value(ZUK_SQLT_GRAPHIC, 2, 4); }, [] { return Value(ZUK_SQLT_GRAPHIC, 2, 4); },
       {}, 0},
      {"BINARY 4 vs 6", [] { return Value::Char("abcd", ZUK_SQLT_BINARY); },
       [] { return Value::Char("abcdef", ZUK_SQLT_BINARY); }, {}, -1},
      {"BINARY bytes decide", [] { return Value::Char("abz", ZUK_SQLT_BINARY); },
       [] { return Value::Char("abcdef", ZUK_SQLT_BINARY); }, {}, 1},
      {"VARBINARY", [] { return Value::Varying(ZUK_SQLT_VARBINARY, 6, "ab"); },
       [] { return Value::Varying(ZUK_SQLT_VARBINARY, 6, "ab\x01"); }, {}, -1},
      {"16836 is not comparable", [] { return Value::Char("ab", ZUK_SQLT_BIN_CHAR); },
       [] { return Value::Char("ab", ZUK_SQLT_BIN_CHAR); }, Cmp(-4905, 706), 0},
      {"NUMCHAR is not comparable", [] { return Value(504, 0x0300, 3); }, [] { return Value(504, 0x0300, 3); },
       Cmp(-4905, 706), 0},
      {"below DATE", [] { return Value(300, 2, 2); }, [] { return Value(300, 2, 2); }, Cmp(-4905, 706),
       0},
      {"460 is not comparable", [] { return Value::CString("ab"); }, [] { return Value::CString("ab"); },
       Cmp(-4905, 706), 0},
      {"CHAR", [] { return Value::Char("ABC"); }, [] { return Value::Char("ABD"); }, {}, -1},
      {"CHAR lengths differ", [] { return Value::Char("AB"); }, [] { return Value::Char("ABC"); },
       Cmp(-4905, 174), 99},
      {"DATE", [] { return Value::Char("2024-02-29", ZUK_SQLT_DATE); },
       [] { return Value::Char("2023-12-31", ZUK_SQLT_DATE); }, {}, 1},
      {"TIMESTAMP", [] { return Value::Char("2024-02-29-13.45.07.000123", ZUK_SQLT_TIMESTAMP); },
       [] { return Value::Char("2024-02-29-13.45.07.000123", ZUK_SQLT_TIMESTAMP); }, {}, 0},
      {"single 1.0 vs 1.0000001", [] { return Value::Single(1.0f); },
       [] { return Value::Single(1.0000001f); }, {}, 0},
      {"single 1.0 vs 1.001", [] { return Value::Single(1.0f); }, [] { return Value::Single(1.001f); },
       {}, -1},
      {"single 0 vs 1e-30", [] { return Value::Single(0.0f); }, [] { return Value::Single(1e-30f); }, {},
       -1},
      {"single 1e-30 vs 0", [] { return Value::Single(1e-30f); }, [] { return Value::Single(0.0f); }, {},
       1},
      {"double 1 vs 1 + 2^-52", [] { return Value::Double(1.0); },
       [] { return Value::Double(1.0 + 2.220446049250313e-16); }, {}, 0},
      {"double 1 vs 1 + 2^-51", [] { return Value::Double(1.0); },
       [] { return Value::Double(1.0 + 4.440892098500626e-16); }, {}, -1},
      {"double -2 vs -1", [] { return Value::Double(-2.0); }, [] { return Value::Double(-1.0); }, {},
       -1},
      {"NaN pair counts as equal", [] { return Value::Double(std::nan("")); },
       [] { return Value::Double(1.0); }, {}, 0},
      {"DECIMAL -5 vs -3", [] { return Dec(std::string("\x00\x5D", 2)); }, [] { return Dec(std::string("\x00\x3D", 2)); }, {}, -1, true},
      {"DECIMAL +5 (F) vs +3 (C)", [] { return Dec(std::string("\x00\x5F", 2)); },
       [] { return Dec(std::string("\x00\x3C", 2)); }, {}, 1, true},
      {"DECIMAL +3 (C) vs +5 (F)", [] { return Dec(std::string("\x00\x3C", 2)); },
       [] { return Dec(std::string("\x00\x5F", 2)); }, {}, -1, true},
      {"DECIMAL +5 (C) vs +5 (F)", [] { return Dec(std::string("\x00\x5C", 2)); },
       [] { return Dec(std::string("\x00\x5F", 2)); }, {}, 0},
      {"DECIMAL -1 vs +1", [] { return Dec(std::string("\x00\x1D", 2)); },
       [] { return Dec(std::string("\x00\x1A", 2)); }, {}, -1},
      {"DECIMAL +1 vs -9", [] { return Dec(std::string("\x00\x1E", 2)); },
       [] { return Dec(std::string("\x00\x9D", 2)); }, {}, 1},
      {"DECIMAL bytes differ by 0x90", [] { return Dec(std::string("\x99\x9C", 2)); },
       [] { return Dec(std::string("\x09\x9C", 2)); }, {}, 0x90},
      {"INTEGER", [] { return Value::Int(-5); }, [] { return Value::Int(3); }, {}, -1},
      {"SMALLINT", [] { return Value::Small(7); }, [] { return Value::Small(-7); }, {}, 1},
      {"types differ", [] { return Value::Int(1); }, [] { return Value::Small(1); }, Cmp(-4905, 174), 99},
  };
  for (const Row& r : rows) {
    Value l = r.left(), rt = r.right();
    // A null context has to give the same outcome as one without collation. Both passes use the
    // same two values, so a comparison that altered an operand could show in the second.
    for (const QueryContext* ctx : {static_cast<const QueryContext*>(&ctx_),
                                    static_cast<const QueryContext*>(nullptr)}) {
      const Outcome o = Run(l, rt, ctx);
      EXPECT_EQ(r.error, o.error) << r.name;
      if (r.sign) {
        EXPECT_EQ(r.result, o.result < 0 ? -1 : (o.result > 0 ? 1 : 0)) << r.name;
      } else {
        EXPECT_EQ(r.result, o.result) << r.name;
      }
    }
  }
  // The counter is not reset between rows, so this one check covers the whole table.
  EXPECT_EQ(0, storage_.allocations) << "no allocation without collation";
}

TEST_F(Compare, NullsAndOffsets) {
  Value l = Value::Int(1), r = Value::Int(1);
  // The low bit of the type marks it as one that can be null; without it the indicator is ignored,
  // as the end of this test shows.
  l.var()->sqltype |= 1;
  r.var()->sqltype |= 1;
  l.setIndicator(ZUK_SQLVAR_NULL);
  r.setIndicator(ZUK_SQLVAR_NULL);
  // With both values null the reason is the left one's, 151. The right one's, 157, appears once
  // the left is no longer null.
  EXPECT_EQ(Cmp(-4905, 151), Run(l, r, &ctx_).error);
  EXPECT_EQ(99, Run(l, r, &ctx_).result) << "result untouched before the type check";
  l.setIndicator(0);
  EXPECT_EQ(Cmp(-4905, 157), Run(l, r, &ctx_).error);
  // A nonzero indicator is not enough to mean null: 0x7FFFFFFF counts as a present value, so the
  // test must be on ZUK_SQLVAR_NULL.
  r.setIndicator(0x7FFFFFFF);
  EXPECT_EQ(SqlError{}, Run(l, r, &ctx_).error);
  // A null indicator on a type that cannot be null is not read.
  Value a = Value::Int(2), b = Value::Int(2);
  a.setIndicator(ZUK_SQLVAR_NULL);
  EXPECT_EQ(0, Run(a, b, &ctx_).result);
  // The right value's data lie at most 1,000,000 bytes from it.
  b.var()->dataOffset = 1000001;
  EXPECT_EQ(Cmp(-4905, 143), Run(a, b, &ctx_).error);
}

// The second argument counts characters from the end. For "AB  " the last two are blank, the last
// three include B and give 0, and an empty tail counts as blank. A count above the actual length,
// or a negative length, gives 0 instead of reading outside the text.
TEST(CompareTail, VarTailIsBlank) {
  Value v = Value::Varying(ZUK_SQLT_VARCHAR, 8, "AB  ");
  EXPECT_EQ(1, VarTailIsBlank(v.data(), 0));
  EXPECT_EQ(1, VarTailIsBlank(v.data(), 2));
  EXPECT_EQ(0, VarTailIsBlank(v.data(), 3));
  EXPECT_EQ(0, VarTailIsBlank(v.data(), 5)) << "more characters than the value holds";
  Value neg = Value::Varying(ZUK_SQLT_VARCHAR, 8, "AB", 1, -1);
  EXPECT_EQ(0, VarTailIsBlank(neg.data(), 1));
}

class CompareCollated : public Compare {
 protected:
  void SetUp() override {
    Compare::SetUp();
    // The locale is process-wide and decides what strcoll returns, so a missing C.UTF-8 ends the
    // test here instead of producing results in some other order.
    ASSERT_NE(nullptr, std::setlocale(LC_COLLATE, "C.UTF-8"));
    request_.collation = 1;
  }
  // Puts back the C locale so that tests run later in this process do not inherit the collation.
  void TearDown() override { std::setlocale(LC_COLLATE, "C"); }
};

TEST_F(CompareCollated, OrderByStrcoll) {
  // strcoll sees the whole texts: the shorter one sorts first before the blank rule.
  Value ab = Vc("AB"), blanks = Vc("AB  ");
  EXPECT_EQ(-1, Run(ab, blanks, &ctx_).result);
  Value c1 = Value::Char("ABC"), c2 = Value::Char("ABD");
  EXPECT_EQ(-1, Run(c1, c2, &ctx_).result);
  Value g1 = Vg("AB"), g2 = Vg("AB");
  EXPECT_EQ(0, Run(g1, g2, &ctx_).result);
  Value g3 = Vg("ABCD");
  EXPECT_EQ(-1, Run(g1, g3, &ctx_).result);
  // A context without a request compares without collation.
  QueryContext plain = ctx_;
  plain.request = nullptr;
  EXPECT_EQ(0, Run(ab, blanks, &plain).result);
  EXPECT_EQ(0, storage_.allocations);
}

TEST_F(CompareCollated, LocalBufferLimitsAndAllocationFailures) {
  // atLimit is the largest length, in characters, that still fits the comparison's local buffers.
  // The two reasons tell which operand's buffer could not be allocated.
  struct Row {
    const char* name;
    std::function<Value(size_t)> make;
    size_t atLimit;
    uint32_t leftReason, rightReason;
  };
  const Row rows[] = {
      {"CHAR", [](size_t n) { return Value::Char(std::string(n, 'a')); }, 64, 309, 321},
      {"VARCHAR", [](size_t n) { return Vc(std::string(n, 'a'), 100); }, 66, 415, 437},
      {"GRAPHIC",
       [](size_t n) {
         Value v(ZUK_SQLT_GRAPHIC, static_cast<uint16_t>(n), 2 * n);
         std::memset(v.data(), 'g', 2 * n);
         return v;
       },
       31, 535, 547},
      {"VARGRAPHIC", [](size_t n) { return Vg(std::string(2 * n, 'g'), 100); }, 31, 606, 628},
  };
  for (const Row& r : rows) {
    // The counters are reset before each part, because failAt is compared with the running number
    // of allocations.
    storage_ = Storage{};
    Value a = r.make(r.atLimit), b = r.make(r.atLimit);
    EXPECT_EQ(0, Run(a, b, &ctx_).result) << r.name;
    EXPECT_EQ(0, storage_.allocations) << r.name << " at the limit: local buffers";
    // One character more makes both operands need a buffer, hence two allocations and two frees:
    // for CHAR, 64 stays local and 65 does not.
    Value c = r.make(r.atLimit + 1), d = r.make(r.atLimit + 1);
    EXPECT_EQ(0, Run(c, d, &ctx_).result) << r.name;
    EXPECT_EQ(2, storage_.allocations) << r.name << " above the limit";
    EXPECT_EQ(2, storage_.frees) << r.name;
    storage_ = Storage{};
    storage_.failAt = 1;
    EXPECT_EQ((SqlError{-4902, 0x1E, r.leftReason}), Run(c, d, &ctx_).error) << r.name;
    storage_ = Storage{};
    // Here the left buffer already exists when the right one fails, so the error path has to
    // release it; the single free below proves that it does.
    storage_.failAt = 2;
    EXPECT_EQ((SqlError{-4902, 0x1E, r.rightReason}), Run(c, d, &ctx_).error) << r.name;
    EXPECT_EQ(1, storage_.frees) << r.name << ": the first buffer given back";
    if (r.leftReason != 309) {  // lengths of varying values may differ
      storage_ = Storage{};
      storage_.failAt = 1;
      // Three characters fit the local buffer, so the first allocation is already the right
      // operand's and failAt = 1 must give the right reason. This needs operands of different
      // lengths, which the fixed-length types do not accept.
      Value shortLeft = r.make(3);
      if (r.leftReason == 415 || r.leftReason == 606) {
        EXPECT_EQ((SqlError{-4902, 0x1E, r.rightReason}), Run(shortLeft, d, &ctx_).error) << r.name;
      }
    }
  }
}

TEST_F(Compare, CorrelationServerClient) {
  std::strcpy(request_.clientHost, ZUK_CORRELATION_SERVER_HOST);
  Value ebcdic = Value::Char("ABC"), ascii = Value::Char("ABC");
  // Puts the left value into network coding in place, while the right one stays in host coding.
  // With this client host the two still compare as equal, so the left value is translated before
  // the comparison.
  A1xHtoN(ebcdic.data(), ebcdic.data(), 3);
  const std::string before = ebcdic.bytes();
  EXPECT_EQ(0, Run(ebcdic, ascii, &ctx_).result);
  EXPECT_EQ(before, ebcdic.bytes()) << "the caller's value is never written";
  Value other = Value::Char("ABD");
  EXPECT_EQ(-1, Run(ebcdic, other, &ctx_).result);
  // A first byte of 0x00 and a byte the tables do not map back.
  Value odd = Value::Char(std::string("\x00\xC1\xFF", 3));
  std::string expected(3, '\0');
  expected[1] = 'A';
  expected[2] = static_cast<char>(rDefNtoHTable[0xFF]);
  Value plain = Value::Char(expected);
  EXPECT_EQ(0, Run(odd, plain, &ctx_).result);
  EXPECT_EQ(std::string("\x00\xC1\xFF", 3), odd.bytes());
  // Any other host compares the bytes as they are.
  std::strcpy(request_.clientHost, "_ZUK_Correlation_Server");
  // The same bytes that were equal above differ once the host name no longer matches, which ties
  // the translation to the name and not to the data.
  EXPECT_NE(0, Run(ebcdic, ascii, &ctx_).result);
  EXPECT_EQ(0, storage_.allocations);
}

}  // namespace
