// Generated predicates over generated records against a reference evaluator of their SQL
// meaning: a record the comparison list drops never satisfies the predicate, and where the
// list decides the whole predicate it agrees with the reference on every record.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pfx_fixture.h"

namespace {

constexpr int kCharLength = 4;
constexpr int32_t kIntNull = -1;  // the INTEGER column's null value

struct Value {
  int32_t i = 0;        // column 1 INTEGER (null when -1), column 2 SMALLINT
  int16_t s = 0;
  std::string c;        // column 3 CHAR(4)
  size_t length = 0;    // record bytes kept: shorter records lack the fields behind
};

struct Atom {
  int column;           // 1 to 3
  uint16_t op;          // EQ to NE, or IS NULL / NOT NULL
  int32_t number = 0;
  std::string text;
  bool constantFirst = false;
};

// Nodes in postfix order: atoms and connectives.
struct Item {
  bool isAtom;
  Atom atom;
  uint16_t connective = 0;
};

bool Decide(uint16_t op, int r) {
  switch (op) {
    case ZUK_PFX_EQ: return r == 0;
    case ZUK_PFX_LT: return r < 0;
    case ZUK_PFX_LE: return r <= 0;
    case ZUK_PFX_GT: return r > 0;
    case ZUK_PFX_GE: return r >= 0;
    default: return r != 0;
  }
}

// The SQL meaning: a null (or absent) column satisfies no comparison; CHAR compares blank
// padded; a constant standing first is compared as the left operand.
bool Reference(const Atom& a, const Value& v, const ztest::PfxTable& t) {
  const CatalogColumn& c = const_cast<ztest::PfxTable&>(t).Col(a.column);
  const bool present = static_cast<size_t>(c.fieldOffset + c.fieldLength) <= v.length &&
                       static_cast<size_t>(c.fieldOffset) < v.length;
  const bool isNull = !present || (a.column == 1 && v.i == kIntNull);
  if (a.op == ZUK_PFX_IS_NULL) return isNull;
  if (a.op == ZUK_PFX_NOT_NULL) return !isNull;
  if (isNull) return false;
  int r = 0;
  if (a.column == 3) {
    std::string k = a.text;
    k.resize(kCharLength, ' ');
    r = std::memcmp(v.c.data(), k.data(), kCharLength);
    r = r < 0 ? -1 : r > 0;
  } else {
    const int64_t field = a.column == 1 ? v.i : v.s;
    r = field < a.number ? -1 : field > a.number;
  }
  return Decide(a.op, a.constantFirst ? -r : r);
}

TEST(PredicateListProperty, DroppedRecordsNeverQualifyAndDecidedListsAgree) {
  ztest::PfxTable t;
  t.Add(ZUK_SQLT_INTEGER, 'F', 4, 4, 0, 0, 1);
  t.Add(ZUK_SQLT_SMALLINT, 'H', 2, 2, 0, 0, 1);
  t.Add(ZUK_SQLT_CHAR, 'C', kCharLength, kCharLength);
  t.Col(1).hasNullValue = 1;
  t.Col(1).nullValueLength = 4;
  std::memcpy(t.Col(1).nullValue, &kIntNull, 4);

  std::mt19937 rng(20261219);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static const char kLetters[] = " AB";
  auto text = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += kLetters[pick(3)];
    return s;
  };
  std::vector<Value> values(200);
  std::vector<std::vector<uint8_t>> records;
  for (Value& v : values) {
    v.i = pick(8) == 0 ? kIntNull : pick(7) - 3;
    v.s = static_cast<int16_t>(pick(7) - 3);
    v.c = text(kCharLength);
    std::vector<uint8_t> r = t.Record();
    t.Set(r, 1, v.i);
    t.Set(r, 2, v.s);
    t.SetBytes(r, 3, v.c.data(), kCharLength);
    // Short records, some ending inside a field: a field cut short is absent, so null.
    v.length = pick(10) == 0 ? static_cast<size_t>(pick(t.recordLength())) : r.size();
    r.resize(v.length);
    r.shrink_to_fit();
    records.push_back(std::move(r));
  }

  auto atom = [&]() {
    Atom a;
    a.column = 1 + pick(3);
    const int k = pick(8);
    a.op = static_cast<uint16_t>(k < 6 ? ZUK_PFX_EQ + k : k == 6 ? +ZUK_PFX_IS_NULL : +ZUK_PFX_NOT_NULL);
    a.constantFirst = pick(4) == 0;
    if (a.column == 3) {
      a.text = text(1 + pick(kCharLength));
    } else {
      a.number = pick(10) == 0 ? (pick(2) ? 40000 : -40000) : pick(9) - 4;
    }
    return a;
  };
  int decided = 0, built = 0;
  for (int n = 0; n < 2000; ++n) {
    // A random tree, or every tenth a right-deep chain of 16 atoms: 16 results pending.
    std::vector<Item> items;
    if (n % 10 == 0) {
      for (int i = 0; i < 16; ++i) items.push_back({true, atom()});
      for (int i = 0; i < 15; ++i) items.push_back({false, {}, pick(2) ? ZUK_PFX_AND : ZUK_PFX_OR});
    } else {
      const int atoms = 1 + pick(8);
      int pending = 0, placed = 0;
      while (placed < atoms || pending > 1) {
        if (placed < atoms && (pending < 2 || pick(2))) {
          items.push_back({true, atom()});
          ++placed, ++pending;
        } else {
          items.push_back({false, {}, pick(2) ? ZUK_PFX_AND : ZUK_PFX_OR});
          --pending;
        }
      }
    }
    ztest::Postfix p;
    for (const Item& it : items) {
      if (!it.isAtom) {
        p.Op(it.connective);
        continue;
      }
      const Atom& a = it.atom;
      auto constant = [&] { a.column == 3 ? p.Str(a.text) : p.Int(a.number); };
      if (a.op == ZUK_PFX_IS_NULL || a.op == ZUK_PFX_NOT_NULL) {
        p.Column(static_cast<int16_t>(a.column)).Op(a.op);
      } else if (a.constantFirst) {
        constant();
        p.Column(static_cast<int16_t>(a.column)).Op(a.op);
      } else {
        p.Column(static_cast<int16_t>(a.column));
        constant();
        p.Op(a.op);
      }
    }
    t.block.postfix = p.data();
    t.block.residual = 0;
    const PfxComparison* list = BuildPfxComparisonList(&t.block, nullptr);
    ASSERT_NE(nullptr, list) << "predicate " << n;
    ++built;
    const bool complete = t.block.residual == 0;
    decided += complete;
    for (size_t r = 0; r < records.size(); ++r) {
      std::vector<bool> stack;
      for (const Item& it : items) {
        if (it.isAtom) {
          stack.push_back(Reference(it.atom, values[r], t));
          continue;
        }
        const bool b = stack.back();
        stack.pop_back();
        stack.back() = it.connective == ZUK_PFX_AND ? stack.back() && b : stack.back() || b;
      }
      const bool expected = stack.back();
      ZukStatusSet(&t.block.status, 0, 0x7FFF, 0, 0, 0);
      static const uint8_t kEmpty = 0;  // an empty record, not the null one (all satisfied)
      const uint8_t* bytes = records[r].empty() ? &kEmpty : records[r].data();
      const uint16_t got = ExecPfxComparisonList(&t.block, list, bytes,
                                                 static_cast<uint32_t>(records[r].size()));
      ASSERT_EQ(0, t.block.status.usGenRC) << "predicate " << n << " record " << r;
      if (got == 0) {
        ASSERT_FALSE(expected) << "predicate " << n << " record " << r;
      }
      if (complete) {
        ASSERT_EQ(expected, got == 1) << "predicate " << n << " record " << r;
      }
    }
    if (n % 500 == 499) {
      AAclrBufMgr(&t.block.arena);
      AAiBufMgr(&t.block.arena, &ztest::ArenaAlloc, &ztest::ArenaFree);
    }
  }
  EXPECT_EQ(2000, built);
  EXPECT_GT(decided, 1000) << "most lists decide the whole predicate";
}

}  // namespace
