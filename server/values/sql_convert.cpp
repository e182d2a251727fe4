// SQL value conversion: ConvertSQLVar and its second form V2_ConvertSQLVar move a value from
// one SQLVar into another of a different type (padding, truncating, between binary, floating
// point and packed decimal, dates and times from text). The two forms share one body; they
// differ in where the null indicators live, in a few refused pairs and in their reasons.
#include <cmath>
#include <cstring>

#include "server/values/sql_values.h"

namespace zuk::server {

namespace {

// Both forms report this one reason, unlike the paired reasons that Conversion::reason chooses
// between.
constexpr uint32_t kBadVaryingLength = 3160;
// The smallest normal and the largest finite single-precision magnitudes, held as doubles so that
// toSingle can test a value before narrowing it.
constexpr double kFloatMin = 1.1754943508222875e-38;
constexpr double kFloatMax = 3.4028234663852886e38;

// Character types that are handled as raw bytes: as targets they are filled up with zeros, where
// an ordinary CHAR target is filled with blanks.
bool binaryMarked(unsigned t) {
  return t == ZUK_SQLT_BIN_VARCHAR || t == ZUK_SQLT_BIN_CHAR || t == ZUK_SQLT_BIN_LONGVARCHAR;
}
bool varyingChar(unsigned t) { return t == ZUK_SQLT_VARCHAR || t == ZUK_SQLT_LONGVARCHAR; }
bool varyingGraphic(unsigned t) {
  return t == ZUK_SQLT_VARGRAPHIC || t == ZUK_SQLT_LONGVARGRAPHIC;
}
// A DECIMAL whose digits do not fit the 32-digit buffers, or whose scale exceeds them.
bool badDecimal(const SQLVar* v) {
  return ZukSQLVarBaseType(v) == ZUK_SQLT_DECIMAL &&
         (ZukSQLVarPrecision(v) > 31 || ZukSQLVarScale(v) > ZukSQLVarPrecision(v));
}

// The range is half open, and an empty one (from >= to) counts as blank.
bool allBlank(const uint8_t* p, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) {
    if (p[i] != 0x20) return false;
  }
  return true;
}

// The length is stored through memcpy because the field may lie at an odd address. The cast keeps
// only the low 16 bits, so n has to be at most 65535.
void putLength(uint8_t* p, uint32_t n) {
  const uint16_t v = static_cast<uint16_t>(n);
  std::memcpy(p, &v, sizeof v);
}

// A 16-bit length, then n units of unit bytes.
void prefixCopy(uint8_t* target, uint32_t n, const uint8_t* from, uint32_t unit = 1) {
  // The prefix counts units, not bytes: n = 3 with unit = 2 stores the length 3 and moves 6 bytes.
  // The target needs room for 2 + n * unit bytes.
  putLength(target, n);
  std::memmove(target + 2, from, static_cast<size_t>(n) * unit);
}

// The whole field is filled first, so whatever the copy does not cover keeps the fill: size 6, n 4
// and a blank fill give "abcd" and two blanks. Nothing here limits n; callers pass n <= size.
void fillCopy(uint8_t* target, uint8_t fill, uint32_t size, const uint8_t* from, uint32_t n) {
  std::memset(target, fill, size);
  std::memmove(target, from, n);
}

uint32_t smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Values are read and written through memcpy because the data area promises no alignment for T.
template <typename T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// One conversion: the two records, their data and lengths, and the form's reasons.
struct Conversion {
  StatusBlock* status;
  // Not read here; it is only handed on to the date routine and to the nested convertValue.
  void* reserved;
  const SQLVar* source;
  SQLVar* target;
  // True for the second form. It selects the second reason of each pair and closes a few type
  // pairs.
  bool v2;
  unsigned s, t;  // base types
  // The sqllen fields as they stand, so the unit depends on the type: bytes for character and
  // binary data, two-byte characters for graphic data, 4 or 8 for FLOAT, precision * 256 + scale
  // for DECIMAL. The two-byte prefix of varying types is not counted.
  uint32_t ls, lt;
  uint32_t as = 0;  // actual length of a varying or NUL-terminated source
  // For varying types this points at the 16-bit length; the value itself starts at sd + 2.
  const uint8_t* sd;
  uint8_t* td;

  uint32_t reason(uint32_t first, uint32_t second) const { return v2 ? second : first; }
  uint16_t unsupported() const { return cnvError(status, kSqlUnsupported, reason(1753, 2663)); }
  uint16_t fail(int32_t sqlcode, uint32_t first, uint32_t second) const {
    return cnvError(status, sqlcode, reason(first, second));
  }
  // For failures that only the first form can reach, because convertValue or the branch's own test
  // has already turned the second form away.
  uint16_t fail(int32_t sqlcode, uint32_t only) const { return cnvError(status, sqlcode, only); }

  // The NUL-terminated target: zero-fill, copy, and the trailing blanks become NULs.
  uint16_t roomRule(const uint8_t* from, uint32_t n, uint32_t first, uint32_t second) const {
    // One byte must stay free for the NUL. With lt = 5, "abcde" fails because its last byte is
    // above 0x20, while "abcd " passes and its blank becomes the NUL. The target has already been
    // written when the failure is returned.
    fillCopy(td, 0, lt, from, smaller(lt, n));
    if (lt == 0) return 1;
    if (td[lt - 1] > 0x20) return fail(kSqlNoFit, first, second);
    // Walks back from the end and stops at the first byte above 0x20, so blanks inside the text
    // survive: "a b  " becomes "a b" followed by NULs. Index 0 is not touched, so text made only
    // of blanks keeps its first one.
    for (uint32_t i = lt - 1; i >= 1 && td[i] <= 0x20; --i) td[i] = 0;
    return 1;
  }

  uint16_t toDecimal(double v) const {
    // DECIMAL(9,2) has the length 0x0902, which splits into precision 9 and scale 2.
    const unsigned p = lt >> 8, sc = lt & 0xFF;
    return doubleToPacked(status, td, v, p, sc);
  }
  uint16_t textToDecimal(const uint8_t* text, uint32_t n) const {
    double v;
    // The text has no terminator of its own, so n bounds the parse. The number passes through a
    // double, and its precision is therefore that of a double.
    if (textToDouble(status, &v, reinterpret_cast<const char*>(text), n) == 0) return 0;
    return toDecimal(v);
  }
  uint16_t toDate() const {
    if (s == ZUK_SQLT_CHAR || s == ZUK_SQLT_CSTRING || varyingChar(s)) {
      return DTCharDateToDate(status, reserved, source, target);
    }
    // A day number: the value as an INTEGER first (the first form's reasons).
    struct {
      // The value sits in one struct with its record because dataOffset is counted from the start
      // of the record, which is the struct's first member.
      SQLVar var;
      int32_t value;
    } number{};
    number.var.sqltype = ZUK_SQLT_INTEGER;
    number.var.sqllen = 4;
    number.var.dataOffset = offsetof(decltype(number), value);
    // The nested call goes one level deep at most: its target is INTEGER, and toDate is entered
    // only for a DATE target. A fractional FLOAT loses its fraction on the way, so 3.7 becomes day
    // 3.
    if (convertValue(status, reserved, source, &number.var, false) == 0) return 0;
    return dayNumberToDate(status, number.value, target);
  }

  bool truncationChecked(uint16_t* result) const;
  // Each of these serves one group of source types and branches on the target type. It returns 1
  // once it has stored the value itself; otherwise it hands back what cnvError or a helper
  // returned.
  uint16_t fromBinary() const;
  uint16_t fromDateTime() const;
  uint16_t fromVarChar() const;
  uint16_t fromChar() const;
  uint16_t fromTimestampText() const;
  uint16_t fromCString() const;
  uint16_t fromGraphic() const;
  uint16_t fromFloat() const;
  uint16_t fromDecimal() const;
  uint16_t fromInteger(int64_t v, bool smallint) const;
  uint16_t toSingle(double v, uint32_t first, uint32_t second) const;
};

// The characters a shortening drops must be blanks. False (with *result set) on failure.
bool Conversion::truncationChecked(uint16_t* result) const {
  bool bad = false;
  uint32_t first = 0, second = 0;
  // A DECIMAL target's lt is precision and scale, so comparing it with a text length would mean
  // nothing. The first form's binary targets are left out because their branches refuse every
  // shortening, even of blanks, with reasons of their own.
  const bool exempt = t == ZUK_SQLT_DECIMAL ||
                      (!v2 && (t == ZUK_SQLT_VARBINARY || t == ZUK_SQLT_BINARY));
  if (s == ZUK_SQLT_CHAR && lt < ls && t < ZUK_SQLT_FLOAT) {
    bad = !allBlank(sd, lt, ls), first = 1121, second = 2209;
  } else if (varyingChar(s) && lt < as && !exempt) {
    bad = !allBlank(sd + 2, lt, as), first = 1305, second = 2361;
  } else if (s == ZUK_SQLT_CSTRING && lt < as && !exempt) {
    bad = !allBlank(sd, lt, as), first = 1423, second = 2450;
  } else if (varyingGraphic(s) && lt < as) {
    // Graphic lengths count characters, so offsets are doubled: lt = 3 and as = 5 check bytes 6 to
    // 9 of the value, and both bytes of each dropped character must be 0x20.
    bad = !allBlank(sd + 2, 2 * lt, 2 * as), first = 1568, second = 2571;
  } else if (s == ZUK_SQLT_GRAPHIC && lt < ls) {
    bad = !allBlank(sd, 2 * lt, 2 * ls), first = 1526, second = 2529;
  }
  if (bad) *result = fail(kSqlNoFit, first, second);
  return !bad;
}

uint16_t Conversion::fromBinary() const {
  // Binary sources are never shortened: every excess byte is an error, whatever its value. A
  // shorter value is padded with blanks for CHAR and with zeros for binary targets, while varying
  // targets record its length instead.
  if (s == ZUK_SQLT_BINARY) {
    if (t == ZUK_SQLT_CHAR) {
      if (lt < ls) return fail(kSqlNoFit, 1669);
      fillCopy(td, 0x20, lt, sd, ls);
    } else if (varyingChar(t) || t == ZUK_SQLT_VARBINARY) {
      if (lt < ls) return fail(kSqlNoFit, 1681);
      prefixCopy(td, ls, sd);
    } else if (t == ZUK_SQLT_BINARY || binaryMarked(t)) {
      if (lt < ls) return fail(kSqlNoFit, 1695);
      fillCopy(td, 0, lt, sd, ls);
    } else {
      return unsupported();
    }
  } else if (s == ZUK_SQLT_VARBINARY) {
    if (t == ZUK_SQLT_BINARY || binaryMarked(t)) {
      if (lt < as) return fail(kSqlNoFit, 1728);
      fillCopy(td, 0, lt, sd + 2, as);
    } else if (t == ZUK_SQLT_CHAR) {
      if (lt < as) return fail(kSqlNoFit, 1713);
      fillCopy(td, 0x20, lt, sd + 2, as);
    } else if (varyingChar(t) || t == ZUK_SQLT_VARBINARY) {
      if (lt < as) return fail(kSqlNoFit, 1741);
      prefixCopy(td, as, sd + 2);
    } else {
      return unsupported();
    }
  } else if (t == ZUK_SQLT_VARBINARY) {  // a binary-marked character source
    prefixCopy(td, smaller(lt, ls), sd);
  } else if (t == ZUK_SQLT_BINARY || binaryMarked(t)) {
    fillCopy(td, 0, lt, sd, smaller(lt, ls));
  } else {
    return unsupported();
  }
  return 1;
}

uint16_t Conversion::fromDateTime() const {
  if (s == ZUK_SQLT_DATE && t == ZUK_SQLT_DATE) {
    std::memmove(td, sd, 10);
  } else if (s == ZUK_SQLT_TIME && t == ZUK_SQLT_TIME) {
    std::memmove(td, sd, 8);
  } else if (s == ZUK_SQLT_TIMESTAMP && t == ZUK_SQLT_DATE) {
    // Timestamp text has fixed positions: the date in bytes 0 to 9, a separator at 10, the time in
    // bytes 11 to 18, a point at 19 and six fraction digits up to byte 25.
    std::memmove(td, sd, 10);
  } else if (s == ZUK_SQLT_TIMESTAMP && t == ZUK_SQLT_TIME) {
    std::memmove(td, sd + 11, 8);
  } else if (s == ZUK_SQLT_TIMESTAMP && t == ZUK_SQLT_TIMESTAMP) {
    std::memmove(td, sd, 26);
  } else {
    return unsupported();
  }
  return 1;
}

uint16_t Conversion::fromVarChar() const {
  const uint8_t* text = sd + 2;
  // The first form refuses any value longer than a binary target. The other character targets
  // below may cut with smaller(), because truncationChecked has already found the dropped tail
  // blank.
  if (t == ZUK_SQLT_VARBINARY && !v2) {
    if (lt < as) return fail(kSqlNoFit, 1377);
    prefixCopy(td, as, text);
  } else if (t == ZUK_SQLT_BINARY && !v2) {
    if (lt < as) return fail(kSqlNoFit, 1364);
    fillCopy(td, 0, lt, text, as);
  } else if (binaryMarked(t)) {
    fillCopy(td, 0, lt, text, smaller(as, lt));
  } else if (t == ZUK_SQLT_DECIMAL) {
    return textToDecimal(text, as);
  } else if (t == ZUK_SQLT_DATE) {
    return toDate();
  } else if (varyingChar(t)) {
    prefixCopy(td, smaller(lt, as), text);
  } else if (t == ZUK_SQLT_CHAR) {
    fillCopy(td, 0x20, lt, text, smaller(as, lt));
  } else if (t == ZUK_SQLT_CSTRING) {
    return roomRule(text, as, 1342, 2398);
  } else {
    return unsupported();
  }
  return 1;
}

uint16_t Conversion::fromTimestampText() const {
  // The length is tested first so that the fixed offsets read afterwards lie inside the value.
  if (ls != 26 || sd[10] != '-' || sd[19] != '.') return fail(kSqlOverflow, 1280, 2338);
  // Date and time are parsed into local buffers, so the target stays untouched until the whole
  // text, fraction digits included, has been accepted.
  char date[10], time[8];
  if (!parseCharDate(reinterpret_cast<const char*>(sd), 10, date)) {
    return fail(kSqlOverflow, 1250, 2308);
  }
  if (!parseCharTime(reinterpret_cast<const char*>(sd) + 11, 8, time)) {
    return fail(kSqlOverflow, 1263, 2321);
  }
  for (int i = 20; i < 26; ++i) {
    if (sd[i] < '0' || sd[i] > '9') return fail(kSqlOverflow, 1273, 2331);
  }
  std::memcpy(td, date, 10);
  td[10] = '-';
  std::memcpy(td + 11, time, 8);
  td[19] = '.';
  std::memmove(td + 20, sd + 20, 6);
  return 1;
}

uint16_t Conversion::fromChar() const {
  if (binaryMarked(t)) {
    fillCopy(td, 0, lt, sd, smaller(lt, ls));
  } else if (t == ZUK_SQLT_DECIMAL) {
    return textToDecimal(sd, ls);
  } else if (t == ZUK_SQLT_VARBINARY) {
    if (v2) {
      prefixCopy(td, smaller(lt, ls), sd);
    } else {
      if (lt < ls) return fail(kSqlNoFit, 1199);
      // Clears the prefix and the full declared length, so the bytes behind a shorter value are
      // zeros. The second form writes only the prefix and the value.
      std::memset(td, 0, static_cast<size_t>(lt) + 2);
      prefixCopy(td, ls, sd);
    }
  } else if (t == ZUK_SQLT_BINARY) {
    if (!v2 && lt < ls) return fail(kSqlNoFit, 1188);
    fillCopy(td, 0, lt, sd, smaller(lt, ls));
  } else if (t == ZUK_SQLT_CSTRING) {
    return roomRule(sd, ls, 1162, 2239);
  } else if (t == ZUK_SQLT_DATE) {
    return toDate();
  } else if (t == ZUK_SQLT_TIME) {
    return charTimeToTime(status, source, target);
  } else if (t == ZUK_SQLT_TIMESTAMP) {
    return fromTimestampText();
  } else if (varyingChar(t)) {
    prefixCopy(td, smaller(lt, ls), sd);
  } else if (t == ZUK_SQLT_CHAR) {
    fillCopy(td, 0x20, lt, sd, smaller(lt, ls));
  } else {
    return unsupported();
  }
  return 1;
}

uint16_t Conversion::fromCString() const {
  if (t == ZUK_SQLT_DECIMAL) return textToDecimal(sd, as);
  if (t == ZUK_SQLT_DATE) return toDate();
  if (t == ZUK_SQLT_CSTRING) return roomRule(sd, as, 1456, 2483);
  if (varyingChar(t)) {
    prefixCopy(td, smaller(lt, as), sd);
  } else if (t == ZUK_SQLT_CHAR) {
    fillCopy(td, 0x20, lt, sd, smaller(lt, as));
  } else if (t == ZUK_SQLT_VARBINARY && !v2) {
    if (lt < as) return fail(kSqlNoFit, 1487);
    prefixCopy(td, as, sd);
  } else if (t == ZUK_SQLT_BINARY && !v2) {
    if (lt < as) return fail(kSqlNoFit, 1475);
    fillCopy(td, 0, lt, sd, as);
  } else if (t == ZUK_SQLT_BIN_VARCHAR || t == ZUK_SQLT_BIN_LONGVARCHAR) {
    fillCopy(td, 0, lt, sd, smaller(lt, as));
  } else {
    return unsupported();
  }
  return 1;
}

uint16_t Conversion::fromGraphic() const {
  const bool varying = varyingGraphic(s);
  const uint8_t* chars = varying ? sd + 2 : sd;
  // A fixed GRAPHIC takes its character count from the declared length, a varying one from its
  // prefix.
  const uint32_t n = varying ? as : ls;
  if (varyingGraphic(t)) {
    prefixCopy(td, smaller(lt, n), chars, 2);
  } else if (t == ZUK_SQLT_GRAPHIC) {
    // fillCopy works in bytes, hence the doubling: lt = 4 and n = 2 fill 8 bytes with 0x20 and
    // then copy 4.
    fillCopy(td, 0x20, 2 * lt, chars, 2 * smaller(lt, n));
  } else {
    return unsupported();
  }
  return 1;
}

// Into a single-precision FLOAT: zero, or a magnitude within the float range.
uint16_t Conversion::toSingle(double v, uint32_t first, uint32_t second) const {
  const double m = std::fabs(v);
  // The range test is negated so that a NaN, for which every comparison is false, also fails.
  // Magnitudes below the smallest normal float, such as 1e-40, are refused rather than rounded to
  // zero.
  if (v != 0 && !(m >= kFloatMin && m <= kFloatMax)) return fail(kSqlOverflow, first, second);
  store<float>(td, v == 0 ? 0.0f : static_cast<float>(v));
  return 1;
}

uint16_t Conversion::fromFloat() const {
  // Every length other than 8 is treated as single precision. Widening to double is exact, so the
  // checks below see the source's true value.
  const bool single = ls != 8;
  const double v = single ? static_cast<double>(load<float>(sd)) : load<double>(sd);
  switch (t) {
    case ZUK_SQLT_DATE:
      return toDate();
    case ZUK_SQLT_FLOAT:
      if (lt == 8) {
        store<double>(td, v);
      } else if (single) {
        // Single to single copies the four bytes as they are, with no range check.
        std::memmove(td, sd, 4);
      } else {
        return toSingle(v, 1053, 2141);
      }
      return 1;
    case ZUK_SQLT_DECIMAL:
      return toDecimal(v);
    case ZUK_SQLT_INTEGER:
      // Exactly -2^31 <= v < 2^31, in double precision whatever the source's width.
      if (!(v >= -2147483648.0 && (single ? v < 2147483648.0 : v <= 2147483647.0))) {
        return single ? fail(kSqlOverflow, 1084, 2172) : fail(kSqlOverflow, 1023, 2111);
      }
      store<int32_t>(td, static_cast<int32_t>(v));
      return 1;
    case ZUK_SQLT_SMALLINT:
      if (!(v >= -32768.0 && v <= 32767.0)) {
        return single ? fail(kSqlOverflow, 1075, 2163) : fail(kSqlOverflow, 1014, 2102);
      }
      store<int16_t>(td, static_cast<int16_t>(v));
      return 1;
    default:
      return unsupported();
  }
}

uint16_t Conversion::fromDecimal() const {
  const unsigned p = ls >> 8, sc = ls & 0xFF;
  switch (t) {
    case ZUK_SQLT_DATE:
      return toDate();
    case ZUK_SQLT_FLOAT: {
      double v;
      // The unsigned p - sc cannot wrap, because convertValue has refused any scale above the
      // precision. It is the number of integer digits the type allows: DECIMAL(8,2) gives 6 and
      // skips the digit scan, DECIMAL(9,2) gives 7 and has its actual digits examined.
      if (lt != 8 && p - sc > 6 && packedDigitSpan(sd, p, sc, 1) > 6) {
        return fail(kSqlOverflow, 974, 2062);
      }
      if (packedToDouble(status, &v, sd, p, sc) == 0) return 0;
      if (lt == 8) {
        store<double>(td, v);
        return 1;
      }
      return toSingle(v, 989, 2077);
    }
    case ZUK_SQLT_DECIMAL:
      return packedToPacked(status, td, lt >> 8, lt & 0xFF, sd, p, sc);
    case ZUK_SQLT_INTEGER: {
      int32_t v;
      if (packedToInt(status, &v, sd, p, sc) == 0) return 0;
      store<int32_t>(td, v);
      return 1;
    }
    case ZUK_SQLT_SMALLINT: {
      int32_t v;
      if (packedToInt(status, &v, sd, p, sc) == 0) return 0;
      // packedToInt delivers 32 bits, so the SMALLINT range has to be checked separately before
      // narrowing.
      if (v < -32768 || v > 32767) return fail(kSqlOverflow, 937, 2025);
      store<int16_t>(td, static_cast<int16_t>(v));
      return 1;
    }
    default:
      return unsupported();
  }
}

uint16_t Conversion::fromInteger(int64_t v, bool smallint) const {
  switch (t) {
    case ZUK_SQLT_DATE:
      return toDate();
    case ZUK_SQLT_FLOAT:
      if (lt == 8) {
        store<double>(td, static_cast<double>(v));
      } else {
        // A SMALLINT has at most five digits and fits a single exactly, so it skips this check. An
        // INTEGER is refused once its digit count reaches 7.
        if (!smallint && intDigitCount(v, true) >= 7) return fail(kSqlOverflow, 906, 1994);
        store<float>(td, static_cast<float>(v));
      }
      return 1;
    case ZUK_SQLT_DECIMAL:
      return intToPacked(status, td, v, lt >> 8, lt & 0xFF);
    case ZUK_SQLT_INTEGER:
      // The cast loses nothing: v was loaded from a 32-bit or a 16-bit field.
      store<int32_t>(td, static_cast<int32_t>(v));
      return 1;
    case ZUK_SQLT_SMALLINT:
      if (v < -32768 || v > 32767) return fail(kSqlOverflow, 886, 1974);
      store<int16_t>(td, static_cast<int16_t>(v));
      return 1;
    default:
      return unsupported();
  }
}

}  // namespace

// The shared body of both forms. It refuses unsupported pairs, finds the actual source length,
// checks what a shortening would drop, and only then dispatches on the source type. That order
// matters because the from methods rely on the length and on the blank check. Null indicators are
// not looked at here.
uint16_t convertValue(StatusBlock* status, void* reserved, const SQLVar* source, SQLVar* target,
                      bool v2) {
  // The initializers follow the member order of Conversion, so the two must be changed together.
  // The 0 is the actual length, filled in below.
  Conversion c{status, reserved, source, target, v2, ZukSQLVarBaseType(source),
               ZukSQLVarBaseType(target), source->sqllen, target->sqllen, 0,
               ZukSQLVarConstData(source), ZukSQLVarData(target)};
  const unsigned s = c.s;
  if (badDecimal(source) || badDecimal(target)) return c.unsupported();
  if (v2 && (s == ZUK_SQLT_VARBINARY || s == ZUK_SQLT_BINARY)) return c.unsupported();
  if (v2 && (varyingChar(s) || s == ZUK_SQLT_CSTRING) &&
      (c.t == ZUK_SQLT_VARBINARY || c.t == ZUK_SQLT_BINARY)) {
    return c.unsupported();
  }
  // The actual length of a varying source must lie within its declared length.
  if (varyingChar(s) || varyingGraphic(s) || s == ZUK_SQLT_VARBINARY) {
    const int16_t actual = load<int16_t>(c.sd);
    // The sign is tested before the cast, since a negative length would turn into a huge unsigned
    // one. For graphic types both numbers count characters.
    if (actual < 0 || static_cast<uint32_t>(actual) > c.ls) {
      return cnvError(status, kSqlNoIndicator, kBadVaryingLength);
    }
    c.as = static_cast<uint32_t>(actual);
  } else if (s == ZUK_SQLT_CSTRING) {
    // The search stops at the declared length. "abc" and a NUL in an 8-byte field give 3; without
    // a NUL the whole field is the text.
    const void* nul = std::memchr(c.sd, 0, c.ls);
    c.as = nul != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - c.sd) : c.ls;
  }
  uint16_t result = 0;
  // This has to follow the length step, because it compares the target's length with c.as.
  if (!c.truncationChecked(&result)) return result;
  switch (s) {
    case ZUK_SQLT_BINARY:
    case ZUK_SQLT_VARBINARY:
    case ZUK_SQLT_BIN_VARCHAR:
    case ZUK_SQLT_BIN_CHAR:
    case ZUK_SQLT_BIN_LONGVARCHAR:
      return c.fromBinary();
    case ZUK_SQLT_DATE:
    case ZUK_SQLT_TIME:
    case ZUK_SQLT_TIMESTAMP:
      return c.fromDateTime();
    case ZUK_SQLT_VARCHAR:
    case ZUK_SQLT_LONGVARCHAR:
      return c.fromVarChar();
    case ZUK_SQLT_CHAR:
      return c.fromChar();
    case ZUK_SQLT_CSTRING:
      return c.fromCString();
    case ZUK_SQLT_VARGRAPHIC:
    case ZUK_SQLT_GRAPHIC:
    case ZUK_SQLT_LONGVARGRAPHIC:
      return c.fromGraphic();
    case ZUK_SQLT_FLOAT:
      return c.fromFloat();
    case ZUK_SQLT_DECIMAL:
      return c.fromDecimal();
    case ZUK_SQLT_INTEGER:
      // Both integer widths are widened with their sign to 64 bits and share one method; the flag
      // tells it which width the source had.
      return c.fromInteger(load<int32_t>(c.sd), false);
    case ZUK_SQLT_SMALLINT:
      return c.fromInteger(load<int16_t>(c.sd), true);
    default:
      return c.unsupported();
  }
}

}  // namespace zuk::server
