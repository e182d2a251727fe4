// Predicate comparison lists evaluated: the postfix of a list built once per query, walked
// against raw records to drop those that cannot qualify, or decided entry by entry when the
// list was prepared for it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "server/query/pfx_convert.h"
#include "server/query/pfx_prepared.h"
#include "server/query/predicate_list.h"
#include "server/values/sql_values.h"
#include "zuk_exits.h"
#include "zuk_servicedef.h"
#include "zuk_xlist.h"

namespace zuk::server {

namespace {

using namespace pfxc;

// Answers whether one raw record can satisfy the block's postfix. run walks the tokens and hands
// each comparison to predicate, which finds the field through nullColumn and locate, then goes to
// inList, columns, decoded or compare; compare passes what it cannot order itself to
// PfxCompareFieldImpl. Orders travel as -1, 0 or 1 and a failure as 2, while truth values are 0
// and 1. Postfix, fragments, status and connection come from the shared block b.
struct Evaluator {
  TableAccessBlock* b;
  // May be null. run and predicate test for that before any field is located, since locate does
  // arithmetic on this pointer.
  const uint8_t* record;
  uint32_t recordLength;
  bool traced = false;  // the field trace lines (service trace level 2), asked once a record

  // Columns numbered 2 or higher are matched by fragment number; lower numbers take the fragment
  // that starts at offset 0. A null result means that no fragment matched.
  [[gnu::always_inline]] const RecordFragment* fragmentOf(const CatalogColumn* c) const {
    const RecordFragment* f = b->fragments;
    if (c->fragmentNumber >= 2) {
      while (f != nullptr && f->fragmentNumber != c->fragmentNumber) f = f->next;
    } else {
      while (f != nullptr && f->offset != 0) f = f->next;
    }
    return f;
  }

  // Returns the field's address in the record, or null when the field is absent. A block without
  // fragments is treated as one fragment at offset 0. With a fragment at 100, a field offset of 16
  // and a field length of 8, the record must hold at least 124 bytes.
  [[gnu::always_inline]] const uint8_t* locate(const CatalogColumn* c) const {
    const RecordFragment* f = fragmentOf(c);
    int64_t fragOffset = 0, fragLength = 32767;
    if (b->fragments != nullptr) {
      if (f == nullptr) return nullptr;
      fragOffset = f->offset;
      if (f->varying == 'Y') {
        // A varying fragment starts with its own two-byte length, which is read only if both bytes
        // lie inside the record. Otherwise the length is 0, so that no offset passes the test
        // below and the field is absent.
        fragLength = fragOffset >= 0 && fragOffset + 2 <= static_cast<int64_t>(recordLength)
                         ? ZukRawU16(record, static_cast<uint32_t>(fragOffset))
                         : 0;
      } else {
        fragLength = f->length;
      }
    }
    const int64_t off = c->fieldOffset;
    // The whole stored field must lie inside the record: one cut short reads as absent.
    const int64_t stored = c->fieldLength > 0 ? c->fieldLength : 1;
    const bool present = off >= 0 && fragOffset >= 0 && off < fragLength &&
                         fragOffset + off + stored <= static_cast<int64_t>(recordLength);
    if (traced) {
      PFX_TRACE(b, 2, "PfxComp FragOff=%ld FragLen=%ld RecLen=%ld VarLth=%c",
                static_cast<long>(fragOffset), static_cast<long>(fragLength),
                static_cast<long>(recordLength), f != nullptr && f->varying == 'Y' ? 'Y' : 'N');
      PFX_TRACE(b, 2, "PfxComp FldOff=%ld ColNulls=%c", static_cast<long>(off),
                c->hasNullValue ? 'Y' : 'N');
    }
    return present ? record + fragOffset + off : nullptr;
  }

  // Clamps the stored length prefix to the column's value length, so that a prefix of 300 in a
  // column of 100 reads as 100.
  static uint16_t varLength(const CatalogColumn* c, const uint8_t* field) {
    uint16_t n = ZukRawU16(field, 0);
    const uint16_t limit = c->valueLength > 0 ? static_cast<uint16_t>(c->valueLength) : 0;
    return n > limit ? limit : n;
  }

  // An absent field is null whatever the column declares. A present one can be null only if the
  // column has a null value, which is compared over at most 256 bytes.
  [[gnu::always_inline]] bool isNull(const CatalogColumn* c, const uint8_t* field) const {
    if (field == nullptr) return true;
    if (!c->hasNullValue || c->nullValueLength < 1) return false;
    const uint16_t t = baseType(c->sqlType);
    size_t nv = static_cast<size_t>(c->nullValueLength > 256 ? 256 : c->nullValueLength);
    if (isVarchar(t) || isVargraphic(t)) {
      const uint16_t n = varLength(c, field);
      // For a varying column with a null value, zero length already means null. A longer one is
      // compared only over the bytes it has: with a two-byte null value, a one-byte field has just
      // its first byte tested.
      if (n == 0) return true;
      const size_t span = isVarchar(t) ? nv : 2 * nv;
      size_t cover = n < span ? n : span;
      if (cover > nv) cover = nv;
      return std::memcmp(field + 2, c->nullValue, cover) == 0;
    }
    // A null value that reaches past the record's end is not there to be matched.
    if (nv > static_cast<size_t>(record + recordLength - field)) return false;
    return std::memcmp(field, c->nullValue, nv) == 0;
  }

  // Sets *out in either case: to the field's address, or to null when the field is absent. Callers
  // use the address only after a false result.
  [[gnu::always_inline]] bool nullColumn(const CatalogColumn* c, const uint8_t** out) const {
    const uint8_t* f = locate(c);
    *out = f;
    const bool n = isNull(c, f);
    if (n && traced) PFX_TRACE(b, 2, "Collumn NULL");
    return n;
  }

  // Orders floating values with a relative tolerance, so that rounding in the last place does not
  // make equal values differ. With the double eps, 1.0 and the next double above it have a ratio
  // of 1 + 2.22e-16 and count as equal; two steps apart they do not.
  template <typename T>
  static int tolerant(T a, T z, T eps) {
    if (a == z) return 0;
    // Zero and values of opposite sign stay out of the ratio test: dividing by zero is avoided,
    // and zero equals only zero.
    if (a != 0 && z != 0 && ((a > 0) == (z > 0))) {
      const T big = std::fabs(a) > std::fabs(z) ? std::fabs(a) : std::fabs(z);
      const T small = std::fabs(a) > std::fabs(z) ? std::fabs(z) : std::fabs(a);
      if (big / small - 1 <= eps) return 0;
    }
    return a < z ? -1 : 1;
  }

  // Packed values of one column: bytes compared, corrected by the sign nibbles.
  static int decimal(const CatalogColumn* c, const uint8_t* field, const uint8_t* comparand) {
    // Two digits to a byte, with the sign in the last half byte: precision 5 takes 5 / 2 + 1 = 3
    // bytes. Both operands are read with this one length, so the comparand must already have the
    // column's precision and scale.
    const int bytes = c->precision / 2 + 1;
    uint8_t f[32], k[32];
    if (bytes > 32) return 0;
    // A field stored as characters is packed first, because the byte comparison below works only
    // on two packed values.
    if (c->storedType == ZUK_STORED_CHAR) {
      ZonedToPacked(f, field, c->fieldLength, c->precision);
    } else {
      std::memcpy(f, field, static_cast<size_t>(bytes));
    }
    std::memcpy(k, comparand, static_cast<size_t>(bytes));
    auto norm = [&](uint8_t* v) {
      // Sign F is turned into C, so that two spellings of a positive number do not look like
      // different signs.
      if ((v[bytes - 1] & 0x0F) == 0x0F) v[bytes - 1] = static_cast<uint8_t>((v[bytes - 1] & 0xF0) | 0x0C);
    };
    norm(f);
    norm(k);
    const uint8_t sf = f[bytes - 1] & 0x0F, sk = k[bytes - 1] & 0x0F;
    // The signs are saved above and cleared here, leaving memcmp to order the magnitudes alone.
    f[bytes - 1] &= 0xF0;
    k[bytes - 1] &= 0xF0;
    int r = std::memcmp(f, k, static_cast<size_t>(bytes));
    r = r < 0 ? -1 : (r > 0 ? 1 : 0);
    if (sf != sk) {
      // Plus zero and minus zero are equal although their signs differ. For other values the sign
      // decides: a negative comparand makes the field the greater one.
      const bool zero = std::all_of(f, f + bytes, [](uint8_t x) { return x == 0; }) &&
                        std::all_of(k, k + bytes, [](uint8_t x) { return x == 0; });
      if (zero) return 0;
      return sk == 0x0D ? 1 : -1;
    }
    // For two negative values the larger magnitude is the smaller number. -123.45 against -100.00
    // compares 12 34 50 with 10 00 00, which gives 1, and the result is turned into -1.
    return sf == 0x0D ? -r : r;
  }

  // -1, 0 or 1 of field against comparand by the column's type; 2: failed.
  [[gnu::always_inline]] int compare(const CatalogColumn* c, const uint8_t* field, const uint8_t* comparandBytes,
              bool inlineComparand) {
    const uint8_t* k = comparandBytes;
    // When the comparand is not inline, its bytes hold a pointer to the value. It is copied out
    // with memcpy, so the entry needs no pointer alignment.
    if (!inlineComparand) std::memcpy(&k, comparandBytes, sizeof k);
    // This test comes before the switch because a value encoded by a field procedure does not have
    // the layout of its SQL type; it is compared as bytes of the value length.
    if (HasFieldProc(c)) return compareField(c, field, k);
    switch (baseType(c->sqlType)) {
      case ZUK_SQLT_INTEGER: {
        const int32_t a = ZukRawI32(field, 0), z = ZukRawI32(k, 0);
        return a < z ? -1 : (a > z ? 1 : 0);
      }
      case ZUK_SQLT_SMALLINT: {
        const int16_t a = ZukRawI16(field, 0), z = ZukRawI16(k, 0);
        return a < z ? -1 : (a > z ? 1 : 0);
      }
      case ZUK_SQLT_FLOAT:
        // A FLOAT column is single precision only with a value length of 4; any other length falls
        // through and is read as an eight-byte double.
        if (c->valueLength == 4) {
          float a, z;
          std::memcpy(&a, field, 4);
          std::memcpy(&z, k, 4);
          return tolerant<float>(a, z, 1.1920929e-07f);
        }
        [[fallthrough]];
      case ZUK_SQLT_DOUBLE_FIELD: {
        double a, z;
        std::memcpy(&a, field, 8);
        std::memcpy(&z, k, 8);
        return tolerant<double>(a, z, 2.220446049250313e-16);
      }
      case ZUK_SQLT_DECIMAL:
        return decimal(c, field, k);
      case ZUK_SQLT_CHAR:
        // Without collation or value-length markers: the field length bytewise.
        if ((b->connection == nullptr || b->connection->collation == 0) &&
            c->valueLengthMarker[0] != 'Y' && c->valueLengthMarker[1] != 'Y') {
          const int r = c->fieldLength > 0 ? std::memcmp(field, k, static_cast<size_t>(c->fieldLength)) : 0;
          return r < 0 ? -1 : (r > 0 ? 1 : 0);
        }
        return compareField(c, field, k);
      default:
        return compareField(c, field, k);
    }
  }

  int compareField(const CatalogColumn* c, const uint8_t* field, const uint8_t* k) {
    int16_t result = 0;
    // Failure becomes 2, which lies outside the orders -1, 0 and 1, so that callers can tell it
    // from a result.
    return PfxCompareFieldImpl(b, c, &result, field, k) ? result : 2;
  }

  static int PfxCompareFieldImpl(TableAccessBlock* b, const CatalogColumn* c, int16_t* result,
                                 const uint8_t* field, const uint8_t* k);

  // Copies the field into the descriptor's columnValue, converts that into its key and looks the
  // key up among the listed values. Both buffers belong to the descriptor and are overwritten by
  // each call, so one descriptor can serve only one evaluation at a time. A nonzero *failed makes
  // predicate end the whole walk.
  bool inList(const PfxComparison* e, const uint8_t* field, uint16_t op, int* failed) {
    InListDescriptor* d;
    std::memcpy(&d, e->comparand, sizeof d);
    const CatalogColumn* c = e->column;
    SQLVar* v2 = d->columnValue;
    const uint16_t type = baseType(ZukRawU16(d->column, ZUK_QN_VALUE_TYPE));
    const uint16_t nodeLength = ZukRawU16(d->column, ZUK_QN_VALUE_DESC);
    uint8_t* data = ZukSQLVarData(v2);
    v2->indicator = 0;
    auto fail = [&] { *failed = 1; return false; };
    if (type < 384 || type > 500) return fail();
    const int16_t fl = c->fieldLength;
    switch (type) {
      case ZUK_SQLT_DATE: case ZUK_SQLT_TIME: case ZUK_SQLT_TIMESTAMP: case ZUK_SQLT_CHAR:
      case ZUK_SQLT_FLOAT: case ZUK_SQLT_INTEGER: case ZUK_SQLT_SMALLINT: {
        const size_t n = v2->sqllen & 0xFFu;
        // Clearing first leaves zeros behind a field shorter than the SQLVar: with n = 10 and a
        // field of 4 bytes, the last 6 stay zero rather than keep the previous record's data.
        std::memset(data, 0, n);
        std::memcpy(data, field, n < static_cast<size_t>(fl > 0 ? fl : 0) ? n : static_cast<size_t>(fl > 0 ? fl : 0));
        break;
      }
      case ZUK_SQLT_VARCHAR: case ZUK_SQLT_LONGVARCHAR: case ZUK_SQLT_VARGRAPHIC:
      case ZUK_SQLT_LONGVARGRAPHIC: case ZUK_SQLT_GRAPHIC: {
        const bool graphic = type != ZUK_SQLT_VARCHAR && type != ZUK_SQLT_LONGVARCHAR;
        int32_t n;
        const uint8_t* src;
        // For a recordImage column the value is the whole row in the block's row buffer, not the
        // bytes at the field.
        if (c->recordImage) {
          n = b->rowLength;
          src = b->rowBuffer;
        } else {
          n = ZukRawI16(field, 0);
          // If value length and field length are the same, the prefix counts its own two bytes: a
          // prefix of 12 then means 10 of data.
          if (c->valueLength == c->fieldLength) n -= 2;
          src = field + 2;
        }
        const int32_t limit = c->valueLength != 0 ? c->valueLength : v2->sqllen;
        // Nor beyond the length the SQLVar's data area was made for.
        if (n < 0 || n > limit || n > static_cast<int32_t>(v2->sqllen)) return fail();
        // Graphic lengths count characters of two bytes each, so 10 characters copy 20 bytes. The
        // limits above are checked in characters.
        const int32_t bytes = graphic ? 2 * n : n;
        // Fixed-length GRAPHIC data is stored without a prefix; the varying types get their
        // two-byte length in front of it.
        if (type == ZUK_SQLT_GRAPHIC) {
          std::memcpy(data, src, static_cast<size_t>(bytes));
        } else {
          const uint16_t n16 = static_cast<uint16_t>(n);
          std::memcpy(data, &n16, 2);
          if (bytes) std::memcpy(data + 2, src, static_cast<size_t>(bytes));
        }
        break;
      }
      case ZUK_SQLT_DECIMAL: {
        // The high byte of the node's length carries the precision. The packed size derived from
        // it must fit the size the SQLVar was made for, or the list fails.
        const unsigned bytes = ZukPackedBytes(nodeLength >> 8);
        if (bytes > ZukPackedBytes(v2->sqllen >> 8u)) return fail();
        if (c->storedType == ZUK_STORED_CHAR) {
          if (!fnZonedDec2Dec(&b->status, b->queryContext, data, field, fl, d->column, 0)) {
            return fail();
          }
        } else {
          std::memcpy(data, field, bytes);
        }
        // The listed values are compared sign first: F reads as C, and a minus zero is zero.
        uint8_t& last = data[bytes - 1];
        // The high half of the last byte is the last digit and so belongs to the zero test: 00 0D
        // becomes 00 0C, while 00 1D stays negative.
        bool zero = (last & 0xF0) == 0;
        for (unsigned i = 0; zero && i + 1 < bytes; ++i) zero = data[i] == 0;
        if ((last & 0x0F) == 0x0F || (zero && (last & 0x0F) == 0x0D)) {
          last = static_cast<uint8_t>((last & 0xF0) | 0x0C);
        }
        break;
      }
      default:
        return fail();
    }
    if (!ConvertSQLVar(&b->status, nullptr, v2, d->key)) {
      *failed = 2;
      return false;
    }
    StatusBlock st;
    // The lookup reports into a status of its own, leaving the block's status as it was when a
    // value is simply not in the list.
    ZukStatusSet(&st, 0, 0, 0, 0, 0);
    void* found = XLFindKey(&st, d->values, d->key);
    if (found == nullptr) return op == ZUK_PFX_NOT_IN;
    int16_t r = 0;
    // IN holds only if the entry found also compares equal to the key. If this comparison fails,
    // the evaluation ends.
    if (!CompareSQLVars(&b->status, &r, b->queryContext, d->key, static_cast<SQLVar*>(found))) {
      *failed = 2;
      return false;
    }
    return r == 0 && op == ZUK_PFX_IN;
  }

  // A second column's value as a constant token in the first column's type.
  int secondValue(const CatalogColumn* second, const uint8_t* field, uint8_t* token) {
    std::memset(token, 0, 16);
    switch (baseType(second->sqlType)) {
      case ZUK_SQLT_INTEGER:
        ZukRawPutU16(token, 0, 8); ZukRawPutU16(token, 2, ZUK_PFX_INTEGER);
        std::memcpy(token + 4, field, 4);
        return 0;
      case ZUK_SQLT_SMALLINT: {
        // A SMALLINT is widened to four bytes, so that both integer types share one token form.
        const int32_t v = ZukRawI16(field, 0);
        ZukRawPutU16(token, 0, 8); ZukRawPutU16(token, 2, ZUK_PFX_INTEGER);
        std::memcpy(token + 4, &v, 4);
        return 0;
      }
      case ZUK_SQLT_CHAR: {
        ZukRawPutU16(token, 0, 14); ZukRawPutU16(token, 2, ZUK_PFX_STRING);
        ZukRawPutU16(token, 4, static_cast<uint16_t>(second->fieldLength));
        // The token carries the address of the characters, not a copy, and is good only while the
        // record stays in place. Its length of 14 is 2 + 2 + 2 for length, code and string length,
        // plus 8 for the pointer.
        std::memcpy(token + 6, &field, sizeof field);
        return 0;
      }
      case ZUK_SQLT_DECIMAL: {
        uint8_t packed[32];
        const uint8_t* p = field;
        if (second->storedType == ZUK_STORED_CHAR && !HasFieldProc(second)) {
          ZonedToPacked(packed, field, second->fieldLength, second->precision);
          p = packed;
        }
        const double v = PackedToDouble(p, second->precision, second->scale);
        ZukRawPutU16(token, 0, 12); ZukRawPutU16(token, 2, ZUK_PFX_REAL);
        std::memcpy(token + 4, &v, 8);
        return 0;
      }
      default:
        return -1;
    }
  }

  // Column with column: the second column's value converted to the first column's type.
  [[gnu::noinline]] int columns(const PfxComparison* e, const CatalogColumn* c,
                                const uint8_t* field, uint16_t op, bool* stop) {
    const CatalogColumn* second;
    std::memcpy(&second, e->comparand, sizeof second);
    const uint8_t* f2;
    if (nullColumn(second, &f2)) return 0;
    uint8_t token[16];
    if (secondValue(second, f2, token) != 0) return 1;
    // Blank padded over the compared length (the field length for CHAR).
    uint8_t value[264];
    std::memset(value, ' ', sizeof value);
    const int16_t len = baseType(c->sqlType) == ZUK_SQLT_CHAR ? c->valueLength : 8;
    // Longer columns are left undecided, because value has room for 256 bytes and a small margin.
    if (len > 256 || c->fieldLength > 256 || (baseType(second->sqlType) == ZUK_SQLT_CHAR && second->fieldLength > 256)) {
      return 1;
    }
    const int rc = ConvertPfxConstant(value, len, token, baseType(c->sqlType), c->precision,
                                      c->scale, c->storedType == ZUK_STORED_CHAR ? 1 : c->isSigned,
                                      0);
    if (rc == kPfxNotConvertible) return 1;
    // A second value outside the first column's range still has an order. If it lies below the
    // range, the field counts as greater (1), otherwise as smaller (-1), and the operator is
    // applied to that.
    if (rc != kPfxConverted) return PfxDecide(op, rc == kPfxBelowRange ? 1 : -1) ? 1 : 0;
    // The comparand is marked inline because value holds the converted bytes themselves, not a
    // pointer to them.
    const int r = compare(c, field, value, true);
    if (r == 2) { *stop = true; return 0; }
    return PfxDecide(op, r) ? 1 : 0;
  }

  // The field decoded by its field procedure, compared in SQL form; 3: the decode failed.
  [[gnu::noinline]] int decoded(const PfxComparison* e, const CatalogColumn* c,
                                const uint8_t* field, bool inlineComparand) {
    uint8_t value[ZUK_FIELDPROC_VALUE_MAX + 8] = {};
    LDFldProc(b, 4, c, value, const_cast<uint8_t*>(field));
    if (b->status.usGenRC != 0) return 3;
    // The decoded value is compared through a copy of the column that describes its SQL form: no
    // field procedure, packed decimals, and the value length as field length. The catalogue column
    // itself stays unchanged.
    CatalogColumn plain;
    std::memcpy(&plain, c, sizeof plain);
    plain.fieldProcName[0] = ' ';
    plain.storedType = ZUK_STORED_PACKED;
    plain.fieldLength = plain.valueLength;
    return compare(&plain, value, e->comparand, inlineComparand);
  }

  // One comparison or IN list: 1 satisfied, 0 not; *stop 1 ends the evaluation with 0.
  [[gnu::always_inline]] int predicate(const PfxComparison* e, uint16_t op, bool* stop, bool* decodedFailure) {
    const uint16_t kind = e->kind;
    if (kind == ZUK_PFXC_UNDECIDED) return 1;
    if (kind == ZUK_PFXC_NEVER) return 0;
    if (record == nullptr) return 1;
    const CatalogColumn* c = e->column;
    const uint8_t* field;
    if (nullColumn(c, &field)) return 0;
    if (kind & ZUK_PFXC_INLIST) {
      int failed = 0;
      const bool r = inList(e, field, op, &failed);
      if (failed) *stop = true;
      return r ? 1 : 0;
    }
    if ((kind & 0xFF) == ZUK_PFXC_COLUMNS) return columns(e, c, field, op, stop);
    const uint16_t t = baseType(c->sqlType);
    // Tells whether the entry holds the comparand itself or a pointer to it. The types named here
    // are kept by pointer, as is a comparand for a field-procedure column whose entry lacks the
    // FIELDPROC flag; the rest, such as INTEGER, are inline.
    const bool inlineComparand = !(isVarchar(t) || t == ZUK_SQLT_FLOAT || t == ZUK_SQLT_DECIMAL ||
                                   t == ZUK_SQLT_CHAR || t == ZUK_SQLT_DOUBLE_FIELD) &&
                                 !(HasFieldProc(c) && !(kind & ZUK_PFXC_FIELDPROC));
    int r;
    if (kind & ZUK_PFXC_FIELDPROC) {
      r = decoded(e, c, field, inlineComparand);
      if (r == 3) {
        *decodedFailure = true;
        return 1;
      }
    } else {
      r = compare(c, field, e->comparand, inlineComparand);
    }
    // Failure must be caught before the sign is turned, since 2 would become -2 and pass for an
    // order.
    if (r == 2) { *stop = true; return 0; }
    // A reversed entry had the constant on the left. For 5 < COL with 7 in the field, compare
    // gives 1 for 7 against 5; turned to -1, it satisfies the less-than.
    if (kind & ZUK_PFXC_REVERSED) r = -r;
    return PfxDecide(op, r) ? 1 : 0;
  }

  // Evaluates the postfix on a small stack of 0 and 1. Results 1, 0, 1 with AND then OR give 1 & 0
  // = 0, then 0 | 1 = 1. Both operands are evaluated before their operator is reached, so nothing
  // is short-circuited. An empty postfix, or one that does not fit the stack, gives 1 and keeps
  // the record.
  uint16_t run(const PfxComparison* list) {
    uint16_t stack[kStackDepth];
    int top = -1;
    const PfxComparison* e = list;
    for (const uint8_t* t = b->postfix; ZukPfxTokenLength(t) != 0; t = ZukPfxNext(t)) {
      const uint16_t code = ZukPfxTokenCode(t);
      if (PfxIsPredicate(code)) {
        if (top + 1 >= kStackDepth) return 1;
        uint16_t r;
        if (code == ZUK_PFX_IS_NULL || code == ZUK_PFX_NOT_NULL) {
          const uint8_t* f;
          r = record == nullptr ? 1 : static_cast<uint16_t>(nullColumn(e->column, &f) == (code == ZUK_PFX_IS_NULL));
        } else {
          bool stop = false, decodeFailure = false;
          r = static_cast<uint16_t>(predicate(e, code, &stop, &decodeFailure));
          // A failed comparison ends the walk with 0 whatever the other operands are, whereas a
          // failed decode ends it with 1 and keeps the record.
          if (stop) return 0;
          if (decodeFailure) return 1;
        }
        stack[++top] = r;
        // List entries pair with predicate tokens by position, null tests included. The entry must
        // advance once for each of them, or later predicates would read the wrong column.
        ++e;
      } else if (code == ZUK_PFX_AND || code == ZUK_PFX_OR) {
        if (top < 1) return 1;
        stack[top - 1] = code == ZUK_PFX_AND ? (stack[top - 1] & stack[top]) : (stack[top - 1] | stack[top]);
        --top;
      }
    }
    return top >= 0 ? stack[0] : 1;
  }
};

// Compares by the column's type and returns 1 with the order in *result, or 0 without touching
// *result when collation copies could not be allocated. For varying types, field and k both start
// with a two-byte length.
int Evaluator::PfxCompareFieldImpl(TableAccessBlock* b, const CatalogColumn* c, int16_t* result,
                                   const uint8_t* field, const uint8_t* k) {
  const bool adabas = (c->valueLengthMarker[0] == 'Y' || c->valueLengthMarker[1] == 'Y') &&
                      b->table != nullptr &&
                      std::memcmp(b->table->dataSourceType, ZUK_ADABAS_SOURCE, 8) == 0;
  // Fixed-length values are normally compared over the stored field length. Columns with a field
  // procedure, and marked columns of a ZUK_ADABAS_SOURCE table, use the value length instead.
  const int len = (HasFieldProc(c) || adabas) ? c->valueLength : c->fieldLength;
  const bool collate = b->connection != nullptr && b->connection->collation != 0;
  const uint16_t t = baseType(c->sqlType);
  // The record's length prefix is clamped to the column's value length; the comparand is
  // the list's own, of the constant's full length.
  const int limit = c->valueLength > 0 ? c->valueLength : 0;
  auto clamp = [&](const uint8_t* v) {
    const int n = ZukRawU16(v, 0);
    return n > limit ? limit : n;
  };
  auto whole = [](const uint8_t* v) { return static_cast<int>(ZukRawU16(v, 0)); };
  auto sign = [](int r) { return static_cast<int16_t>(r < 0 ? -1 : (r > 0 ? 1 : 0)); };
  // NUL-ended copies compared by the locale's collation.
  auto collated = [&](const uint8_t* a, int na, const uint8_t* z, int nz, bool shift) -> int {
    // Room for the NUL alone, or for the NUL and the two shift bytes that fill puts around graphic
    // data.
    const int extra = shift ? 3 : 1;
    char stackA[80], stackZ[80];
    const int room = shift ? 62 : (t == ZUK_SQLT_CHAR ? 64 : 66);
    QueryContext* q = b->queryContext;
    char* pa = stackA;
    char* pz = stackZ;
    const int longest = na > nz ? na : nz;
    // Both copies move to allocated memory as soon as either value is too long. The release below
    // relies on this: testing pa alone tells where both live.
    if (longest > room) {
      pa = nullptr;
      pz = nullptr;
      if (q != nullptr && q->allocate != nullptr) {
        pa = static_cast<char*>(q->allocate(&b->status, q->allocator, static_cast<uint64_t>(na + extra)));
        pz = pa ? static_cast<char*>(q->allocate(&b->status, q->allocator, static_cast<uint64_t>(nz + extra))) : nullptr;
      }
      if (pa == nullptr || pz == nullptr) {
        // If only the second allocation failed, the first copy is given back here before the error
        // is put into the block.
        if (pa != nullptr && q->release != nullptr) q->release(&b->status, q->allocator, pa);
        b->sqlCode = -9999;
        b->sqlReason = 0x570001;
        b->sqlDetail = len + 1;
        b->sqlSeverity = ZUK_RC_ERROR;
        ZukStatusSet(&b->status, ZUK_RC_ERROR, kTraceFlags, 0x570001, 0, 0);
        return 2;
      }
    }
    auto fill = [&](char* d, const uint8_t* s, int n) {
      int i = 0;
      if (shift) d[i++] = 0x0E;
      std::memcpy(d + i, s, static_cast<size_t>(n));
      i += n;
      if (shift) d[i++] = 0x0F;
      d[i] = '\0';
    };
    fill(pa, a, na);
    fill(pz, z, nz);
    // strcoll reads up to a NUL, which is why both values are copied and ended first; a zero byte
    // inside a value ends its comparison there.
    const int r = std::strcoll(pa, pz);
    if (pa != stackA) {
      q->release(&b->status, q->allocator, pa);
      q->release(&b->status, q->allocator, pz);
    }
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  };
  int r = 0;
  if (isVarchar(t)) {
    const int na = clamp(field), nz = whole(k);
    if (collate) {
      r = collated(field + 2, na, k + 2, nz, false);
      if (r == 2) return 0;
    } else {
      const int n = na < nz ? na : nz;
      r = sign(std::memcmp(field + 2, k + 2, static_cast<size_t>(n)));
      // A longer value whose tail is all blanks equals the shorter one: AB equals AB followed by
      // blanks, but is less than ABC.
      if (r == 0 && na != nz) {
        const uint8_t* longer = na > nz ? field + 2 : k + 2;
        bool blanks = true;
        for (int i = n; i < (na > nz ? na : nz); ++i) blanks = blanks && longer[i] == ' ';
        if (!blanks) r = na > nz ? 1 : -1;
      }
    }
  } else if (t == ZUK_SQLT_CHAR) {
    if (collate) {
      r = collated(field, len, k, len, false);
      if (r == 2) return 0;
    } else {
      r = sign(std::memcmp(field, k, static_cast<size_t>(len > 0 ? len : 0)));
    }
  } else if (isVargraphic(t) || t == ZUK_SQLT_GRAPHIC) {
    int na, nz;
    const uint8_t *pa, *pz;
    if (t == ZUK_SQLT_GRAPHIC) {
      // Graphic lengths are counted in characters and doubled to bytes here, so a length of 10
      // compares 20 bytes.
      na = nz = 2 * len;
      pa = field;
      pz = k;
    } else {
      na = clamp(field) * 2;
      nz = whole(k) * 2;
      pa = field + 2;
      pz = k + 2;
    }
    if (collate) {
      r = collated(pa, na, pz, nz, true);
      if (r == 2) return 0;
    } else {
      const int n = na < nz ? na : nz;
      r = sign(std::memcmp(pa, pz, static_cast<size_t>(n > 0 ? n : 0)));
      // With equal common bytes the longer graphic value is the greater; its tail is not examined
      // for blanks.
      if (r == 0 && na != nz) r = na < nz ? -1 : 1;
    }
  } else {
    r = sign(std::memcmp(field, k, static_cast<size_t>(len > 0 ? len : 0)));
  }
  *result = static_cast<int16_t>(r);
  return 1;
}
}  // namespace

}  // namespace zuk::server

namespace zuk::server {
namespace {

// The postfix walked token by token; traced: the trace gate's answer, -1 not asked yet.
[[gnu::noinline]] uint16_t walk(TableAccessBlock* block, const PfxComparison* list,
                                const uint8_t* record, uint32_t length, int traced) {
  // An exception ends here as 0, so none passes out through the C entry point.
  try {
    Evaluator ev{block, record, length, traced < 0 ? gate(block, 2) : traced != 0};
    return ev.run(list);
  } catch (...) {
    return 0;
  }
}

// A list with a postfix, a record or not: a prepared list is decided without the walk unless
// the field trace lines are due or a collation orders its characters.
[[gnu::noinline]] uint16_t execute(TableAccessBlock* block, const PfxComparison* list,
                                   const uint8_t* record, uint32_t length) {
  int traced = -1;
  // The prepared form may be used only if it was made for the postfix the block holds now, and
  // only with a record to read.
  if (list->postfix == block->postfix && record != nullptr) {
    const ConnectionRecord* conn = block->connection;
    if (conn == nullptr) {
      traced = 0;
    } else if (!(list->collated && conn->collation != 0)) {
      // For a collated list under a connection with collation, traced stays -1: the prepared path
      // is passed over and walk asks the gate itself.
      traced = gate(block, 2) ? 1 : 0;
    }
    if (traced == 0) {
      if (list->single != 0 && block->fragments == nullptr) {
        return static_cast<uint16_t>(PfxDecideSingle(list, record, length));
      }
      const int r = list->direct ? PfxDecidePreparedList<true>(block, list, record, length)
                                 : PfxDecidePreparedList<false>(block, list, record, length);
      // A negative answer means that the prepared list could not decide this record, so the full
      // walk does.
      if (r >= 0) return static_cast<uint16_t>(r);
    }
  }
  return walk(block, list, record, length, traced);
}

}  // namespace
}  // namespace zuk::server

// Returns 0 when the record can be dropped and 1 when it has to be kept. A block without a
// postfix, or a missing list, restricts nothing and gives 1; a null block gives 0.
extern "C" ZUK_API uint16_t ExecPfxComparisonList(TableAccessBlock* block,
                                                  const PfxComparison* list,
                                                  const uint8_t* record, uint32_t length) {
  using namespace zuk::server;
  if (block == nullptr) return 0;
  if (block->postfix == nullptr) return 1;
  if (list == nullptr) return 1;
  // The commonest case without a call: one comparison, the record there, no connection (so
  // no trace gate to ask and no collation), no fragments.
  if (list->single != 0 && list->postfix == block->postfix && record != nullptr &&
      (reinterpret_cast<uintptr_t>(block->connection) |
       reinterpret_cast<uintptr_t>(block->fragments)) == 0) {
    return static_cast<uint16_t>(PfxDecideSingle(list, record, length));
  }
  return execute(block, list, record, length);
}

// Here the comparand is always the value's own bytes, never a pointer stored in an entry. A return
// of 0 means a null argument or a failed comparison, and *result is then unchanged.
extern "C" ZUK_API uint16_t PfxCompareField(TableAccessBlock* block, const CatalogColumn* column,
                                            int16_t* result, const uint8_t* field,
                                            const uint8_t* comparand) {
  if (block == nullptr || column == nullptr || result == nullptr || field == nullptr ||
      comparand == nullptr) {
    return 0;
  }
  return static_cast<uint16_t>(
      zuk::server::Evaluator::PfxCompareFieldImpl(block, column, result, field, comparand));
}
