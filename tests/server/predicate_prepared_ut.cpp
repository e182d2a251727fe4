// A comparison list decided without the walk of its postfix gives the walk's answer: generated
// comparisons and null tests on INTEGER, SMALLINT and CHAR fields (null values or not, the
// types' ends as constants, either side), alone or joined all by AND, all by OR or mixed, over
// records cut short, a fixed or varying first fragment or none found, with and without a
// connection. The walk is had from a copy of the list whose first entry names no postfix.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "pfx_fixture.h"

namespace {

using ztest::Postfix;
using ztest::PfxTable;

enum : int16_t { kInt = 1, kSmall, kChar3, kChar8, kChar12, kNullInt, kNullChar, kNullSmall, kDec };
constexpr int kColumnCount = kDec;

void Layout(PfxTable& t) {
  t.Add(ZUK_SQLT_INTEGER, 'F', 4, 4, 0, 0, 1);
  t.Add(ZUK_SQLT_SMALLINT, 'H', 2, 2, 0, 0, 1);
  t.Add(ZUK_SQLT_CHAR, 'C', 3, 3);
  t.Add(ZUK_SQLT_CHAR, 'C', 8, 8);
  t.Add(ZUK_SQLT_CHAR, 'C', 12, 12);
  t.Add(ZUK_SQLT_INTEGER, 'F', 4, 4, 0, 0, 1);
  t.Add(ZUK_SQLT_CHAR, 'C', 2, 2);
  t.Add(ZUK_SQLT_SMALLINT, 'H', 2, 2, 0, 0, 1);
  t.Add(ZUK_SQLT_DECIMAL, 'P', 3, 3, 5, 0, 1);
  const int32_t nullInt = 7;
  t.Col(kNullInt).hasNullValue = 1;
  t.Col(kNullInt).nullValueLength = 4;
  std::memcpy(t.Col(kNullInt).nullValue, &nullInt, 4);
  t.Col(kNullChar).hasNullValue = 1;
  t.Col(kNullChar).nullValueLength = 2;
  std::memcpy(t.Col(kNullChar).nullValue, "AB", 2);
  // A null value longer than the field: compared over the bytes that follow it.
  t.Col(kNullSmall).hasNullValue = 1;
  t.Col(kNullSmall).nullValueLength = 3;
  std::memcpy(t.Col(kNullSmall).nullValue, "\x01\x00\x0C", 3);
}

const int32_t kEdges[] = {INT32_MIN, INT32_MIN + 1, -32769, -32768, -32767, -1, 0, 1, 7,
                          32766, 32767, 32768, INT32_MAX - 1, INT32_MAX};

struct Generator {
  std::mt19937 rng{20261219};
  int Pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
  int32_t Edge() { return kEdges[Pick(sizeof kEdges / sizeof kEdges[0])]; }
  std::string Text(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "AB "[Pick(3)];
    return s;
  }
  uint16_t Op() { return static_cast<uint16_t>(ZUK_PFX_EQ + Pick(6)); }

  // One predicate token with its operands.
  void Atom(Postfix& p) {
    const int16_t column = static_cast<int16_t>(1 + Pick(kColumnCount));
    if (Pick(6) == 0) {
      p.Column(column).Op(Pick(2) ? ZUK_PFX_IS_NULL : ZUK_PFX_NOT_NULL);
      return;
    }
    const bool text = column == kChar3 || column == kChar8 || column == kChar12 || column == kNullChar;
    const bool first = Pick(3) == 0;
    auto constant = [&] {
      if (text) {
        p.Str(Text(Pick(14)));
      } else {
        p.Int(Edge());
      }
    };
    if (first) {
      constant();
      p.Column(column);
    } else {
      p.Column(column);
      constant();
    }
    p.Op(Op());
  }

  // 1 to 5 predicates (one in three alone) joined all by AND, all by OR, or by both.
  void Predicate(Postfix& p) {
    const int n = Pick(3) == 0 ? 1 : 1 + Pick(5);
    const int joint = Pick(3);
    Atom(p);
    for (int i = 1; i < n; ++i) {
      Atom(p);
      p.Op(joint == 0 ? ZUK_PFX_AND : joint == 1 ? ZUK_PFX_OR : (Pick(2) ? ZUK_PFX_AND : ZUK_PFX_OR));
    }
  }

  // Field bytes that often meet the constants and null values.
  std::vector<uint8_t> Record(PfxTable& t) {
    std::vector<uint8_t> r = t.Record();
    t.Set(r, kInt, Edge());
    t.Set(r, kSmall, static_cast<int16_t>(Edge()));
    t.Set(r, kNullInt, Pick(3) ? Edge() : 7);
    t.Set(r, kNullSmall, static_cast<int16_t>(Pick(2) ? 1 : Edge()));
    for (int16_t c : {kChar3, kChar8, kChar12, kNullChar}) {
      const std::string s = Text(t.Col(c).fieldLength);
      t.SetBytes(r, c, s.data(), s.size());
    }
    const uint8_t packed[3] = {0x00, 0x01, 0x2C};
    t.SetBytes(r, kDec, packed, 3);
    if (Pick(4) == 0) r.resize(static_cast<size_t>(Pick(static_cast<int>(r.size()) + 1)));
    return r;
  }
};

TEST(PreparedList, GivesTheWalksAnswer) {
  PfxTable t;
  Layout(t);
  ConnectionRecord conn{};
  Generator g;
  int prepared = 0, single = 0, checked = 0;
  for (int n = 0; n < 3000; ++n) {
    Postfix p;
    g.Predicate(p);
    t.block.postfix = p.data();
    t.block.connection = nullptr;
    t.block.fragments = nullptr;
    const PfxComparison* list = BuildPfxComparisonList(&t.block, nullptr);
    if (list == nullptr) continue;
    int count = 0;
    for (const uint8_t* k = t.block.postfix; ZukPfxTokenLength(k) != 0; k = ZukPfxNext(k)) {
      const uint16_t code = ZukPfxTokenCode(k);
      count += (code >= ZUK_PFX_EQ && code <= ZUK_PFX_NE) || code == ZUK_PFX_IS_NULL ||
               code == ZUK_PFX_NOT_NULL;
    }
    std::vector<PfxComparison> walked(list, list + count);
    walked[0].postfix = nullptr;
    prepared += list->postfix != nullptr;
    single += list->single != 0;
    // The fragment of a record: none, a fixed or varying first one, or none at offset 0.
    RecordFragment f[2] = {};
    f[0].fragmentNumber = 1;
    f[1].fragmentNumber = 2;
    for (int r = 0; r < 12; ++r) {
      const std::vector<uint8_t> record = g.Record(t);
      const int fragment = g.Pick(6);
      t.block.fragments = fragment < 3 ? nullptr : f;
      f[0].varying = fragment == 4 ? 'Y' : 'N';
      f[0].offset = static_cast<int16_t>(fragment == 5 ? 4 : 0);
      f[0].length = static_cast<int16_t>(g.Pick(40));
      f[0].next = g.Pick(2) ? &f[1] : nullptr;
      const int connection = g.Pick(4);
      conn.collation = connection == 3 ? 1 : 0;
      t.block.connection = connection >= 2 ? &conn : nullptr;
      const uint32_t length = static_cast<uint32_t>(record.size());
      const uint8_t* bytes = record.empty() ? nullptr : record.data();
      static const uint8_t kEmpty = 0;
      if (bytes == nullptr && g.Pick(2)) bytes = &kEmpty;  // an empty record, or none
      const uint16_t want = ExecPfxComparisonList(&t.block, walked.data(), bytes, length);
      const uint16_t got = ExecPfxComparisonList(&t.block, list, bytes, length);
      ASSERT_EQ(want, got) << "predicate " << n << ", record " << r << " of " << length
                           << " bytes, fragment " << fragment << ", connection " << connection;
      ++checked;
    }
  }
  // Most lists are prepared, many of them one comparison.
  EXPECT_GT(prepared, 1000) << checked;
  EXPECT_GT(single, 300) << prepared << " " << single;
  EXPECT_GT(checked, 15000);
}

// The shapes left to the walk: a predicate joined by both operators, a varying field, a
// field procedure, value-length markers, a second fragment, a postfix other than the list's.
TEST(PreparedList, ShapesLeftToTheWalk) {
  PfxTable t;
  Layout(t);
  t.Add(ZUK_SQLT_VARCHAR, 'V', 6, 4);
  const int16_t second = t.Add(ZUK_SQLT_INTEGER, 'F', 4, 4, 0, 0, 1);
  t.Col(second).fragmentNumber = 2;
  auto prepared = [&](const std::function<void(Postfix&)>& make) {
    Postfix p;
    make(p);
    t.block.postfix = p.data();
    const PfxComparison* list = BuildPfxComparisonList(&t.block, nullptr);
    EXPECT_NE(nullptr, list);
    return list != nullptr && list->postfix == t.block.postfix;
  };
  EXPECT_TRUE(prepared([](Postfix& p) { p.Column(kInt).Int(1).Op(ZUK_PFX_EQ); }));
  EXPECT_TRUE(prepared([](Postfix& p) {
    p.Column(kInt).Int(1).Op(ZUK_PFX_GE).Column(kChar8).Str("B").Op(ZUK_PFX_LT).Op(ZUK_PFX_AND);
  }));
  EXPECT_FALSE(prepared([](Postfix& p) {
    p.Column(kInt).Int(1).Op(ZUK_PFX_GE).Column(kSmall).Int(2).Op(ZUK_PFX_LT).Op(ZUK_PFX_AND);
    p.Column(kChar3).Str("A").Op(ZUK_PFX_EQ).Op(ZUK_PFX_OR);
  }));
  EXPECT_FALSE(prepared([](Postfix& p) { p.Column(kDec + 1).Str("A").Op(ZUK_PFX_EQ); }));
  EXPECT_FALSE(prepared([&](Postfix& p) { p.Column(second).Int(1).Op(ZUK_PFX_EQ); }));
  EXPECT_FALSE(prepared([](Postfix& p) { p.Column(kDec).Int(1).Op(ZUK_PFX_EQ); }));
  t.Col(kChar8).valueLengthMarker[0] = 'Y';
  EXPECT_FALSE(prepared([](Postfix& p) { p.Column(kChar8).Str("A").Op(ZUK_PFX_EQ); }));
  t.Col(kChar8).valueLengthMarker[0] = ' ';
  // The list of one postfix evaluated under another: walked with that other postfix.
  Postfix p, q;
  p.Column(kInt).Int(1).Op(ZUK_PFX_EQ);
  q.Column(kInt).Int(1).Op(ZUK_PFX_NE);
  t.block.postfix = p.data();
  const PfxComparison* list = BuildPfxComparisonList(&t.block, nullptr);
  ASSERT_NE(nullptr, list);
  std::vector<uint8_t> r = t.Record();
  t.Set(r, kInt, int32_t{1});
  EXPECT_EQ(1, ExecPfxComparisonList(&t.block, list, r.data(), static_cast<uint32_t>(r.size())));
  t.block.postfix = q.data();
  EXPECT_EQ(0, ExecPfxComparisonList(&t.block, list, r.data(), static_cast<uint32_t>(r.size())));
  t.block.postfix = nullptr;
  EXPECT_EQ(1, ExecPfxComparisonList(&t.block, list, r.data(), static_cast<uint32_t>(r.size())));
}

// A column whose null value is longer than its field, at the end of the record: the null
// value's bytes past the record are not read, and the field is not null, in the walk and in
// the prepared list alike.
TEST(PreparedList, ANullValuePastTheRecordsEndIsNotMatched) {
  PfxTable t;
  t.Add(ZUK_SQLT_INTEGER, 'F', 4, 4, 0, 0, 1);
  const int16_t last = t.Add(ZUK_SQLT_CHAR, 'C', 4, 4);
  CatalogColumn& c = t.Col(last);
  c.hasNullValue = 1;
  c.nullValueLength = 6;
  std::memcpy(c.nullValue, "NULL??", 6);
  for (const uint16_t test : {ZUK_PFX_IS_NULL, ZUK_PFX_NOT_NULL}) {
    Postfix p;
    p.Column(last).Op(test);
    t.block.postfix = p.data();
    const PfxComparison* list = BuildPfxComparisonList(&t.block, nullptr);
    ASSERT_NE(nullptr, list);
    std::vector<PfxComparison> walked(list, list + 1);
    walked[0].postfix = nullptr;
    std::vector<uint8_t> r = t.Record();
    t.SetBytes(r, last, "NULL", 4);
    // The record on the heap, exactly as long as the table's record.
    const auto bytes = std::make_unique<uint8_t[]>(r.size());
    std::memcpy(bytes.get(), r.data(), r.size());
    const uint16_t want = test == ZUK_PFX_IS_NULL ? 0 : 1;
    const auto length = static_cast<uint32_t>(r.size());
    EXPECT_EQ(want, ExecPfxComparisonList(&t.block, walked.data(), bytes.get(), length)) << test;
    EXPECT_EQ(want, ExecPfxComparisonList(&t.block, list, bytes.get(), length)) << test;
  }
}

}  // namespace
