// Fetching rows. The open or fetch reply that brought a block of rows is the statement's held
// reply; its first row was unpacked by the reply reader, the others are unpacked here one at a
// time, in place, into the row SQLDA, and delivered to the bound columns. A used-up block asks
// the handler for the next one (or, for a streamed result, takes it from the statement's
// queue, which the fetch-ahead task fills).
#include "odbc/fetch/fetch.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "odbc/api/api_ids.h"
#include "odbc/api/frame.h"
#include "odbc/catalog/catalog_delivery.h"
#include "odbc/convert/convert.h"
#include "odbc/descriptors/descriptor_records.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/fetch/stream.h"
#include "odbc/handler/handler_actions.h"
#include "odbc/handler/handler_link.h"
#include "odbc/handler/handler_protocol.h"
#include "odbc/handler/reply.h"
#include "odbc/handler/reply_read.h"
#include "odbc/handler/request.h"
#include "odbc/handler/server_session.h"
#include "odbc/statement/binding.h"
#include "zuk_codepage.h"
#include "zuk_sqlcodec.h"
#include "zuk_storage.h"
#include "zuk_xlate.h"

namespace zuk::odbc {

namespace {

constexpr uint32_t kNativeNoRowStorage = 0x560050;
constexpr uint32_t kNativeTruncated = 0x560010;
constexpr uint32_t kNativeUnknownType = 0x56003E;
constexpr uint32_t kNativeNoCursor = 0x560023;
constexpr uint32_t kNativeSequence = 0x560057;
constexpr uint32_t kNativeNoCurrentRow = 0x56005A;
constexpr uint32_t kNativeBadColumn = 0x560015;
constexpr uint32_t kNativeScrollNotSupported = 0x56008E;
constexpr uint32_t kNativeBadOrientation = 0x56008C;
constexpr uint32_t kNlsStorage = 0x6F0006;

constexpr int kStateCursorOpen = 6;
constexpr int kStateFetched = 7;
constexpr int kStateFetching = 8;
constexpr int kStateDataAtExecution = 9;
constexpr int kStateRunning = 12;

ConnectionRecord* Parent(StatementRecord* s) { return reinterpret_cast<ConnectionRecord*>(s->h.parent); }

void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

uint32_t PackedBytes(uint16_t len) { return ((static_cast<uint32_t>(len) >> 8) + 2) / 2; }

// The host-form row message at the current row offset.
uint8_t* CurrentRow(StatementRecord* s) {
  return static_cast<uint8_t*>(s->heldReply) + s->currentRowOffset;
}

// Bytes of the held reply from the current row message to the end of its body.
uint64_t BytesFromCurrentRow(StatementRecord* s) {
  uint32_t offset, length;
  std::memcpy(&offset, static_cast<const uint8_t*>(s->heldReply) + offsetof(MSG1, ulPart2Offset), 4);
  std::memcpy(&length, static_cast<const uint8_t*>(s->heldReply) + offsetof(MSG1, ulPart2Length), 4);
  const uint64_t end = uint64_t{offset} + length;
  return end > s->currentRowOffset ? end - s->currentRowOffset : 0;
}

// The shape a row SQLDA was made for, kept behind it: a later row whose entries have the same
// types and lengths (or, for varying values, no greater lengths) fits its value areas, so the
// SQLDA is kept for it instead of being made again.
struct ShapeEntry {
  uint16_t type;  // the entry type without the NULL mark
  uint16_t len;
};
constexpr uint16_t kShapeTypeMask = 0x47FF;

bool VaryingBase(uint16_t base) {
  return base == ZUK_SQLT_VARCHAR || base == ZUK_SQLT_LONGVARCHAR || base == ZUK_SQLT_VARBINARY ||
         base == ZUK_SQLT_VARGRAPHIC || base == ZUK_SQLT_LONGVARGRAPHIC;
}

// The row message (host form, its row block checked) against the shape of the SQLDA.
uint16_t RowColumns(const uint8_t* body) {
  uint32_t slot;
  std::memcpy(&slot, body + ZUK_AM_OFF_ROW, 4);
  uint16_t n;
  std::memcpy(&n, body + ZUK_AM_BASE + slot + ZUK_RB_SQLD, 2);
  return n;
}

bool ShapeStillFits(const SQLDA* sqlda, uint64_t allocated, const uint8_t* body) {
  const uint64_t columns = sqlda->sqld;
  if (RowColumns(body) != columns || allocated < ZUK_SQLDA_SIZE(columns) + columns * sizeof(ShapeEntry)) {
    return false;
  }
  uint32_t slot;
  std::memcpy(&slot, body + ZUK_AM_OFF_ROW, 4);
  const uint8_t* block = body + ZUK_AM_BASE + slot;
  const auto* shape = reinterpret_cast<const ShapeEntry*>(reinterpret_cast<const uint8_t*>(sqlda) + allocated -
                                                          columns * sizeof(ShapeEntry));
  for (uint64_t k = 0; k < columns; ++k) {
    uint16_t type, len;
    std::memcpy(&type, block + ZUK_RB_ENTRIES + ZUK_RB_ENTRY * k, 2);
    std::memcpy(&len, block + ZUK_RB_ENTRIES + ZUK_RB_ENTRY * k + 2, 2);
    type &= kShapeTypeMask;
    if (type != shape[k].type) return false;
    if (len != shape[k].len && !(VaryingBase(type & ZUK_SQLT_BASE_MASK) && len < shape[k].len)) return false;
  }
  return true;
}

// The texts the fetch-ahead task converted of the current row's values (stream.h), none for
// the first row of a block, a row the task left alone or a catalog function's row (rewritten
// before delivery).
void CurrentTexts(StatementRecord* s, const ConvertedText** texts, uint32_t* count) {
  *texts = nullptr;
  *count = 0;
  const PreparedRows* prepared = s->catalogFlag == 0 ? HeldPreparedRows(s) : nullptr;
  if (prepared != nullptr && prepared->current != 0 && prepared->texted) {
    const uint32_t first = prepared->textFirstData[prepared->current - 1];
    *texts = prepared->textsData + first;
    *count = prepared->textFirstData[prepared->current] - first;
  }
}

class RowUnpacker {
 public:
  RowUnpacker(StatementRecord* s, ConnectionRecord* c) : s_(s), nls_(c->converters) {
    special_ = nls_ != nullptr && (nls_->flags & NLS_FLAGS_SPECIAL) != 0;
    row_ = static_cast<int32_t>(s->rowNumber + 1);
    DescriptorRecord* ard = s->explicitArd != nullptr ? s->explicitArd : s->ard;
    bound_ = ard->records;
  }

  // Column i of the row; `found` is its entry when the whole row was read at once already.
  bool column(const uint8_t* body, uint32_t i, SQLVAR& v, const AmRowEntry* found);

 private:
  void conversionFailed(const StatusBlock& st) {
    PostDiag(&s_->h, st.SpcRC == kNlsStorage ? SqlState::kHY001 : SqlState::kHY000, kError, st.SpcRC,
             nullptr, row_);
  }
  void cut() { PostDiag(&s_->h, SqlState::k22001, kSuccessWithInfo, kNativeTruncated, nullptr, row_); }
  // The result of a decoder: a failure or a cut value posted.
  void decoded(int rc, const StatusBlock& st, uint16_t truncated) {
    if (rc == 0) conversionFailed(st);
    else if (truncated != 0) cut();
  }

  // Whether the application bound the column (1-based) as the server's bytes. Columns come in
  // ascending order, and so do the records.
  bool boundRaw(uint32_t column) {
    while (bound_ != nullptr && bound_->number < static_cast<int>(column)) bound_ = bound_->next;
    return bound_ != nullptr && bound_->number == static_cast<int>(column) && bound_->type == SQL_C_RAWBINARY;
  }

  StatementRecord* s_;
  NlsHandle* nls_;
  const DescRecord* bound_ = nullptr;
  bool special_ = false;
  int32_t row_ = 0;
};

bool RowUnpacker::column(const uint8_t* body, uint32_t i, SQLVAR& v, const AmRowEntry* found) {
  AmRowEntry e;
  if (found != nullptr) {
    e = *found;
  } else if (AmRowValue(body, i, &e) != 1) {
    PostDiag(&s_->h, SqlState::k08S01, kError, kNativeBadReply, nullptr, row_);
    return false;
  }
  const uint16_t type = e.sqltype;
  if ((type & ZUK_SQLT_NULLABLE) != 0 && v.sqlind != nullptr) {
    if ((type & ZUK_SQLT_NULL) != 0) {
      *v.sqlind = -1;
      v.sqltype = static_cast<uint16_t>(type & 0x47FF);
      return true;
    }
    *v.sqlind = 0;
  }
  v.sqltype = static_cast<uint16_t>(type & 0x47FF);
  v.sqllen = e.sqllen;
  const uint16_t len = e.sqllen;
  // Asked only of the character types, in the columns' order.
  const auto raw = [&] { return (type & ZUK_SQLT_BIN) != 0 || boundRaw(i + 1); };
  auto* data = static_cast<uint8_t*>(v.sqldata);
  const uint8_t* value = e.value;
  StatusBlock st;  // cleared before each decoder
  uint16_t truncated = 0;
  switch (type & ZUK_SQLT_BASE_MASK) {
    case ZUK_SQLT_DATE:
    case ZUK_SQLT_TIME:
    case ZUK_SQLT_TIMESTAMP: {
      const uint32_t n = std::min<uint32_t>(e.extent, len);
      if (n > 0) A1xNtoH(data, value, n);
      if (n < len) std::memset(data + n, ' ', len - n);
      return true;
    }
    case ZUK_SQLT_VARCHAR:
    case ZUK_SQLT_LONGVARCHAR: {
      const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(e.extent, len));
      Store16(data, n);
      if (n > 0) std::memcpy(data + 2, value, n);
      if (special_ || raw()) return true;
      if (nls_ == nullptr) {
        A1xNtoH(data + 2, data + 2, n);
        return true;
      }
      uint32_t out = 0;
      ZukStatusClear(&st);
      decoded(VHNLSDVC(&st, nls_, data, static_cast<uint16_t>(n + 2), data, &truncated, len, &out, nullptr), st,
              truncated);
      return true;
    }
    case ZUK_SQLT_CHAR: {
      const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(e.extent, len));
      if (special_ || raw()) {
        if (n > 0) std::memcpy(data, value, n);
      } else if (nls_ == nullptr) {
        if (n > 0) A1xNtoH(data, value, n);
      } else {
        ZukStatusClear(&st);
        decoded(VHNLSDC(&st, nls_, value, n, data, &truncated, len, nullptr), st, truncated);
      }
      return true;
    }
    case ZUK_SQLT_CSTRING: {
      const uint32_t n = std::min<uint32_t>(e.extent, len);
      if (n > 0) std::memcpy(data, value, n);
      if (special_) return true;
      if (nls_ == nullptr) {
        A1xNtoH(data, data, n);
        return true;
      }
      uint32_t out = 0;
      ZukStatusClear(&st);
      decoded(VHNLSDCN(&st, nls_, data, len, data, &truncated, len, &out), st, truncated);
      return true;
    }
    case ZUK_SQLT_VARGRAPHIC:
    case ZUK_SQLT_LONGVARGRAPHIC: {
      const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(e.extent / 2, len));
      if (special_) {
        // Kept in the server's code page, its length word counting bytes: the value grows
        // when it is converted, which happens when it is delivered.
        Store16(data, static_cast<uint16_t>(2u * n));
        if (n > 0) std::memcpy(data + 2, value, 2u * n);
        return true;
      }
      Store16(data, n);
      if (n > 0) std::memcpy(data + 2, value, 2u * n);
      if (nls_ != nullptr) {
        ZukStatusClear(&st);
        decoded(VHNLSDVG(&st, nls_, data, len, data, &truncated), st, truncated);
      }
      return true;
    }
    case ZUK_SQLT_GRAPHIC: {
      const uint32_t n = std::min<uint32_t>(e.extent, 2u * len);
      if (nls_ == nullptr || special_) {
        if (n > 0) std::memcpy(data, value, n);
      } else {
        ZukStatusClear(&st);
        decoded(VHNLSDG(&st, nls_, value, static_cast<uint16_t>(n), data, &truncated), st, truncated);
      }
      return true;
    }
    case ZUK_SQLT_FLOAT: {
      char text[ZUK_FLOAT_TEXT_MAX + 1] = {};
      std::memcpy(text, value, std::min<uint32_t>(e.extent, ZUK_FLOAT_TEXT_MAX));
      double d = 0;
      if (StrToFloat(text, &d) != 0) {
        PostDiag(&s_->h, SqlState::k08S01, kError, kNativeBadReply, nullptr, row_);
        return false;
      }
      if (len == 4) {
        const auto f = static_cast<float>(d);
        std::memcpy(data, &f, 4);
      } else {
        std::memcpy(data, &d, 8);
      }
      return true;
    }
    case ZUK_SQLT_DECIMAL:
      std::memcpy(data, value, std::min<uint32_t>(e.extent, PackedBytes(len)));
      return true;
    case ZUK_SQLT_NUMCHAR:
      A1xNtoH(data, value, std::min<uint32_t>(e.extent, PackedBytes(len)));
      return true;
    case ZUK_SQLT_INTEGER:
    case ZUK_SQLT_SMALLINT: {
      if (e.extent < 4) {
        PostDiag(&s_->h, SqlState::k08S01, kError, kNativeBadReply, nullptr, row_);
        return false;
      }
      const uint32_t word = (uint32_t{value[0]} << 24) | (uint32_t{value[1]} << 16) |
                            (uint32_t{value[2]} << 8) | value[3];
      if (len == 2) {
        const auto half = static_cast<uint16_t>(word & 0xFFFF);
        std::memcpy(data, &half, 2);
      } else {
        std::memcpy(data, &word, 4);
      }
      return true;
    }
    case ZUK_SQLT_VARBINARY: {
      const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(e.extent, len));
      Store16(data, n);
      if (n > 0) std::memcpy(data + 2, value, n);
      return true;
    }
    case ZUK_SQLT_BINARY:
      std::memcpy(data, value, std::min<uint32_t>(e.extent, len));
      return true;
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(type & 0x47FF));
      PostDiag(&s_->h, SqlState::kHY000, kError, kNativeUnknownType, text, row_);
      return false;
    }
  }
}

// How far ahead of the current row message SQLFetch asks for the reply's bytes.
constexpr uint64_t kPrefetchFrom = 256;
constexpr uint64_t kPrefetchTo = 512;
constexpr uint64_t kPrefetchRows = 4;  // how many rows ahead SQLFetch asks for a row's entries

// Moves to the next row message of the held reply and converts it to host form; the check
// of the conversion also gives the row's columns (found is 0 when it could not). A row that
// the fetch-ahead task converted and checked already is taken as it left it, with the columns
// it found, or fails as its conversion did.
bool NextRowMessage(StatementRecord* s, ConnectionRecord* c, RowColumnEntries& columns) {
  uint32_t total;
  std::memcpy(&total, CurrentRow(s), 4);
  const uint64_t next = s->currentRowOffset + ((uint64_t{total} + 4 + 3) & ~uint64_t{3});
  const uint64_t before = s->currentRowOffset;
  s->currentRowOffset = next;
  SqlState state = SqlState::k08S01;
  uint32_t native = kNativeBadReply;
  if (next > before) {
    // The rows a little further on were written by the fetch-ahead task on another processor:
    // asking for them now keeps the reads of the coming rows from waiting on that cache.
    // Only addresses within the reply are formed: a row length word read from the reply may
    // place the next row past its end.
    const uint64_t left = BytesFromCurrentRow(s);
    for (uint64_t ahead = kPrefetchFrom; ahead < kPrefetchTo && ahead < left; ahead += 64) {
      __builtin_prefetch(static_cast<const uint8_t*>(s->heldReply) + next + ahead);
    }
    PreparedRows* prepared = HeldPreparedRows(s);
    const uint64_t row = prepared != nullptr ? prepared->rows - s->rowsLeft : 0;
    if (prepared != nullptr) {
      prepared->current = 0;
      // So are the entries and converted texts of a row a few further on, once it is ready.
      if (row + kPrefetchRows <= prepared->seenReady) {
        const uint64_t at = row + kPrefetchRows - 1;
        const AmRowEntry* entries = prepared->entriesData + at * prepared->columns;
        for (uint64_t b = 0; b < prepared->columns * sizeof(AmRowEntry); b += 64) {
          __builtin_prefetch(reinterpret_cast<const uint8_t*>(entries) + b);
        }
        if (prepared->texted) __builtin_prefetch(prepared->textsData + prepared->textFirstData[at]);
      }
    }
    const uint64_t ready = row >= 1 ? ReadyRows(*prepared, row) : 0;
    if (row >= 1 && row <= ready) {
      prepared->current = row;
      const uint32_t found = prepared->foundData[row - 1];
      if (found != 0) {
        std::memcpy(columns.entry, prepared->entriesData + (row - 1) * prepared->columns, found * sizeof(AmRowEntry));
      }
      columns.found = found;
      return true;
    }
    if (row >= 1 && row == ready + 1 && prepared->failed) {
      state = prepared->failState;
      native = prepared->failNative;
    } else if (ConvertRowMessage(c, CurrentRow(s), BytesFromCurrentRow(s), columns, &state, &native)) {
      return true;
    }
  }
  PostDiag(&s->h, state, kError, native);
  return false;
}

void SetRowStatus(StatementRecord* s, SQLUSMALLINT status, SQLULEN processed) {
  if (s->ird->arrayStatusPtr != nullptr) *static_cast<SQLUSMALLINT*>(s->ird->arrayStatusPtr) = status;
  if (s->ird->rowsProcessedPtr != nullptr) *static_cast<SQLULEN*>(s->ird->rowsProcessedPtr) = processed;
}

void NoData(StatementRecord* s) {
  ReleaseHeldRows(s);
  s->h.returnCode = kNoData;
  SetRowStatus(s, SQL_ROW_NOROW, 0);
}

// A block from the handler: the reply delivered its first row already.
void RequestBlock(StatementRecord* s) {
  StatusBlock st;
  const bool sent = SendHandlerRequest(&st, &s->h, kHrFetch);
  if (sent) s->h.state = kStateFetched;
  if (s->pendingFlag != 0) {
    s->h.returnCode = SQL_STILL_EXECUTING;
    return;
  }
  // A block came and its first row was taken, even when its delivery failed (the fetch then
  // fails on that row, as any row's does, and the next fetch goes on with the row after it).
  if (s->heldReply != nullptr && s->rowSqlda != nullptr && s->rowsLeft > 0) {
    ++s->rowNumber;
    --s->rowsLeft;
    if (s->h.returnCode == kNoData) s->h.returnCode = kSuccess;
    return;
  }
  if (s->h.returnCode < 0) return;
  NoData(s);
}

void FetchRow(StatementRecord* s) {
  ConnectionRecord* c = Parent(s);
  if (s->h.state < kStateCursorOpen) {
    PostDiag(&s->h, SqlState::k24000, kError, kNativeNoCursor);
    return;
  }
  if (s->h.state >= kStateDataAtExecution) {
    PostDiag(&s->h, SqlState::kHY010, kError, kNativeSequence);
    return;
  }
  const bool streaming = s->stream != nullptr;
  if (!streaming && s->heldReply == nullptr && s->rowsLeft == 0 && s->h.state != kStateCursorOpen) {
    // The cursor is past its last row and still open: every further fetch finds no data, as
    // the one that reached the end did (DB-API fetch loops call once more after the end).
    // A fetch that ended because the link broke left no end to be at: that is a sequence error.
    if (LinkBroken(c)) {
      PostDiag(&s->h, SqlState::kHY010, kError, 0, "HY010");
    } else {
      NoData(s);
    }
    return;
  }
  SetRowStatus(s, SQL_ROW_SUCCESS, 1);
  if (s->rowsLeft > 0 && s->heldReply != nullptr) {
    if (s->h.state == kStateCursorOpen) {
      s->h.state = kStateFetched;
    } else if (RowColumnEntries columns;
               !NextRowMessage(s, c, columns) || !ShapeRowSqlda(s) || UnpackCurrentRow(s, c, false, &columns) == 0) {
      ReleaseHeldRows(s);
      return;
    }
    DeliverRow(s, c);
    ++s->rowNumber;
    --s->rowsLeft;
    return;
  }
  if (streaming) {
    s->h.state = kStateFetched;
    const int taken = NextStreamedBlock(s, c);
    if (taken > 0) {
      ++s->rowNumber;
      --s->rowsLeft;
      if (s->h.returnCode == kNoData) s->h.returnCode = kSuccess;
      return;
    }
    // The stream is over: its task ended by itself, its queue is empty.
    DestroyStream(s);
    if (taken == 0) NoData(s);
    else ReleaseHeldRows(s);
    return;
  }
  if (s->endOfData == 1) {
    s->h.state = kStateFetched;
    NoData(s);
    return;
  }
  RequestBlock(s);
}

ConvertConnection Converting(StatementRecord* s, ConnectionRecord* c, ScratchBuffer* scratch) {
  scratch->pool = s->h.pool;
  scratch->data = s->scratchData;
  scratch->size = s->scratchSize;
  ConvertConnection conn{c->converters, scratch, c->binaryMode == 2};
  CurrentTexts(s, &conn.converted, &conn.convertedCount);
  return conn;
}

void KeepScratch(StatementRecord* s, const ScratchBuffer& scratch) {
  s->scratchData = scratch.data;
  s->scratchSize = scratch.size;
}

void PostConversion(StatementRecord* s, int rc, const char* sqlstate, int32_t native) {
  PostDiagState(&s->h, sqlstate, rc > 0 ? kSuccessWithInfo : kError, 0, static_cast<uint32_t>(native), nullptr,
                static_cast<int32_t>(s->rowNumber + 1), Here());
}

void GetColumn(StatementRecord* s, int column, int cType, void* data, int64_t bufferLength, int64_t* indicator) {
  ConnectionRecord* c = Parent(s);
  cType = fnBoundCType(static_cast<int16_t>(cType), c->binaryMode == 2);
  if (!CheckBinding(s, column, cType, 0, data, bufferLength, true)) return;
  auto* row = static_cast<SQLDA*>(s->rowSqlda);
  if (row == nullptr || s->heldReply == nullptr || s->h.state < kStateFetched) {
    PostDiag(&s->h, SqlState::kHY010, kError, kNativeNoCurrentRow);
    return;
  }
  if (column > row->sqld) {
    PostDiag(&s->h, SqlState::k07009, kError, kNativeBadColumn);
    return;
  }
  if (s->getDataColumn != column || s->getDataRow != s->rowNumber) {
    s->getDataColumn = static_cast<uint16_t>(column);
    s->getDataRow = s->rowNumber;
    s->getDataOffset = 0;
    s->getDataDone = 0;
  }
  // A value returned whole already: nothing more of it.
  if (s->getDataDone != 0) {
    s->h.returnCode = kNoData;
    return;
  }
  ConvertTarget target;
  target.type = static_cast<int16_t>(cType);
  target.data = data;
  target.octetLength = bufferLength;
  target.indicator = reinterpret_cast<SQLLEN*>(indicator);
  target.pieceOffset = s->getDataOffset;
  char sqlstate[6] = {};
  int32_t native = 0;
  ScratchBuffer scratch;
  const ConvertConnection conn = Converting(s, c, &scratch);
  // A catalog function's row is rewritten before delivery (catalog_delivery.h).
  const int rc = s->catalogFlag != 0
                     ? DeliverCatalogValue(s, column, target, nullptr, sqlstate, &native, true, &conn, CurrentRow(s))
                     : fnDeliverValue(row->sqlvar[column - 1], target, nullptr, sqlstate, &native, true, &conn,
                                      CurrentRow(s), static_cast<uint32_t>(column - 1));
  KeepScratch(s, scratch);
  s->getDataOffset = target.pieceOffset;
  if (rc == 0) s->getDataDone = 1;
  if (rc != 0) PostConversion(s, rc, sqlstate, native);
}

}  // namespace

bool ConvertRowMessage(ConnectionRecord* c, uint8_t* row, uint64_t held, RowColumnEntries& columns,
                       SqlState* state, uint32_t* native) {
  StatusBlock st;
  ZukStatusClear(&st);
  if (held >= ZUK_AM_HEADER &&
      AmtoLocalRow(&st, c->converters, row, held, columns.entry, kRowEntriesOnStack, &columns.found) != 0 &&
      RowBlockFits(row, held)) {
    return true;
  }
  columns.found = 0;
  if (st.SpcRC != 0 && st.SpcRC != ZUK_AM_BAD_BODY) {
    *state = SqlState::kHY001;
    *native = st.SpcRC;
  } else {
    *state = SqlState::k08S01;
    *native = kNativeBadReply;
  }
  return false;
}

bool ShapeRowSqlda(StatementRecord* s) {
  const uint8_t* body = CurrentRow(s);
  if (s->rowSqlda != nullptr && ShapeStillFits(static_cast<const SQLDA*>(s->rowSqlda), s->rowSqldaBytes, body)) {
    return true;
  }
  const uint64_t bytes = SizeRsltSqlda(body);
  if (bytes == 0) {
    PostDiag(&s->h, SqlState::k08S01, kError, kNativeBadReply, nullptr, static_cast<int32_t>(s->rowNumber + 1));
    return false;
  }
  // The SQLDA, then the shape it was made for: per column its type and length.
  const uint64_t columns = RowColumns(body);
  const uint64_t total = bytes + columns * sizeof(ShapeEntry);
  StatusBlock st;
  if (s->rowSqlda != nullptr) ASPoolFree(&st, s->h.pool, s->rowSqlda);
  s->rowSqldaBytes = 0;
  s->rowSqlda = ASPoolAlloc(&st, s->h.pool, total);
  if (s->rowSqlda == nullptr) {
    PostDiag(&s->h, SqlState::kHY001, kError, kNativeNoRowStorage);
    return false;
  }
  std::memset(s->rowSqlda, 0, total);
  auto* sqlda = static_cast<SQLDA*>(s->rowSqlda);
  if (AmRsltSqlda(body, sqlda) == 0 || sqlda->sqld != columns) {
    PostDiag(&s->h, SqlState::k08S01, kError, kNativeBadReply);
    StatusBlock fs;
    ASPoolFree(&fs, s->h.pool, s->rowSqlda);
    s->rowSqlda = nullptr;
    return false;
  }
  s->rowSqldaBytes = total;
  auto* shape = reinterpret_cast<ShapeEntry*>(static_cast<uint8_t*>(s->rowSqlda) + bytes);
  for (uint64_t k = 0; k < columns; ++k) {
    shape[k] = ShapeEntry{static_cast<uint16_t>(sqlda->sqlvar[k].sqltype & kShapeTypeMask), sqlda->sqlvar[k].sqllen};
  }
  return true;
}

int UnpackCurrentRow(StatementRecord* s, ConnectionRecord* c, bool deliver, const RowColumnEntries* columns) {
  auto* sqlda = static_cast<SQLDA*>(s->rowSqlda);
  const uint8_t* body = CurrentRow(s);
  RowUnpacker unpack(s, c);
  // Every column's entry at once: as the conversion of the row message found them, or the
  // row block found and checked once for the row; a row where that fails goes column by
  // column, so that what fails is posted as it always was.
  bool whole;
  const AmRowEntry* entries;
  std::vector<AmRowEntry> onHeap;
  RowColumnEntries read;
  if (columns != nullptr && columns->found != 0 && columns->found == sqlda->sqld) {
    entries = columns->entry;
    whole = true;
  } else {
    AmRowEntry* into = read.entry;
    if (sqlda->sqld > kRowEntriesOnStack) {
      onHeap.resize(sqlda->sqld);
      into = onHeap.data();
    }
    whole = AmRowValues(body, sqlda->sqld, into) == 1;
    entries = into;
  }
  for (uint32_t i = 0; i < sqlda->sqld; ++i) {
    if (!unpack.column(body, i, sqlda->sqlvar[i], whole ? &entries[i] : nullptr)) return 0;
  }
  if (deliver) DeliverRow(s, c);
  return 1;
}

void DeliverRow(StatementRecord* s, ConnectionRecord* c) {
  DescriptorRecord* ard = s->explicitArd != nullptr ? s->explicitArd : s->ard;
  auto* sqlda = static_cast<SQLDA*>(s->rowSqlda);
  if (sqlda == nullptr) return;
  const auto* bindOffset = static_cast<const SQLLEN*>(ard->bindOffsetPtr);
  ScratchBuffer scratch;
  const ConvertConnection conn = Converting(s, c, &scratch);
  const uint8_t* body = CurrentRow(s);
  // A new row: SQLGetData starts afresh on every column.
  s->getDataColumn = 0;
  for (DescRecord* r = ard->records; r != nullptr; r = r->next) {
    const int k = r->number;
    if (k < 1) continue;
    if (k > ard->count || k > sqlda->sqld) break;
    ConvertTarget target = BoundTarget(*r);
    char sqlstate[6] = {};
    int32_t native = 0;
    // A catalog function's row is rewritten before delivery (catalog_delivery.h).
    const int rc = s->catalogFlag != 0
                       ? DeliverCatalogValue(s, k, target, bindOffset, sqlstate, &native, false, &conn, body)
                       : fnDeliverValue(sqlda->sqlvar[k - 1], target, bindOffset, sqlstate, &native, false, &conn,
                                        body, static_cast<uint32_t>(k - 1));
    if (rc != 0) PostConversion(s, rc, sqlstate, native);
  }
  KeepScratch(s, scratch);
}

void ReleaseFetchScratch(StatementRecord* s) {
  ScratchBuffer scratch{s->h.pool, s->scratchData, s->scratchSize};
  fnReleaseScratch(scratch);
  KeepScratch(s, scratch);
}

int Fetch(void* statement) {
  return InFrame<StatementRecord>(statement, kStatement, kApiFetch, true, [](StatementRecord* s) { FetchRow(s); });
}

int FetchScroll(void* statement, int orientation, int64_t) {
  if (orientation == SQL_FETCH_NEXT) {
    const int rc = Fetch(statement);
    if (rc != kInvalidHandle) SetApiId(Header(statement), kApiFetchScroll);
    return rc;
  }
  return InFrame<StatementRecord>(statement, kStatement, kApiFetchScroll, true, [&](StatementRecord* s) {
    const bool known = (orientation >= SQL_FETCH_FIRST && orientation <= SQL_FETCH_RELATIVE) ||
                       orientation == SQL_FETCH_BOOKMARK;
    if (known) PostDiag(&s->h, SqlState::kHYC00, kError, kNativeScrollNotSupported);
    else PostDiag(&s->h, SqlState::kHY106, kError, kNativeBadOrientation);
  });
}

int GetData(void* statement, int column, int cType, void* data, int64_t bufferLength, int64_t* indicator) {
  return InFrame<StatementRecord>(statement, kStatement, kApiGetData, true, [&](StatementRecord* s) {
    GetColumn(s, column, cType, data, bufferLength, indicator);
  });
}

// ---- The handler's work ----------------------------------------------------------------------

void HandleFetch(HandlerTask&, HandleHeader* h, const MSG1&) {
  auto* s = reinterpret_cast<StatementRecord*>(h);
  ConnectionRecord* c = Parent(s);
  // A stream stopped for another request goes on: its task asks for the next blocks.
  if (ResumeStream(s)) return;
  const int8_t kept = s->h.state;
  s->h.state = kStateRunning;
  RequestItems items{kSrtFetch, nullptr, 0, nullptr, s->cursorName, 0};
  StatusBlock st;
  uint32_t sequence = 0;
  const bool received = SendServerRequest(&st, items, s, c, &sequence) != 0 &&
                        ReceiveServerReply(&st, kSrtFetch, s, c, sequence) != 0;
  if (c->cancelFlag != 0) return;
  if (s->h.state == kStateRunning) s->h.state = kept;
  // The first block of a result that its execute did not bring (a CALL's result set): the
  // server sends the next ones unasked, and the fetch-ahead task receives them.
  if (received && Streams(c) && s->stream == nullptr && s->endOfData != 1 && s->heldReply != nullptr &&
      s->h.returnCode != kError) {
    StartStream(s, c, true);
  } else if (received && s->stream == nullptr) {
    // The block's later rows are prepared on this task once the answer is out.
    PrepareAfterAnswer(s, c);
  }
}

}  // namespace zuk::odbc
