// Checked reading of an AmMessage body in either byte order: the slots of its header, its row
// blocks (with their entries and, where they carry values, the extent of each value) and its
// descriptor blocks (with their entries and strings). Each check compares every offset, size
// and count with the body's extent before anything is read through it; the conversions and
// all decoders of host-form bodies share these checks.
#ifndef ZUK_MESSAGING_AM_BLOCKS_H
#define ZUK_MESSAGING_AM_BLOCKS_H

#include <cstdint>

#include "messaging/wire_bytes.h"
#include "zuk_sqlcodec.h"

namespace zuk::am {

enum class Order : uint8_t { Host, Net };

inline uint16_t ld16(const uint8_t* p, Order o) {
  return o == Order::Net ? wire::loadBE16(p) : wire::loadHost<uint16_t>(p);
}
inline uint32_t ld32(const uint8_t* p, Order o) {
  return o == Order::Net ? wire::loadBE32(p) : wire::loadHost<uint32_t>(p);
}

// Where a check failed: the body offset of the field and the value found there.
struct Fault {
  uint64_t where = 0;
  uint64_t value = 0;
};

// A body: its first byte, the bytes that belong to it (total + 4) and its byte order.
struct Body {
  const uint8_t* p = nullptr;
  uint64_t extent = 0;
  Order order = Order::Host;
};

// Opens a host-form body whose total + 4 bytes the caller holds: false for a null body or a
// total below the header's.
bool openHostBody(const void* body, Body& out);

// The position in the body of the item named by a slot word: 0 when absent. False (with the
// fault) when the item would start inside the header.
bool slotPosition(const Body& b, uint32_t field, uint64_t& pos, Fault& f);

struct RowBlock {
  uint64_t pos = 0;  // body offset of the block
  uint32_t size = 0;
  uint16_t sqln = 0;
  uint16_t n = 0;
};

struct RowEntry {
  uint16_t type, len, off;
};

// A row block at pos: header inside the body, size covering header and n entries, block
// inside the body. field names the word that led here (for the fault).
bool checkRowBlock(const Body& b, uint64_t pos, uint64_t field, RowBlock& out, Fault& f);

inline RowEntry rowEntry(const Body& b, const RowBlock& rb, uint32_t i) {
  const uint8_t* e = b.p + rb.pos + ZUK_RB_ENTRIES + ZUK_RB_ENTRY * uint64_t{i};
  return RowEntry{ld16(e, b.order), ld16(e + 2, b.order), ld16(e + 4, b.order)};
}

// The bytes of one entry's value inside its block: 1 found (value null for no bytes),
// 0 outside the block, -1 a type outside the table.
int rowValue(const Body& b, const RowBlock& rb, const RowEntry& e, const uint8_t*& value,
             uint32_t& extent);

// The row block in a slot of a host-form body: true with present false when the slot is
// empty; false when the body or the block is malformed.
bool slotRowBlock(const void* body, uint32_t slot, Body& b, RowBlock& rb, bool& present);

// Every value of a block with values lies inside it (types outside the table are left to
// the decoders, which refuse them).
bool checkRowValues(const Body& b, const RowBlock& rb, Fault& f);
// The same check, keeping what it finds: when the block holds at most capacity columns and
// every type is in the table, out gets each column as AmRowValues gives it and found the
// number of columns; otherwise found is 0 (the check itself is the same either way).
bool checkRowValues(const Body& b, const RowBlock& rb, Fault& f, AmRowEntry* out, uint32_t capacity,
                    uint32_t& found);

struct DescBlock {
  uint64_t pos = 0;
  uint32_t size = 0;
  uint16_t sqln = 0;
  uint16_t n = 0;
  bool entries = false;  // false: a 16-byte block that only tells the count
};

struct DescEntry {
  uint16_t type, len;
  uint32_t attr, name, label;
};

// A descriptor block at pos, with every name and label string inside it, after its entries
// and after the string before it.
bool checkDescBlock(const Body& b, uint64_t pos, uint64_t field, DescBlock& out, Fault& f);

inline DescEntry descEntry(const Body& b, const DescBlock& db, uint32_t i) {
  const uint8_t* e = b.p + db.pos + ZUK_DB_ENTRIES + ZUK_DB_ENTRY * uint64_t{i};
  return DescEntry{ld16(e, b.order), ld16(e + 2, b.order), ld32(e + 4, b.order),
                   ld32(e + 8, b.order), ld32(e + 12, b.order)};
}

// A string of a checked descriptor block: its bytes and length (0 and null when off is 0).
inline const uint8_t* descString(const Body& b, const DescBlock& db, uint32_t off, uint16_t& len) {
  if (off == 0) {
    len = 0;
    return nullptr;
  }
  const uint8_t* s = b.p + db.pos + off;
  len = ld16(s, b.order);
  return s + 2;
}

}  // namespace zuk::am

#endif
