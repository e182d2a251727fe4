/* Message layout: the 260-byte MSG1 header in front of every message, and the three control
   blocks that travel in part 1 of a data-server message (BND1 connect record, CSF1 request
   control block, SQLCA). The records below are the host form; VMEncode and VMDecode turn them
   to and from network form (big-endian integers, EBCDIC text) in place, field by field at the
   offsets pinned here. A received buffer is decoded, checked, and only then read as a record. */
#ifndef ZUK_MESSAGE_H
#define ZUK_MESSAGE_H

#include "zuk_status.h"

ZUK_BEGIN_DECLS

/* ---- MSG1 message header ---------------------------------------------------------------- */

#define ZUK_MSG1_SIZE 260u        /* header bytes; part 1 starts here */
#define ZUK_MSG1_VERSION 14u      /* version word of every header */
#define ZUK_MSG1_PUTMODE_ALLOC 4u /* put mode of a freshly allocated message */
#define ZUK_MSG1_ROUTE_PAIRS 16

/* MessageClass, the header word at offset 32. */
enum MessageClass {
  MC_OPEN = 16,    /* open a connection: connect message, log-open message */
  MC_CLOSE = 32,   /* close: disconnect, log close, cancel */
  MC_DATA = 64,    /* requests, replies, log records, handler requests */
  MC_CONTROL = 128 /* extended and control messages */
};

/* One hop of the route table: low 32 bits of the service and of the session handle. */
typedef struct Msg1RoutePair {
  uint32_t ulService;
  uint32_t ulSession;
} Msg1RoutePair;

typedef struct MSG1 {
  uint32_t ulTotalLength;  /* 0: header + part 1 + part 2 */
  char cEyeCatcher[4];     /* 4: "MSG1" */
  char cTag[8];            /* 8: zero unless a sender fills it */
  uint32_t ulOrigin[4];    /* 16: the sender's correlation words or its GTID */
  uint32_t ulMessageClass; /* 32: MessageClass, 0 until the sender sets it */
  uint32_t ulPutMode;      /* 36: put mode; in open and fetch replies 1 marks end of data */
  uint32_t ulRequest;      /* 40: handler request, server request type or extended type */
  uint32_t ulPart1Offset;  /* 44: 260 (an extended message of type 2 carries a value here) */
  uint32_t ulPart1Length;  /* 48 */
  uint32_t ulPart2Offset;  /* 52: 260 + part 1 length */
  uint32_t ulPart2Length;  /* 56 */
  char cTarget[32];        /* 60: service address of the receiver, zero-padded */
  char cSecondName[32];    /* 92: reply or sender name, zero-padded */
  uint32_t ulVersion;      /* 124: ZUK_MSG1_VERSION */
  int32_t lRouteIndex;     /* 128: next free route pair */
  Msg1RoutePair route[ZUK_MSG1_ROUTE_PAIRS]; /* 132 */
} MSG1;

ZUK_STATIC_ASSERT(sizeof(MSG1) == ZUK_MSG1_SIZE, "MSG1 is 260 bytes");
ZUK_STATIC_ASSERT(offsetof(MSG1, cEyeCatcher) == 4, "MSG1 eye-catcher at 4");
ZUK_STATIC_ASSERT(offsetof(MSG1, cTag) == 8, "MSG1 tag at 8");
ZUK_STATIC_ASSERT(offsetof(MSG1, ulOrigin) == 16, "MSG1 origin words at 16");
ZUK_STATIC_ASSERT(offsetof(MSG1, ulMessageClass) == 32, "MSG1 class at 32");
ZUK_STATIC_ASSERT(offsetof(MSG1, ulPutMode) == 36, "MSG1 put mode at 36");
ZUK_STATIC_ASSERT(offsetof(MSG1, ulRequest) == 40, "MSG1 request code at 40");
ZUK_STATIC_ASSERT(offsetof(MSG1, ulPart1Offset) == 44, "MSG1 part 1 offset at 44");
ZUK_STATIC_ASSERT(offsetof(MSG1, ulPart1Length) == 48, "MSG1 part 1 length at 48");
ZUK_STATIC_ASSERT(offsetof(MSG1, ulPart2Offset) == 52, "MSG1 part 2 offset at 52");
ZUK_STATIC_ASSERT(offsetof(MSG1, ulPart2Length) == 56, "MSG1 part 2 length at 56");
ZUK_STATIC_ASSERT(offsetof(MSG1, cTarget) == 60, "MSG1 target name at 60");
ZUK_STATIC_ASSERT(offsetof(MSG1, cSecondName) == 92, "MSG1 second name at 92");
ZUK_STATIC_ASSERT(offsetof(MSG1, ulVersion) == 124, "MSG1 version at 124");
ZUK_STATIC_ASSERT(offsetof(MSG1, lRouteIndex) == 128, "MSG1 route index at 128");
ZUK_STATIC_ASSERT(offsetof(MSG1, route) == 132, "MSG1 route pairs at 132");
ZUK_STATIC_ASSERT(sizeof(Msg1RoutePair) == 8, "route pair is two words");

/* ---- BND1 connect record ---------------------------------------------------------------- */

#define ZUK_BND1_SIZE 800u    /* the driver's connect record */
#define ZUK_BND1_ENCODED 336u /* bytes that the encoding covers; the rest travels unchanged */

typedef struct BND1 {
  char cEyeCatcher[4];       /* 0: "BND1" */
  uint32_t ulLength;         /* 4: block length */
  uint32_t ulWord8;          /* 8 */
  uint32_t ulOptions;        /* 12: option flags (the server returns its own) */
  char cDataSource[16];      /* 16 */
  char cUserId[32];          /* 32 */
  uint8_t bPassword[32];     /* 64: enciphered password, bytes */
  uint8_t bKey[8];           /* 96: sign-on key, bytes */
  uint8_t bSpare[8];         /* 104: bytes */
  uint32_t ulWord112;        /* 112 */
  uint32_t ulBufferSize;     /* 116: message buffer size */
  uint32_t ulFetchAhead;     /* 120: fetch-ahead count */
  uint32_t ulWord124;        /* 124 */
  uint32_t ulCorrelation[2]; /* 128: low and high half of the process id word */
  StatusBlock status;        /* 136: status image; the server answers in it */
  char cMessage[128];        /* 152: message text */
  uint32_t ulReplyForm;      /* 280: 1 in a request; 2 when 284 and 288 carry the version */
  uint32_t ulServerVersion;  /* 284 */
  uint32_t ulServerRelease;  /* 288 */
  char cClientId[40];        /* 292: client identification text */
  uint32_t ulWord332;        /* 332 */
  uint8_t bUnencoded[ZUK_BND1_SIZE - ZUK_BND1_ENCODED]; /* 336-799: bytes */
} BND1;

ZUK_STATIC_ASSERT(sizeof(BND1) == ZUK_BND1_SIZE, "BND1 is 800 bytes");
ZUK_STATIC_ASSERT(offsetof(BND1, ulLength) == 4, "BND1 length at 4");
ZUK_STATIC_ASSERT(offsetof(BND1, ulOptions) == 12, "BND1 options at 12");
ZUK_STATIC_ASSERT(offsetof(BND1, cDataSource) == 16, "BND1 data source at 16");
ZUK_STATIC_ASSERT(offsetof(BND1, cUserId) == 32, "BND1 user id at 32");
ZUK_STATIC_ASSERT(offsetof(BND1, bPassword) == 64, "BND1 password at 64");
ZUK_STATIC_ASSERT(offsetof(BND1, bKey) == 96, "BND1 key at 96");
ZUK_STATIC_ASSERT(offsetof(BND1, ulWord112) == 112, "BND1 words at 112");
ZUK_STATIC_ASSERT(offsetof(BND1, ulBufferSize) == 116, "BND1 buffer size at 116");
ZUK_STATIC_ASSERT(offsetof(BND1, ulFetchAhead) == 120, "BND1 fetch-ahead at 120");
ZUK_STATIC_ASSERT(offsetof(BND1, ulCorrelation) == 128, "BND1 correlation at 128");
ZUK_STATIC_ASSERT(offsetof(BND1, status) == 136, "BND1 status image at 136");
ZUK_STATIC_ASSERT(offsetof(BND1, cMessage) == 152, "BND1 message text at 152");
ZUK_STATIC_ASSERT(offsetof(BND1, ulReplyForm) == 280, "BND1 words at 280");
ZUK_STATIC_ASSERT(offsetof(BND1, ulServerVersion) == 284, "BND1 version at 284");
ZUK_STATIC_ASSERT(offsetof(BND1, ulServerRelease) == 288, "BND1 release at 288");
ZUK_STATIC_ASSERT(offsetof(BND1, cClientId) == 292, "BND1 client id at 292");
ZUK_STATIC_ASSERT(offsetof(BND1, ulWord332) == 332, "BND1 word at 332");
ZUK_STATIC_ASSERT(offsetof(BND1, bUnencoded) == ZUK_BND1_ENCODED, "BND1 raw tail at 336");

/* ---- CSF1 request control block --------------------------------------------------------- */

#define ZUK_CSF1_SIZE 88u

typedef struct CSF1 {
  char cEyeCatcher[4]; /* 0: "CSF1" */
  uint32_t ulLength;   /* 4: 88 */
  uint32_t ulWord8;    /* 8 */
  uint32_t ulRequest;  /* 12: server request type */
  uint32_t ulWord16;   /* 16: body length + 4 in a request */
  uint32_t ulWord20;   /* 20 */
  uint32_t ulWord24;   /* 24 */
  StatusBlock status;  /* 28: status image (SpcRC at 32 carries a reply's detail code) */
  uint32_t ulWord44;   /* 44: 1 in a fetch request */
  uint32_t ulWord48;   /* 48 */
  uint32_t ulRows;     /* 52: 1 in a request; rows of a reply's row block */
  char cName[32];      /* 56: name text */
} CSF1;

ZUK_STATIC_ASSERT(sizeof(CSF1) == ZUK_CSF1_SIZE, "CSF1 is 88 bytes");
ZUK_STATIC_ASSERT(offsetof(CSF1, ulLength) == 4, "CSF1 length at 4");
ZUK_STATIC_ASSERT(offsetof(CSF1, ulRequest) == 12, "CSF1 request at 12");
ZUK_STATIC_ASSERT(offsetof(CSF1, ulWord24) == 24, "CSF1 last leading word at 24");
ZUK_STATIC_ASSERT(offsetof(CSF1, status) == 28, "CSF1 status image at 28");
ZUK_STATIC_ASSERT(offsetof(CSF1, ulWord44) == 44, "CSF1 words at 44");
ZUK_STATIC_ASSERT(offsetof(CSF1, ulRows) == 52, "CSF1 row count at 52");
ZUK_STATIC_ASSERT(offsetof(CSF1, cName) == 56, "CSF1 name at 56");

/* ---- SQLCA ------------------------------------------------------------------------------ */

#define ZUK_SQLCA_SIZE 136u

typedef struct SQLCA {
  char sqlcaid[8];     /* 0 */
  int32_t sqlcabc;     /* 8 */
  int32_t sqlcode;     /* 12 */
  int16_t sqlerrml;    /* 16: bytes of sqlerrmc in use */
  char sqlerrmc[70];   /* 18: error tokens, NUL-separated; stay in network form on decode */
  char sqlerrp[8];     /* 88 */
  int32_t sqlerrd[6];  /* 96 */
  char sqlwarn[8];     /* 120: flag characters */
  uint32_t sqlword[2]; /* 128, 132 */
} SQLCA;

ZUK_STATIC_ASSERT(sizeof(SQLCA) == ZUK_SQLCA_SIZE, "SQLCA is 136 bytes");
ZUK_STATIC_ASSERT(offsetof(SQLCA, sqlcabc) == 8, "sqlcabc at 8");
ZUK_STATIC_ASSERT(offsetof(SQLCA, sqlcode) == 12, "sqlcode at 12");
ZUK_STATIC_ASSERT(offsetof(SQLCA, sqlerrml) == 16, "sqlerrml at 16");
ZUK_STATIC_ASSERT(offsetof(SQLCA, sqlerrmc) == 18, "sqlerrmc at 18");
ZUK_STATIC_ASSERT(offsetof(SQLCA, sqlerrp) == 88, "sqlerrp at 88");
ZUK_STATIC_ASSERT(offsetof(SQLCA, sqlerrd) == 96, "sqlerrd at 96");
ZUK_STATIC_ASSERT(offsetof(SQLCA, sqlwarn) == 120, "sqlwarn at 120");
ZUK_STATIC_ASSERT(offsetof(SQLCA, sqlword) == 128, "words at 128");

/* ---- In-place encodings ----------------------------------------------------------------- */

/* Kinds of VMEncode and VMDecode. */
#define VMK_MSG1 1u
#define VMK_BND1 2u
#define VMK_CSF1 4u
#define VMK_SQLCA 8u

/* Reasons of component 0x66 given here. */
#define ZUK_VM_DECODE_FAILED 0x0066000Bu /* unknown kind or wrong eye-catcher */
#define ZUK_VM_SHORT_BLOCK 0x0066000Cu   /* fewer bytes than the record: ulData needed, held */
#define ZUK_VM_BAD_LENGTHS                                  \
  0x0066000Du /* header lengths outside the message: ulData \
                 offset of the header word, its value */

/* Host form to network form in place; 1. A null block or an unknown kind gives 0 and leaves
   the status untouched. The block must hold the whole record (BND1: its first 336 bytes). */
ZUK_API int VMEncode(StatusBlock* status, void* block, uint32_t kind);

/* Network form to host form in place; 1. A null block gives 0 (status untouched). An unknown
   kind or a wrong eye-catcher gives 0 with usGenRC 12, usFlags 1, ZUK_VM_DECODE_FAILED, and
   the block unchanged: a header must carry EBCDIC "MSG1", a connect record "BND" or "MSG"
   in its first three characters; CSF1 and SQLCA are not tested. */
ZUK_API int VMDecode(StatusBlock* status, void* block, uint32_t kind);

/* As VMEncode and VMDecode for a block of which only length bytes may be touched: a block
   shorter than its record fails with usGenRC 12, usFlags 1, ZUK_VM_SHORT_BLOCK (ulData:
   bytes needed, bytes held) and is left unchanged. */
ZUK_API int VMEncodeLen(StatusBlock* status, void* block, uint64_t length, uint32_t kind);
ZUK_API int VMDecodeLen(StatusBlock* status, void* block, uint64_t length, uint32_t kind);

/* Bytes that the encoding of a kind covers (260, 336, 88, 136), or 0 for an unknown kind. */
ZUK_API uint32_t VMRecordSize(uint32_t kind);

/* Checks a decoded header against the held bytes of its message before its parts are read:
   eye-catcher "MSG1" (else ZUK_VM_DECODE_FAILED), at least 260 bytes held (else
   ZUK_VM_SHORT_BLOCK), total length from 260 to held, and each non-empty part inside the
   total and behind the header (else ZUK_VM_BAD_LENGTHS). 1 when sound; the status is only
   written on failure (usGenRC 12, usFlags 1). */
ZUK_API int VMCheckHeader(StatusBlock* status, const void* message, uint64_t held);

/* 64-bit values as 8 big-endian bytes; each returns the address behind them (null for a
   null buffer). */
ZUK_API void* LLWlong(void* buffer, uint64_t value);
ZUK_API void* LLRlong(const void* buffer, uint64_t* value);

ZUK_END_DECLS

#endif
