// The SQLDA type and length of a column from its SQLite declared type, and the description of
// a result column or parameter as the server sends it. The mapping table is in the README.
#ifndef ZUKDATASRV_COLUMN_TYPES_H
#define ZUKDATASRV_COLUMN_TYPES_H

#include <cstdint>
#include <string>
#include <string_view>

namespace zds {

struct ColumnType {
  uint16_t sqltype = 448;  // even SQLDA type code
  uint16_t sqllen = 254;   // DECIMAL: precision << 8 | scale
  bool nullable = true;

  uint16_t wireType() const { return static_cast<uint16_t>(sqltype | (nullable ? 1 : 0)); }
  uint8_t precision() const { return static_cast<uint8_t>(sqllen >> 8); }
  uint8_t scale() const { return static_cast<uint8_t>(sqllen & 0xFF); }
};

struct Described {  // one described column or parameter
  std::string name;  // UTF-8
  ColumnType type;
};

// Longest values the server describes and sends.
constexpr uint16_t kMaxChar = 254;
constexpr uint16_t kMaxVarchar = 32672;
constexpr uint16_t kLongVarchar = 32700;
constexpr uint16_t kMaxBinary = 32704;
constexpr uint8_t kMaxPrecision = 31;
// Graphic lengths count double-byte characters.
constexpr uint16_t kMaxGraphic = 127;
constexpr uint16_t kMaxVargraphic = kMaxVarchar / 2;
constexpr uint16_t kLongVargraphic = kLongVarchar / 2;

// A declared type ("VARCHAR(20)", "DECIMAL(9,2)", "TEXT", ...) to its column type; an empty or
// null declaration (an expression, a column without a type) gives the default: VARCHAR(254).
ColumnType FromDeclaredType(std::string_view declared);

// The type of a result column that SQLite gives no declared type for (an expression), from
// the column's text: count(...) and length(...) give INTEGER, sum/avg/total FLOAT, numeric
// literals INTEGER or FLOAT, anything else VARCHAR(254).
ColumnType FromExpression(std::string_view expression);

// The type a parameter gets when nothing tells it: LONG VARCHAR(32700), nullable, so that
// every application type can be sent and SQLite's affinity converts the text.
ColumnType DefaultParameterType();

// The SQL name of a column type ("VARCHAR", "DECIMAL", ...), for the catalog and the recorder.
const char* TypeName(uint16_t sqltype);

}  // namespace zds

#endif
