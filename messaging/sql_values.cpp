// Column values between host form and wire form. Character data goes through the fixed
// host/network tables unless the entry carries the binary flag; integers travel as 4 bytes
// big-endian (SMALLINT sign-extended); floats as their text; packed decimals unchanged.
// Host varying values are a 16-bit host-order length and the bytes; on the wire the entry's
// length is the value's length and the bytes follow with no length word.
#include "messaging/sql_values.h"

#include <cstring>

#include "messaging/float_text.h"
#include "messaging/wire_bytes.h"
#include "zuk_xlate.h"

namespace zuk::sql {

namespace {

// Narrowing n to 32 bits loses nothing: callers pass at most a 32-bit extent or twice a 16-bit
// length.
void moveBytes(bool translate, bool toNet, uint8_t* dst, const uint8_t* src, uint64_t n) {
  if (n == 0) return;
  if (!translate) {
    std::memcpy(dst, src, n);
  } else if (toNet) {
    A1xHtoN(dst, src, static_cast<uint32_t>(n));
  } else {
    A1xNtoH(dst, src, static_cast<uint32_t>(n));
  }
}

}  // namespace

bool encodeValue(const TypeInfo& ti, uint16_t type, uint16_t len, const uint8_t* host, uint8_t* out,
                 uint32_t& written, uint16_t& entryLen) {
  const bool tr = translated(ti, type);
  // Only the varying shapes replace this. The others keep the declared length, which for a float
  // also tells the 4-byte host form from the 8-byte one.
  entryLen = len;
  written = 0;
  switch (ti.shape) {
    case Shape::Fixed:
      moveBytes(tr, true, out, host, len);
      written = len;
      return true;
    case Shape::Varying:
    case Shape::VaryingGraphic: {
      const uint16_t n = wire::loadHost<uint16_t>(host);
      // The caller's room follows the declared length, so a longer value is refused before
      // anything is written. With len 10, a length word of 4 sends 4 bytes for Varying and 8 for
      // VaryingGraphic; the entry length becomes 4 in both cases.
      if (n > len) return false;
      const uint32_t bytes = ti.shape == Shape::Varying ? n : 2u * n;
      moveBytes(tr, true, out, host + 2, bytes);
      entryLen = n;
      written = bytes;
      return true;
    }
    case Shape::FixedGraphic:
      std::memcpy(out, host, 2u * len);
      written = 2u * len;
      return true;
    case Shape::Float: {
      double v;
      if (len == 4) {
        v = wire::loadHost<float>(host);
      } else {
        v = wire::loadHost<double>(host);
      }
      written = floatToWire(out, v);
      return true;
    }
    case Shape::Packed:
      // The precision is the high byte of len: 0x0502 means precision 5 and (5 + 2) / 2 = 3 bytes.
      written = packedBytes(len);
      moveBytes(tr, true, out, host, written);
      return true;
    case Shape::Integer:
      wire::storeBE32(out, wire::loadHost<uint32_t>(host));
      written = 4;
      return true;
    case Shape::SmallInt: {
      // Widening through a signed type spreads the sign: -2 is sent as FF FF FF FE.
      const int32_t v = wire::loadHost<int16_t>(host);
      wire::storeBE32(out, static_cast<uint32_t>(v));
      written = 4;
      return true;
    }
    case Shape::None:
      return true;
    case Shape::Unknown:
      break;
  }
  return false;
}

Put putValue(const TypeInfo& ti, uint16_t type, uint16_t len, const uint8_t* wire, uint32_t extent,
             const HostArea& area) {
  const bool tr = translated(ti, type);
  switch (ti.shape) {
    case Shape::Fixed:
    case Shape::FixedGraphic: {
      // An extent of 12 with a room of 8 stores 8 bytes and returns Cut.
      const uint64_t n = extent < area.room ? extent : area.room;
      moveBytes(tr, false, area.p, wire, n);
      return n < extent ? Put::Cut : Put::Done;
    }
    case Shape::Varying:
    case Shape::VaryingGraphic: {
      if (area.room < 2) return Put::Skip;
      const uint32_t unit = ti.shape == Shape::Varying ? 1 : 2;
      // Room is counted in whole units after the length word: a VaryingGraphic value of length 5
      // with 9 bytes of room stores (9 - 2) / 2 = 3 units, writes 3 as its length and returns Cut.
      // The wire must hold len units, as extent is not consulted here.
      const uint64_t fit = (area.room - 2) / unit;
      const uint16_t n = static_cast<uint16_t>(len < fit ? len : fit);
      wire::storeHost<uint16_t>(area.p, n);
      moveBytes(tr, false, area.p + 2, wire, uint64_t{n} * unit);
      return n < len ? Put::Cut : Put::Done;
    }
    case Shape::Float: {
      double v;
      if (!floatFromWire(wire, extent, v)) return Put::Skip;
      if (area.single) {
        if (area.room < 4) return Put::Skip;
        wire::storeHost<float>(area.p, static_cast<float>(v));
      } else {
        if (area.room < 8) return Put::Skip;
        wire::storeHost<double>(area.p, v);
      }
      return Put::Done;
    }
    case Shape::Packed:
      // A packed value is stored whole or not at all, because its last bytes carry the lowest
      // digits and the sign; cutting them would leave a different number.
      if (extent > area.room) return Put::Skip;
      moveBytes(tr, false, area.p, wire, extent);
      return Put::Done;
    case Shape::Integer:
    case Shape::SmallInt: {
      const auto v = static_cast<int32_t>(wire::loadBE32(wire));
      // Keeping the low 16 bits undoes the sign extension of a SMALLINT. An INTEGER outside that
      // range loses its high half and still returns Done: 70000 is stored as 4464.
      if (area.small16) {
        if (area.room < 2) return Put::Skip;
        wire::storeHost<int16_t>(area.p, static_cast<int16_t>(v));
      } else {
        if (area.room < 4) return Put::Skip;
        wire::storeHost<int32_t>(area.p, v);
      }
      return Put::Done;
    }
    case Shape::None:
      return Put::Done;
    case Shape::Unknown:
      break;
  }
  return Put::Skip;
}

}  // namespace zuk::sql
