/* Log calls and the log gate. Every call site outside the foundation tests the gate before it
   calls VHPutLog or VHSysEvent: a line of severity S with flags F is logged only when
   S >= usTraceLevel and (F & usTraceFilter) != 0. Undeliverable lines go to standard error. */
#ifndef ZUK_LOG_H
#define ZUK_LOG_H

#include "zuk_platform.h"

ZUK_BEGIN_DECLS

struct TSK;

extern ZUK_API uint16_t usTraceLevel;  /* 20 until the configuration sets it */
extern ZUK_API uint16_t usTraceFilter; /* 0x7FFF */
extern ZUK_API uint64_t hInitPH;       /* service handle of the log connection */
extern ZUK_API uint64_t hLogPH;        /* session handle of the log connection */

/* The log record: a 252-byte header, then the data (packed: 252 is no multiple of 8).
   Integers in the sender's native order, except the clock value (big-endian). Text fields
   are NUL-terminated only when shorter than the field. */
typedef struct LOGM {
  char eye[4];           /* 0: "LOGM" text event, "EVTM" event record, zero for log lines */
  uint32_t reserved4;    /* 4 */
  uint64_t node;         /* 8: GTID process id */
  uint64_t task;         /* 16: GTID thread id */
  uint16_t usGenRC;      /* 24 */
  uint16_t usFlags;      /* 26 */
  uint32_t SpcRC;        /* 28: reason code; the message number of an event */
  uint32_t ulData[2];    /* 32: detail words; an event's first is its parameter length */
  uint32_t line;         /* 40 */
  char file[64];         /* 44 */
  char function[64];     /* 108 */
  char timeText[28];     /* 172: "use tSysClock" */
  uint8_t clock[8];      /* 200: TOD clock, big-endian */
  uint8_t reserved208[8];/* 208 */
  char eventId[12];      /* 216 */
  uint32_t sendOption1;  /* 228 */
  uint64_t sendOption2;  /* 232 */
  uint32_t parmCount;    /* 240 */
  uint32_t dataForm;     /* 244: 0 text, 1 binary, other: binary in the host code */
  uint32_t dataLength;   /* 248 */
} __attribute__((packed)) LOGM;

ZUK_STATIC_ASSERT(sizeof(LOGM) == 252, "LOGM header is 252 bytes");
ZUK_STATIC_ASSERT(offsetof(LOGM, usFlags) == 26, "LOGM flags at 26");
ZUK_STATIC_ASSERT(offsetof(LOGM, SpcRC) == 28, "LOGM SpcRC at 28");
ZUK_STATIC_ASSERT(offsetof(LOGM, ulData) == 32, "LOGM detail words at 32");
ZUK_STATIC_ASSERT(offsetof(LOGM, file) == 44, "LOGM file at 44");
ZUK_STATIC_ASSERT(offsetof(LOGM, function) == 108, "LOGM function at 108");
ZUK_STATIC_ASSERT(offsetof(LOGM, clock) == 200, "LOGM clock at 200");
ZUK_STATIC_ASSERT(offsetof(LOGM, eventId) == 216, "LOGM event id at 216");
ZUK_STATIC_ASSERT(offsetof(LOGM, sendOption1) == 228, "LOGM send option 1 at 228");
ZUK_STATIC_ASSERT(offsetof(LOGM, sendOption2) == 232, "LOGM send option 2 at 232");
ZUK_STATIC_ASSERT(offsetof(LOGM, dataLength) == 248, "LOGM data length at 248");
#define ZUK_LOGM_HEADER 252u

/* Data forms (LOGM.dataForm). */
#define ZUK_LOGM_FORM_TEXT 0u
#define ZUK_LOGM_FORM_BINARY 1u /* any other value: binary whose characters are EBCDIC */

/* The log task's "LOG " block in control-table slot 5: the log calls read only the log buffer
   size B, the 64-bit word at this offset. Binary and event data are cut to B/2 bytes when the
   flags hold both 0x8000 and 0x4000, to B/64 otherwise, and to 256 bytes without the block. */
#define ZUK_LOG_BLOCK_BUFFER_SIZE 48u
#define ZUK_LOG_DATA_CAP_NO_TASK 256u
/* Empties a control-table slot that held a "LOG " block and returns once no log call reads
   that block any more: the log task frees the block only after this. */
ZUK_API void ZukRetireLogBlock(uint64_t* slot);

/* Console options of an event: "SENDOPTS", then the two option words' addresses. */
typedef struct SENDOPTS {
  char eye[8];
  uint32_t* option1;
  uint64_t* option2;
} SENDOPTS;

ZUK_STATIC_ASSERT(sizeof(SENDOPTS) == 24, "SENDOPTS is three words");

/* SpcRC of a plain trace line that does not update the task's last status. */
#define ZUK_SPCRC_TRACE 0xFFFFFFFEu

/* The log connection to the log task at the address (the driver's "lcl/CLILOG"): a
   client-only service and one session, announced with a class-16 message. userWord is handed
   to VCOpen as the session's message size. 1 with both handles stored; 0 with both 0. */
ZUK_API int VHOpenLog(const char* address, uint64_t* userWord, uint64_t* service,
                      uint64_t* session);
/* Sends the class-32 close message, closes the session and deregisters the service. Both
   handles are 0 afterwards, whatever happened; 1 when the close message was delivered. */
ZUK_API int VHCloseLog(uint64_t* service, uint64_t* session);

/* length 0: the text is copied unchanged; otherwise it is a printf format and the length caps
   the data. */
ZUK_API int VHPutLog(const char* function, const char* file, uint32_t line, StatusBlock* status,
                     GTID* gtid, uint64_t* service, uint64_t* session, uint32_t length,
                     const char* text, ...) __attribute__((format(printf, 9, 10)));
ZUK_API int VHPutBinLog(const char* function, const char* file, uint32_t line,
                        StatusBlock* status, GTID* gtid, uint64_t* service, uint64_t* session,
                        uint32_t length, const void* data, uint32_t form);
ZUK_API uint16_t VHSysEvent(StatusBlock* status, struct TSK* task, const char* function,
                            const char* file, uint32_t line, const char* eventId,
                            void* sendOpts, const char* format, ...);
ZUK_API int VHEvtConsole(StatusBlock* status, const void* parms, int16_t parmLength,
                         void* sendOpts);
ZUK_API int VHConsole(StatusBlock* status, const char* text);
ZUK_API int VHConsole2(StatusBlock* status, const char* text, uint32_t* option1,
                       uint64_t* option2);
/* The system log: the text as console lines, split at each two-character sequence backslash
   and n; the text itself is only read. 1, also for a null text. */
ZUK_API int VHSysLog(StatusBlock* status, const char* text);

/* Console writers print to stdout in server programs; a process whose stdout belongs to an
   application (the driver's) switches them to stderr. */
ZUK_API void ZukConsoleToStderr(int on);
/* 1 when the console writers print to stderr (inside the driver's process), else 0. */
ZUK_API int ZukConsoleIsStderr(void);

/* The task-level gate of the server facilities and the change-data protocol: a record of
   that severity and flags passes when the severity is at least the trace level of the task's
   ServiceDefinition and the flags share a bit with usTraceFilter. A task without a
   definition (or no task) passes nothing. */
ZUK_API int ZukTaskGate(const struct TSK* task, uint16_t severity, uint16_t flags);

/* The log gate. */
static inline int ZukLogGate(uint16_t severity, uint16_t flags) {
  return severity >= usTraceLevel && (flags & usTraceFilter) != 0;
}

/* A gated text line from a call site: the status gives severity and flags. */
#define ZUK_LOG(status, member, ...)                                                      \
  do {                                                                                    \
    StatusBlock* zuk_st_ = (status);                                                      \
    if (ZukLogGate(zuk_st_->usGenRC, zuk_st_->usFlags)) {                                 \
      StatusBlock zuk_ig_;                                                                \
      GTID zuk_g_;                                                                        \
      VHCurrentGTID(&zuk_ig_, &zuk_g_);                                                   \
      VHPutLog(__func__, (member), __LINE__, zuk_st_, &zuk_g_, &hInitPH, &hLogPH, 4096u,  \
               __VA_ARGS__);                                                              \
    }                                                                                     \
  } while (0)

ZUK_END_DECLS

#endif
