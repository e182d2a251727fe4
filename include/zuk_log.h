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

/* SpcRC of a plain trace line that does not update the task's last status. */
#define ZUK_SPCRC_TRACE 0xFFFFFFFEu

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

/* Console writers print to stdout in server programs; a process whose stdout belongs to an
   application (the driver's) switches them to stderr. */
ZUK_API void ZukConsoleToStderr(int on);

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
