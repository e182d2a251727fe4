/* The change-data publishing protocol: the process's anchor ("CDCCOMMS" in control-table
   slot 46), the link, session and conversation control blocks addressed by slot numbers, and
   the capture parameters in a capture service's parameter area. Every function takes the
   caller's status block and task element first and returns 1 for success and 0 (or null) for
   failure, the reason in the status block. */
#ifndef ZUK_CDC_H
#define ZUK_CDC_H

#include "zuk_dp.h"
#include "zuk_servicedef.h"
#include "zuk_storage.h"

ZUK_BEGIN_DECLS

struct TSK;

#define CDC_NO_SLOT 0xFFFFFFFFu
#define CDC_NO_HANDLE 0xFFFFFFFFull
#define CDC_CAPABILITIES 25u
#define CDC_CAPABILITY_VALUE 81u
#define CDC_MAX_SLOTS 65535u     /* slots travel in 16 bits */
#define CDC_HOST_TEXT 135u       /* 134 characters and a terminator */
#define CDC_LINK_NAME 64u
#define CDC_STATE_CLOSED 11u     /* a state of 11 or more: closed, free to be scanned away */
#define CDC_LEVEL_WORD 0x00006620E31C1900ull

/* A capture service's view of its ServiceDefinition parameter area. */
typedef struct CaptureParameters {
  uint32_t replicationMode;   /* 0 */
  uint32_t heartbeatMs;       /* 4: heartbeat interval in milliseconds */
  uint32_t invalidDataMode;   /* 8 */
  uint32_t invalidDataLimit;  /* 12 */
  uint32_t coalescingSize;    /* 16: bytes of each link direction's coalescing buffer */
  char timeZone[81];          /* 20: NUL-terminated */
} CaptureParameters;
ZUK_STATIC_ASSERT(offsetof(CaptureParameters, heartbeatMs) == 4, "heartbeat");
ZUK_STATIC_ASSERT(offsetof(CaptureParameters, invalidDataLimit) == 12, "invalid data limit");
ZUK_STATIC_ASSERT(offsetof(CaptureParameters, coalescingSize) == 16, "coalescing size");
ZUK_STATIC_ASSERT(offsetof(CaptureParameters, timeZone) == 20, "time zone");
ZUK_STATIC_ASSERT(sizeof(CaptureParameters) <= ZUK_SERVICE_PARAMETERS_SIZE, "fits the area");

static inline CaptureParameters* ZukCaptureParameters(ServiceDefinition* def) {
  return def ? (CaptureParameters*)(void*)def->parameters : (CaptureParameters*)0;
}

/* One entry of the capability table: a constant name (null for an empty entry) and the value. */
typedef struct CdcCapability {
  const char* name;
  char value[CDC_CAPABILITY_VALUE];
} CdcCapability;
ZUK_STATIC_ASSERT(sizeof(CdcCapability) == 96, "CdcCapability");

/* An identifier map: the last identifier handed out and one bit per identifier. */
typedef struct CdcIdMap {
  uint32_t last;
  uint8_t bits[8192];
} CdcIdMap;

struct CdcLink;
struct CdcSession;
struct CdcConversation;

/* "CDCCOMMS": the anchor. */
typedef struct CdcAnchor {
  char eyeCatcher[8];
  PoolHeader* pool;                     /* 8: the control pool */
  uint64_t linkTableLock;               /* 16 */
  struct CdcLink** linkTable;           /* 24 */
  uint32_t linkSlotCount;               /* 32 */
  uint32_t pad36;
  uint64_t sessionTableLock;            /* 40 */
  struct CdcSession** sessionTable;     /* 48 */
  uint32_t sessionSlotCount;            /* 56 */
  uint32_t pad60;
  uint64_t conversationTableLock;       /* 64 */
  struct CdcConversation** conversationTable; /* 72 */
  uint32_t conversationSlotCount;       /* 80 */
  char computerName[32];                /* 84: not terminated when 32 long */
  char hostName[128];                   /* 116: always terminated */
  uint32_t pad244;
  DPContext* payloadContext;            /* 248 */
  uint8_t* controllerParameters;        /* 256: the "ZUKCNTL" parameter area, or null */
  uint64_t level;                       /* 264 */
  CdcCapability capability[CDC_CAPABILITIES]; /* 272 */
  DPAllocator payloadAllocator;         /* 2672 */
} CdcAnchor;
ZUK_STATIC_ASSERT(offsetof(CdcAnchor, pool) == 8, "anchor pool");
ZUK_STATIC_ASSERT(offsetof(CdcAnchor, computerName) == 84, "computer name");
ZUK_STATIC_ASSERT(offsetof(CdcAnchor, hostName) == 116, "host name");
ZUK_STATIC_ASSERT(offsetof(CdcAnchor, level) == 264, "level word");
ZUK_STATIC_ASSERT(offsetof(CdcAnchor, capability) == 272, "capabilities");
ZUK_STATIC_ASSERT(sizeof(CdcAnchor) == 2696, "CdcAnchor");

/* The controller's code pages, read from its parameter area (null reads as 0). */
static inline uint32_t ZukCdcControllerWord(const uint8_t* area, uint32_t offset) {
  uint32_t v = 0;
  if (area) __builtin_memcpy(&v, area + offset, sizeof v);
  return v;
}

/* One direction of a link: 0 "CxI", 1 "CxO". */
typedef struct CdcLinkDirection {
  uint32_t state;                 /* 0: 3 at creation */
  uint32_t pad4;
  uint64_t session;               /* 8: transport session; 0xFFFFFFFF at creation */
  uint8_t* frameBuffer;           /* 16 */
  uint32_t frameBufferLength;     /* 24 */
  uint32_t sequence;              /* 28 */
  uint64_t messagesSent;          /* 32 */
  uint64_t sendCalls;             /* 40 */
  uint64_t bytesSent;             /* 48 */
  uint64_t messagesCoalesced;     /* 56 */
  uint64_t bytesCoalesced;        /* 64 */
  uint64_t messagesReceived;      /* 72 */
  uint64_t bytesReceived;         /* 80 */
  uint8_t* coalescingBuffer;      /* 88 */
  uint32_t coalescingSize;        /* 96: 0 never coalesces */
  uint32_t coalescingUsed;        /* 100 */
  uint32_t coalescedCount;        /* 104 */
  uint32_t reserved[2];           /* 108 */
  uint32_t bytesAlreadySent;      /* 116 */
} CdcLinkDirection;
ZUK_STATIC_ASSERT(offsetof(CdcLinkDirection, coalescingBuffer) == 88, "coalescing buffer");
ZUK_STATIC_ASSERT(sizeof(CdcLinkDirection) == 120, "CdcLinkDirection");

/* "CDCLINK_": one transport connection with its two directions. */
typedef struct CdcLink {
  char eyeCatcher[8];
  uint32_t state;                 /* 8: 2 at creation */
  uint16_t peerLinkWord;          /* 12 */
  uint16_t pad14;
  uint32_t conversationCount;     /* 16 */
  uint32_t sessionSlot;           /* 20 */
  uint32_t peerValue[3];          /* 24: peer's link slot, link word, link identifier */
  char name[CDC_LINK_NAME];       /* 36 */
  uint16_t localPort;             /* 100 */
  uint16_t pad102;
  uint32_t linkType;              /* 104: 4 control, 16 data, 6 passive */
  uint32_t linkId;                /* 108 */
  uint64_t service;               /* 112: transport service; 0xFFFFFFFF for none */
  uint32_t subId;                 /* 120 */
  uint32_t pad124;
  uint8_t* pendingMessage;        /* 128 */
  uint32_t pendingLength;         /* 136 */
  uint32_t pendingMessageId;      /* 140 */
  uint16_t pendingCoalesced;      /* 144 */
  uint16_t pad146[3];
  CdcLinkDirection direction[2];  /* 152 */
  uint32_t sessionWord;           /* 392 */
  uint32_t secondLinkId;          /* 396: drawn by the passive session start */
  uint8_t closeTime[8];           /* 400 */
} CdcLink;
ZUK_STATIC_ASSERT(offsetof(CdcLink, state) == 8, "link state");
ZUK_STATIC_ASSERT(offsetof(CdcLink, direction) == 152, "link directions");
ZUK_STATIC_ASSERT(sizeof(CdcLink) == 408, "CdcLink");

/* "CDCSESS_": the relation with one apply target at one address. */
typedef struct CdcSession {
  char eyeCatcher[8];
  uint32_t state;                 /* 8: 3 at creation */
  uint32_t ownerValue;            /* 12 */
  uint32_t linkSlot;              /* 16 */
  uint8_t creationTime[8];        /* 20 */
  char remoteHost[CDC_HOST_TEXT]; /* 28 */
  uint8_t pad163;
  uint16_t remotePort;            /* 164 */
  char remoteHostCopy[CDC_HOST_TEXT]; /* 166 */
  uint8_t pad301[3];
  uint64_t signalWord;            /* 304 */
  uint64_t waitEvent;             /* 312: a semaphore, created not posted */
  uint64_t heartbeatWord;         /* 320 */
  uint16_t creationFlag;          /* 328 */
  uint16_t pad330;
  uint32_t sessionWord;           /* 332 */
  uint32_t linkCount;             /* 336 */
  uint32_t linkWord;              /* 340 */
  uint32_t peerSessionSlot;       /* 344 */
  uint32_t peerSessionWord;       /* 348 */
  uint32_t closedFlag;            /* 352 */
  uint32_t openState;             /* 356 */
  uint32_t openStateCount;        /* 360 */
  uint8_t activityTime[8];        /* 364 */
  uint8_t peerDescription[52];    /* 372 */
} CdcSession;
ZUK_STATIC_ASSERT(offsetof(CdcSession, state) == 8, "session state");
ZUK_STATIC_ASSERT(offsetof(CdcSession, waitEvent) == 312, "wait event");
ZUK_STATIC_ASSERT(sizeof(CdcSession) == 424, "CdcSession");

/* "CDCCONV_": a named exchange over a control link and a data link. */
typedef struct CdcConversation {
  char eyeCatcher[8];
  uint32_t state;                 /* 8: 3 at creation */
  uint32_t ownerValue;            /* 12 */
  uint32_t controlLinkSlot;       /* 16 */
  uint32_t dataLinkSlot;          /* 20 */
  uint32_t sessionSlot;           /* 24 */
  uint8_t creationTime[8];        /* 28 */
  uint32_t peerConversationNumber;/* 36 */
  uint32_t conversationId;        /* 40 */
  uint32_t acceptedFlag;          /* 44 */
  uint64_t service;               /* 48: transport service of an accepted conversation */
  uint64_t session;               /* 56: its transport session */
  uint32_t subId;                 /* 64 */
  uint32_t conversationWord;      /* 68 */
  uint32_t kind;                  /* 72: 1 control, 3 data */
  uint32_t linkWord;              /* 76 */
  uint32_t sessionWord;           /* 80 */
  uint32_t openWord;              /* 84 */
  uint32_t peerConversationSlot;  /* 88 */
  uint32_t peerConversationWord;  /* 92 */
  uint8_t controlMarker;          /* 96 */
  uint8_t pad97[7];
} CdcConversation;
ZUK_STATIC_ASSERT(offsetof(CdcConversation, state) == 8, "conversation state");
ZUK_STATIC_ASSERT(offsetof(CdcConversation, service) == 48, "conversation service");
ZUK_STATIC_ASSERT(sizeof(CdcConversation) == 104, "CdcConversation");

/* The anchor, created on first use; null when it cannot be. */
ZUK_API CdcAnchor* VNGetAnchor(StatusBlock* status, struct TSK* task);

/* Lookups: a slot of 0xFFFFFFFF or beyond the table finds nothing. */
ZUK_API CdcLink* VNGetLinkCBBySlot(StatusBlock* status, struct TSK* task, uint32_t slot);
ZUK_API CdcSession* VNGetSessCBBySlot(StatusBlock* status, struct TSK* task, uint32_t slot);
ZUK_API CdcLink* VNGetLinkCBBySocket(StatusBlock* status, struct TSK* task, uint64_t service,
                                     uint64_t session, uint32_t* slot);
ZUK_API CdcLink* VNGetLinkCBBySess(StatusBlock* status, struct TSK* task, uint32_t sessionSlot,
                                   uint32_t* slot);
ZUK_API int VNGetLinkCOAndNextSeq(StatusBlock* status, struct TSK* task, uint64_t service,
                                  uint64_t session, uint64_t* outSession, uint32_t* sequence);
ZUK_API int VNGetSessHeartBeatInfo(StatusBlock* status, struct TSK* task, uint32_t slot,
                                   uint64_t** waitEvent, uint64_t** heartbeatWord);
ZUK_API int VNScanAndFree(StatusBlock* status, struct TSK* task);

/* Finishes what a send on the conversation's link direction left unfinished because the
   transport would block: the rest of the coalesced frame, then the pending message. 1 when
   everything went out. */
ZUK_API int VNV5ReSend(StatusBlock* status, struct TSK* task, uint16_t code, uint32_t convSlot,
                       uint32_t callerValue);

/* ---- Connection set-up, receiving and tear-down ------------------------------------------
   Calling order of the active side: VNOpenCntl, VNCConvOpen, VNOpenData,
   VNSend_Expand_Link_1, VNV5GetAny until the expansion answer and both data-link start
   answers are in, VNDLinkOpen (direction code 4), VNDConvOpen; VNCloseConns at the end.
   Addresses are "protocol/host/port"; slots of 0xFFFFFFFF name nothing. */

/* The slot of the open session of that owner and address (host and port equal); sessions of
   that owner in state 11 are freed on the way. */
ZUK_API int VNGetSessSlotByURL(StatusBlock* status, struct TSK* task, uint32_t* result,
                               uint32_t owner, const char* address);
/* mode 1: the full hand-shake of the control link; mode 0: a bare connection (a further one
   for a session already connected). */
ZUK_API int VNOpenCntl(StatusBlock* status, struct TSK* task, uint32_t portQuery,
                       const char* address, const char* tag, uint32_t* sessionSlot,
                       uint32_t* linkSlot, uint32_t subId, uint16_t mode, uint32_t* bytes);
ZUK_API int VNOpenData(StatusBlock* status, struct TSK* task, uint32_t unused1, uint32_t unused2,
                       const char* address, const char* tag, uint32_t subId,
                       uint32_t sessionSlot, uint32_t* dataLinkSlot, uint16_t option);
/* record: a record of the caller whose text at offset 80 is the event tag, or null. */
ZUK_API int VNSend_Expand_Link_1(StatusBlock* status, struct TSK* task, const void* record,
                                 uint32_t unused, uint32_t sessionSlot, uint32_t dataLinkSlot,
                                 const char* name, uint32_t callerValue, uint32_t* bytes);
ZUK_API int VNDLinkOpen(StatusBlock* status, struct TSK* task, uint32_t unused1,
                        uint32_t linkSlot, uint16_t code, uint32_t unused2, uint32_t* bytes);
ZUK_API int VNCConvOpen(StatusBlock* status, struct TSK* task, uint32_t* convSlot,
                        uint32_t sessionSlot, const char* name, uint32_t subId, uint32_t* bytes);
ZUK_API int VNDConvOpen(StatusBlock* status, struct TSK* task, uint32_t* convSlot,
                        uint32_t dataLinkSlot, const char* name, uint32_t subId);
ZUK_API int VNCloseData(StatusBlock* status, struct TSK* task, uint32_t callerValue,
                        uint32_t sessionSlot, uint32_t unused, uint32_t dataConvSlot,
                        uint32_t dataLinkSlot, uint32_t* bytes);
ZUK_API int VNCloseConns(StatusBlock* status, struct TSK* task, uint32_t callerValue,
                         uint32_t* sessionSlot, uint32_t* controlConvSlot,
                         uint32_t* dataConvSlot, uint32_t* dataLinkSlot, const char* tag,
                         uint32_t* bytes);
/* The active side's receive: waits (without limit, ended by the session's wait event) on the
   session's links. kind out: 1 nothing for the caller, 2 a connection, 8 a frame for the
   caller (frame, length and the sub id of its link or conversation), 16 a connection
   closed. controlFlag is set to 1 when the event concerns the session's control link. */
ZUK_API int VNV5GetAny(StatusBlock* status, struct TSK* task, uint64_t* session,
                       uint32_t sessionSlot, uint32_t* linkSlot, uint8_t** frame,
                       uint32_t* frameLength, uint64_t** signalWord, uint64_t** waitEvent,
                       uint64_t* kind, uint16_t* controlFlag, uint32_t* subId);
/* The passive side's receive on any session of the service into the caller's buffer (at
   least 334 bytes): a control request is answered in place (kind 32, the step's result);
   kinds 2, 8 and 16 are the caller's. waitMs null: no limit. */
ZUK_API int VNV5GetAny2(StatusBlock* status, struct TSK* task, uint64_t* service,
                        uint64_t* session, uint64_t* bufferSize, uint8_t* buffer,
                        uint64_t* received, uint64_t* kind, uint64_t* waitMs, uint64_t extra);
/* ---- end of connection set-up, receiving and tear-down ---------------------------------- */

/* The internal operations are reached through ZukTestHook by these names and types:
   "VNAllocId"       int (*)(CdcIdMap*, uint32_t* id): 1, or 1004 with id 0
   "VNConnOpen"      int (*)(StatusBlock*, TSK*, const char* address, uint64_t* service,
                             uint64_t* session, uint16_t mode, uint16_t option)
   "VNConnClose"     int (*)(StatusBlock*, TSK*, uint64_t* session, uint64_t* service)
   "VNAllocLink"     int (*)(StatusBlock*, TSK*, uint32_t* slot)
   "VNAllocSess"     int (*)(StatusBlock*, TSK*, uint32_t* slot, uint32_t owner,
                             const char* address, uint16_t creationFlag)
   "VNAllocConv"     int (*)(StatusBlock*, TSK*, uint32_t* slot, uint32_t owner)
   "VNDeAllocLink", "VNDeAllocSess", "VNDeAllocConv"  int (*)(StatusBlock*, TSK*, uint32_t*)
   "VNGetConvCBBySlot" CdcConversation* (*)(StatusBlock*, TSK*, uint32_t slot)
   "VNGetConvSlotByServiceSession" int (*)(StatusBlock*, TSK*, uint64_t service,
                             uint64_t session, uint32_t* slot)
   "CdcLinkIdMap", "CdcConvIdMap"  CdcIdMap* (the process's two maps)
   "VNV5Send"        int (*)(StatusBlock*, TSK*, uint16_t code, CdcConversation*, CdcLink*,
                             uint8_t* message, uint32_t length, uint32_t id,
                             uint32_t callerValue, uint32_t* bytesSent)
   "VNV5Recv"        int (*)(StatusBlock*, TSK*, uint16_t code, CdcLink*,
                             uint32_t* frameLength, uint32_t expectedId, uint32_t timeoutMs)
   "CdcSetWaitScale" void (*)(uint32_t permille): the protocol's fixed waits, scaled
   "VNSend_Start_Link_3" ... "VNRecv_Stop_Link_2": the active side's control steps by their
                     own names, with the types declared in cdc/connection/control_steps.h */

/* ==== The older message form ===============================================================
   A message of the older form begins with VNHeader: three 32-bit words, big-endian on the
   wire. VNEncode takes the kind negated and converts the fixed part of that kind to network
   order in place; VNDecode takes it positive and converts the header (kind 12) back. For the
   kinds 1001, 1002 and 1013 VNDecode converts nothing (their fixed words stay in network
   order for the receiver to convert). Messages are freed with VNFree (zuk_msgapi.h). */

#define VN_HEADER_SIZE 12u
#define VN_KIND_HEADER 12
#define VN_KIND_1001 1001
#define VN_KIND_1002 1002
#define VN_KIND_1013 1013

typedef struct VNHeader {
  uint32_t first;  /* 0: carried unchanged */
  uint32_t kind;   /* 4: the message kind */
  uint32_t length; /* 8: the message length (see VNGetAny) */
} VNHeader;
ZUK_STATIC_ASSERT(sizeof(VNHeader) == VN_HEADER_SIZE, "VNHeader is 12 bytes");
ZUK_STATIC_ASSERT(offsetof(VNHeader, length) == 8, "length word at 8");

/* Reasons of VNGetAny and VNDecode (usGenRC 12, usFlags 1):
   0x920002 no service, or an unknown one   0x920003 no session word, or an unknown session
   0x920004 no size word or a size below 12 0x920005 no message holder
   0x920006 no length word                   0x920007 no event-kind word
   0x920009 no message buffer could be allocated
   0x92000B a kind that VNDecode does not know
   VN_TOO_LONG: a stream message whose length word plus 12 is above the maximum message
   length (VMSetMaxMessage); ulData[0] the length word, ulData[1] the maximum; nothing is read
   behind its header and nothing is allocated.
   VN_INCOMPLETE (usGenRC 8): a stream message whose header or body stopped arriving (the wait
   ran out, the session closed or another event came in the middle); ulData[0] the bytes
   received, ulData[1] the bytes expected. The session's stream is then out of step. */
#define VN_REFUSED(n) (0x00920000u | (uint32_t)(n))
#define VN_NO_BUFFER 0x00920009u
#define VN_UNKNOWN_KIND 0x0092000Bu
#define VN_TOO_LONG 0x00920050u
#define VN_INCOMPLETE 0x00920051u

/* A zero-filled message of 12 + part 1 + part 2 bytes from the control pool, or null with the
   storage status. */
ZUK_API void* VNAlloc(StatusBlock* status, uint64_t part1Length, uint64_t part2Length);
/* kind -12, -1001, -1002 or -1013: 1; any other kind or a null message: 0, nothing changed and
   the status untouched. */
ZUK_API int VNEncode(StatusBlock* status, void* message, int32_t kind);
/* kind 12: the header to host order, 1; 1001, 1002, 1013: 1, nothing converted; a null
   message: 0; any other kind: 0 with VN_UNKNOWN_KIND. */
ZUK_API int VNDecode(StatusBlock* status, void* message, int32_t kind);
/* The next event on any session of the service (*session in: where to look; out: the session
   of the event). For kind 8 the holder's block holds one whole message, its header in host
   order, and *length its length. The holder is filled with a block of *size bytes when empty
   and replaced by a larger block (the old one freed) when a message does not fit; *size is not
   changed. On stream transports the length word counts the body: the message is the word plus
   12 bytes, header and body read until complete (each follow-up receive waits the caller's
   wait, at least 1 s, or 5 s without one). On message transports (and buffered "lcl/"
   services, option 0x100, whose transport messages carry several messages back to back) the
   length word counts the whole message; a word below 12 or one that runs past its transport
   message is refused as VMGetAny refuses a bad header. waitMs null: no limit. */
ZUK_API int VNGetAny(StatusBlock* status, uint64_t* service, uint64_t* session, uint64_t* size,
                     void** holder, uint64_t* length, uint64_t* kind, const uint32_t* waitMs,
                     uint64_t waitEvent);
/* ==== End of the older message form ======================================================== */

ZUK_END_DECLS

#endif
