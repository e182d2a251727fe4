// Parameter values are read by their wire type, whatever the server described: the driver
// sends character data in the server code page, date and time texts and float texts through
// the fixed tables, integers big-endian and decimals packed. Row values are written in host
// form into an SQLDA for the library's row encoder; character columns go in already in the
// server code page, marked binary so that the encoder copies them, and the mark is taken off
// the entries again before the body goes to network form.
#include "values.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

#include "decimal.h"
#include "messaging/sql_types.h"
#include "messaging/wire_bytes.h"
#include "zuk_sqlcodec.h"
#include "zuk_xlate.h"

namespace zds {

namespace {

using zuk::sql::packedBytes;
using zuk::sql::round4;
using zuk::wire::loadBE32;
using zuk::wire::loadHost;
using zuk::wire::storeHost;

std::string fixedText(const std::vector<uint8_t>& b) {
  std::string s(b.size(), '\0');
  if (!b.empty()) A1xNtoH(s.data(), b.data(), static_cast<uint32_t>(b.size()));
  return s;
}

Value text(std::string s) {
  Value v;
  v.kind = Value::Text;
  v.s = std::move(s);
  return v;
}

Value blob(const std::vector<uint8_t>& b) {
  Value v;
  v.kind = Value::Blob;
  v.s.assign(b.begin(), b.end());
  return v;
}

Value integer(int64_t i) {
  Value v;
  v.kind = Value::Int;
  v.i = i;
  return v;
}

// A decimal parameter as SQLite keeps it exactly. A column of a DECIMAL type has NUMERIC
// affinity, which turns a number text into an INTEGER or a REAL: a REAL keeps 15 significant
// digits and a whole number of more digits beyond 64 bits, or with a fraction, is rounded. So
// a whole number that fits 64 bits goes as an integer, one of at most 15 significant digits
// as its text, and any other as a BLOB of its text, which no affinity converts (such a value
// then compares and sorts as a BLOB in SQL, but reads back digit for digit).
Value decimalValue(const std::string& t) {
  DecimalShape shape;
  if (DecimalDigits(t, shape) && shape.integral && shape.integerDigits <= 18) {
    int64_t whole = 0;
    const size_t point = t.find('.');
    const std::string_view digits(t.data(), point == std::string::npos ? t.size() : point);
    const auto r = std::from_chars(digits.data() + (!digits.empty() && digits[0] == '+'), digits.data() + digits.size(),
                                   whole);
    if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) return integer(whole);
  }
  if (shape.significant <= 15) return text(t);
  Value v = text(t);
  v.kind = Value::Blob;
  return v;
}

// A float text "(...)" of the wire: a double when it is in exponent form (a float or double
// of the application), else the decimal text itself, so that no digit is lost.
bool floatValue(const std::vector<uint8_t>& b, Value& v) {
  std::string t = fixedText(b);
  t.resize(std::strlen(t.c_str()));
  const size_t open = t.find('('), close = t.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  std::string inner = t.substr(open + 1, close - open - 1);
  inner.erase(0, inner.find_first_not_of(' '));
  inner.erase(inner.find_last_not_of(' ') + 1);
  if (inner.find_first_of("eE") == std::string::npos) {
    std::vector<uint8_t> probe;
    if (PackDecimal(inner, 31, 0, probe) == PackResult::NotNumber) return false;
    v = decimalValue(inner);
    return true;
  }
  double d;
  if (StrToFloat(reinterpret_cast<const char*>(b.data()), &d) != 0) return false;
  v.kind = Value::Real;
  v.d = d;
  return true;
}

// Character data of the server code page to UTF-8; mixed data must be well formed.
bool mixedText(const std::string& raw, const CodePage& cp, Value& out, Outcome& o) {
  if (!cp.wellFormed(raw)) {
    o = Fail(kSqlBadMixedData, {std::to_string(raw.size())});
    return false;
  }
  out = text(cp.toUtf8(raw));
  return true;
}

}  // namespace

bool ArgumentValue(const WireArg& a, const CodePage& cp, Value& out, Outcome& o) {
  out = Value{};
  if (a.null || a.type == 0) return true;
  const uint16_t base = a.type & ZUK_SQLT_BASE_MASK;
  const bool binary = (a.type & ZUK_SQLT_BIN) != 0;
  const std::string raw(a.bytes.begin(), a.bytes.end());
  switch (base) {
    case ZUK_SQLT_CHAR:
    case ZUK_SQLT_VARCHAR:
    case ZUK_SQLT_LONGVARCHAR:
      if (binary) {
        out = blob(a.bytes);
        return true;
      }
      return mixedText(raw, cp, out, o);
    case ZUK_SQLT_CSTRING:
      return mixedText(raw.substr(0, raw.find('\0')), cp, out, o);
    case ZUK_SQLT_VARGRAPHIC:
    case ZUK_SQLT_LONGVARGRAPHIC:
    case ZUK_SQLT_GRAPHIC: {
      if (!cp.mixed()) break;
      std::string t;
      if (!cp.graphicToUtf8(raw, t)) {
        o = Fail(kSqlBadMixedData, {std::to_string(a.bytes.size())});
        return false;
      }
      if (base == ZUK_SQLT_GRAPHIC) {
        // A fixed graphic value is padded with double-byte blanks.
        while (t.size() >= 3 && t.compare(t.size() - 3, 3, "\xE3\x80\x80") == 0) t.resize(t.size() - 3);
      }
      out = text(std::move(t));
      return true;
    }
    case ZUK_SQLT_DATE:
    case ZUK_SQLT_TIME:
    case ZUK_SQLT_TIMESTAMP:
    case ZUK_SQLT_NUMCHAR:
      out = text(fixedText(a.bytes));
      return true;
    case ZUK_SQLT_INTEGER:
    case ZUK_SQLT_SMALLINT:
      if (a.bytes.size() < 4) break;
      out = integer(static_cast<int32_t>(loadBE32(a.bytes.data())));
      return true;
    case ZUK_SQLT_FLOAT:
      if (!floatValue(a.bytes, out)) {
        o = Fail(-420, {fixedText(a.bytes)});
        return false;
      }
      return true;
    case ZUK_SQLT_DECIMAL: {
      std::string t;
      if (!UnpackDecimal(a.bytes.data(), a.bytes.size(), static_cast<uint8_t>(a.len >> 8),
                         static_cast<uint8_t>(a.len & 0xFF), t)) {
        o = Fail(-304, {"DECIMAL"});
        return false;
      }
      out = decimalValue(t);
      return true;
    }
    case ZUK_SQLT_VARBINARY:
    case ZUK_SQLT_BINARY:
      out = blob(a.bytes);
      return true;
    default:
      break;
  }
  o = Fail(kSqlBadHostType, {std::to_string(a.type)});
  return false;
}

bool BindValues(sqlite3_stmt* stmt, const std::vector<Value>& values, Outcome& o) {
  const int want = sqlite3_bind_parameter_count(stmt);
  if (static_cast<int>(values.size()) != want) {
    o = Fail(-313, {std::to_string(values.size())});
    return false;
  }
  for (int k = 0; k < want; ++k) {
    const Value& v = values[k];
    int rc = SQLITE_OK;
    switch (v.kind) {
      case Value::Null: rc = sqlite3_bind_null(stmt, k + 1); break;
      case Value::Int: rc = sqlite3_bind_int64(stmt, k + 1, v.i); break;
      case Value::Real: rc = sqlite3_bind_double(stmt, k + 1, v.d); break;
      case Value::Text:
        rc = sqlite3_bind_text64(stmt, k + 1, v.s.data(), v.s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      case Value::Blob:
        rc = sqlite3_bind_blob64(stmt, k + 1, v.s.data(), v.s.size(), SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK) {
      o = Fail(kSqlSystem, {sqlite3_errstr(rc)});
      return false;
    }
  }
  return true;
}

namespace {

// One column of the current row in host form, and what the entry needs.
struct HostColumn {
  uint16_t type = 0;
  uint16_t len = 0;
  std::vector<uint8_t> value;
  int16_t indicator = 0;
  bool raw = false;  // character data already in the server code page
};

constexpr int64_t kPowersOfTen[] = {1,
                                    10,
                                    100,
                                    1000,
                                    10000,
                                    100000,
                                    1000000,
                                    10000000,
                                    100000000,
                                    1000000000,
                                    10000000000,
                                    100000000000,
                                    1000000000000,
                                    10000000000000,
                                    100000000000000,
                                    1000000000000000,
                                    10000000000000000,
                                    100000000000000000,
                                    1000000000000000000};

// How a host column goes on the wire when the row is written straight in network form: its
// bytes as the SQLDA encoder writes them (integers big-endian, SMALLINT widened to 4 bytes,
// character data of the server code page and packed decimals as they are, other character
// data through the fixed table), or left to that encoder (floats go as their text, graphic
// data in pairs, and a varying value longer than its column is that encoder's to refuse).
enum class Direct : uint8_t { Encoder, Null, Integer, SmallInt, Copy, Translate };

struct DirectColumn {
  uint32_t bytes = 0;     // bytes on the wire
  uint16_t entryLen = 0;  // the entry's length: a varying value's own
  uint8_t skip = 0;       // the host value's length word before its bytes
};

// What the encoding of a row needs besides the row itself, kept by each thread from row to
// row so that a row costs no allocation once the first rows have sized it.
struct RowScratch {
  std::vector<HostColumn> cols;
  std::vector<uint64_t> area;  // the SQLDA
  std::string text;            // a value in the server code page
  std::vector<Cell> row;       // the row read from SQLite
};
thread_local RowScratch t_scratch;

bool failColumn(Outcome& o, int32_t code, const Described& c) {
  o = Fail(code, {c.name});
  return false;
}

// A DATE, TIME or TIMESTAMP value as SQLite holds it, at most its column's length (a longer
// one goes cut, without a note).
std::string_view dateText(const Cell& cell, const ColumnType& t) {
  const std::string_view v = cell.text();
  return v.size() > t.sqllen ? v.substr(0, t.sqllen) : v;
}

// An INTEGER or SMALLINT column's value, within its type's range: false (with the outcome)
// for one outside it.
bool integerValue(const Cell& cell, const Described& c, Outcome& o, int32_t& out) {
  const int64_t v = cell.i;
  const bool small = c.type.sqltype == ZUK_SQLT_SMALLINT;
  if (small ? (v < INT16_MIN || v > INT16_MAX) : (v < INT32_MIN || v > INT32_MAX))
    return failColumn(o, kSqlOverflow, c);
  out = static_cast<int32_t>(v);
  return true;
}

// The length of a blank-padded CHAR value without its trailing blanks: a CHAR value is at
// least one character long, so an all-blank one keeps one blank.
size_t trimmedLength(const char* value, size_t len) {
  while (len > 1 && value[len - 1] == CodePage::kBlank) --len;
  return len;
}

// The host form of a column's value.
bool hostColumn(const Cell& cell, const Described& c, const CodePage& cp, HostColumn& h, std::string& e,
                Outcome& o, bool trimChar, bool unshift) {
  const ColumnType& t = c.type;
  h.type = t.wireType();
  h.len = t.sqllen;
  h.indicator = 0;
  h.raw = false;
  const int storage = cell.storage;
  if (storage == SQLITE_NULL) {
    h.type |= ZUK_SQLT_NULLABLE;
    h.indicator = -1;
    h.value.assign(8, 0);
    return true;
  }
  switch (t.sqltype) {
    case ZUK_SQLT_CHAR:
    case ZUK_SQLT_VARCHAR:
    case ZUK_SQLT_LONGVARCHAR: {
      cp.toServerInto(cell.text(), e);
      if (e.size() > t.sqllen) {
        e = cp.fit(std::move(e), t.sqllen);
        o.noteTruncation();
      }
      if (unshift) {
        const size_t last = e.rfind(CodePage::kShiftIn);
        if (last != std::string::npos) e.erase(last, 1);
      }
      h.raw = true;
      if (t.sqltype == ZUK_SQLT_CHAR) {
        e.resize(t.sqllen, CodePage::kBlank);
        if (trimChar) {
          e.resize(trimmedLength(e.data(), e.size()));
          h.len = static_cast<uint16_t>(e.size());
        }
        h.value.assign(e.begin(), e.end());
      } else {
        h.value.resize(2 + e.size());
        storeHost<uint16_t>(h.value.data(), static_cast<uint16_t>(e.size()));
        if (!e.empty()) std::memcpy(h.value.data() + 2, e.data(), e.size());
      }
      return true;
    }
    case ZUK_SQLT_GRAPHIC:
    case ZUK_SQLT_VARGRAPHIC:
    case ZUK_SQLT_LONGVARGRAPHIC: {
      if (!cp.mixed()) return failColumn(o, kSqlBadHostType, c);
      std::string g = cp.toGraphic(cell.text());
      const size_t most = 2 * size_t{t.sqllen};
      if (g.size() > most) {
        g.resize(most);
        o.noteTruncation();
      }
      if (unshift && !g.empty()) g[0] = CodePage::kShiftOut;
      if (t.sqltype == ZUK_SQLT_GRAPHIC) {
        g.resize(most, CodePage::kBlank);  // double-byte blanks 0x4040
        h.value.assign(g.begin(), g.end());
      } else {
        h.value.resize(2 + g.size());
        storeHost<uint16_t>(h.value.data(), static_cast<uint16_t>(g.size() / 2));
        std::memcpy(h.value.data() + 2, g.data(), g.size());
      }
      return true;
    }
    case ZUK_SQLT_DATE:
    case ZUK_SQLT_TIME:
    case ZUK_SQLT_TIMESTAMP: {
      const std::string_view v = dateText(cell, t);
      h.len = static_cast<uint16_t>(v.size());
      h.value.assign(v.begin(), v.end());
      return true;
    }
    case ZUK_SQLT_INTEGER:
    case ZUK_SQLT_SMALLINT: {
      int32_t v = 0;
      if (!integerValue(cell, c, o, v)) return false;
      h.value.assign(4, 0);
      if (t.sqltype == ZUK_SQLT_SMALLINT) {
        storeHost<int16_t>(h.value.data(), static_cast<int16_t>(v));
      } else {
        storeHost<int32_t>(h.value.data(), v);
      }
      return true;
    }
    case ZUK_SQLT_FLOAT:
      h.len = 8;
      h.value.assign(8, 0);
      storeHost<double>(h.value.data(), cell.d);
      return true;
    case ZUK_SQLT_DECIMAL: {
      // An integer as its digits; a REAL as the shortest text that reads back as the same
      // double (1e29 is a 1 and 29 zeros, not the double's binary expansion); text (and the
      // BLOB of a decimal kept exactly, see ArgumentValue) as it is.
      char buf[64];
      std::string_view v;
      PackResult packed;
      if (storage == SQLITE_INTEGER) {
        const int64_t whole = cell.i;
        int64_t scaled = 0;
        if (t.scale() < std::size(kPowersOfTen) &&
            !__builtin_mul_overflow(whole, kPowersOfTen[t.scale()], &scaled)) {
          packed = PackScaled(scaled, t.precision(), t.scale(), h.value);
        } else {
          const auto r = std::to_chars(buf, buf + sizeof buf, whole);
          v = std::string_view(buf, static_cast<size_t>(r.ptr - buf));
          packed = PackDecimal(v, t.precision(), t.scale(), h.value);
        }
      } else if (storage == SQLITE_FLOAT) {
        const double real = cell.d;
        packed = PackDouble(real, t.precision(), t.scale(), h.value);
        if (packed == PackResult::NotNumber) {
          const auto r = std::to_chars(buf, buf + sizeof buf, real);
          v = std::string_view(buf, static_cast<size_t>(r.ptr - buf));
        }
      } else {
        v = cell.text();
        packed = PackDecimal(v, t.precision(), t.scale(), h.value);
      }
      switch (packed) {
        case PackResult::Ok:
        case PackResult::Truncated:
          return true;
        case PackResult::Overflow:
          return failColumn(o, kSqlOverflow, c);
        case PackResult::NotNumber:
          o = Fail(-420, {std::string(v.substr(0, 60))});
          return false;
      }
      return false;
    }
    case ZUK_SQLT_VARBINARY:
    case ZUK_SQLT_BINARY: {
      const auto* p = reinterpret_cast<const uint8_t*>(cell.bytes);
      size_t n = cell.size;
      if (n > t.sqllen) {
        n = t.sqllen;
        o.noteTruncation();
      }
      if (t.sqltype == ZUK_SQLT_BINARY) {
        h.value.assign(t.sqllen, 0);
        if (n != 0) std::memcpy(h.value.data(), p, n);
      } else {
        h.value.resize(2 + n);
        storeHost<uint16_t>(h.value.data(), static_cast<uint16_t>(n));
        if (n != 0) std::memcpy(h.value.data() + 2, p, n);
      }
      return true;
    }
    default:
      return failColumn(o, kSqlBadHostType, c);
  }
}

// The columns of the current row in host form, in the thread's scratch; false (with the
// outcome) when a value cannot take its column's type.
bool hostColumns(const Cell* row, const std::vector<Described>& columns, const CodePage& cp, Outcome& o,
                 bool trimChar, bool unshift) {
  const size_t n = columns.size();
  RowScratch& x = t_scratch;
  if (x.cols.size() < n) x.cols.resize(n);
  for (size_t i = 0; i < n; ++i) {
    if (!hostColumn(row[i], columns[i], cp, x.cols[i], x.text, o, trimChar, unshift)) return false;
  }
  return true;
}

// The row message of the host columns through the library's SQLDA encoder, turned to network
// form behind what `out` holds.
bool encodeBySqlda(const std::vector<Described>& columns, uint8_t kind, std::vector<uint8_t>& out, Outcome& o) {
  const size_t n = columns.size();
  RowScratch& x = t_scratch;
  std::vector<HostColumn>& cols = x.cols;
  uint64_t room = ZUK_AM_HEADER + ZUK_RB_ENTRIES + 8 + ZUK_RB_ENTRY * uint64_t{n};
  for (size_t i = 0; i < n; ++i) {
    // A value and its alignment; a FLOAT goes as its text.
    room += cols[i].value.size() + 4 + (columns[i].type.sqltype == ZUK_SQLT_FLOAT ? ZUK_FLOAT_TEXT_MAX : 0);
  }
  x.area.assign((ZUK_SQLDA_SIZE(n == 0 ? 1 : n) + 7) / 8, 0);
  auto* da = reinterpret_cast<SQLDA*>(x.area.data());
  std::memcpy(da->sqldaid, "SQLDA   ", 8);
  da->sqldabc = static_cast<int32_t>(ZUK_SQLDA_SIZE(n));
  da->sqln = da->sqld = static_cast<uint16_t>(n);
  // A value of no bytes (an empty date) still needs an address: the encoder refuses a null
  // one, which is what an empty vector that never held bytes gives.
  uint8_t noBytes = 0;
  for (size_t i = 0; i < n; ++i) {
    SQLVAR& v = da->sqlvar[i];
    v.sqltype = static_cast<uint16_t>(cols[i].type | (cols[i].raw ? ZUK_SQLT_BIN : 0));
    v.sqllen = cols[i].len;
    v.sqldata = cols[i].value.empty() ? &noBytes : cols[i].value.data();
    v.sqlind = &cols[i].indicator;
  }
  // The message is built in place behind what `out` holds (a whole number of words, so the
  // row block's words stay aligned as in a message of its own).
  const size_t at = out.size();
  out.resize(at + room, 0);
  uint8_t* body = out.data() + at;
  storeHost<uint32_t>(body + ZUK_AM_TOTAL, ZUK_AM_HEADER_TOTAL);
  body[ZUK_AM_KIND] = kind;
  if (AmEnRowSqlda(body, da) == 0) {
    out.resize(at);
    o = Fail(kSqlValueTooLong, {"ROW"});
    return false;
  }
  uint8_t* block = body + ZUK_AM_BASE + loadHost<uint32_t>(body + ZUK_AM_OFF_ROW);
  for (size_t i = 0; i < n; ++i) {
    if (!cols[i].raw) continue;
    uint8_t* e = block + ZUK_RB_ENTRIES + ZUK_RB_ENTRY * uint64_t{i};
    storeHost<uint16_t>(e, static_cast<uint16_t>(loadHost<uint16_t>(e) & ~ZUK_SQLT_BIN));
  }
  // Whole words, so that the next row message of a block starts right behind this one.
  const uint32_t total = (loadHost<uint32_t>(body) + 3u) & ~3u;
  storeHost<uint32_t>(body, total);
  AmtoNet(body, body);
  out.resize(at + uint64_t{total} + ZUK_AM_BASE);
  return true;
}

// How the column goes on the wire when written straight, with its bytes and entry length.
Direct directForm(const HostColumn& h, DirectColumn& d) {
  uint32_t& bytes = d.bytes;
  d.entryLen = h.len;
  d.skip = 0;
  bytes = 0;
  if (h.indicator < 0) return Direct::Null;
  const uint8_t* v = h.value.data();
  switch (h.type & ZUK_SQLT_BASE_MASK) {
    case ZUK_SQLT_INTEGER:
      bytes = 4;
      return h.value.size() >= 4 ? Direct::Integer : Direct::Encoder;
    case ZUK_SQLT_SMALLINT:
      bytes = 4;
      return h.value.size() >= 2 ? Direct::SmallInt : Direct::Encoder;
    case ZUK_SQLT_DECIMAL:
      bytes = packedBytes(h.len);
      return h.value.size() >= bytes ? Direct::Copy : Direct::Encoder;
    case ZUK_SQLT_CHAR:
    case ZUK_SQLT_DATE:
    case ZUK_SQLT_TIME:
    case ZUK_SQLT_TIMESTAMP:
      bytes = h.len;
      if (h.value.size() < bytes) return Direct::Encoder;
      return h.raw ? Direct::Copy : Direct::Translate;
    case ZUK_SQLT_BINARY:
      bytes = h.len;
      return h.value.size() >= bytes ? Direct::Copy : Direct::Encoder;
    case ZUK_SQLT_VARCHAR:
    case ZUK_SQLT_LONGVARCHAR:
    case ZUK_SQLT_VARBINARY: {
      if (h.value.size() < 2) return Direct::Encoder;
      const uint16_t n = loadHost<uint16_t>(v);
      if (n > h.len || h.value.size() < 2u + n) return Direct::Encoder;
      bytes = n;
      d.entryLen = n;
      d.skip = 2;
      const bool text = (h.type & ZUK_SQLT_BASE_MASK) != ZUK_SQLT_VARBINARY;
      return h.raw || !text ? Direct::Copy : Direct::Translate;
    }
    default:
      return Direct::Encoder;
  }
}

// A row message written straight in network form behind what `out` holds, byte for byte what
// encodeBySqlda gives: the header with only its total, kind and row slot, the row block's
// header and entries, each value at a word boundary with zeros between.
class StraightRow {
 public:
  // `most`: the bytes of the row block at its columns' longest values. A short row's room is
  // made at once, a long one's value by value (a row of long text is mostly shorter).
  StraightRow(std::vector<uint8_t>& out, size_t n, uint64_t most)
      : out_(out), at_(out.size()), n_(n), dataOff_(round4(ZUK_RB_ENTRIES + ZUK_RB_ENTRY * uint64_t{n})) {
    pos_ = end_ = dataOff_;
    constexpr uint64_t kRoomAtOnce = 4096;
    out_.resize(at_ + ZUK_AM_HEADER + (most <= kRoomAtOnce ? most : dataOff_), 0);
  }

  // Room for a value of at most `bytes` at the next value's place, zeros until written.
  uint8_t* value(uint64_t bytes) {
    const uint64_t need = at_ + ZUK_AM_HEADER + pos_ + round4(bytes);
    if (out_.size() < need) out_.resize(need, 0);
    return out_.data() + at_ + ZUK_AM_HEADER + pos_;
  }

  // Column i's entry; its value, of `bytes` bytes, was written at value().
  void entry(size_t i, uint16_t type, uint16_t len, uint64_t bytes) {
    uint8_t* e = out_.data() + at_ + ZUK_AM_HEADER + ZUK_RB_ENTRIES + ZUK_RB_ENTRY * i;
    zuk::wire::storeBE16(e, type);
    zuk::wire::storeBE16(e + 2, len);
    zuk::wire::storeBE16(e + 4, static_cast<uint16_t>(pos_));
    if (bytes != 0) {
      end_ = pos_ + bytes;
      pos_ = round4(end_);
    }
  }

  // The header and the block's header, and the message cut to its whole words.
  void finish(uint8_t kind) {
    // The total counts the bytes behind its own word: the header's 40 and the block, in words.
    const uint64_t total = round4(ZUK_AM_HEADER_TOTAL + end_);
    out_.resize(at_ + ZUK_AM_BASE + total, 0);
    uint8_t* body = out_.data() + at_;
    zuk::wire::storeBE32(body + ZUK_AM_TOTAL, static_cast<uint32_t>(total));
    body[ZUK_AM_KIND] = kind;
    zuk::wire::storeBE32(body + ZUK_AM_OFF_ROW, ZUK_AM_HEADER_TOTAL);
    uint8_t* block = body + ZUK_AM_HEADER;
    zuk::wire::storeBE32(block + ZUK_RB_SIZE, static_cast<uint32_t>(end_));
    zuk::wire::storeBE32(block + ZUK_RB_DATA, static_cast<uint32_t>(dataOff_));
    zuk::wire::storeBE16(block + ZUK_RB_SQLN, static_cast<uint16_t>(n_));
    zuk::wire::storeBE16(block + ZUK_RB_SQLD, static_cast<uint16_t>(n_));
  }

  void abandon() { out_.resize(at_); }

 private:
  std::vector<uint8_t>& out_;
  const size_t at_;
  const size_t n_;
  const uint64_t dataOff_;
  uint64_t pos_, end_;
};

// Whether the rows of these columns are written straight: every column of a type whose wire
// form is its host bytes (floats go as their text, graphic data in pairs, through the SQLDA
// encoder), and no row that could place a value past the block's 16-bit offsets. `most`
// gets the bytes of a row block at the columns' longest values.
bool WrittenStraight(const std::vector<Described>& columns, bool unshift, uint64_t& most) {
  if (unshift) return false;
  most = round4(ZUK_RB_ENTRIES + ZUK_RB_ENTRY * uint64_t{columns.size()});
  for (const Described& c : columns) {
    const ColumnType& t = c.type;
    switch (t.sqltype) {
      case ZUK_SQLT_INTEGER:
      case ZUK_SQLT_SMALLINT:
        most += 4;
        break;
      case ZUK_SQLT_DECIMAL:
        most += round4(packedBytes(t.sqllen));
        break;
      case ZUK_SQLT_CHAR:
      case ZUK_SQLT_VARCHAR:
      case ZUK_SQLT_LONGVARCHAR:
      case ZUK_SQLT_DATE:
      case ZUK_SQLT_TIME:
      case ZUK_SQLT_TIMESTAMP:
      case ZUK_SQLT_BINARY:
      case ZUK_SQLT_VARBINARY:
        most += round4(t.sqllen);
        break;
      default:
        return false;
    }
  }
  return most <= 0xFFFF;
}

// A column written from its host form (hostColumn) in its wire form.
bool writeHostColumn(StraightRow& row, size_t i, const HostColumn& h, Outcome& o) {
  DirectColumn d;
  const Direct form = directForm(h, d);
  if (form == Direct::Encoder) {
    // What the SQLDA encoder refuses (a varying value longer than its column).
    o = Fail(kSqlValueTooLong, {"ROW"});
    return false;
  }
  uint8_t* to = row.value(d.bytes);
  const uint8_t* from = h.value.data() + d.skip;
  switch (form) {
    case Direct::Integer:
      zuk::wire::storeBE32(to, loadHost<uint32_t>(from));
      break;
    case Direct::SmallInt:
      zuk::wire::storeBE32(to, static_cast<uint32_t>(int32_t{loadHost<int16_t>(from)}));
      break;
    case Direct::Copy:
      if (d.bytes != 0) std::memcpy(to, from, d.bytes);
      break;
    case Direct::Translate:
      if (d.bytes != 0) A1xHtoN(to, from, d.bytes);
      break;
    case Direct::Null:
    case Direct::Encoder:
      break;
  }
  const uint16_t type = form == Direct::Null ? static_cast<uint16_t>(h.type | ZUK_SQLT_NULL) : h.type;
  row.entry(i, type, d.entryLen, d.bytes);
  return true;
}

// Column k of the row straight into the row: integers, ASCII text that
// fits its column and dates and times without a stop in host form; any other value through
// hostColumn, with the same cuts, notes and failures.
bool writeColumn(const Cell& cell, size_t k, const Described& c, const CodePage& cp, StraightRow& row,
                 Outcome& o, bool trimChar) {
  const ColumnType& t = c.type;
  const uint16_t type = t.wireType();
  if (cell.storage == SQLITE_NULL) {
    row.entry(k, static_cast<uint16_t>(type | ZUK_SQLT_NULLABLE | ZUK_SQLT_NULL), t.sqllen, 0);
    return true;
  }
  switch (t.sqltype) {
    case ZUK_SQLT_INTEGER:
    case ZUK_SQLT_SMALLINT: {
      int32_t v = 0;
      if (!integerValue(cell, c, o, v)) return false;
      zuk::wire::storeBE32(row.value(4), static_cast<uint32_t>(v));
      row.entry(k, type, t.sqllen, 4);
      return true;
    }
    case ZUK_SQLT_CHAR:
    case ZUK_SQLT_VARCHAR:
    case ZUK_SQLT_LONGVARCHAR: {
      const std::string_view text = cell.text();
      if (text.size() > t.sqllen) break;  // cut on the way through the host form
      const bool fixed = t.sqltype == ZUK_SQLT_CHAR;
      uint8_t* to = row.value(fixed ? t.sqllen : text.size());
      if (!cp.asciiToServer(text, to)) break;
      size_t len = text.size();
      if (fixed) {
        std::memset(to + len, CodePage::kBlank, t.sqllen - len);
        len = t.sqllen;
        if (trimChar) {
          const size_t kept = trimmedLength(reinterpret_cast<const char*>(to), len);
          std::memset(to + kept, 0, len - kept);
          len = kept;
        }
      }
      row.entry(k, type, static_cast<uint16_t>(len), len);
      return true;
    }
    case ZUK_SQLT_DATE:
    case ZUK_SQLT_TIME:
    case ZUK_SQLT_TIMESTAMP: {
      const std::string_view v = dateText(cell, t);
      if (!v.empty()) A1xHtoN(row.value(v.size()), v.data(), static_cast<uint32_t>(v.size()));
      row.entry(k, type, static_cast<uint16_t>(v.size()), v.size());
      return true;
    }
    default:
      break;
  }
  RowScratch& x = t_scratch;
  return hostColumn(cell, c, cp, x.cols[k], x.text, o, trimChar, false) &&
         writeHostColumn(row, k, x.cols[k], o);
}

// The row straight in network form behind what `out` holds; on failure `out` is as it was.
bool encodeStraight(const Cell* cells, const std::vector<Described>& columns, const CodePage& cp, uint8_t kind,
                    std::vector<uint8_t>& out, Outcome& o, bool trimChar, uint64_t most) {
  const size_t n = columns.size();
  RowScratch& x = t_scratch;
  if (x.cols.size() < n) x.cols.resize(n);
  StraightRow row(out, n, most);
  for (size_t i = 0; i < n; ++i) {
    if (!writeColumn(cells[i], i, columns[i], cp, row, o, trimChar)) {
      row.abandon();
      return false;
    }
  }
  row.finish(kind);
  return true;
}

// The current row in the thread's scratch.
const Cell* currentRow(sqlite3_stmt* stmt, const std::vector<Described>& columns) {
  std::vector<Cell>& row = t_scratch.row;
  if (row.size() < columns.size()) row.resize(columns.size());
  ReadCells(stmt, columns, row.data());
  return row.data();
}

}  // namespace

void ReadCell(sqlite3_value* value, const ColumnType& t, Cell& out) {
  out.storage = sqlite3_value_type(value);
  out.bytes = nullptr;
  out.size = 0;
  if (out.storage == SQLITE_NULL) return;
  // What the encoder reads, and the way it reads it: SQLite converts a value of another class
  // to the one asked for (a number to its text, a text to its number).
  const auto textOf = [&] {
    if (const unsigned char* p = sqlite3_value_text(value)) {
      out.bytes = reinterpret_cast<const char*>(p);
      out.size = static_cast<size_t>(sqlite3_value_bytes(value));
    }
  };
  switch (t.sqltype) {
    case ZUK_SQLT_INTEGER:
    case ZUK_SQLT_SMALLINT:
      out.i = sqlite3_value_int64(value);
      break;
    case ZUK_SQLT_FLOAT:
      out.d = sqlite3_value_double(value);
      break;
    case ZUK_SQLT_DECIMAL:
      if (out.storage == SQLITE_INTEGER)
        out.i = sqlite3_value_int64(value);
      else if (out.storage == SQLITE_FLOAT)
        out.d = sqlite3_value_double(value);
      else
        textOf();
      break;
    case ZUK_SQLT_VARBINARY:
    case ZUK_SQLT_BINARY:
      out.bytes = static_cast<const char*>(sqlite3_value_blob(value));
      out.size = static_cast<size_t>(sqlite3_value_bytes(value));
      break;
    case ZUK_SQLT_CHAR:
    case ZUK_SQLT_VARCHAR:
    case ZUK_SQLT_LONGVARCHAR:
    case ZUK_SQLT_GRAPHIC:
    case ZUK_SQLT_VARGRAPHIC:
    case ZUK_SQLT_LONGVARGRAPHIC:
    case ZUK_SQLT_DATE:
    case ZUK_SQLT_TIME:
    case ZUK_SQLT_TIMESTAMP:
      textOf();
      break;
    default:
      break;
  }
}

void ReadCells(sqlite3_stmt* stmt, const std::vector<Described>& columns, Cell* out) {
  // Each value through its column's value object, taken once per column: each column call of
  // SQLite's looks the column up again and checks the statement.
  for (size_t i = 0; i < columns.size(); ++i)
    ReadCell(sqlite3_column_value(stmt, static_cast<int>(i)), columns[i].type, out[i]);
}

bool EncodeRow(const Cell* row, const std::vector<Described>& columns, const CodePage& cp, uint8_t kind,
               std::vector<uint8_t>& out, Outcome& o, bool trimChar, bool unshift) {
  uint64_t most = 0;
  if (WrittenStraight(columns, unshift, most)) return encodeStraight(row, columns, cp, kind, out, o, trimChar, most);
  return EncodeRowBySqlda(row, columns, cp, kind, out, o, trimChar, unshift);
}

bool EncodeRowBySqlda(const Cell* row, const std::vector<Described>& columns, const CodePage& cp, uint8_t kind,
                      std::vector<uint8_t>& out, Outcome& o, bool trimChar, bool unshift) {
  return hostColumns(row, columns, cp, o, trimChar, unshift) && encodeBySqlda(columns, kind, out, o);
}

bool EncodeRow(sqlite3_stmt* stmt, const std::vector<Described>& columns, const CodePage& cp,
               uint8_t kind, std::vector<uint8_t>& out, Outcome& o, bool trimChar, bool unshift) {
  return EncodeRow(currentRow(stmt, columns), columns, cp, kind, out, o, trimChar, unshift);
}

bool EncodeRowBySqlda(sqlite3_stmt* stmt, const std::vector<Described>& columns, const CodePage& cp,
                      uint8_t kind, std::vector<uint8_t>& out, Outcome& o, bool trimChar, bool unshift) {
  return EncodeRowBySqlda(currentRow(stmt, columns), columns, cp, kind, out, o, trimChar, unshift);
}

}  // namespace zds
