// Catalog row delivery. The rewriting reads the row's text as client text: names, blanks,
// type names and marker letters. A connection whose converters defer the conversion of
// character values to delivery (a UTF-8 client, the bidirectional ones) still holds them in
// the server's code page, so for such a connection the rewriting runs on a copy of the row
// whose character values are converted first, and the copy is delivered without a second
// conversion. Every other connection's row was converted when it was unpacked.
#include "odbc/catalog/catalog_delivery.h"

#include <cstring>
#include <memory>
#include <vector>

#include "odbc/catalog/catalog_rows.h"
#include "odbc/convert/convert_numeric.h"
#include "zuk_codepage.h"

namespace zuk::odbc {

namespace {


bool Deferred(const ConvertConnection* c) {
  return c != nullptr && c->nls != nullptr && (c->nls->flags & NLS_FLAGS_SPECIAL) != 0;
}

bool DeferredText(uint16_t type) {
  if ((type & ZUK_SQLT_BIN) != 0) return false;
  switch (type & ZUK_SQLT_BASE_MASK) {
    case ZUK_SQLT_CHAR:
    case ZUK_SQLT_VARCHAR:
    case ZUK_SQLT_LONGVARCHAR:
    case ZUK_SQLT_CSTRING: return true;
    default: return false;
  }
}

// The current row with its character values in the client's code page: the character values
// become varying values of their own (the length word, then the converted bytes); the others
// stay where the row keeps them.
class ClientRow {
 public:
  // False when a value could not be converted (its status in st).
  bool build(NlsHandle* nls, const SQLDA* row, StatusBlock* st) {
    const uint16_t n = row->sqld <= row->sqln ? row->sqld : 0;
    area_.assign((ZUK_SQLDA_SIZE(n == 0 ? 1 : n) + 7) / 8, 0);
    auto* copy = reinterpret_cast<SQLDA*>(area_.data());
    std::memcpy(copy, row, ZUK_SQLDA_HEADER);
    copy->sqln = n == 0 ? 1 : n;
    copy->sqld = n;
    values_.clear();
    values_.reserve(n);
    for (uint16_t i = 0; i < n; ++i) {
      SQLVAR& v = copy->sqlvar[i];
      v = row->sqlvar[i];
      if (!DeferredText(v.sqltype) || v.sqldata == nullptr || (v.sqlind != nullptr && *v.sqlind < 0)) continue;
      const auto* p = static_cast<const uint8_t*>(v.sqldata);
      uint64_t len = v.sqllen;
      const uint16_t base = v.sqltype & ZUK_SQLT_BASE_MASK;
      if (base == ZUK_SQLT_VARCHAR || base == ZUK_SQLT_LONGVARCHAR) {
        uint16_t word;
        std::memcpy(&word, p, 2);
        len = word < v.sqllen ? word : v.sqllen;
        p += 2;
      } else if (base == ZUK_SQLT_CSTRING) {
        len = strnlen(reinterpret_cast<const char*>(p), v.sqllen);
      }
      // A character of the server's code page gives at most four bytes of the client's.
      const uint64_t room = 4 * len + 8;
      auto& out = values_.emplace_back(std::make_unique<uint8_t[]>(room + 2));
      uint16_t truncated = 0;
      uint32_t written = static_cast<uint32_t>(len);
      ZukStatusClear(st);
      if (len > 0 && (VHNLSDC(st, nls, p, static_cast<uint16_t>(len), out.get() + 2, &truncated,
                              static_cast<uint32_t>(room), &written) == 0 ||
                      truncated != 0)) {
        return false;
      }
      if (len == 0) written = 0;
      if (written > room || written > 0xFFFF) return false;
      const auto word = static_cast<uint16_t>(written);
      std::memcpy(out.get(), &word, 2);
      v.sqltype = static_cast<uint16_t>((v.sqltype & ZUK_SQLT_NULLABLE) | ZUK_SQLT_VARCHAR);
      v.sqllen = word;
      v.sqldata = out.get();
    }
    return true;
  }
  SQLDA* sqlda() { return reinterpret_cast<SQLDA*>(area_.data()); }

 private:
  std::vector<uint64_t> area_;
  std::vector<std::unique_ptr<uint8_t[]>> values_;
};

void SetState(char* sqlstate, int32_t* native, const char* state, uint32_t code) {
  if (sqlstate != nullptr) std::memcpy(sqlstate, state, 6);
  if (native != nullptr) *native = static_cast<int32_t>(code);
}

}  // namespace

int DeliverCatalogValue(StatementRecord* s, int column, ConvertTarget& target, const SQLLEN* bindOffset,
                        char* sqlstate, int32_t* native, bool pieceMode, const ConvertConnection* connection,
                        const void* rowMessage) {
  auto* row = static_cast<SQLDA*>(s->rowSqlda);
  ConvertConnection plain;
  const ConvertConnection* conn = connection;
  ClientRow client;
  if (Deferred(connection)) {
    StatusBlock st;
    if (!client.build(connection->nls, row, &st)) {
      SetState(sqlstate, native, "HY000", st.SpcRC != 0 ? st.SpcRC : kNativeNoStorage);
      return kConvertError;
    }
    row = client.sqlda();
    // The values are client text now: no conversion at delivery.
    plain = *connection;
    plain.nls = nullptr;
    conn = &plain;
  }
  CatalogValue value;
  const int null = RewriteCatalogValue(s->catalogFlag, row, static_cast<uint16_t>(column), value);
  if (null != 0) {
    const SQLLEN offset = bindOffset != nullptr ? *bindOffset : 0;
    if (target.indicator == nullptr) {
      SetState(sqlstate, native, "22002", kNativeNullNoIndicator);
      return kConvertError;
    }
    *reinterpret_cast<SQLLEN*>(reinterpret_cast<uint8_t*>(target.indicator) + offset) = SQL_NULL_DATA;
    return kConvertOk;
  }
  const SQLVAR* source = value.source();
  if (source == nullptr) source = &row->sqlvar[column - 1];
  // The server's own bytes stand for a value only while it is the row's value unchanged.
  const bool unchanged = source == &static_cast<SQLDA*>(s->rowSqlda)->sqlvar[column - 1];
  return fnDeliverValue(*source, target, bindOffset, sqlstate, native, pieceMode, conn,
                        unchanged ? rowMessage : nullptr, static_cast<uint32_t>(column - 1));
}

}  // namespace zuk::odbc
