// A comparison list decided entry by entry, without the walk of the postfix: the build
// prepares it when the predicate is one comparison or null test, or several all joined by AND
// or all by OR, each on a fixed field of the first fragment, without field procedure or
// value-length markers, of INTEGER, SMALLINT or CHAR (null tests: any fixed-length type).
// The evaluation takes it when the record is there, the block's postfix is the one prepared,
// no trace line is due and no collation orders the characters; it gives the walk's result.
#pragma once

#include <cstdint>
#include <cstring>

#include "zuk_qar.h"

namespace zuk::server {

// Fills the prepared fields of the list built from the block's postfix (count entries) and
// sets the first entry's postfix when the list can be decided without the walk.
void PreparePfxComparisonList(const TableAccessBlock* b, PfxComparison* list, int count);

// The first n bytes of p (n from 1 to 8) as a big-endian number, left-aligned.
[[gnu::always_inline]] inline uint64_t PfxPrefixBytes(const uint8_t* p, int n) {
  uint64_t v;
  if (n >= 8) {
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
  }
  v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (56 - 8 * i);
  return v;
}

// One prepared entry against the record: 1 satisfied, 0 not. fragmentLength: the bytes of
// the first fragment (its fields begin at the record's start). Direct: the list's direct
// flag is set, and nothing is compared by memcmp.
template <bool Direct>
[[gnu::always_inline]] inline int PfxDecidePrepared(const PfxComparison* e, const uint8_t* record,
                                                    uint32_t length, int32_t fragmentLength) {
  const uint8_t test = e->test;
  if (test == ZUK_PFXT_TRUE) return 1;
  if (test == ZUK_PFXT_FALSE) return 0;
  const int32_t off = e->fieldOffset;
  const uint8_t* field = off < fragmentLength &&
                                 static_cast<int64_t>(off) + e->fieldLength <= static_cast<int64_t>(length)
                             ? record + off
                             : nullptr;
  bool null = field == nullptr;
  // A null value that reaches past the record's end is not there to be matched.
  if (!null && e->nullLength != 0 && static_cast<int64_t>(off) + e->nullLength <= static_cast<int64_t>(length)) {
    null = Direct ? PfxPrefixBytes(field, e->nullLength) == e->nullPrefix
                  : std::memcmp(field, e->column->nullValue, static_cast<size_t>(e->nullLength)) == 0;
  }
  if (test == ZUK_PFXT_IS_NULL) return null ? 1 : 0;
  if (test == ZUK_PFXT_NOT_NULL) return null ? 0 : 1;
  if (null) return 0;
  int r;
  if (test == ZUK_PFXT_INTEGER) {
    int32_t a, z;
    std::memcpy(&a, field, 4);
    std::memcpy(&z, e->comparand, 4);
    r = (a > z) - (a < z);
  } else if (test == ZUK_PFXT_SMALLINT) {
    int16_t a, z;
    std::memcpy(&a, field, 2);
    std::memcpy(&z, e->comparand, 2);
    r = (a > z) - (a < z);
  } else {
    const int n = e->fieldLength;
    const uint64_t a = PfxPrefixBytes(field, n), z = e->prefix;
    r = (a > z) - (a < z);
    if (!Direct && r == 0 && n > 8) {
      const uint8_t* k;
      std::memcpy(&k, e->comparand, sizeof k);
      const int m = std::memcmp(field + 8, k + 8, static_cast<size_t>(n - 8));
      r = (m > 0) - (m < 0);
    }
  }
  return (e->outcome >> (r + 1)) & 1;
}

// A single comparison (the list's single test) against a record without fragments: the
// list's one entry, its field at fieldOffset (below 32767, so inside the fragment), present
// when the record holds its stored bytes, without null value.
[[gnu::always_inline]] inline int PfxDecideSingle(const PfxComparison* e, const uint8_t* record,
                                                  uint32_t length) {
  if (e->fieldEnd > length) return 0;
  const uint8_t* field = record + e->fieldOffset;
  if (__builtin_expect(e->single == ZUK_PFXT_INTEGER, 1)) {
    uint32_t a;
    std::memcpy(&a, field, 4);
    return a - static_cast<uint32_t>(e->low) <= e->span ? 1 : 0;
  }
  if (e->single == ZUK_PFXT_SMALLINT) {
    int16_t h;
    std::memcpy(&h, field, 2);
    const uint32_t a = static_cast<uint32_t>(static_cast<int32_t>(h));
    return a - static_cast<uint32_t>(e->low) <= e->span ? 1 : 0;
  }
  const uint64_t a = PfxPrefixBytes(field, e->fieldLength), z = e->prefix;
  const int r = (a > z) - (a < z);
  return (e->outcome >> (r + 1)) & 1;
}

// The prepared list against the record: 1 or 0, or -1 when the walk must decide (the first
// fragment not found). The caller has checked the postfix, the record, trace and collation.
template <bool Direct>
[[gnu::always_inline]] inline int PfxDecidePreparedList(const TableAccessBlock* b,
                                                        const PfxComparison* list,
                                                        const uint8_t* record, uint32_t length) {
  int32_t fragmentLength = 32767;
  if (const RecordFragment* f = b->fragments) {
    while (f != nullptr && f->offset != 0) f = f->next;
    if (f == nullptr) return -1;
    if (f->varying == 'Y') {
      // Its length prefix (the first fragment begins the record).
      uint16_t n = 0;
      if (length >= 2) std::memcpy(&n, record, 2);
      fragmentLength = n;
    } else {
      fragmentLength = f->length;
    }
  }
  const PfxComparison* const end = list + list->count;
  if (Direct) {
    // Every entry decided, without a branch on each one's result (which the records make
    // hard to foresee): an entry compares no more than a few bytes.
    int any = 0, all = 1;
    for (const PfxComparison* e = list; e != end; ++e) {
      const int r = PfxDecidePrepared<true>(e, record, length, fragmentLength);
      any |= r;
      all &= r;
    }
    return list->joint == ZUK_PFX_OR ? any : all;
  }
  if (list->joint == ZUK_PFX_OR) {
    for (const PfxComparison* e = list; e != end; ++e) {
      if (PfxDecidePrepared<Direct>(e, record, length, fragmentLength)) return 1;
    }
    return 0;
  }
  for (const PfxComparison* e = list; e != end; ++e) {
    if (!PfxDecidePrepared<Direct>(e, record, length, fragmentLength)) return 0;
  }
  return 1;
}

}  // namespace zuk::server
