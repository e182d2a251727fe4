// The build's preparation of a comparison list for its evaluation without the postfix walk:
// the shape of the predicate, and for each entry its test, its field and its outcomes.
#include "server/query/pfx_prepared.h"

#include <cstdint>

#include "server/query/pfx_convert.h"
#include "server/values/sql_values.h"

namespace zuk::server {

namespace {

// A field the evaluation finds at a fixed place of the first fragment, its null value (if
// any) compared bytewise: the column's field and null value into the entry.
bool fixedField(PfxComparison* e, const CatalogColumn* c) {
  const uint16_t t = baseType(c->sqlType);
  if (t == ZUK_SQLT_VARCHAR || t == ZUK_SQLT_LONGVARCHAR || t == ZUK_SQLT_VARGRAPHIC ||
      t == ZUK_SQLT_LONGVARGRAPHIC || c->fragmentNumber >= 2 || c->fieldOffset < 0) {
    return false;
  }
  e->fieldOffset = c->fieldOffset;
  e->fieldLength = c->fieldLength > 0 ? c->fieldLength : 1;
  e->fieldEnd = static_cast<uint16_t>(e->fieldOffset + e->fieldLength);
  e->nullLength = 0;
  e->nullPrefix = 0;
  if (c->hasNullValue && c->nullValueLength >= 1) {
    e->nullLength = c->nullValueLength > 256 ? 256 : c->nullValueLength;
    e->nullPrefix = PfxPrefixBytes(c->nullValue, e->nullLength);
  }
  return true;
}

// The entry of a predicate token: its test, or false when only the walk decides it.
bool prepareEntry(PfxComparison* e, uint16_t code) {
  if (code == ZUK_PFX_IS_NULL || code == ZUK_PFX_NOT_NULL) {
    if (e->column == nullptr || !fixedField(e, e->column)) return false;
    e->test = code == ZUK_PFX_IS_NULL ? ZUK_PFXT_IS_NULL : ZUK_PFXT_NOT_NULL;
    return true;
  }
  if (e->kind == ZUK_PFXC_UNDECIDED || e->kind == ZUK_PFXC_NEVER) {
    e->test = e->kind == ZUK_PFXC_UNDECIDED ? ZUK_PFXT_TRUE : ZUK_PFXT_FALSE;
    return true;
  }
  if (!PfxIsComparison(code)) return false;
  if (e->kind != ZUK_PFXC_COMPARAND && e->kind != ZUK_PFXC_REVERSED) return false;
  const CatalogColumn* c = e->column;
  if (c == nullptr || HasFieldProc(c) || !fixedField(e, c)) return false;
  switch (baseType(c->sqlType)) {
    case ZUK_SQLT_INTEGER:
      if (c->fieldLength < 4) return false;
      e->test = ZUK_PFXT_INTEGER;
      break;
    case ZUK_SQLT_SMALLINT:
      if (c->fieldLength < 2) return false;
      e->test = ZUK_PFXT_SMALLINT;
      break;
    case ZUK_SQLT_CHAR: {
      if (c->fieldLength < 1 || c->valueLengthMarker[0] == 'Y' || c->valueLengthMarker[1] == 'Y') {
        return false;
      }
      const uint8_t* k;
      std::memcpy(&k, e->comparand, sizeof k);
      if (k == nullptr) return false;
      e->prefix = PfxPrefixBytes(k, c->fieldLength);
      e->test = ZUK_PFXT_BYTES;
      break;
    }
    default:
      return false;
  }
  // The operator's result for a field below, equal to and above the comparand (a constant
  // that stood first compares the other way round).
  const bool reversed = (e->kind & ZUK_PFXC_REVERSED) != 0;
  e->outcome = 0;
  for (int r = -1; r <= 1; ++r) {
    if (PfxDecide(code, reversed ? -r : r)) e->outcome = static_cast<uint8_t>(e->outcome | 1u << (r + 1));
  }
  return true;
}

// An INTEGER or SMALLINT entry's satisfied values as one range of 32-bit values counted round
// (all but one value: from the one above it round to the one below); false when they are
// none (an operator beyond the type's ends).
bool valueRange(PfxComparison* e) {
  int64_t z;
  if (e->test == ZUK_PFXT_INTEGER) {
    int32_t v;
    std::memcpy(&v, e->comparand, 4);
    z = v;
  } else if (e->test == ZUK_PFXT_SMALLINT) {
    int16_t v;
    std::memcpy(&v, e->comparand, 2);
    z = v;
  } else {
    return false;
  }
  constexpr int64_t kMin = INT32_MIN, kMax = INT32_MAX;
  int64_t low, high;
  switch (e->outcome) {
    case 1: low = kMin; high = z - 1; break;  // below
    case 2: low = high = z; break;            // equal
    case 3: low = kMin; high = z; break;      // below or equal
    case 4: low = z + 1; high = kMax; break;  // above
    case 5: low = z + 1; high = low + 0xFFFFFFFEll; break;  // not equal: round past the ends
    case 6: low = z; high = kMax; break;
    case 7: low = kMin; high = kMax; break;
    default: return false;
  }
  if (low > high) return false;
  e->low = static_cast<int32_t>(low);
  e->span = static_cast<uint32_t>(high - low);
  return true;
}

}  // namespace

void PreparePfxComparisonList(const TableAccessBlock* b, PfxComparison* list, int count) {
  if (b->postfix == nullptr || list == nullptr || count < 1 || count > 0xFFFF) return;
  // The walk's shape: every predicate's result joined by one operator, one result left.
  uint16_t joint = 0;
  int depth = 0, index = 0;
  bool collated = false, direct = true;
  for (const uint8_t* t = b->postfix; ZukPfxTokenLength(t) != 0; t = ZukPfxNext(t)) {
    const uint16_t code = ZukPfxTokenCode(t);
    if (PfxIsPredicate(code)) {
      if (index >= count || !prepareEntry(list + index, code)) return;
      const PfxComparison& e = list[index];
      collated = collated || e.test == ZUK_PFXT_BYTES;
      direct = direct && e.nullLength <= 8 && (e.test != ZUK_PFXT_BYTES || e.fieldLength <= 8);
      ++index;
      ++depth;
    } else if (code == ZUK_PFX_AND || code == ZUK_PFX_OR) {
      if ((joint != 0 && joint != code) || depth < 2) return;
      joint = code;
      --depth;
    }
  }
  if (depth != 1 || index != count) return;
  list->count = static_cast<uint16_t>(count);
  list->joint = joint != 0 ? joint : static_cast<uint16_t>(ZUK_PFX_AND);
  list->collated = collated ? 1 : 0;
  list->direct = direct ? 1 : 0;
  if (direct && count == 1 && list->nullLength == 0 && list->fieldOffset < 32767 &&
      (list->test == ZUK_PFXT_BYTES || valueRange(list))) {
    list->single = list->test;
  }
  list->postfix = b->postfix;
}

}  // namespace zuk::server
