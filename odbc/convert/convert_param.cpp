// Conversion of one application parameter value into the form of its argument entry: the
// value is described as an SQL value, the wire area as a conversion target, and the result
// converter runs the other way round (application text read as numbers or hexadecimal, no
// code-page conversion). Also the length of an application value and the application type
// that SQL_C_DEFAULT stands for.
#include <algorithm>
#include <cstring>

#include "odbc/convert/convert.h"

namespace zuk::odbc {

namespace {

// Moves a bound pointer by the application's bind offset, counted in bytes. Null stays null
// whatever the offset, so later null tests still recognise an unbound value or indicator.
uint8_t* offsetBy(void* p, SQLLEN offset) {
  return p != nullptr ? static_cast<uint8_t*>(p) + offset : nullptr;
}

int unsupported(char* sqlstate, int32_t* native) {
  fnSetState(sqlstate, native, "HYC00", kNativeUnsupported);
  return kConvertError;
}

int noRoom(char* sqlstate, int32_t* native) {
  fnSetState(sqlstate, native, "HY001", kNativeRowsTooLarge);
  return kConvertError;
}

// Copies instead of casting, because a bound address plus an arbitrary byte offset need not be
// aligned for T.
template <typename T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The text form of a fixed-width application value: what a character parameter receives.
int64_t textLengthOf(int16_t type, const uint8_t* data) {
  // Only the length is wanted, so the text is written here and dropped. The numeric structure
  // needs the most room, and its size also covers the 32 bytes of the other formatters. An
  // SQL_C_SLONG of -42 gives 3.
  char text[kNumericTextRoom];
  switch (type) {
    case SQL_C_LONG:
    case SQL_C_SLONG:
      return fnFormatInt(load<int32_t>(data), text);
    case SQL_C_ULONG:
      return fnFormatInt(load<uint32_t>(data), text);
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      return fnFormatInt(load<int16_t>(data), text);
    case SQL_C_USHORT:
      return fnFormatInt(load<uint16_t>(data), text);
    case SQL_C_FLOAT:
      return fnFormatG(load<float>(data), 6, text);
    case SQL_C_DOUBLE:
      return fnFormatG(load<double>(data), 15, text);
    case SQL_C_NUMERIC:
      return fnNumericToText(load<SQL_NUMERIC_STRUCT>(data), text);
    default:
      return -1;
  }
}

// Must list the same types as textLengthOf: a type named only here would get length -1, and one
// named only there would be measured as a string.
bool fixedWidth(int16_t type) {
  switch (type) {
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE:
    case SQL_C_NUMERIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The order of the tests matters: the NULL and default marks are answered before the data pointer
// is looked at, and numbers before the indicator is taken as a length. The bind offset moves value
// and indicator alike. A result of -1 means that no length can be told.
int64_t fnValueLength(const ParamAppRecord& app, const SQLLEN* bindOffset) {
  const SQLLEN offset = bindOffset != nullptr ? *bindOffset : 0;
  const uint8_t* data = offsetBy(app.data, offset);
  const auto* indicator = reinterpret_cast<const SQLLEN*>(offsetBy(app.lengthIndicator, offset));
  if (indicator != nullptr && (*indicator == SQL_DEFAULT_PARAM || *indicator == SQL_NULL_DATA))
    return 1;
  if (data == nullptr) return (indicator != nullptr && *indicator != SQL_NTS) ? *indicator : -1;
  // A number's length is that of its text; its buffer holds no string to measure.
  if (fixedWidth(app.type)) return textLengthOf(app.type, data);
  // Returned unchecked, so another negative mark comes back as a negative length, which callers
  // have to handle.
  if (indicator != nullptr && *indicator != SQL_NTS) return *indicator;
  const auto* text = reinterpret_cast<const char*>(data);
  // A known buffer size bounds the search for the zero byte; without one the text must be
  // terminated.
  return app.octetLength > 0 ? static_cast<int64_t>(strnlen(text, app.octetLength))
                             : static_cast<int64_t>(std::strlen(text));
}

// Decimal, date and time types fall to the default, so the application supplies them as text.
// fnConvertParameter and the row encoder both resolve SQL_C_DEFAULT here and so agree on how to
// read the value.
int16_t fnDefaultParamCType(int16_t sqlType) {
  switch (sqlType) {
    case SQL_INTEGER:
      return SQL_C_SLONG;
    case SQL_SMALLINT:
      return SQL_C_SSHORT;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return SQL_C_DOUBLE;
    case SQL_REAL:
      return SQL_C_FLOAT;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
    case kSqlRawBinary:
      return SQL_C_BINARY;
    default:
      return SQL_C_CHAR;
  }
}

// Describes the value in src and the wire area in target, then lets fnConvertResult do the work;
// decimals take a path of their own. With checkOnly no application data is read and nothing is
// written to the wire buffer, so the call only tells whether the pair of types is supported.
int fnConvertParameter(const ParamAppRecord& app, const SQLLEN* bindOffset, WireValue& wire,
                       char* sqlstate, int32_t* native, bool checkOnly,
                       const ParamImplRecord& impl) {
  const int16_t cType = app.type == SQL_C_DEFAULT ? fnDefaultParamCType(impl.sqlType) : app.type;
  const auto base = static_cast<uint16_t>(wire.type & ZUK_SQLT_BASE_MASK);
  const bool mark = (wire.type & ZUK_SQLT_BIN) != 0;
  const bool binaryWire = mark || (wire.type >= ZUK_SQLT_VARBINARY && wire.type <= 913);
  if (binaryWire && cType != SQL_C_CHAR && cType != SQL_C_BINARY)
    return unsupported(sqlstate, native);

  // The application's value as an SQL value.
  const SQLLEN offset = bindOffset != nullptr ? *bindOffset : 0;
  const uint8_t* data = checkOnly ? nullptr : offsetBy(app.data, offset);
  SQLVAR src{};
  src.sqldata = const_cast<uint8_t*>(data);
  // Declared at function level because src.sqldata may point into widened or numericText until
  // fnConvertResult has run.
  union {
    double d;
    int32_t i;
  } widened;
  char numericText[kNumericTextRoom];
  auto applicationText = [&](int64_t length) {
    src.sqltype = ZUK_SQLT_NONE;
    src.sqllen = static_cast<uint16_t>(length);
  };
  switch (cType) {
    case SQL_C_CHAR:
    case SQL_C_BINARY: {
      const int64_t length = checkOnly ? 0 : fnValueLength(app, bindOffset);
      // An empty character value is accepted, an empty binary one is refused. The upper limit of
      // 32767 also keeps the length intact when it is narrowed to 16 bits for sqllen.
      const bool refused = cType == SQL_C_CHAR ? length < 0 : length <= 0;
      if (!checkOnly && (refused || length > 32767)) return unsupported(sqlstate, native);
      if (cType == SQL_C_CHAR) {
        applicationText(length);
      } else {
        src.sqltype = ZUK_SQLT_CHAR | ZUK_SQLT_BIN | ZUK_SQLT_NULLABLE;
        src.sqllen = static_cast<uint16_t>(length);
      }
      break;
    }
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      src.sqltype = ZUK_SQLT_SMALLINT | ZUK_SQLT_NULLABLE;
      src.sqllen = 2;
      break;
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE:
      src.sqltype = ZUK_SQLT_FLOAT | ZUK_SQLT_NULLABLE;
      src.sqllen = cType == SQL_C_FLOAT ? 4 : 8;
      break;
    case SQL_C_ULONG:
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_USHORT:
      src.sqltype = ZUK_SQLT_INTEGER | ZUK_SQLT_NULLABLE;
      src.sqllen = 4;
      // The integer source is signed, so 3000000000 would be read as -1294967296. Values above
      // 2147483647 go as a double, which holds every 32-bit integer exactly.
      if (data != nullptr && cType == SQL_C_ULONG && load<uint32_t>(data) > 2147483647u) {
        widened.d = static_cast<double>(load<uint32_t>(data));
        src.sqltype = ZUK_SQLT_FLOAT | ZUK_SQLT_NULLABLE;
        src.sqllen = 8;
        src.sqldata = &widened;
      } else if (data != nullptr && cType == SQL_C_USHORT) {
        // The application's buffer has 2 bytes but the source is described as 4, so the value is
        // widened first; 65535 stays positive.
        widened.i = load<uint16_t>(data);
        src.sqldata = &widened;
      }
      break;
    case SQL_C_NUMERIC:
      // A numeric structure travels as its decimal text.
      applicationText(data != nullptr ? fnNumericToText(load<SQL_NUMERIC_STRUCT>(data), numericText)
                                      : 0);
      src.sqldata = numericText;
      if (data == nullptr) numericText[0] = 0;
      break;
    default:
      applicationText(0);
      src.sqldata = const_cast<char*>("");
      break;
  }

  // The wire area as a conversion target.
  ConvertTarget target;
  SQLLEN indicator = 0;
  target.indicator = &indicator;
  uint64_t lengthWord = 0;  // 2 when the value is preceded by a 16-bit length
  uint64_t need;
  const uint64_t len = wire.length;
  // need counts the bytes after any length word, with one extra for a terminator in the text and
  // byte forms. VARCHAR of length 10 takes 2 + 11 bytes; graphic lengths count two-byte
  // characters, so VARGRAPHIC of length 10 takes 2 + 21.
  switch (base) {
    case ZUK_SQLT_DATE:
    case ZUK_SQLT_TIME:
    case ZUK_SQLT_TIMESTAMP:
    case ZUK_SQLT_CHAR:
      target.type = mark ? SQL_C_BINARY : SQL_C_CHAR;
      need = len + 1;
      break;
    case ZUK_SQLT_VARCHAR:
    case ZUK_SQLT_LONGVARCHAR:
    case ZUK_SQLT_VARBINARY:
      target.type = (mark || base == ZUK_SQLT_VARBINARY) ? SQL_C_BINARY : SQL_C_CHAR;
      lengthWord = 2;
      need = len + 1;
      break;
    case ZUK_SQLT_VARGRAPHIC:
    case ZUK_SQLT_LONGVARGRAPHIC:
      target.type = SQL_C_CHAR;
      lengthWord = 2;
      need = 2 * len + 1;
      break;
    case ZUK_SQLT_GRAPHIC:
      target.type = SQL_C_CHAR;
      need = 2 * len + 1;
      break;
    case ZUK_SQLT_FLOAT:
      target.type = len == 4 ? SQL_C_FLOAT : SQL_C_DOUBLE;
      need = len == 4 ? 4 : 8;
      break;
    case ZUK_SQLT_INTEGER:
      target.type = SQL_C_SLONG;
      need = 4;
      break;
    case ZUK_SQLT_SMALLINT:
      target.type = SQL_C_SSHORT;
      need = 2;
      break;
    case ZUK_SQLT_BINARY:
      target.type = SQL_C_BINARY;
      need = len + 1;
      break;
    case ZUK_SQLT_DECIMAL: {
      // A decimal's length word packs two numbers: 0x0502 is precision 5 and scale 2, stored in 5
      // / 2 + 1 = 3 bytes.
      const int precision = static_cast<int>(len >> 8), scale = static_cast<int>(len & 0xFF);
      if (cType == SQL_C_CHAR) {
        if (checkOnly) return kConvertOk;
        if (wire.room < packedLength(precision)) return noRoom(sqlstate, native);
        return fnTextToPacked(wire.buffer, precision, scale, sqlstate, native,
                              static_cast<const char*>(src.sqldata), src.sqllen);
      }
      // Any other value becomes its decimal text first, then a packed decimal.
      char text[300];
      target.type = SQL_C_CHAR;
      target.data = text;
      target.octetLength = sizeof text;
      const int rc = fnConvertResult(src, target, nullptr, sqlstate, native, checkOnly, false,
                                     nullptr, nullptr, 0);
      // Any result but kConvertOk stops here, warnings included, so a shortened text is never
      // packed as if it were the whole value.
      if (rc != kConvertOk || checkOnly) return rc;
      if (wire.room < packedLength(precision)) return noRoom(sqlstate, native);
      return fnTextToPacked(wire.buffer, precision, scale, sqlstate, native, text, SQL_NTS);
    }
    default:
      return unsupported(sqlstate, native);
  }
  // Checked before the converter runs, because it writes straight into the wire area behind the
  // space kept for the length word.
  if (!checkOnly && (wire.buffer == nullptr || wire.room < lengthWord + need))
    return noRoom(sqlstate, native);
  target.data = checkOnly ? nullptr : wire.buffer + lengthWord;
  target.octetLength = static_cast<int64_t>(need);
  const int rc = fnConvertResult(src, target, nullptr, sqlstate, native, checkOnly, false, nullptr,
                                 nullptr, 0);
  // Only a negative code leaves early: after a warning the value is still in the area and needs
  // its length word.
  if (checkOnly || rc < 0 || lengthWord == 0) return rc;
  uint16_t n;
  if (target.type == SQL_C_CHAR) {
    // Text length is found by its zero byte, while bytes may contain zeros and therefore take the
    // count the converter left in indicator, capped at the area's size.
    n = static_cast<uint16_t>(strnlen(reinterpret_cast<const char*>(wire.buffer + 2), need));
  } else {
    n = static_cast<uint16_t>(std::min<SQLLEN>(indicator, static_cast<SQLLEN>(need)));
  }
  // Stored in host byte order, which is how the row encoder reads it back.
  std::memcpy(wire.buffer, &n, 2);
  return rc;
}

}  // namespace zuk::odbc
