/* The operator commands of a data server: the task, user and query reports, a task's
   command handler, the trace level of a service-info entry, and the display and change of
   configuration values. Every report and message goes into a buffer of the caller; the sizes
   below bound the buffers whose size the caller does not pass. */
#ifndef ZUK_OPERATOR_H
#define ZUK_OPERATOR_H

#include "zuk_config.h"
#include "zuk_connection.h"
#include "zuk_tsa.h"

ZUK_BEGIN_DECLS

/* Buffers without a size argument. */
#define ZUK_OP_TRACE_BUFFER 256u    /* OpSetSIETraceLevel */
#define ZUK_OP_CONFIG_BUFFER 32768u /* OpConfigDisplay */
#define ZUK_OP_VALUE_TEXT 512u      /* OpSetSpecConfigValue's text, in and out */
#define ZUK_OP_VALUE_MAX 255u       /* the longest value it accepts */

/* Line sizes of the reports. */
#define ZUK_OP_TASK_LINE 100u
#define ZUK_OP_USER_LINE 148u
#define ZUK_OP_QUERY_LINE 100u

/* The operator program's command block, as OpConfigDisplay reads it. */
#define ZUK_OP_REQUEST_CODE 168u     /* 32-bit: 282 asks for the changed values only */
#define ZUK_OP_REQUEST_ORDINAL 1208u /* 32-bit: the ordinal to show, 0 for all */
#define ZUK_OP_CHANGED_ONLY 282u
#define ZUK_OP_REQUEST_SIZE 1212u

ZUK_API uint16_t OpTasksDisplay(StatusBlock* status, void* unused, TSA** tasks,
                                ConnectionAnchor** connections, const char* filter, void* unused2,
                                char* buffer, uint64_t size, uint64_t* needed);
ZUK_API uint16_t OpUsersDisplay(StatusBlock* status, void* unused, TSA** tasks,
                                ConnectionAnchor** connections, const char* filter, void* unused2,
                                char* buffer, uint64_t size, uint64_t* needed);
ZUK_API uint16_t OpQueriesDisplay(StatusBlock* status, void* unused, TSA** tasks,
                                  ConnectionAnchor** connections, const char* filter, void* unused2,
                                  char* buffer, uint64_t size, uint64_t* needed);
ZUK_API uint16_t OpCmd(StatusBlock* status, void* unused, TSA** tasks, const char* serviceName,
                       void* argument, void* buffer, uint64_t size, void* unused2,
                       uint64_t* needed);
ZUK_API uint16_t OpSetSIETraceLevel(void* unused, void* unused2, const char* serviceName,
                                    char* buffer, uint32_t level);
ZUK_API void OpConfigDisplay(StatusBlock* status, void* unused, ConfigRecord* record,
                             const void* request, char* buffer);
ZUK_API void OpSetSpecConfigValue(StatusBlock* status, void* unused, ConfigRecord* record,
                                  uint32_t ordinal, uint32_t reset, char* text);

ZUK_END_DECLS

#endif
