/* Message API: MSG1 messages built, sent and received over the transport API. Allocation and
   release, one-shot notifications and request/reply exchanges with a service named by its
   address, sends on an open session (plain, extended, pre-built) and receives on one session or
   on any session of a service. On stream transports (TCP) a message that arrives in pieces is
   reassembled here; on buffered sessions (0x100) several messages travel in one transport block,
   packed on sending and unpacked on receiving. Every header that arrives is decoded and checked
   against the bytes really received before any part of it is read. */
#ifndef ZUK_MSGAPI_H
#define ZUK_MSGAPI_H

#include "zuk_message.h"
#include "zuk_storage.h"

ZUK_BEGIN_DECLS

/* ---- Reasons of component 0x66 (usGenRC 12, usFlags 1, ulData 0 unless told) --------------
   A refused argument: ZUK_VM_REFUSED(n), whose meaning depends on the routine:
            0x660002          0x660003          0x660004          0x660005    0x660006     0x660007
   VMNotify part 2 length    part 2 data       target
   VMTransact length         buffer            target
   VMPut    part 2 length    part 2 data       target
   VMExtPut service unknown  session unknown   target                        no extended
                                                                             word
   VMMsgPut length           message
   VMGet,   no service or    no session var.   no buffer length  no message  no message   no kind
   VMGetAny service unknown  or unknown        or below 260      variable    length var.  variable
   ZUK_VM_NO_BUFFER: no receive buffer could be allocated, or the caller's could not be
   replaced (it comes from no pool); ulData[0] the bytes needed. */
#define ZUK_VM_REFUSED(n) (0x00660000u | (uint32_t)(n))
#define ZUK_VM_NO_BUFFER 0x00660009u
/* A stream message that stopped arriving before its total (a receive that got nothing within
   its wait, a closed session or another event in the middle of a message), usGenRC 8:
   ulData[0] the bytes received, ulData[1] the bytes expected. The session's stream is then
   out of step; close it. */
#define ZUK_VM_INCOMPLETE 0x0066000Eu
/* A header whose total length is above the configured maximum: ulData[0] the total,
   ulData[1] the maximum. */
#define ZUK_VM_TOO_LONG 0x0066000Fu
/* The transport handed more bytes than were asked for: ulData[0] received, ulData[1] asked. */
#define ZUK_VM_OVERRUN 0x00660010u
/* The 4-byte probe of a buffered service took data instead of leaving it: the module broke the
   probe contract and those bytes are lost. */
#define ZUK_VM_PROBE_TOOK_DATA 0x00660011u
/* ZUK_VM_BAD_LENGTHS (zuk_message.h) refuses a received header whose total is below 260 or not
   260 + part 1 length + part 2 length, whose part 2 offset is not 260 + part 1 length, whose
   part 1 offset is not 260 (except an extended message of type 2: class 128, request 2), or
   whose message does not lie inside the bytes received; ulData the header word's offset and
   its value. */

/* ---- Put modes and event kinds ------------------------------------------------------------ */

#define ZUK_VM_PUT_FLUSH 8u /* buffered sessions: send what is buffered, with this data */
/* Kinds that VMGetAny adds on stream services: raw text instead of a message. */
#define ZUK_EV_RAW_GET 9u   /* begins "GET" or "HTTP" */
#define ZUK_EV_RAW_POST 10u /* begins "POST" */

/* Received headers with a larger total are refused (ZUK_VM_TOO_LONG). */
#define ZUK_VM_MAX_MESSAGE_DEFAULT (64u << 20)
/* A follow-up receive in the middle of a stream message waits the caller's wait time, at least
   this long (and ZUK_VM_FOLLOW_UP_DEFAULT when the caller gives none), so that a slow link does
   not cut a message that is still arriving; kind 64 repeats it with ZUK_VM_FOLLOW_UP_DEFAULT. */
#define ZUK_VM_FOLLOW_UP_LEAST 1000u
#define ZUK_VM_FOLLOW_UP_DEFAULT 5000u

/* ---- Allocation ----------------------------------------------------------------------------
   A message of 260 + part 1 + part 2 bytes: header zeroed, total length, "MSG1", put mode 4,
   part offsets 260 and 260 + part 1 length, both lengths, version 14. Null with the storage
   status when no storage is left or the total does not fit 32 bits. */
ZUK_API MSG1* VMAlloc(StatusBlock* status, uint64_t part1Length, uint64_t part2Length);
ZUK_API MSG1* VMPoolAlloc(StatusBlock* status, PoolHeader* pool, uint64_t part1Length,
                          uint64_t part2Length);
ZUK_API int VMPoolFree(StatusBlock* status, PoolHeader* pool, void* message);
/* Returns a message to the control pool (VNFree is the same routine). */
ZUK_API int VMFree(StatusBlock* status, void* message);
ZUK_API int VNFree(StatusBlock* status, void* message);
/* The largest total length a received header may carry; 0 restores the default. Returns the
   setting in force before the call. */
ZUK_API uint64_t VMSetMaxMessage(uint64_t bytes);

/* ---- One-shot exchanges with a service named by its address --------------------------------
   Each registers a client-only service under the target address, opens a session to it, sends
   one class-64 message and closes and deregisters again, whatever the outcome; cleaning up
   never hides the first failure. */

/* One-way message; part 2 is translated to EBCDIC unless the request code is -1; part 1 goes
   when given and not empty. 1 when it was sent. */
ZUK_API int VMNotify(StatusBlock* status, uint64_t* part2Length, const void* part2,
                     uint64_t* part1Length, const void* part1, const char* target,
                     const char* secondName, int32_t requestCode, uint32_t origin0,
                     uint32_t origin1, uint32_t origin2, uint32_t origin3);
/* Request and reply: the buffer (translated to EBCDIC) goes as part 2; the reply's part 2,
   translated back, replaces the buffer: zeroed over the length, then at most the length
   copied. A reply other than data fails with its kind in ulData[1] (kind 1: none within the
   wait). waitMs null: no limit. */
ZUK_API int VMTransact(StatusBlock* status, uint64_t* length, void* buffer, const char* target,
                       uint32_t origin0, uint32_t origin1, uint32_t origin2, uint32_t origin3,
                       const uint32_t* waitMs, uint64_t receiveWord);

/* ---- Sends on an open session ------------------------------------------------------------
   On a session whose service or own options hold 0x100 sends go through the session's send
   buffer: put mode ZUK_VM_PUT_FLUSH sends what it holds with the data; other modes add the
   data while it fits below the buffer size and otherwise send the held bytes first. VCClose
   sends what is left. Unbuffered: put mode 0 or 2 sends with VCPut1, others with VCPut. */

/* A class-64 message with the given parts (part 2 untranslated), names, request code, put mode
   and origin words; its header encoded. */
ZUK_API int VMPut(StatusBlock* status, uint64_t* service, uint64_t* session, uint64_t* part2Length,
                  const void* part2, uint64_t* part1Length, const void* part1, const char* target,
                  const char* secondName, int32_t requestCode, uint32_t putMode, uint32_t origin0,
                  uint32_t origin1, uint32_t origin2, uint32_t origin3);
/* A header-only class-128 message of the extended type on a session with an extended-message
   word; types 1, 4 and 16 send nothing, 128 clears the word's 32-bit half first, 2 carries
   *value in the part 1 offset word. origin null: the caller's GTID. */
ZUK_API int VMExtPut(StatusBlock* status, uint64_t* service, uint64_t* session, const char* target,
                     const char* secondName, uint32_t extendedType, uint32_t unused,
                     const uint32_t* value, const uint32_t* origin);
/* A message the caller built and encoded; flush nonzero: put mode 8, else 1. */
ZUK_API int VMMsgPut(StatusBlock* status, uint64_t* service, uint64_t* session, uint64_t* length,
                     const void* message, uint16_t flush);

/* ---- Receives ------------------------------------------------------------------------------
   *message is the receive buffer of *bufferLength bytes (from VMAlloc or VMPoolAlloc); null
   makes one. A stream message larger than the buffer replaces it by one from the same pool
   (the old one is freed there); VMGetAny also stores the new length. On a message transport
   a message larger than the buffer stays queued: result 0, clean status, *messageLength the
   size needed. The kind: 1 nothing (within the wait, or the receive word was posted), 2 a new
   connection (VCAccept), 8 a message of *messageLength bytes, decoded to host form (its
   parts untranslated), 16 the session closed, 32/64/128 transport events; VMGetAny adds 9
   and 10 (raw text of *messageLength bytes). */
ZUK_API int VMGet(StatusBlock* status, uint64_t* service, uint64_t* session, uint64_t* bufferLength,
                  MSG1** message, uint64_t* messageLength, uint64_t* kind, const uint32_t* waitMs,
                  uint64_t receiveWord);
/* session: out, the session of the event. */
ZUK_API int VMGetAny(StatusBlock* status, uint64_t* service, uint64_t* session,
                     uint64_t* bufferLength, MSG1** message, uint64_t* messageLength,
                     uint64_t* kind, const uint32_t* waitMs, uint64_t receiveWord);

ZUK_END_DECLS

#endif
