// Generated predicates over generated records against a reference evaluator of their SQL
// meaning: a record the comparison list drops never satisfies the predicate, and where the
// list decides the whole predicate it agrees with the reference on every record.
//
// The table has INTEGER (with a null value), SMALLINT, CHAR, FLOAT (4 and 8 bytes), packed
// and zoned DECIMAL and VARCHAR columns in a fixed first fragment, and a SMALLINT and a CHAR
// in a varying second fragment. Predicates mix every constant kind (INTEGER, REAL, STRING,
// HEX, GRAPHIC, NULL), null tests, IN and NOT IN lists of the column's own type,
// column-with-column and constant-with-constant comparisons, nested up to 16 pending.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pfx_fixture.h"
#include "pfx_reference.h"

namespace {

using zref::Constant;
using zref::Sql;

enum Col : int16_t {
  kInt = 1, kSmall, kChar4, kChar6, kFloat4, kFloat8, kDec, kZoned, kVarchar, kSmall2, kChar3,
  kColumns = kChar3
};
constexpr int32_t kIntNull = -1;       // the INTEGER column's null value
constexpr int kFixedLength = 43;       // the first fragment
constexpr int kRecordLength = 50;      // behind it the second: length word, SMALLINT, CHAR(3)

// One generated record: the column values and how much of the record is there.
struct Row {
  int32_t i = 0;
  int16_t s = 0, s2 = 0;
  std::string c4, c6, c3, vc;
  float f4 = 0;
  double f8 = 0;
  int cents = 0;        // DECIMAL(5,2)
  int tenths = 0;       // zoned DECIMAL(4,1)
  uint16_t fragment2 = 0;
  size_t length = 0;
};

enum Shape { kCompare, kNullTest, kInList, kColumns2, kConstants };

struct Atom {
  Shape shape = kCompare;
  uint16_t op = ZUK_PFX_EQ;   // a comparison, IS NULL or NOT NULL, IN or NOT IN
  int16_t column = kInt, second = kInt;
  Constant k1, k2;
  bool constantFirst = false;
  std::vector<Row> listed;    // IN lists: values held in the listed column's field
  std::vector<zref::Sql> listedValues;  // and their SQL values
  bool allColumns = false;    // an all-columns token before the atom: no predicate, skipped
};

using Item = zref::Item<Atom>;

class Table {
 public:
  Table() {
    t.Add(ZUK_SQLT_INTEGER, 'F', 4, 4, 0, 0, 1);
    t.Add(ZUK_SQLT_SMALLINT, 'H', 2, 2, 0, 0, 1);
    t.Add(ZUK_SQLT_CHAR, 'C', 4, 4);
    t.Add(ZUK_SQLT_CHAR, 'C', 6, 6);
    t.Add(ZUK_SQLT_FLOAT, 'F', 4, 4);
    t.Add(ZUK_SQLT_FLOAT, 'D', 8, 8);
    t.Add(ZUK_SQLT_DECIMAL, 'P', 3, 3, 5, 2, 1);
    t.Add(ZUK_SQLT_DECIMAL, 'C', 4, 3, 4, 1, 1);
    t.Add(ZUK_SQLT_VARCHAR, 'V', 8, 6);
    t.Add(ZUK_SQLT_SMALLINT, 'H', 2, 2, 0, 0, 1);
    t.Add(ZUK_SQLT_CHAR, 'C', 3, 3);
    t.Col(kInt).hasNullValue = 1;
    t.Col(kInt).nullValueLength = 4;
    std::memcpy(t.Col(kInt).nullValue, &kIntNull, 4);
    t.Col(kSmall2).fragmentNumber = t.Col(kChar3).fragmentNumber = 2;
    t.Col(kSmall2).fieldOffset = 2;
    t.Col(kChar3).fieldOffset = 4;
    fragments_[0].fragmentNumber = 1;
    fragments_[0].length = kFixedLength;
    fragments_[0].next = &fragments_[1];
    fragments_[1].varying = 'Y';
    fragments_[1].fragmentNumber = 2;
    fragments_[1].offset = kFixedLength;
    t.block.fragments = fragments_;
  }

  // The column's stored field for a row's value.
  void Store(std::vector<uint8_t>& r, int16_t n, const Row& v) const {
    const CatalogColumn& c = const_cast<ztest::PfxTable&>(t).Col(n);
    uint8_t* f = r.data() + c.fieldOffset + (c.fragmentNumber == 2 ? kFixedLength : 0);
    auto put = [&](const void* p, size_t len) { std::memcpy(f, p, len); };
    switch (n) {
      case kInt: put(&v.i, 4); break;
      case kSmall: put(&v.s, 2); break;
      case kSmall2: put(&v.s2, 2); break;
      case kChar4: put(v.c4.data(), 4); break;
      case kChar6: put(v.c6.data(), 6); break;
      case kChar3: put(v.c3.data(), 3); break;
      case kFloat4: put(&v.f4, 4); break;
      case kFloat8: put(&v.f8, 8); break;
      case kVarchar: {
        const uint16_t len = static_cast<uint16_t>(v.vc.size());
        put(&len, 2);
        std::memcpy(f + 2, v.vc.data(), v.vc.size());
        break;
      }
      case kDec: {
        // Five digits and the sign nibble; a positive value sometimes signed F, zero
        // sometimes D (minus zero).
        const int m = std::abs(v.cents);
        const int d[5] = {m / 10000 % 10, m / 1000 % 10, m / 100 % 10, m / 10 % 10, m % 10};
        const uint8_t sign = v.cents < 0 || (v.cents == 0 && (v.tenths & 1)) ? 0x0D
                             : (v.cents & 1) ? 0x0F : 0x0C;
        f[0] = static_cast<uint8_t>(d[0] << 4 | d[1]);
        f[1] = static_cast<uint8_t>(d[2] << 4 | d[3]);
        f[2] = static_cast<uint8_t>(d[4] << 4 | sign);
        break;
      }
      case kZoned: {
        // Four digits in zone 3 or F; the last one's zone the sign: C, D, or 3 for none.
        const int m = std::abs(v.tenths);
        const int d[4] = {m / 1000 % 10, m / 100 % 10, m / 10 % 10, m % 10};
        for (int i = 0; i < 4; ++i) f[i] = static_cast<uint8_t>(((v.s & 1) ? 0xF0 : 0x30) | d[i]);
        const uint8_t zone = v.tenths < 0 ? 0xD0 : (v.cents & 2) ? 0x30 : 0xC0;
        f[3] = static_cast<uint8_t>(zone | d[3]);
        break;
      }
    }
  }

  // The column's SQL value in the row, or null: absent (beyond the record or its fragment)
  // or equal to the column's null value.
  Sql Value(int16_t n, const Row& v) const {
    const CatalogColumn& c = const_cast<ztest::PfxTable&>(t).Col(n);
    const bool second = c.fragmentNumber == 2;
    const size_t at = static_cast<size_t>(c.fieldOffset + (second ? kFixedLength : 0));
    const size_t fragmentLength = !second ? kFixedLength
                                  : v.length >= kFixedLength + 2 ? v.fragment2 : 0;
    Sql out;
    if (static_cast<size_t>(c.fieldOffset) >= fragmentLength || at + c.fieldLength > v.length) {
      return out;
    }
    if (n == kInt && v.i == kIntNull) return out;
    out.kind = Sql::kNumber;
    switch (n) {
      case kInt: out.number = v.i; break;
      case kSmall: out.number = v.s; break;
      case kSmall2: out.number = v.s2; break;
      case kDec: out.number = v.cents / 100.0; break;
      case kZoned: out.number = v.tenths / 10.0; break;
      case kFloat4: out.kind = Sql::kFloat, out.width = 4, out.number = v.f4; break;
      case kFloat8: out.kind = Sql::kFloat, out.width = 8, out.number = v.f8; break;
      default:
        out.kind = Sql::kText;
        out.text = n == kChar4 ? v.c4 : n == kChar6 ? v.c6 : n == kChar3 ? v.c3 : v.vc;
    }
    return out;
  }

  // The SQL meaning of one atom over the row's column values (by column number): null and
  // absent values satisfy no comparison, IN or NOT IN.
  static bool Reference(const Atom& a, const Sql* values) {
    const Sql& x = values[a.column];
    switch (a.shape) {
      case kNullTest:
        return (x.kind == Sql::kNull) == (a.op == ZUK_PFX_IS_NULL);
      case kInList: {
        if (x.kind == Sql::kNull) return false;
        bool found = false;
        for (const Sql& l : a.listedValues) found = found || zref::Compare(x, l) == 0;
        return found == (a.op == ZUK_PFX_IN);
      }
      case kColumns2: {
        const Sql& y = values[a.second];
        if (x.kind == Sql::kNull || y.kind == Sql::kNull) return false;
        if (x.kind != y.kind && !(x.kind == Sql::kFloat && y.kind == Sql::kNumber)) return false;
        return zref::Decide(a.op, zref::Compare(x, y));
      }
      case kConstants: {
        const Sql p = zref::ValueOf(a.k1, Sql{}), q = zref::ValueOf(a.k2, Sql{});
        if (p.kind == Sql::kNull || q.kind == Sql::kNull || p.kind != q.kind ||
            p.kind == Sql::kOther) {
          return false;
        }
        return zref::Decide(a.op, zref::Compare(p, q));
      }
      case kCompare:
        return zref::CompareHolds(x, a.k1, a.op, a.constantFirst);
    }
    return false;
  }

  ztest::PfxTable t;

 private:
  RecordFragment fragments_[2] = {};
};

// A listed value as its SQLVar data: the column's SQL form (packed with C or D for decimals).
std::vector<uint8_t> ListedData(int16_t n, const Row& v) {
  std::vector<uint8_t> d(16, 0);
  auto packed = [&](int value, int digits) {
    const int m = std::abs(value);
    std::string s = std::to_string(m);
    s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
    for (int i = 0; i < digits; ++i) {
      const uint8_t nib = static_cast<uint8_t>(s[static_cast<size_t>(i)] - '0');
      d[static_cast<size_t>(i / 2)] |= static_cast<uint8_t>(i % 2 ? nib : nib << 4);
    }
    d[static_cast<size_t>(digits / 2)] |= value < 0 ? 0x0D : 0x0C;
  };
  switch (n) {
    case kInt: std::memcpy(d.data(), &v.i, 4); break;
    case kSmall: std::memcpy(d.data(), &v.s, 2); break;
    case kSmall2: std::memcpy(d.data(), &v.s2, 2); break;
    case kChar4: std::memcpy(d.data(), v.c4.data(), 4); break;
    case kChar3: std::memcpy(d.data(), v.c3.data(), 3); break;
    case kDec: packed(v.cents, 5); break;
    case kZoned: packed(v.tenths, 5); break;
    case kVarchar: {
      const uint16_t len = static_cast<uint16_t>(v.vc.size());
      std::memcpy(d.data(), &len, 2);
      std::memcpy(d.data() + 2, v.vc.data(), v.vc.size());
      break;
    }
  }
  return d;
}

class Generator : public zref::Picker {
 public:
  using Picker::Picker;
  std::vector<Row> samples;  // the table's rows, for constants equal to their values
  template <typename T, size_t N>
  T From(const T (&set)[N]) { return set[Pick(static_cast<int>(N))]; }

  Row Record() {
    static const float kFloats[] = {-2.5f, -1.0f, 0.0f, 0.1f, 1.0f, 2.5f, 3.0f};
    static const double kDoubles[] = {-2.5, -1.0, 0.0, 0.1, 1.0, 2.5, 3.0};
    static const uint16_t kFragment2[] = {7, 7, 7, 4, 3, 2, 0};
    Row v;
    v.i = Pick(8) - 4;
    v.s = static_cast<int16_t>(Pick(7) - 3);
    v.s2 = static_cast<int16_t>(Pick(7) - 3);
    v.c4 = Text(4);
    v.c6 = Text(Pick(2) ? 6 : 4) + std::string(6, ' ');
    v.c6.resize(6);
    v.c3 = Text(3);
    v.vc = Text(Pick(7));
    v.f4 = From(kFloats);
    v.f8 = From(kDoubles);
    v.cents = (Pick(13) - 6) * 25;
    v.tenths = (Pick(13) - 6) * 5;
    v.fragment2 = From(kFragment2);
    v.length = kRecordLength;
    if (Pick(10) == 0) v.length = static_cast<size_t>(Pick(kRecordLength));
    return v;
  }

  Constant ConstantFor(int16_t column) {
    static const double kDecimalReals[] = {-1.25, 0.75, 1.1, 2.5, -0.5, 1.0, 0.25};
    static const double kZonedReals[] = {-1.5, 2.5, 0.5, 1.0, -3.0};
    static const double kFloatReals[] = {-2.5, -1.0, 0.0, 0.1, 1.0, 2.5, 3.0, 1.0000001, 1e40, -1e40};
    static const double kIntegerReals[] = {2.0, -3.0, 0.0, 5e9, -5e9, 40000.0};
    static const int32_t kOutOfRange[] = {40000, -40000, 2147483647, -2147483647 - 1};
    Constant k;
    const int kind = Pick(100);
    if (kind < 3) {
      k.code = ZUK_PFX_NULL;
      return k;
    }
    switch (column) {
      case kInt: case kSmall: case kSmall2:
        if (kind < 20) {
          k.code = ZUK_PFX_REAL, k.real = From(kIntegerReals);
        } else if (kind < 30) {
          k.integer = From(kOutOfRange);
        } else {
          k.integer = Pick(9) - 4;
        }
        return k;
      case kDec: case kZoned:
        if (kind < 35) {
          k.code = ZUK_PFX_REAL, k.real = column == kDec ? From(kDecimalReals) : From(kZonedReals);
        } else {
          k.integer = Pick(7) - 3;
        }
        return k;
      case kFloat4: case kFloat8:
        if (kind < 60) {
          k.code = ZUK_PFX_REAL, k.real = From(kFloatReals);
        } else {
          k.integer = Pick(7) - 3;
        }
        return k;
      case kVarchar:
        if (kind < 6) {
          k.code = kind < 5 ? ZUK_PFX_GRAPHIC : ZUK_PFX_INTEGER;
          return k;
        }
        k.code = kind < 30 ? ZUK_PFX_HEX : ZUK_PFX_STRING;
        k.bytes = kind < 30 ? Text(Pick(9), " AB\xC1") : Text(Pick(9));
        // A value of the table, sometimes with a tail: equal, or equal but for the tail.
        if (kind >= 60 && !samples.empty()) {
          k.bytes = samples[static_cast<size_t>(Pick(static_cast<int>(samples.size())))].vc +
                    Text(Pick(3));
        }
        return k;
      default: {
        // CHAR: up to the column's length, or longer with a blank tail.
        const int length = column == kChar4 ? 4 : column == kChar6 ? 6 : 3;
        k.code = kind < 30 ? ZUK_PFX_HEX : ZUK_PFX_STRING;
        k.bytes = Text(1 + Pick(length), kind < 30 ? " AB\xC1" : " AB");
        if (kind >= 60 && !samples.empty()) {
          const Row& v = samples[static_cast<size_t>(Pick(static_cast<int>(samples.size())))];
          k.bytes = column == kChar4 ? v.c4 : column == kChar6 ? v.c6 : v.c3;
        }
        if (Pick(6) == 0) k.bytes += std::string(static_cast<size_t>(1 + Pick(2)), ' ');
        return k;
      }
    }
  }

  Constant Loose() {
    Constant k;
    const int kind = Pick(10);
    if (kind < 4) {
      k.integer = Pick(5) - 2;
    } else if (kind < 6) {
      k.code = ZUK_PFX_REAL, k.real = Pick(5) - 2 + (Pick(2) ? 0.5 : 0.0);
    } else if (kind < 9) {
      k.code = kind == 8 ? ZUK_PFX_HEX : ZUK_PFX_STRING;
      k.bytes = Text(1 + Pick(3)) + (Pick(3) ? "" : "  ");
    } else {
      k.code = Pick(2) ? ZUK_PFX_NULL : ZUK_PFX_GRAPHIC;
    }
    return k;
  }

  Atom Next() {
    static const int16_t kListed[] = {kInt, kSmall, kChar4, kDec, kZoned, kVarchar, kSmall2, kChar3};
    // Column pairs: those the list compares (numeric with numeric, CHAR second with CHAR or
    // VARCHAR first) and some it leaves to the caller.
    static const int16_t kPairs[][2] = {
        {kInt, kSmall}, {kSmall, kInt}, {kInt, kDec}, {kDec, kInt}, {kSmall, kDec},
        {kZoned, kInt}, {kDec, kZoned}, {kZoned, kDec}, {kInt, kZoned}, {kSmall2, kInt},
        {kInt, kSmall2}, {kChar4, kChar6}, {kChar6, kChar4}, {kVarchar, kChar4},
        {kVarchar, kChar6}, {kChar4, kChar3}, {kChar3, kChar4}, {kFloat4, kInt},
        {kChar4, kVarchar}, {kInt, kChar4}};
    Atom a;
    const int shape = Pick(100);
    a.op = static_cast<uint16_t>(ZUK_PFX_EQ + Pick(6));
    a.allColumns = Pick(50) == 0;
    if (shape < 55) {
      a.shape = kCompare;
      a.column = static_cast<int16_t>(1 + Pick(kColumns));
      a.k1 = ConstantFor(a.column);
      a.constantFirst = Pick(4) == 0;
    } else if (shape < 65) {
      a.shape = kNullTest;
      a.column = static_cast<int16_t>(1 + Pick(kColumns));
      a.op = Pick(2) ? ZUK_PFX_IS_NULL : ZUK_PFX_NOT_NULL;
    } else if (shape < 78) {
      a.shape = kInList;
      a.column = From(kListed);
      a.op = Pick(3) ? ZUK_PFX_IN : ZUK_PFX_NOT_IN;
      for (int i = 1 + Pick(4); i > 0; --i) {
        a.listed.push_back(Record());
        a.listed.back().length = kRecordLength;  // a listed value is never null
        a.listed.back().fragment2 = 7;
        if (a.listed.back().i == kIntNull) a.listed.back().i = 4;
      }
    } else if (shape < 92) {
      a.shape = kColumns2;
      const int p = Pick(static_cast<int>(std::size(kPairs)));
      a.column = kPairs[p][0];
      a.second = kPairs[p][1];
    } else {
      a.shape = kConstants;
      a.k1 = Loose();
      a.k2 = Loose();
    }
    return a;
  }
};

// The predicate and the record in words, for failure messages.
std::string Describe(const Row& v) {
  return "i=" + std::to_string(v.i) + " s=" + std::to_string(v.s) + " c4='" + v.c4 + "' c6='" +
         v.c6 + "' f4=" + std::to_string(v.f4) + " f8=" + std::to_string(v.f8) +
         " cents=" + std::to_string(v.cents) + " tenths=" + std::to_string(v.tenths) + " vc='" +
         v.vc + "' s2=" + std::to_string(v.s2) + " c3='" + v.c3 + "' frag2=" +
         std::to_string(v.fragment2) + " length=" + std::to_string(v.length);
}

std::string Describe(const std::vector<Item>& items) {
  return zref::Describe<Atom>(items, [](const Atom& a) {
    std::string s = "shape" + std::to_string(a.shape) + " c" + std::to_string(a.column) + " op" +
                    std::to_string(a.op);
    if (a.shape == kColumns2) s += " c" + std::to_string(a.second);
    if (a.shape == kCompare || a.shape == kConstants) s += " " + zref::Describe(a.k1);
    if (a.shape == kConstants) s += " " + zref::Describe(a.k2);
    if (a.constantFirst) s += " first";
    for (const Row& l : a.listed) s += " {" + Describe(l) + "}";
    return s;
  });
}

TEST(PredicateListProperty, DroppedRecordsNeverQualifyAndDecidedListsAgree) {
  Table table;
  ztest::PfxTable& t = table.t;
  Generator g(20261219);
  std::vector<Row> rows(200);
  std::vector<std::vector<uint8_t>> records;
  for (Row& v : rows) {
    v = g.Record();
    std::vector<uint8_t> r(kRecordLength, 0);
    for (int16_t n = 1; n <= kColumns; ++n) table.Store(r, n, v);
    std::memcpy(r.data() + kFixedLength, &v.fragment2, 2);
    // Short records, some ending inside a field: a field cut short is absent, so null.
    r.resize(v.length);
    r.shrink_to_fit();
    records.push_back(std::move(r));
  }
  g.samples = rows;
  std::vector<std::vector<Sql>> rowValues;
  for (const Row& v : rows) {
    rowValues.emplace_back(kColumns + 1);
    for (int16_t c = 1; c <= kColumns; ++c) rowValues.back()[static_cast<size_t>(c)] = table.Value(c, v);
  }

  int decided = 0, built = 0;
  constexpr int kPredicates = 2000;
  for (int n = 0; n < kPredicates; ++n) {
    // A random tree, or every tenth a right-deep chain of 16 atoms: 16 results pending.
    std::vector<Item> items = zref::RandomTree<Atom>([&](int k) { return g.Pick(k); },
                                                     [&] { return g.Next(); }, 8, n % 10 == 0);
    ztest::Postfix p;
    std::vector<std::unique_ptr<ztest::SqlVarList>> lists;
    zref::Emit<Atom>(items, p, [&](Atom& a) {
      for (const Row& l : a.listed) a.listedValues.push_back(table.Value(a.column, l));
      if (a.allColumns) p.Op(ZUK_PFX_ALL_COLUMNS);
      switch (a.shape) {
        case kNullTest:
          p.Column(a.column).Op(a.op);
          break;
        case kInList: {
          lists.push_back(ztest::SqlVarList::ForColumn(t.Col(a.column)));
          for (const Row& l : a.listed) {
            const std::vector<uint8_t> d = ListedData(a.column, l);
            lists.back()->Add(d.data(), d.size());
          }
          p.Column(a.column).In(lists.back()->Descriptor(), a.op == ZUK_PFX_NOT_IN);
          break;
        }
        case kColumns2:
          p.Column(a.column).Column(a.second).Op(a.op);
          break;
        case kConstants:
          zref::Put(p, a.k1);
          zref::Put(p, a.k2);
          p.Op(a.op);
          break;
        case kCompare:
          zref::PutComparison(p, a.column, a.k1, a.op, a.constantFirst);
          break;
      }
    });
    t.block.postfix = p.data();
    t.block.residual = 0;
    const PfxComparison* list = BuildPfxComparisonList(&t.block, nullptr);
    if (list == nullptr) {
      // Refused (an unconvertible constant): the caller evaluates the predicate itself.
      ASSERT_EQ(1, t.block.residual) << "predicate " << n;
      continue;
    }
    ++built;
    const bool complete = t.block.residual == 0;
    decided += complete;
    for (size_t r = 0; r < records.size(); ++r) {
      const Sql* values = rowValues[r].data();
      const bool expected = zref::Evaluate<Atom>(
          items, [values](const Atom& a) { return Table::Reference(a, values); });
      ZukStatusSet(&t.block.status, 0, 0x7FFF, 0, 0, 0);
      static const uint8_t kEmpty = 0;  // an empty record, not the null one (all satisfied)
      const uint8_t* bytes = records[r].empty() ? &kEmpty : records[r].data();
      const uint16_t got = ExecPfxComparisonList(&t.block, list, bytes,
                                                 static_cast<uint32_t>(records[r].size()));
      ASSERT_EQ(0, t.block.status.usGenRC) << "predicate " << n << ": " << Describe(items) << "\nrecord " << r << ": "
            << Describe(rows[r]);
      if (got == 0) {
        ASSERT_FALSE(expected) << "predicate " << n << ": " << Describe(items) << "\nrecord " << r << ": "
            << Describe(rows[r]);
      }
      if (complete) {
        ASSERT_EQ(expected, got == 1) << "predicate " << n << ": " << Describe(items) << "\nrecord " << r << ": "
            << Describe(rows[r]);
      }
    }
    if (n % 500 == 499) {
      AAclrBufMgr(&t.block.arena);
      AAiBufMgr(&t.block.arena, &ztest::ArenaAlloc, &ztest::ArenaFree);
    }
  }
  EXPECT_GT(built, kPredicates * 3 / 4) << "most predicates build a list";
  EXPECT_GT(decided, kPredicates / 4) << "many lists decide the whole predicate";
}

}  // namespace
