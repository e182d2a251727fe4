// Argument SQLDAs decoded from the argument blocks of a request, with their values in host
// form: the SQLDA form (AmArgsSqlda) and the SQLDA2 form (Am2ArgsSqlda), and their sizes.
// One layout walk serves each builder and its size. In a procedure call every value area has
// the room of the same column of the row slot's description, so output parameters have room;
// an argument longer than that room is refused, never written past it.
#include <cstring>

#include "messaging/am_blocks.h"
#include "messaging/sql_types.h"
#include "messaging/sql_values.h"
#include "messaging/wire_bytes.h"
#include "zuk_sqlcodec.h"

namespace {

using namespace zuk::am;
using namespace zuk::sql;
using namespace zuk::wire;

enum class Form : uint8_t { Sqlda, Sqlda2 };

constexpr char kEye[7] = {'S', 'Q', 'L', 'D', 'A', ' ', 0};

uint64_t atLeast4(uint64_t v) {
  return v < 4 ? 4 : v;
}

// The arguments of a body: its argument blocks and, in a procedure call, the description
// that sizes their value areas.
struct Arguments {
  Body body;
  uint64_t first = 0;  // position of the first argument block
  bool declared = false;
  RowBlock description;
};

bool openArguments(const void* p, Arguments& a) {
  Fault f;
  if (!openHostBody(p, a.body) || !slotPosition(a.body, ZUK_AM_OFF_ARGS, a.first, f) ||
      a.first == 0)
    return false;
  uint64_t row;
  if (!slotPosition(a.body, ZUK_AM_OFF_ROW, row, f)) return false;
  if (a.body.p[ZUK_AM_OPTION] == ZUK_AM_OPTION_CALL && row != 0) {
    if (!checkRowBlock(a.body, row, ZUK_AM_OFF_ROW, a.description, f)) return false;
    a.declared = true;
  }
  return true;
}

// Lays out one argument block in the given form at out (nullptr: measures; sizing then
// counts a null SQLDA-form value at the room of its type, so the size is an upper bound).
// Returns the bytes used, 0 when the block cannot be decoded.
uint64_t layoutBlock(const Arguments& a, const RowBlock& rb, Form form, uint8_t* out) {
  const Body& b = a.body;
  const uint32_t n = rb.n;
  const uint64_t entrySize = form == Form::Sqlda ? ZUK_SQLVAR_SIZE : ZUK_SQLVAR2_SIZE;
  uint64_t position = ZUK_SQLDA_HEADER + entrySize * n;
  for (uint32_t i = 0; i < n; ++i) {
    const RowEntry e = rowEntry(b, rb, i);
    const TypeInfo ti = typeInfo(e.type);
    if (ti.shape == Shape::Unknown) return 0;
    const bool null = nullFlag(e.type);
    const uint64_t own = round4(argAreaSize(ti.shape, e.len));
    uint64_t area;
    if (a.declared) {
      if (i >= a.description.n) return 0;
      const RowEntry d = rowEntry(b, a.description, i);
      const TypeInfo dti = typeInfo(d.type);
      if (dti.shape == Shape::Unknown) return 0;
      area = atLeast4(round4(argAreaSize(dti.shape, d.len)));
    } else if (null) {
      area = form == Form::Sqlda2 ? 0 : (out == nullptr ? atLeast4(own) : 4);
    } else {
      area = own;
    }
    const uint64_t indicator = position;
    if (nullable(e.type)) position += 4;
    const uint64_t valuePos = position;
    position += area;
    if (out == nullptr) continue;

    if (!null && ti.shape != Shape::None) {
      const uint8_t* wire;
      uint32_t extent;
      if (rowValue(b, rb, e, wire, extent) != 1) return 0;
      const HostArea target{out + valuePos, area, e.len == 4, ti.shape == Shape::SmallInt};
      if (putValue(ti, e.type, e.len, wire, extent, target) != Put::Done) return 0;
    }
    const uint16_t base = baseOf(e.type);
    const bool grows = base == ZUK_SQLT_VARCHAR || base == ZUK_SQLT_LONGVARCHAR ||
                       base == ZUK_SQLT_VARGRAPHIC || base == ZUK_SQLT_LONGVARGRAPHIC;
    const auto type = static_cast<uint16_t>(e.type & 0x7FF);
    const auto len = static_cast<uint16_t>(e.len + (grows ? 2 : 0));
    if (form == Form::Sqlda) {
      SQLVAR& v = reinterpret_cast<SQLDA*>(out)->sqlvar[i];
      std::memset(&v, 0, sizeof v);
      v.sqltype = type;
      v.sqllen = len;
      v.sqldata = out + valuePos;
      if (nullable(e.type)) {
        v.sqlind = reinterpret_cast<int16_t*>(out + indicator);
        storeHost<int32_t>(out + indicator, 0);
        storeHost<int16_t>(out + indicator, null ? -1 : 0);
      }
    } else {
      const uint64_t entryPos = ZUK_SQLDA_HEADER + ZUK_SQLVAR2_SIZE * uint64_t{i};
      SQLVAR2 v{type, len, 0, static_cast<int64_t>(valuePos - entryPos),
                null ? uint64_t{ZUK_SQLDA2_NULL} : 0};
      std::memcpy(out + entryPos, &v, sizeof v);
    }
  }
  // An SQLDA2-form area is followed by the next one: keep each on an 8-byte boundary.
  if (form == Form::Sqlda2) position = (position + 7) & ~uint64_t{7};
  if (out != nullptr) {
    std::memcpy(out, kEye, sizeof kEye);
    const auto size = static_cast<int32_t>(form == Form::Sqlda ? ZUK_SQLDA_SIZE(n) : position);
    std::memcpy(out + offsetof(SQLDA, sqldabc), &size, sizeof size);
    const auto count = static_cast<uint16_t>(n);
    std::memcpy(out + offsetof(SQLDA, sqln), &count, sizeof count);
    std::memcpy(out + offsetof(SQLDA, sqld), &count, sizeof count);
  }
  return position;
}

// Walks count argument blocks; each area is laid out at out + the sizes before it (or only
// measured). Returns the sum, 0 when any block fails.
uint64_t layoutBlocks(const void* body, uint32_t count, Form form, uint8_t* out) {
  Arguments a;
  if (count == 0 || !openArguments(body, a)) return 0;
  uint64_t pos = a.first, field = ZUK_AM_OFF_ARGS, sum = 0;
  for (uint32_t k = 0; k < count; ++k) {
    RowBlock rb;
    Fault f;
    if (!checkRowBlock(a.body, pos, field, rb, f)) return 0;
    const uint64_t used = layoutBlock(a, rb, form, out != nullptr ? out + sum : nullptr);
    if (used == 0) return 0;
    sum += used;
    field = pos;
    pos += rb.size;
  }
  return sum;
}

}  // namespace

extern "C" {

ZUK_API uint64_t AmArgsSqlda(const void* body, SQLDA* sqlda) {
  if (sqlda == nullptr) return 0;
  return layoutBlocks(body, 1, Form::Sqlda, reinterpret_cast<uint8_t*>(sqlda));
}

ZUK_API int Am2ArgsSqlda(const void* body, void* areas, uint32_t count) {
  if (areas == nullptr) return 0;
  return layoutBlocks(body, count, Form::Sqlda2, static_cast<uint8_t*>(areas)) != 0 ? 1 : 0;
}

ZUK_API uint64_t SizeArgsSqlda(const void* body, uint32_t count) {
  return layoutBlocks(body, count, Form::Sqlda, nullptr);
}

ZUK_API uint64_t Size2ArgsSqlda(const void* body, uint32_t count) {
  return layoutBlocks(body, count, Form::Sqlda2, nullptr);
}

}  // extern "C"
