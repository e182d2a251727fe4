/* Controller messages: the services through which a server program's tasks talk to the
   process's controller service and to operators, and add a service-info entry to a
   configuration record at run time. */
#ifndef ZUK_CONTROLLER_H
#define ZUK_CONTROLLER_H

#include "zuk_sie.h"
#include "zuk_status.h"

ZUK_BEGIN_DECLS

struct TSK;
struct ConfigRecord;

/* The controller's class number (ServiceDefinition.classNumber, the first number of an SIE). */
#define ZUK_CONTROLLER_CLASS 0u
/* The controller exchange: a text of at most 4095 characters in a 4096-byte buffer. */
#define ZUK_CONTROLLER_BUFFER 4096u
/* The wait for the controller's answer when the task has no service definition. */
#define ZUK_CONTROLLER_DEFAULT_WAIT_MS 30000u
/* Part 2 of an administrative notification: "ADMINMSG" and a zero byte, in EBCDIC. */
#define ZUK_ADMINMSG_LENGTH 9u

/* Copies the entry into the first free entry (first number 999, second number 0) of the
   record's entries in use; 1. 0 when the record has no entries or none is free (the record is
   unchanged). The status is not touched. */
ZUK_API int VHAddSIE(StatusBlock* status, struct ConfigRecord* record, const SIE* entry);

/* Sends the text (at most 4095 characters) to the controller service, the first service
   definition of class 0 on the configuration anchor's list, and waits for its answer; the
   result of the exchange, or 0 when no controller service is defined. */
ZUK_API int VHSndControllerMessage(StatusBlock* status, struct TSK* task, const char* text);

/* A one-way administrative notification to the target (at most 63 characters): part 2
   "ADMINMSG", part 1 the data. Always 1; the status shows what the send gave. */
ZUK_API int VHSndCSMessage(StatusBlock* status, uint64_t unused, const char* target,
                           struct TSK* task, const void* data, uint64_t length);

ZUK_END_DECLS

#endif
