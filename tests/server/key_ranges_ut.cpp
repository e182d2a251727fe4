// Key ranges for a chosen index: equality and range bounds on key segments, OR collecting
// ranges sorted by low key, emptied intersections dropped, predicates that build none, and
// descending indexes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pfx_fixture.h"

namespace {

using ztest::Postfix;
using ztest::PfxTable;

// The raw bytes of one range's keys, zero bytes included, as the builder stored them; for a
// descending index `low` holds the greater key.
struct Pair {
  std::string low, high;
  bool operator==(const Pair& o) const { return low == o.low && high == o.high; }
};
// Lets gtest show a failed comparison in hex, since keys contain unprintable bytes.
std::ostream& operator<<(std::ostream& os, const Pair& p) {
  auto hex = [](const std::string& s) {
    std::string h;
    // Unsigned, because a byte such as FF taken as a negative char would give a subscript outside
    // the digits.
    for (unsigned char c : s) {
      const char d[] = "0123456789ABCDEF";
      h += d[c >> 4];
      h += d[c & 15];
    }
    return h;
  };
  return os << "[" << hex(p.low) << ".." << hex(p.high) << "]";
}

// Starts each test with an ascending index on column 1 alone; tests that need another column,
// direction or second key column change key_ and entry_ before calling Ranges.
class KeyRanges : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.Add(ZUK_SQLT_CHAR, 'C', 2, 2);               // 1
    t_.Add(ZUK_SQLT_INTEGER, 'F', 4, 4, 0, 0, 1);   // 2: signed
    t_.Add(ZUK_SQLT_DECIMAL, 'P', 2, 2, 3, 0, 0);   // 3: unsigned packed
    key_.rangesAllowed = 1;
    key_.columnNumber = 1;
    entry_.keys = &key_;
    entry_.keyMode = 1;
    entry_.partialMatch = 1;
  }
  // Copies the chain of ranges into strings, in the order built. An empty result means that no
  // ranges were built, which differs from a predicate that no key can satisfy: that one gives a
  // range of zeros.
  std::vector<Pair> Ranges(std::function<void(Postfix&)> where) {
    Postfix p;
    where(p);
    t_.block.postfix = p.data();
    std::vector<Pair> out;
    for (KeyRange* r = BuildRangesForIndex(&t_.block, &entry_, nullptr); r != nullptr; r = r->next) {
      out.push_back({std::string(reinterpret_cast<char*>(r->low), r->keyLength),
                     std::string(reinterpret_cast<char*>(r->high), r->keyLength)});
    }
    return out;
  }
  // Takes the bytes as numbers, because a string made from a literal would end at the first zero
  // byte.
  static std::string Key(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
  }

  PfxTable t_;
  CatalogKeyColumn key_{};
  CatalogIndexEntry entry_{};
};

// The open ends for a two-byte key, which fits columns 1 and 3; the four-byte integer column needs
// its own.
const std::string kLow(2, '\0'), kHigh(2, '\xFF');

TEST_F(KeyRanges, CharEqualityAndRange) {
  EXPECT_EQ((std::vector<Pair>{{"A ", "A "}}),
            Ranges([](Postfix& p) { p.Column(1).Str("A").Op(ZUK_PFX_EQ); }));
  // Both ends of a range belong to it, so GT keeps the key "A " itself. The constant is padded
  // with a blank to the column's two bytes.
  EXPECT_EQ((std::vector<Pair>{{"A ", kHigh}}),
            Ranges([](Postfix& p) { p.Column(1).Str("A").Op(ZUK_PFX_GT); }));
  EXPECT_EQ((std::vector<Pair>{{kLow, "A "}}),
            Ranges([](Postfix& p) { p.Str("A").Column(1).Op(ZUK_PFX_GT); }))
      << "a constant first bounds the other side";
}

TEST_F(KeyRanges, OrSortedByLowKey) {
  const std::vector<Pair> want{{"A ", "A "}, {"B ", "B "}};
  EXPECT_EQ(want, Ranges([](Postfix& p) {
              p.Column(1).Str("A").Op(ZUK_PFX_EQ).Column(1).Str("B").Op(ZUK_PFX_EQ).Op(ZUK_PFX_OR);
            }));
  EXPECT_EQ(want, Ranges([](Postfix& p) {
              p.Column(1).Str("B").Op(ZUK_PFX_EQ).Column(1).Str("A").Op(ZUK_PFX_EQ).Op(ZUK_PFX_OR);
            }));
}

TEST_F(KeyRanges, EmptiedIntersectionLeaves) {
  key_.columnNumber = 3;
  // (c GT 5 AND c LT 3) OR c LT 2 OR c GT 8 on an unsigned DECIMAL(3): the real ranges stay.
  EXPECT_EQ((std::vector<Pair>{{Key({0, 0}), Key({0x00, 0x2F})}, {Key({0x00, 0x8F}), kHigh}}),
            Ranges([](Postfix& p) {
              // GT 5 gives 00 5F to FF FF and LT 3 gives 00 00 to 00 3F. The greater low, 00 5F,
              // lies above the lesser high, 00 3F, so that intersection is dropped before the ORs
              // add the other two.
              p.Column(3).Int(5).Op(ZUK_PFX_GT).Column(3).Int(3).Op(ZUK_PFX_LT).Op(ZUK_PFX_AND)
                  .Column(3).Int(2).Op(ZUK_PFX_LT).Op(ZUK_PFX_OR)
                  .Column(3).Int(8).Op(ZUK_PFX_GT).Op(ZUK_PFX_OR);
            }));
  // Only the empty intersection: one range of zeros.
  EXPECT_EQ((std::vector<Pair>{{Key({0, 0}), Key({0, 0})}}), Ranges([](Postfix& p) {
              // The result must not be empty here, as that would mean reading without ranges. The
              // range of zeros matches no properly packed key, since zero itself is stored as 00
              // 0F.
              p.Column(3).Int(5).Op(ZUK_PFX_GT).Column(3).Int(3).Op(ZUK_PFX_LT).Op(ZUK_PFX_AND);
            }));
}

TEST_F(KeyRanges, NoRangesBuilt) {
  EXPECT_TRUE(Ranges([](Postfix& p) { p.Column(1).Raw(ZUK_PFX_NOT_IN, 36); }).empty());
  EXPECT_TRUE(Ranges([](Postfix& p) { p.Column(1).Null().Op(ZUK_PFX_EQ); }).empty());
  EXPECT_TRUE(Ranges([](Postfix& p) { p.Column(1).Str("A").Op(ZUK_PFX_EQ).Op(ZUK_PFX_AND); }).empty())
      << "AND without two levels";
  EXPECT_TRUE(Ranges([](Postfix& p) {
                // All seventeen comparisons are pending before the first OR combines two, so the
                // depth reaches one more than the limit.
                for (int i = 0; i < 17; ++i) p.Column(1).Str("A").Op(ZUK_PFX_EQ);
                for (int i = 0; i < 16; ++i) p.Op(ZUK_PFX_OR);
              }).empty())
      << "nesting beyond sixteen levels";
}

// A predicate on a column outside the key leaves the ranges of the other side of its AND as
// they are; an OR one of whose sides bounds nothing bounds nothing.
TEST_F(KeyRanges, AndOrWithUnboundedSides) {
  EXPECT_EQ((std::vector<Pair>{{kLow, "B "}, {"X ", kHigh}}), Ranges([](Postfix& p) {
              p.Column(2).Int(5).Op(ZUK_PFX_EQ)
                  .Column(1).Str("B").Op(ZUK_PFX_LT).Column(1).Str("X").Op(ZUK_PFX_GT).Op(ZUK_PFX_OR)
                  .Op(ZUK_PFX_AND);
            }));
  EXPECT_EQ((std::vector<Pair>{{kLow, kHigh}}), Ranges([](Postfix& p) {
              p.Column(2).Int(5).Op(ZUK_PFX_EQ).Column(2).Int(6).Op(ZUK_PFX_EQ).Op(ZUK_PFX_OR)
                  .Column(1).Str("A").Op(ZUK_PFX_EQ).Op(ZUK_PFX_OR);
            }));
  // (A OR B) AND (B OR C): the pairwise intersections.
  EXPECT_EQ((std::vector<Pair>{{"B ", "B "}}), Ranges([](Postfix& p) {
              // Of the four pairs, A with B, A with C and B with C have nothing in common; B with
              // B remains.
              p.Column(1).Str("A").Op(ZUK_PFX_EQ).Column(1).Str("B").Op(ZUK_PFX_EQ).Op(ZUK_PFX_OR)
                  .Column(1).Str("B").Op(ZUK_PFX_EQ).Column(1).Str("C").Op(ZUK_PFX_EQ).Op(ZUK_PFX_OR)
                  .Op(ZUK_PFX_AND);
            }));
}

// IN becomes an OR of equalities, one range per listed value in key order; packed values
// take the sign the column gives its constants (F: unsigned). On a column outside the key an
// IN list bounds nothing, and an empty one holds no key.
TEST_F(KeyRanges, InListsAsEqualities) {
  ztest::SqlVarList chars(ZUK_SQLT_CHAR, 2);
  for (const char* v : {"B ", "A ", "C "}) ASSERT_TRUE(chars.Add(v, 2));
  const InListDescriptor dc = chars.Descriptor();
  EXPECT_EQ((std::vector<Pair>{{"A ", "A "}, {"B ", "B "}, {"C ", "C "}}),
            Ranges([&](Postfix& p) { p.Column(1).In(dc); }));
  EXPECT_EQ((std::vector<Pair>{{"B ", "B "}}), Ranges([&](Postfix& p) {
              // The two bounds meet first, as B to B, and then intersect each of the three
              // equalities; those for A and C are dropped.
              p.Column(1).In(dc).Column(1).Str("B").Op(ZUK_PFX_GE).Column(1).Str("B").Op(ZUK_PFX_LE)
                  .Op(ZUK_PFX_AND).Op(ZUK_PFX_AND);
            }));
  EXPECT_EQ((std::vector<Pair>{{kLow, kHigh}}), Ranges([&](Postfix& p) { p.Column(2).In(dc); }))
      << "a column outside the key";

  key_.columnNumber = 3;
  // The length word carries the precision in its high byte and the scale in its low byte:
  // DECIMAL(3,0), two bytes.
  ztest::SqlVarList packed(ZUK_SQLT_DECIMAL, 3 << 8);
  const uint8_t seven[2] = {0x00, 0x7C}, twelve[2] = {0x01, 0x2C};
  // Twelve goes in before seven, so the expected order below comes from sorting the ranges, not
  // from the list.
  ASSERT_TRUE(packed.Add(twelve, 2));
  ASSERT_TRUE(packed.Add(seven, 2));
  const InListDescriptor dp = packed.Descriptor();
  EXPECT_EQ((std::vector<Pair>{{Key({0x00, 0x7F}), Key({0x00, 0x7F})}, {Key({0x01, 0x2F}), Key({0x01, 0x2F})}}),
            Ranges([&](Postfix& p) { p.Column(3).In(dp); }));
  const uint8_t minusOne[2] = {0x00, 0x1D};
  // `dp` was taken before this value was added and still shows it, as the descriptor refers to the
  // list. One value without an unsigned form gives up the ranges of the whole list.
  ASSERT_TRUE(packed.Add(minusOne, 2));
  EXPECT_TRUE(Ranges([&](Postfix& p) { p.Column(3).In(dp); }).empty())
      << "no unsigned form for a negative value";

  ztest::SqlVarList empty(ZUK_SQLT_DECIMAL, 3 << 8);
  const InListDescriptor de = empty.Descriptor();
  EXPECT_EQ((std::vector<Pair>{{Key({0, 0}), Key({0, 0})}}), Ranges([&](Postfix& p) { p.Column(3).In(de); }));
  // The empty list adds nothing to the OR, so just the range for LE 2 is left, not a second one of
  // zeros.
  EXPECT_EQ((std::vector<Pair>{{Key({0, 0}), Key({0x00, 0x2F})}}), Ranges([&](Postfix& p) {
              p.Column(3).In(de).Column(3).Int(2).Op(ZUK_PFX_LE).Op(ZUK_PFX_OR);
            }));
}

// Keys are compared as unsigned bytes, an order that signed integers do not follow: -1 is FF FF FF
// FF and would sort above 5. A bound could thus leave out qualifying records, while equality needs
// no order.
TEST_F(KeyRanges, SignedIntegerGetsNoBoundsButEqualityHolds) {
  key_.columnNumber = 2;
  key_.rangesAllowed = RangeSupportedForKeyColumn(&t_.Col(2));
  // Despite their names, these are the two ends of an unbounded four-byte range.
  const std::string all{std::string(4, '\0')}, none(4, '\xFF');
  EXPECT_EQ((std::vector<Pair>{{all, none}}),
            Ranges([](Postfix& p) { p.Column(2).Int(5).Op(ZUK_PFX_GT); }));
  int32_t five = 5;
  // The key holds the integer in the host's byte order, so the expected bytes are taken from
  // memory, not written out.
  const std::string k(reinterpret_cast<char*>(&five), 4);
  EXPECT_EQ((std::vector<Pair>{{k, k}}), Ranges([](Postfix& p) { p.Column(2).Int(5).Op(ZUK_PFX_EQ); }));
}

TEST_F(KeyRanges, Descending) {
  entry_.descending = 1;
  EXPECT_EQ((std::vector<Pair>{{"B ", "B "}, {"A ", "A "}}), Ranges([](Postfix& p) {
              p.Column(1).Str("A").Op(ZUK_PFX_EQ).Column(1).Str("B").Op(ZUK_PFX_EQ).Op(ZUK_PFX_OR);
            }));
  // Ascending this would be "A " to FF FF. Descending exchanges the two keys, so `low` holds the
  // greater one.
  EXPECT_EQ((std::vector<Pair>{{kHigh, "A "}}),
            Ranges([](Postfix& p) { p.Column(1).Str("A").Op(ZUK_PFX_GT); }));
}

TEST_F(KeyRanges, TwoKeyColumns) {
  CatalogKeyColumn second{};
  second.columnNumber = 3;
  second.rangesAllowed = 1;
  // `second` is a local of the test, so the chain is valid for the Ranges call below but not
  // beyond this body.
  key_.next = &second;
  // Each key is the two segments joined, four bytes. The equality puts "A " in both keys, and GE
  // has no upper bound, so the second segment of the high key is filled with FF.
  EXPECT_EQ((std::vector<Pair>{{"A " + Key({0x00, 0x7F}), "A " + Key({0xFF, 0xFF})}}),
            Ranges([](Postfix& p) {
              p.Column(1).Str("A").Op(ZUK_PFX_EQ).Column(3).Int(7).Op(ZUK_PFX_GE).Op(ZUK_PFX_AND);
            }));
}

}  // namespace
