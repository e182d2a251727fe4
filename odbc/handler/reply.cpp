// The reply reader. A reply is checked whole before any of it is used (reply_read); a server
// error becomes diagnostic records from its SQLCAs; the parts a request type asks for are then
// taken into the statement. A reply that does not hold together is a broken dialogue: "08S01".
#include "odbc/handler/reply.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "odbc/api/frame.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/handler/handler_protocol.h"
#include "odbc/handler/reply_actions.h"
#include "odbc/handler/reply_read.h"
#include "odbc/handler/request.h"
#include "odbc/handler/server_session.h"
#include "zuk_msgapi.h"
#include "zuk_sqlcodec.h"
#include "zuk_storage.h"
#include "zuk_transport.h"

namespace zuk::odbc {

namespace {

constexpr uint32_t kNativeNoStorage = 0x560050;
constexpr uint32_t kNativeNotData = 0x560019;
constexpr uint32_t kNativeServerError = 0x560030;
constexpr uint32_t kNativeCallWarning = 0x560033;
constexpr uint32_t kNativeNoPart1 = 0x56003C;
constexpr uint32_t kNativeNoDescribeBody = 0x56003D;
constexpr uint32_t kNativeCancelled = 0x560054;
constexpr uint32_t kNativeTimedOut = 0x56008F;
constexpr int32_t kSqlcodeNoData = 100;
constexpr int32_t kSqlcodeCancelled = -4911;
constexpr int32_t kSqlcodeDetail = -9999;
constexpr int32_t kSqlcodeLargest = 9999;
constexpr uint8_t kProgressServerReply = 0x08;
constexpr uint64_t kLeastReplyBuffer = 512;
constexpr uint64_t kLargestFirstBuffer = 8u << 20;
constexpr int kStaleRepliesDropped = 64;
constexpr int kStatePrepared = 2;
constexpr int kStatePreparedQuery = 3;
constexpr uint16_t kMaxParameters = 32767;

HandleHeader* Target(StatementRecord* s, ConnectionRecord* c) { return s != nullptr ? &s->h : &c->h; }

void FreeMessage(HandleHeader* h, MSG1* m) {
  StatusBlock st;
  if (m != nullptr) VMPoolFree(&st, h->pool, m);
}

void FreeArea(HandleHeader* h, void** area) {
  StatusBlock st;
  if (*area != nullptr) ASPoolFree(&st, h->pool, *area);
  *area = nullptr;
}

// "SQLEXT(x%08x,x%08x)" when either extension word is set.
const char* ExtensionText(const CSF1& csf, char (&text)[40]) {
  if (csf.status.ulData[0] == 0 && csf.status.ulData[1] == 0) return nullptr;
  std::snprintf(text, sizeof text, "SQLEXT(x%08x,x%08x)", csf.status.ulData[0], csf.status.ulData[1]);
  return text;
}

void PostServer(HandleHeader* h, SqlState state, int rc, uint32_t native, const char* text,
                const SQLCA& ca, char letter = 0) {
  DiagRecord* r = PostServerDiag(h, state, rc, native, text, -1, ca.sqlerrml, ca.sqlerrmc);
  if (r != nullptr && letter != 0) r->severityLetter = letter;
}

bool IsCall(const StatementRecord* s) {
  return s != nullptr && (s->kind == kKindCall || s->kind == kKindCallReturn);
}

// The first SQLCA's verdict as diagnostics and return code.
void TakeSqlcode(HandleHeader* h, StatementRecord* s, const ReplyParts& r) {
  const int32_t code = r.first.sqlcode;
  char ext[40];
  const char* extText = ExtensionText(r.csf, ext);
  if (code == 0) return;
  if (code < -kSqlcodeLargest || code > kSqlcodeLargest) {
    PostServer(h, SqlState::kHY000, kError, static_cast<uint32_t>(std::abs(int64_t{code})), extText, r.first);
  } else if (code == kSqlcodeDetail && r.csf.status.SpcRC != 0) {
    PostServer(h, SqlState::kHY000, kError, r.csf.status.SpcRC, extText, r.first);
  } else if (code == kSqlcodeNoData) {
    if (h->returnCode != kError) h->returnCode = kNoData;
  } else if (code > 0) {
    if (IsCall(s)) {
      char number[16];
      std::snprintf(number, sizeof number, "%d", code);
      PostServer(h, SqlState::kHY000, kSuccessWithInfo, kNativeCallWarning, number, r.first);
    } else {
      PostServer(h, SqlState::kHY000, kSuccessWithInfo, kNativeServerError, extText, r.first);
    }
  } else if (code == kSqlcodeCancelled) {
    PostDiag(h, SqlState::kHY008, kError, kNativeCancelled);
    if (s != nullptr) s->h.state = s->kind == kKindSelect ? kStatePreparedQuery : kStatePrepared;
  } else {
    PostServer(h, SqlState::kHY000, kError, kNativeServerError, nullptr, r.first);
  }
}

// Further SQLCAs: after an error those marked 'E', after a clean first one the others.
bool TakeFurtherSqlcas(HandleHeader* h, const ReplyParts& r, bool afterError) {
  for (uint32_t i = 1; i < r.sqlcaCount; ++i) {
    SQLCA ca;
    if (!ReadSqlca(r, i, &ca)) return false;
    const bool marked = ca.sqlwarn[0] == 'E';
    if (marked != afterError) continue;
    PostServer(h, SqlState::kHY000, kSuccessWithInfo, static_cast<uint32_t>(ca.sqlcode), nullptr, ca,
               marked ? 'E' : 0);
  }
  return true;
}

int Malformed(HandleHeader* h, MSG1* m) {
  PostDiag(h, SqlState::k08S01, kError, kNativeBadReply);
  FreeMessage(h, m);
  return 0;
}

// The descriptions of a prepare or describe reply.
int TakeDescriptions(StatementRecord* s, ConnectionRecord* c, ReplyParts& r, MSG1* m) {
  if (r.body == nullptr) {
    PostDiag(&s->h, SqlState::kHY000, kError, kNativeNoDescribeBody);
    FreeMessage(&s->h, m);
    return 0;
  }
  StatusBlock st;
  ZukStatusClear(&st);
  if (AmtoLocal(&st, c->converters, r.body, r.bodyBytes) == 0) {
    if (st.SpcRC == ZUK_AM_BAD_BODY || st.SpcRC == 0) return Malformed(&s->h, m);
    PostDiag(&s->h, SqlState::kHY001, kError, st.SpcRC);
    FreeMessage(&s->h, m);
    return 0;
  }
  uint32_t offsets[2];
  std::memcpy(&offsets[0], r.body + ZUK_AM_OFF_ROW, 4);
  std::memcpy(&offsets[1], r.body + ZUK_AM_OFF_DESC, 4);
  void** slots[2] = {&s->paramSqlda, &s->resultSqlda};
  void* made[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    if (offsets[i] == 0) continue;
    const uint64_t bytes = DescriptorSqldaSize(r.body, r.bodyBytes, offsets[i]);
    if (bytes == 0) {
      FreeArea(&s->h, &made[0]);
      return Malformed(&s->h, m);
    }
    made[i] = ASPoolAlloc(&st, s->h.pool, bytes);
    if (made[i] == nullptr) {
      FreeArea(&s->h, &made[0]);
      PostDiag(&s->h, SqlState::kHY001, kError, kNativeNoStorage);
      FreeMessage(&s->h, m);
      return 0;
    }
    CopyDescriptorBlock(r.body, r.bodyBytes, offsets[i], static_cast<SQLDA*>(made[i]));
  }
  for (int i = 0; i < 2; ++i) {
    if (offsets[i] == 0) continue;
    FreeArea(&s->h, slots[i]);
    *slots[i] = made[i];
  }
  FreeMessage(&s->h, m);
  return 1;
}

// Whether a description reply's body names a result descriptor block (its offset word is
// not 0, whatever the byte order it still has).
bool HasResultBlock(const ReplyParts& r) {
  if (r.body == nullptr || r.bodyBytes < ZUK_AM_OFF_DESC + 4) return false;
  uint32_t offset = 0;
  std::memcpy(&offset, r.body + ZUK_AM_OFF_DESC, 4);
  return offset != 0;
}

// The row block of an open or fetch reply: the message becomes the held reply, its first row
// message gives the row SQLDA and is unpacked (and, for a fetch, delivered).
int TakeRows(StatementRecord* s, ConnectionRecord* c, ReplyParts& r, MSG1* m, bool deliver) {
  const uint64_t rows = r.csf.ulRows;
  if (rows == 0) {
    FreeMessage(&s->h, m);
    return 1;
  }
  if (!RowCountFits(r, rows) || r.bodyBytes < ZUK_AM_HEADER) return Malformed(&s->h, m);
  StatusBlock st;
  ZukStatusClear(&st);
  if (AmtoLocal(&st, c->converters, r.body, r.bodyBytes) == 0 || !RowBlockFits(r.body, r.bodyBytes)) {
    return Malformed(&s->h, m);
  }
  DropHandlerPreparedRows(s);
  if (s->heldReply != nullptr) FreeMessage(&s->h, static_cast<MSG1*>(s->heldReply));
  s->heldReply = m;
  s->heldReplyBytes = static_cast<uint64_t>(r.body - reinterpret_cast<uint8_t*>(m)) + r.bodyBytes;
  s->currentRowOffset = static_cast<uint64_t>(r.body - reinterpret_cast<uint8_t*>(m));
  s->rowsLeft = rows;
  if (!ShapeRowSqlda(s) || UnpackCurrentRow(s, c, deliver) == 0) {
    ReleaseHeldRows(s);
    return 0;
  }
  return 1;
}

}  // namespace

void ReleaseHeldRows(StatementRecord* s) {
  DropHandlerPreparedRows(s);
  FreeMessage(&s->h, static_cast<MSG1*>(s->heldReply));
  s->heldReply = nullptr;
  s->heldReplyBytes = 0;
  s->currentRowOffset = 0;
  FreeArea(&s->h, &s->rowSqlda);
  s->rowSqldaBytes = 0;
  s->rowsLeft = 0;
}

void ReleaseDescriptions(StatementRecord* s) {
  FreeArea(&s->h, &s->resultSqlda);
  FreeArea(&s->h, &s->paramSqlda);
}

int TakeServerReply(uint16_t type, StatementRecord* s, ConnectionRecord* c, MSG1* m, uint64_t length) {
  HandleHeader* h = Target(s, c);
  ReplyParts r;
  switch (ReadReplyParts(reinterpret_cast<uint8_t*>(m), length, &r)) {
    case ReplyVerdict::kOk: break;
    case ReplyVerdict::kNotData:
      PostDiag(h, SqlState::k08S01, kError, kNativeNotData);
      FreeMessage(h, m);
      return 0;
    case ReplyVerdict::kNoPart1:
      PostDiag(h, SqlState::kHY000, kError, kNativeNoPart1);
      FreeMessage(h, m);
      return 0;
    case ReplyVerdict::kBadBlock:
      PostDiag(h, SqlState::kHY000, kError, r.status.SpcRC);
      FreeMessage(h, m);
      return 0;
    case ReplyVerdict::kMalformed:
    default: return Malformed(h, m);
  }
  if (s != nullptr) std::memcpy(&s->lastSqlca, &r.first, sizeof r.first);
  else std::memcpy(&c->lastSqlca, &r.first, sizeof r.first);
  TakeSqlcode(h, s, r);
  if (h->returnCode == kError) {
    if (!TakeFurtherSqlcas(h, r, true)) return Malformed(h, m);
    FreeMessage(h, m);
    return 0;
  }
  if (r.first.sqlcode == 0 && !TakeFurtherSqlcas(h, r, false)) return Malformed(h, m);
  if (s == nullptr) {
    FreeMessage(h, m);
    return 1;
  }
  switch (type) {
    case kSrtExecute:
      s->rowCount = r.first.sqlerrd[2];
      if (s->rowCount == 0 && s->kind == kKindUpdate && h->returnCode != kError) h->returnCode = kNoData;
      // A CALL's reply carries the row of its parameters: to the output parameters. What the
      // prepare described as its result is gone; a result set of the call is described anew.
      if (IsCall(s)) FreeArea(&s->h, &s->resultSqlda);
      if (IsCall(s) && r.csf.ulRows != 0) {
        const int taken = TakeRows(s, c, r, m, false);
        if (taken != 0) DeliverCallOutputs(s);
        return taken;
      }
      FreeMessage(h, m);
      return 1;
    case kSrtOpen:
      s->endOfData = r.endOfData == 1 ? 1 : 0;
      if (c->serverOptionFlags == 0) {
        FreeMessage(h, m);
        return 1;
      }
      if ((s->kind == kKindSelect || s->kind == kKindCall) && h->returnCode == kNoData) {
        h->returnCode = kSuccess;
        s->endOfData = 1;
        FreeMessage(h, m);
        return 1;
      }
      return TakeRows(s, c, r, m, false);
    case kSrtFetch:
      s->endOfData = r.endOfData == 1 ? 1 : 0;
      return TakeRows(s, c, r, m, true);
    case kSrtPrepare: {
      int64_t count = r.first.sqlerrd[2];
      if (s->kind == kKindCallReturn) ++count;
      if (count < 0 || count > kMaxParameters) return Malformed(h, m);
      s->paramCount = static_cast<uint16_t>(count);
      const bool onlyResult = s->kind != kKindSelect && s->paramCount == 0;
      if (onlyResult && !HasResultBlock(r)) {
        FreeMessage(h, m);
        return 1;
      }
      if (TakeDescriptions(s, c, r, m) == 0) return 0;
      // Whatever its first word (WITH, VALUES, ...), a statement the server describes with
      // result columns is run as a query: opened, its rows fetched.
      const auto* result = static_cast<const SQLDA*>(s->resultSqlda);
      if (s->kind != kKindCall && s->kind != kKindCallReturn && s->kind != kKindSelect && result != nullptr &&
          result->sqld > 0) {
        s->kind = kKindSelect;
      } else if (onlyResult) {
        // A statement of no columns and no parameters keeps no description, as before.
        FreeArea(h, &s->resultSqlda);
        FreeArea(h, &s->paramSqlda);
      }
      return 1;
    }
    case kSrtDescribe: return TakeDescriptions(s, c, r, m);
    default:
      FreeMessage(h, m);
      return 1;
  }
}

int ReceiveServerReply(StatusBlock* status, uint16_t type, StatementRecord* s, ConnectionRecord* c,
                       uint32_t sequence) {
  ZukStatusClear(status);
  status->usFlags = 0x0100;
  HandleHeader* h = Target(s, c);
  if (s != nullptr && s->rowBlockQueue == nullptr) ReleaseHeldRows(s);
  const uint64_t room = std::clamp<uint64_t>(c->fetchBufferSize, kLeastReplyBuffer, kLargestFirstBuffer);
  StatusBlock st;
  MSG1* m = VMPoolAlloc(&st, h->pool, kRequestPart1, room);
  if (m == nullptr) {
    PostDiag(h, SqlState::kHY001, kError, kNativeNoStorage);
    return 0;
  }
  uint64_t bufferLength = m->ulTotalLength;
  // Whatever ends the wait, the request is no longer one a cancel can reach.
  struct InFlight {
    StatementRecord* s;
    uint32_t sequence;
    ~InFlight() {
      if (s != nullptr) EndRequestInFlight(s, sequence);
    }
  } inFlight{s, sequence};
  const uint64_t waitMs = s != nullptr ? s->queryTimeoutMs : c->connectionTimeoutMs;
  const uint32_t wait = static_cast<uint32_t>(std::min<uint64_t>(waitMs, ZUK_VC_WAIT_FOREVER - 1));
  for (int dropped = 0;; ++dropped) {
    uint64_t length = 0, kind = 0;
    int rc = VMGet(&st, &c->serverService, &c->serverSession, &bufferLength, &m, &length, &kind,
                   waitMs == 0 ? nullptr : &wait, 0);
    if (c->cancelFlag != 0) {
      FreeMessage(h, m);
      *status = st;
      return rc;
    }
    if (rc == 0) {
      MarkLinkBroken(c);
      PostDiag(h, SqlState::k08S01, kError, st.SpcRC != 0 ? st.SpcRC : kNativeBadReply);
      FreeMessage(h, m);
      *status = st;
      return 0;
    }
    if (kind == ZUK_EV_NOTHING) {
      // The server is told to stop the statement's request, so that the connection's next
      // request does not wait behind it; its late answer is dropped by its sequence number.
      if (s != nullptr) SendCancel(&st, c, s->cancelName, sequence);
      PostDiag(h, s != nullptr ? SqlState::kHYT00 : SqlState::kHYT01, kError, kNativeTimedOut);
      FreeMessage(h, m);
      return 0;
    }
    if (kind != ZUK_EV_DATA || m == nullptr) {
      MarkLinkBroken(c);
      PostDiag(h, SqlState::k08S01, kError, kNativeBadReply);
      FreeMessage(h, m);
      return 0;
    }
    AddProgress(h, kProgressServerReply);
    // An answer to an earlier request whose wait ran out is not this one's.
    if (length >= ZUK_MSG1_SIZE && m->ulMessageClass == MC_DATA && m->ulOrigin[3] != sequence &&
        dropped < kStaleRepliesDropped) {
      continue;
    }
    return TakeServerReply(type, s, c, m, length);
  }
}

}  // namespace zuk::odbc
