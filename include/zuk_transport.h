/* Transport API: the VC routines that register services, open, accept, use and close
   sessions; the service registry (SRA), service entries (SRV) and session entries (SES) they
   keep; the 800-byte VcRequest that every call hands to the transport module bound to the
   service's protocol; and the helpers that modules and callers share (Hash, vldtURL, look-ups). */
#ifndef ZUK_TRANSPORT_H
#define ZUK_TRANSPORT_H

#include "zuk_cvt.h"
#include "zuk_queue.h"
#include "zuk_status.h"

ZUK_BEGIN_DECLS

struct TSK;
struct SRV;

/* ---- Reason codes (component 0x69; usGenRC 12 unless told) ---------------------------- */

/* A missing argument: NN is its position, the status counted as 1. */
#define ZUK_VC_MISSING(pos) (0x00690000u | (uint32_t)(pos))
#define ZUK_VC_BAD_SERVICE 0x00690002u        /* service handle not valid */
#define ZUK_VC_BAD_SESSION 0x00690003u        /* session handle not valid */
#define ZUK_VC_NO_REGISTRY 0x00690008u        /* no control table or no service registry */
#define ZUK_VC_NO_NAME 0x00690009u            /* no service address */
#define ZUK_VC_NO_STORAGE 0x0069000Au         /* no storage for the registry or an entry */
#define ZUK_VC_NO_SLOT 0x0069000Bu            /* no free session slot */
#define ZUK_VC_ANY_NOT_FOUND 0x0069000Cu      /* VCGetAny: service not found */
#define ZUK_VC_MODULE_NOT_LOADABLE 0x0069000Eu
#define ZUK_VC_ENTRY_MISSING 0x0069000Fu      /* entry point missing, module not releasable */
#define ZUK_VC_NO_SUCH_SERVICE 0x00690010u    /* no (listening) service of that address */
#define ZUK_VC_ADDRESS_RULE 0x00690011u       /* vldtURL, usGenRC 8, rule in ulData[0] */
/* A service address or target that does not fit the layout: ulData[0] says why
   (ZUK_VC_SPLIT_*), ulData[1] the index of the offending part. Nothing is cut. */
#define ZUK_VC_ADDRESS_MALFORMED 0x00690012u
#define ZUK_VC_PROTOCOL_MISMATCH 0x00690013u  /* VCClean: the two services differ in protocol */
#define ZUK_VC_PEER_CLOSED 0x00690014u        /* a module: the session's peer has closed */
#define ZUK_VC_NOT_SUPPORTED 0x00690015u      /* a module: request not offered (usGenRC 8) */
#define ZUK_VC_OUTPUT_TOO_SMALL 0x00690016u   /* a module: TCInfo output does not fit;
                                                 ulData[0] = bytes needed */
#define ZUK_VC_SOCKET_FAILED 0x00690017u      /* a module: a system call on a socket failed
                                                 (usGenRC 8); ulData[0] the system's error
                                                 number, ulData[1] the call (ZUK_SKT_CALL_*) */
#define ZUK_VC_SEND_INCOMPLETE 0x00690018u    /* a module: the peer took fewer bytes than asked
                                                 within the module's send wait (usGenRC 8);
                                                 ulData[0] ZUK_VC_WOULD_BLOCK, ulData[1] the
                                                 bytes taken (also the sent count) */
#define ZUK_VC_HOST_UNKNOWN 0x00690019u       /* a module: the host part of an address does not
                                                 resolve (usGenRC 8); ulData[0] the resolver's
                                                 code */
/* ulData[0] of a send that would block: the bytes taken so far are the sent count. */
#define ZUK_VC_WOULD_BLOCK 0xEFFFu

#define ZUK_VC_SPLIT_TOO_MANY_PARTS 1u
#define ZUK_VC_SPLIT_PART_TOO_LONG 2u
#define ZUK_VC_SPLIT_ADDRESS_TOO_LONG 3u      /* a service address of 64 or more characters */

/* vldtURL rules (ulData[0] of ZUK_VC_ADDRESS_RULE). */
#define ZUK_URL_PROTOCOL_FORM 1u    /* no '/' or the protocol word is not 3 characters */
#define ZUK_URL_PROTOCOL_UNKNOWN 2u /* not XM1, XM6, TCP, SKT, OVK, DSQ */
#define ZUK_URL_NO_SECOND_SLASH 3u
#define ZUK_URL_XM_ADDRESS_LENGTH 4u /* XM1/XM6: address not 1 to 16 characters */
#define ZUK_URL_XM_BLANK 5u          /* XM1/XM6: a blank after the first slash */
#define ZUK_URL_XM_FIRST_CHAR 6u     /* XM1/XM6: address begins a-i, A-I or 0-9 */
#define ZUK_URL_XM_SYS 7u            /* XM1/XM6: address begins "SYS" */
#define ZUK_URL_XM_THIRD_LENGTH 8u   /* XM1/XM6: third part not 1 to 16 characters */
#define ZUK_URL_PORT_NOT_NUMBER 9u   /* TCP/SKT: the port part is not all decimal digits */
#define ZUK_URL_PORT_RANGE 10u       /* TCP/SKT: port above 65535 */
#define ZUK_URL_ADDRESS_OUTPUT 11u   /* the address does not fit its output */
#define ZUK_URL_THIRD_OUTPUT 12u     /* the third part does not fit its output */

/* ---- Options words ------------------------------------------------------------------------
   The options word given to VCReg is kept in the service entry and handed to the module with
   every request; VCOpen passes the caller's own word (the module may change it). Bits: */
#define ZUK_VCOPT_CLIENT 0x0001u    /* client-only registration: never listens, so look-ups of
                                       listeners skip it (a task's per-handle sender); with
                                       0x2000 VCOpen marks the first half of the extended word */
#define ZUK_VCOPT_LISTENER 0x0002u  /* a task's own listening service (the connection handler);
                                       LocClntEntryByName skips it */
#define ZUK_VCOPT_ONESHOT 0x0010u   /* a registration for one notification (VMNotify); carried,
                                       no module acts on it */
#define ZUK_VCOPT_KEEP_ENTRY 0x0040u /* session options: RelSessEntry empties the slot but leaves
                                        the entry allocated for the module that owns it */
#define ZUK_VCOPT_BUFFERED 0x0100u  /* buffered sessions: several messages per transport block */
#define ZUK_VCOPT_SERVER 0x0800u    /* the driver sets or clears it by its server-session
                                       setting; carried, no module acts on it */
#define ZUK_VCOPT_EXTENDED 0x2000u  /* sessions carry an extended-message word */
/* Every other bit is carried unchanged and means nothing to the routines; of the modules only
   ZUKSKT reads the upper 32 bits of a registration's word, as its wait bound (zuk_tcmodule.h). */

/* VCExtPut flags word: a zero length is accepted. */
#define ZUK_VCEXT_EMPTY_OK 0x0200u

/* ---- Event kinds of the receive routines -------------------------------------------------- */
#define ZUK_EV_NOTHING 1u /* nothing received: woken by the receive word, or timed out */
#define ZUK_EV_CONNECT 2u /* a new connection: accept it with VCAccept */
#define ZUK_EV_DATA 8u    /* data */
#define ZUK_EV_CLOSED 16u /* the session was closed by its peer */
#define ZUK_EV_32 32u     /* 32, 64 and 128: further transport events handed on unchanged */
#define ZUK_EV_64 64u
#define ZUK_EV_128 128u

/* Receives on the message protocols never cut a message: one that does not fit the buffer
   stays queued, and the receive fails with kind 8, a clean status (usGenRC 0) and the
   message's length as the received count. On a buffered service (0x100) a receive on any
   session with a buffer of 4 bytes or less fails so whenever data waits (the probe), leaving it
   for the receive on the session it names.
   The local module (ZUKLCL) remembers the last receive word given to a receive on a service,
   posts it on every arrival for that service (a connection, data or a close), also while no
   receive is waiting, and sets it again when a receive hands out the last pending event; so a
   task may idle in a multi-wait on that semaphore between receives. One receive word should
   serve one service. */

/* The wait time given to a module when the caller passes none: no limit. */
#define ZUK_VC_WAIT_FOREVER 0xFFFFFFFFu

/* ---- Request codes and the request block -------------------------------------------------- */
enum VcRequestCode {
  VC_REQ_INIT = 1,
  VC_REQ_TERM = 2,
  VC_REQ_OPEN = 3,
  VC_REQ_CLOSE = 4,
  VC_REQ_GET = 5,
  VC_REQ_GETANY = 6,
  VC_REQ_PUT = 7,
  VC_REQ_TAKE = 8,
  VC_REQ_GIVE = 9,
  VC_REQ_ACCEPT = 16,
  VC_REQ_INFO = 18
};

#define ZUK_VC_PARTS 8
#define ZUK_VC_PART_SIZE 64

/* Built zero-filled on the caller's stack for every call. Addresses travel as 64-bit words.
   The receive word (680) of a receive is 0 or the address of a 64-bit semaphore handle word
   (SemOpenSet); posting that semaphore ends the module's wait at once, also when it was
   posted before the call. */
typedef struct VcRequest {
  uint8_t zero0[88];
  uint64_t ulOptions;  /* 88: service options; VCOpen: the caller's word, handed back */
  uint8_t zero1[24];
  uint64_t ulCode;     /* 120: VcRequestCode */
  char cParts[ZUK_VC_PARTS][ZUK_VC_PART_SIZE]; /* 128: VCOpen target split at '/' */
  uint64_t ulLength;   /* 640: buffer/data length, VCOpen size, VCInfo kind, VCReg address
                          of the service name, VCTake address of the handing SRV */
  uint64_t ulAddress;  /* 648: buffer or data, VCInfo output, VCReg hInitPH, VCTake name */
  uint64_t ulCount;    /* 656: bytes received or sent (out); VCReg hLogPH; VCInfo out length */
  uint64_t ulWait;     /* 664: receive wait in ms; VCInfo address of the returned length */
  uint64_t ulKind;     /* 672: event kind (out) */
  uint64_t ulWord;     /* 680: receive word; put flag 1 or 0; accept/take new session (out) */
  uint64_t ulSession;  /* 688: session handle; out for VCOpen and VCGetAny */
  uint64_t ulData0;    /* 696: VCInfo: the caller's ulData[0] before the call */
  uint64_t ulData1;    /* 704: VCInfo: the caller's ulData[1] before the call */
  uint8_t zero2[24];
  uint64_t ulExt[4];   /* 736: extended words 1 to 4 of VCExtGet/VCExtPut */
  StatusBlock status;  /* 768: filled by the module */
  uint8_t zero3[16];
} VcRequest;

ZUK_STATIC_ASSERT(sizeof(VcRequest) == 800, "VcRequest is 800 bytes");
ZUK_STATIC_ASSERT(offsetof(VcRequest, ulOptions) == 88, "options at 88");
ZUK_STATIC_ASSERT(offsetof(VcRequest, zero1) == 96, "zero at 96");
ZUK_STATIC_ASSERT(offsetof(VcRequest, ulCode) == 120, "request code at 120");
ZUK_STATIC_ASSERT(offsetof(VcRequest, cParts) == 128, "target parts at 128");
ZUK_STATIC_ASSERT(offsetof(VcRequest, ulLength) == 640, "length at 640");
ZUK_STATIC_ASSERT(offsetof(VcRequest, ulAddress) == 648, "address at 648");
ZUK_STATIC_ASSERT(offsetof(VcRequest, ulCount) == 656, "count at 656");
ZUK_STATIC_ASSERT(offsetof(VcRequest, ulWait) == 664, "wait at 664");
ZUK_STATIC_ASSERT(offsetof(VcRequest, ulKind) == 672, "event kind at 672");
ZUK_STATIC_ASSERT(offsetof(VcRequest, ulWord) == 680, "word at 680");
ZUK_STATIC_ASSERT(offsetof(VcRequest, ulSession) == 688, "session at 688");
ZUK_STATIC_ASSERT(offsetof(VcRequest, ulData0) == 696, "caller ulData[0] at 696");
ZUK_STATIC_ASSERT(offsetof(VcRequest, ulData1) == 704, "caller ulData[1] at 704");
ZUK_STATIC_ASSERT(offsetof(VcRequest, zero2) == 712, "zero at 712");
ZUK_STATIC_ASSERT(offsetof(VcRequest, ulExt) == 736, "extended words at 736");
ZUK_STATIC_ASSERT(offsetof(VcRequest, status) == 768, "module status at 768");
ZUK_STATIC_ASSERT(offsetof(VcRequest, zero3) == 784, "zero at 784");

/* ---- Transport module entries ------------------------------------------------------------ */

/* Every entry receives the service entry and the request; nonzero is success, and on failure
   the entry fills the request's status, which the caller hands on. */
typedef int (*TcEntry)(struct SRV* service, VcRequest* request);

/* In the order the service entry keeps them. */
typedef struct TcEntryVector {
  TcEntry TCInit;
  TcEntry TCOpen;
  TcEntry TCClose;
  TcEntry TCGet;
  TcEntry TCPut;
  TcEntry TCTerm;
  TcEntry TCTake;
  TcEntry TCGive;
  TcEntry TCAccept;
  TcEntry TCGetAny;
  TcEntry TCInfo;
} TcEntryVector;
ZUK_STATIC_ASSERT(sizeof(TcEntryVector) == 88, "eleven entry addresses");

/* ---- Session-side blocks of the message API and the extended-message word ----------------- */

/* A buffered session's buffer control block (0x100), made by the message API on first use.
   The block and both buffers come from ASMemAlloc; VCClose sends what the send buffer holds
   and frees all three, and so does the release of the session entry when they are left. */
typedef struct VcBufferControl {
  uint8_t* pSend;          /* send buffer */
  uint64_t ulSendFill;     /* bytes waiting in it */
  uint8_t* pReceive;       /* receive buffer */
  uint64_t ulReadPos;      /* read position in it */
  uint64_t ulSendSize;     /* capacity of the send buffer */
  uint64_t ulReceiveSize;  /* capacity of the receive buffer */
  uint64_t ulReceiveUsed;  /* bytes in the receive buffer */
  uint64_t ulPending;      /* 1: the message at the read position is decoded but did not fit */
} VcBufferControl;

/* The extended-message word of a session of a 0x2000 service (ASMemAlloc, freed with the
   session entry). */
typedef struct VcExtWord {
  uint16_t usFirst;  /* VCOpen on a service with option 1 */
  uint16_t usSecond; /* VCOpen otherwise, and VCAccept */
  uint32_t ulThird;  /* cleared by the extended message of type 128 */
} VcExtWord;
ZUK_STATIC_ASSERT(sizeof(VcExtWord) == 8, "extended-message word");

/* ---- Registry, service and session entries ------------------------------------------------ */

#define ZUK_SRA_BUCKETS 257u
#define ZUK_SRV_NO_MATCH 257u /* handle out of a look-up that found nothing */

/* The service registry, control-table slot 12. */
typedef struct SRA {
  char cEye[8];            /* "SRA" */
  uint64_t ulUseCount;     /* 1 while the registry lives */
  uint64_t ulBuckets;      /* 257 */
  uint64_t ulServices;     /* services registered and not yet deleted */
  uint64_t ulLock;         /* spin word of the look-ups by name */
  char cName[64];          /* "SERVICE" */
  AAQueueHead bucket[ZUK_SRA_BUCKETS]; /* of SRV */
} SRA;
ZUK_STATIC_ASSERT(offsetof(SRA, ulLock) == 32, "registry lock word");
ZUK_STATIC_ASSERT(offsetof(SRA, bucket) == 104, "registry buckets");

/* A session entry; the session handle is its slot number in the service entry. */
typedef struct SES {
  uint64_t link[2];          /* 0 */
  char cEye[8];              /* 16: "SES"; "XXXX" once released */
  uint64_t ulSlot;           /* 24 */
  uint64_t ulUseCount;       /* 32 */
  uint64_t ulOptions;        /* 40: the options of the request that opened it */
  uint64_t ulProtocol;       /* 48: copied from the service */
  uint64_t ulState;          /* 56: 0 when made and released, else the module's */
  uint64_t ulBufferSize;     /* 64: copied from the service */
  struct SRV* pService;      /* 72 */
  char cParts[ZUK_VC_PARTS][ZUK_VC_PART_SIZE]; /* 80: target parts; the eighth holds the
                                                  peer's identification text */
  AAQueueHead moduleQueue[2]; /* 592: the module's own use */
  uint64_t sem[2];           /* 656: created set, closed on release */
  uint64_t ulZeroed;         /* 672: zeroed when the entry is made or reused */
  VcBufferControl* pBuffer;  /* 680: the message API's buffer control block, or null */
  VcExtWord* pExtWord;       /* 688: extended-message word, or null */
} SES;
ZUK_STATIC_ASSERT(offsetof(SES, cEye) == 16, "SES eye-catcher");
ZUK_STATIC_ASSERT(offsetof(SES, ulSlot) == 24, "SES slot");
ZUK_STATIC_ASSERT(offsetof(SES, ulOptions) == 40, "SES options");
ZUK_STATIC_ASSERT(offsetof(SES, cParts) == 80, "SES target parts");
ZUK_STATIC_ASSERT(offsetof(SES, moduleQueue) == 592, "SES module queues");
ZUK_STATIC_ASSERT(offsetof(SES, pBuffer) == 680, "SES buffer control");
ZUK_STATIC_ASSERT(sizeof(SES) == 696, "SES size");

/* A service entry; the service handle is its address. */
typedef struct SRV {
  AAQueueElement links;      /* 0: on its bucket's queue */
  char cEye[8];              /* 16: "SRV" */
  uint64_t ulBucket;         /* 24: Hash(address, 257); 257 once deleted */
  uint64_t ulUseCount;       /* 32 */
  uint64_t ulOptions;        /* 40: the options word given to VCReg */
  uint64_t ulProtocol;       /* 48: ZukProtocolCode of the address */
  uint64_t ulNextSlot;       /* 56: where the search for a free slot starts */
  uint64_t ulBufferSize;     /* 64: session buffer size, 0 until the module sets it */
  CVT* pCvt;                 /* 72 */
  char cAddress[64];         /* 80: the service address, NUL-terminated */
  char cParts[ZUK_VC_PARTS][ZUK_VC_PART_SIZE]; /* 144: the address split as VCOpen splits */
  AAQueueHead pending;       /* 656: the message API's sessions with unread buffered data;
                                elements from ASMemAlloc, freed by VCDeReg when left */
  AAQueueHead moduleQueue;   /* 688: the module's own use */
  uint64_t ulModule;         /* 720: handle of the bound transport module */
  uint64_t ulSlotLock;       /* 728: spin word of the slot table and the use counts */
  uint64_t ulSem;            /* 736: created set, closed when the entry is deleted */
  TcEntryVector vector;      /* 744 */
  uint64_t ulCreator;        /* 832: thread id of the registering thread */
  struct TSK* pServiceTask;  /* 840: a task the module attached, stopped with the entry */
  uint64_t ulNumActiveSessions; /* 848: occupied slots */
  uint64_t ulNumSessions;    /* 856: slots: the session count given to VCReg plus one */
  SES* slots[];              /* 864 */
} SRV;
ZUK_STATIC_ASSERT(offsetof(SRV, cEye) == 16, "SRV eye-catcher");
ZUK_STATIC_ASSERT(offsetof(SRV, ulOptions) == 40, "SRV options");
ZUK_STATIC_ASSERT(offsetof(SRV, ulProtocol) == 48, "SRV protocol");
ZUK_STATIC_ASSERT(offsetof(SRV, cAddress) == 80, "SRV address");
ZUK_STATIC_ASSERT(offsetof(SRV, pending) == 656, "SRV pending-session queue");
ZUK_STATIC_ASSERT(offsetof(SRV, vector) == 744, "SRV entry vector");
ZUK_STATIC_ASSERT(offsetof(SRV, ulNumActiveSessions) == 848, "SRV active sessions");
ZUK_STATIC_ASSERT(offsetof(SRV, slots) == 864, "SRV slot table");

/* Protocol codes (SRV.ulProtocol). 80, 96, 112, 176 and 192 deliver whole messages per
   receive; the others are byte streams. */
enum VcProtocol {
  VC_PROTO_KRUS = 0,
  VC_PROTO_KRUS16 = 16,
  VC_PROTO_TCP = 64,
  VC_PROTO_UNIX = 65,
  VC_PROTO_TCPOC = 68,
  VC_PROTO_SKA = 69,
  VC_PROTO_LOCAL = 80,
  VC_PROTO_OVK = 96,
  VC_PROTO_DSQ = 105,
  VC_PROTO_XM1 = 112,
  VC_PROTO_HVL = 128,
  VC_PROTO_PIPE = 144,
  VC_PROTO_SLS = 160,
  VC_PROTO_BWT = 176,
  VC_PROTO_XM64 = 192
};

/* ---- Transport API (status first; 1 success, 0 failure) ----------------------------------
   Handles are passed by the address of the variable that holds them. Wait times are in ms;
   a null wait means no limit. Refusals: usGenRC 12, usFlags 1, SpcRC ZUK_VC_MISSING(pos). */

ZUK_API int VCReg(StatusBlock* status, uint64_t* service, const char* address, uint64_t* options,
                  uint64_t* sessions, const char* tableName);
ZUK_API int VCDeReg(StatusBlock* status, uint64_t* service);
ZUK_API int VCOpen(StatusBlock* status, uint64_t* service, uint64_t* session, const char* target,
                   uint64_t* size, uint64_t* options);
ZUK_API int VCClose(StatusBlock* status, uint64_t* service, uint64_t* session);
ZUK_API int VCGet(StatusBlock* status, uint64_t* service, uint64_t* session, uint64_t* length,
                  void* buffer, uint64_t* received, uint64_t* kind, const uint32_t* waitMs,
                  uint64_t receiveWord);
ZUK_API int VCExtGet(StatusBlock* status, uint64_t* service, uint64_t* session, uint64_t* length,
                     void* buffer, uint64_t* ext2, uint64_t ext1, uint64_t* ext3, uint64_t* ext4,
                     uint64_t* received, uint64_t* kind, const uint32_t* waitMs,
                     uint64_t receiveWord);
/* session: in, the session of interest; out, the session of the event. */
ZUK_API int VCGetAny(StatusBlock* status, uint64_t* service, uint64_t* session, uint64_t* length,
                     void* buffer, uint64_t* received, uint64_t* kind, const uint32_t* waitMs,
                     uint64_t receiveWord);
ZUK_API int VCPut(StatusBlock* status, uint64_t* service, uint64_t* session, uint64_t* length,
                  const void* data, uint64_t* sent);
ZUK_API int VCPut1(StatusBlock* status, uint64_t* service, uint64_t* session, uint64_t* length,
                   const void* data, uint64_t* sent);
/* flags: extended word 3; ZUK_VCEXT_EMPTY_OK admits a zero length. */
ZUK_API int VCExtPut(StatusBlock* status, uint64_t* service, uint64_t* session, uint64_t* length,
                     const void* data, uint64_t* ext2, uint64_t ext1, uint64_t* flags,
                     uint64_t* ext4, uint64_t* sent);
ZUK_API int VCAccept(StatusBlock* status, uint64_t* service, uint64_t* session,
                     uint64_t* newSession);
/* Refusals: new session out 0x690003, name 0x690004, handing service 0x690005. */
ZUK_API int VCTake(StatusBlock* status, uint64_t* service, uint64_t* newSession,
                   uint64_t* handingService, const char* name);
ZUK_API int VCGive(StatusBlock* status, uint64_t* service, uint64_t* session);
/* kind: 1 a text of up to 24 bytes, 2 a text of up to 32 bytes, 3 a 4-byte value. */
ZUK_API int VCInfo(StatusBlock* status, uint64_t* service, uint64_t* session, uint32_t kind,
                   void* output, uint32_t outputLength, uint32_t* returnedLength);
ZUK_API int VCClean(StatusBlock* status, uint64_t* master, uint64_t* service);
/* A transport packet: the data area stands 800 bytes into a block from the control pool.
   word must not be null. */
ZUK_API int VCMsgAlloc(StatusBlock* status, uint64_t* service, void** data, uint64_t length,
                       const void* word);
/* Frees a block of VCMsgAlloc and clears the variable; any other address: 0, clean status. */
ZUK_API int VCMsgFree(StatusBlock* status, void** data, uint64_t unused, const void* word);

/* ---- Registry, sessions and binding ------------------------------------------------------ */

ZUK_API int GetServPtr(StatusBlock* status, uint64_t* service, SRV** entry);
ZUK_API int GetSessPtr(StatusBlock* status, SRV* service, uint64_t* session, SES** entry);
ZUK_API int GetSessEntry(StatusBlock* status, SRV* service, VcRequest* request, uint64_t* slot);
ZUK_API int PoolSessEntry(StatusBlock* status, SRV* service, VcRequest* request, uint64_t* slot,
                          uint16_t reuse);
ZUK_API int DupSessEntry(StatusBlock* status, SRV* service, SES* source, uint64_t* slot);
ZUK_API int RelSessEntry(StatusBlock* status, SRV* service, uint64_t* slot);

/* h = (h * 64 + byte) mod size over the bytes of the text (unsigned); 0 for an empty or null
   text or a size of 0. */
ZUK_API uint64_t Hash(const char* text, uint64_t size);
ZUK_API uint64_t Hash_by_KeyLen(const void* key, uint64_t length, uint64_t size);

/* Checks a network address "PPP/address/third". protocol (when given) receives exactly the 3
   protocol characters, no terminator; address and third (when given) receive their part and a
   terminator and must hold at least the part's length + 1 bytes (else ZUK_URL_*_OUTPUT);
   port (when given) receives the TCP/SKT port. */
ZUK_API int vldtURL(StatusBlock* status, const char* url, char* protocol, char* address,
                    uint32_t addressSize, char* third, uint32_t thirdSize, uint32_t* port);

/* Finds a listening service by its address; client-only registrations (option 1) never
   match. mode 1: last match; 2: most free slots, others counts the further matches; any other
   mode: first match. No match: handle 257, entry null, ZUK_VC_NO_SUCH_SERVICE. */
ZUK_API int LocSrvEntryByName(StatusBlock* status, uint64_t* handle, const char* address,
                              uint64_t* options, uint64_t* sessions, uint64_t* active,
                              uint64_t* others, SRV** entry, uint32_t mode);
ZUK_API int LocClntEntryByName(StatusBlock* status, uint64_t* handle, const char* name,
                               uint64_t* options, uint64_t* slots, uint64_t* active, SRV** entry,
                               uint32_t mode);

/* The protocol code of a service address and the module that serves a protocol code. */
ZUK_API uint64_t ZukProtocolCode(const char* address);
ZUK_API const char* ZukTransportModuleName(uint64_t protocol);

ZUK_END_DECLS

#endif
