/* SQL error-message list and error tokens. A server program working on one request queues
   SQL messages (information, warnings, an error), each a complete SQLCA whose sqlcode holds a
   catalogue message number, and CopySQLMsg adds them to the reply behind its CSF1 and SQLCA.
   SetErrmc packs tokens into an sqlerrmc area (each token followed by a zero byte); SubErrmc
   puts tokens into the "%N$s" markers of a message template. */
#ifndef ZUK_SQLMSG_H
#define ZUK_SQLMSG_H

#include <stdarg.h>

#include "zuk_message.h"
#include "zuk_queue.h"

ZUK_BEGIN_DECLS

struct TSK;

#define ZUK_SQLERRMC_SIZE 70u
#define ZUK_SQLMSG_REPLY_PART1 224u /* part 1 of a reply: CSF1 and the reply's own SQLCA */
#define ZUK_SQLMSG_COLLECT 0x200u   /* context flag: the request collects SQL messages */

/* Kinds of AllocSQLMsg and their severity letters in sqlwarn[0]. */
#define ZUK_SQLMSG_INFO 1u    /* 'I' */
#define ZUK_SQLMSG_WARNING 2u /* 'W' */
#define ZUK_SQLMSG_ERROR 4u   /* 'E' */

/* One queued message. */
typedef struct SQLCAElement {
  AAQueueElement links; /* 0: on the request's message list */
  SQLCA sqlca;          /* 16: host form */
} SQLCAElement;

ZUK_STATIC_ASSERT(offsetof(SQLCAElement, sqlca) == 16, "SQLCA behind the queue links");
ZUK_STATIC_ASSERT(sizeof(SQLCAElement) == 152, "SQLCAElement is 152 bytes");

/* The storage routines of the calling server program: (status, argument, size) gives a
   block, (status, argument, block) takes it back. */
typedef void* (*ZukSqlMsgAlloc)(StatusBlock* status, void* argument, uint64_t size);
typedef void (*ZukSqlMsgRelease)(StatusBlock* status, void* argument, void* block);

/* The reply being built for the request. */
typedef struct SqlMsgReplyState {
  AAQueueHead* messageList; /* null until the first message is queued */
  SQLCA* replySqlca;        /* the reply's own SQLCA */
} SqlMsgReplyState;

/* The part of the calling program's request context that the message list reads and
   updates; a program keeps it in (or at the head of) its connection record. */
typedef struct SqlMsgContext {
  uint32_t flags;              /* ZUK_SQLMSG_COLLECT asks for message collection */
  uint32_t reserved;
  ZukSqlMsgAlloc allocate;
  ZukSqlMsgRelease release;
  void* argument;              /* first argument of both routines after the status */
  SqlMsgReplyState* replyState;
  uint64_t replySize;          /* the reply's buffer size; CopySQLMsg records the new one */
  uint64_t addedBytes;         /* bytes that CopySQLMsg added */
  struct TSK* task;            /* the task serving the request: log identity and level */
} SqlMsgContext;

ZUK_STATIC_ASSERT(offsetof(SqlMsgContext, allocate) == 8, "allocate routine at 8");
ZUK_STATIC_ASSERT(offsetof(SqlMsgContext, replyState) == 32, "reply state at 32");
ZUK_STATIC_ASSERT(offsetof(SqlMsgContext, task) == 56, "task element at 56");
ZUK_STATIC_ASSERT(sizeof(SqlMsgContext) == 64, "SqlMsgContext is 64 bytes");

/* Queues a message of a kind (1, 2 or 4) with its tokens formatted from the format, or, for
   any other kind, fills the reply's own SQLCA with them. An error drops queued information
   and warnings; a context without ZUK_SQLMSG_COLLECT keeps nothing. 1, or 0 when the context
   lacks its reply state or reply SQLCA, or storage runs out. */
ZUK_API int AllocSQLMsg(StatusBlock* status, SqlMsgContext* context, uint16_t kind,
                        uint32_t number, const char* format, ...);

/* Packs the tokens of the format ("%c", "%d", "%i", "%u", "%x", "%X", "%f", "%s"; any other
   "%" pair takes no argument) into the 70-byte area, each followed by a zero byte. The bytes
   used (also stored in *sqlerrml), 0 without tokens, or a negative value, sqlerrml unchanged,
   when a token did not fit. */
ZUK_API int SetErrmc(int16_t* sqlerrml, char* sqlerrmc, const char* format, ...);
ZUK_API int vSetErrmc(int16_t* sqlerrml, char* sqlerrmc, const char* format, va_list args);

/* Appends the template to the output text with each "%N$s" (N one or two digits) replaced by
   token N of the sqlerrmc area; a marker without its token stays as text. The area length
   is clamped to the 70 bytes an sqlerrmc holds. The output must have room for its text, the
   template and 70 bytes per marker. The number of substitutions, or that number less the
   number of tokens when tokens were left over. */
ZUK_API int SubErrmc(int16_t length, const char* tokens, const char* templ, char* output);

/* The system's own bounded form: tokens from an area of tokenLength bytes (not clamped), and
   an output area of outputSize bytes holding a NUL-terminated text to which the result is
   appended; nothing is written past the area and the text stays NUL-terminated. */
ZUK_API int ZukSubErrmcBounded(int32_t tokenLength, const char* tokens, const char* templ,
                               char* output, uint64_t outputSize);

/* The token length of an SQLCA as much of it as the 70 stored bytes hold. */
static inline int16_t ZukSqlcaTokenLength(const SQLCA* sqlca) {
  return sqlca->sqlerrml < 0 ? 0
         : sqlca->sqlerrml > (int16_t)ZUK_SQLERRMC_SIZE ? (int16_t)ZUK_SQLERRMC_SIZE
                                                        : sqlca->sqlerrml;
}

/* Adds the queued messages to the reply: part 1 (exactly 224 bytes) grows by 136 bytes per
   message, each an SQLCA in network form, and part 2 follows unchanged. With the drop flag
   set, information and warnings are dropped first. The old reply is freed and the new one
   stored; the list is released. 1, or 0 with the reply unchanged. */
ZUK_API int CopySQLMsg(StatusBlock* status, SqlMsgContext* context, MSG1** reply,
                       uint32_t dropFlag);

/* Releases every queued message, last first, then the list head; 1. */
ZUK_API int DeleteSQLMsgs(StatusBlock* status, SqlMsgContext* context);

ZUK_END_DECLS

#endif
