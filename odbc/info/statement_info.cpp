// Statement information answered from the statement record, and SQLCancel. A cursor name is
// compared with the names of the connection's other statements and installed while the
// connection's lock is held, so two statements can never end up with one name. The cancel
// message goes straight to the data server on the connection's server session.
#include "odbc/info/statement_info.h"

#include <cstring>
#include <string_view>

#include "odbc/api/api_ids.h"
#include "odbc/api/char_result.h"
#include "odbc/api/frame.h"
#include "odbc/api/pending_functions.h"
#include "odbc/descriptors/descriptor_records.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/handler/server_session.h"
#include "odbc/statement/stmt_attributes.h"
#include "zuk_sqlcodec.h"
#include "zuk_storage.h"

namespace zuk::odbc {

namespace {

constexpr uint32_t kNativeTruncated = 0x560010;
constexpr uint32_t kNativeCursorOpen = 0x560023;
constexpr uint32_t kNativeBadCursorName = 0x560026;
constexpr uint32_t kNativeNameInUse = 0x560027;
constexpr uint32_t kNativeNoStorage = 0x560050;
constexpr uint32_t kNativeNoName = 0x560055;
constexpr uint32_t kNativeSequence = 0x560056;
constexpr uint32_t kNativeRunning = 0x560057;
constexpr uint32_t kNativeBusy = 0x56005C;
constexpr uint32_t kNativeBadLength = 0x560074;
constexpr int kNts = -3;
constexpr int kMaxCursorName = 30;
constexpr char kReservedPrefix[] = "SQLCUR";
constexpr int kStatePrepared = 2;
constexpr int kStatePreparedQuery = 3;
constexpr int kStateAllocatedWithCursor = 4;
constexpr int kStateDataAtExecution = 9;
constexpr int kStateRunning = 12;

bool NameInUse(ConnectionRecord* c, const StatementRecord* self, std::string_view name) {
  for (StatementRecord* o = c->statements; o != nullptr;
       o = reinterpret_cast<StatementRecord*>(o->h.next)) {
    if (o == self || o->cursorName == nullptr) continue;
    if (std::string_view(o->cursorName) == name) return true;
  }
  return false;
}

void CancelPending(StatementRecord* s, ConnectionRecord* c) {
  StatusBlock st;
  if (SendCancel(&st, c, s->name, RequestInFlight(s)) == 0) {
    s->h.returnCode = kError;
    return;
  }
  if (s->pendingFlag != 0) {
    c->cancelFlag = 1;
    if (s->pendingMessage != nullptr) ASPoolFree(&st, s->h.pool, s->pendingMessage);
    s->pendingMessage = nullptr;
    s->h.state = kStateAllocatedWithCursor;
    s->pendingFlag = 0;
  }
}

// The cancel of a request that another thread's call runs on the statement: that call holds
// the statement's lock and its frame, so nothing of the statement is written here (its return
// code, diagnostics, state and pending fields stay the running call's, the connection's cancel
// flag stays clear, so that the reply reader takes the interrupted request's one reply). Only
// the statement's name and the sequence number of its request are read; with no request on
// its way the call is before or after its request, and nothing is sent. The server interrupts
// the request of that number only.
void CancelRunning(StatementRecord* s) {
  const uint32_t sequence = RequestInFlight(s);
  if (sequence == 0) return;
  auto* c = reinterpret_cast<ConnectionRecord*>(s->h.parent);
  StatusBlock st;
  SendCancel(&st, c, s->cancelName, sequence);
}

void CancelDataAtExecution(StatementRecord* s) {
  DescriptorRecord* apd = AppParamDescriptor(s);
  bool isExplicit = apd->h.state == kExplicitDescriptor;
  if (isExplicit && !LockHandle(&apd->h, kApiCancel)) {
    PostDiag(&s->h, SqlState::kHY013, kError, kNativeBusy);
    return;
  }
  ReleaseDataAtExecution(apd);
  if (isExplicit) UnlockHandle(&apd->h);
  s->h.state = s->kind == kKindSelect ? kStatePreparedQuery : kStatePrepared;
}

}  // namespace

void GetCursorName(StatementRecord* s, char* buffer, int bufferLength, int16_t* length) {
  if (s->h.state >= kStateDataAtExecution) {
    PostDiag(&s->h, SqlState::kHY010, kError, kNativeSequence);
    return;
  }
  if (bufferLength < 0) {
    PostDiag(&s->h, SqlState::kHY090, kError, kNativeBadLength);
    return;
  }
  std::string_view name = s->cursorName != nullptr ? s->cursorName : "";
  if (length != nullptr) *length = static_cast<int16_t>(name.size());
  // A name as long as the buffer or longer is reported cut, with or without a buffer.
  if (CopyCharResult(name, buffer, bufferLength)) {
    PostDiag(&s->h, SqlState::k01004, kSuccessWithInfo, kNativeTruncated);
  }
}

void SetCursorName(StatementRecord* s, const char* name, int length) {
  if (s->h.state >= kStateDataAtExecution) {
    PostDiag(&s->h, SqlState::kHY010, kError, kNativeSequence);
    return;
  }
  if (s->h.state > 5 || (s->kind == kKindSelect && s->h.state > kStatePrepared)) {
    PostDiag(&s->h, SqlState::k24000, kError, kNativeCursorOpen);
    return;
  }
  if (name == nullptr) {
    PostDiag(&s->h, SqlState::kHY009, kError, kNativeNoName);
    return;
  }
  if (length == kNts) length = static_cast<int>(strnlen(name, kMaxCursorName + 1));
  if (length < 0) {
    PostDiag(&s->h, SqlState::kHY090, kError, kNativeBadLength);
    return;
  }
  std::string_view text(name, static_cast<size_t>(length > kMaxCursorName ? 0 : length));
  if (length == 0 || length > kMaxCursorName ||
      (text.size() >= 6 && text.substr(0, 6) == kReservedPrefix)) {
    PostDiag(&s->h, SqlState::k34000, kError, kNativeBadCursorName);
    return;
  }
  StatusBlock st;
  auto* copy = static_cast<char*>(ASPoolAlloc(&st, s->h.pool, text.size() + 1));
  if (copy == nullptr) {
    PostDiag(&s->h, SqlState::kHY001, kError, kNativeNoStorage);
    return;
  }
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  auto* c = reinterpret_cast<ConnectionRecord*>(s->h.parent);
  if (!LockHandle(&c->h, kApiSetCursorName)) {
    ASPoolFree(&st, s->h.pool, copy);
    PostDiag(&s->h, SqlState::kHY013, kError, kNativeBusy);
    return;
  }
  if (NameInUse(c, s, text)) {
    UnlockHandle(&c->h);
    ASPoolFree(&st, s->h.pool, copy);
    PostDiag(&s->h, SqlState::k3C000, kError, kNativeNameInUse);
    return;
  }
  char* old = s->cursorName;
  s->cursorName = copy;
  UnlockHandle(&c->h);
  if (old != nullptr) ASPoolFree(&st, s->h.pool, old);
}

void NumParams(StatementRecord* s, int16_t* count) {
  if (s->h.state < 2 || s->h.state > 8) {
    PostDiag(&s->h, SqlState::kHY010, kError, kNativeSequence);
    return;
  }
  if (count != nullptr) *count = static_cast<int16_t>(s->paramCount);
}

void NumResultCols(StatementRecord* s, int16_t* count) {
  if (s->h.state >= kStateDataAtExecution) {
    PostDiag(&s->h, SqlState::kHY010, kError, kNativeRunning);
    return;
  }
  if (s->h.state <= 1 && s->rowCount == -1) {
    PostDiag(&s->h, SqlState::kHY010, kError, kNativeSequence);
    return;
  }
  if (count == nullptr) return;
  const auto* sqlda = static_cast<const SQLDA*>(s->resultSqlda);
  *count = s->h.state > kStatePrepared && sqlda != nullptr ? static_cast<int16_t>(sqlda->sqld) : 0;
}

void RowCount(StatementRecord* s, int64_t* count) {
  if (s->rowCount == -1 && (s->h.state < 6 || s->h.state > 8)) {
    PostDiag(&s->h, SqlState::kHY010, kError, kNativeSequence);
    return;
  }
  if (count != nullptr) *count = s->rowCount;
}

int CancelStatement(void* statement) {
  if (WhileHeldElsewhere(statement, kStatement, [](HandleHeader* h) {
        CancelRunning(reinterpret_cast<StatementRecord*>(h));
      })) {
    return kSuccess;
  }
  return InFrame<StatementRecord>(statement, kStatement, kApiCancel, false, [](StatementRecord* s) { Cancel(s); });
}

void Cancel(StatementRecord* s) {
  // The statement's diagnostics stay; the call itself starts from success.
  s->h.returnCode = kSuccess;
  auto* c = reinterpret_cast<ConnectionRecord*>(s->h.parent);
  if (s->h.state == kStateRunning || s->pendingFlag != 0) {
    CancelPending(s, c);
    return;
  }
  if (s->h.state == kStateDataAtExecution) CancelDataAtExecution(s);
}

}  // namespace zuk::odbc
