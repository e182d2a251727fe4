// The per-request list of SQL messages of a server program: AllocSQLMsg queues SQLCA
// elements through the program's own storage routines, CopySQLMsg puts them into the reply
// behind its CSF1 and SQLCA, and DeleteSQLMsgs drops them. One task owns a request and its
// list; the list's queue lock is the only lock.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "zuk_log.h"
#include "zuk_sqlmsg.h"
#include "zuk_storage.h"
#include "zuk_tsk.h"

namespace {

constexpr const char* kFunction = "CopySQLMsg";
constexpr const char* kMember = "aavcsqer";
constexpr uint32_t kNoTraceLevel = 0xFFFFFFFFu;

SQLCAElement* AsElement(AAQueueElement* e) { return reinterpret_cast<SQLCAElement*>(e); }
// The queue is circular and the head serves as its end marker: a walk stops when it reaches
// Ring(head), and an empty queue has first equal to it.
AAQueueElement* Ring(AAQueueHead* head) { return reinterpret_cast<AAQueueElement*>(head); }

char Letter(const SQLCAElement* e) { return e->sqlca.sqlwarn[0]; }
bool IsMinor(const SQLCAElement* e) { return Letter(e) == 'W' || Letter(e) == 'I'; }

uint32_t ServiceTraceLevel(const SqlMsgContext* c) {
  return c->task != nullptr && c->task->serviceDef != nullptr ? c->task->serviceDef->traceLevel
                                                              : kNoTraceLevel;
}

GTID Identity(const SqlMsgContext* c) {
  GTID g{};
  if (c->task != nullptr) {
    g = c->task->gtid;
  } else {
    StatusBlock ignored;
    VHCurrentGTID(&ignored, &g);
  }
  return g;
}

void LogText(const SqlMsgContext* c, StatusBlock* line, uint32_t lineNo, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// A text line of this member, formatted here and handed over as plain text.
void LogText(const SqlMsgContext* c, StatusBlock* line, uint32_t lineNo, const char* format, ...) {
  if (!ZukLogGate(line->usGenRC, line->usFlags)) return;
  char text[160];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  GTID g = Identity(c);
  VHPutLog(kFunction, kMember, lineNo, line, &g, &hInitPH, &hLogPH, sizeof text, "%s", text);
}

void LogBytes(const SqlMsgContext* c, StatusBlock* line, uint32_t lineNo, const void* data,
              uint32_t length) {
  GTID g = Identity(c);
  VHPutBinLog(kFunction, kMember, lineNo, line, &g, &hInitPH, &hLogPH, length, data, 1);
}

// Uses a status of its own so that a release cannot overwrite the error the caller is about to
// return. Callers must have checked c->release, which is called here without a test.
void Release(SqlMsgContext* c, void* block) {
  StatusBlock ignored;
  ZukStatusClear(&ignored);
  c->release(&ignored, c->argument, block);
}

// Empties the queue but keeps the head, so vAllocSQLMsg can queue the next element at once.
void ReleaseElements(SqlMsgContext* c, AAQueueHead* head) {
  void* e = nullptr;
  while (AAUnQueue(head, &e) && e != nullptr) Release(c, e);
}

// The elements go before the head that links them, and the nulled pointer makes a repeated call do
// nothing.
void ReleaseList(SqlMsgContext* c) {
  AAQueueHead* head = c->replyState->messageList;
  if (head == nullptr) return;
  ReleaseElements(c, head);
  Release(c, head);
  c->replyState->messageList = nullptr;
}

// True when the list's last element is a warning or an information message.
bool EndsWithMinor(AAQueueHead* head) {
  return head != nullptr && head->last != Ring(head) && IsMinor(AsElement(head->last));
}

// sqlerrml stays 0 from the first memset, so an element without message text is already complete.
// The blanks must be laid down before the letter in sqlwarn[0], which IsMinor reads later.
void InitElement(SQLCAElement* e, uint16_t kind, uint32_t number) {
  std::memset(e, 0, sizeof *e);
  AAzerElement(e);
  SQLCA& s = e->sqlca;
  std::memcpy(s.sqlcaid, "SQLCA   ", 8);
  s.sqlcabc = static_cast<int32_t>(ZUK_SQLCA_SIZE);
  s.sqlcode = static_cast<int32_t>(number);
  std::memset(s.sqlerrmc, ' ', sizeof s.sqlerrmc);
  std::memset(s.sqlerrp, ' ', sizeof s.sqlerrp);
  std::memset(s.sqlwarn, ' ', sizeof s.sqlwarn);
  s.sqlwarn[0] = kind == ZUK_SQLMSG_INFO ? 'I' : kind == ZUK_SQLMSG_WARNING ? 'W' : 'E';
}

// Info, warning and error kinds get a new element of their own. With another kind the text goes
// into the reply's own SQLCA, and number serves only the log line, not sqlcode.
int vAllocSQLMsg(StatusBlock* status, SqlMsgContext* c, uint16_t kind, uint32_t number,
                 const char* format, va_list args) {
  if (c == nullptr || c->replyState == nullptr || c->replyState->replySqlca == nullptr) return 0;
  SqlMsgReplyState* reply = c->replyState;
  SQLCA* target = reply->replySqlca;
  if (kind == ZUK_SQLMSG_INFO || kind == ZUK_SQLMSG_WARNING || kind == ZUK_SQLMSG_ERROR) {
    if (!(c->flags & ZUK_SQLMSG_COLLECT)) return 1;
    if (c->allocate == nullptr || c->release == nullptr) return 0;
    auto* e = static_cast<SQLCAElement*>(c->allocate(status, c->argument, sizeof(SQLCAElement)));
    if (e == nullptr) return 0;
    InitElement(e, kind, number);
    if (reply->messageList == nullptr) {
      auto* head = static_cast<AAQueueHead*>(c->allocate(status, c->argument, sizeof(AAQueueHead)));
      if (head == nullptr) {
        // The element is not queued yet, so nothing else would release it.
        Release(c, e);
        return 0;
      }
      AAInitElement(head);
      reply->messageList = head;
    }
    // The last element decides, then the whole list is emptied: a warning and an information
    // message followed by an error leave just the error.
    if (kind == ZUK_SQLMSG_ERROR && EndsWithMinor(reply->messageList)) {
      ReleaseElements(c, reply->messageList);
    }
    AAEnQueue(reply->messageList, e);
    target = &e->sqlca;
  } else if (EndsWithMinor(reply->messageList) && c->release != nullptr) {
    ReleaseElements(c, reply->messageList);
  }
  // Without a percent sign there are no values to insert, and sqlerrmc stays as it was.
  if (format == nullptr || std::strchr(format, '%') == nullptr) return 1;
  const int rc = vSetErrmc(&target->sqlerrml, target->sqlerrmc, format, args);
  // A failed insertion is only logged; the message is kept and the call returns 1.
  if (rc <= 0) {
    StatusBlock line;
    ZukStatusSet(&line, ZUK_RC_WARNING, status != nullptr ? status->usFlags : ZUK_FLAGS_CLEARED,
                 number, 0, 0);
    LogText(c, &line, __LINE__, "WARNING: Processing sqlerrmc MsgNumber(X%08X) RC(%d)", number, rc);
  }
  return 1;
}

// The reply must be a message whose part 1 holds exactly the CSF1 and the reply's SQLCA.
bool ReplyShapeSound(StatusBlock* status, const SqlMsgContext* c, const MSG1* m) {
  const uint64_t held = c->replySize != 0 ? c->replySize : m->ulTotalLength;
  if (!VMCheckHeader(status, m, held)) return false;
  // A reply that Copy has already extended has a longer part 1 and is refused here, so messages
  // can be added once per reply.
  if (m->ulPart1Offset != ZUK_MSG1_SIZE || m->ulPart1Length != ZUK_SQLMSG_REPLY_PART1) {
    ZukStatusSet(status, ZUK_RC_SEVERE, 1, ZUK_VM_BAD_LENGTHS, offsetof(MSG1, ulPart1Length),
                 m->ulPart1Length);
    return false;
  }
  if (m->ulTotalLength < ZUK_MSG1_SIZE + ZUK_SQLMSG_REPLY_PART1 ||
      (m->ulPart2Length != 0 && m->ulPart2Offset < ZUK_MSG1_SIZE + ZUK_SQLMSG_REPLY_PART1)) {
    ZukStatusSet(status, ZUK_RC_SEVERE, 1, ZUK_VM_BAD_LENGTHS, offsetof(MSG1, ulPart2Offset),
                 m->ulPart2Offset);
    return false;
  }
  return true;
}

// Builds the longer reply in a new block and swaps it in at the end, so on failure *reply and the
// remaining list are still the caller's. Minor messages removed through dropFlag are gone by then.
int Copy(StatusBlock* status, SqlMsgContext* c, MSG1** reply, uint32_t dropFlag) {
  AAQueueHead* head = c->replyState->messageList;
  if (head != nullptr && dropFlag != 0) {
    AAQueueElement* e = head->first;
    while (e != Ring(head)) {
      // Read before Release, which gives e's storage back.
      AAQueueElement* next = e->next;
      if (IsMinor(AsElement(e)) && AAremElement(head, e)) Release(c, e);
      e = next;
    }
  }
  // Nothing to add, perhaps because dropFlag removed the last message: the reply stays as it is
  // and the empty head is released.
  if (head == nullptr || head->first == Ring(head)) {
    ReleaseList(c);
    return 1;
  }
  if (reply == nullptr || *reply == nullptr) {
    ZukStatusSet(status, ZUK_RC_SEVERE, 1, ZUK_VM_BAD_LENGTHS, 0, 0);
    return 0;
  }
  MSG1* old = *reply;
  if (!ReplyShapeSound(status, c, old)) return 0;

  uint64_t count = 0;
  for (AAQueueElement* e = head->first; e != Ring(head); e = e->next) ++count;
  const uint64_t grow = ZUK_SQLCA_SIZE * count;
  // Summed in 64 bits, because the header's length is 32 bits wide: a sum above 0xFFFFFFFF skips
  // the allocation and takes the same error path.
  const uint64_t total = static_cast<uint64_t>(old->ulTotalLength) + grow;
  StatusBlock alloc;
  ZukStatusClear(&alloc);
  auto* fresh = total <= 0xFFFFFFFFu ? static_cast<uint8_t*>(ASMemAlloc(&alloc, total)) : nullptr;
  if (fresh == nullptr) {
    // Supplies an error when no allocation was tried, so the caller does not get 0 with a
    // successful status.
    if (alloc.usGenRC == 0) ZukStatusSet(&alloc, ZUK_RC_ERROR, 8, ZUK_SPCRC(ZUK_COMP_STORAGE, 1), 0, 0);
    *status = alloc;
    LogText(c, status, __LINE__, "Error: Unable to Allocate NewHdr size= %d", static_cast<int>(total));
    if (ServiceTraceLevel(c) <= status->usGenRC) LogBytes(c, status, __LINE__, old, ZUK_MSG1_SIZE);
    return 0;
  }
  const auto* src = reinterpret_cast<const uint8_t*>(old);
  // The new layout is header, CSF1, reply SQLCA, queued SQLCAs, then all that followed before.
  // With two messages, part 1 grows and part 2 moves by 2 * ZUK_SQLCA_SIZE.
  constexpr size_t kFront = ZUK_MSG1_SIZE + ZUK_SQLMSG_REPLY_PART1;
  std::memcpy(fresh, src, kFront);
  MSG1* m = reinterpret_cast<MSG1*>(fresh);
  m->ulTotalLength = static_cast<uint32_t>(total);
  m->ulPart1Length += static_cast<uint32_t>(grow);

  uint8_t* at = fresh + kFront;
  const bool dumpTokens = ServiceTraceLevel(c) < 4 && (usTraceFilter & 0x80) != 0;
  for (AAQueueElement* e = head->first; e != Ring(head); e = e->next) {
    SQLCA* s = &AsElement(e)->sqlca;
    if (dumpTokens) {
      StatusBlock line;
      ZukStatusSet(&line, ZUK_RC_INFO, 128, static_cast<uint32_t>(s->sqlcode), 0, 0);
      LogBytes(c, &line, __LINE__, s->sqlerrmc, ZUK_SQLERRMC_SIZE);
    }
    // Encoding happens on the copy in the reply, so the element stays in host form for the log
    // below and for a later attempt. The message header is left in host form.
    std::memcpy(at, s, ZUK_SQLCA_SIZE);
    if (!VMEncode(status, at, VMK_SQLCA)) {
      StatusBlock line;
      ZukStatusSet(&line, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, static_cast<uint32_t>(s->sqlcode), 0, 0);
      LogText(c, &line, __LINE__, "Error: Unable to Encode Header SQLCAElement(X%08X)",
              static_cast<uint32_t>(s->sqlcode));
      LogBytes(c, &line, __LINE__, s, ZUK_SQLCA_SIZE);
      StatusBlock ignored;
      ASMemFree(&ignored, fresh);
      return 0;
    }
    at += ZUK_SQLCA_SIZE;
  }
  // ReplyShapeSound has made sure that the old total is at least kFront; otherwise this
  // subtraction would wrap.
  std::memcpy(at, src + kFront, old->ulTotalLength - kFront);
  m->ulPart2Offset += static_cast<uint32_t>(grow);

  // Only now, with all elements copied, may the list and the old reply go. Pointers the caller
  // kept into the old reply are invalid afterwards.
  ReleaseList(c);
  StatusBlock ignored;
  ASMemFree(&ignored, old);
  *reply = m;
  c->replySize = total;
  c->addedBytes = grow;
  return 1;
}

}  // namespace

extern "C" {

ZUK_API int AllocSQLMsg(StatusBlock* status, SqlMsgContext* context, uint16_t kind,
                        uint32_t number, const char* format, ...) {
  StatusBlock local;
  if (status == nullptr) {
    ZukStatusClear(&local);
    status = &local;
  }
  va_list ap;
  va_start(ap, format);
  int rc = 0;
  // No exception may leave through the C interface; catching here also lets va_end run.
  try {
    rc = vAllocSQLMsg(status, context, kind, number, format, ap);
  } catch (...) {
    rc = 0;
  }
  va_end(ap);
  return rc;
}

ZUK_API int CopySQLMsg(StatusBlock* status, SqlMsgContext* context, MSG1** reply,
                       uint32_t dropFlag) {
  if (status == nullptr || context == nullptr || context->replyState == nullptr) return 0;
  // Copy releases elements without testing this pointer.
  if (context->release == nullptr) return 0;
  return Copy(status, context, reply, dropFlag);
}

ZUK_API int DeleteSQLMsgs(StatusBlock* status, SqlMsgContext* context) {
  (void)status;
  if (context == nullptr || context->replyState == nullptr || context->release == nullptr) return 1;
  ReleaseList(context);
  return 1;
}

}  // extern "C"
