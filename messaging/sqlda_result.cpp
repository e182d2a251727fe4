// Result SQLDAs shaped from the row block of a reply: types, lengths and value areas laid out
// after the entries (no value is copied; the driver unpacks into them), the SQLDA2 form, and
// their sizes. One layout function serves both the builder and its size, so the storage a
// size function asks for is exactly what the builder uses.
#include <cstring>

#include "messaging/am_blocks.h"
#include "messaging/sql_types.h"
#include "messaging/wire_bytes.h"
#include "zuk_sqlcodec.h"

namespace {

using namespace zuk::am;
using namespace zuk::sql;

constexpr char kEye[7] = {'S', 'Q', 'L', 'D', 'A', ' ', 0};

// Lays out the result SQLDA of the body's row block into out (nullptr: only measures).
// Returns the bytes used, 0 for a malformed body or a type outside the table (type 0 only
// with procedure calls allowed).
uint64_t shapeResult(const void* body, SQLDA* out, bool call) {
  Body b;
  RowBlock rb;
  bool present;
  if (!slotRowBlock(body, ZUK_AM_OFF_ROW, b, rb, present)) return 0;
  const uint32_t n = present ? rb.n : 0;
  uint64_t position = ZUK_SQLDA_SIZE(n);
  auto* base = reinterpret_cast<uint8_t*>(out);
  if (out != nullptr) {
    std::memcpy(out->sqldaid, kEye, sizeof kEye);
    out->sqldabc = static_cast<int32_t>(ZUK_SQLDA_SIZE(n));
    out->sqln = out->sqld = static_cast<uint16_t>(n);
  }
  for (uint32_t i = 0; i < n; ++i) {
    const RowEntry e = rowEntry(b, rb, i);
    const TypeInfo ti = typeInfo(e.type);
    if (ti.shape == Shape::Unknown || (ti.shape == Shape::None && !call)) return 0;
    SQLVAR* v = out != nullptr ? &out->sqlvar[i] : nullptr;
    if (v != nullptr) {
      v->sqltype = e.type;
      v->sqllen = e.len;
      v->sqlind = nullptr;
    }
    if (nullable(e.type)) {
      if (v != nullptr) v->sqlind = reinterpret_cast<int16_t*>(base + position);
      position += 4;
    }
    if (v != nullptr) v->sqldata = base + position;
    position += round4(resultAreaSize(ti.shape, e.len));
  }
  return position;
}

uint64_t shapeResult2(const void* body, SQLDA2* out) {
  Body b;
  RowBlock rb;
  bool present;
  if (!slotRowBlock(body, ZUK_AM_OFF_ROW, b, rb, present)) return 0;
  const uint32_t n = present ? rb.n : 0;
  if (out != nullptr) {
    std::memcpy(out->sqldaid, "SQLDA2", 7);
    out->sqldabc = static_cast<int32_t>(ZUK_SQLDA2_SIZE(n));
    out->sqln = out->sqld = static_cast<uint16_t>(n);
    for (uint32_t i = 0; i < n; ++i) {
      const RowEntry e = rowEntry(b, rb, i);
      out->sqlvar[i] = SQLVAR2{e.type, e.len, 0, 0, 0};
    }
  }
  return ZUK_SQLDA2_SIZE(n);
}

// Entries first to first + count - 1 of the body's row block: 1, or 0 when the block is
// missing or unsound, holds fewer entries, or one of the values is not where its entry says.
int rowEntries(const void* body, uint64_t first, uint64_t count, AmRowEntry* out) {
  Body b;
  RowBlock rb;
  bool present;
  if (out == nullptr || !slotRowBlock(body, ZUK_AM_OFF_ROW, b, rb, present) || !present ||
      first + count > rb.n)
    return 0;
  for (uint64_t i = 0; i < count; ++i) {
    const RowEntry e = rowEntry(b, rb, static_cast<uint32_t>(first + i));
    const uint8_t* value;
    uint32_t extent;
    if (rowValue(b, rb, e, value, extent) != 1) return 0;
    out[i] = AmRowEntry{e.type, e.len, extent, value};
  }
  return 1;
}

}  // namespace

extern "C" {

ZUK_API uint64_t AmRsltSqlda(const void* body, SQLDA* sqlda) {
  return sqlda == nullptr ? 0 : shapeResult(body, sqlda, false);
}

ZUK_API uint64_t AmCallRsltSqlda(const void* body, SQLDA* sqlda) {
  return sqlda == nullptr ? 0 : shapeResult(body, sqlda, true);
}

ZUK_API uint64_t SizeRsltSqlda(const void* body) {
  return shapeResult(body, nullptr, false);
}

ZUK_API uint64_t SizeCallRsltSqlda(const void* body) {
  return shapeResult(body, nullptr, true);
}

ZUK_API uint64_t Am2RsltSqlda(const void* body, SQLDA2* sqlda2) {
  return sqlda2 == nullptr ? 0 : shapeResult2(body, sqlda2);
}

ZUK_API uint64_t Size2RsltSqlda(const void* body) {
  return shapeResult2(body, nullptr);
}

ZUK_API int AmRowValue(const void* body, uint32_t column, AmRowEntry* out) {
  return rowEntries(body, column, 1, out);
}

ZUK_API int AmRowValues(const void* body, uint32_t count, AmRowEntry* out) {
  return rowEntries(body, 0, count, out);
}

}  // extern "C"
