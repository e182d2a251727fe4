// One column value between its host form (in an SQLDA's value area) and its wire form (in a
// row or argument block), by the type table: the only place that knows how each type's
// value is written and read.
#ifndef ZUK_MESSAGING_SQL_VALUES_H
#define ZUK_MESSAGING_SQL_VALUES_H

#include <cstdint>

#include "messaging/sql_types.h"

namespace zuk::sql {

// Writes the wire form of a host value of entry type `type` and declared length `len` at out
// (room: wireDeclaredSize of the shape). Returns the bytes written and sets the entry's
// length (the value's own length for the varying types); false when a varying value is
// longer than len.
bool encodeValue(const TypeInfo& ti, uint16_t type, uint16_t len, const uint8_t* host, uint8_t* out,
                 uint32_t& written, uint16_t& entryLen);

// Where a decoded value goes: its area, the room there, and how numbers are stored.
struct HostArea {
  uint8_t* p;
  uint64_t room;
  bool single;   // FLOAT stored as a 4-byte float
  bool small16;  // INTEGER or SMALLINT stored as its low 16 bits
};

enum class Put : uint8_t {
  Done,  // the whole value is stored
  Cut,   // stored up to the room; bytes are missing
  Skip   // nothing stored: the value does not fit or does not parse
};

// Stores the wire value (extent bytes, from a checked block) in host form.
Put putValue(const TypeInfo& ti, uint16_t type, uint16_t len, const uint8_t* wire, uint32_t extent,
             const HostArea& area);

}  // namespace zuk::sql

#endif
