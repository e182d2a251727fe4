// Row fetching. The held reply keeps the rows of one block, one row message after another,
// each starting at the next multiple of 4 after the one before; the statement keeps the offset
// of its current one. Every length and offset of a row message is checked by AmtoLocal and the
// row-block checks before a value is read; each value is copied at most to the room its row
// SQLDA entry has.
#include "odbc/fetch.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "odbc/api_ids.h"
#include "odbc/convert.h"
#include "odbc/descriptor_records.h"
#include "odbc/diag_records.h"
#include "odbc/frame.h"
#include "odbc/handler_actions.h"
#include "odbc/handler_link.h"
#include "odbc/reply.h"
#include "odbc/reply_read.h"
#include "odbc/request.h"
#include "zuk_codepage.h"
#include "zuk_storage.h"
#include "zuk_xlate.h"

namespace zuk::odbc {

namespace {

// Serves one row per call out of the block the statement holds and asks the server for another
// block when that is used up. FetchRow picks the path from the statement's state: it takes or
// steps to a held message, or sends a request that HandleFetch carries out. Either way TakeRow
// unpacks the current message into a fresh row SQLDA and delivers it to the bound columns.
// heldReply, currentRowOffset and rowsLeft together describe the block and must agree, while
// rowNumber counts the rows delivered.
constexpr uint32_t kNativeTruncated = 0x560010;
constexpr uint32_t kNativeCursorState = 0x560023;
constexpr uint32_t kNativeUnknownType = 0x56003E;
constexpr uint32_t kNativeNoRowStorage = 0x560050;
constexpr uint32_t kNativeSequence = 0x560057;
constexpr uint32_t kNativeNotCapable = 0x56008E;
constexpr uint32_t kNativeBadOrientation = 0x56008C;
// FetchRow compares states by order: below 6 there is no open cursor, 6 to 8 may fetch, 9 and
// above is a sequence error.
constexpr int kStateCursorOpen = 6;
constexpr int kStateFetching = 7;
constexpr int kStateDataAtExecution = 9;
constexpr int kStateRunning = 12;
constexpr int kStillExecuting = 2;
constexpr uint16_t kRowSuccess = 0;  // SQL_ROW_SUCCESS
constexpr uint16_t kRowNoRow = 3;    // SQL_ROW_NOROW

ConnectionRecord* Parent(StatementRecord* s) { return reinterpret_cast<ConnectionRecord*>(s->h.parent); }

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint8_t* CurrentRow(StatementRecord* s) { return static_cast<uint8_t*>(s->heldReply) + s->currentRowOffset; }

// Bytes of the held reply's body from the current row message on.
uint64_t HeldFromCurrent(const StatementRecord* s) { return s->heldReplyBytes - s->currentRowOffset; }

// The room of a value area in the row SQLDA, as the library lays it out.
uint64_t AreaRoom(uint16_t base, uint16_t len) {
  switch (base) {
    case ZUK_SQLT_VARCHAR:
    case ZUK_SQLT_LONGVARCHAR:
    case ZUK_SQLT_VARBINARY: return len + 2ull;
    case ZUK_SQLT_FLOAT: return 8;
    case ZUK_SQLT_DECIMAL:
    // For a packed decimal the high byte of len is the digit count, two digits to a byte with the
    // sign in the last half: 0x0902 gives 9 / 2 + 1 = 5 bytes.
    case ZUK_SQLT_NUMCHAR: return (len >> 8) / 2 + 1ull;
    case ZUK_SQLT_INTEGER:
    case ZUK_SQLT_SMALLINT: return len == 2 ? 2 : (len > 4 ? len : 4);
    default: return len;
  }
}

void PostAt(StatementRecord* s, SqlState state, int rc, uint32_t native, const char* text = nullptr) {
  // rowNumber goes up only after delivery, so the row in hand is one more: with two rows
  // delivered, the message names row 3.
  PostDiag(&s->h, state, rc, native, text, static_cast<int32_t>(s->rowNumber + 1));
}

// Server text to the client's code page into dst (room bytes); the bytes written.
bool DecodeText(StatementRecord* s, NlsHandle* nls, const uint8_t* src, uint32_t n, uint8_t* dst, uint64_t room,
                uint64_t* written) {
  // Both paths below keep the count within this limit, so it fits the 16-bit length UnpackValue
  // stores in front of a VARCHAR.
  const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(room, 0xFFFF));
  if (nls == nullptr) {
    *written = std::min<uint64_t>(n, limit);
    A1xNtoH(dst, src, static_cast<uint32_t>(*written));
    return true;
  }
  StatusBlock st;
  ZukStatusClear(&st);
  uint16_t cut = 0;
  uint32_t out = 0;
  if (VHNLSDC(&st, nls, src, static_cast<uint16_t>(std::min<uint32_t>(n, 0xFFFF)), dst, &cut, limit, &out) == 0) {
    PostAt(s, st.SpcRC == NLS_RC_STORAGE ? SqlState::kHY001 : SqlState::kHY000, kError, st.SpcRC);
    return false;
  }
  *written = out != 0 ? std::min<uint64_t>(out, limit) : std::min<uint64_t>(n, limit);
  if (cut != 0) PostAt(s, SqlState::k22001, kSuccessWithInfo, kNativeTruncated);
  return true;
}

// Bytes are widened to unsigned before they are shifted, so a high first byte causes no signed
// overflow; FF FF FF FE comes out as -2.
int32_t LoadBe32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
}

// One value of the row block into its entry.
bool UnpackValue(StatementRecord* s, NlsHandle* nls, const AmRowEntry& e, SQLVAR& v) {
  const uint16_t base = e.sqltype & ZUK_SQLT_BASE_MASK;
  const bool raw = (e.sqltype & ZUK_SQLT_BIN) != 0;
  auto* dst = static_cast<uint8_t*>(v.sqldata);
  const uint64_t room = AreaRoom(base, v.sqllen);
  const uint32_t n = e.extent;
  switch (base) {
    case ZUK_SQLT_INTEGER:
    case ZUK_SQLT_SMALLINT:
      // The low half of a big-endian integer is its last two bytes: 00 00 01 2C for a 2-byte entry
      // reads 01 2C, stored as 300. sqllen then states the size really stored.
      if (n == 2 || (n >= 4 && (v.sqllen == 2 || room == 2))) {
        const uint8_t* p = e.value + n - 2;
        const int16_t x = static_cast<int16_t>(p[0] << 8 | p[1]);
        std::memcpy(dst, &x, 2);
        v.sqllen = 2;
        return true;
      }
      if (n >= 4 && room >= 4) {
        const int32_t x = LoadBe32(e.value);
        std::memcpy(dst, &x, 4);
        v.sqllen = 4;
        return true;
      }
      break;
    case ZUK_SQLT_FLOAT: {
      // The number arrives as text, and the zeroed buffer keeps a NUL after at most 63 characters.
      // A leading parenthesis or blank must be skipped because from_chars accepts neither; it
      // stops by itself at a closing one, so (1.5E+2) gives 150.
      char text[64] = {};
      A1xNtoH(text, e.value, std::min<uint32_t>(n, sizeof text - 1));
      const char* first = text;
      while (*first == '(' || *first == ' ') ++first;
      double x = 0;
      std::from_chars(first, text + std::strlen(text), x);
      if (v.sqllen == 4) {
        const float f = static_cast<float>(x);
        std::memcpy(dst, &f, 4);
      } else {
        std::memcpy(dst, &x, 8);
        v.sqllen = 8;
      }
      return true;
    }
    case ZUK_SQLT_DECIMAL:
    case ZUK_SQLT_BINARY: std::memcpy(dst, e.value, std::min<uint64_t>(n, room)); return true;
    case ZUK_SQLT_NUMCHAR:
    case ZUK_SQLT_DATE:
    case ZUK_SQLT_TIME:
    case ZUK_SQLT_TIMESTAMP:
      A1xNtoH(dst, e.value, static_cast<uint32_t>(std::min<uint64_t>(n, room)));
      return true;
    case ZUK_SQLT_VARBINARY: {
      const uint16_t k = static_cast<uint16_t>(std::min<uint64_t>(n, room - 2));
      std::memcpy(dst, &k, 2);
      std::memcpy(dst + 2, e.value, k);
      return true;
    }
    case ZUK_SQLT_CHAR:
    case ZUK_SQLT_CSTRING: {
      if (raw) {
        std::memcpy(dst, e.value, std::min<uint64_t>(n, room));
        return true;
      }
      uint64_t written = 0;
      return n == 0 || DecodeText(s, nls, e.value, n, dst, room, &written);
    }
    case ZUK_SQLT_VARCHAR:
    case ZUK_SQLT_LONGVARCHAR: {
      // This start value serves raw and empty values; DecodeText replaces it for converted text,
      // whose length in the client's code page may differ.
      uint64_t written = std::min<uint64_t>(n, room - 2);
      if (raw) std::memcpy(dst + 2, e.value, written);
      else if (n > 0 && !DecodeText(s, nls, e.value, n, dst + 2, room - 2, &written)) return false;
      const uint16_t k = static_cast<uint16_t>(written);
      std::memcpy(dst, &k, 2);
      v.sqllen = k;
      return true;
    }
    default: break;
  }
  // Reached by types without a case and by integers of 1 or 3 bytes, which fit neither integer
  // form; the type number goes along as the message's text.
  PostAt(s, SqlState::kHY000, kError, kNativeUnknownType, std::to_string(e.sqltype).c_str());
  return false;
}

// The bound columns of the application row descriptor get the current row.
void DeliverRow(StatementRecord* s) {
  const auto* sqlda = static_cast<const SQLDA*>(s->rowSqlda);
  DescriptorRecord* ard = s->explicitArd != nullptr ? s->explicitArd : s->ard;
  ConnectionRecord* c = Parent(s);
  // One scratch buffer serves all columns and is released once after the loop, so an early return
  // in between would skip that release.
  ScratchBuffer scratch{s->h.pool};
  ConvertConnection conn{c->converters, &scratch, c->binaryMode == 2};
  const auto* bindOffset = static_cast<const SQLLEN*>(ard->bindOffsetPtr);
  for (DescRecord* r = ard->records; r != nullptr; r = r->next) {
    // Record numbers start at 1 and entries at 0; column 0 and bindings beyond the result's
    // columns are passed over.
    if (r->number < 1 || r->number > sqlda->sqld) continue;
    if (r->dataPtr == nullptr && r->indicatorPtr == nullptr && r->octetLengthPtr == nullptr) continue;
    ConvertTarget t;
    t.type = r->type != 0 ? r->type : r->conciseType;
    t.data = r->dataPtr;
    t.octetLength = r->octetLength;
    t.indicator = reinterpret_cast<SQLLEN*>(r->indicatorPtr != nullptr ? r->indicatorPtr : r->octetLengthPtr);
    char state[6] = {};
    int32_t native = 0;
    const int rc = fnDeliverValue(sqlda->sqlvar[r->number - 1], t, bindOffset, state, &native, false, &conn,
                                  CurrentRow(s), static_cast<uint32_t>(r->number - 1));
    // A column that fails does not stop the others: its state is posted with the row number and
    // the loop goes on.
    if (rc != kConvertOk) {
      PostDiagState(&s->h, state, rc, 0, static_cast<uint32_t>(native), nullptr,
                    static_cast<int32_t>(s->rowNumber + 1), Here());
    }
  }
  fnReleaseScratch(scratch);
}

void SetRowStatus(StatementRecord* s, uint16_t status, uint64_t rows) {
  DescriptorRecord* ird = s->ird;
  if (ird->arrayStatusPtr != nullptr) *static_cast<SQLUSMALLINT*>(ird->arrayStatusPtr) = status;
  if (ird->rowsProcessedPtr != nullptr) *static_cast<SQLULEN*>(ird->rowsProcessedPtr) = rows;
}

void NoData(StatementRecord* s) {
  ReleaseHeldRows(s);
  if (s->h.returnCode != kError) s->h.returnCode = kNoData;
  SetRowStatus(s, kRowNoRow, 0);
}

// The current row into the row SQLDA and the bound columns.
void TakeRow(StatementRecord* s) {
  if (!UnpackCurrentRow(s)) return;
  DeliverRow(s);
  // The counters move last: a row that cannot be unpacked leaves them unchanged, and diagnostics
  // during delivery still see the old rowNumber.
  ++s->rowNumber;
  --s->rowsLeft;
}

// Moves to the next row message of the held reply; false after posting.
bool NextRowMessage(StatementRecord* s) {
  const uint64_t held = HeldFromCurrent(s);
  // The length word does not count its own 4 bytes, and the sum is rounded up to a multiple of 4:
  // a length of 45 gives 49, so the next message starts 52 bytes further on. In 64 bits even the
  // largest length cannot wrap.
  const uint64_t step = (uint64_t{Load32(CurrentRow(s))} + 4 + 3) & ~uint64_t{3};
  // The first test keeps held - step from wrapping in the second, which demands room for a header.
  if (step > held || held - step < ZUK_AM_HEADER) {
    PostAt(s, SqlState::k08S01, kError, kNativeBadReply);
    return false;
  }
  s->currentRowOffset += step;
  StatusBlock st;
  ZukStatusClear(&st);
  if (AmtoLocal(&st, Parent(s)->converters, CurrentRow(s), HeldFromCurrent(s)) == 0 ||
      !RowBlockFits(CurrentRow(s), HeldFromCurrent(s))) {
    PostAt(s, SqlState::k08S01, kError, kNativeBadReply);
    return false;
  }
  return true;
}

void RequestBlock(StatementRecord* s) {
  StatusBlock st;
  if (!SendHandlerRequest(&st, &s->h, kHrFetch)) return;
  s->h.state = kStateFetching;
  if (s->pendingFlag != 0) {
    s->h.returnCode = kStillExecuting;
    return;
  }
  if (s->h.returnCode == kError) return;
  if (s->heldReply == nullptr || s->rowsLeft == 0) {
    NoData(s);
    return;
  }
  // The first message of the new block is already the current one, so no step is made here.
  TakeRow(s);
}

void FetchRow(StatementRecord* s) {
  if (s->h.state >= kStateDataAtExecution) {
    PostDiag(&s->h, SqlState::kHY010, kError, kNativeSequence);
    return;
  }
  if (s->h.state < kStateCursorOpen) {
    PostDiag(&s->h, SqlState::k24000, kError, kNativeCursorState);
    return;
  }
  SetRowStatus(s, kRowSuccess, 1);
  if (s->rowsLeft > 0 && s->heldReply != nullptr) {
    // Rows that are held before the first fetch have their first message current, so the first
    // call takes it unmoved and later calls step first.
    if (s->h.state == kStateCursorOpen) s->h.state = kStateFetching;
    else if (!NextRowMessage(s)) return;
    TakeRow(s);
    return;
  }
  s->h.state = kStateFetching;
  // Held rows are served before this test, so the flag ends the fetch only after the last of them,
  // and without another request.
  if (s->endOfData == 1) {
    NoData(s);
    return;
  }
  RequestBlock(s);
}

}  // namespace

bool UnpackCurrentRow(StatementRecord* s) {
  uint8_t* body = CurrentRow(s);
  StatusBlock st;
  if (s->rowSqlda != nullptr) ASPoolFree(&st, s->h.pool, s->rowSqlda);
  s->rowSqlda = nullptr;
  const uint64_t bytes = SizeRsltSqlda(body);
  if (bytes == 0) {
    PostAt(s, SqlState::k08S01, kError, kNativeBadReply);
    return false;
  }
  auto* sqlda = static_cast<SQLDA*>(ASPoolAlloc(&st, s->h.pool, bytes));
  if (sqlda == nullptr) {
    PostAt(s, SqlState::kHY001, kError, kNativeNoRowStorage);
    return false;
  }
  std::memset(sqlda, 0, bytes);
  AmRsltSqlda(body, sqlda);
  // Attached before the values are unpacked, so after a failure the next call still finds it to
  // free.
  s->rowSqlda = sqlda;
  NlsHandle* nls = Parent(s)->converters;
  for (uint32_t i = 0; i < sqlda->sqld; ++i) {
    AmRowEntry e{};
    if (AmRowValue(body, i, &e) == 0) {
      PostAt(s, SqlState::k08S01, kError, kNativeBadReply);
      return false;
    }
    SQLVAR& v = sqlda->sqlvar[i];
    v.sqltype = static_cast<uint16_t>(e.sqltype & 0x47FF);
    if ((e.sqltype & ZUK_SQLT_NULL) != 0) {
      if (v.sqlind != nullptr) *v.sqlind = -1;
      continue;
    }
    if (v.sqlind != nullptr) *v.sqlind = 0;
    // UnpackValue reads through the pointer, so an extent without a value has to stop here.
    if (e.value == nullptr && e.extent != 0) {
      PostAt(s, SqlState::k08S01, kError, kNativeBadReply);
      return false;
    }
    // An empty fixed-length value has nothing to copy, but the three varying types go on because
    // their two length bytes must be written.
    if (e.extent == 0 && (e.sqltype & ZUK_SQLT_BASE_MASK) != ZUK_SQLT_VARCHAR &&
        (e.sqltype & ZUK_SQLT_BASE_MASK) != ZUK_SQLT_LONGVARCHAR && (e.sqltype & ZUK_SQLT_BASE_MASK) != ZUK_SQLT_VARBINARY) {
      continue;
    }
    if (!UnpackValue(s, nls, e, v)) return false;
  }
  return true;
}

int Fetch(void* statement) {
  return InFrame<StatementRecord>(statement, kStatement, kApiFetch, true, [](StatementRecord* s) { FetchRow(s); });
}

int FetchScroll(void* statement, int orientation) {
  if (orientation == SQL_FETCH_NEXT) {
    const int rc = Fetch(statement);
    // The call ran under SQLFetch's id and gets its own afterwards; the header may be touched only
    // if the handle was valid.
    if (rc != kInvalidHandle) Header(statement)->apiId = kApiFetchScroll;
    return rc;
  }
  return InFrame<StatementRecord>(statement, kStatement, kApiFetchScroll, true, [&](StatementRecord* s) {
    // Orientations that ODBC defines but this driver does not offer get HYC00; others, such as 7,
    // get HY106.
    const bool known = (orientation >= 2 && orientation <= 6) || orientation == 8;
    PostDiag(&s->h, known ? SqlState::kHYC00 : SqlState::kHY106, kError,
             known ? kNativeNotCapable : kNativeBadOrientation);
  });
}

// ---- The handler's work --------------------------------------------------------------------

void HandleFetch(HandlerTask&, HandleHeader* h, const MSG1&) {
  auto* s = reinterpret_cast<StatementRecord*>(h);
  ConnectionRecord* c = Parent(s);
  const int8_t kept = s->h.state;
  s->h.state = kStateRunning;
  RequestItems items{kSrtFetch, nullptr, 0, nullptr, s->cursorName, 0};
  StatusBlock st;
  uint32_t sequence = 0;
  if (SendServerRequest(&st, items, s, c, &sequence) != 0) ReceiveServerReply(&st, kSrtFetch, s, c, sequence);
  // The earlier state comes back only if nothing set another one during the exchange, which must
  // not be overwritten.
  if (s->h.state == kStateRunning) s->h.state = kept;
}

}  // namespace zuk::odbc
