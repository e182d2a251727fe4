// Generated predicates over generated records: the key ranges built for an index never leave
// out the key of a record that satisfies the predicate (by a reference of its SQL meaning),
// and they come sorted and disjoint, reversed with their keys exchanged for a descending
// index. Indexes of one and more key columns in both key modes: CHAR and unsigned packed
// DECIMAL keys, which take range bounds, and a signed SMALLINT, which takes equality only.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pfx_fixture.h"
#include "pfx_reference.h"

namespace {

using zref::Constant;
using zref::Sql;

// Column numbers start at 1 and follow the order of the Add calls in Table's constructor, so a
// change here needs the same change there. kColumns equals the last number, which lets loops run
// from 1 to kColumns inclusive.
enum Col : int16_t { kChar3 = 1, kDec, kSmall, kInt, kChar2, kColumns = kChar2 };
// The sum of the field lengths of the five columns: 3 + 2 + 2 + 4 + 2.
constexpr int kRecordLength = 13;

struct Row {
  std::string c3, c2;
  int dec = 0;  // DECIMAL(3,0), unsigned: sign F
  int16_t s = 0;
  int32_t i = 0;
};

enum Shape { kCompare, kNullTest, kInList, kColumns2 };

// One leaf of a predicate tree. `k` and `constantFirst` matter to kCompare, `second` to kColumns2,
// and the two lists to kInList; for the other shapes they keep their defaults.
struct Atom {
  Shape shape = kCompare;
  uint16_t op = ZUK_PFX_EQ;
  int16_t column = kChar3, second = kChar3;
  Constant k;
  bool constantFirst = false;
  std::vector<Row> listed;
  // Filled while the predicate is emitted, with those values of `listed` that the SQLVar list
  // accepted. Reference reads this one, so emitting has to come before evaluating.
  std::vector<Sql> listedValues;
};
using Item = zref::Item<Atom>;

// Three digits and a sign nibble in two bytes: 250 with sign F becomes 25 0F, and 7 becomes 00 7F.
// The value has to lie in 0 to 999, since higher digits are cut off by the remainders.
void Packed(uint8_t* out, int value, uint8_t sign) {
  out[0] = static_cast<uint8_t>((value / 100 % 10) << 4 | (value / 10 % 10));
  out[1] = static_cast<uint8_t>((value % 10) << 4 | sign);
}

class Table {
 public:
  Table() {
    t.Add(ZUK_SQLT_CHAR, 'C', 3, 3);
    t.Add(ZUK_SQLT_DECIMAL, 'P', 2, 2, 3, 0, 0);
    t.Add(ZUK_SQLT_SMALLINT, 'H', 2, 2, 0, 0, 1);
    t.Add(ZUK_SQLT_INTEGER, 'F', 4, 4, 0, 0, 1);
    t.Add(ZUK_SQLT_CHAR, 'C', 2, 2);
  }
  // The text columns are copied by fixed length, so c3 must hold three bytes and c2 two.
  std::vector<uint8_t> Record(const Row& v) {
    std::vector<uint8_t> r(kRecordLength, 0);
    t.SetBytes(r, kChar3, v.c3.data(), 3);
    Packed(r.data() + t.Col(kDec).fieldOffset, v.dec, 0x0F);
    t.Set(r, kSmall, v.s);
    t.Set(r, kInt, v.i);
    t.SetBytes(r, kChar2, v.c2.data(), 2);
    return r;
  }
  // The same field as Record writes, but as a value for the reference to compare; the default case
  // serves both text columns.
  static Sql Value(int16_t n, const Row& v) {
    Sql out;
    out.kind = Sql::kNumber;
    switch (n) {
      case kDec: out.number = v.dec; break;
      case kSmall: out.number = v.s; break;
      case kInt: out.number = v.i; break;
      default: out.kind = Sql::kText, out.text = n == kChar3 ? v.c3 : v.c2;
    }
    return out;
  }
  // `values` is indexed by column number, so its element 0 is unused. The answer is a plain bool
  // because no record holds a null.
  static bool Reference(const Atom& a, const Sql* values) {
    const Sql& x = values[a.column];
    switch (a.shape) {
      case kNullTest: return a.op == ZUK_PFX_NOT_NULL;  // no column has a null value
      case kInList: {
        bool found = false;
        for (const Sql& l : a.listedValues) found = found || zref::Compare(x, l) == 0;
        // With a match, IN gives true == true and NOT IN gives true == false. An empty list finds
        // nothing, so IN fails and NOT IN holds.
        return found == (a.op == ZUK_PFX_IN);
      }
      case kColumns2: return zref::Decide(a.op, zref::Compare(x, values[a.second]));
      case kCompare: return zref::CompareHolds(x, a.k, a.op, a.constantFirst);
    }
    return false;
  }
  // The listed value as SQLVar data of the column's type (packed with sign C).
  static std::vector<uint8_t> ListedData(int16_t n, const Row& v) {
    // Eight zeroed bytes hold the widest value, four bytes, with room to spare; the caller hands
    // the whole buffer to the list.
    std::vector<uint8_t> d(8, 0);
    switch (n) {
      case kChar3: std::memcpy(d.data(), v.c3.data(), 3); break;
      case kChar2: std::memcpy(d.data(), v.c2.data(), 2); break;
      // Sign C differs from the F that Record stores: 7 is 00 7C here and 00 7F in the record. An
      // equality range matches the key only if the builder changes the sign to the column's.
      case kDec: Packed(d.data(), v.dec, 0x0C); break;
      case kSmall: std::memcpy(d.data(), &v.s, 2); break;
      default: std::memcpy(d.data(), &v.i, 4); break;
    }
    return d;
  }

  ztest::PfxTable t;
};

// An index over key columns, in key mode 1 (the values one after another) or 0 (the stretch
// of the record the key fields cover), ascending or descending.
struct Index {
  // The entries are chained by pointers into this vector, and entry.keys points at its first
  // element. The vector is therefore sized once in the constructor, and copying an Index would
  // leave the copy pointing into the original.
  std::vector<CatalogKeyColumn> keys;
  CatalogIndexEntry entry{};
  Index(ztest::PfxTable& t, std::vector<int16_t> columns, uint16_t keyMode, uint16_t descending)
      : keys(columns.size()) {
    for (size_t i = 0; i < columns.size(); ++i) {
      keys[i].columnNumber = columns[i];
      keys[i].rangesAllowed = RangeSupportedForKeyColumn(&t.Col(columns[i]));
      keys[i].next = i + 1 < columns.size() ? &keys[i + 1] : nullptr;
    }
    entry.keys = keys.data();
    entry.keyMode = keyMode;
    entry.descending = descending;
    entry.partialMatch = 1;
  }
  // The record's key under this index.
  std::string Key(ztest::PfxTable& t, const std::vector<uint8_t>& r) const {
    const char* bytes = reinterpret_cast<const char*>(r.data());
    std::string k;
    // Mode 1 follows the order of the key columns, not of the record: for {kDec, kChar3} the two
    // packed bytes come first, then the three characters.
    if (entry.keyMode == 1) {
      for (const CatalogKeyColumn& c : keys) {
        const CatalogColumn& col = t.Col(c.columnNumber);
        k.append(bytes + col.fieldOffset, static_cast<size_t>(col.fieldLength));
      }
      return k;
    }
    // Mode 0 takes everything from the lowest key field offset to the highest key field end,
    // including columns in between that are not part of the key. The order of the key columns has
    // no effect. The starting values are the wrong way round so that the first column replaces
    // both.
    int start = kRecordLength, end = 0;
    for (const CatalogKeyColumn& c : keys) {
      const CatalogColumn& col = t.Col(c.columnNumber);
      start = std::min<int>(start, col.fieldOffset);
      end = std::max<int>(end, col.fieldOffset + col.fieldLength);
    }
    return std::string(bytes + start, static_cast<size_t>(end - start));
  }
};

// Draws rows, constants and leaves. Record needs nothing beforehand, but `samples` must be filled
// before Next, which picks rows from it.
class Generator : public zref::Picker {
 public:
  using Picker::Picker;
  Row Record() {
    // The count in Pick must match the length of this table. Neighbours such as 9 and 10 or 99 and
    // 100 let a constant one away from a sampled value still meet another record.
    static const int kDecimals[] = {0, 1, 2, 3, 5, 7, 8, 9, 10, 12, 99, 100, 250};
    Row v;
    v.c3 = Text(3);
    v.c2 = Text(2);
    v.dec = kDecimals[Pick(13)];
    v.s = static_cast<int16_t>(Pick(7) - 3);
    v.i = Pick(7) - 3;
    return v;
  }
  Constant ConstantFor(int16_t column) {
    Constant k;
    // One draw of 0 to 99 decides everything below, so each later limit is taken from what the
    // earlier ones left: for kDec 0-1 is NULL, 2-4 is -1, 5-9 is 7.0, 10-11 is 2.5, and the rest
    // an integer near a sample.
    const int kind = Pick(100);
    if (kind < 2) {
      k.code = ZUK_PFX_NULL;
      return k;
    }
    switch (column) {
      case kDec:
        if (kind < 5) {
          k.integer = -1;  // no unsigned packed form: no ranges
        } else if (kind < 12) {
          k.code = ZUK_PFX_REAL, k.real = kind < 10 ? 7.0 : 2.5;
        } else {
          // A sampled value less one, unchanged, or plus one, so bounds fall right beside existing
          // keys. A sample of 0 less one is raised back to 0, since a negative would have no
          // unsigned form.
          k.integer = samples[static_cast<size_t>(Pick(static_cast<int>(samples.size())))].dec +
                      Pick(3) - 1;
          if (k.integer < 0) k.integer = 0;
        }
        return k;
      case kSmall: case kInt:
        // 40000 does not fit a SMALLINT but does fit an INTEGER. The other values run from -4 to
        // 4, one past each end of the -3 to 3 that Record draws.
        k.integer = kind < 4 ? 40000 : Pick(9) - 4;
        return k;
      default: {
        const int length = column == kChar3 ? 3 : 2;
        k.code = kind < 30 ? ZUK_PFX_HEX : ZUK_PFX_STRING;
        // The length runs from 1 to one more than the column's, so constants may need padding or
        // be too long. The hex alphabet adds 01, which sorts below a blank, and C1, which sorts
        // above the letters when bytes are compared unsigned.
        k.bytes = Text(1 + Pick(length + 1), kind < 30 ? " AB\x01\xC1" : " AB");
        // From 60 up the random text is replaced by the first one or more characters of a sampled
        // value, which makes equalities with existing records common.
        if (kind >= 60 && !samples.empty()) {
          const Row& v = samples[static_cast<size_t>(Pick(static_cast<int>(samples.size())))];
          k.bytes = (column == kChar3 ? v.c3 : v.c2).substr(0, static_cast<size_t>(1 + Pick(length)));
        }
        return k;
      }
    }
  }
  // Of 100 draws, 75 give a comparison with a constant, 4 a null test, 15 a list and 6 a
  // comparison of two columns.
  Atom Next() {
    static const int16_t kListed[] = {kChar3, kDec, kSmall, kChar2};
    // Each pair joins columns that can be compared: text with text, number with number.
    static const int16_t kPairs[][2] = {{kChar3, kChar2}, {kDec, kSmall}, {kSmall, kInt},
                                        {kInt, kDec}};
    Atom a;
    const int shape = Pick(100);
    // Relies on the six comparison codes being consecutive from ZUK_PFX_EQ. Null tests and lists
    // overwrite the result below.
    a.op = static_cast<uint16_t>(ZUK_PFX_EQ + Pick(6));
    if (shape < 75) {
      a.column = static_cast<int16_t>(1 + Pick(kColumns));
      a.k = ConstantFor(a.column);
      a.constantFirst = Pick(4) == 0;
    } else if (shape < 79) {
      a.shape = kNullTest;
      a.column = static_cast<int16_t>(1 + Pick(kColumns));
      a.op = Pick(2) ? ZUK_PFX_IS_NULL : ZUK_PFX_NOT_NULL;
    } else if (shape < 94) {
      a.shape = kInList;
      a.column = kListed[Pick(4)];
      a.op = Pick(6) ? ZUK_PFX_IN : ZUK_PFX_NOT_IN;
      // One to four rows, about half of them sampled, so a value can occur twice. Of each row just
      // the field of a.column is used.
      for (int i = 1 + Pick(4); i > 0; --i) {
        a.listed.push_back(Pick(2) ? samples[static_cast<size_t>(Pick(static_cast<int>(samples.size())))]
                                   : Record());
      }
    } else {
      a.shape = kColumns2;
      const int p = Pick(4);
      a.column = kPairs[p][0];
      a.second = kPairs[p][1];
    }
    return a;
  }
  std::vector<Row> samples;
};

std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += kDigits[p[i] >> 4], s += kDigits[p[i] & 15];
  return s;
}
std::string Describe(const std::vector<Item>& items) {
  return zref::Describe<Atom>(items, [](const Atom& a) {
    std::string s = "shape" + std::to_string(a.shape) + " c" + std::to_string(a.column) + " op" +
                    std::to_string(a.op);
    if (a.shape == kColumns2) s += " c" + std::to_string(a.second);
    if (a.shape == kCompare) s += " " + zref::Describe(a.k);
    if (a.constantFirst) s += " first";
    for (const Sql& l : a.listedValues) {
      s += " {" + (l.kind == Sql::kText ? l.text : std::to_string(l.number)) + "}";
    }
    return s;
  });
}

TEST(KeyRangesProperty, RangesHoldEveryQualifyingKeySortedAndDisjoint) {
  Table table;
  ztest::PfxTable& t = table.t;
  std::vector<std::unique_ptr<Index>> indexes;
  // Positions 0 to 5 are ascending and 6 to 11 the same six descending; the index number in a
  // failure message refers to this order.
  for (uint16_t descending : {0, 1}) {
    indexes.push_back(std::make_unique<Index>(t, std::vector<int16_t>{kChar3}, 1, descending));
    indexes.push_back(std::make_unique<Index>(t, std::vector<int16_t>{kDec, kChar3}, 1, descending));
    indexes.push_back(std::make_unique<Index>(t, std::vector<int16_t>{kChar3, kDec, kSmall}, 1, descending));
    indexes.push_back(std::make_unique<Index>(t, std::vector<int16_t>{kSmall, kChar3}, 1, descending));
    indexes.push_back(std::make_unique<Index>(t, std::vector<int16_t>{kChar3, kDec}, 0, descending));
    indexes.push_back(std::make_unique<Index>(t, std::vector<int16_t>{kChar2, kChar3}, 0, descending));
  }
  // A fixed seed repeats the same predicates on each run. An added or removed draw anywhere shifts
  // all that follow, so predicate numbers from earlier failures no longer apply.
  Generator g(20261219);
  std::vector<Row> rows(200);
  for (Row& v : rows) v = g.Record();
  g.samples = rows;
  std::vector<std::vector<uint8_t>> records;
  std::vector<std::vector<Sql>> values;
  for (const Row& v : rows) {
    records.push_back(table.Record(v));
    // One element more than there are columns, so that a column number is its own subscript.
    values.emplace_back(kColumns + 1);
    for (int16_t c = 1; c <= kColumns; ++c) values.back()[static_cast<size_t>(c)] = Table::Value(c, v);
  }
  std::vector<std::vector<std::string>> keys;  // by index, by record
  for (const auto& x : indexes) {
    keys.emplace_back();
    for (const auto& r : records) keys.back().push_back(x->Key(t, r));
  }

  int built = 0, bounded = 0;
  constexpr int kPredicates = 1200;
  for (int n = 0; n < kPredicates; ++n) {
    std::vector<Item> items = zref::RandomTree<Atom>([&](int k) { return g.Pick(k); },
                                                     [&] { return g.Next(); }, 6, n % 10 == 0);
    ztest::Postfix p;
    // Keeps the lists alive until the ranges of this predicate are built, as the emitted
    // descriptors refer to them.
    std::vector<std::unique_ptr<ztest::SqlVarList>> lists;
    zref::Emit<Atom>(items, p, [&](Atom& a) {
      switch (a.shape) {
        case kCompare:
          zref::PutComparison(p, a.column, a.k, a.op, a.constantFirst);
          break;
        case kNullTest:
          p.Column(a.column).Op(a.op);
          break;
        case kInList: {
          lists.push_back(ztest::SqlVarList::ForColumn(t.Col(a.column)));
          for (const Row& l : a.listed) {
            const std::vector<uint8_t> d = Table::ListedData(a.column, l);
            // A value the list does not take is left out of the reference too, so both sides judge
            // the same list.
            if (lists.back()->Add(d.data(), d.size())) a.listedValues.push_back(Table::Value(a.column, l));
          }
          p.Column(a.column).In(lists.back()->Descriptor(), a.op == ZUK_PFX_NOT_IN);
          break;
        }
        case kColumns2:
          p.Column(a.column).Column(a.second).Op(a.op);
          break;
      }
    });
    t.block.postfix = p.data();
    std::vector<bool> holds;
    for (size_t r = 0; r < records.size(); ++r) {
      const Sql* v = values[r].data();
      holds.push_back(zref::Evaluate<Atom>(items, [v](const Atom& a) { return Table::Reference(a, v); }));
    }
    for (size_t x = 0; x < indexes.size(); ++x) {
      const CatalogIndexEntry& entry = indexes[x]->entry;
      const KeyRange* first = BuildRangesForIndex(&t.block, &entry, nullptr);
      // Without ranges no key is left out, so there is nothing to check; the counts after the loop
      // keep this from hiding a builder that gives up too often.
      if (first == nullptr) continue;  // read without ranges
      ++built;
      const bool down = entry.descending != 0;
      const size_t len = first->keyLength;
      ASSERT_EQ(keys[x][0].size(), len);
      std::vector<const KeyRange*> ranges;
      for (const KeyRange* k = first; k != nullptr; k = k->next) ranges.push_back(k);
      const std::string zeros(len, '\0'), ones(len, '\xFF');
      // Counts results other than one single range from all 00 to all FF. In a descending index
      // that range has its ends exchanged.
      bounded += ranges.size() > 1 || std::memcmp(down ? first->high : first->low, zeros.data(), len) != 0 ||
                 std::memcmp(down ? first->low : first->high, ones.data(), len) != 0;
      // Ascending: low <= high and each range wholly below the next; descending the same
      // read from the end, with each range's keys exchanged.
      for (size_t i = 0; i < ranges.size(); ++i) {
        const uint8_t* lo = down ? ranges[i]->high : ranges[i]->low;
        const uint8_t* hi = down ? ranges[i]->low : ranges[i]->high;
        ASSERT_LE(std::memcmp(lo, hi, len), 0) << "predicate " << n << " index " << x;
        if (i + 1 < ranges.size()) {
          // The end that faces the current range: the next range's lower bound when ascending, its
          // upper bound when descending.
          const uint8_t* next = ranges[i + 1]->low;
          const int order = down ? std::memcmp(next, lo, len) : std::memcmp(hi, next, len);
          // Strictly less, so two ranges that share even one key value fail.
          ASSERT_LT(order, 0) << "predicate " << n << " index " << x << ": ranges "
                              << i << " and " << i + 1 << " overlap or are out of order";
        }
      }
      for (size_t r = 0; r < records.size(); ++r) {
        // The check goes one way: a range may hold keys of records that fail the predicate, but a
        // qualifying key outside all ranges is an error.
        if (!holds[r]) continue;
        const uint8_t* key = reinterpret_cast<const uint8_t*>(keys[x][r].data());
        bool inside = false;
        for (const KeyRange* k : ranges) {
          const uint8_t* lo = down ? k->high : k->low;
          const uint8_t* hi = down ? k->low : k->high;
          inside = inside || (std::memcmp(lo, key, len) <= 0 && std::memcmp(key, hi, len) <= 0);
        }
        if (!inside) {
          std::string got;
          for (const KeyRange* k : ranges) got += " [" + Hex(k->low, len) + ".." + Hex(k->high, len) + "]";
          FAIL() << "predicate " << n << ": " << Describe(items) << "\nindex " << x << " record "
                 << r << " key " << Hex(key, len) << " outside" << got;
        }
      }
    }
    // By now all indexes have been checked for this predicate and no KeyRange pointer is used
    // again, so the arena can be emptied and set up anew.
    if (n % 100 == 99) {
      AAclrBufMgr(&t.block.arena);
      AAiBufMgr(&t.block.arena, &ztest::ArenaAlloc, &ztest::ArenaFree);
    }
  }
  // More than 2400 of the 14400 pairs of predicate and index, or over two of the twelve indexes
  // per predicate on average.
  EXPECT_GT(built, kPredicates * 2) << "ranges for many predicates and indexes";
  EXPECT_GT(bounded, built / 10) << "many of them bound the key";
}

}  // namespace
