// The checks behind every reading of an AmMessage body: slots, row blocks and their values,
// descriptor blocks and their strings. Arithmetic is 64-bit, so no offset, size or count of
// a received body can wrap past the bytes it is compared with.
#include "messaging/am_blocks.h"

#include <cstring>

#include "messaging/sql_types.h"

namespace zuk::am {

namespace {

bool fail(Fault& f, uint64_t where, uint64_t value) {
  f.where = where;
  f.value = value;
  return false;
}

// Bytes of a value in a row block, by its type: -1 outside the table. A float text runs to
// its zero byte, which must come within the 128 bytes that a float text may take.
int64_t valueExtent(uint16_t type, uint16_t len, const uint8_t* v, uint64_t avail) {
  const sql::TypeInfo ti = sql::typeInfo(type);
  if (ti.shape == sql::Shape::Unknown) return -1;
  if (ti.shape != sql::Shape::Float)
    return static_cast<int64_t>(sql::wireDeclaredSize(ti.shape, len));
  const uint64_t room = avail < 128 ? avail : 128;
  const void* zero = std::memchr(v, 0, room);
  if (zero == nullptr) return static_cast<int64_t>(avail) + 1;  // never inside the block
  return static_cast<const uint8_t*>(zero) - v + 1;
}

}  // namespace

bool openHostBody(const void* body, Body& out) {
  if (body == nullptr) return false;
  const auto* p = static_cast<const uint8_t*>(body);
  const uint32_t total = wire::loadHost<uint32_t>(p);
  if (total < ZUK_AM_HEADER_TOTAL) return false;
  out = Body{p, uint64_t{total} + 4, Order::Host};
  return true;
}

bool slotPosition(const Body& b, uint32_t field, uint64_t& pos, Fault& f) {
  const uint32_t rel = ld32(b.p + field, b.order);
  if (rel == 0) {
    pos = 0;
    return true;
  }
  if (rel < ZUK_AM_HEADER - ZUK_AM_BASE) return fail(f, field, rel);
  pos = uint64_t{rel} + ZUK_AM_BASE;
  return true;
}

bool checkRowBlock(const Body& b, uint64_t pos, uint64_t field, RowBlock& out, Fault& f) {
  if (pos + ZUK_RB_ENTRIES > b.extent) return fail(f, field, pos - ZUK_AM_BASE);
  const uint8_t* p = b.p + pos;
  out.pos = pos;
  out.size = ld32(p + ZUK_RB_SIZE, b.order);
  out.sqln = ld16(p + ZUK_RB_SQLN, b.order);
  out.n = ld16(p + ZUK_RB_SQLD, b.order);
  if (uint64_t{ZUK_RB_ENTRIES} + uint64_t{ZUK_RB_ENTRY} * out.n > out.size)
    return fail(f, pos + ZUK_RB_SQLD, out.n);
  if (pos + out.size > b.extent) return fail(f, pos + ZUK_RB_SIZE, out.size);
  return true;
}

int rowValue(const Body& b, const RowBlock& rb, const RowEntry& e, const uint8_t*& value,
             uint32_t& extent) {
  value = nullptr;
  extent = 0;
  if (sql::nullFlag(e.type)) return 1;
  const sql::TypeInfo ti = sql::typeInfo(e.type);
  if (ti.shape == sql::Shape::Unknown) return -1;
  // A value of no bytes may stand at any offset (the encoder gives it the next aligned one).
  if (ti.shape != sql::Shape::Float && sql::wireDeclaredSize(ti.shape, e.len) == 0) return 1;
  if (e.off > rb.size) return 0;
  const uint8_t* v = b.p + rb.pos + e.off;
  const int64_t x = valueExtent(e.type, e.len, v, rb.size - e.off);
  if (static_cast<uint64_t>(x) > rb.size - e.off) return 0;
  extent = static_cast<uint32_t>(x);
  value = extent != 0 ? v : nullptr;
  return 1;
}

bool slotRowBlock(const void* body, uint32_t slot, Body& b, RowBlock& rb, bool& present) {
  present = false;
  Fault f;
  uint64_t pos;
  if (!openHostBody(body, b) || !slotPosition(b, slot, pos, f)) return false;
  if (pos == 0) return true;
  present = true;
  return checkRowBlock(b, pos, slot, rb, f);
}

bool checkRowValues(const Body& b, const RowBlock& rb, Fault& f) {
  uint32_t found;
  return checkRowValues(b, rb, f, nullptr, 0, found);
}

bool checkRowValues(const Body& b, const RowBlock& rb, Fault& f, AmRowEntry* out, uint32_t capacity,
                    uint32_t& found) {
  bool keep = out != nullptr && rb.n <= capacity;
  found = 0;
  for (uint32_t i = 0; i < rb.n; ++i) {
    const RowEntry e = rowEntry(b, rb, i);
    const uint8_t* v;
    uint32_t extent;
    const int rc = rowValue(b, rb, e, v, extent);
    if (rc == 0) return fail(f, rb.pos + ZUK_RB_ENTRIES + ZUK_RB_ENTRY * uint64_t{i} + 4, e.off);
    if (rc != 1) keep = false;
    if (keep) out[i] = AmRowEntry{e.type, e.len, extent, v};
  }
  if (keep) found = rb.n;
  return true;
}

bool checkDescBlock(const Body& b, uint64_t pos, uint64_t field, DescBlock& out, Fault& f) {
  if (pos + ZUK_DB_ENTRIES > b.extent) return fail(f, field, pos - ZUK_AM_BASE);
  const uint8_t* p = b.p + pos;
  out.pos = pos;
  out.size = ld32(p + ZUK_DB_SIZE, b.order);
  out.sqln = ld16(p + ZUK_DB_SQLN, b.order);
  out.n = ld16(p + ZUK_DB_SQLD, b.order);
  const uint64_t entriesEnd = uint64_t{ZUK_DB_ENTRIES} + uint64_t{ZUK_DB_ENTRY} * out.n;
  if (out.size < ZUK_DB_ENTRIES) return fail(f, pos + ZUK_DB_SIZE, out.size);
  out.entries = out.n != 0 && entriesEnd <= out.size;
  if (out.n != 0 && !out.entries && out.size != ZUK_DB_ENTRIES)
    return fail(f, pos + ZUK_DB_SQLD, out.n);
  if (pos + out.size > b.extent) return fail(f, pos + ZUK_DB_SIZE, out.size);
  if (!out.entries) return true;
  // The strings follow the entries one after another, in the order of the entries (name,
  // then label): none overlaps another, so converting one never changes the next.
  uint64_t free = entriesEnd;
  for (uint32_t i = 0; i < out.n; ++i) {
    const DescEntry e = descEntry(b, out, i);
    const uint64_t at = pos + ZUK_DB_ENTRIES + ZUK_DB_ENTRY * uint64_t{i};
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t off = k == 0 ? e.name : e.label;
      if (off == 0) continue;
      if (off < free || uint64_t{off} + 2 > out.size) return fail(f, at + 8 + 4 * k, off);
      const uint16_t len = ld16(p + off, b.order);
      free = uint64_t{off} + 2 + len;
      if (free > out.size) return fail(f, pos + off, len);
    }
  }
  return true;
}

}  // namespace zuk::am
