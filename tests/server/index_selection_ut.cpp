// Index selection: candidate indexes from the table's definitions, their scores against the
// predicate in both key modes, partial matches refused when asked, caller-defined entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "pfx_fixture.h"

namespace {

using ztest::Postfix;
using ztest::PfxTable;

// Holds a four-column table, a chain of index definitions and the predicate under test. The block
// keeps plain pointers into defs_, keys_ and the test's Postfix, so these must stay alive and
// unmoved while an index list is built or a selection runs.
class IndexSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.Add(ZUK_SQLT_CHAR, 'C', 4, 4);                  // 1
    t_.Add(ZUK_SQLT_INTEGER, 'F', 4, 4, 0, 0, 1);      // 2: signed
    t_.Add(ZUK_SQLT_DECIMAL, 'P', 3, 3, 5, 0, 0);      // 3: unsigned
    t_.Add(ZUK_SQLT_CHAR, 'C', 2, 2);                  // 4
  }
  // One definition per key list, chained in order.
  CatalogIndexEntry* Indexes(std::vector<std::vector<int16_t>> keyLists) {
    defs_.assign(keyLists.size(), IndexDefinition{});
    keys_.clear();
    // The chain stores the addresses of elements in keys_, so the vector must not reallocate while
    // it is filled. Room for 32 keys is set aside first; growing beyond the capacity would leave
    // the earlier links dangling.
    keys_.reserve(32);
    for (size_t i = 0; i < keyLists.size(); ++i) {
      std::memcpy(defs_[i].owner, "OWNER   ", 8);
      // The copy takes the full width of the name field and no terminator, so the string must be
      // at least that long; the blanks after IX1 serve as padding.
      const std::string name = "IX" + std::to_string(i + 1) + std::string(20, ' ');
      std::memcpy(defs_[i].name, name.data(), sizeof defs_[i].name);
      // link addresses the pointer to fill next: first the definition's keys, then the next field
      // of the key just added. The list {2, 3} thus gives keys, 2, 3 and null.
      IndexKeyColumn** link = &defs_[i].keys;
      for (int16_t c : keyLists[i]) {
        keys_.push_back(IndexKeyColumn{});
        keys_.back().columnNumber = c;
        *link = &keys_.back();
        link = &keys_.back().next;
      }
      defs_[i].next = i + 1 < keyLists.size() ? &defs_[i + 1] : nullptr;
    }
    t_.block.indexes = defs_.data();
    return BuildCatalogIndexList(&t_.block, nullptr);
  }
  // Stores the pointer alone, so p must be complete before the call and outlive the selection.
  void Where(Postfix& p) { t_.block.postfix = p.data(); }

  PfxTable t_;
  std::vector<IndexDefinition> defs_;
  std::vector<IndexKeyColumn> keys_;
};

TEST_F(IndexSelection, ListFromDefinitions) {
  CatalogIndexEntry* e = Indexes({{1}, {2, 3}});
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(&defs_[0], e->definition);
  EXPECT_EQ(1, e->partialMatch);
  EXPECT_EQ(1, e->keyMode);
  EXPECT_EQ(1, e->keys->rangesAllowed) << "CHAR";
  ASSERT_NE(nullptr, e->next);
  EXPECT_EQ(nullptr, e->next->next);
  EXPECT_EQ(0, e->next->keys->rangesAllowed) << "signed INTEGER";
  EXPECT_EQ(1, e->next->keys->next->rangesAllowed) << "unsigned DECIMAL";
  t_.block.indexes = nullptr;
  EXPECT_EQ(nullptr, BuildCatalogIndexList(&t_.block, nullptr));
}

TEST_F(IndexSelection, RangesOnlyWhereKeysSortBytewise) {
  // Sign alone decides for the DECIMAL, 1 when unsigned and 0 when signed, but an INTEGER stays at
  // 0 even with the sign cleared.
  t_.Col(2).isSigned = 0;
  EXPECT_EQ(0, RangeSupportedForKeyColumn(&t_.Col(2))) << "unsigned INTEGER in machine order";
  EXPECT_EQ(1, RangeSupportedForKeyColumn(&t_.Col(3)));
  t_.Col(3).isSigned = 1;
  EXPECT_EQ(0, RangeSupportedForKeyColumn(&t_.Col(3)));
  // Column 1 is a CHAR, which allows ranges in the list test above; the field procedure name is
  // the one change that takes this away.
  std::memcpy(t_.Col(1).fieldProcName, "FPCHAR  ", 8);
  EXPECT_EQ(0, RangeSupportedForKeyColumn(&t_.Col(1)));
}

// In these cases 3 means all keys matched by equality or an IN list, 2 a match by range, 1 a match
// on part of the keys and 0 an index that cannot be used.
struct ScoreCase {
  const char* name;
  std::function<void(Postfix&)> where;
  std::vector<std::vector<int16_t>> indexes;
  std::vector<uint16_t> scores;
  int chosen;  // index into the chain, -1 none
};

void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.name; }

class IndexScores : public IndexSelection, public ::testing::WithParamInterface<ScoreCase> {};

TEST_P(IndexScores, ScoresAndChoice) {
  const ScoreCase& c = GetParam();
  CatalogIndexEntry* first = Indexes(c.indexes);
  Postfix p;
  c.where(p);
  Where(p);
  CatalogIndexEntry* chosen = SelectIndex(&t_.block, first);
  size_t i = 0;
  CatalogIndexEntry* want = nullptr;
  for (CatalogIndexEntry* e = first; e != nullptr; e = e->next, ++i) {
    // Entries past the end of scores go unchecked. With chosen at -1, want stays null and the
    // selection must be null too.
    if (i < c.scores.size()) {
      EXPECT_EQ(c.scores[i], e->score) << i;
    }
    if (static_cast<int>(i) == c.chosen) want = e;
  }
  EXPECT_EQ(want, chosen);
}

// In FullMatchFirstWins the GT on column 1 scores 2 and the EQ on column 4 scores 3. That 3 ends
// the scan, so the third index stays at 0 although its key is the same as the first one's. In
// OrKeepsSmaller the column 1 side is worth 3 and the column 4 side 0 to this index, and the OR
// yields 0.
const ScoreCase kScores[] = {
    {"CharEq", [](Postfix& p) { p.Column(1).Str("A").Op(ZUK_PFX_EQ); }, {{1}}, {3}, 0},
    {"CharGt", [](Postfix& p) { p.Column(1).Str("A").Op(ZUK_PFX_GT); }, {{1}}, {2}, 0},
    {"SignedIntegerGt", [](Postfix& p) { p.Column(2).Int(5).Op(ZUK_PFX_GT); }, {{2}}, {0}, -1},
    {"IntegerEq", [](Postfix& p) { p.Column(2).Int(5).Op(ZUK_PFX_EQ); }, {{2}}, {3}, 0},
    {"FirstOfTwoKeys", [](Postfix& p) { p.Column(1).Str("A").Op(ZUK_PFX_EQ); }, {{1, 4}}, {1}, 0},
    {"BothKeys", [](Postfix& p) { p.Column(1).Str("A").Op(ZUK_PFX_EQ).Column(4).Str("B").Op(ZUK_PFX_EQ).Op(ZUK_PFX_AND); }, {{1, 4}}, {3}, 0},
    {"OrKeepsSmaller", [](Postfix& p) { p.Column(1).Str("A").Op(ZUK_PFX_EQ).Column(4).Str("B").Op(ZUK_PFX_EQ).Op(ZUK_PFX_OR); }, {{1}}, {0}, -1},
    {"InList", [](Postfix& p) { p.Column(1).Raw(ZUK_PFX_IN, 36); }, {{1}}, {3}, 0},
    {"NotIn", [](Postfix& p) { p.Column(1).Raw(ZUK_PFX_NOT_IN, 36); }, {{1}}, {0}, -1},
    {"FullMatchFirstWins", [](Postfix& p) { p.Column(1).Str("A").Op(ZUK_PFX_GT).Column(4).Str("B").Op(ZUK_PFX_EQ).Op(ZUK_PFX_AND); }, {{1}, {4}, {1}}, {2, 3, 0}, 1},
    {"AndWithoutOperands", [](Postfix& p) { p.Column(1).Str("A").Op(ZUK_PFX_EQ).Op(ZUK_PFX_AND); }, {{1}}, {0}, -1},
};

INSTANTIATE_TEST_SUITE_P(Cases, IndexScores, ::testing::ValuesIn(kScores),
                         [](const auto& info) { return std::string(info.param.name); });

// Key mode 0: the record stretch from the first key field; a gap in the coverage scores 1.
TEST_F(IndexSelection, KeyModeZeroCoverage) {
  CatalogIndexEntry* e = Indexes({{1, 2}, {1, 3}});
  // The builder sets mode 1, so the mode has to be changed after the list is built and before the
  // selection.
  e->keyMode = 0;
  e->next->keyMode = 0;
  Postfix p;
  p.Column(1).Str("A").Op(ZUK_PFX_EQ).Column(2).Int(1).Op(ZUK_PFX_EQ).Op(ZUK_PFX_AND);
  Where(p);
  EXPECT_EQ(e, SelectIndex(&t_.block, e));
  EXPECT_EQ(3, e->score) << "columns 1 and 2 lie side by side";
  Postfix q;
  q.Column(1).Str("A").Op(ZUK_PFX_EQ).Column(3).Int(1).Op(ZUK_PFX_EQ).Op(ZUK_PFX_AND);
  Where(q);
  // Starting at e->next leaves the first index out. A score of 1 is enough to be chosen here
  // because partialMatch is 1 from the builder.
  EXPECT_EQ(e->next, SelectIndex(&t_.block, e->next)) << "column 2 between: a gap";
  EXPECT_EQ(1, e->next->score);
}

TEST_F(IndexSelection, PartialMatchZeroAndCallerEntry) {
  CatalogIndexEntry* e = Indexes({{1, 4}});
  // Only column 1 of the keys {1, 4} is in the predicate, which scores 1 in FirstOfTwoKeys; with
  // partialMatch at 0 the same match scores 0.
  e->partialMatch = 0;
  Postfix p;
  p.Column(1).Str("A").Op(ZUK_PFX_EQ);
  Where(p);
  CatalogKeyColumn key{};
  key.columnNumber = 1;
  key.rangesAllowed = 1;
  // This entry has a name and keys but no definition, and its flags are set by hand because the
  // builder has not filled them in. Its single key is matched by equality, hence 3.
  CatalogIndexEntry mine{};
  mine.callerName = "MYINDEX";
  mine.keys = &key;
  mine.partialMatch = 1;
  mine.keyMode = 1;
  e->next = &mine;
  EXPECT_EQ(&mine, SelectIndex(&t_.block, e));
  EXPECT_EQ(0, e->score) << "a partial match is refused";
  EXPECT_EQ(3, mine.score);
}

}  // namespace
