// The SQL type table in one place: for each type code its shape (how its value is laid out
// on the wire and in a host SQLDA) and whether its bytes are character data. Every encoder,
// decoder and size function asks these functions, so that a size always agrees with the
// builder that uses it.
#ifndef ZUK_MESSAGING_SQL_TYPES_H
#define ZUK_MESSAGING_SQL_TYPES_H

#include <cstdint>

#include "zuk_sqlcodec.h"

namespace zuk::sql {

enum class Shape : uint8_t {
  Unknown,         // outside the table
  None,            // type 0: a column without a value
  Fixed,           // len bytes
  Varying,         // wire: len bytes; host: 16-bit length, bytes
  FixedGraphic,    // 2 * len bytes
  VaryingGraphic,  // wire: 2 * len bytes; host: 16-bit length n, 2 * n bytes
  Float,           // wire: float text; host: float (len 4) or double
  Packed,          // (precision + 2) / 2 bytes, precision the high byte of len
  Integer,         // wire: 4 bytes big-endian; host: 32-bit
  SmallInt         // wire: 4 bytes big-endian, sign-extended; host: 16-bit
};

struct TypeInfo {
  Shape shape;
  bool text;  // character data: translated unless the entry has the binary flag
};

inline uint16_t baseOf(uint16_t type) {
  return type & ZUK_SQLT_BASE_MASK;
}
inline bool nullable(uint16_t type) {
  return (type & ZUK_SQLT_NULLABLE) != 0;
}
inline bool nullFlag(uint16_t type) {
  return (type & ZUK_SQLT_NULL) != 0;
}
inline bool binaryFlag(uint16_t type) {
  return (type & ZUK_SQLT_BIN) != 0;
}
inline uint64_t round4(uint64_t v) {
  return (v + 3) & ~uint64_t{3};
}
inline uint32_t packedBytes(uint16_t len) {
  return ((static_cast<uint32_t>(len) >> 8) + 2) / 2;
}

inline TypeInfo typeInfo(uint16_t type) {
  switch (baseOf(type)) {
    case 0:
      return {Shape::None, false};
    case ZUK_SQLT_DATE:
    case ZUK_SQLT_TIME:
    case ZUK_SQLT_TIMESTAMP:
    case ZUK_SQLT_CHAR:
    case ZUK_SQLT_CSTRING:
      return {Shape::Fixed, true};
    case ZUK_SQLT_VARCHAR:
    case ZUK_SQLT_LONGVARCHAR:
      return {Shape::Varying, true};
    case ZUK_SQLT_VARGRAPHIC:
    case ZUK_SQLT_LONGVARGRAPHIC:
      return {Shape::VaryingGraphic, false};
    case ZUK_SQLT_GRAPHIC:
      return {Shape::FixedGraphic, false};
    case ZUK_SQLT_FLOAT:
      return {Shape::Float, false};
    case ZUK_SQLT_DECIMAL:
      return {Shape::Packed, false};
    case ZUK_SQLT_NUMCHAR:
      return {Shape::Packed, true};
    case ZUK_SQLT_INTEGER:
      return {Shape::Integer, false};
    case ZUK_SQLT_SMALLINT:
      return {Shape::SmallInt, false};
    case ZUK_SQLT_VARBINARY:
      return {Shape::Varying, false};
    case ZUK_SQLT_BINARY:
      return {Shape::Fixed, false};
    default:
      return {Shape::Unknown, false};
  }
}

// Whether the bytes of a value of this entry type are translated between the tables.
inline bool translated(const TypeInfo& ti, uint16_t type) {
  return ti.text && !binaryFlag(type);
}

// Bytes of a value on the wire at its declared length (the body size of a row).
inline uint64_t wireDeclaredSize(Shape s, uint16_t len) {
  switch (s) {
    case Shape::Fixed:
    case Shape::Varying:
      return len;
    case Shape::FixedGraphic:
    case Shape::VaryingGraphic:
      return 2ull * len;
    case Shape::Float:
      return ZUK_FLOAT_TEXT_MAX;
    case Shape::Packed:
      return packedBytes(len);
    case Shape::Integer:
    case Shape::SmallInt:
      return 4;
    default:
      return 0;
  }
}

// Value area of a column in a result SQLDA shaped from a row entry: room for the driver to
// unpack and convert the value into. INTEGER and SMALLINT get the 2 or 4 bytes the driver
// stores, whatever length the entry carries.
inline uint64_t resultAreaSize(Shape s, uint16_t len) {
  switch (s) {
    case Shape::Fixed:
      return len;
    case Shape::Varying:
      return len + 2ull;
    case Shape::VaryingGraphic:
      return (len + 2ull) * 2;
    case Shape::FixedGraphic:
      return (len + 1ull) * 2;
    case Shape::Float:
      return 8;
    case Shape::Packed:
      return packedBytes(len);
    case Shape::Integer:
    case Shape::SmallInt:
      return len == 2 ? 2 : (len > 4 ? len : 4);
    default:
      return 0;
  }
}

// Value area of an argument decoded into host form: exactly what the decoder stores.
inline uint64_t argAreaSize(Shape s, uint16_t len) {
  switch (s) {
    case Shape::Fixed:
      return len;
    case Shape::Varying:
      return len + 2ull;
    case Shape::VaryingGraphic:
      return (len + 1ull) * 2;
    case Shape::FixedGraphic:
      return 2ull * len;
    case Shape::Float:
      return 8;
    case Shape::Packed:
      return packedBytes(len);
    case Shape::Integer:
      return 4;
    case Shape::SmallInt:
      return 2;
    default:
      return 0;
  }
}

}  // namespace zuk::sql

#endif
