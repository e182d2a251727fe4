// Key ranges for a chosen index: the predicate's postfix walked with a stack of pending
// ranges, each comparison on a key column bounding its segment of the key, AND intersecting
// and OR collecting ranges; then the ranges sorted, merged and, for a descending index,
// reversed.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "server/exits/log_text.h"
#include "server/query/pfx_convert.h"
#include "server/values/sql_values.h"
#include "zuk_connection.h"
#include "zuk_exits.h"
#include "zuk_log.h"
#include "zuk_tsk.h"
#include "zuk_xlist.h"

namespace zuk::server {

namespace {

// Turns a WHERE predicate into the list of key intervals to visit in an index. The key is first
// laid out in segments; then each comparison or IN token pushes a level on a stack, and each
// connective folds the top level into the one below. Ranges gathered by an OR move to a shared
// output list, tagged with the stack position that owns them, so pops and retagging must stay in
// step. What cannot be bounded widens the result, while input that cannot be processed gives a
// null list.
constexpr size_t kLevels = 16;
constexpr size_t kSegments = 16;
constexpr uint16_t kTraceFlags = 0x0040;

// Counts bytes from the start of the key. A length of 0 marks a predicate that bounds no part of
// the key.
struct Segment {
  int offset = 0, length = 0;
};
// Both bounds are inclusive, keyLength bytes long and compared as unsigned bytes over the whole
// key; a low above its high means that no key fits.
struct Range {
  std::vector<uint8_t> low, high;
  int level = 0;
};
// A pending predicate: a box (a range bounded segment by segment, whole-key ranges where no
// segment is constrained), or, once an OR has put its ranges in the output list, the set of
// output ranges tagged with this level or deeper.
struct Level {
  Range range;
  std::vector<Segment> segments;
  // Once set, range and segments are out of use and the level's content is found in the output
  // list by its tag.
  bool emitted = false;
};
// With more output ranges than this the build gives up and returns null.
constexpr size_t kMaxRanges = 4096;
// The most pairs an AND of two range sets works through: 8 by 8 ranges are paired, 8 by 9 are not.
constexpr size_t kMaxProduct = 64;
struct KeyPart {
  const CatalogColumn* column;
  Segment segment;
  // When 0, the ordering comparisons on this column bound nothing; EQ and IN still do.
  uint16_t rangesAllowed;
};

struct RangeBuilder {
  TableAccessBlock* b;
  const CatalogIndexEntry* index;
  // Filled by layout before any token is read. The token loop keeps a pointer to an element, so
  // nothing may be added once the walk has begun.
  std::vector<KeyPart> parts;
  int keyLength = 0;
  // Positions count from 1, the number a level's output ranges are tagged with.
  std::vector<Level> stack;
  std::vector<Range> out;

  // All zeros up to all FF spans every key of keyLength bytes, so a level starts by holding
  // everything and is then narrowed segment by segment.
  Range fresh() const {
    Range r;
    r.low.assign(static_cast<size_t>(keyLength), 0x00);
    r.high.assign(static_cast<size_t>(keyLength), 0xFF);
    return r;
  }
  // The range that holds no key: its low bound above its high one.
  Range nothing() const {
    Range r;
    r.low.assign(static_cast<size_t>(keyLength), 0xFF);
    r.high.assign(static_cast<size_t>(keyLength), 0x00);
    return r;
  }
  bool adabas(const CatalogColumn* c) const {
    return b->table != nullptr && std::memcmp(b->table->dataSourceType, ZUK_ADABAS_SOURCE, 8) == 0 &&
           (c->valueLengthMarker[0] == 'Y' || c->valueLengthMarker[1] == 'Y');
  }

  // Gives each key column its place in the key and sets keyLength; false leaves the index without
  // ranges. With keyMode 0 the offsets follow the record: fields at offsets 10 (4 bytes) and 20 (2
  // bytes) get segments at 0 and 10, and the key is 12 bytes unless the index states its own
  // length. In the other modes the columns are packed in key order, here at 0 and 4 in a key of 6
  // bytes.
  bool layout() {
    int start = 0x7FFFFFFF, end = 0, running = 0;
    for (const CatalogKeyColumn* k = index->keys; k != nullptr; k = k->next) {
      if (b->columns == nullptr || b->table == nullptr || k->columnNumber < 1 ||
          k->columnNumber > b->table->columnCount) {
        return false;
      }
      const CatalogColumn* c = b->columns + (k->columnNumber - 1);
      // A varying field is counted without 2 of its bytes, so the segment covers the characters
      // alone.
      int length = c->fieldLength - (c->storedType == ZUK_STORED_VARYING ? 2 : 0);
      if (adabas(c)) length = c->valueLength;
      if (length <= 0 || length > 255) return false;
      parts.push_back({c, {running, length}, k->rangesAllowed});
      running += length;
      start = std::min<int>(start, c->fieldOffset);
      end = std::max<int>(end, c->fieldOffset + length);
    }
    if (parts.empty()) return false;
    if (index->keyMode == 0) {
      for (KeyPart& p : parts) p.segment.offset = p.column->fieldOffset - start;
      keyLength = index->keyLength != 0 ? index->keyLength : end - start;
      for (const KeyPart& p : parts) {
        // The bounds are later written at these offsets with no further check, so a segment
        // reaching past the key has to be refused here.
        if (p.segment.offset < 0 || p.segment.offset + p.segment.length > keyLength) return false;
      }
    } else {
      keyLength = running;
    }
    return keyLength > 0 && keyLength <= 4096;
  }

  // The constant in the key's stored form: false when it does not convert.
  bool prepare(const KeyPart& p, const uint8_t* constant, std::vector<uint8_t>& value) {
    const CatalogColumn* c = p.column;
    uint16_t type = baseType(c->sqlType);
    // Varying characters are converted as fixed ones, because the key segment has a fixed width
    // and no length prefix.
    if (type == ZUK_SQLT_VARCHAR || type == ZUK_SQLT_LONGVARCHAR) type = ZUK_SQLT_CHAR;
    const int length = type == ZUK_SQLT_CHAR ? p.segment.length : c->valueLength;
    if (length <= 0 || length > 255) return false;
    // Sized for the longer of the converted value and the segment, with 8 bytes to spare, and
    // blank to begin with.
    value.assign(static_cast<size_t>(std::max(length, p.segment.length)) + 8, ' ');
    if (ConvertPfxConstant(value.data(), static_cast<int16_t>(length), constant, type,
                           c->precision, c->scale, c->isSigned, 1) != kPfxConverted) {
      return false;
    }
    return finish(p, type, value);
  }

  // A listed value, already in the column's SQL type, in the key's stored form: characters
  // blank padded to the segment, packed decimals signed as the column signs its constants
  // (C, or F on an unsigned column, where a negative value has no form), numbers as they are.
  bool prepareListed(const KeyPart& p, SQLVar* v, std::vector<uint8_t>& value) {
    const CatalogColumn* c = p.column;
    const uint16_t type = baseType(c->sqlType);
    // The stored forms below are picked by the column's type and the bytes are copied unconverted,
    // so a value of another type must not get through.
    if (ZukSQLVarBaseType(v) != type) return false;
    const uint8_t* data = ZukSQLVarData(v);
    const size_t segment = static_cast<size_t>(p.segment.length);
    value.assign(std::max<size_t>(segment, static_cast<size_t>(std::max<int>(c->valueLength, 0))) + 8, ' ');
    switch (type) {
      case ZUK_SQLT_CHAR:
        std::memcpy(value.data(), data, std::min<size_t>(v->sqllen, segment));
        return finish(p, ZUK_SQLT_CHAR, value);
      case ZUK_SQLT_VARCHAR:
      case ZUK_SQLT_LONGVARCHAR: {
        // The data starts with a 2-byte length. With 2 characters AB and a 4-byte segment, the two
        // are copied and the blanks already in the buffer fill the rest.
        const uint16_t n = ZukRawU16(data, 0);
        if (n > v->sqllen) return false;
        std::memcpy(value.data(), data + 2, std::min<size_t>(n, segment));
        return finish(p, ZUK_SQLT_CHAR, value);
      }
      case ZUK_SQLT_DECIMAL: {
        const unsigned bytes = ZukPackedBytes(static_cast<unsigned>(c->precision));
        // For decimals the high byte of sqllen holds the precision; it must equal the column's, or
        // the digits would sit at other positions than in the key.
        if (bytes > 16 || (v->sqllen >> 8) != static_cast<unsigned>(c->precision)) return false;
        std::memcpy(value.data(), data, bytes);
        uint8_t& last = value[bytes - 1];
        const bool negative = (last & 0x0F) == 0x0D;
        // Zero is tested over all digits, leaving out the sign nibble, because a negative zero has
        // to get the same bytes as a positive one: 00 0D becomes 00 0C on a signed column and 00
        // 0F on an unsigned one.
        bool zero = (last & 0xF0) == 0;
        for (unsigned i = 0; zero && i + 1 < bytes; ++i) zero = value[i] == 0;
        if (negative && !zero && !c->isSigned) return false;
        const uint8_t sign = negative && !zero ? 0x0D : c->isSigned ? 0x0C : 0x0F;
        last = static_cast<uint8_t>((last & 0xF0) | sign);
        return finish(p, ZUK_SQLT_DECIMAL, value);
      }
      case ZUK_SQLT_INTEGER:
      case ZUK_SQLT_SMALLINT:
      case ZUK_SQLT_FLOAT:
        if (c->valueLength <= 0 || c->valueLength > 8) return false;
        std::memcpy(value.data(), data, static_cast<size_t>(c->valueLength));
        return finish(p, type, value);
      default:
        return false;
    }
  }

  // The prepared value of the column's type in the key's stored form: for an "ADABAS  "
  // table packed positives signed F, zoned digits for a DECIMAL stored as characters, the
  // field procedure's encoding.
  bool finish(const KeyPart& p, uint16_t type, std::vector<uint8_t>& value) {
    // The steps build on each other: the sign is settled first since the zoned form copies it, and
    // the field procedure comes last because it encodes the stored form.
    const CatalogColumn* c = p.column;
    if (type == ZUK_SQLT_DECIMAL) {
      const int bytes = c->precision / 2 + 1;
      if (adabas(c) && (value[static_cast<size_t>(bytes - 1)] & 0x0F) == 0x0C) {
        // Setting all four low bits turns sign C into F and leaves the digit beside it alone.
        value[static_cast<size_t>(bytes - 1)] |= 0x0F;
      }
      if (c->storedType == ZUK_STORED_CHAR) {
        // Packed into zoned digits over the field: zone 3, the sign as the last zone.
        std::vector<uint8_t> zoned(static_cast<size_t>(c->fieldLength) + 1, 0x30);
        const int digits = bytes * 2 - 1;
        const int n = c->fieldLength;
        for (int i = 0; i < n; ++i) {
          // Digits are aligned on the right: a negative d gives a leading zero, and with a short
          // field the leading digits are dropped. Packed 12 3C in a 4-byte field has 3 digits, so
          // d runs from -1 to 2 and gives 30 31 32 33, whose last zone then becomes the sign, C3.
          const int d = digits - n + i;
          int v = 0;
          if (d >= 0) v = (d % 2 == 0) ? value[static_cast<size_t>(d / 2)] >> 4 : value[static_cast<size_t>(d / 2)] & 0x0F;
          zoned[static_cast<size_t>(i)] = static_cast<uint8_t>(0x30 | v);
        }
        if (n > 0) {
          const uint8_t sign = value[static_cast<size_t>(bytes - 1)] & 0x0F;
          zoned[static_cast<size_t>(n - 1)] = static_cast<uint8_t>((sign << 4) | (zoned[static_cast<size_t>(n - 1)] & 0x0F));
        }
        value.assign(zoned.begin(), zoned.end());
      }
    }
    if (HasFieldProc(c)) {
      std::vector<uint8_t> encoded(static_cast<size_t>(std::max<int>(c->fieldLength, 1)) + 8, 0);
      LDFldProc(b, 0, c, value.data(), encoded.data());
      if (b->status.usGenRC != 0) {
        // The block's status is overwritten after a failed encoding, so the failure travels on
        // through the false return alone, which makes the build end with null.
        ZukStatusSet(&b->status, 0, 0x7FFF, 0, 0, 0);
        return false;
      }
      value.swap(encoded);
    }
    // Callers copy a full segment out of value without looking at its size, so a shorter one is
    // filled up with zeros.
    if (value.size() < static_cast<size_t>(p.segment.length)) value.resize(static_cast<size_t>(p.segment.length), 0);
    return true;
  }

  static void addSegment(std::vector<Segment>& list, Segment s, bool* overflow) {
    for (Segment& e : list) {
      // Segments that overlap or just touch are joined, so {0,4} and {4,2} become {0,6}. The entry
      // grown this way is not compared with the later ones, which may therefore touch it.
      if (s.offset <= e.offset + e.length && e.offset <= s.offset + s.length) {
        const int lo = std::min(e.offset, s.offset);
        const int hi = std::max(e.offset + e.length, s.offset + s.length);
        e.offset = lo;
        e.length = hi - lo;
        return;
      }
    }
    // A new entry beyond the limit is not dropped quietly: the flag makes conjoin fail and the
    // build return null.
    if (list.size() >= kSegments) {
      *overflow = true;
      return;
    }
    list.push_back(s);
  }

  // Keeps the higher low and the lower high within one segment and leaves the other key bytes
  // alone. The result may have its low above its high; detecting that is up to the caller.
  void intersect(Range& into, const Range& from, Segment s) const {
    uint8_t* lo = into.low.data() + s.offset;
    uint8_t* hi = into.high.data() + s.offset;
    const uint8_t* flo = from.low.data() + s.offset;
    const uint8_t* fhi = from.high.data() + s.offset;
    const size_t n = static_cast<size_t>(s.length);
    if (std::memcmp(flo, lo, n) > 0) std::memcpy(lo, flo, n);
    if (std::memcmp(fhi, hi, n) < 0) std::memcpy(hi, fhi, n);
  }

  bool constrains(const Level& l) const {
    return std::any_of(l.segments.begin(), l.segments.end(), [](const Segment& s) { return s.length > 0; });
  }

  // A level that has emitted ranges counts as constrained even though its segment list is empty.
  bool unconstrained(const Level& l) const { return !l.emitted && !constrains(l); }
  // Output ranges of level from or deeper take level to.
  void retag(int from, int to) {
    // The comparison takes in deeper tags as well, so whatever belonged to a popped level moves
    // with it.
    for (Range& r : out) {
      if (r.level >= from) r.level = to;
    }
  }
  void emit(Range r, int level) {
    r.level = level;
    out.push_back(std::move(r));
  }
  // The box's constrained segments intersected into an output range; a segment left empty
  // empties the range.
  void intersectBox(Range& r, const Level& box) const {
    for (const Segment& s : box.segments) {
      if (s.length == 0) continue;
      intersect(r, box.range, s);
      const size_t n = static_cast<size_t>(s.length);
      // The segment has to be tested by itself, since earlier key bytes can hide the conflict: low
      // 10 07 and high 20 03 look like a valid range as whole keys, yet no second byte is both at
      // least 07 and at most 03.
      if (std::memcmp(r.low.data() + s.offset, r.high.data() + s.offset, n) > 0) {
        std::fill(r.low.begin(), r.low.end(), 0xFF);
        std::fill(r.high.begin(), r.high.end(), 0x00);
        return;
      }
    }
  }

  // below AND top, into below (at the level below's position).
  bool conjoin(Level& below, Level& top) {
    // The top level is already popped, so the stack size is the position of below. Ranges tagged
    // with this number belong to below, higher tags to top, and lower tags to predicates still
    // waiting further down.
    const int level = static_cast<int>(stack.size());
    // A side that bounds nothing is dropped from an AND, which leaves a range wider than the
    // predicate but loses no key.
    if (unconstrained(top)) return true;
    if (unconstrained(below)) {
      // The ranges of top, if it has any, must take over the new position together with the level,
      // or a later connective would assign them to the wrong side.
      below = std::move(top);
      retag(level + 1, level);
      return true;
    }
    if (!top.emitted && !below.emitted) {
      // Two boxes: each constrained segment of the top one intersected into the one below.
      bool overflow = false;
      for (const Segment& s : top.segments) {
        if (s.length == 0) continue;
        intersect(below.range, top.range, s);
        const size_t n = static_cast<size_t>(s.length);
        // A conflict at offset 0 already decides the comparison of the whole keys. Further on it
        // could be hidden by earlier bytes, so the first byte is forced to FF over 00 and the
        // whole key is marked as constrained; later intersections only raise the low and cut the
        // high, so the range stays empty.
        if (s.offset > 0 &&
            std::memcmp(below.range.low.data() + s.offset, below.range.high.data() + s.offset, n) > 0) {
          below.range.low[0] = 0xFF;
          below.range.high[0] = 0x00;
          below.segments.assign(1, Segment{0, keyLength});
        }
        addSegment(below.segments, s, &overflow);
      }
      return !overflow;
    }
    if (top.emitted != below.emitted) {
      // A box and a set of ranges: the box intersected into each of them.
      const Level& box = top.emitted ? below : top;
      // Tags at this level or above cover the set whichever side it came from; ranges of waiting
      // predicates are left as they are.
      for (Range& r : out) {
        if (r.level >= level) intersectBox(r, box);
      }
      retag(level + 1, level);
      below.emitted = true;
      below.segments.clear();
      return true;
    }
    // Two sets of ranges: their pairwise intersections, or when those would be too many, the
    // smaller set alone (it holds the conjunction too).
    std::vector<Range> mine, theirs, rest;
    // At level 2, tag 2 goes to mine, tag 3 or more to theirs and tag 1 to rest, which is put back
    // unchanged at the end.
    for (Range& r : out) (r.level == level ? mine : r.level > level ? theirs : rest).push_back(std::move(r));
    out.clear();
    const size_t n = static_cast<size_t>(keyLength);
    if (mine.size() * theirs.size() <= kMaxProduct) {
      for (const Range& x : mine) {
        for (const Range& y : theirs) {
          Range r = x;
          if (std::memcmp(y.low.data(), r.low.data(), n) > 0) r.low = y.low;
          if (std::memcmp(y.high.data(), r.high.data(), n) < 0) r.high = y.high;
          if (std::memcmp(r.low.data(), r.high.data(), n) <= 0) emit(std::move(r), level);
        }
      }
      // The waiting ranges are not back in the list yet, so an empty list here means that no pair
      // met. The impossible range stands in for the level and is removed before sorting.
      if (out.empty()) emit(nothing(), level);
    } else {
      for (Range& r : mine.size() <= theirs.size() ? mine : theirs) emit(std::move(r), level);
    }
    for (Range& r : rest) out.push_back(std::move(r));
    return true;
  }

  // below OR top, into below.
  bool disjoin(Level& below, Level& top) {
    const int level = static_cast<int>(stack.size());
    // With KEY = 1 OR OTHER = 2, where OTHER is outside the key, any key may qualify. The ranges
    // of both sides go and below becomes an unbounded box again, which a later AND can still
    // narrow.
    if (unconstrained(top) || unconstrained(below)) {
      // One side holds every key: so does the disjunction.
      out.erase(std::remove_if(out.begin(), out.end(), [level](const Range& r) { return r.level >= level; }),
                out.end());
      below = Level{};
      below.range = fresh();
      return true;
    }
    if (top.emitted) {
      retag(level + 1, level);
    } else {
      // From here on the box is one whole-key interval; which segments were bounded is no longer
      // recorded.
      emit(top.range, level);
    }
    if (!below.emitted) emit(below.range, level);
    below.emitted = true;
    below.segments.clear();
    return true;
  }

  // The level of an equality of the key column with a prepared value.
  Level equality(const KeyPart& p, const std::vector<uint8_t>& value) const {
    Level l;
    l.range = fresh();
    const int order = HasFieldProc(p.column) ? FieldProcOrderKind(p.column) : 0;
    const Segment s = p.segment;
    // Equality needs field procedure order kind 0 or 1, while ordering comparisons accept 0 alone.
    // Other kinds leave the level unbounded.
    if (order == 0 || order == 1) {
      std::memcpy(l.range.low.data() + s.offset, value.data(), static_cast<size_t>(s.length));
      std::memcpy(l.range.high.data() + s.offset, value.data(), static_cast<size_t>(s.length));
      l.segments.push_back(s);
    } else {
      l.segments.push_back(Segment{});
    }
    return l;
  }

  // IN: one level, the OR of the listed values' equalities; a list without values holds no
  // key; on a column outside the key, the level bounds nothing.
  bool inList(const KeyPart* pending, const uint8_t* token) {
    InListDescriptor d;
    std::memcpy(&d, token + ZUK_PFX_PAYLOAD, sizeof d);
    Level none;
    none.range = fresh();
    none.segments.push_back(Segment{});
    // The listed values are not read at all in this case.
    if (pending == nullptr) {
      stack.push_back(std::move(none));
      return true;
    }
    if (d.values == nullptr || d.columnValue == nullptr) return false;
    StatusBlock st;
    ZukStatusSet(&st, 0, 0, 0, 0, 0);
    bool first = true;
    for (void* e = XLFirstEntry(&st, d.values); e != nullptr; e = XLNextEntry(&st, d.values)) {
      // Each entry is converted into the same columnValue, so its bytes must be copied out before
      // the next entry overwrites them.
      if (!ConvertSQLVar(&b->status, nullptr, static_cast<const SQLVar*>(e), d.columnValue)) {
        return false;
      }
      std::vector<uint8_t> value;
      if (!prepareListed(*pending, d.columnValue, value)) return false;
      stack.push_back(equality(*pending, value));
      // The first value stays on the stack as the base that later ones are ORed into. IN (3, 7, 9)
      // ends as one level with three output ranges, while a single value remains a box that an AND
      // can intersect segment by segment.
      if (!first) {
        Level top = std::move(stack.back());
        stack.pop_back();
        if (!disjoin(stack.back(), top)) return false;
        // One IN token can add any number of ranges, so the limit is tested inside the loop and
        // not just after the token.
        if (out.size() > kMaxRanges) return false;
      }
      first = false;
    }
    if (first) {
      // IN with no values: the empty key set.
      none.range = nothing();
      none.segments.assign(1, Segment{0, keyLength});
      stack.push_back(std::move(none));
    }
    return true;
  }

  KeyRange* run(AABufMgr* arena) {
    if (!layout()) return nullptr;
    const KeyPart* pending = nullptr;
    const uint8_t* constant = nullptr;
    bool reversed = false;
    for (const uint8_t* t = b->postfix; ZukPfxTokenLength(t) != 0; t = ZukPfxNext(t)) {
      const uint16_t code = ZukPfxTokenCode(t);
      const uint16_t length = ZukPfxTokenLength(t);
      if (length < 4) return nullptr;
      if (code == ZUK_PFX_COLUMN) {
        if (length < 6) return nullptr;
        const int16_t n = ZukRawI16(t, ZUK_PFX_PAYLOAD);
        // The first key column of a comparison is kept. When two columns are compared there is no
        // constant, and the level bounds nothing.
        if (pending == nullptr) {
          for (const KeyPart& p : parts) {
            if (p.column->columnNumber == n || p.column == b->columns + (n - 1)) {
              pending = &p;
              break;
            }
          }
        }
      } else if (code >= ZUK_PFX_REAL && code <= ZUK_PFX_STRING) {
        if (length < (code == ZUK_PFX_REAL ? 12 : code == ZUK_PFX_INTEGER ? 8 : code == ZUK_PFX_GRAPHIC ? 4 : 14)) return nullptr;
        constant = t;
        // A constant seen before a key column means that the operands are swapped: 5 LT COL bounds
        // COL from below.
        reversed = pending == nullptr;
      } else if ((code >= ZUK_PFX_EQ && code <= ZUK_PFX_NE) || code == ZUK_PFX_IS_NULL ||
                 code == ZUK_PFX_NOT_NULL) {
        if (stack.size() >= kLevels) return nullptr;
        Level l;
        l.range = fresh();
        // NE and the null tests fail this condition, as do comparisons without a key column or a
        // constant; they still push a level so that the connectives find their operands.
        if (code <= ZUK_PFX_GE && pending != nullptr && constant != nullptr) {
          std::vector<uint8_t> value;
          if (!prepare(*pending, constant, value)) return nullptr;
          const int order = HasFieldProc(pending->column) ? FieldProcOrderKind(pending->column) : 0;
          const Segment s = pending->segment;
          const size_t n = static_cast<size_t>(s.length);
          bool setLow = false, setHigh = false;
          if (code == ZUK_PFX_EQ) {
            setLow = setHigh = order == 0 || order == 1;
          } else if (order == 0 && pending->rangesAllowed) {
            // LT and LE set the high bound, GT and GE the low one, and swapped operands turn this
            // round. The bound is inclusive in each case, so COL LT 5 keeps 5 itself in the range.
            const bool upper = (code == ZUK_PFX_LT || code == ZUK_PFX_LE) != reversed;
            (upper ? setHigh : setLow) = true;
          }
          if (setLow) std::memcpy(l.range.low.data() + s.offset, value.data(), n);
          if (setHigh) std::memcpy(l.range.high.data() + s.offset, value.data(), n);
          l.segments.push_back(setLow || setHigh ? s : Segment{});
        } else {
          l.segments.push_back(Segment{});
        }
        stack.push_back(std::move(l));
        // Operand state belongs to one predicate; left in place, it would attach this column or
        // constant to the next comparison.
        pending = nullptr;
        constant = nullptr;
        reversed = false;
      } else if (code == ZUK_PFX_IN) {
        // An OR of equalities, one per listed value.
        if (length < 4 + sizeof(InListDescriptor) || stack.size() >= kLevels) return nullptr;
        if (!inList(pending, t)) return nullptr;
        pending = nullptr;
        constant = nullptr;
        reversed = false;
      } else if (code == ZUK_PFX_AND || code == ZUK_PFX_OR) {
        if (stack.size() < 2) return nullptr;
        Level top = std::move(stack.back());
        stack.pop_back();
        if (!(code == ZUK_PFX_AND ? conjoin(stack.back(), top) : disjoin(stack.back(), top))) {
          return nullptr;
        }
        if (out.size() > kMaxRanges) return nullptr;
      } else {
        // Any other token, NOT IN among them, ends the build without ranges.
        return nullptr;
      }
    }
    // A complete predicate leaves exactly one level; an empty postfix leaves none and gives null.
    if (stack.size() != 1) return nullptr;
    // A box that met no OR has not been written to the output list yet.
    if (!stack[0].emitted) {
      out.clear();
      out.push_back(stack[0].range);
    }
    // Ranges that hold nothing leave before sorting; all of them empty: one range of zeros.
    const size_t n = static_cast<size_t>(keyLength);
    std::vector<Range> ranges;
    for (Range& r : out) {
      if (std::memcmp(r.low.data(), r.high.data(), n) <= 0) ranges.push_back(std::move(r));
    }
    // A predicate that no key can satisfy still yields a list, because null stands for ranges that
    // could not be built.
    if (ranges.empty()) {
      Range zero;
      zero.low.assign(n, 0);
      zero.high.assign(n, 0);
      ranges.push_back(std::move(zero));
    }
    std::stable_sort(ranges.begin(), ranges.end(), [n](const Range& x, const Range& y) {
      return std::memcmp(x.low.data(), y.low.data(), n) < 0;
    });
    std::vector<Range> merged;
    for (Range& r : ranges) {
      // Sorted by low bound, a range can join only the last merged one. 10-20, 15-30 and 40-50
      // become 10-30 and 40-50; 10-20 and 21-30 stay apart, since they share no key.
      if (!merged.empty() && std::memcmp(r.low.data(), merged.back().high.data(), n) <= 0) {
        if (std::memcmp(r.high.data(), merged.back().high.data(), n) > 0) merged.back().high = r.high;
      } else {
        merged.push_back(std::move(r));
      }
    }
    if (index->descending) {
      std::reverse(merged.begin(), merged.end());
      // For a descending index low holds the greater key and high the smaller, in step with the
      // reversed list.
      for (Range& r : merged) std::swap(r.low, r.high);
    }
    // One allocation holds the node and both bounds, with low right behind the structure and high
    // n bytes after it.
    const uint64_t size = sizeof(KeyRange) + 2 * n;
    KeyRange* first = nullptr;
    KeyRange** link = &first;
    for (const Range& r : merged) {
      auto* k = static_cast<KeyRange*>(AArsPrivateSpace(arena, size));
      if (k == nullptr) return nullptr;
      std::memset(k, 0, size);
      k->keyLength = static_cast<uint16_t>(n);
      // Is 1 for ranges gathered by an OR or a longer IN list, and 0 when the predicate stayed a
      // box or no key can qualify.
      k->level = static_cast<uint16_t>(r.level);
      k->low = reinterpret_cast<uint8_t*>(k + 1);
      k->high = k->low + n;
      std::memcpy(k->low, r.low.data(), n);
      std::memcpy(k->high, r.high.data(), n);
      *link = k;
      link = &k->next;
    }
    return first;
  }
};

// Prints each range as three lines: the characters, then the high and the low hex digits below
// each other, so that byte C1 shows C above 1. Bytes below a blank print as blanks to keep the
// columns aligned.
void traceRanges(const TableAccessBlock* b, const KeyRange* first) {
  TSK* task = PfxBlockTask(b);
  if (!ZukTaskGate(task, 2, kTraceFlags)) return;
  StatusBlock head, line;
  PfxListTraceStatuses(&head, &line);
  auto put = [&](StatusBlock* st, const std::string& text) {
    zuk::server::PutLogText("KRNG", "MSLABTPD", __LINE__, st, &task->gtid, text.c_str());
  };
  if (first == nullptr) {
    put(&head, "Key Range list is null");
    return;
  }
  static const char kHex[] = "0123456789ABCDEF";
  put(&head, "Key Range list:");
  for (const KeyRange* r = first; r != nullptr; r = r->next) {
    std::string c = "   c'", x = "   x'", y = "     ";
    auto chars = [&](const uint8_t* k) {
      for (int i = 0; i < r->keyLength; ++i) c += k[i] < ' ' ? ' ' : static_cast<char>(k[i]);
    };
    chars(r->low);
    c += "',c'";
    chars(r->high);
    c += "'";
    for (int i = 0; i < r->keyLength; ++i) x += kHex[r->low[i] >> 4], y += kHex[r->low[i] & 15];
    x += "',x'";
    y += "    ";
    for (int i = 0; i < r->keyLength; ++i) x += kHex[r->high[i] >> 4], y += kHex[r->high[i] & 15];
    x += "'";
    put(&line, c);
    put(&line, x);
    put(&line, y);
  }
  put(&head, "End of Key Range list");
}

}  // namespace

}  // namespace zuk::server

// Returns ranges held in the given arena, or in the block's own when none is given. Null means
// that no ranges could be built; exceptions from the builder end as null too, so they do not cross
// the C interface.
extern "C" ZUK_API KeyRange* BuildRangesForIndex(TableAccessBlock* block,
                                                 const CatalogIndexEntry* index,
                                                 AABufMgr* arena) {
  if (block == nullptr || index == nullptr || block->postfix == nullptr) return nullptr;
  KeyRange* first = nullptr;
  try {
    zuk::server::RangeBuilder builder{block, index, {}, 0, {}, {}};
    builder.parts.reserve(64);
    first = builder.run(arena != nullptr ? arena : &block->arena);
  } catch (...) {
    first = nullptr;
  }
  zuk::server::traceRanges(block, first);
  return first;
}
