// Declared-type parsing: the type words up to an optional "(a[,b])", matched first against
// the names of the SQL types, then by SQLite's own affinity rules (INT, CHAR/CLOB/TEXT,
// BLOB, REAL/FLOA/DOUB) so that every declaration gets a type.
#include "column_types.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace zds {

namespace {

// Upper-cases the text before the first '(' and squeezes each run of white space to one blank,
// dropping it at both ends, so that the result can be compared with the type names. Everything
// after the '(' goes to args, the closing parenthesis included: " decimal (9,2)" gives "DECIMAL"
// and "9,2)". Without a '(' args is empty.
std::string upperWords(std::string_view s, std::string_view& args) {
  std::string out;
  size_t i = 0;
  for (; i < s.size() && s[i] != '('; ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  args = i < s.size() ? s.substr(i + 1) : std::string_view();
  return out;
}

// The numbers inside "(a[,b])": count of numbers read.
int readArgs(std::string_view args, long& a, long& b) {
  // The copy gives strtol the terminating NUL that a string_view lacks. Without a ')' the whole
  // rest is read.
  std::string text(args.substr(0, args.find(')')));
  char* end = nullptr;
  a = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return 0;
  const char* comma = std::strchr(end, ',');
  if (comma == nullptr) return 1;
  char* end2 = nullptr;
  b = std::strtol(comma + 1, &end2, 10);
  // A comma with no number after it counts as one number: "9,)" gives 1, "9,2)" gives 2.
  return end2 == comma + 1 ? 1 : 2;
}

// A missing, zero or negative length takes the default, one above the maximum is cut to it: with
// 254 and 32672, VARCHAR becomes 254 and VARCHAR(40000) becomes 32672.
uint16_t clampLength(long n, long def, long max) {
  if (n <= 0) n = def;
  return static_cast<uint16_t>(n > max ? max : n);
}

// nullable keeps its default of true, so wireType() of such a type is the odd code, 449 for 448.
ColumnType make(uint16_t type, uint16_t len) {
  ColumnType t;
  t.sqltype = type;
  t.sqllen = len;
  return t;
}

// The precision is settled before the scale, which may not exceed it: (9,2) gives 9 << 8 | 2 =
// 2306, and (40,35) ends as precision 31, scale 31.
ColumnType decimal(long p, long s) {
  if (p <= 0) p = 15;
  if (p > kMaxPrecision) p = kMaxPrecision;
  if (s < 0) s = 0;
  if (s > p) s = p;
  return make(484, static_cast<uint16_t>((p << 8) | s));
}

// An exact match, so w must come from upperWords: upper case, with single blanks between words.
bool is(const std::string& w, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (w == n) return true;
  return false;
}

}  // namespace

// The exact names must come before the substring tests: BIGINT contains INT and would otherwise
// become a four-byte INTEGER. Since the last return takes whatever is left, no declaration fails.
ColumnType FromDeclaredType(std::string_view declared) {
  std::string_view args;
  const std::string w = upperWords(declared, args);
  long a = 0, b = 0;
  const int nargs = args.empty() ? 0 : readArgs(args, a, b);
  if (nargs == 0) a = 0;
  if (w.empty()) return make(448, kMaxChar);
  if (is(w, {"SMALLINT", "INT2", "TINYINT", "BOOLEAN", "BOOL"})) return make(500, 2);
  if (is(w, {"INTEGER", "INT", "MEDIUMINT", "INT4"})) return make(496, 4);
  // The largest 64-bit integer, 9223372036854775807, has 19 digits, more than a four-byte INTEGER
  // holds, so the type is DECIMAL(19,0).
  if (is(w, {"BIGINT", "INT8", "UNSIGNED BIG INT"})) return decimal(19, 0);
  if (is(w, {"REAL", "FLOAT", "DOUBLE", "DOUBLE PRECISION", "FLOAT8", "FLOAT4"}))
    return make(480, 8);
  if (is(w, {"DECIMAL", "DEC", "NUMERIC", "NUM"})) return decimal(nargs >= 1 ? a : 15, nargs == 2 ? b : 0);
  if (is(w, {"CHAR", "CHARACTER", "NCHAR", "NATIVE CHARACTER"}))
    return make(452, clampLength(a, 1, kMaxChar));
  if (is(w, {"VARCHAR", "CHARACTER VARYING", "CHAR VARYING", "NVARCHAR", "VARYING CHARACTER",
             "NCHAR VARYING", "NATIONAL VARYING CHARACTER", "VARCHAR2"}))
    return make(448, clampLength(a, kMaxChar, kMaxVarchar));
  if (is(w, {"TEXT", "CLOB", "LONG VARCHAR", "LONGVARCHAR"})) return make(456, kLongVarchar);
  if (w == "GRAPHIC") return make(468, clampLength(a, 1, kMaxGraphic));
  if (is(w, {"VARGRAPHIC", "GRAPHIC VARYING"})) return make(464, clampLength(a, kMaxGraphic, kMaxVargraphic));
  if (is(w, {"LONG VARGRAPHIC", "DBCLOB"})) return make(472, kLongVargraphic);
  // The lengths of these three are those of the character forms, such as the 10 characters of
  // 2000-01-31.
  if (w == "DATE") return make(384, 10);
  if (w == "TIME") return make(388, 8);
  if (is(w, {"TIMESTAMP", "DATETIME"})) return make(392, 26);
  if (is(w, {"BLOB", "LONG VARBINARY"})) return make(908, kMaxBinary);
  if (is(w, {"VARBINARY", "BINARY VARYING"})) return make(908, clampLength(a, kMaxChar, kMaxBinary));
  if (w == "BINARY") return make(912, clampLength(a, 1, kMaxChar));
  // SQLite's affinity rules, in its order.
  if (w.find("INT") != std::string::npos) return make(496, 4);
  // INT was tested first and wins when a name contains both. A length still counts here:
  // MYCHAR(40) gives VARCHAR(40).
  if (w.find("CHAR") != std::string::npos || w.find("CLOB") != std::string::npos ||
      w.find("TEXT") != std::string::npos)
    return make(448, clampLength(a, kMaxChar, kMaxVarchar));
  if (w.find("BLOB") != std::string::npos) return make(908, kMaxBinary);
  if (w.find("REAL") != std::string::npos || w.find("FLOA") != std::string::npos ||
      w.find("DOUB") != std::string::npos)
    return make(480, 8);
  return make(480, 8);  // NUMERIC affinity: any number
}

// upperWords splits a call as it splits a declared type: "count(*)" gives the name COUNT and the
// args "*)". A bare COUNT has no args and is not taken for a call.
ColumnType FromExpression(std::string_view expression) {
  std::string_view args;
  const std::string w = upperWords(expression, args);
  auto call = [&](const char* name) { return w == name && !args.empty(); };
  if (call("COUNT") || call("LENGTH") || call("INSTR") || call("UNICODE") || call("CHANGES"))
    return make(496, 4);
  if (call("SUM") || call("AVG") || call("TOTAL")) return make(480, 8);
  if (!w.empty() && args.empty()) {
    char* end = nullptr;
    const std::string text(expression);
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The literal must use up the whole text: 42 is INTEGER, while 12abc stops at the 'a' and ends
    // as VARCHAR. 5000000000 does not fit 32 bits and goes on to strtod, which makes it FLOAT.
    if (*end == '\0' && v >= INT32_MIN && v <= INT32_MAX) return make(496, 4);
    std::strtod(text.c_str(), &end);
    if (*end == '\0') return make(480, 8);
  }
  return make(448, kMaxChar);
}

ColumnType DefaultParameterType() {
  return make(456, kLongVarchar);
}

const char* TypeName(uint16_t sqltype) {
  // The mask drops the nullable bit, so that 448 and 449 both give VARCHAR.
  switch (sqltype & 0x07FE) {
    case 384: return "DATE";
    case 388: return "TIME";
    case 392: return "TIMESTAMP";
    case 448: return "VARCHAR";
    case 452: return "CHAR";
    case 456: return "LONG VARCHAR";
    case 464: return "VARGRAPHIC";
    case 468: return "GRAPHIC";
    case 472: return "LONG VARGRAPHIC";
    case 480: return "FLOAT";
    case 484: return "DECIMAL";
    case 496: return "INTEGER";
    case 500: return "SMALLINT";
    case 908: return "VARBINARY";
    case 912: return "BINARY";
    default: return "UNKNOWN";
  }
}

}  // namespace zds
