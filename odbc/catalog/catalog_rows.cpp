// Catalog row rewriting. Values of the row are read by the types the row SQLDA gives them
// (the server's own types), whatever types the function declared for its result: an INTEGER
// the server sent is read as 32 bits even where the function declared SMALLINT. The type
// mapping of SQLColumns, SQLProcedureColumns and SQLSpecialColumns is worked out afresh from
// the row's TYPE_NAME and COLUMN_SIZE for every column delivered, so nothing of one delivery
// is kept for the next.
#include "odbc/catalog/catalog_rows.h"

#include <cstring>
#include <string>

namespace zuk::odbc {

namespace {

// Turns the rows that the catalog queries fetch into the columns ODBC prescribes.
// ReplaceCatalogResultTypes overwrites the described types of the result once they are in its
// SQLDA; RewriteCatalogValue then handles one column of one row at a time and leaves in a
// CatalogValue either a pointer to the row's entry, a value of its own or NULL. Several columns
// are worked out from other columns of the same row, such as a marker letter or the type name, so
// the whole row must be present at each call. A value may point into the row and must be used
// while that row is still in place.
struct Declared {
  uint16_t type;  // with the nullable bit when nullable
  uint16_t length;
};

// An odd type is the nullable form of the even one below it, as in 449 and 448.
constexpr Declared V128n{449, 128}, V128{448, 128}, V254n{449, 254}, V3{448, 3}, C1n{453, 1},
    S{500, 2}, Sn{501, 2}, I{496, 4}, In{497, 4};
constexpr Declared kKeep{0, 0};  // as the server describes it

// These lists follow the select lists in catalog_queries.cpp position by position, and their
// lengths serve as the column counts. A column added to a query needs an entry at the same place
// here.
constexpr Declared kTables[] = {V128n, V128n, V128n, V128n, kKeep};
constexpr Declared kColumns[] = {V128n, V128n, V128, V128, S, V128, In, In, Sn,
                                 Sn,    S,     V254n, V254n, S, Sn, In, I, V254n};
constexpr Declared kProcedures[] = {V128n, V128n, V128, I, In, I, V254n, Sn};
constexpr Declared kProcedureColumns[] = {V128n, V128n, V128, V128, S, S, V128, In, In, Sn,
                                          Sn,    S,     V254n, V254n, S, Sn, In, I, V254n};
constexpr Declared kPrivileges[] = {V128n, V128n, V128, V128n, V128, V128, V3};
constexpr Declared kSpecialColumns[] = {Sn, V128, S, V128, I, I, Sn, Sn};
constexpr Declared kStatistics[] = {V128n, V128n, V128, Sn, V128n, V128n, S,
                                    Sn,    V128n, C1n,  In, In,    V128n};
constexpr Declared kPrimaryKeys[] = {V128n, V128n, V128, V128, S, V128n};
constexpr Declared kTypeInfo[] = {V128, S, In, V128n, V128n, V128n, S, S, S, Sn,
                                  S,    Sn, V128n, In, In,  S,     Sn, Sn, Sn};

struct DeclaredList {
  const Declared* types;
  size_t count;
};

// The count comes from the array's type, so it cannot drift from the list when entries are added.
template <size_t N>
constexpr DeclaredList list(const Declared (&a)[N]) {
  return {a, N};
}

// The numbers are the CatalogFlag values. 12 and 13, the schema and table-type enumerations,
// select the same five columns as the tables query and share its list. An unknown flag gives a
// count of 0, which the callers take as "not a catalog result".
DeclaredList declaredOf(uint8_t flag) {
  switch (flag) {
    case 1:
    case 12:
    case 13: return list(kTables);
    case 2: return list(kColumns);
    case 3: return list(kProcedures);
    case 4: return list(kProcedureColumns);
    case 5: return list(kPrivileges);
    case 7: return list(kSpecialColumns);
    case 8: return list(kStatistics);
    case 9: return list(kPrimaryKeys);
    case 11: return list(kTypeInfo);
    default: return {nullptr, 0};
  }
}

// Drops the nullable bit, so both forms of a type reach the same case in the switches.
uint16_t baseOf(uint16_t type) {
  return type & ZUK_SQLT_BASE_MASK;
}

// Column `column` (from 1) of a sound row; null when there is none.
const SQLVAR* entryOf(const SQLDA* row, uint16_t column) {
  // A row that claims more columns in use than it has entries for is treated as having none, so no
  // index runs past the array. The null test has to come first.
  if (row == nullptr || column == 0 || row->sqld > row->sqln || column > row->sqld) return nullptr;
  return &row->sqlvar[column - 1];
}

// A missing entry counts as null here. A null indicator pointer means the column has no indicator,
// so the data pointer alone decides.
bool isNull(const SQLVAR* v) {
  return v == nullptr || v->sqldata == nullptr || (v->sqlind != nullptr && *v->sqlind < 0);
}

// The bytes of a character value: CHAR (and the fixed text types) and the varying ones, whose
// length word is never taken beyond the area's length.
bool textOf(const SQLVAR* v, const char*& p, size_t& n) {
  // p and n are set only when the result is true, and p points into the row; nothing is copied.
  if (isNull(v)) return false;
  switch (baseOf(v->sqltype)) {
    case ZUK_SQLT_CHAR:
    case ZUK_SQLT_CSTRING:
    case ZUK_SQLT_DATE:
    case ZUK_SQLT_TIME:
    case ZUK_SQLT_TIMESTAMP:
      p = static_cast<const char*>(v->sqldata);
      n = v->sqllen;
      if (baseOf(v->sqltype) == ZUK_SQLT_CSTRING) n = strnlen(p, n);
      return true;
    case ZUK_SQLT_VARCHAR:
    case ZUK_SQLT_LONGVARCHAR: {
      uint16_t len;
      // The length word sits in front of the text at an address that need not be aligned for a
      // uint16_t, hence memcpy.
      std::memcpy(&len, v->sqldata, 2);
      p = static_cast<const char*>(v->sqldata) + 2;
      // A word of 300 in an area of 128 gives 128, so a reader stays inside the column's buffer.
      n = len < v->sqllen ? len : v->sqllen;
      return true;
    }
    default:
      return false;
  }
}

// Null, a number and an empty text all give an empty view; a caller that must tell them apart
// cannot use this.
std::string_view textView(const SQLVAR* v) {
  const char* p;
  size_t n;
  return textOf(v, p, n) ? std::string_view(p, n) : std::string_view();
}

// A number of the row, by the row's type.
bool numberOf(const SQLVAR* v, int64_t& out) {
  // out is left alone on failure, which covers null, character types and a packed value with a bad
  // digit.
  if (isNull(v)) return false;
  switch (baseOf(v->sqltype)) {
    case ZUK_SQLT_SMALLINT:
    case ZUK_SQLT_INTEGER:
      // The entry's length picks the width, so both integer types share this branch.
      if (v->sqllen == 2) {
        int16_t s;
        std::memcpy(&s, v->sqldata, 2);
        out = s;
      } else {
        int32_t i;
        std::memcpy(&i, v->sqldata, 4);
        out = i;
      }
      return true;
    case ZUK_SQLT_FLOAT:
      if (v->sqllen == 4) {
        float f;
        std::memcpy(&f, v->sqldata, 4);
        // The cast drops the fraction, rounding toward zero.
        out = static_cast<int64_t>(f);
      } else {
        double d;
        std::memcpy(&d, v->sqldata, 8);
        out = static_cast<int64_t>(d);
      }
      return true;
    case ZUK_SQLT_DECIMAL: {
      // Packed: precision / 2 + 1 bytes of digits, the sign in the last half byte.
      const unsigned scale = v->sqllen & 0xFF;
      // The high byte of the length is the precision and the low byte the scale. DECIMAL(5,2) has
      // 5 / 2 + 1 = 3 bytes and 5 digits; the bytes 12 34 5C read as 123, the last two digits
      // being the fraction.
      const unsigned bytes = (v->sqllen >> 8) / 2 + 1;
      const auto* b = static_cast<const uint8_t*>(v->sqldata);
      int64_t value = 0;
      const unsigned digits = bytes * 2 - 1;
      for (unsigned i = 0; i < digits; ++i) {
        const unsigned d = (i % 2 == 0) ? b[i / 2] >> 4 : b[i / 2] & 0xF;
        // Fraction digits are checked as well, although the next line leaves them out of the
        // value.
        if (d > 9) return false;
        // A value too large for 64 bits stays at INT64_MAX instead of wrapping; once there,
        // further digits do not change it.
        if (i + scale < digits) value = value > (INT64_MAX - d) / 10 ? INT64_MAX : value * 10 + d;
      }
      const unsigned sign = b[bytes - 1] & 0xF;
      // 0xD and 0xB are the negative signs of packed decimal; another sign half byte is read as
      // plus.
      out = (sign == 0xD || sign == 0xB) ? -value : value;
      return true;
    }
    default:
      return false;
  }
}

int64_t numberOr(const SQLVAR* v, int64_t fallback) {
  int64_t n;
  return numberOf(v, n) ? n : fallback;
}

// substr shortens itself when s is shorter than the prefix, so a short or empty s compares unequal
// and nothing is read past its end.
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Trailing blanks off a character value: a varying value's length word is lowered in place;
// a fixed one is delivered over its own bytes with the shorter length.
void deliverTrimmed(const SQLVAR* v, CatalogValue& out) {
  // A value that is null or not text goes out as the row has it. A value of blanks alone becomes
  // an empty string, not NULL.
  const char* p;
  size_t n;
  if (!textOf(v, p, n)) {
    out.deliverRow(v);
    return;
  }
  size_t len = n;
  while (len > 0 && p[len - 1] == ' ') --len;
  const uint16_t base = baseOf(v->sqltype);
  if (base == ZUK_SQLT_VARCHAR || base == ZUK_SQLT_LONGVARCHAR) {
    // The new length is written into the row's own buffer. "AB   " goes from 5 to 2, and asking
    // for the same column again finds no blanks left and gives the same answer.
    if (len < n) {
      const uint16_t word = static_cast<uint16_t>(len);
      std::memcpy(v->sqldata, &word, 2);
    }
    out.deliverRow(v);
  } else {
    // A fixed value has no length word to lower, so the shorter length goes into the value's own
    // descriptor and the row stays unchanged.
    out.deliverFixed(*v, static_cast<uint16_t>(len));
  }
}

// The type mapping of one row.
struct Mapping {
  // The defaults stand for an unmapped row. Its serverType of 0 matches no case in deliverSize or
  // numericType, so the sizes pass through as the server sent them.
  bool mapped = false;
  std::string_view name;  // the delivered TYPE_NAME when mapped
  int16_t dataType = 0;
  uint16_t serverType = 0;
  int64_t queried = 0;  // the row's COLUMN_SIZE
};

// Positions count from 1, as in entryOf, so 0 can mean "no such column".
struct TypeColumns {
  uint16_t typeName, dataType, columnSize, bufferLength, octetLength, decimalDigits, radix,
      sqlDataType;  // 0: the flag has none
};

// These positions follow the select lists of BuildColumnsQuery, BuildProcedureColumnsQuery and
// BuildSpecialColumnsQuery. TYPE_NAME is 6 in the first and 7 in the second, because the second
// has COLUMN_TYPE before it.
TypeColumns typeColumnsOf(uint8_t flag) {
  switch (flag) {
    case 2: return {6, 5, 7, 8, 16, 9, 10, 14};
    case 4: return {7, 6, 8, 9, 17, 10, 11, 15};
    case 7: return {4, 3, 5, 6, 0, 7, 0, 0};
    default: return {0, 0, 0, 0, 0, 0, 0, 0};
  }
}

Mapping mapType(uint8_t flag, const SQLDA* row, const TypeColumns& c) {
  Mapping m;
  int64_t dataType = 0;
  // The queries select DATA_TYPE as the constant 0, meaning "still to be worked out". A null or
  // another number leaves the row unmapped, and queried stays 0.
  if (!numberOf(entryOf(row, c.dataType), dataType) || dataType != 0) return m;
  const std::string_view name = textView(entryOf(row, c.typeName));
  m.queried = numberOr(entryOf(row, c.columnSize), 0);
  struct Rule {
    const char* prefix;
    bool columnsOnly;
    const char* name;
    int16_t dataType;
    uint16_t serverType;
  };
  // The first match wins, so the order matters: TIMES has to stand before TIME, which would
  // otherwise take the timestamp names too. Comparing prefixes also ignores the blanks the queries
  // append to the type name.
  static const Rule kRules[] = {
      {"CHAR", false, "CHAR", 1, 452},           {"BINA", true, "BINARY", -2, 912},
      {"VARB", true, "VARBINARY", -3, 908},      {"DECIMAL", false, "DECIMAL", 3, 484},
      {"INTEGER", false, "INTEGER", 4, 496},     {"SMALLINT", false, "SMALLINT", 5, 500},
      {"VARCHAR", false, "VARCHAR", 12, 448},    {"LONGVAR", false, "LONG VARCHAR", -1, 456},
      {"GRAPHIC", false, "CHAR", 1, 468},        {"VARG", false, "VARCHAR", 12, 464},
      {"DATE", false, "CHAR", 1, 384},           {"TIMES", false, "CHAR", 1, 392},
      {"TIME", false, "CHAR", 1, 388}};
  for (const Rule& r : kRules) {
    // The two binary rules apply to SQLColumns alone. Under flags 4 and 7 such a type stays
    // unmapped and keeps the server's name.
    if ((r.columnsOnly && flag != 2) || !startsWith(name, r.prefix)) continue;
    m.mapped = true;
    m.name = r.name;
    m.dataType = r.dataType;
    m.serverType = r.serverType;
    return m;
  }
  // FLOAT covers two SQL types, so it cannot be a plain rule: the row's COLUMN_SIZE decides
  // between them.
  if (startsWith(name, "FLOAT")) {
    const bool real = m.queried == 4 || m.queried == 24;
    m.mapped = true;
    m.name = real ? "REAL" : "DOUBLE PRECISION";
    m.dataType = real ? 7 : 8;
    m.serverType = 480;
  }
  return m;
}

// Both the even and the odd form of each type are listed, since the number is compared without
// baseOf.
bool numericType(uint16_t serverType) {
  switch (serverType) {
    case 480: case 481: case 484: case 485: case 496: case 497: case 500: case 501: return true;
    default: return false;
  }
}

// COLUMN_SIZE, BUFFER_LENGTH or CHAR_OCTET_LENGTH (which: 0, 1, 2) by the mapped type.
void deliverSize(const Mapping& m, int which, const SQLVAR* entry, const SQLVAR* sizeEntry,
                 CatalogValue& out) {
  const int64_t q = m.queried;
  int64_t v;
  switch (m.serverType) {
    // The long types report a fixed size, whatever length the catalog holds.
    case 456: case 457: case 472: case 473:
      v = 32760;
      break;
    // Graphic types hold two bytes for each character and are reported as character types, so a
    // length of 10 gives 20.
    case 464: case 465: case 468: case 469:
      v = 2 * q;
      break;
    case 480: case 481:
      if (which == 2) return out.deliverRow(entry);
      v = which == 0 ? (q == 4 ? 24 : 53) : (q == 4 ? 4 : 8);
      break;
    // Only BUFFER_LENGTH changes for DECIMAL. The query selects LENGTH for both columns, so a
    // precision of 9 arrives as 9 and 9 and the buffer becomes 11, room for a sign and a decimal
    // point. A buffer that differs from the size is passed on as it is.
    case 484: case 485: {
      if (which != 1) return out.deliverRow(entry);
      const int64_t size = numberOr(sizeEntry, 0);
      int64_t buffer;
      if (!numberOf(entry, buffer) || buffer != size) return out.deliverRow(entry);
      v = size + 2;
      break;
    }
    // INTEGER gives 10 digits in 4 bytes, and SMALLINT below gives 5 digits in 2 bytes.
    case 496: case 497:
      if (which == 2) return out.deliverRow(entry);
      v = which == 0 ? 10 : 4;
      break;
    case 500: case 501:
      if (which == 2) return out.deliverRow(entry);
      v = which == 0 ? 5 : 2;
      break;
    default:
      return out.deliverRow(entry);
  }
  // The doubled length of a graphic type can exceed 32 bits, so it is capped before the narrowing
  // cast.
  out.deliverInteger(v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v));
}

// The columns of flags 2, 4 and 7 that the type mapping decides; false for any other.
bool rewriteTyped(uint8_t flag, SQLDA* row, uint16_t column, CatalogValue& out) {
  // The column is tested before the mapping is worked out, so other columns cost little. A false
  // result leaves out as the caller set it, which is the row's own value.
  const TypeColumns c = typeColumnsOf(flag);
  const SQLVAR* entry = entryOf(row, column);
  const bool sizeColumn =
      column == c.columnSize || column == c.bufferLength || (c.octetLength != 0 && column == c.octetLength);
  if (column != c.typeName && column != c.dataType && column != c.sqlDataType && !sizeColumn &&
      column != c.decimalDigits && (c.radix == 0 || column != c.radix))
    return false;
  const Mapping m = mapType(flag, row, c);
  // The tests for digits and radix below look at the delivered name if there is one, so a mapped
  // FLOAT is seen as REAL or DOUBLE PRECISION. An unmapped one still begins with FL, which is why
  // that prefix is tested too.
  const std::string_view name = m.mapped ? m.name : textView(entryOf(row, c.typeName));
  if (column == c.typeName) {
    if (m.mapped) out.deliverText(m.name);
    else out.deliverRow(entry);
  } else if (column == c.dataType || column == c.sqlDataType) {
    if (m.mapped) out.deliverSmall(m.dataType);
    else out.deliverRow(entry);
  } else if (sizeColumn) {
    // A length in octets has meaning for character and binary data only, so numeric types get
    // NULL.
    if (c.octetLength != 0 && column == c.octetLength && numericType(m.serverType)) {
      out.deliverNull();
    } else {
      const int which = column == c.columnSize ? 0 : column == c.bufferLength ? 1 : 2;
      deliverSize(m, which, entry, entryOf(row, c.columnSize), out);
    }
  } else if (column == c.decimalDigits) {
    // DECIMAL, SMALLINT and INTEGER are the types with a scale to report; the others get NULL.
    if (startsWith(name, "DE") || startsWith(name, "SM") || startsWith(name, "IN"))
      out.deliverRow(entry);
    else
      out.deliverNull();
  } else {  // NUM_PREC_RADIX
    // Approximate types give their precision in bits, hence radix 2. The exact ones keep the 10
    // the query selects.
    if (startsWith(name, "FL") || startsWith(name, "RE") || startsWith(name, "DO"))
      out.deliverSmall(2);
    else if (startsWith(name, "DE") || startsWith(name, "SM") || startsWith(name, "IN"))
      out.deliverRow(entry);
    else
      out.deliverNull();
  }
  return true;
}

// "YES" or "NO" from a marker letter. IS_GRANTABLE arrives as the authorisation letter and
// the blanks the query appends ("G   "), or as the letter alone from a server that trims.
void deliverGrantable(const SQLVAR* entry, CatalogValue& out) {
  const std::string_view v = textView(entry);
  // A second character other than these means the value is a whole word already, such as YES, and
  // goes out unchanged, as does an empty or null one. "G   " and "G" both pass on to the next
  // line, where G gives YES and Y gives NO.
  if (v.empty() || (v.size() >= 2 && v[1] != '.' && v[1] != ' ')) return out.deliverRow(entry);
  out.deliverText(v[0] == 'G' ? "YES" : "NO");
}

// SQLGetTypeInfo: the driver's own values, by the row's DATA_TYPE.
void deliverTypeInfo(const SQLDA* row, uint16_t column, CatalogValue& out) {
  const SQLVAR* entry = entryOf(row, column);
  int64_t t = 0;
  // Column 2 selects the entry below, so a row whose DATA_TYPE cannot be read is delivered as it
  // came.
  if (!numberOf(entryOf(row, 2), t)) return out.deliverRow(entry);
  struct Own {
    int type;
    const char* name;
    int32_t size;
    const char* prefix;
    const char* params;
  };
  // These values take precedence over the row's: VARCHAR has size 254 here against 32704 in the
  // query. The types -2 and -3 have no entry and keep what the query selected.
  static const Own kOwn[] = {{1, "CHAR", 254, "'", "LENGTH"},
                             {3, "DECIMAL", 31, "", "PRECISION,SCALE"},
                             {4, "INTEGER", 10, "", ""},
                             {5, "SMALLINT", 5, "", ""},
                             {7, "REAL", 24, "", ""},
                             {8, "DOUBLE PRECISION", 53, "", ""},
                             {12, "VARCHAR", 254, "'", "LENGTH"},
                             {-1, "LONG VARCHAR", 32760, "'", ""}};
  const Own* own = nullptr;
  for (const Own& o : kOwn)
    if (o.type == t) own = &o;
  // The query writes -1 where an attribute does not apply, since its selects hold plain constants;
  // here that number becomes NULL.
  auto rowOrNull = [&](int64_t nullValue) {
    int64_t v;
    if (numberOf(entry, v) && v == nullValue) return out.deliverNull();
    out.deliverRow(entry);
  };
  switch (column) {
    case 1: return own != nullptr ? out.deliverText(own->name) : out.deliverRow(entry);
    case 2:
    // Both type columns get the same number, narrowed to 16 bits whatever width the server sent.
    case 16: return out.deliverSmall(static_cast<int16_t>(t));
    case 3: return own != nullptr ? out.deliverInteger(own->size) : out.deliverRow(entry);
    case 4:
    case 5: return own != nullptr ? out.deliverText(own->prefix) : out.deliverRow(entry);
    case 6: return own != nullptr ? out.deliverText(own->params) : out.deliverRow(entry);
    case 7: return out.deliverSmall(1);
    case 8: return out.deliverSmall(0);
    case 10:
    case 14:
    case 15:
    case 18: return rowOrNull(-1);
    // These columns are NULL for each type, whatever constant the query put there.
    case 12:
    case 13:
    case 17:
    case 19: return out.deliverNull();
    default: return out.deliverRow(entry);
  }
}

}  // namespace

void CatalogValue::deliverNull() {
  null_ = true;
  source_ = nullptr;
}

void CatalogValue::deliverRow(const SQLVAR* entry) {
  // A missing entry is not marked as null: source_ is then null while null_ is false, so "no such
  // column" and "a NULL value" remain distinct.
  null_ = isNull(entry) && entry != nullptr;
  source_ = entry;
}

// Describes the value's own storage as a column without an indicator. The descriptor points into
// this object, so copying its bytes elsewhere would leave the pointers aimed at the old place.
void CatalogValue::own(uint16_t type, uint16_t length) {
  null_ = false;
  own_ = SQLVAR{};
  own_.sqltype = type;
  own_.sqllen = length;
  own_.sqldata = storage_;
  own_.sqlind = nullptr;
  source_ = &own_;
}

void CatalogValue::deliverText(std::string_view text) {
  // Two bytes of the storage go to the length word, and a text too long for the rest is cut. The
  // layout is the one textOf reads for varying values.
  const size_t n = text.size() < sizeof storage_ - 2 ? text.size() : sizeof storage_ - 2;
  own(ZUK_SQLT_VARCHAR, static_cast<uint16_t>(n));
  const uint16_t word = static_cast<uint16_t>(n);
  std::memcpy(storage_, &word, 2);
  std::memcpy(storage_ + 2, text.data(), n);
}

void CatalogValue::deliverSmall(int16_t value) {
  own(ZUK_SQLT_SMALLINT, 2);
  std::memcpy(storage_, &value, 2);
}

void CatalogValue::deliverInteger(int32_t value) {
  own(ZUK_SQLT_INTEGER, 4);
  std::memcpy(storage_, &value, 4);
}

void CatalogValue::deliverFixed(const SQLVAR& entry, uint16_t length) {
  null_ = false;
  // The descriptor is copied but the data pointer still leads to the row's bytes. Clearing the
  // indicator makes the value not null, so this is for entries already known to hold text.
  own_ = entry;
  own_.sqltype = ZUK_SQLT_CHAR;
  own_.sqllen = length < entry.sqllen ? length : entry.sqllen;
  own_.sqlind = nullptr;
  source_ = &own_;
}

// 0 for a flag with no declared list.
size_t CatalogColumnCount(uint8_t flag) {
  return declaredOf(flag).count;
}

bool ReplaceCatalogResultTypes(uint8_t flag, SQLDA* result) {
  const DeclaredList d = declaredOf(flag);
  // Everything is checked before the first entry is changed, so false means the SQLDA is as it
  // was. Columns beyond the declared ones are allowed and left alone.
  if (d.count == 0 || result == nullptr || result->sqld > result->sqln || result->sqld < d.count)
    return false;
  for (size_t i = 0; i < d.count; ++i) {
    // Type 0 is kKeep: REMARKS in the tables results keeps the type and length the server gave it.
    if (d.types[i].type == 0) continue;
    result->sqlvar[i].sqltype = d.types[i].type;
    result->sqlvar[i].sqllen = d.types[i].length;
  }
  return true;
}

// Returns 1 when the value is NULL and 0 otherwise, also 0 for a column the row does not have.
int RewriteCatalogValue(uint8_t flag, SQLDA* row, uint16_t column, CatalogValue& out) {
  const SQLVAR* entry = entryOf(row, column);
  // The row's own value is the starting point, so a branch below that does nothing delivers it
  // unchanged.
  out.deliverRow(entry);
  if (entry == nullptr) return 0;
  switch (flag) {
    case 1:
    case 3:
      if (column == 1) out.deliverNull();
      else if (column == 2 || column == 3 || (flag == 1 && column == 4)) deliverTrimmed(entry, out);
      break;
    case 2:
      if (column == 1 || column == 13 || column == 15) {
        out.deliverNull();
      } else if (column >= 2 && column <= 4) {
        // The server may pad names with blanks; they are removed so that the application gets the
        // bare name.
        deliverTrimmed(entry, out);
      } else if (column == 11 || column == 18) {
        // NULLABLE and IS_NULLABLE both come from the letter in column 18, so they cannot
        // disagree. "Y    " gives 1 and YES; another letter or a null gives 0 and NO.
        const std::string_view v = textView(entryOf(row, 18));
        const bool yes = !v.empty() && v[0] == 'Y';
        if (column == 11) out.deliverSmall(yes ? 1 : 0);
        else out.deliverText(yes ? "YES" : "NO");
      } else {
        rewriteTyped(flag, row, column, out);
      }
      break;
    case 4:
      if (column == 1 || column == 14 || column == 16) {
        out.deliverNull();
      } else if (column >= 2 && column <= 4) {
        deliverTrimmed(entry, out);
      } else if (column == 5) {
        // The catalog column carries ROWTYPE from the query. P gives 1, O gives 4 and B gives 2;
        // another letter leaves the 0 the query selected.
        const std::string_view d = textView(entryOf(row, 1));
        const char letter = d.empty() ? ' ' : d[0];
        if (letter == 'P') out.deliverSmall(1);
        else if (letter == 'O') out.deliverSmall(4);
        else if (letter == 'B') out.deliverSmall(2);
      } else {
        rewriteTyped(flag, row, column, out);
      }
      break;
    case 5:
      if (column == 1) out.deliverNull();
      else if (column >= 2 && column <= 5) deliverTrimmed(entry, out);
      else if (column == 7) deliverGrantable(entry, out);
      break;
    case 7:
      // The result of rewriteTyped is not needed, because SCOPE, COLUMN_NAME and PSEUDO_COLUMN go
      // out as the row has them.
      rewriteTyped(flag, row, column, out);
      break;
    case 8: {
      // The marker is read again for each column, since nothing is kept between calls. Column 1
      // itself is delivered as NULL, so the application does not see it.
      const std::string_view cat = textView(entryOf(row, 1));
      const bool tableRow = !cat.empty() && cat[0] == 'Z';
      if (column == 1 || column == 13) {
        out.deliverNull();
      } else if (column == 2 || column == 3) {
        deliverTrimmed(entry, out);
      } else if (column == 4) {
        // The table's own row has no uniqueness. For an index row, D means duplicates are allowed
        // and gives 1; the other rules keep the query's 0.
        if (tableRow) out.deliverNull();
        else if (!cat.empty() && cat[0] == 'D') out.deliverSmall(1);
      } else if (column == 5 || column == 6 || column == 9) {
        if (tableRow) out.deliverNull();
        else deliverTrimmed(entry, out);
      } else if (column == 8 || column == 10) {
        if (tableRow) out.deliverNull();
      }
      // CARDINALITY and PAGES (11, 12) as the query gave them, on every row.
      break;
    }
    case 9:
      if (column == 1 || column == 6) out.deliverNull();
      else if (column >= 2 && column <= 4) deliverTrimmed(entry, out);
      break;
    case 11:
      deliverTypeInfo(row, column, out);
      break;
    case 12:
    case 13:
      // Each enumeration has one real column, the schema in 2 or the type in 4; the '-' in the
      // others becomes NULL.
      if (column == (flag == 12 ? 2 : 4)) deliverTrimmed(entry, out);
      else out.deliverNull();
      break;
    default:
      break;
  }
  return out.null() ? 1 : 0;
}

}  // namespace zuk::odbc
