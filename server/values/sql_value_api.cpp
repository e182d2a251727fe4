// The exported value functions: the two conversion forms with their null indicators, the
// assignment check on parse-tree nodes, negation in place and the SQLVar shaped for a node.
#include <cstring>
#include <limits>

#include "server/values/sql_values.h"
#include "zuk_qnode.h"
#include "zuk_storage.h"

namespace zuk::server {

namespace {


// Where a V2 indicator lives.
enum class Place { none, inline_, pointer };

// In pointer mode the indicator field holds the address of a 16-bit word. Returns false when there
// is no address, which the caller reports as a missing indicator; isNull is then left as it was.
bool readPointerIndicator(const SQLVar* v, bool* isNull) {
  const void* at = reinterpret_cast<const void*>(static_cast<uintptr_t>(v->indicator));
  if (at == nullptr) return false;
  uint16_t w;
  // memcpy lets the word lie at any address, aligned or not.
  std::memcpy(&w, at, sizeof w);
  *isNull = w == ZUK_IND_PTR_NULL;
  return true;
}

// Writes through the address only; the indicator field of the SQLVar keeps the address.
bool writePointerIndicator(SQLVar* v, bool isNull) {
  void* at = reinterpret_cast<void*>(static_cast<uintptr_t>(v->indicator));
  if (at == nullptr) return false;
  const uint16_t w = isNull ? ZUK_IND_PTR_NULL : 0;
  std::memcpy(at, &w, sizeof w);
  return true;
}

void setInline(SQLVar* v, bool isNull) {
  // Only the null bit changes. The constant is widened before it is inverted, so the mask keeps
  // the upper half of the field as well.
  v->indicator = isNull ? (v->indicator | ZUK_SQLVAR_NULL) : (v->indicator & ~uint64_t{ZUK_SQLVAR_NULL});
}

// TypeIsConvertable's table: the targets a source base type may be assigned to.
bool assignable(unsigned s, unsigned t) {
  // Entries are base types, so both arguments must come without the nullable bit. The lists run
  // one way: 392 may go to 384, but 384 not to 392.
  static const unsigned kDate[] = {384};
  static const unsigned kTime[] = {388};
  static const unsigned kStamp[] = {384, 388, 392};
  static const unsigned kVarChar[] = {384, 448, 452, 456, 460, 484, 908, 912, 16832, 16836, 16840};
  // Differs from the list of 448 and 456: 452 reaches 388 and 392 but not 484, while those two
  // reach 484 but neither 388 nor 392.
  static const unsigned kChar[] = {384, 388, 392, 448, 452, 456, 460, 908, 912, 16832, 16836, 16840};
  static const unsigned kGraphic[] = {464, 468, 472};
  static const unsigned kNumber[] = {384, 480, 484, 496, 500};
  static const unsigned kBinary[] = {448, 452, 456, 460, 908, 912, 16832, 16836, 16840};
  const unsigned* list = nullptr;
  size_t n = 0;
  auto use = [&](const unsigned* l, size_t k) { list = l, n = k; };
  switch (s) {
    case 384: use(kDate, 1); break;
    case 388: use(kTime, 1); break;
    case 392: use(kStamp, 3); break;
    case 448: case 456: use(kVarChar, sizeof kVarChar / sizeof *kVarChar); break;
    case 452: use(kChar, sizeof kChar / sizeof *kChar); break;
    case 464: case 468: case 472: use(kGraphic, 3); break;
    case 480: case 484: case 496: case 500: use(kNumber, 5); break;
    case 908: case 912: case 16832: case 16836: case 16840:
      use(kBinary, sizeof kBinary / sizeof *kBinary);
      break;
    // A source type without a list can be assigned to nothing here, not even to its own type.
    default: return false;
  }
  for (size_t i = 0; i < n; ++i) {
    if (list[i] == t) return true;
  }
  return false;
}

// The copies in and out allow data at an unaligned address. For integers the caller must first
// rule out the lowest value, as negateBinary does.
template <typename T>
void negateInPlace(uint8_t* d) {
  T v;
  std::memcpy(&v, d, sizeof v);
  v = static_cast<T>(-v);
  std::memcpy(d, &v, sizeof v);
}

// The two's-complement negation; the type's lowest value has none and is kept.
template <typename T>
uint16_t negateBinary(StatusBlock* status, uint8_t* d) {
  T v;
  std::memcpy(&v, d, sizeof v);
  if (v == std::numeric_limits<T>::min()) return cnvError(status, kSqlOverflow, 2716);
  negateInPlace<T>(d);
  return 1;
}

// The upper bound takes in 912 with its nullable bit. The types 16832 to 16840 are not in this
// range, though they share the assignment list of 908 and 912.
bool binaryRange(unsigned t) { return t >= 908 && t <= 913; }

}  // namespace

}  // namespace zuk::server

using namespace zuk::server;

extern "C" {

ZUK_API uint16_t ConvertSQLVar(StatusBlock* status, void* reserved, const SQLVar* source,
                               SQLVar* target) {
  if (source == nullptr || target == nullptr) return cnvError(status, kSqlUnsupported, 1753);
  // Converting a value onto itself succeeds and changes nothing, the indicator included.
  if (source == target) return 1;
  if (ZukSQLVarNullable(source)) {
    const bool isNull = ZukSQLVarIsNull(source);
    // A null source never reaches the conversion: a target that is not nullable refuses it, any
    // other gets the null bit and keeps its old data bytes.
    if (isNull && !ZukSQLVarNullable(target)) return cnvError(status, kSqlUnsupported, 797);
    if (isNull) {
      setInline(target, true);
      return 1;
    }
  }
  // Cleared before the conversion, so a target whose conversion then fails is already marked as
  // not null.
  setInline(target, false);
  return convertValue(status, reserved, source, target, false);
}

ZUK_API uint16_t V2_ConvertSQLVar(StatusBlock* status, void* reserved, const SQLVar* source,
                                  SQLVar* target, uint32_t mode) {
  if (source == nullptr || target == nullptr) return cnvError(status, kSqlUnsupported, 2663);
  if (source == target) return 1;
  Place from = Place::none, to = Place::none;
  // The bits are tested in this order and the first one set decides; further bits are ignored.
  if (mode & ZUK_IND_PTR_TO_INLINE) {
    from = Place::pointer, to = Place::inline_;
  } else if (mode & ZUK_IND_INLINE_TO_PTR) {
    from = Place::inline_, to = Place::pointer;
  } else if (mode & ZUK_IND_PTR_TO_PTR) {
    from = Place::pointer, to = Place::pointer;
  } else if (mode & ZUK_IND_INLINE_TO_INLINE) {
    from = Place::inline_, to = Place::inline_;
  }
  if (from != Place::none) {
    bool isNull = false;
    if (from == Place::pointer) {
      if (!readPointerIndicator(source, &isNull)) return cnvError(status, kSqlNoIndicator, 1857);
    } else {
      isNull = ZukSQLVarIsNull(source);
    }
    // Tested before the target's indicator is written, so this refusal leaves the target as it
    // was. The reason tells the form of the source indicator: 1853 pointer, 1847 inline.
    if (ZukSQLVarNullable(source) && isNull && !ZukSQLVarNullable(target)) {
      return cnvError(status, kSqlUnsupported, from == Place::pointer ? 1853 : 1847);
    }
    if (to == Place::pointer) {
      if (!writePointerIndicator(target, isNull)) return cnvError(status, kSqlNoIndicator, 1857);
    } else {
      setInline(target, isNull);
    }
    // The indicator alone carries a null; the target's data is not written.
    if (isNull) return 1;
  } else if (ZukSQLVarNullable(source)) {
    // Without a mode nothing tells whether a nullable source is null, so it is refused. A source
    // that is not nullable is converted and the target's indicator stays untouched.
    return cnvError(status, kSqlNoIndicator, 1857);
  }
  return convertValue(status, reserved, source, target, true);
}

ZUK_API uint16_t TypeIsConvertable(StatusBlock* status, const QueryNode* source,
                                   const QueryNode* target) {
  if (source == nullptr || target == nullptr) return cnvError(status, kSqlIncompatible, 719);
  // Equal 64-bit value descriptors are accepted before any other rule, even for a null node.
  if (ZukRawU64(source, ZUK_QN_VALUE_DESC) == ZukRawU64(target, ZUK_QN_VALUE_DESC)) return 1;
  const unsigned targetType = ZukNodeValueType(target);
  const int16_t kind = ZukNodeKind(source);
  if (kind == ZUK_QN_NULL) {
    // An odd type number is a nullable one: a null may go to 453 but not to 452.
    return (targetType & 1u) ? 1 : cnvError(status, kSqlNullNotAllowed, 475);
  }
  const unsigned s = baseType(ZukNodeValueType(source)), t = baseType(targetType);
  // Extra rules when either side is 908 to 913. A ZUK_QN_BINARY node is decided here and needs
  // both sides in the range. Concatenations and parameters go on to the table, so a parameter of
  // type 908 may go to 452; other kinds are refused.
  if (binaryRange(s) || binaryRange(t)) {
    if (kind == ZUK_QN_BINARY) {
      return binaryRange(s) && binaryRange(t) ? 1 : cnvError(status, kSqlIncompatible, 515);
    }
    if (kind != ZUK_QN_CONCATENATE && kind != ZUK_QN_PARAMETER) {
      return cnvError(status, kSqlIncompatible, 505);
    }
  }
  return assignable(s, t) ? 1 : cnvError(status, kSqlIncompatible, 719);
}

ZUK_API uint16_t NegateSQLVar(StatusBlock* status, void* /*unused*/, SQLVar* value) {
  if (value == nullptr) return cnvError(status, kSqlUnsupported, 2716);
  // The negative of a null is the null itself, so the data is left alone.
  if (ZukSQLVarIsNull(value)) return 1;
  uint8_t* d = ZukSQLVarData(value);
  switch (ZukSQLVarBaseType(value)) {
    case ZUK_SQLT_FLOAT:
      // Length 8 is a double; any other length is handled as a 4-byte float.
      if (value->sqllen == 8) {
        negateInPlace<double>(d);
      } else {
        negateInPlace<float>(d);
      }
      return 1;
    case ZUK_SQLT_INTEGER:
      return negateBinary<int32_t>(status, d);
    case ZUK_SQLT_SMALLINT:
      return negateBinary<int16_t>(status, d);
    case ZUK_SQLT_DECIMAL: {
      const unsigned p = ZukSQLVarPrecision(value);
      if (p > 31) return cnvError(status, kSqlUnsupported, 2716);
      // The sign is the low nibble of byte p / 2: with p 5 that is the third byte.
      uint8_t& last = d[p / 2];
      const unsigned nibble = last & 0x0Fu;
      // 0x0C masked with 0x0D is still 0x0C, so it becomes 0x0D; 0x0D passes the test and is
      // masked to 0x0C. The digits are not looked at, so a zero changes sign too.
      const unsigned sign = (nibble & 0xDu) == 0xDu ? (nibble & 0xCu) : ((nibble & 0xDu) | 0xDu);
      last = static_cast<uint8_t>((last & 0xF0u) | sign);
      return 1;
    }
    default:
      return cnvError(status, kSqlUnsupported, 2716);
  }
}

ZUK_API uint16_t CreateSQLVarForNode2(StatusBlock* status, SQLVar** out, void* pool,
                                      void* buffer, const QueryNode* node) {
  // This return and the one for type 0 give 0 without filling the status.
  if (node == nullptr || out == nullptr) return 0;
  const uint16_t length = ZukNodeValueLength(node);
  const uint16_t type = ZukNodeValueType(node);
  if (type == 0) return 0;
  uint64_t size;
  switch (baseType(type)) {
    case ZUK_SQLT_VARCHAR:
    case ZUK_SQLT_LONGVARCHAR:
    case ZUK_SQLT_VARBINARY:
      // The 2 bytes are the length prefix in front of the characters.
      size = uint64_t{length} + 2;
      break;
    case ZUK_SQLT_VARGRAPHIC:
    case ZUK_SQLT_LONGVARGRAPHIC:
      // The length counts characters of two bytes each; the prefix comes on top.
      size = 2 * uint64_t{length} + 2;
      break;
    case ZUK_SQLT_GRAPHIC:
      size = 2 * uint64_t{length};
      break;
    case ZUK_SQLT_DECIMAL:
      // The upper byte of the length is the precision, so shifting by 9 also halves it: 0x0502
      // gives 2, plus 1 makes the 3 bytes of precision 5.
      size = (length >> 9) + 1u;
      break;
    default:
      size = length;
  }
  SQLVar* v = static_cast<SQLVar*>(buffer);
  // A caller's buffer must have room for the header and ZUK_SQLVAR_LOCAL_DATA bytes, since all of
  // it is cleared below. Larger values come from the pool, so the result may differ from buffer
  // and the caller must use *out.
  if (buffer == nullptr || size > ZUK_SQLVAR_LOCAL_DATA) {
    v = static_cast<SQLVar*>(ASPoolAlloc(status, static_cast<PoolHeader*>(pool),
                                         ZUK_SQLVAR_HEADER + size));
    if (v == nullptr) return 0;
    std::memset(v, 0, ZUK_SQLVAR_HEADER + size);
  } else {
    std::memset(v, 0, ZUK_SQLVAR_HEADER + ZUK_SQLVAR_LOCAL_DATA);
  }
  // The type keeps its nullable bit, while the indicator starts as not null over zeroed data; the
  // caller still has to fill in the value.
  v->sqltype = type;
  v->sqllen = length;
  v->dataOffset = ZUK_SQLVAR_HEADER;
  v->indicator = 0;
  *out = v;
  return 1;
}

}  // extern "C"
