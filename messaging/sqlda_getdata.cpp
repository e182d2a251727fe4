// AFGetSqldaData: the descriptions or the values of a reply copied into a caller's SQLDA or
// into an array of value items. Every value is stored within the room its declared length
// gives; a value cut to that room, or one that cannot be stored at all, is reported in the
// status as a warning, never written past the caller's area.
#include <algorithm>
#include <cstring>

#include "messaging/am_blocks.h"
#include "messaging/sql_types.h"
#include "messaging/sql_values.h"
#include "zuk_sqlcodec.h"

namespace {

using namespace zuk::am;
using namespace zuk::sql;

// These codes only matter when the target holds an SQLDA: 18 and 33 lead to describe(), the other
// three to values(), and another code leaves the SQLDA untouched.
constexpr uint16_t kDescribe = 18, kPrepare = 33, kExecute = 20, kFetch = 23, kOpen = 32;

// The size is derived from the capacity sqln, not from the columns in use, and counts at least one
// entry, so sqln 0 and sqln 1 give the same sqldabc.
void rewriteHeader(SQLDA* da) {
  std::memcpy(da->sqldaid, "SQLDA   ", 8);
  da->sqldabc = static_cast<int32_t>(ZUK_SQLDA_SIZE(da->sqln > 0 ? da->sqln : 1));
}

// A name longer than the field is cut. No terminator is added and bytes behind the name keep their
// old content, so readers must go by length.
void copyName(SQLNAME& to, const uint8_t* bytes, uint16_t len) {
  to.length = std::min<uint16_t>(len, sizeof to.data);
  if (to.length != 0) std::memcpy(to.data, bytes, to.length);
}

int malformed(StatusBlock* status) {
  ZukStatusSet(status, ZUK_RC_SEVERE, 1, ZUK_AM_BAD_BODY, 0, 0);
  return 0;
}

// Position 0 means the reply has no description, which gives sqld 0 and success. The checks come
// before the first write, so a malformed body leaves the SQLDA as it was.
int describe(StatusBlock* status, const void* body, SQLDA* da) {
  Body b;
  Fault f;
  uint64_t pos;
  if (!openHostBody(body, b) || !slotPosition(b, ZUK_AM_OFF_DESC, pos, f)) return malformed(status);
  DescBlock db;
  if (pos != 0 && !checkDescBlock(b, pos, ZUK_AM_OFF_DESC, db, f)) return malformed(status);
  const uint32_t n = pos != 0 ? db.n : 0;
  da->sqld = static_cast<uint16_t>(n);
  rewriteHeader(da);
  // sqld already holds the full column count here, so a caller with too few entries can see how
  // many it needs: 5 columns with sqln 3 give sqld 5, no entry written and return 1.
  if (n == 0 || n > da->sqln || !db.entries) return 1;
  const bool labels = b.p[ZUK_AM_LABELS] == ZUK_AM_WITH_LABELS;
  for (uint32_t i = 0; i < n; ++i) {
    const DescEntry e = descEntry(b, db, i);
    SQLVAR& v = da->sqlvar[i];
    v.sqltype = e.type & 0x7FF;
    v.sqllen = e.len;
    uint16_t len;
    const uint8_t* name = descString(b, db, e.name, len);
    copyName(v.sqlname, name, len);
    // Labels go into the names of the entries behind the n columns, as far as sqln reaches. With 3
    // columns and sqln 5, entries 3 and 4 take the first two labels and the third is dropped.
    if (labels && n + i < da->sqln) {
      const uint8_t* label = descString(b, db, e.label, len);
      copyName(da->sqlvar[n + i].sqlname, label, len);
    }
  }
  return 1;
}

// Room of a value area declared with this length, as the value will be stored in it.
uint64_t declaredRoom(Shape s, uint16_t declared) {
  // For numbers only the short length is recognised; another declared length, 0 included, counts
  // as the full 8 or 4 bytes.
  switch (s) {
    case Shape::Float:
      return declared == 4 ? 4 : 8;
    case Shape::Integer:
    case Shape::SmallInt:
      return declared == 2 ? 2 : 4;
    default:
      return argAreaSize(s, declared);
  }
}

struct Affected {
  uint32_t first = 0, count = 0;
  bool cut = false;
  // first keeps the 1-based column of the first call, and cut stays set once set. Column 2 cut and
  // column 5 not storable give first 2, count 2, cut true, hence ZUK_AF_TRUNCATED.
  void note(uint32_t column, bool wasCut) {
    if (count++ == 0) first = column;
    cut = cut || wasCut;
  }
};

// A non-null da selects SQLDA mode, where items is not used and sqln replaces count as the limit.
int values(StatusBlock* status, const void* body, uint16_t count, AFDataItem* items, SQLDA* da) {
  Body b;
  RowBlock rb;
  bool present;
  Fault f;
  // All values are checked before the first is stored, so a malformed body changes nothing in the
  // caller's areas.
  if (!slotRowBlock(body, ZUK_AM_OFF_ROW, b, rb, present) || (present && !checkRowValues(b, rb, f)))
    return malformed(status);
  const uint32_t n = present ? rb.n : 0;
  const uint32_t limit = da != nullptr ? da->sqln : count;
  uint32_t walked = 0;
  Affected affected;
  // walked also advances on continue, so null and skipped columns count too.
  for (uint32_t i = 0; i < n && i < limit; ++i, ++walked) {
    const RowEntry e = rowEntry(b, rb, i);
    const TypeInfo ti = typeInfo(e.type);
    if (ti.shape == Shape::Unknown || ti.shape == Shape::None) continue;
    void* data = da != nullptr ? da->sqlvar[i].sqldata : items[i].pValue;
    int16_t* ind = da != nullptr ? da->sqlvar[i].sqlind : items[i].pIndicator;
    // Must be read before sqllen is overwritten below, since it is the only record of the caller's
    // room.
    const uint16_t declared = da != nullptr ? da->sqlvar[i].sqllen : items[i].usLength;
    // A column that is not nullable leaves the indicator alone. For a null value only the
    // indicator is set; data, type and length stay as the caller had them.
    if (nullable(e.type) && ind != nullptr) *ind = nullFlag(e.type) ? -1 : 0;
    if (nullFlag(e.type)) continue;
    const bool varying = ti.shape == Shape::Varying || ti.shape == Shape::VaryingGraphic;
    if (da != nullptr) {
      da->sqlvar[i].sqltype = e.type & 0x7FF;
      // A varying column keeps the caller's length, others take the column's, even when there is
      // no data area to fill.
      da->sqlvar[i].sqllen = varying ? declared : e.len;
    }
    if (data == nullptr) continue;
    const uint8_t* wire;
    uint32_t extent;
    rowValue(b, rb, e, wire, extent);  // checked above
    const HostArea area{static_cast<uint8_t*>(data), declaredRoom(ti.shape, declared),
                        e.len == 4 || declared == 4, declared == 2 || e.len == 2};
    const Put put = putValue(ti, e.type, e.len, wire, extent, area);
    if (put == Put::Done) continue;
    affected.note(i + 1, put == Put::Cut);
    // The column's length was stored above and would now overstate the area. A column of 20 cut to
    // a declared 10 goes back to sqllen 10.
    if (da != nullptr && put == Put::Cut && !varying) da->sqlvar[i].sqllen = declared;
  }
  if (da != nullptr) {
    // Unlike in describe(), this is the number of columns walked: 7 columns with sqln 5 give 5.
    da->sqld = static_cast<uint16_t>(walked);
    rewriteHeader(da);
  }
  // One warning stands for all affected columns, and the call still returns 1, so callers must
  // look at the status to notice it.
  if (affected.count != 0)
    ZukStatusSet(status, ZUK_RC_WARNING, ZUK_FLAGS_CLEARED,
                 affected.cut ? ZUK_AF_TRUNCATED : ZUK_AF_BAD_VALUE, affected.first,
                 affected.count);
  return 1;
}

}  // namespace

extern "C" {

ZUK_API int AFGetSqldaData(StatusBlock* status, const void* body, uint16_t requestType,
                           uint16_t count, void* target) {
  ZukStatusSet(status, ZUK_RC_OK, ZUK_FLAGS_CLEARED, 0, 0, 0);
  if (count == 0) return 1;
  if (body == nullptr || target == nullptr) return malformed(status);
  auto* items = static_cast<AFDataItem*>(target);
  // The first item's usWord tells the two target forms apart; in SQLDA mode its pValue points to
  // the SQLDA. The request type has no influence on plain items.
  if (items[0].usWord != ZUK_AF_SQLDA_MODE) return values(status, body, count, items, nullptr);
  auto* da = static_cast<SQLDA*>(items[0].pValue);
  if (da == nullptr) return malformed(status);
  if (requestType == kDescribe || requestType == kPrepare) return describe(status, body, da);
  if (requestType == kExecute || requestType == kFetch || requestType == kOpen)
    return values(status, body, count, nullptr, da);
  return 1;
}

}  // extern "C"
