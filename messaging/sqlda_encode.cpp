// The encoders that append a block to a host-form body from an SQLDA or SQLDA2 (descriptor
// blocks of columns and parameters, row blocks of values), and the sizes of the bodies they
// fill. Placement is computed in 32 bits and every 16-bit field is checked before it is
// written; a failed encoder leaves the body's total length and slots as they were.
#include <cstring>

#include "messaging/sql_types.h"
#include "messaging/sql_values.h"
#include "messaging/wire_bytes.h"
#include "zuk_sqlcodec.h"

namespace {

using namespace zuk::sql;
using namespace zuk::wire;

// Where a new block goes: at the total length rounded up to 4.
struct Placement {
  uint8_t* body;
  uint32_t offset;  // item offset, from body byte 4
  uint8_t* block;
};

bool place(void* body, Placement& p) {
  auto* b = static_cast<uint8_t*>(body);
  const uint64_t offset = round4(loadHost<uint32_t>(b));
  if (offset > 0xFFFFFFFFu) return false;
  p = Placement{b, static_cast<uint32_t>(offset), b + ZUK_AM_BASE + offset};
  return true;
}

// Records the block of `size` bytes in the slot and the total; false when the total would
// not fit its 32 bits.
bool commit(const Placement& p, uint32_t slot, uint64_t size) {
  const uint64_t end = uint64_t{p.offset} + size;
  if (end > 0xFFFFFFFFu) return false;
  storeHost<uint32_t>(p.body + slot, p.offset);
  storeHost<uint32_t>(p.body + ZUK_AM_TOTAL, static_cast<uint32_t>(end));
  return true;
}

// One column to encode, from either SQLDA form.
struct Column {
  uint16_t type;
  uint16_t len;
  const uint8_t* host;
  bool null;     // no bytes; the entry gets 0x2000
  bool noValue;  // no bytes; the entry gets type 0
};

Column columnOf(const SQLDA& da, uint32_t i) {
  const SQLVAR& v = da.sqlvar[i];
  const bool null = nullable(v.sqltype) && v.sqlind != nullptr && *v.sqlind < 0;
  return Column{v.sqltype, v.sqllen, static_cast<const uint8_t*>(v.sqldata), null, false};
}

Column columnOf(const SQLDA2& da, uint32_t i) {
  const SQLVAR2& v = da.sqlvar[i];
  const uint8_t* host = reinterpret_cast<const uint8_t*>(&v) + v.offset;
  const bool noValue = v.indicator == ZUK_SQLDA2_NO_VALUE;
  const bool null = !noValue && nullable(v.sqltype) && (v.indicator & ZUK_SQLDA2_NULL) != 0;
  return Column{v.sqltype, v.sqllen, host, null, noValue};
}

template <typename Da>
uint32_t encodeRow(void* body, const Da* da) {
  Placement p;
  if (body == nullptr || da == nullptr || da->sqld > da->sqln || !place(body, p)) return 0;
  const uint32_t n = da->sqld;
  const uint64_t dataOff = round4(ZUK_RB_ENTRIES + ZUK_RB_ENTRY * uint64_t{n});
  std::memset(p.block, 0, dataOff);
  uint64_t pos = dataOff, end = dataOff;
  for (uint32_t i = 0; i < n; ++i) {
    const Column c = columnOf(*da, i);
    const uint16_t type = c.noValue ? 0 : c.type;
    const TypeInfo ti = typeInfo(type);
    if (ti.shape == Shape::Unknown || pos > 0xFFFF) return 0;
    uint32_t written = 0;
    uint16_t entryLen = c.len;
    if (!c.null && ti.shape != Shape::None) {
      if (c.host == nullptr ||
          !encodeValue(ti, type, c.len, c.host, p.block + pos, written, entryLen))
        return 0;
    }
    uint8_t* e = p.block + ZUK_RB_ENTRIES + ZUK_RB_ENTRY * uint64_t{i};
    storeHost<uint16_t>(e, c.null ? static_cast<uint16_t>(type | ZUK_SQLT_NULL) : type);
    storeHost<uint16_t>(e + 2, entryLen);
    storeHost<uint16_t>(e + 4, static_cast<uint16_t>(pos));
    if (written != 0) {
      end = pos + written;
      pos = round4(end);
      std::memset(p.block + end, 0, pos - end);
    }
  }
  storeHost<uint32_t>(p.block + ZUK_RB_SIZE, static_cast<uint32_t>(end));
  storeHost<uint32_t>(p.block + ZUK_RB_DATA, static_cast<uint32_t>(dataOff));
  storeHost<uint16_t>(p.block + ZUK_RB_SQLN, da->sqln);
  storeHost<uint16_t>(p.block + ZUK_RB_SQLD, da->sqld);
  if (!commit(p, ZUK_AM_OFF_ROW, end)) return 0;
  return static_cast<uint32_t>(end);
}

// A name of at most 30 bytes as a 16-bit length and its bytes, at an even position.
uint64_t writeName(uint8_t* block, uint64_t pos, const SQLNAME& name) {
  const uint16_t len = name.length < sizeof name.data ? name.length : sizeof name.data;
  storeHost<uint16_t>(block + pos, len);
  std::memcpy(block + pos + 2, name.data, len);
  pos += 2 + len;
  if (pos & 1) block[pos++] = 0;
  return pos;
}

uint32_t encodeDesc(void* body, const SQLDA* da, uint32_t slot, bool parameters) {
  Placement p;
  if (body == nullptr || da == nullptr || !place(body, p)) return 0;
  const uint32_t n = da->sqld;
  std::memset(p.block, 0, ZUK_DB_ENTRIES);
  storeHost<uint16_t>(p.block + ZUK_DB_SQLN, da->sqln);
  storeHost<uint16_t>(p.block + ZUK_DB_SQLD, da->sqld);
  storeHost<uint32_t>(p.block + ZUK_DB_STRINGS, ZUK_DB_ENTRIES);
  if (n == 0 || n > da->sqln) {
    storeHost<uint32_t>(p.block + ZUK_DB_SIZE, ZUK_DB_ENTRIES);
    return commit(p, slot, ZUK_DB_ENTRIES) ? 1 : 0;
  }
  const uint64_t strings = ZUK_DB_ENTRIES + ZUK_DB_ENTRY * uint64_t{n};
  std::memset(p.block + ZUK_DB_ENTRIES, 0, strings - ZUK_DB_ENTRIES);
  storeHost<uint32_t>(p.block + ZUK_DB_STRINGS, static_cast<uint32_t>(strings));
  const bool labels = p.body[ZUK_AM_LABELS] == ZUK_AM_WITH_LABELS;
  uint64_t pos = strings;
  for (uint32_t i = 0; i < n; ++i) {
    const SQLVAR& v = da->sqlvar[i];
    uint8_t* e = p.block + ZUK_DB_ENTRIES + ZUK_DB_ENTRY * uint64_t{i};
    storeHost<uint16_t>(e, v.sqltype);
    storeHost<uint16_t>(e + 2, v.sqllen);
    if (parameters && v.sqldata != nullptr)
      storeHost<uint32_t>(e + 4, loadHost<uint16_t>(static_cast<const uint8_t*>(v.sqldata)));
    storeHost<uint32_t>(e + 8, static_cast<uint32_t>(pos));
    pos = writeName(p.block, pos, v.sqlname);
    // Labels sit in the entries after the columns; an SQLDA without them sends none.
    if (labels && uint32_t{n} + i < da->sqln) {
      storeHost<uint32_t>(e + 12, static_cast<uint32_t>(pos));
      pos = writeName(p.block, pos, da->sqlvar[n + i].sqlname);
    }
  }
  storeHost<uint32_t>(p.block + ZUK_DB_SIZE, static_cast<uint32_t>(pos));
  return commit(p, slot, pos) ? static_cast<uint32_t>(pos) : 0;
}

template <typename Da, typename ValueSize>
uint64_t rowBodySize(const Da* da, ValueSize valueSize) {
  if (da == nullptr || da->sqld > da->sqln) return 0;
  uint64_t size = ZUK_AM_HEADER + round4(ZUK_RB_ENTRIES + ZUK_RB_ENTRY * uint64_t{da->sqld});
  for (uint32_t i = 0; i < da->sqld; ++i) {
    const TypeInfo ti = typeInfo(da->sqlvar[i].sqltype);
    if (ti.shape == Shape::Unknown) return 0;
    size += round4(valueSize(ti, i));
  }
  return size;
}

}  // namespace

extern "C" {

ZUK_API uint32_t AmEnDescSqlda(void* body, const SQLDA* sqlda) {
  return encodeDesc(body, sqlda, ZUK_AM_OFF_DESC, false);
}

ZUK_API uint32_t AmEnParmsSqlda(void* body, const SQLDA* sqlda) {
  return encodeDesc(body, sqlda, ZUK_AM_OFF_ROW, true);
}

ZUK_API uint32_t AmEnRowSqlda(void* body, const SQLDA* sqlda) {
  return encodeRow(body, sqlda);
}

ZUK_API uint32_t Am2EnSqlda(void* body, const SQLDA2* sqlda2) {
  return encodeRow(body, sqlda2);
}

ZUK_API uint64_t SizeRowMsg(const SQLDA* sqlda) {
  return rowBodySize(sqlda, [&](const TypeInfo& ti, uint32_t i) {
    return wireDeclaredSize(ti.shape, sqlda->sqlvar[i].sqllen);
  });
}

ZUK_API uint64_t SizeSQLDA2Row(const SQLDA2* sqlda2, uint32_t declared) {
  return rowBodySize(sqlda2, [&](const TypeInfo& ti, uint32_t i) -> uint64_t {
    const Column c = columnOf(*sqlda2, i);
    if (declared != 0 || ti.shape == Shape::Float) return wireDeclaredSize(ti.shape, c.len);
    if (c.null || c.noValue) return 0;
    if (ti.shape == Shape::Varying || ti.shape == Shape::VaryingGraphic)
      return wireDeclaredSize(ti.shape, loadHost<uint16_t>(c.host));
    return wireDeclaredSize(ti.shape, c.len);
  });
}

ZUK_API uint64_t SizeDescSqlda(const SQLDA* sqlda) {
  return sqlda == nullptr ? 0 : 48ull * sqlda->sqld + 76;
}

ZUK_API uint64_t SizeDescSqldaLabels(const SQLDA* sqlda) {
  return sqlda == nullptr ? 0 : 80ull * sqlda->sqld + 76;
}

}  // extern "C"
