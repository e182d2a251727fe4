// Preparing and executing statements. The API side checks the statement's state, keeps the
// processed text and hands the work to the connection's handler task; the handler sends the
// server requests and reads their replies. Under autocommit the API side commits after every
// execute that left work on the connection; when that commit fails the execute fails too, with
// the connection's records, since the statement's work may be lost.
#include "odbc/statement/execute.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "odbc/api/api_ids.h"
#include "odbc/api/frame.h"
#include "odbc/api/pending_functions.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/fetch/fetch.h"
#include "odbc/fetch/stream.h"
#include "odbc/handler/handler_actions.h"
#include "odbc/handler/handler_link.h"
#include "odbc/handler/reply.h"
#include "odbc/handler/request.h"
#include "odbc/handler/server_session.h"
#include "odbc/statement/escape.h"
#include "odbc/statement/param_data.h"
#include "odbc/statement/transaction.h"
#include "zuk_sqlcodec.h"

namespace zuk::odbc {

namespace {

constexpr const char* kMember = "execute";
constexpr uint32_t kNativeNotBound = 0x560013;
constexpr uint32_t kNativeCursorOpen = 0x560023;
constexpr uint32_t kNativeCommitFailed = 0x560024;
constexpr uint32_t kNativeNothingPrepared = 0x560053;
constexpr uint32_t kNativeNullText = 0x560055;
constexpr uint32_t kNativeMoreResultsSequence = 0x560056;
constexpr uint32_t kNativeSequence = 0x560057;
constexpr uint32_t kNativeDescriptorBusy = 0x56005C;
constexpr uint32_t kNativeNoCallResult = 0x56009A;
constexpr uint32_t kNativeTruncated = 0x560010;
constexpr uint32_t kNativeNativeSqlLength = 0x560074;
constexpr int64_t kNts = -3;

constexpr int kStateAllocated = 1;
constexpr int kStatePrepared = 2;
constexpr int kStatePreparedQuery = 3;
constexpr int kStateNoCursor = 5;
constexpr int kStateCursorOpen = 6;
constexpr int kStateFetching = 8;
constexpr int kStateDataAtExecution = 9;
constexpr int kStateRunning = 12;
constexpr int kConnectionWork = 5;

ConnectionRecord* Parent(StatementRecord* s) { return reinterpret_cast<ConnectionRecord*>(s->h.parent); }

bool CursorOpen(const StatementRecord* s) {
  return s->h.state >= kStateCursorOpen && s->h.state <= kStateFetching;
}

bool IsCallKind(uint8_t kind) { return kind == kKindCall || kind == kKindCallReturn; }

void Prepare(StatementRecord* s, const char* text, int64_t length) {
  s->catalogFlag = 0;
  if (CursorOpen(s)) {
    PostDiag(&s->h, SqlState::k24000, kError, kNativeCursorOpen);
    return;
  }
  if (s->h.state >= kStateDataAtExecution) {
    PostDiag(&s->h, SqlState::kHY010, kError, kNativeSequence);
    return;
  }
  if (!SetStatementText(s, text, length)) return;
  StatusBlock st;
  bool sent = SendHandlerRequest(&st, &s->h, kHrPrepare);
  if (s->sqlText != nullptr) {
    TraceF(s->h.returnCode < 0 ? 8 : 3, kMember, __LINE__, "%s", s->sqlText);
  }
  // The server holds the statement under its name now; a failed one keeps its text.
  if (s->h.returnCode >= 0) FreeStatementText(s);
  if (sent && s->h.returnCode >= 0 && s->h.state < kStatePrepared) {
    std::fprintf(stderr, "aaocsql-Invalid statement state %d\n", s->h.state);
  }
}

void Execute(StatementRecord* s, bool withCollectedData) {
  if (CursorOpen(s)) {
    PostDiag(&s->h, SqlState::k24000, kError, kNativeCursorOpen);
    return;
  }
  if (s->h.state >= kStateDataAtExecution) {
    PostDiag(&s->h, SqlState::kHY010, kError, kNativeSequence);
    return;
  }
  if (s->h.state < kStatePrepared) {
    PostDiag(&s->h, SqlState::kHY010, kError, kNativeNothingPrepared);
    return;
  }
  DescriptorRecord* apd = s->explicitApd != nullptr ? s->explicitApd : s->apd;
  const bool isExplicit = s->explicitApd != nullptr;
  if (isExplicit && !LockHandle(&apd->h, kApiExecute)) {
    PostDiag(&s->h, SqlState::kHY013, kError, kNativeDescriptorBusy);
    return;
  }
  const uint64_t sent = s->kind == kKindCallReturn && s->paramCount > 0 ? s->paramCount - 1u : s->paramCount;
  const uint64_t records = apd->count > 0 ? static_cast<uint64_t>(apd->count) : 0;
  // Buffers an earlier data-at-execution dialogue left (it was cancelled, failed or could not
  // take the statement back) are never sent again; a request still due in the handler may
  // read them yet.
  if (!withCollectedData && CollectLateAnswer(&s->h, 0)) ReleaseDataAtExecution(apd);
  // Every parameter the statement sends needs its application and implementation record.
  if (s->paramCount > 0 && (records < sent || s->ipd->count < static_cast<int64_t>(sent))) {
    if (isExplicit) UnlockHandle(&apd->h);
    PostDiag(&s->h, SqlState::k07002, kError, kNativeNotBound);
    return;
  }
  s->currentParamSet = 0;
  const bool needData = NeedsDataAtExecution(s, apd);
  if (isExplicit) UnlockHandle(&apd->h);
  if (needData) {
    s->h.state = kStateDataAtExecution;
    s->h.returnCode = kNeedData;
    return;
  }
  s->rowNumber = 0;
  s->rowsLeft = 0;
  StatusBlock st;
  SendHandlerRequest(&st, &s->h, kHrExecute);
  if (s->h.returnCode == kError) {
    s->pendingFlag = 0;
    return;
  }
  if (s->pendingFlag != 0) return;
  ConnectionRecord* c = Parent(s);
  if (c->autocommit != 0 && s->h.state != kStateCursorOpen && ConnectionStateOf(c) == kConnectionWork) {
    CommitAfterStatement(s);
  }
}

// Handler task, after the execute reply of a CALL that announced a result set (row count -1):
// the describe replaces the statement's descriptions with the procedure's parameters and the
// columns of its result set. A result set without columns cannot be fetched: a broken
// dialogue. False after posting a failure.
bool DescribeCallResult(StatementRecord* s, ConnectionRecord* c) {
  s->rowCount = 0;
  s->endOfData = 0;
  RequestItems items{kSrtDescribe, nullptr, 0, s->name, nullptr, 0};
  StatusBlock st;
  uint32_t sequence = 0;
  if (SendServerRequest(&st, items, s, c, &sequence) == 0 || ReceiveServerReply(&st, kSrtDescribe, s, c, sequence) == 0) {
    return false;
  }
  if (c->cancelFlag != 0) return false;
  const auto* sqlda = static_cast<const SQLDA*>(s->resultSqlda);
  if (sqlda == nullptr || sqlda->sqld == 0) {
    PostDiag(&s->h, SqlState::k08S01, kError, kNativeNoCallResult);
    return false;
  }
  return true;
}

// Closes an open cursor (the statement's lock is held): the close request unless the server
// closed it at its end or the link to the server broke (its cursors went with its session),
// the held rows freed, autocommit.
void CloseOpenCursor(StatementRecord* s) {
  ConnectionRecord* c = Parent(s);
  bool failed = LinkBroken(c);
  if (!failed && !((c->serverOptionFlags & kServerClosesAtEnd) != 0 && s->endOfData == 1)) {
    StatusBlock st;
    failed = !SendHandlerRequest(&st, &s->h, kHrClose) || s->h.returnCode == kError;
  }
  DestroyStream(s);
  ReleaseHeldRows(s);
  s->rowNumber = 0;
  s->rowCount = -1;
  s->h.state = kStateNoCursor;
  if (!failed && c->autocommit != 0 && ConnectionStateOf(c) == kConnectionWork) CommitAfterStatement(s);
}

}  // namespace

void CopyDiags(HandleHeader* from, HandleHeader* to) {
  for (uint32_t n = 1;; ++n) {
    DiagRecord* r = NthDiag(from, n);
    if (r == nullptr) return;
    DiagRecord* d = PostDiagState(to, r->sqlState, r->returnCode, r->serverFlag, r->nativeCode, r->text,
                                  r->rowNumber, PostWhere{r->sourceMember, r->sourceLine});
    if (d == nullptr) continue;
    d->tokenLength = r->tokenLength;
    std::memcpy(d->tokens, r->tokens, sizeof d->tokens);
    d->severityLetter = r->severityLetter;
  }
}

void CommitAfterStatement(StatementRecord* s) {
  ConnectionRecord* c = Parent(s);
  const int apiId = ApiIdOf(&s->h);
  // The end of the transaction locks the connection and checks all its statements.
  UnlockHandle(&s->h);
  const int rc = CommitAfterWork(c);
  const bool relocked = LockHandle(&s->h, apiId);
  SetApiId(&s->h, static_cast<uint8_t>(apiId));
  if (rc != kError && rc != kInvalidHandle) return;
  if (relocked) {
    // The server's records read their SQLCODE from the handle's last SQLCA: the commit's.
    std::memcpy(&s->lastSqlca, &c->lastSqlca, sizeof s->lastSqlca);
    CopyDiags(&c->h, &s->h);
    PostDiag(&s->h, SqlState::k24000, kSuccessWithInfo, kNativeCommitFailed);
  }
  // The statement's work may not be committed: never report it as done.
  s->h.returnCode = kError;
}

int PrepareStatement(void* statement, const char* text, int64_t length) {
  return InFrame<StatementRecord>(statement, kStatement, kApiPrepare, true,
                                  [&](StatementRecord* s) { Prepare(s, text, length); });
}

int ExecuteStatement(void* statement) {
  return InFrame<StatementRecord>(statement, kStatement, kApiExecute, true,
                                  [&](StatementRecord* s) { Execute(s, false); });
}

int ExecuteWithCollectedData(void* statement) {
  return InFrame<StatementRecord>(statement, kStatement, kApiExecute, true,
                                  [&](StatementRecord* s) { Execute(s, true); });
}

int ExecDirect(void* statement, const char* text, int64_t length) {
  if (CheckHandle(statement, kStatement, false, 0) != 0) return kInvalidHandle;
  int rc = PrepareStatement(statement, text, length);
  if (rc != kError && rc != kInvalidHandle) rc = ExecuteStatement(statement);
  if (rc != kInvalidHandle) SetApiId(Header(statement), kApiExecDirect);
  return rc;
}

int CloseCursor(void* statement) {
  return InFrame<StatementRecord>(statement, kStatement, kApiCloseCursor, true, [&](StatementRecord* s) {
    if (s->h.state >= kStateDataAtExecution) {
      PostDiag(&s->h, SqlState::kHY010, kError, kNativeSequence);
    } else if (s->h.state < kStateCursorOpen) {
      PostDiag(&s->h, SqlState::k24000, kError, kNativeCursorOpen);
    } else {
      CloseOpenCursor(s);
    }
  });
}

int MoreResults(void* statement) {
  return InFrame<StatementRecord>(statement, kStatement, kApiMoreResults, true, [&](StatementRecord* s) {
    if (s->h.state >= kStateDataAtExecution) {
      PostDiag(&s->h, SqlState::kHY010, kError, kNativeMoreResultsSequence);
      return;
    }
    if (CursorOpen(s)) {
      CloseOpenCursor(s);
      if (s->h.returnCode == kError) return;
      ClearDiags(&s->h);
      SetApiId(&s->h, kApiMoreResults);
    }
    s->h.returnCode = kNoData;
  });
}

int NativeSql(void* connection, const char* in, int64_t inLength, char* out, int64_t bufferLength,
              int32_t* outLength) {
  return InFrame<ConnectionRecord>(connection, kConnection, kApiNativeSql, true, [&](ConnectionRecord* c) {
    if (in == nullptr || out == nullptr) {
      PostDiag(&c->h, SqlState::kHY009, kError, kNativeNullText);
      return;
    }
    if ((inLength < 1 && inLength != kNts) || bufferLength < 1) {
      PostDiag(&c->h, SqlState::kHY090, kError, kNativeNativeSqlLength);
      return;
    }
    std::string text(in, inLength == kNts ? std::strlen(in) : static_cast<size_t>(inLength));
    uint8_t kind = kKindOther;
    ProcessEscapes(text.data(), text.size(), &kind);
    if (outLength != nullptr) *outLength = static_cast<int32_t>(text.size());
    if (static_cast<int64_t>(text.size()) < bufferLength) {
      std::memcpy(out, text.data(), text.size());
      out[text.size()] = '\0';
      return;
    }
    std::memcpy(out, text.data(), static_cast<size_t>(bufferLength - 1));
    out[bufferLength - 1] = '\0';
    PostDiag(&c->h, SqlState::k01004, kSuccessWithInfo, kNativeTruncated);
  });
}

int CloseCursorForFreeStmt(StatementRecord* s) {
  CloseOpenCursor(s);
  return ApiExit(&s->h);
}

void ReleaseStatementResults(StatementRecord* s) {
  DestroyStream(s);
  ReleaseHeldRows(s);
  ReleaseDescriptions(s);
  FreeStatementText(s);
  ReleaseFetchScratch(s);
}

// ---- The handler's work ----------------------------------------------------------------------

void HandlePrepare(HandlerTask&, HandleHeader* h, const MSG1&) {
  auto* s = reinterpret_cast<StatementRecord*>(h);
  ConnectionRecord* c = Parent(s);
  const bool cursorAlways = s->kind == kKindSelect || IsCallKind(s->kind);
  const bool noCursor = (c->serverOptionFlags & kServerClosesAtEnd) != 0 &&
                        (c->serverOptionFlags & kServerOption2000) == 0;
  const char* cursor = cursorAlways || !noCursor ? s->cursorName : nullptr;
  StripEscapes(s->sqlText, s->sqlTextLength);
  // The new text replaces whatever the statement described or held before.
  ReleaseHeldRows(s);
  ReleaseDescriptions(s);
  s->paramCount = 0;
  s->endOfData = 0;
  const int before = s->h.state;
  RequestItems items{kSrtPrepare, s->sqlText, s->sqlTextLength, s->name, cursor, 1};
  StatusBlock st;
  uint32_t sequence = 0;
  bool prepared = SendServerRequest(&st, items, s, c, &sequence) != 0 &&
                  ReceiveServerReply(&st, kSrtPrepare, s, c, sequence) != 0;
  if (prepared && cursor == nullptr && s->kind == kKindSelect) {
    // The server described result columns for a text whose first word is not SELECT: the
    // query needs its cursor, so it is prepared once more under the cursor's name.
    items.cursorName = s->cursorName;
    prepared = SendServerRequest(&st, items, s, c, &sequence) != 0 &&
               ReceiveServerReply(&st, kSrtPrepare, s, c, sequence) != 0;
  }
  if (prepared) {
    s->rowCount = -1;
    s->h.state = s->kind == kKindSelect ? kStatePreparedQuery : kStatePrepared;
  } else if (before > kStateAllocated) {
    // The earlier statement's descriptions are gone: it must be prepared again.
    s->h.state = kStateAllocated;
  }
}

void HandleExecute(HandlerTask&, HandleHeader* h, const MSG1&) {
  auto* s = reinterpret_cast<StatementRecord*>(h);
  ConnectionRecord* c = Parent(s);
  const int8_t kept = s->h.state;
  s->h.state = kStateRunning;
  const bool query = s->kind == kKindSelect;
  DestroyStream(s);
  RequestItems items{query ? kSrtOpen : kSrtExecute, nullptr, 0, s->name, query ? s->cursorName : nullptr, 0};
  StatusBlock st;
  uint32_t sequence = 0;
  const bool ok = SendServerRequest(&st, items, s, c, &sequence) != 0 &&
                  ReceiveServerReply(&st, items.type, s, c, sequence) != 0;
  if (c->cancelFlag != 0) return;
  if (ok) {
    if (query) {
      if (c->autocommit == 0) SetConnectionState(c, kConnectionWork);
      s->h.state = kStateCursorOpen;
      // The server sends the next blocks unasked: the fetch-ahead task receives them.
      if (Streams(c) && s->endOfData != 1 && s->heldReply != nullptr) StartStream(s, c);
      else PrepareAfterAnswer(s, c);
    } else if (IsCallKind(s->kind) && s->rowCount == -1) {
      // The procedure's result set: described now, its rows come with the fetches.
      const bool described = DescribeCallResult(s, c);
      if (c->cancelFlag != 0) return;
      if (described) {
        if (c->autocommit == 0) c->h.state = kConnectionWork;
        s->h.state = kStateCursorOpen;
      }
    } else {
      SetConnectionState(c, kConnectionWork);
      s->h.state = kStateNoCursor;
    }
  }
  if (s->h.state == kStateRunning) {
    s->h.state = kept;
    // Only a request that went out can have left work on the server; one refused here (a
    // parameter that does not convert, say) leaves the connection as it was.
    if (sequence != 0) SetConnectionState(c, kConnectionWork);
  }
}

void HandleClose(HandlerTask&, HandleHeader* h, const MSG1&) {
  auto* s = reinterpret_cast<StatementRecord*>(h);
  ConnectionRecord* c = Parent(s);
  // What the stream still had queued or on its way is of no use any more.
  DestroyStream(s);
  RequestItems items{kSrtClose, nullptr, 0, s->name, s->cursorName, 0};
  StatusBlock st;
  uint32_t sequence = 0;
  if (SendServerRequest(&st, items, s, c, &sequence) != 0) ReceiveServerReply(&st, kSrtClose, s, c, sequence);
  ReleaseHeldRows(s);
}

}  // namespace zuk::odbc
