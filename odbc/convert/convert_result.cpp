// Conversion of one SQL value (an SQLDA entry after unpacking) into an application buffer:
// the table of column type by application type, the common steps of the cells that end in a
// character copy or a parse, and the character copy with its pieces for SQLGetData. Values
// of a connection whose converters defer conversion to delivery are converted here, into
// the statement's scratch buffer, before they are copied or parsed.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "odbc/convert/convert.h"

namespace zuk::odbc {

namespace {

enum class Target : uint8_t {
  Char,
  Default,
  Numeric,
  Long,
  Short,
  ULong,
  UShort,
  Float,
  Double,
  Binary,
  RawBinary,
  Unknown
};

Target targetOf(int16_t type) {
  switch (type) {
    case SQL_C_CHAR:
      return Target::Char;
    case SQL_C_DEFAULT:
      return Target::Default;
    case SQL_C_NUMERIC:
      return Target::Numeric;
    case SQL_C_LONG:
    case SQL_C_SLONG:
      return Target::Long;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      return Target::Short;
    case SQL_C_ULONG:
      return Target::ULong;
    case SQL_C_USHORT:
      return Target::UShort;
    case SQL_C_FLOAT:
      return Target::Float;
    case SQL_C_DOUBLE:
      return Target::Double;
    case SQL_C_BINARY:
      return Target::Binary;
    case SQL_C_RAWBINARY:
      return Target::RawBinary;
    default:
      return Target::Unknown;
  }
}

bool integerTarget(Target t) {
  return t == Target::Long || t == Target::Short || t == Target::ULong || t == Target::UShort;
}

bool numericTarget(Target t) {
  return integerTarget(t) || t == Target::Float || t == Target::Double;
}

// The rows of the conversion table.
enum class Row : uint8_t {
  Character,  // DATE, TIME, TIMESTAMP, CHAR, VARCHAR, LONG VARCHAR, NUL-terminated, graphic
  Float,
  Decimal,
  Integer,
  SmallInt,
  Binary,       // BINARY, VARBINARY and the character types with the binary mark
  OtherMarked,  // any other type with the binary mark
  Other         // 504, the application's text (type 0) and the like
};

constexpr uint8_t kSO = 0x0E;
constexpr uint8_t kSI = 0x0F;

struct Source {
  uint16_t type;  // without the nullable bit
  uint16_t base;  // without the binary mark
  bool mark;
  uint16_t len;
  const uint8_t* data;
};

Source sourceOf(const SQLVAR& v) {
  const auto type = static_cast<uint16_t>(v.sqltype & 0x47FEu);
  return Source{type, static_cast<uint16_t>(type & ZUK_SQLT_BASE_MASK), (type & ZUK_SQLT_BIN) != 0,
                v.sqllen, static_cast<const uint8_t*>(v.sqldata)};
}

bool isCharacter(uint16_t base) {
  switch (base) {
    case ZUK_SQLT_DATE:
    case ZUK_SQLT_TIME:
    case ZUK_SQLT_TIMESTAMP:
    case ZUK_SQLT_VARCHAR:
    case ZUK_SQLT_CHAR:
    case ZUK_SQLT_LONGVARCHAR:
    case ZUK_SQLT_CSTRING:
    case ZUK_SQLT_VARGRAPHIC:
    case ZUK_SQLT_GRAPHIC:
    case ZUK_SQLT_LONGVARGRAPHIC:
      return true;
    default:
      return false;
  }
}

bool isGraphic(uint16_t base) {
  return base == ZUK_SQLT_VARGRAPHIC || base == ZUK_SQLT_GRAPHIC || base == ZUK_SQLT_LONGVARGRAPHIC;
}

Row rowOf(const Source& s) {
  const bool charBase =
      s.base == ZUK_SQLT_VARCHAR || s.base == ZUK_SQLT_CHAR || s.base == ZUK_SQLT_LONGVARCHAR;
  if (s.base == ZUK_SQLT_VARBINARY || s.base == ZUK_SQLT_BINARY || (s.mark && charBase))
    return Row::Binary;
  if (s.mark) return Row::OtherMarked;
  if (isCharacter(s.base)) return Row::Character;
  switch (s.base) {
    case ZUK_SQLT_FLOAT:
      return Row::Float;
    case ZUK_SQLT_DECIMAL:
      return Row::Decimal;
    case ZUK_SQLT_INTEGER:
      return Row::Integer;
    case ZUK_SQLT_SMALLINT:
      return Row::SmallInt;
    default:
      return Row::Other;
  }
}

// Character values still in the server's code page after unpacking: those whose conversion
// the connection's converters defer to delivery.
bool serverText(const Source& s) {
  return !s.mark && (s.base == ZUK_SQLT_VARCHAR || s.base == ZUK_SQLT_CHAR ||
                     s.base == ZUK_SQLT_LONGVARCHAR || s.base == ZUK_SQLT_CSTRING ||
                     isGraphic(s.base));
}

uint16_t loadU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The bytes of a value of the table's character-like rows, as the SQLDA holds them; never
// beyond the area that the entry's length gives.
struct Bytes {
  const uint8_t* p;
  uint64_t n;
};

Bytes valueBytes(const Source& s) {
  switch (s.base) {
    case ZUK_SQLT_VARCHAR:
    case ZUK_SQLT_LONGVARCHAR:
    case ZUK_SQLT_VARBINARY:
      return Bytes{s.data + 2, std::min<uint64_t>(loadU16(s.data), s.len)};
    case ZUK_SQLT_VARGRAPHIC:
    case ZUK_SQLT_LONGVARGRAPHIC:
      return Bytes{s.data + 2, std::min<uint64_t>(loadU16(s.data), 2ull * s.len + 2)};
    case ZUK_SQLT_GRAPHIC:
      if (s.len == 0) return Bytes{s.data, 0};
      return Bytes{s.data, 2ull * s.len + (s.data[0] == kSO ? 2 : 0)};
    case ZUK_SQLT_CSTRING:
      return Bytes{s.data, strnlen(reinterpret_cast<const char*>(s.data), s.len)};
    case ZUK_SQLT_NUMCHAR:
      return Bytes{s.data, packedLength(s.len >> 8)};
    default:
      return Bytes{s.data, s.len};
  }
}

int32_t loadInteger(const Source& s) {
  if (s.len == 2) {
    int16_t v;
    std::memcpy(&v, s.data, 2);
    return v;
  }
  int32_t v;
  std::memcpy(&v, s.data, 4);
  return v;
}

uint32_t integerWidth(const Source& s) {
  return s.len == 2 ? 2 : 4;
}

// Range of an integer target for FLOAT and DECIMAL values.
void rangeOf(Target t, double& lowest, double& highest) {
  switch (t) {
    case Target::Short:
      lowest = -32768.0, highest = 32767.0;
      break;
    case Target::ULong:
      lowest = 0, highest = 2147483647.0;
      break;
    case Target::UShort:
      lowest = 0, highest = 65535.0;
      break;
    default:
      lowest = -2147483648.0, highest = 2147483647.0;
      break;
  }
}

// The text of a value of the row converted ahead of its delivery, from the n server bytes at p,
// or null.
const ConvertedText* madeAheadText(const ConvertConnection& conn, uint32_t column, uint16_t base, uint16_t len,
                                   uint64_t n, const uint8_t* p) {
  for (uint32_t k = 0; k < conn.convertedCount; ++k) {
    const ConvertedText& t = conn.converted[k];
    if (t.column != column) continue;
    if (t.base == base && t.len == len && t.sourceBytes == n && (n == 0 || std::memcmp(t.source, p, n) == 0)) {
      return &t;
    }
    return nullptr;
  }
  return nullptr;
}

// Whether the connection's converters defer the conversion of server text to its delivery.
bool defersText(const ConvertConnection* conn) {
  return conn != nullptr && conn->nls != nullptr && (conn->nls->flags & NLS_FLAGS_SPECIAL) != 0;
}

class ResultConversion {
 public:
  ResultConversion(const SQLVAR& source, ConvertTarget& target, const SQLLEN* bindOffset,
                   char* sqlstate, int32_t* native, bool checkOnly, bool deliver,
                   const ConvertConnection* connection, const void* rowMessage, uint32_t column)
      : src_(sourceOf(source)),
        row_(rowOf(src_)),
        tgt_(target),
        t_(targetOf(target.type)),
        state_(sqlstate),
        native_(native),
        checkOnly_(checkOnly),
        deliver_(deliver),
        conn_(connection),
        rowMessage_(rowMessage),
        column_(column) {
    if (!checkOnly && target.data != nullptr) {
      const SQLLEN offset = bindOffset != nullptr ? *bindOffset : 0;
      data_ = static_cast<uint8_t*>(target.data) + offset;
      if (target.indicator != nullptr)
        ind_ = reinterpret_cast<SQLLEN*>(reinterpret_cast<uint8_t*>(target.indicator) + offset);
    }
  }

  int run();

 private:
  int fail(const char* state, int32_t native) {
    fnSetState(state_, native_, state, native);
    return kConvertError;
  }
  int info(const char* state, int32_t native) {
    fnSetState(state_, native_, state, native);
    return kConvertInfo;
  }
  int unsupported() { return fail("HYC00", kNativeUnsupported); }    // X1
  int notRawBinary() { return fail("HYC00", kNativeRawBinary); }     // X2
  int binaryColumn() { return fail("07006", kNativeBinaryColumn); }  // X3
  int outOfRange() { return fail("22003", kNativeRange); }
  void setIndicator(uint64_t n) {
    if (ind_ != nullptr) *ind_ = static_cast<SQLLEN>(n);
  }
  template <typename T>
  int store(T value) {
    std::memcpy(data_, &value, sizeof value);
    setIndicator(sizeof value);
    return kConvertOk;
  }
  int storeBytes(const void* bytes, uint32_t n);
  int storeInteger(int64_t v, int fraction);

  int character();
  int floating();
  int decimal();
  int integer(bool small);
  int binary();
  int otherMarked();
  int other();
  int common(Bytes value);
  int commonChecks();
  int parse(Bytes text);
  int convertDeferred(Bytes value, Bytes& converted);
  const ConvertedText* madeAhead(uint64_t n, const uint8_t* p) const {
    return conn_ == nullptr ? nullptr : madeAheadText(*conn_, column_, src_.base, src_.len, n, p);
  }
  int copyHex(Bytes value);
  int copyText(Bytes value);
  int copyRaw(Bytes value);
  int hexToBinary(Bytes text);

  const Source src_;
  const Row row_;  // the table's row of the source type
  ConvertTarget& tgt_;
  const Target t_;
  char* state_;
  int32_t* native_;
  const bool checkOnly_;
  const bool deliver_;
  const ConvertConnection* conn_;
  const void* rowMessage_;
  const uint32_t column_;
  uint8_t* data_ = nullptr;
  SQLLEN* ind_ = nullptr;
  char text_[300];  // numbers formatted for the character copy
};

int ResultConversion::run() {
  if (!checkOnly_ && tgt_.data == nullptr) {
    if (state_ != nullptr) std::memcpy(state_, "HY009", 6);
    return kConvertError;
  }
  switch (row_) {
    case Row::Character:
      return character();
    case Row::Float:
      return floating();
    case Row::Decimal:
      return decimal();
    case Row::Integer:
      return integer(false);
    case Row::SmallInt:
      return integer(true);
    case Row::Binary:
      return binary();
    case Row::OtherMarked:
      return otherMarked();
    case Row::Other:
      return other();
  }
  return unsupported();
}

int ResultConversion::storeBytes(const void* bytes, uint32_t n) {
  if (checkOnly_) return kConvertOk;
  if (tgt_.octetLength < n) return outOfRange();
  std::memcpy(data_, bytes, n);
  setIndicator(n);
  return kConvertOk;
}

// An integer within the target's range (checked by the caller) with the fraction result of
// the step that made it.
int ResultConversion::storeInteger(int64_t v, int fraction) {
  switch (t_) {
    case Target::Long:
      store(static_cast<int32_t>(v));
      break;
    case Target::ULong:
      store(static_cast<uint32_t>(v));
      break;
    case Target::Short:
      store(static_cast<int16_t>(v));
      break;
    default:
      store(static_cast<uint16_t>(v));
      break;
  }
  return fraction == 1 ? info("01S07", kNativeFraction) : kConvertOk;
}

int ResultConversion::character() {
  switch (t_) {
    case Target::Numeric:
      return unsupported();
    case Target::RawBinary:
      if (src_.base != ZUK_SQLT_CHAR) return notRawBinary();
      break;
    case Target::Binary: {
      if (checkOnly_) return commonChecks();
      // The value as the server sent it, from the row block of its row message.
      AmRowEntry entry;
      if (rowMessage_ == nullptr || AmRowValue(rowMessage_, column_, &entry) != 1)
        return fail("HY000", kNativeNoRowMessage);
      return common(Bytes{entry.value, entry.extent});
    }
    default:
      break;
  }
  if (checkOnly_) return commonChecks();
  return common(valueBytes(src_));
}

int ResultConversion::floating() {
  const bool single = src_.len == 4;
  if (t_ == Target::Numeric || t_ == Target::Unknown) return unsupported();
  if (t_ == Target::RawBinary) return notRawBinary();
  if (t_ == Target::Binary) return storeBytes(src_.data, single ? 4 : 8);
  if (checkOnly_) return kConvertOk;
  double v;
  if (single) {
    float f;
    std::memcpy(&f, src_.data, 4);
    v = f;
  } else {
    std::memcpy(&v, src_.data, 8);
  }
  switch (t_) {
    case Target::Char:
    case Target::Default: {
      const int n = fnFormatG(v, single ? 6 : 15, text_);
      return common(Bytes{reinterpret_cast<const uint8_t*>(text_), static_cast<uint64_t>(n)});
    }
    case Target::Float:
      if (!fnFloatInRange(v)) return outOfRange();
      return store(static_cast<float>(v));
    case Target::Double:
      return store(v);
    default: {
      double lowest, highest;
      rangeOf(t_, lowest, highest);
      int64_t whole;
      const int rc = fnDoubleToInt(v, single ? 6 : 15, lowest, highest, &whole);
      if (rc < 0) return outOfRange();
      return storeInteger(whole, rc);
    }
  }
}

int ResultConversion::decimal() {
  const int precision = src_.len >> 8, scale = src_.len & 0xFF;
  if (t_ == Target::Unknown) return unsupported();
  if (t_ == Target::RawBinary) return notRawBinary();
  if (t_ == Target::Binary) return storeBytes(src_.data, packedLength(precision));
  if (checkOnly_) return kConvertOk;
  if (scale > precision) return fail("22018", kNativeNotNumber);
  if (t_ == Target::Char || t_ == Target::Default) {
    // The digits are checked as they become text.
    const int n = fnPackedToTextChecked(src_.data, precision, scale, text_);
    if (n < 0) return fail("22018", kNativeNotNumber);
    return common(Bytes{reinterpret_cast<const uint8_t*>(text_), static_cast<uint64_t>(n)});
  }
  if (!packedValid(src_.data, precision)) return fail("22018", kNativeNotNumber);
  switch (t_) {
    case Target::Numeric: {
      SQL_NUMERIC_STRUCT numeric;
      if (fnPackedToNumeric(src_.data, precision, scale, &numeric) != 0) return outOfRange();
      std::memcpy(data_, &numeric, sizeof numeric);
      setIndicator(sizeof numeric);
      return kConvertOk;
    }
    case Target::Float:
    case Target::Double: {
      double v;
      if (fnPackedToDouble(src_.data, precision, scale, &v) != 0) return outOfRange();
      if (t_ == Target::Double) return store(v);
      if (!fnFloatInRange(v)) return outOfRange();
      return store(static_cast<float>(v));
    }
    default: {
      int64_t v;
      const int rc = fnPackedToInt(src_.data, precision, scale, &v);
      double lowest, highest;
      rangeOf(t_, lowest, highest);
      if (rc < 0 || static_cast<double>(v) < lowest || static_cast<double>(v) > highest)
        return outOfRange();
      return storeInteger(v, rc);
    }
  }
}

// INTEGER and SMALLINT. A SMALLINT held in a 4-byte field must still be a SMALLINT to be
// copied as one; SMALLINT reaches FLOAT and DOUBLE through its text, INTEGER only FLOAT.
int ResultConversion::integer(bool small) {
  switch (t_) {
    case Target::Numeric:
    case Target::Unknown:
      return unsupported();
    case Target::RawBinary:
      return notRawBinary();
    case Target::Binary:
      return storeBytes(src_.data, integerWidth(src_));
    default:
      break;
  }
  if (checkOnly_) return kConvertOk;
  const int32_t v = loadInteger(src_);
  switch (t_) {
    case Target::Double:
      if (!small) return store(static_cast<double>(v));
      [[fallthrough]];
    case Target::Char:
    case Target::Float: {
      const int n = fnFormatInt(v, text_);
      return common(Bytes{reinterpret_cast<const uint8_t*>(text_), static_cast<uint64_t>(n)});
    }
    case Target::Default:
      if (!small) return store(v);
      [[fallthrough]];
    case Target::Short:
      if (v < -32768 || v > 32767) return outOfRange();
      return store(static_cast<int16_t>(v));
    case Target::Long:
      return store(v);
    case Target::ULong:
      if (v < 0) return outOfRange();
      return store(static_cast<uint32_t>(v));
    default:  // USHORT
      if (v < 0 || v > 65535) return outOfRange();
      return store(static_cast<uint16_t>(v));
  }
}

int ResultConversion::binary() {
  switch (t_) {
    case Target::Char:
    case Target::Default:
    case Target::Binary:
      break;
    case Target::Unknown:
      return unsupported();
    default:
      return binaryColumn();
  }
  if (checkOnly_) return commonChecks();
  return common(valueBytes(src_));
}

int ResultConversion::otherMarked() {
  if (t_ != Target::Char && t_ != Target::Default && t_ != Target::Binary) return unsupported();
  if (checkOnly_) return commonChecks();
  return common(valueBytes(src_));
}

int ResultConversion::other() {
  if (t_ == Target::Numeric || t_ == Target::Unknown) return unsupported();
  if (t_ == Target::RawBinary) return notRawBinary();
  if (checkOnly_) return commonChecks();
  return common(valueBytes(src_));
}

// The type checks of the common steps: what a value of the source type may become.
int ResultConversion::commonChecks() {
  if (src_.mark && t_ != Target::Char && t_ != Target::Default && t_ != Target::Binary)
    return unsupported();
  if (t_ == Target::RawBinary && (src_.base != ZUK_SQLT_CHAR || src_.mark)) return notRawBinary();
  if (t_ == Target::Numeric || t_ == Target::Unknown) return unsupported();
  return kConvertOk;
}

int ResultConversion::common(Bytes value) {
  if (value.n >= 32768) return unsupported();
  const int checked = commonChecks();
  if (checked != kConvertOk) return checked;
  setIndicator(value.n);
  if (numericTarget(t_)) return parse(value);
  if (t_ == Target::Char || t_ == Target::Default) {
    const bool binaryValue = row_ == Row::Binary || src_.mark;
    if (binaryValue) {
      return (deliver_ && t_ == Target::Char) ? copyHex(value) : copyRaw(value);
    }
    return copyText(value);
  }
  if (src_.base == ZUK_SQLT_NONE && !src_.mark) return hexToBinary(value);
  // BINARY takes the bytes; the raw binary type takes a CHAR column's bytes as text.
  return t_ == Target::Binary ? copyRaw(value) : copyText(value);
}

int ResultConversion::parse(Bytes text) {
  Bytes converted = text;
  if (deliver_ && serverText(src_) && defersText(conn_)) {
    const int rc = convertDeferred(text, converted);
    if (rc != kConvertOk) return rc;
  }
  const auto* chars = reinterpret_cast<const char*>(converted.p);
  const auto n = static_cast<int64_t>(converted.n);
  // An empty or a longer text than the number grammar reads is no number.
  if (n < 1 || n > 255) return fail("22018", kNativeNotNumber);
  int rc;
  int size;
  if (t_ == Target::Float) {
    float f;
    size = 4;
    rc = fnTextToFloat(&f, state_, native_, chars, n);
    if (rc == 0) std::memcpy(data_, &f, sizeof f);
  } else if (t_ == Target::Double) {
    double d;
    size = 8;
    rc = fnTextToDouble(&d, state_, native_, chars, n);
    if (rc == 0) std::memcpy(data_, &d, sizeof d);
  } else {
    size = (t_ == Target::Long || t_ == Target::ULong) ? 4 : 2;
    const bool isSigned = t_ == Target::Long || t_ == Target::Short;
    rc = fnTextToInt(data_, state_, native_, chars, n, size, isSigned);
  }
  if (rc < 0) return kConvertError;
  setIndicator(size);
  return rc == 1 ? kConvertInfo : kConvertOk;
}

// A value whose conversion the converters defer: the text converted ahead for this value of
// the row when there is one, otherwise converted now.
int ResultConversion::convertDeferred(Bytes value, Bytes& converted) {
  if (const ConvertedText* t = madeAhead(value.n, value.p)) {
    converted = Bytes{t->text, t->textBytes};
    return kConvertOk;
  }
  if (conn_->scratch == nullptr) return fail("HY001", kNativeNoStorage);
  const uint8_t* text = nullptr;
  uint64_t textBytes = 0;
  const int rc = fnConvertDeferredText(conn_->nls, *conn_->scratch, src_.base, src_.len, value.p, value.n, &text,
                                       &textBytes, state_, native_);
  if (rc == kConvertOk) converted = Bytes{text, textBytes};
  return rc;
}

// Binary to text: two lowercase hexadecimal digits a byte, the indicator counting bytes.
int ResultConversion::copyHex(Bytes value) {
  const int64_t h = tgt_.octetLength;
  if (h < 0) return fail("HY090", kNativeBufferLength);
  const uint64_t first = std::min<uint64_t>(tgt_.pieceOffset, value.n);
  static constexpr char kHex[] = "0123456789abcdef";
  if (h > 0) data_[0] = 0;
  uint64_t used = 0;
  for (uint64_t i = first; i < value.n; ++i) {
    if (static_cast<uint64_t>(h) - used < 3) {
      setIndicator(i - first);
      tgt_.pieceOffset = i;
      return info("01004", kNativeTruncated);
    }
    data_[used] = static_cast<uint8_t>(kHex[value.p[i] >> 4]);
    data_[used + 1] = static_cast<uint8_t>(kHex[value.p[i] & 0x0F]);
    data_[used + 2] = 0;
    used += 2;
  }
  setIndicator(value.n - first);
  tgt_.pieceOffset = value.n;
  return kConvertOk;
}

// Text from the record's piece offset on, terminated; a cut value leaves the offset after
// the part returned so that the next SQLGetData goes on from there.
int ResultConversion::copyText(Bytes value) {
  const int64_t h = tgt_.octetLength;
  if (h < 0) return fail("HY090", kNativeBufferLength);
  if (deliver_ && serverText(src_) && t_ != Target::RawBinary && defersText(conn_)) {
    const int rc = convertDeferred(value, value);
    if (rc != kConvertOk) return rc;
  }
  const uint64_t first = std::min<uint64_t>(tgt_.pieceOffset, value.n);
  const uint64_t rest = value.n - first;
  setIndicator(rest);
  if (h == 0) return rest > 0 ? info("01004", kNativeTruncated) : kConvertOk;
  const auto room = static_cast<uint64_t>(h);
  if (rest < room) {
    std::memcpy(data_, value.p + first, rest);
    data_[rest] = 0;
    tgt_.pieceOffset = first + rest;
    return kConvertOk;
  }
  // A cut ends between two characters of the client's code page.
  uint32_t kept = static_cast<uint32_t>(room - 1);
  if (deliver_ && !src_.mark && t_ != Target::RawBinary && conn_ != nullptr && conn_->nls != nullptr) {
    StatusBlock st;
    VHNLSClientPrefix(&st, conn_->nls, value.p + first, kept, &kept);
  }
  std::memcpy(data_, value.p + first, kept);
  data_[kept] = 0;
  tgt_.pieceOffset = first + kept;
  return info("01004", kNativeTruncated);
}

// Bytes from the piece offset on, without a terminator.
int ResultConversion::copyRaw(Bytes value) {
  const int64_t h = tgt_.octetLength;
  if (h < 0) return fail("HY090", kNativeBufferLength);
  const uint64_t first = std::min<uint64_t>(tgt_.pieceOffset, value.n);
  const uint64_t rest = value.n - first;
  const auto room = static_cast<uint64_t>(h);
  setIndicator(rest);
  if (rest <= room) {
    if (rest != 0) std::memcpy(data_, value.p + first, rest);
    tgt_.pieceOffset = value.n;
    return kConvertOk;
  }
  std::memcpy(data_, value.p + first, room);
  tgt_.pieceOffset = first + room;
  return info("01004", kNativeTruncated);
}

int ResultConversion::hexToBinary(Bytes text) {
  const int64_t h = tgt_.octetLength;
  if (h < 0) return fail("HY090", kNativeBufferLength);
  uint64_t written = 0;
  const int rc = fnHexToBinary(data_, static_cast<uint64_t>(h), state_, native_,
                               reinterpret_cast<const char*>(text.p), text.n, &written);
  if (rc < 0) return kConvertError;
  setIndicator(rc == 1 ? (text.n + 1) / 2 : written);
  return rc == 1 ? info("01004", kNativeTruncated) : kConvertOk;
}

}  // namespace

int fnConvertDeferredText(NlsHandle* nls, ScratchBuffer& scratch, uint16_t base, uint16_t len,
                          const uint8_t* p, uint64_t n, const uint8_t** text, uint64_t* textBytes,
                          char* sqlstate, int32_t* native) {
  const auto fail = [&](const char* state, int32_t code) {
    fnSetState(sqlstate, native, state, code);
    return kConvertError;
  };
  const bool graphic = isGraphic(base);
  StatusBlock check;
  if (VHNLSCheckShift(&check, nls, p, static_cast<uint32_t>(n), graphic ? 1 : 0) != 1)
    return fail("HY000", static_cast<int32_t>(check.SpcRC));
  // A terminated or varying copy of the source; a graphic value between shift-out and
  // shift-in, so that it converts as the double-byte run of mixed data.
  const uint64_t head = n + 4;
  uint64_t room = 4 * n + 8;
  for (int attempt = 0;; ++attempt) {
    if (!fnReserveScratch(scratch, head + room)) return fail("HY001", kNativeNoStorage);
    uint8_t* source = scratch.data;
    uint8_t* out = scratch.data + head;
    StatusBlock st;
    ZukStatusClear(&st);
    uint16_t truncated = 0;
    uint32_t written = 0;
    int ok;
    const auto r32 = static_cast<uint32_t>(room);
    if (base == ZUK_SQLT_CHAR) {
      written = static_cast<uint32_t>(n);  // what a handle reports when it cannot grow
      ok = VHNLSDC(&st, nls, p, static_cast<uint16_t>(n), out, &truncated, r32, &written);
      written = std::max<uint32_t>(written, static_cast<uint32_t>(n));
    } else if (base == ZUK_SQLT_CSTRING) {
      if (n != 0) std::memcpy(source, p, n);
      source[n] = 0;
      ok = VHNLSDCN(&st, nls, source, static_cast<uint16_t>(std::min<uint64_t>(room, 0xFFFF)), out, &truncated, r32,
                    &written);
    } else if (graphic) {
      const auto n16 = static_cast<uint16_t>(n == 0 ? 0 : n + 2);
      std::memcpy(source, &n16, 2);
      if (n != 0) {
        source[2] = kSO;
        std::memcpy(source + 3, p, n);
        source[3 + n] = kSI;
      }
      ok = VHNLSDVC(&st, nls, source, static_cast<uint16_t>(std::min<uint64_t>(head, 0xFFFF)), nullptr, &truncated,
                    r32, &written, out);
    } else {
      const auto n16 = static_cast<uint16_t>(n);
      std::memcpy(source, &n16, 2);
      if (n != 0) std::memcpy(source + 2, p, n);
      ok = VHNLSDVC(&st, nls, source, len, nullptr, &truncated, r32, &written, out);
    }
    if (ok != 1) {
      const bool storage = st.SpcRC == NLS_RC_STORAGE;
      return fail(storage ? "HY001" : "HY000", static_cast<int32_t>(st.SpcRC));
    }
    if (truncated == 0 || attempt == 2) {
      if (truncated != 0) return fail("22003", kNativeNotNumber);
      *text = out;
      *textBytes = std::min<uint64_t>(written, room);
      return kConvertOk;
    }
    room *= 2;
  }
}

bool fnReserveScratch(ScratchBuffer& scratch, uint64_t size) {
  if (scratch.data != nullptr && scratch.size >= size) return true;
  fnReleaseScratch(scratch);
  void* p;
  if (scratch.pool != nullptr) {
    StatusBlock st;
    p = ASPoolAlloc(&st, scratch.pool, size);
  } else {
    p = std::malloc(size);
  }
  if (p == nullptr) return false;
  scratch.data = static_cast<uint8_t*>(p);
  scratch.size = size;
  return true;
}

void fnReleaseScratch(ScratchBuffer& scratch) {
  if (scratch.data != nullptr) {
    if (scratch.pool != nullptr) {
      StatusBlock st;
      ASPoolFree(&st, scratch.pool, scratch.data);
    } else {
      std::free(scratch.data);
    }
  }
  scratch.data = nullptr;
  scratch.size = 0;
}

bool fnIsBindableCType(int16_t cType) {
  switch (cType) {
    case SQL_C_CHAR:
    case SQL_C_NUMERIC:
    case SQL_C_LONG:
    case SQL_C_SHORT:
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE:
    case SQL_C_DEFAULT:
    case SQL_C_BINARY:
    case SQL_C_SSHORT:
    case SQL_C_SLONG:
    case SQL_C_USHORT:
    case SQL_C_ULONG:
    case SQL_C_RAWBINARY:
      return true;
    default:
      return false;
  }
}

int fnConvertResult(const SQLVAR& source, ConvertTarget& target, const SQLLEN* bindOffset,
                    char* sqlstate, int32_t* native, bool checkOnly, bool deliver,
                    const ConvertConnection* connection, const void* rowMessage, uint32_t column) {
  // A value of no bytes at all (an empty application text) needs no value area.
  const bool empty = (source.sqltype & 0x47FEu) == ZUK_SQLT_NONE && source.sqllen == 0;
  if (!checkOnly && target.data != nullptr && source.sqldata == nullptr && !empty) {
    fnSetState(sqlstate, native, "HY000", kNativeNoRowMessage);
    return kConvertError;
  }
  ResultConversion c(source, target, bindOffset, sqlstate, native, checkOnly, deliver, connection,
                     rowMessage, column);
  return c.run();
}

namespace {

// What deliverPlain() leaves to the table's steps.
constexpr int kNotPlain = -100;

// A value's bytes whole into a character buffer with room for them and the terminator.
int copyWhole(ConvertTarget& target, uint8_t* data, SQLLEN* indicator, const uint8_t* p, uint64_t n) {
  if (target.octetLength <= 0 || n >= static_cast<uint64_t>(target.octetLength)) return kNotPlain;
  std::memcpy(data, p, n);
  data[n] = 0;
  if (indicator != nullptr) *indicator = static_cast<SQLLEN>(n);
  target.pieceOffset = n;
  return kConvertOk;
}

template <typename T>
int storePlain(uint8_t* data, SQLLEN* indicator, T value) {
  std::memcpy(data, &value, sizeof value);
  if (indicator != nullptr) *indicator = sizeof value;
  return kConvertOk;
}

// The cases that make up nearly every bound column's delivery, each with exactly the result
// the table's steps give it, without their dispatch: into a character buffer, an integer's or
// a decimal's text, a date, time or timestamp, or character data that fits whole (server text
// of converters that defer it only when it was converted ahead); into a 4-byte integer, an
// integer; into a double, an integer, a float or a decimal. Anything else, and a value that
// fails or is cut, is kNotPlain and takes the table's steps, which post what they post.
int deliverPlain(const SQLVAR& source, ConvertTarget& target, uint8_t* data, SQLLEN* indicator,
                 const ConvertConnection* conn, uint32_t column) {
  const auto type = static_cast<uint16_t>(source.sqltype & 0x47FEu);
  if ((type & ZUK_SQLT_BIN) != 0 || source.sqldata == nullptr) return kNotPlain;
  const auto base = static_cast<uint16_t>(type & ZUK_SQLT_BASE_MASK);
  const auto* v = static_cast<const uint8_t*>(source.sqldata);
  const uint16_t len = source.sqllen;
  const auto integerValue = [&] {
    return loadInteger(Source{type, base, false, len, v});
  };
  switch (target.type) {
    case SQL_C_CHAR: {
      char text[300];
      const uint8_t* p = v;
      uint64_t n = len;
      switch (base) {
        case ZUK_SQLT_INTEGER:
        case ZUK_SQLT_SMALLINT:
          n = static_cast<uint64_t>(fnFormatInt(integerValue(), text));
          return copyWhole(target, data, indicator, reinterpret_cast<const uint8_t*>(text), n);
        case ZUK_SQLT_DECIMAL: {
          const int precision = len >> 8, scale = len & 0xFF;
          if (scale > precision) return kNotPlain;
          const int k = fnPackedToTextChecked(v, precision, scale, text);
          if (k < 0) return kNotPlain;
          return copyWhole(target, data, indicator, reinterpret_cast<const uint8_t*>(text),
                           static_cast<uint64_t>(k));
        }
        case ZUK_SQLT_DATE:
        case ZUK_SQLT_TIME:
        case ZUK_SQLT_TIMESTAMP:
          if (n >= 32768) return kNotPlain;
          return copyWhole(target, data, indicator, p, n);
        case ZUK_SQLT_VARCHAR:
        case ZUK_SQLT_LONGVARCHAR:
          p = v + 2;
          n = std::min<uint64_t>(loadU16(v), len);
          break;
        case ZUK_SQLT_CHAR:
          break;
        default:
          return kNotPlain;
      }
      if (n >= 32768) return kNotPlain;
      if (defersText(conn)) {
        const ConvertedText* t = madeAheadText(*conn, column, base, len, n, p);
        if (t == nullptr) return kNotPlain;
        return copyWhole(target, data, indicator, t->text, t->textBytes);
      }
      return copyWhole(target, data, indicator, p, n);
    }
    case SQL_C_LONG:
    case SQL_C_SLONG:
      if (base != ZUK_SQLT_INTEGER && base != ZUK_SQLT_SMALLINT) return kNotPlain;
      return storePlain(data, indicator, integerValue());
    case SQL_C_DOUBLE:
      switch (base) {
        case ZUK_SQLT_INTEGER:
          return storePlain(data, indicator, static_cast<double>(integerValue()));
        case ZUK_SQLT_FLOAT: {
          double d;
          if (len == 4) {
            float f;
            std::memcpy(&f, v, 4);
            d = f;
          } else {
            std::memcpy(&d, v, 8);
          }
          return storePlain(data, indicator, d);
        }
        case ZUK_SQLT_DECIMAL: {
          const int precision = len >> 8, scale = len & 0xFF;
          double d;
          if (scale > precision || !packedValid(v, precision) || fnPackedToDouble(v, precision, scale, &d) != 0)
            return kNotPlain;
          return storePlain(data, indicator, d);
        }
        default:
          return kNotPlain;
      }
    default:
      return kNotPlain;
  }
}

}  // namespace

int fnDeliverValue(const SQLVAR& source, ConvertTarget& target, const SQLLEN* bindOffset,
                   char* sqlstate, int32_t* native, bool pieceMode,
                   const ConvertConnection* connection, const void* rowMessage, uint32_t column) {
  const SQLLEN offset = bindOffset != nullptr ? *bindOffset : 0;
  SQLLEN* indicator =
      target.indicator != nullptr
          ? reinterpret_cast<SQLLEN*>(reinterpret_cast<uint8_t*>(target.indicator) + offset)
          : nullptr;
  const bool null =
      (source.sqltype & ZUK_SQLT_NULLABLE) != 0 && source.sqlind != nullptr && *source.sqlind < 0;
  if (null) {
    if (indicator == nullptr) {
      fnSetState(sqlstate, native, "22002", kNativeNullNoIndicator);
      return kConvertError;
    }
    *indicator = SQL_NULL_DATA;
    return kConvertOk;
  }
  if (indicator != nullptr) *indicator = 0;
  if (!pieceMode) {
    target.pieceOffset = 0;
    if (target.data == nullptr) return kConvertOk;
  }
  // A value delivered from its start takes the plain road when it can.
  if (target.pieceOffset == 0 && target.data != nullptr) {
    const int plain = deliverPlain(source, target, static_cast<uint8_t*>(target.data) + offset, indicator,
                                   connection, column);
    if (plain != kNotPlain) return plain;
  }
  return fnConvertResult(source, target, bindOffset, sqlstate, native, false, true, connection,
                         rowMessage, column);
}

}  // namespace zuk::odbc
