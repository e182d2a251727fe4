// The parameter rows of an execute or open request: one argument block per parameter set,
// each parameter's wire type and length chosen from its SQL type or the server's description,
// its value converted and brought into the server's form (character data through the
// code-page converters, floats as EBCDIC text, integers big-endian). Values are built in the
// statement's scratch buffer and copied into the body only after the room is checked.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "odbc/convert/convert.h"
#include "zuk_log.h"
#include "zuk_xlate.h"

namespace zuk::odbc {

namespace {

constexpr uint8_t kServerBlank = 0x40;
constexpr uint64_t kFloatSlot = 32;
constexpr int64_t kLongestChar = 254;      // the longest CHAR value the server holds
constexpr int64_t kLongestVarchar = 32672;  // the longest VARCHAR value

template <typename T>
void storeHost(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

template <typename T>
T loadHost(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void storeBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint64_t round4(uint64_t v) {
  return (v + 3) & ~uint64_t{3};
}

bool describedBinaryType(uint16_t type) {
  return type >= ZUK_SQLT_VARBINARY && type <= 913;
}

// A handle without converters, for a statement whose connection has none: character values
// then go through the fixed host/network tables.
NlsHandle* plainHandle() {
  static NlsHandle handle{};
  return &handle;
}

// How the bytes of a wire type are written.
enum class Form : uint8_t {
  Date,          // EBCDIC text through the fixed tables
  Char,          // fixed text through the converters
  Varchar,       // varying text through the converters
  Graphic,       // fixed graphic text
  Vargraphic,    // varying graphic text
  Bytes,         // fixed bytes, never converted
  VaryingBytes,  // varying bytes
  Float,         // "(%23.16le)" and the like, in EBCDIC
  Decimal,       // packed decimal
  Integer,       // 4 bytes big-endian
  SmallInt,      // widened to 4 bytes big-endian
  Unsupported
};

Form formOf(uint16_t type) {
  const auto base = static_cast<uint16_t>(type & ZUK_SQLT_BASE_MASK);
  const bool mark = (type & ZUK_SQLT_BIN) != 0;
  switch (base) {
    case ZUK_SQLT_DATE:
    case ZUK_SQLT_TIME:
    case ZUK_SQLT_TIMESTAMP:
      return mark ? Form::Bytes : Form::Date;
    case ZUK_SQLT_CHAR:
    case ZUK_SQLT_CSTRING:
      return mark ? Form::Bytes : Form::Char;
    case ZUK_SQLT_VARCHAR:
    case ZUK_SQLT_LONGVARCHAR:
      return mark ? Form::VaryingBytes : Form::Varchar;
    case ZUK_SQLT_VARGRAPHIC:
    case ZUK_SQLT_LONGVARGRAPHIC:
      return Form::Vargraphic;
    case ZUK_SQLT_GRAPHIC:
      return Form::Graphic;
    case ZUK_SQLT_BINARY:
      return Form::Bytes;
    case ZUK_SQLT_VARBINARY:
      return Form::VaryingBytes;
    case ZUK_SQLT_FLOAT:
      return Form::Float;
    case ZUK_SQLT_DECIMAL:
      return Form::Decimal;
    case ZUK_SQLT_INTEGER:
      return Form::Integer;
    case ZUK_SQLT_SMALLINT:
      return Form::SmallInt;
    default:
      return Form::Unsupported;
  }
}

// One parameter of one set: its records for that set and what the table gives it.
struct Parameter {
  uint16_t number = 0;  // record number
  ParamAppRecord app;
  const SQLLEN* bindOffset = nullptr;
  ParamImplRecord impl;
  bool described = false;
  uint16_t describedType = 0;
  uint16_t describedLength = 0;
  bool output = false;
  bool rawText = false;  // a character value described as binary: its bytes as they are
  uint16_t wireType = 0;
  int64_t length = 0;  // the entry's length before the value is written
};

class RowEncoder {
 public:
  RowEncoder(uint8_t* body, const ParamStatement& st, ParameterSource& source, uint64_t allocated,
             ScratchBuffer& scratch)
      : body_(body),
        st_(st),
        source_(source),
        allocated_(allocated),
        scratch_(scratch),
        nls_(st.nls != nullptr ? st.nls : plainHandle()) {}

  int run(uint64_t* setsSent);

 private:
  // Posts a diagnostic; true when the request goes on (anything but an error).
  bool post(const char* state, int returnCode, int32_t native) {
    source_.post(state, returnCode, native);
    return returnCode != kConvertError;
  }
  bool fail(const char* state, int32_t native) { return post(state, kConvertError, native); }

  bool encodeSet(uint64_t set, uint16_t count);
  bool prepare(uint64_t set, uint16_t j, Parameter& p);
  bool wireTypeAndLength(Parameter& p);
  bool encodeValue(Parameter& p, uint8_t*& bytes, uint64_t& count, uint64_t& slot,
                   uint16_t& entryLength);
  bool encodeText(Parameter& p, Form form, uint8_t* area, uint8_t* out, uint8_t*& bytes,
                  uint64_t& count, uint16_t& entryLength);
  bool encodeFloat(Parameter& p, const uint8_t* area, uint8_t* out, uint64_t& count,
                   uint64_t& slot);
  bool encodeFailed(const StatusBlock& st) {
    return fail(st.SpcRC == NLS_RC_STORAGE ? "HY001" : "HY000", static_cast<int32_t>(st.SpcRC));
  }
  void traceEncode(bool truncation, const char* value, int64_t inputLength, int64_t parmLength);

  uint8_t* body_;
  const ParamStatement& st_;
  ParameterSource& source_;
  const uint64_t allocated_;
  ScratchBuffer& scratch_;
  NlsHandle* nls_;
  uint64_t rowAt_ = 0;     // body byte of the row being written
  uint64_t valuePos_ = 0;  // the next value's offset from the row start
};

int RowEncoder::run(uint64_t* setsSent) {
  const bool callReturn = st_.kind == kStatementCallReturn;
  const uint16_t count = callReturn
                             ? static_cast<uint16_t>(st_.recordCount > 0 ? st_.recordCount - 1 : 0)
                             : st_.recordCount;
  if (count == 0) return 1;
  const uint64_t sets = (st_.arraySize != 0 && st_.parameterCount != 0) ? st_.arraySize : 1;
  if (sets > 1 && (st_.kind == kStatementSelect || st_.kind == kStatementCall || callReturn)) {
    fail("HY000", kNativeArrayQuery);
    return 0;
  }
  const uint64_t first = round4(loadHost<uint32_t>(body_ + ZUK_AM_TOTAL));
  uint64_t end = first;
  for (uint64_t set = 0; set < sets; ++set) {
    if (st_.arrayStatus != nullptr && st_.arrayStatus[set] == SQL_PARAM_IGNORE) continue;
    rowAt_ = ZUK_AM_BASE + end;
    if (!encodeSet(set, count)) return 0;
    end += valuePos_;
    if (end > 0xFFFFFFFFu) {
      fail("HY001", kNativeRowsTooLarge);
      return 0;
    }
    ++*setsSent;
  }
  if (*setsSent != 0) {
    storeHost<uint32_t>(body_ + ZUK_AM_OFF_ARGS, static_cast<uint32_t>(first));
    storeHost<uint32_t>(body_ + ZUK_AM_TOTAL, static_cast<uint32_t>(end));
  }
  return 1;
}

// One argument block: the header with its entries, then the values, each in a slot rounded
// up to 4 bytes. The block's size is stored last.
bool RowEncoder::encodeSet(uint64_t set, uint16_t count) {
  const uint64_t header = (6ull * count + 15) & ~uint64_t{3};
  if (rowAt_ + header > allocated_) return fail("HY001", kNativeRowsTooLarge);
  uint8_t* row = body_ + rowAt_;
  std::memset(row, 0, header);
  storeHost<uint32_t>(row + ZUK_RB_DATA, static_cast<uint32_t>(header));
  storeHost<uint16_t>(row + ZUK_RB_SQLN, count);
  storeHost<uint16_t>(row + ZUK_RB_SQLD, count);
  valuePos_ = header;
  for (uint16_t j = 1; j <= count; ++j) {
    Parameter p;
    if (!prepare(set, j, p) || !wireTypeAndLength(p)) return false;
    uint8_t* entry = row + ZUK_RB_ENTRIES + ZUK_RB_ENTRY * (j - 1u);
    const SQLLEN* indicator = nullptr;
    if (p.app.lengthIndicator != nullptr) {
      indicator =
          reinterpret_cast<const SQLLEN*>(reinterpret_cast<const uint8_t*>(p.app.lengthIndicator) +
                                          (p.bindOffset ? *p.bindOffset : 0));
    }
    // An output parameter's indicator is the application's answer buffer, not an input.
    const SQLLEN mark = (indicator != nullptr && !p.output) ? *indicator : 0;
    // Entries address their values with 16-bit offsets: a row whose values reach beyond them
    // cannot be sent.
    if (valuePos_ > 0xFFFF) return fail("HY090", kNativeCharTooLong);
    if (p.app.data == nullptr || mark == SQL_NULL_DATA || mark == SQL_DEFAULT_PARAM) {
      // No value: the entry says NULL and no bytes follow.
      storeHost<uint16_t>(entry, static_cast<uint16_t>(p.wireType | ZUK_SQLT_NULL));
      storeHost<uint16_t>(entry + 2, static_cast<uint16_t>(p.length));
      storeHost<uint16_t>(entry + 4, static_cast<uint16_t>(valuePos_));
      continue;
    }
    uint8_t* bytes = nullptr;
    uint64_t n = 0, slot = 0;
    uint16_t entryLength = 0;
    if (!encodeValue(p, bytes, n, slot, entryLength)) return false;
    slot = round4(std::max(slot, n));
    if (rowAt_ + valuePos_ + slot > allocated_) return fail("HY001", kNativeRowsTooLarge);
    if (n != 0) std::memcpy(row + valuePos_, bytes, n);
    std::memset(row + valuePos_ + n, 0, slot - n);
    const uint16_t type =
        p.rawText ? static_cast<uint16_t>(ZUK_SQLT_CHAR | ZUK_SQLT_BIN | ZUK_SQLT_NULLABLE)
                  : p.wireType;
    storeHost<uint16_t>(entry, type);
    storeHost<uint16_t>(entry + 2, entryLength);
    storeHost<uint16_t>(entry + 4, static_cast<uint16_t>(valuePos_));
    valuePos_ += slot;
  }
  storeHost<uint32_t>(row + ZUK_RB_SIZE, static_cast<uint32_t>(valuePos_));
  return true;
}

// The records of parameter j for this set, the value's pointers advanced for the set, and
// the server's description when it is used.
bool RowEncoder::prepare(uint64_t set, uint16_t j, Parameter& p) {
  const bool callReturn = st_.kind == kStatementCallReturn;
  p.number = callReturn ? static_cast<uint16_t>(j + 1) : j;
  const ParamAppRecord* app = source_.application(p.number);
  const ParamImplRecord* impl = source_.implementation(p.number);
  if (app == nullptr || impl == nullptr) return fail("07002", kNativeRecordMissing);
  p.impl = *impl;
  p.output = impl->parameterType == SQL_PARAM_OUTPUT;
  if (const ParamAppRecord* buffer = source_.executionBuffer(p.number, set)) {
    p.app = *buffer;
  } else {
    p.app = *app;
    p.bindOffset = st_.bindOffset;
    if (set != 0) {
      auto advance = [](auto* ptr, uint64_t bytes) {
        using T = std::remove_pointer_t<decltype(ptr)>;
        return ptr != nullptr ? reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(ptr) + bytes)
                              : nullptr;
      };
      const uint64_t dataStep = st_.bindType != 0 ? st_.bindType : app->elementSize;
      const uint64_t lengthStep = st_.bindType != 0 ? st_.bindType : sizeof(SQLLEN);
      p.app.data = advance(static_cast<uint8_t*>(p.app.data), set * dataStep);
      p.app.lengthIndicator = advance(p.app.lengthIndicator, set * lengthStep);
    }
  }
  const SQLDA* d = st_.described;
  if (d != nullptr && d->sqld > 0 && d->sqld <= d->sqln && !callReturn &&
      st_.recordCount <= d->sqld && j <= d->sqld) {
    const SQLVAR& v = d->sqlvar[j - 1];
    p.describedType = v.sqltype;
    p.describedLength = v.sqllen;
    p.described = (v.sqltype >= 381 && v.sqltype <= 509) || describedBinaryType(v.sqltype);
  }
  return true;
}

// The wire type and length by the parameter's SQL type, with the limits of each.
bool RowEncoder::wireTypeAndLength(Parameter& p) {
  const bool describedBinary = p.described && describedBinaryType(p.describedType);
  const bool input = !p.output && p.impl.parameterType != SQL_PARAM_INPUT_OUTPUT;
  auto valueLength = [&] { return fnValueLength(p.app, p.bindOffset); };
  // A described character parameter takes the described type (a number keeps the described
  // length); one described as binary goes as CHAR text whose bytes nothing converts, with the
  // binary mark in its entry.
  auto describedCharacterType = [&](uint16_t plain) -> uint16_t {
    if (!p.described) return plain;
    if (describedBinary) {
      p.rawText = true;
      return ZUK_SQLT_CHAR | ZUK_SQLT_NULLABLE;
    }
    return p.describedType;
  };
  auto describedNumber = [&] {
    const Form f = formOf(p.wireType);
    if (p.described && !describedBinary &&
        (f == Form::Float || f == Form::Decimal || f == Form::Integer || f == Form::SmallInt))
      p.length = p.describedLength;
  };
  switch (p.impl.sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
      p.wireType = describedCharacterType(ZUK_SQLT_CHAR | ZUK_SQLT_NULLABLE);
      if (p.output) {
        p.length = p.app.octetLength - 1;
      } else if (!input) {
        p.length = p.described ? p.describedLength : p.app.octetLength - 1;
      } else {
        p.length = valueLength();
      }
      if (!describedBinary && p.length > kLongestChar) {
        // A VARCHAR value longer than a CHAR holds travels as VARCHAR, up to what the server
        // keeps in a VARCHAR column.
        if (p.impl.sqlType != SQL_VARCHAR || p.length > kLongestVarchar) return fail("HY090", kNativeCharTooLong);
        if ((p.wireType & ZUK_SQLT_BASE_MASK) == ZUK_SQLT_CHAR) p.wireType = ZUK_SQLT_VARCHAR | ZUK_SQLT_NULLABLE;
      }
      if (describedBinary && p.length > p.describedLength) return fail("22001", kNativeTruncated);
      describedNumber();
      break;
    case SQL_LONGVARCHAR:
      p.wireType = describedCharacterType(ZUK_SQLT_LONGVARCHAR | ZUK_SQLT_NULLABLE);
      p.length = input ? valueLength() : p.app.octetLength - 1;
      if (!describedBinary && p.length > 32767) return fail("HY090", kNativeLongTooLong);
      if (describedBinary && p.describedLength < p.length) return fail("22001", kNativeTruncated);
      describedNumber();
      break;
    case SQL_DECIMAL:
    case SQL_DOUBLE:
      p.wireType = ZUK_SQLT_FLOAT | ZUK_SQLT_NULLABLE;
      p.length = 8;
      break;
    case SQL_FLOAT:
    case SQL_REAL:
      p.wireType = ZUK_SQLT_FLOAT | ZUK_SQLT_NULLABLE;
      p.length = 4;
      break;
    case SQL_INTEGER:
      p.wireType = ZUK_SQLT_INTEGER | ZUK_SQLT_NULLABLE;
      p.length = 4;
      break;
    case SQL_SMALLINT:
      p.wireType = ZUK_SQLT_SMALLINT | ZUK_SQLT_NULLABLE;
      p.length = 2;
      break;
    case kSqlRawBinary:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: {
      const bool raw = p.impl.sqlType == kSqlRawBinary;
      p.wireType = raw ? ZUK_SQLT_CHAR | ZUK_SQLT_BIN | ZUK_SQLT_NULLABLE
                       : ZUK_SQLT_BINARY | ZUK_SQLT_NULLABLE;
      // An output parameter's room is its buffer; its indicator holds no input.
      p.length = p.output ? p.app.octetLength : valueLength();
      const int16_t cType =
          p.app.type == SQL_C_DEFAULT ? fnDefaultParamCType(p.impl.sqlType) : p.app.type;
      if (!p.output && cType == SQL_C_CHAR && p.length > 0) p.length = (p.length + 1) / 2;
      if (p.length < 0) return fail("HY090", kNativeCharTooLong);
      if (p.described && p.length > p.describedLength) return fail("22001", kNativeTruncated);
      if (raw && p.length > 32704) return fail("HY090", kNativeCharTooLong);
      if (!raw && !p.described && p.length > 32767) return fail("HY090", kNativeTruncated);
      break;
    }
    default:
      return fail("HYC00", kNativeUnsupported);
  }
  if (p.length < 0) p.length = 0;
  return true;
}

// The value of one parameter in the server's form: bytes to copy into the row, the slot they
// take and the entry's length.
bool RowEncoder::encodeValue(Parameter& p, uint8_t*& bytes, uint64_t& count, uint64_t& slot,
                             uint16_t& entryLength) {
  const Form form = formOf(p.wireType);
  if (form == Form::Unsupported) return fail("HYC00", kNativeUnsupported);
  const uint64_t len = static_cast<uint64_t>(p.length);
  const uint64_t widest = std::max<uint64_t>(len, p.describedLength);
  const uint64_t areaSize = 2 * widest + 64;
  if (!fnReserveScratch(scratch_, 2 * areaSize + kFloatSlot))
    return fail("HY001", kNativeNoStorage);
  uint8_t* area = scratch_.data;            // the converted value
  uint8_t* out = scratch_.data + areaSize;  // its wire form
  entryLength = static_cast<uint16_t>(len);
  if (p.output) {
    // Room for what the server sends back, in a neutral value of the type.
    const uint64_t room = p.described ? p.describedLength : len;
    bytes = out;
    switch (form) {
      case Form::Date:
      case Form::Char:
      case Form::Bytes:
        count = room;
        std::memset(out, kServerBlank, count);
        entryLength = static_cast<uint16_t>(room);
        return true;
      case Form::Graphic:
        count = 2 * room;
        std::memset(out, kServerBlank, count);
        entryLength = static_cast<uint16_t>(room);
        return true;
      case Form::Varchar:
      case Form::VaryingBytes:
      case Form::Vargraphic:
        count = form == Form::Vargraphic ? 2 * room : room;
        std::memset(out, 0, count);
        entryLength = static_cast<uint16_t>(room);
        return true;
      default:
        std::memset(area, 0, 32);
        break;  // numbers: zero
    }
  } else {
    WireValue wire;
    wire.type = p.wireType;
    wire.length = static_cast<uint16_t>(len);
    wire.buffer = area;
    wire.room = areaSize;
    if (form == Form::Date || form == Form::Char || form == Form::Bytes)
      std::memset(area, form == Form::Bytes ? 0 : ' ', widest + 1);  // the described room
    char state[6];
    int32_t native = 0;
    const int rc = fnConvertParameter(p.app, p.bindOffset, wire, state, &native, false, p.impl);
    if (rc != kConvertOk && !post(state, rc, native)) return false;
  }
  switch (form) {
    case Form::Date:
    case Form::Char:
    case Form::Varchar:
    case Form::Graphic:
    case Form::Vargraphic:
      return encodeText(p, form, area, out, bytes, count, entryLength);
    case Form::Bytes:
      bytes = area;
      count = len;
      if (p.impl.sqlType == kSqlRawBinary && p.described && len < p.describedLength) {
        std::memset(area + len, 0, p.describedLength - len);  // padded to the description
        count = p.describedLength;
        entryLength = p.describedLength;
      }
      return true;
    case Form::VaryingBytes:
      bytes = area + 2;
      count = loadHost<uint16_t>(area);
      entryLength = static_cast<uint16_t>(count);
      return true;
    case Form::Float:
      bytes = out;
      return encodeFloat(p, area, out, count, slot);
    case Form::Decimal: {
      const int precision = static_cast<int>(len >> 8);
      bytes = area;
      count = packedLength(precision);
      if (p.output) area[count - 1] = 0x0C;  // zero, positive
      return true;
    }
    case Form::Integer:
    case Form::SmallInt: {
      const int32_t v = form == Form::Integer ? loadHost<int32_t>(area) : loadHost<int16_t>(area);
      storeBE32(out, static_cast<uint32_t>(v));
      bytes = out;
      count = 4;
      return true;
    }
    default:
      return fail("HYC00", kNativeUnsupported);
  }
}

// Character values into the server's code page.
bool RowEncoder::encodeText(Parameter& p, Form form, uint8_t* area, uint8_t* out, uint8_t*& bytes,
                            uint64_t& count, uint16_t& entryLength) {
  const uint64_t len = static_cast<uint64_t>(p.length);
  const bool described = p.described;
  const bool inputOutput = p.impl.parameterType == SQL_PARAM_INPUT_OUTPUT;
  StatusBlock st;
  uint16_t truncated = 0;
  bytes = out;
  switch (form) {
    case Form::Date: {
      // Date and time texts are plain characters: the fixed tables, blank-padded.
      const size_t text = strnlen(reinterpret_cast<const char*>(area), len);
      std::memset(area + text, ' ', len - text);
      A1xHtoN(out, area, static_cast<uint32_t>(len));
      count = len;
      return true;
    }
    case Form::Char: {
      const auto text = reinterpret_cast<const char*>(area);
      const auto inputLength = static_cast<uint16_t>(strnlen(text, len));
      if (p.rawText) {
        std::memset(area + inputLength, 0, len - inputLength);
        bytes = area;
        count = len;
        return true;
      }
      const auto room = static_cast<uint16_t>(described ? p.describedLength : len);
      traceEncode(false, text, inputLength, room);
      if (VHNLSEncode(&st, nls_, area, inputLength, room, ZUK_SQLT_CHAR, out, &truncated) != 1)
        return encodeFailed(st);
      if (truncated != 0) {
        traceEncode(true, text, inputLength, room);
        return fail("22001", kNativeTruncated);
      }
      count = room;
      if (described && !inputOutput) {
        while (count > 0 && out[count - 1] == kServerBlank) --count;
      }
      entryLength = static_cast<uint16_t>(count);
      return true;
    }
    case Form::Varchar: {
      const uint16_t room = static_cast<uint16_t>(described ? p.describedLength : len);
      if (VHNLSEncode(&st, nls_, area + 2, loadHost<uint16_t>(area), room, ZUK_SQLT_VARCHAR, out,
                      &truncated) != 1)
        return encodeFailed(st);
      if (truncated != 0) return fail("22001", kNativeTruncated);
      bytes = out + 2;
      count = loadHost<uint16_t>(out);
      entryLength = static_cast<uint16_t>(count);
      return true;
    }
    case Form::Vargraphic: {
      const auto room = static_cast<uint16_t>(2 * (described ? p.describedLength : len));
      if (VHNLSEncode(&st, nls_, area + 2, loadHost<uint16_t>(area), room, ZUK_SQLT_VARGRAPHIC, out,
                      &truncated) != 1)
        return encodeFailed(st);
      if (truncated != 0) return fail("22001", kNativeTruncated);
      bytes = out + 2;
      count = loadHost<uint16_t>(out) & ~1u;
      entryLength = static_cast<uint16_t>(count / 2);
      return true;
    }
    default: {  // GRAPHIC: a field of the described length
      const auto text = reinterpret_cast<const char*>(area);
      const uint64_t field = described ? p.describedLength : len;
      const auto room = static_cast<uint16_t>(2 * field);
      if (VHNLSEncode(&st, nls_, area, static_cast<uint16_t>(strnlen(text, 2 * len)), room,
                      ZUK_SQLT_GRAPHIC, out, &truncated) != 1)
        return encodeFailed(st);
      if (truncated != 0) return fail("22001", kNativeTruncated);
      count = room;
      entryLength = static_cast<uint16_t>(field);
      return true;
    }
  }
}

// FLOAT values as EBCDIC text with its zero byte: "(%23.16le)" of the value in a 32-byte
// slot, or the application's own decimal text "(text)" for a DECIMAL parameter (and a REAL
// one given as text), which keeps every digit the application wrote.
bool RowEncoder::encodeFloat(Parameter& p, const uint8_t* area, uint8_t* out, uint64_t& count,
                             uint64_t& slot) {
  const bool single = p.length == 4;
  const double value = single ? loadHost<float>(area) : loadHost<double>(area);
  const int16_t cType =
      p.app.type == SQL_C_DEFAULT ? fnDefaultParamCType(p.impl.sqlType) : p.app.type;
  const bool ownText =
      !p.output && cType == SQL_C_CHAR &&
      (p.impl.sqlType == SQL_DECIMAL || p.impl.sqlType == 99 || p.impl.sqlType == SQL_REAL);
  slot = kFloatSlot;
  if (ownText) {
    const int64_t length = fnValueLength(p.app, p.bindOffset);
    const auto* text = static_cast<const char*>(p.app.data) + (p.bindOffset ? *p.bindOffset : 0);
    // The text must read back as a float text: no exponent letter D, and with "(", ")" and
    // its zero byte within the server's 128 bytes (a REAL's within its 32-byte slot).
    const int64_t most = p.impl.sqlType == SQL_REAL ? 29 : 125;
    bool plain = length > 0 && length <= most;
    for (int64_t i = 0; plain && i < length; ++i) plain = text[i] != 'D' && text[i] != 'd';
    if (plain) {
      out[0] = '(';
      std::memcpy(out + 1, text, static_cast<size_t>(length));
      out[length + 1] = ')';
      out[length + 2] = 0;
      count = static_cast<uint64_t>(length) + 3;
      A1xHtoN(out, out, static_cast<uint32_t>(count));
      if (p.impl.sqlType != SQL_REAL) slot = count;
      return true;
    }
  }
  count = FloatToStr(reinterpret_cast<char*>(out), value);
  return true;
}

// The value may be a password: its text is written only at trace level 0, always bounded by
// its length (it need not end with a zero byte); any other level shows "*" in its place.
void RowEncoder::traceEncode(bool truncation, const char* value, int64_t inputLength,
                             int64_t parmLength) {
  if (usTraceLevel >= 8) return;
  char line[512];
  const bool showValue = usTraceLevel == 0;
  const int shown = showValue ? static_cast<int>(std::clamp<int64_t>(inputLength, 0, 254)) : 1;
  const char* text = showValue ? value : "*";
  if (truncation) {
    std::snprintf(line, sizeof line,
                  "CLI VHNLSEncode Truncation Error: string(%.*s) type(%d) data len(%d) "
                  "parm len(%d)",
                  shown, text, ZUK_SQLT_CHAR, static_cast<int>(inputLength),
                  static_cast<int>(parmLength));
  } else {
    std::snprintf(line, sizeof line,
                  "CLI Entering VHNLSEncode: string(%.*s) CPs( %.64s,%.64s),type(%d) input len(%d) "
                  "parm len(%d)",
                  shown, text, nls_->serverName != nullptr ? nls_->serverName : "",
                  nls_->clientName != nullptr ? nls_->clientName : "", ZUK_SQLT_CHAR,
                  static_cast<int>(inputLength), static_cast<int>(parmLength));
  }
  source_.trace(3, line);
}

}  // namespace

int fnEncodeParameters(void* body, const ParamStatement& statement, ParameterSource& source,
                       uint64_t allocatedSize, uint64_t* setsSent) {
  uint64_t sent = 0;
  if (setsSent == nullptr) setsSent = &sent;
  *setsSent = 0;
  if (body == nullptr || allocatedSize < ZUK_AM_HEADER) {
    source.post("HY001", kConvertError, kNativeRowsTooLarge);
    return 0;
  }
  ScratchBuffer own;
  ScratchBuffer& scratch = statement.scratch != nullptr ? *statement.scratch : own;
  RowEncoder encoder(static_cast<uint8_t*>(body), statement, source, allocatedSize, scratch);
  const int rc = encoder.run(setsSent);
  fnReleaseScratch(own);
  return rc;
}

}  // namespace zuk::odbc
