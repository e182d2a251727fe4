// Building of predicate comparison lists: the WHERE predicate's postfix prepared once per
// query into one entry per predicate, each constant in the stored form of its column.
#include <algorithm>
#include <cstring>

#include "server/query/pfx_convert.h"
#include "server/query/pfx_prepared.h"
#include "server/query/predicate_list.h"
#include "server/values/sql_values.h"
#include "zuk_exits.h"

namespace zuk::server {

namespace {

using namespace pfxc;

// Relies on the constant codes from ZUK_PFX_REAL to ZUK_PFX_NULL being contiguous; the NULL
// constant counts as one.
bool isConstant(uint16_t c) { return c >= ZUK_PFX_REAL && c <= ZUK_PFX_NULL; }
bool binaryDecimal(const CatalogColumn* c) {
  return c->storedType == '4' || c->storedType == ZUK_STORED_BIN8 ||
         c->storedType == ZUK_STORED_BIN4 || c->storedType == ZUK_STORED_BIN2;
}

// The same operator with its operands exchanged.
uint16_t mirror(uint16_t op) {
  // Equality and inequality read the same both ways, so they fall to the default. 5 < C becomes C
  // > 5.
  switch (op) {
    case ZUK_PFX_LT: return ZUK_PFX_GT;
    case ZUK_PFX_LE: return ZUK_PFX_GE;
    case ZUK_PFX_GT: return ZUK_PFX_LT;
    case ZUK_PFX_GE: return ZUK_PFX_LE;
    default: return op;
  }
}
// Kind of an entry whose comparand lies below (1) or above (2) every value of the column.
uint16_t rangeKind(uint16_t op, int rc) { return PfxDecide(op, rc == kPfxBelowRange ? 1 : -1) ? 1 : 2; }

// Gives up at two levels: undecided() lets a single entry pass and raises residual, while a null
// return from run() discards the whole list. Memory comes from the arena and is not released here,
// even when the list is dropped.
struct Builder {
  TableAccessBlock* b;
  AABufMgr* arena;
  // Set by columnConstant, which returns nothing; run() checks it after each comparison and drops
  // the list.
  bool failed = false;

  // Callers rely on the zero fill: a new list entry starts with kind 0 and null pointers. A
  // request for 0 bytes still asks the arena for 1. Returns null when the arena gives nothing.
  void* alloc(uint64_t n) {
    void* p = AArsPrivateSpace(arena, n == 0 ? 1 : n);
    if (p) std::memset(p, 0, n);
    return p;
  }
  // The entry counts as satisfied, so the list may let through rows that the predicate rejects;
  // residual records that.
  void undecided(PfxComparison* e) {
    e->kind = ZUK_PFXC_UNDECIDED;
    b->residual = 1;
  }

  // Two constants compared once.
  void constants(PfxComparison* e, const uint8_t* c1, const uint8_t* c2, uint16_t op) {
    const uint16_t k1 = ZukPfxTokenCode(c1), k2 = ZukPfxTokenCode(c2);
    // A comparison with NULL is unknown whatever the operator, so no row can satisfy it.
    if (k1 == ZUK_PFX_NULL || k2 == ZUK_PFX_NULL) {
      e->kind = ZUK_PFXC_NEVER;
      return;
    }
    auto numeric = [](uint16_t k) { return k == ZUK_PFX_REAL || k == ZUK_PFX_INTEGER; };
    auto text = [](uint16_t k) {
      return k == ZUK_PFX_GRAPHIC || k == ZUK_PFX_HEX || k == ZUK_PFX_STRING;
    };
    int result = 0;
    // A double holds any 32-bit integer exactly, so mixing integer and real constants loses
    // nothing on the integer side.
    if (numeric(k1) && numeric(k2)) {
      auto value = [](const uint8_t* t) {
        return ZukPfxTokenCode(t) == ZUK_PFX_REAL ? ZukRawDouble(t, ZUK_PFX_PAYLOAD)
                                                  : static_cast<double>(ZukRawI32(t, ZUK_PFX_PAYLOAD));
      };
      const double d = value(c1) - value(c2);
      result = d < 0 ? -1 : (d > 0 ? 1 : 0);
    } else if (text(k1) && text(k2)) {
      if (k1 == ZUK_PFX_GRAPHIC || k2 == ZUK_PFX_GRAPHIC) return undecided(e);
      const int n1 = ZukRawU16(c1, ZUK_PFX_PAYLOAD), n2 = ZukRawU16(c2, ZUK_PFX_PAYLOAD);
      // Both constants are converted to the longer length, so 'AB' against 'ABC' compares 3 bytes
      // on each side. The limit of 256 is the size of the two work buffers.
      const int n = n1 > n2 ? n1 : n2;
      if (n > 256) return undecided(e);
      uint8_t a[256], z[256];
      if (ConvertPfxConstant(a, static_cast<int16_t>(n), c1, ZUK_SQLT_CHAR, 0, 0, 0, 1) != 0 ||
          ConvertPfxConstant(z, static_cast<int16_t>(n), c2, ZUK_SQLT_CHAR, 0, 0, 0, 1) != 0) {
        return undecided(e);
      }
      const int r = std::memcmp(a, z, static_cast<size_t>(n));
      result = r < 0 ? -1 : (r > 0 ? 1 : 0);
    } else {
      return undecided(e);
    }
    // A true result borrows the undecided kind because it passes each row, but sets it directly:
    // the outcome is known, so residual stays as it is.
    e->kind = PfxDecide(op, result) ? ZUK_PFXC_UNDECIDED : ZUK_PFXC_NEVER;
  }

  // A column compared with a second column.
  void columns(PfxComparison* e, CatalogColumn* first, CatalogColumn* second) {
    e->column = first;
    // For this kind the comparand holds a pointer to the second column's catalog entry, not a
    // value.
    std::memcpy(e->comparand, &second, sizeof second);
    e->kind = ZUK_PFXC_COLUMNS;
    const uint16_t t1 = baseType(first->sqlType), t2 = baseType(second->sqlType);
    const auto numeric = [](uint16_t t) {
      return t == ZUK_SQLT_DECIMAL || t == ZUK_SQLT_INTEGER || t == ZUK_SQLT_SMALLINT;
    };
    bool ok = !HasFieldProc(first) && !HasFieldProc(second) && !first->noFilter &&
              !second->noFilter;
    // The order matters for text: a CHAR second column is accepted after VARCHAR or CHAR, but a
    // VARCHAR second column is not accepted at all.
    ok = ok && ((t2 == ZUK_SQLT_CHAR && (t1 == ZUK_SQLT_VARCHAR || t1 == ZUK_SQLT_CHAR)) ||
                (numeric(t2) && numeric(t1)));
    // Pairs whose second value may not convert exactly, or compare through a double, and
    // first columns too long for the evaluation's work buffer.
    if (ok && (t1 == ZUK_SQLT_DECIMAL || (t2 == ZUK_SQLT_DECIMAL && second->scale != 0) ||
               (t1 == ZUK_SQLT_CHAR && t2 == ZUK_SQLT_CHAR &&
                second->fieldLength > first->valueLength) ||
               (t1 == ZUK_SQLT_CHAR && (first->valueLength > 256 || first->fieldLength > 256)) ||
               (t2 == ZUK_SQLT_CHAR && second->fieldLength > 256))) {
      // The entry keeps its column comparison here; only its answer is marked as not final.
      b->residual = 1;
    }
    // A double carries 15 decimal digits reliably, so decimals of higher precision are not
    // compared here.
    if (ok && ((t1 == ZUK_SQLT_DECIMAL && (first->precision > 15 || binaryDecimal(first))) ||
               (t2 == ZUK_SQLT_DECIMAL && (second->precision > 15 || binaryDecimal(second))))) {
      ok = false;
    }
    if (!ok) undecided(e);
  }

  // A column compared with a constant.
  void columnConstant(PfxComparison* e, CatalogColumn* c, const uint8_t* k, uint16_t op,
                      bool constantFirst) {
    e->column = c;
    // The operator in the postfix is left alone; the flag tells the evaluation to turn the
    // comparison result round. For 5 < C and a field of 7, the field is above (1), the turned
    // result is -1, and LESS THAN holds.
    e->kind = constantFirst ? ZUK_PFXC_REVERSED : 0;
    const uint16_t code = ZukPfxTokenCode(k);
    const uint16_t t = baseType(c->sqlType);
    // Tested before noFilter, because the outcome does not depend on the column's value.
    if (code == ZUK_PFX_NULL) {
      e->kind = ZUK_PFXC_NEVER;
      return;
    }
    if (c->noFilter) return undecided(e);
    if (t == ZUK_SQLT_DECIMAL && binaryDecimal(c)) {
      PFX_TRACE(b, 3, "MSLABTPD not supported");
      return undecided(e);
    }
    int rc = 0;
    const int sign = c->storedType == ZUK_STORED_CHAR ? 1 : c->isSigned;
    if (isVarchar(t)) {
      // The comparand is built by hand as a 2-byte length followed by the bytes, without
      // ConvertPfxConstant, so rc stays 0 and the constant is never cut to the column's length.
      if (code != ZUK_PFX_STRING && code != ZUK_PFX_HEX) return undecided(e);
      const uint16_t n = ZukRawU16(k, ZUK_PFX_PAYLOAD);
      const uint8_t* p = static_cast<const uint8_t*>(ZukRawPtr(k, ZUK_PFX_POINTER));
      if (n != 0 && p == nullptr) return undecided(e);
      uint8_t* v = static_cast<uint8_t*>(alloc(2u + n));
      if (!v) { failed = true; return; }
      std::memcpy(v, &n, 2);
      if (n) std::memcpy(v + 2, p, n);
      std::memcpy(e->comparand, &v, sizeof v);
    } else if (t == ZUK_SQLT_FLOAT || t == ZUK_SQLT_DECIMAL || t == ZUK_SQLT_CHAR ||
               t == ZUK_SQLT_DOUBLE_FIELD) {
      // Room for the compared length too, which is the field length for CHAR.
      const int16_t len = std::max<int16_t>({c->valueLength, c->fieldLength, int16_t{1}});
      uint8_t* v = static_cast<uint8_t*>(alloc(static_cast<uint64_t>(len) + 8));
      if (!v) { failed = true; return; }
      // Truncate is 0 here, unlike in constants(): a CHAR constant may not lose non-blank
      // characters unnoticed. The value stays in the arena and the comparand receives its address.
      rc = ConvertPfxConstant(v, c->valueLength, k, static_cast<uint16_t>(t), c->precision,
                              c->scale, sign, 0);
      std::memcpy(e->comparand, &v, sizeof v);
    } else {
      // The remaining types are stored directly in the 8 comparand bytes; valueRange and
      // PfxDecidePrepared read INTEGER and SMALLINT back from there. fieldProc() must tell these
      // two layouts apart by the same type test.
      rc = ConvertPfxConstant(e->comparand, 8, k, t, c->precision, c->scale, sign, 0);
    }
    // One constant that cannot be converted costs the whole list, not just this entry.
    if (rc == kPfxNotConvertible) {
      failed = true;
      return;
    }
    // No comparand is needed when the constant lies outside the column's range. If it lies above,
    // each column value compares as -1: C < constant gives kind 1 and C = constant gives kind 2.
    if (rc != kPfxConverted) {
      // The comparand stands on the operator's right: a constant first mirrors it.
      e->kind = rangeKind(constantFirst ? mirror(op) : op, rc);
      // Kind 1 also passes a row whose column is null, although the comparison is then unknown, so
      // the list's answer is not final.
      if (e->kind == ZUK_PFXC_UNDECIDED) b->residual = 1;
      return;
    }
    if (HasFieldProc(c)) fieldProc(e, c, op);
  }

  // Tries to encode the constant once, so that stored fields can be compared in encoded form.
  // Where that is impossible, the FIELDPROC flag is set and the comparand keeps its SQL form. Must
  // run after the conversion, whose result it reads.
  void fieldProc(PfxComparison* e, CatalogColumn* c, uint16_t op) {
    const int order = FieldProcOrderKind(c);
    // An encoding that preserves only equality cannot answer LESS THAN or GREATER THAN, so those
    // operators keep the SQL form.
    if (order == -1 || (order == 1 && op != ZUK_PFX_EQ && op != ZUK_PFX_NE)) {
      e->kind |= ZUK_PFXC_FIELDPROC;
    } else {
      const int16_t flen = c->fieldLength > 0 ? c->fieldLength : 1;
      uint8_t* buffer = static_cast<uint8_t*>(alloc(static_cast<uint64_t>(flen)));
      if (!buffer) {
        e->kind |= ZUK_PFXC_FIELDPROC;
      } else {
        uint8_t inlineValue[8];
        void* sqlForm = nullptr;
        const uint16_t t = baseType(c->sqlType);
        // These types hold a pointer in the comparand, the others the value itself, as
        // columnConstant left them.
        if (isVarchar(t) || t == ZUK_SQLT_FLOAT || t == ZUK_SQLT_DECIMAL || t == ZUK_SQLT_CHAR ||
            t == ZUK_SQLT_DOUBLE_FIELD) {
          std::memcpy(&sqlForm, e->comparand, sizeof sqlForm);
        } else {
          std::memcpy(inlineValue, e->comparand, 8);
          sqlForm = inlineValue;
        }
        LDFldProc(b, 0, c, sqlForm, buffer);
        if (b->status.usGenRC != 0) {
          // The failure is cleared from the block's status because the build goes on with the
          // unencoded constant.
          ZukStatusSet(&b->status, 0, 0x7FFF, 0, 0, 0);
          e->kind |= ZUK_PFXC_FIELDPROC;
        } else {
          // From here the comparand is a pointer to the encoded bytes, even for types that were
          // held inline.
          std::memcpy(e->comparand, &buffer, sizeof buffer);
        }
      }
    }
    if ((e->kind & ZUK_PFXC_FIELDPROC) && c->valueLength > 254) undecided(e);
  }

  // Works in two passes: the first checks token lengths, column numbers and stack depth and counts
  // the predicates, the second fills one entry per predicate. The second pass can therefore read
  // payloads and index columns without repeating those checks.
  PfxComparison* run() {
    const uint8_t* pfx = b->postfix;
    const int columnCount = b->table != nullptr ? b->table->columnCount : 0;
    int count = 0;
    int depth = 0;
    for (const uint8_t* t = pfx; ZukPfxTokenLength(t) != 0; t = ZukPfxNext(t)) {
      const uint16_t code = ZukPfxTokenCode(t);
      // Must come before any payload read, which would otherwise run past a short token.
      if (ZukPfxTokenLength(t) < PfxPayloadNeeded(code)) return nullptr;
      if (code == ZUK_PFX_COLUMN) {
        // Column numbers count from 1; the second pass subtracts 1 to index the column array.
        const int16_t n = ZukRawI16(t, ZUK_PFX_PAYLOAD);
        if (n < 1 || n > columnCount || b->columns == nullptr) return nullptr;
      }
      if (PfxIsPredicate(code)) {
        ++count;
        if (++depth > kStackDepth) return nullptr;
      } else if (code == ZUK_PFX_AND || code == ZUK_PFX_OR) {
        // AND and OR replace two results by one. For A B AND C OR the depth runs 1, 2, 1, 2, 1.
        if (depth < 2) return nullptr;
        --depth;
      }
    }
    if (count == 0) return nullptr;
    auto* list = static_cast<PfxComparison*>(alloc(sizeof(PfxComparison) * count));
    if (!list) return nullptr;
    CatalogColumn* cols[2] = {};
    const uint8_t* consts[2] = {};
    int index = 0;
    bool constantFirst = false;
    PfxComparison* e = list;
    // Operands belong to one predicate only; without this reset the next one would find its slots
    // taken.
    auto clear = [&] {
      cols[0] = cols[1] = nullptr;
      consts[0] = consts[1] = nullptr;
      index = 0;
      constantFirst = false;
    };
    for (const uint8_t* t = pfx; ZukPfxTokenLength(t) != 0; t = ZukPfxNext(t)) {
      const uint16_t code = ZukPfxTokenCode(t);
      if (code == ZUK_PFX_COLUMN) {
        // A second operand of the same sort goes to slot 1, and a third drops the list. A column
        // and a constant each take slot 0 of their own array.
        if (cols[index] != nullptr) index = 1;
        if (cols[index] != nullptr) return nullptr;
        cols[index] = b->columns + (ZukRawI16(t, ZUK_PFX_PAYLOAD) - 1);
        // A constant already seen means the form 5 < C, where the comparand stands on the left.
        if (consts[0] != nullptr) constantFirst = true;
      } else if (isConstant(code)) {
        if (consts[index] != nullptr) index = 1;
        if (consts[index] != nullptr) return nullptr;
        consts[index] = t;
      } else if (PfxIsComparison(code)) {
        if (cols[0] && cols[1]) {
          columns(e, cols[0], cols[1]);
        } else if (consts[0] && consts[1]) {
          constants(e, consts[0], consts[1], code);
        } else {
          CatalogColumn* c = cols[0] ? cols[0] : cols[1];
          const uint8_t* k = consts[0] ? consts[0] : consts[1];
          if (!c || !k) return nullptr;
          columnConstant(e, c, k, code, constantFirst);
        }
        if (failed) return nullptr;
        ++e;
        clear();
      } else if (code == ZUK_PFX_IS_NULL || code == ZUK_PFX_NOT_NULL) {
        CatalogColumn* c = cols[0] ? cols[0] : cols[1];
        if (!c) return nullptr;
        // A null test needs no comparand; its kind stays 0 from the zeroed list.
        e->column = c;
        ++e;
        clear();
      } else if (code == ZUK_PFX_IN || code == ZUK_PFX_NOT_IN) {
        CatalogColumn* c = cols[0] ? cols[0] : cols[1];
        if (!c) return nullptr;
        e->column = c;
        if (c->noFilter || (baseType(c->sqlType) == ZUK_SQLT_DECIMAL && binaryDecimal(c))) {
          if (!c->noFilter) PFX_TRACE(b, 3, "MSLABTPD not supported");
          undecided(e);
        } else {
          auto* d = static_cast<InListDescriptor*>(alloc(sizeof(InListDescriptor)));
          if (!d) return nullptr;
          // Only the descriptor itself is copied; the pointers in it still refer to the original
          // values and buffers, which must outlive the list.
          std::memcpy(d, t + ZUK_PFX_PAYLOAD, sizeof *d);
          if (!d->values || !d->columnValue || !d->key || !d->column) return nullptr;
          e->kind = ZUK_PFXC_INLIST;
          std::memcpy(e->comparand, &d, sizeof d);
        }
        ++e;
        clear();
      }
    }
    // Needs the finished entries. If the predicate does not have the simple shape, the list is
    // still returned, for evaluation by the walk.
    PreparePfxComparisonList(b, list, count);
    return list;
  }
};

}  // namespace

}  // namespace zuk::server

// Returns null when there is no block, no postfix or no usable list. Without an arena the block's
// own is used, so the list then lives as long as that one.
extern "C" ZUK_API PfxComparison* BuildPfxComparisonList(TableAccessBlock* block,
                                                         AABufMgr* arena) {
  using namespace zuk::server;
  if (block == nullptr) return nullptr;
  // Cleared first, since the builder only ever raises it.
  block->residual = 0;
  PfxComparison* list = nullptr;
  if (block->postfix != nullptr) {
    try {
      Builder builder{block, arena != nullptr ? arena : &block->arena};
      list = builder.run();
    } catch (...) {
      // No exception may leave through the C interface; it counts as a failed build.
      list = nullptr;
    }
  }
  // Also covers a block without a postfix, where nothing was built.
  if (list == nullptr) block->residual = 1;
  if (block->postfix != nullptr) {
    PFX_TRACE(block, 3, "%s", list ? "Data Orvelle Filtering of postfix will be done"
                             : "Data Orvelle Filtering of postfix will NOT be done");
  }
  return list;
}
