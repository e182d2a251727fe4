// SQL value comparison: CompareSQLVars compares two values of one SQL type by SQL rules
// (trailing blanks of varying characters, floats within one unit of relative precision,
// packed decimals by sign and digits), by the locale's collation when the request asks for
// it, and the correlation server's network-coded CHAR values through the translation table.
// Nothing is read past either value, and the callers' values are never written.
#include <cmath>
#include <cstring>

#include "server/values/sql_values.h"
#include "zuk_connection.h"
#include "zuk_xlate.h"

namespace zuk::server {

namespace {

constexpr int32_t kSqlNoStorage = -4902;
constexpr int64_t kMaxRightOffset = 1000000;
constexpr size_t kLocalBuffer = 80;

uint16_t cmpError(StatusBlock* status, int32_t sqlcode, uint32_t reason) {
  return setSqlError(status, sqlcode, kModuleCompare, reason);
}

int16_t signOf(int v) { return static_cast<int16_t>(v < 0 ? -1 : (v > 0 ? 1 : 0)); }

int16_t actualLength(const SQLVar* v) {
  int16_t n;
  std::memcpy(&n, ZukSQLVarConstData(v), sizeof n);
  return n;
}

// A NUL-terminated copy of a value for strcoll: in the local buffer, or from the context's
// allocator (given back by the destructor).
class CollationText {
 public:
  CollationText(const QueryContext* context, bool local, size_t size) : context_(context) {
    if (local) {
      text_ = local_;
    } else if (context_->allocate != nullptr) {
      StatusBlock ignored;
      text_ = static_cast<char*>(context_->allocate(&ignored, context_->allocator, size));
      allocated_ = text_ != nullptr;
    }
  }
  ~CollationText() {
    if (allocated_ && context_->release != nullptr) {
      StatusBlock ignored;
      context_->release(&ignored, context_->allocator, text_);
    }
  }
  CollationText(const CollationText&) = delete;
  CollationText& operator=(const CollationText&) = delete;
  char* text() { return text_; }

 private:
  const QueryContext* context_;
  char local_[kLocalBuffer];
  char* text_ = nullptr;
  bool allocated_ = false;
};

// Two values by strcoll: plain bytes, or double-byte bytes between shift-out and shift-in.
// A value of at most limit bytes is laid out in a local buffer, a longer one in storage of
// the context's allocator; reasonA and reasonB report the left's and the right's failure.
int16_t collate(StatusBlock* status, const QueryContext* ctx, const uint8_t* a, size_t na,
                const uint8_t* b, size_t nb, size_t limit, bool shifted, uint32_t reasonA,
                uint32_t reasonB, bool* failed) {
  const size_t extra = shifted ? 3 : 1;
  CollationText left(ctx, na <= limit, na + extra);
  if (left.text() == nullptr) {
    *failed = true;
    return static_cast<int16_t>(cmpError(status, kSqlNoStorage, reasonA));
  }
  CollationText right(ctx, nb <= limit, nb + extra);
  if (right.text() == nullptr) {
    *failed = true;
    return static_cast<int16_t>(cmpError(status, kSqlNoStorage, reasonB));
  }
  auto lay = [shifted](char* out, const uint8_t* in, size_t n) {
    size_t at = 0;
    if (shifted) out[at++] = 0x0E;
    if (n != 0) std::memcpy(out + at, in, n);
    at += n;
    if (shifted) out[at++] = 0x0F;
    out[at] = 0;
  };
  lay(left.text(), a, na);
  lay(right.text(), b, nb);
  return signOf(std::strcoll(left.text(), right.text()));
}

int16_t compareBytes(const uint8_t* a, size_t na, const uint8_t* b, size_t nb) {
  const size_t n = na < nb ? na : nb;
  const int c = n != 0 ? std::memcmp(a, b, n) : 0;
  if (c != 0) return signOf(c);
  return static_cast<int16_t>(na < nb ? -1 : (na > nb ? 1 : 0));
}

int16_t compareFloat(const SQLVar* l, const SQLVar* r) {
  const bool single = l->sqllen != 8;
  double a, b;
  if (single) {
    float fa, fb;
    std::memcpy(&fa, ZukSQLVarConstData(l), 4);
    std::memcpy(&fb, ZukSQLVarConstData(r), 4);
    a = fa, b = fb;
  } else {
    std::memcpy(&a, ZukSQLVarConstData(l), 8);
    std::memcpy(&b, ZukSQLVarConstData(r), 8);
  }
  int16_t result;
  double larger, smaller;
  if (b > a) {
    result = -1;
    if (a == 0.0) return result;
    larger = b, smaller = a;
  } else if (a > b) {
    result = 1;
    if (b == 0.0) return result;
    larger = a, smaller = b;
  } else {
    return 0;
  }
  if (larger == 0.0) return result;
  double relative;
  if (single) {
    const float q = static_cast<float>(larger) / static_cast<float>(smaller);
    relative = static_cast<float>(static_cast<double>(q) - 1.0);
  } else {
    relative = larger / smaller - 1.0;
  }
  const double epsilon = single ? 1.1920928955078125e-07 : 2.220446049250313e-16;
  return std::fabs(relative) <= epsilon ? 0 : result;
}

// Packed decimals: only a sign nibble of 0xD is minus. Two values of one sign compare by
// their digits (the sign nibble read alike), the difference of the first differing bytes,
// negated for minus; a minus against a plus decides by sign.
int16_t compareDecimal(const SQLVar* l, const SQLVar* r) {
  const unsigned n = ZukPackedBytes(ZukSQLVarPrecision(l));
  const uint8_t* a = ZukSQLVarConstData(l);
  const uint8_t* b = ZukSQLVarConstData(r);
  const bool minusA = (a[n - 1] & 0x0F) == 0x0D, minusB = (b[n - 1] & 0x0F) == 0x0D;
  if (minusA != minusB) return minusA ? -1 : 1;
  int difference = 0;
  for (unsigned i = 0; i < n && difference == 0; ++i) {
    const unsigned mask = i + 1 == n ? 0xF0u : 0xFFu;
    difference = static_cast<int>(a[i] & mask) - static_cast<int>(b[i] & mask);
  }
  return static_cast<int16_t>(minusA ? -difference : difference);
}

bool correlationServer(const QueryContext* ctx) {
  return ctx != nullptr && ctx->request != nullptr &&
         std::memcmp(ctx->request->clientHost, ZUK_CORRELATION_SERVER_HOST,
                     sizeof ZUK_CORRELATION_SERVER_HOST) == 0;
}

}  // namespace

}  // namespace zuk::server

using namespace zuk::server;

extern "C" {

ZUK_API uint16_t CmpSetSQLError(StatusBlock* status, int32_t sqlcode, uint32_t reason) {
  return setSqlError(status, sqlcode, kModuleCompare, reason);
}

ZUK_API uint16_t VarTailIsBlank(const void* value, uint16_t n) {
  if (n == 0) return 1;
  if (value == nullptr) return 0;
  int16_t length;
  std::memcpy(&length, value, sizeof length);
  if (length < 0 || n > length) return 0;
  const uint8_t* data = static_cast<const uint8_t*>(value) + 2;
  for (int i = length - n; i < length; ++i) {
    if (data[i] != 0x20) return 0;
  }
  return 1;
}

ZUK_API uint16_t CompareSQLVars(StatusBlock* status, int16_t* result, const QueryContext* context,
                                const SQLVar* left, const SQLVar* right) {
  if (result == nullptr || left == nullptr || right == nullptr) {
    return cmpError(status, kSqlNoIndicator, 174);
  }
  if (static_cast<uint64_t>(right->dataOffset) > static_cast<uint64_t>(kMaxRightOffset)) {
    return cmpError(status, kSqlNoIndicator, 143);
  }
  if (ZukSQLVarNullable(left) && ZukSQLVarIsNull(left)) return cmpError(status, kSqlNoIndicator, 151);
  if (ZukSQLVarNullable(right) && ZukSQLVarIsNull(right)) {
    return cmpError(status, kSqlNoIndicator, 157);
  }
  const unsigned type = ZukSQLVarBaseType(left);
  const bool binaries = type == ZUK_SQLT_BINARY && ZukSQLVarBaseType(right) == ZUK_SQLT_BINARY;
  if (!binaries && (type != ZukSQLVarBaseType(right) || left->sqllen != right->sqllen)) {
    return cmpError(status, kSqlNoIndicator, 174);
  }
  // A varying value's actual length must lie within its declared maximum.
  const bool varying = type == ZUK_SQLT_VARBINARY || type == ZUK_SQLT_VARCHAR ||
                       type == ZUK_SQLT_LONGVARCHAR || type == ZUK_SQLT_VARGRAPHIC ||
                       type == ZUK_SQLT_LONGVARGRAPHIC;
  int16_t na = 0, nb = 0;
  if (varying) {
    na = actualLength(left), nb = actualLength(right);
    if (na < 0 || nb < 0 || na > left->sqllen || nb > right->sqllen) {
      return cmpError(status, kSqlNoIndicator, 174);
    }
  }
  *result = 0;
  const QueryContext* ctx = context;
  const bool collation = ctx != nullptr && ctx->request != nullptr && ctx->request->collation != 0;
  const uint8_t* a = ZukSQLVarConstData(left);
  const uint8_t* b = ZukSQLVarConstData(right);
  bool failed = false;
  int16_t r = 0;
  if (type > ZUK_SQLT_VARBINARY) {
    if (type != ZUK_SQLT_BINARY) return cmpError(status, kSqlNoIndicator, 706);
    r = compareBytes(a, left->sqllen, b, right->sqllen);
  } else if (type == ZUK_SQLT_VARBINARY) {
    r = compareBytes(a + 2, static_cast<size_t>(na), b + 2, static_cast<size_t>(nb));
  } else if (type < ZUK_SQLT_DATE || type > ZUK_SQLT_SMALLINT) {
    return cmpError(status, kSqlNoIndicator, 706);
  } else {
    switch (type) {
      case ZUK_SQLT_DATE:
      case ZUK_SQLT_TIME:
      case ZUK_SQLT_TIMESTAMP:
        r = signOf(left->sqllen != 0 ? std::memcmp(a, b, left->sqllen) : 0);
        break;
      case ZUK_SQLT_VARCHAR:
      case ZUK_SQLT_LONGVARCHAR: {
        const size_t la = static_cast<size_t>(na), lb = static_cast<size_t>(nb);
        if (collation) {
          r = collate(status, ctx, a + 2, la, b + 2, lb, 66, false, 415, 437, &failed);
          if (failed) return 0;
        } else {
          const size_t n = la < lb ? la : lb;
          r = signOf(n != 0 ? std::memcmp(a + 2, b + 2, n) : 0);
        }
        if (r == 0 && na != nb) {
          const SQLVar* longer = na > nb ? left : right;
          const uint16_t tail = static_cast<uint16_t>(na > nb ? na - nb : nb - na);
          if (!VarTailIsBlank(ZukSQLVarConstData(longer), tail)) r = na > nb ? 1 : -1;
        }
        break;
      }
      case ZUK_SQLT_CHAR:
        if (collation) {
          r = collate(status, ctx, a, left->sqllen, b, right->sqllen, 64, false, 309, 321, &failed);
          if (failed) return 0;
        } else if (correlationServer(ctx)) {
          // The left value is in the network code: compare it through the table.
          int c = 0;
          for (uint32_t i = 0; i < left->sqllen && c == 0; ++i) {
            c = static_cast<int>(rDefNtoHTable[a[i]]) - static_cast<int>(b[i]);
          }
          r = signOf(c);
        } else {
          r = signOf(left->sqllen != 0 ? std::memcmp(a, b, left->sqllen) : 0);
        }
        break;
      case ZUK_SQLT_VARGRAPHIC:
      case ZUK_SQLT_LONGVARGRAPHIC: {
        const size_t la = 2u * static_cast<size_t>(na), lb = 2u * static_cast<size_t>(nb);
        if (collation) {
          r = collate(status, ctx, a + 2, la, b + 2, lb, 62, true, 606, 628, &failed);
          if (failed) return 0;
          if (r == 0) r = static_cast<int16_t>(na < nb ? -1 : (na > nb ? 1 : 0));
        } else {
          r = compareBytes(a + 2, la, b + 2, lb);
        }
        break;
      }
      case ZUK_SQLT_GRAPHIC: {
        const size_t n = 2u * left->sqllen;
        if (collation) {
          r = collate(status, ctx, a, n, b, n, 62, true, 535, 547, &failed);
          if (failed) return 0;
        } else {
          r = signOf(n != 0 ? std::memcmp(a, b, n) : 0);
        }
        break;
      }
      case ZUK_SQLT_FLOAT:
        r = compareFloat(left, right);
        break;
      case ZUK_SQLT_DECIMAL:
        r = compareDecimal(left, right);
        break;
      case ZUK_SQLT_INTEGER: {
        int32_t x, y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        r = static_cast<int16_t>(x < y ? -1 : (x > y ? 1 : 0));
        break;
      }
      case ZUK_SQLT_SMALLINT: {
        int16_t x, y;
        std::memcpy(&x, a, 2);
        std::memcpy(&y, b, 2);
        r = static_cast<int16_t>(x < y ? -1 : (x > y ? 1 : 0));
        break;
      }
      default:
        return cmpError(status, kSqlNoIndicator, 706);
    }
  }
  *result = r;
  return 1;
}

}  // extern "C"
