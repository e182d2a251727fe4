// The SQLDA through which a data connector transfers a table row (every column nullable, the
// data at full-row positions in the block's row buffer) and whether a column is referenced
// by the query.
#include <cstring>

#include "server/values/sql_values.h"
#include "zuk_connection.h"

namespace {

// The two sizes of one column: length goes into the SQLVAR's sqllen, bytes is the room the column
// takes in the row buffer. They differ for varying, graphic and decimal columns, so neither can
// stand in for the other; a VARCHAR of 20 has length 20 but takes 22 bytes with its two-byte
// length prefix.
struct Sizes {
  uint16_t length;
  uint32_t bytes;
};

Sizes sizesOf(const CatalogColumn* c) {
  const uint16_t len = c->sqlLength;
  switch (zuk::server::baseType(c->sqlType)) {
    case ZUK_SQLT_DATE: return {10, 10};
    case ZUK_SQLT_TIME: return {8, 8};
    case ZUK_SQLT_TIMESTAMP: return {26, 26};
    case ZUK_SQLT_VARCHAR:
    case ZUK_SQLT_LONGVARCHAR: return {len, len + 2u};
    case ZUK_SQLT_VARGRAPHIC:
    case ZUK_SQLT_LONGVARGRAPHIC: return {len, 2u * len + 2u};
    case ZUK_SQLT_GRAPHIC: return {len, 2u * len};
    case ZUK_SQLT_DECIMAL:
      // Precision goes in the high byte and scale in the low one. DECIMAL(7,2) gives 7 * 256 + 2 =
      // 1794 and takes 7 / 2 + 1 = 4 bytes.
      return {static_cast<uint16_t>(c->precision * 256 + c->scale),
              static_cast<uint32_t>(c->precision / 2 + 1)};
    default: return {len, len};
  }
}

// Column numbers start at 1, and the bits start after the map's first two bytes, highest bit
// first. Column 10 gives i = 9, so byte 3 is tested with mask 0x40.
bool bit(const uint8_t* map, int16_t column) {
  const int i = column - 1;
  return (map[2 + i / 8] & (0x80 >> (i % 8))) != 0;
}

}  // namespace

extern "C" {

ZUK_API uint16_t ColRefInQuery(const TableAccessBlock* block, const CatalogColumn* column,
                               uint16_t kind) {
  // Without reference information the column counts as referenced, so that it is not dropped from
  // a transfer.
  if (block == nullptr || column == nullptr || block->references == nullptr) return 1;
  if (column->columnNumber < 1) return 0;
  const ColumnReferenceBlock* refs = block->references;
  // A missing map means "not referenced" for kind 1, but "referenced" for the other kinds, which
  // use the first map below.
  if (kind == 1) return refs->bitmaps[1] != nullptr && bit(refs->bitmaps[1], column->columnNumber);
  const QueryContext* q = block->queryContext;
  if (q != nullptr && q->selectList != nullptr) {
    const uint8_t* list = static_cast<const uint8_t*>(ZukRawPtr(q->selectList, ZUK_QN_OPERAND1));
    if (list != nullptr && ZukPfxTokenCode(list) == ZUK_PFX_ALL_COLUMNS) return 1;
  }
  return refs->bitmaps[0] == nullptr || bit(refs->bitmaps[0], column->columnNumber);
}

ZUK_API SQLDA* BuildTransferSQLDA(TableAccessBlock* block, AABufMgr* arena, uint16_t referencedOnly) {
  if (block == nullptr || block->table == nullptr || block->columns == nullptr) return nullptr;
  const int n = block->table->columnCount;
  if (n < 0) return nullptr;
  AABufMgr* a = arena != nullptr ? arena : &block->arena;
  // One allocation holds the SQLDA and, right behind it, one two-byte indicator per table column.
  const uint64_t size = ZUK_SQLDA_SIZE(n) + 2u * static_cast<uint64_t>(n);
  auto* da = static_cast<SQLDA*>(AArsPrivateSpace(a, size));
  if (da == nullptr) return nullptr;
  std::memset(da, 0, size);
  std::memcpy(da->sqldaid, "SQLDA   ", 8);
  da->sqldabc = static_cast<int32_t>(ZUK_SQLDA_SIZE(n));
  da->sqln = static_cast<uint16_t>(n);
  auto* indicators = reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(da) + ZUK_SQLDA_SIZE(n));
  uint64_t offset = 0;
  uint16_t kept = 0;
  for (int i = 0; i < n; ++i) {
    const CatalogColumn* c = block->columns + i;
    const Sizes s = sizesOf(c);
    if (!referencedOnly || ColRefInQuery(block, c, 0)) {
      SQLVAR* v = &da->sqlvar[kept++];
      v->sqltype = static_cast<uint16_t>(static_cast<uint16_t>(c->sqlType) | 1u);
      v->sqllen = s.length;
      v->sqldata = block->rowBuffer + offset;
      v->sqlind = &indicators[i];
    }
    // The offset also moves past columns that were left out, because the buffer keeps the full row
    // layout. With DATE, a 4-byte integer and CHAR(5), the last column stays at offset 14 even
    // when the integer is skipped.
    offset += s.bytes;
  }
  da->sqld = kept;
  // Once columns are left out, an SQLVAR's position no longer tells its column, so the map gives
  // the 1-based column number for each kept entry. When all are kept, the block's columnMap is not
  // touched.
  if (kept < n) {
    auto* map = static_cast<int16_t*>(AArsPrivateSpace(a, 2u * kept + 2u));
    if (map == nullptr) return nullptr;
    uint16_t j = 0;
    for (int i = 0; i < n; ++i) {
      if (ColRefInQuery(block, block->columns + i, 0)) map[j++] = static_cast<int16_t>(i + 1);
    }
    block->columnMap = map;
  }
  block->transferSqlda = da;
  return da;
}

}  // extern "C"
