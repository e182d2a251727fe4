/* Code-page conversion between a client code page and a server (EBCDIC) code page over ICU,
   which is loaded at run time; bidirectional reordering and Arabic shaping for the Arabic and
   Hebrew client code pages; and the conversion front end for callers that name CCSIDs.
   Every function takes the caller's StatusBlock first; failures carry component 0x6F. */
#ifndef ZUK_CODEPAGE_H
#define ZUK_CODEPAGE_H

#include "zuk_storage.h"

ZUK_BEGIN_DECLS

struct TSK;

/* Flags of an NlsHandle. A handle with any of 0x1F converts values only when they reach the
   application's buffer; one that meets 0x1E is a growth handle (the output may be longer than
   the source). */
#define NLS_FLAG_BIDI 0x01u    /* Arabic or Hebrew client: bidirectional paths */
#define NLS_FLAG_HEBREW 0x02u  /* Hebrew client, or UTF-8 client */
#define NLS_FLAG_ARABIC 0x04u  /* Arabic client (shaping, code page 420), or UTF-8 client */
#define NLS_FLAG_930 0x08u     /* server code page of the 930 kind */
#define NLS_FLAG_UTF8 0x10u    /* UTF-8 client */
#define NLS_FLAGS_SPECIAL 0x1Fu
#define NLS_FLAGS_GROWTH 0x1Eu

/* Settings: presentation 0 LOGICAL, 1 VISUAL, 2 VISUALTLTR; orientation 0 LTR, 1 RTL,
   254 DLTR, 255 DRTL (0xFFFFFFFF counts as 255); swapping and shaping 0 OFF, 1 ON.
   NLS_SETTING_CONFIGURED in an argument of VHNLSInit takes the configuration's value. */
#define NLS_PRESENTATION_LOGICAL 0u
#define NLS_PRESENTATION_VISUAL 1u
#define NLS_PRESENTATION_VISUALTLTR 2u
#define NLS_SETTING_CONFIGURED 252u

/* A connection's pair of converters. The driver reads flags, the two names and the pool. */
typedef struct NlsHandle {
  char* serverName;          /* 0: pool copy of the server converter name */
  char* clientName;          /* 8: pool copy of the client converter name */
  void* serverConverter;     /* 16: null in a handle without converters */
  void* clientConverter;     /* 24 */
  uint64_t lock;             /* 32: spin lock around every conversion */
  void* work;                /* 40: 512 bytes: messages of VHNLSInit, pivot of short values */
  const void* library;       /* 48: the loaded ICU library */
  void* bidi;                /* 56: bidirectional object of Arabic and Hebrew clients */
  int32_t lastDirection;     /* 64: result of the latest direction test */
  uint32_t pad0;
  void* entry[10];           /* 72: convertEx, fromUnicode, toUnicode, shapeArabic, bidi open,
                                setPara, writeReordered, close, setInverse, getDirection */
  uint16_t maxCharSize;      /* 152: of the server converter */
  uint8_t pad1[6];
  PoolHeader* pool;          /* 160: the handle and all its working storage */
  uint64_t serverCcsid;      /* 168 */
  uint64_t flags;            /* 176: NLS_FLAG_* */
  uint64_t presentation;     /* 184 */
  uint64_t orientation;      /* 192 */
  uint64_t swapping;         /* 200 */
  uint64_t shaping;          /* 208 */
  uint16_t reserved;         /* 216: always 0 */
  uint8_t pad2[6];
} NlsHandle;

ZUK_STATIC_ASSERT(offsetof(NlsHandle, clientName) == 8, "client name");
ZUK_STATIC_ASSERT(offsetof(NlsHandle, lock) == 32, "lock word");
ZUK_STATIC_ASSERT(offsetof(NlsHandle, lastDirection) == 64, "last direction");
ZUK_STATIC_ASSERT(offsetof(NlsHandle, maxCharSize) == 152, "maximum character size");
ZUK_STATIC_ASSERT(offsetof(NlsHandle, pool) == 160, "pool");
ZUK_STATIC_ASSERT(offsetof(NlsHandle, flags) == 176, "flags");
ZUK_STATIC_ASSERT(offsetof(NlsHandle, shaping) == 208, "shaping");
ZUK_STATIC_ASSERT(sizeof(NlsHandle) == 224, "NlsHandle size");

/* Reasons (component 0x6F). */
#define NLS_RC_OPEN 0x6F0001u        /* a converter cannot be opened: ICU code */
#define NLS_RC_ENCODE 0x6F0002u      /* VHNLSEncode, character types */
#define NLS_RC_DECODE 0x6F0003u      /* decoders, bidirectional paths, CnvConvert */
#define NLS_RC_GRAPHIC 0x6F0004u     /* VHNLSEncode, graphic types */
#define NLS_RC_STORAGE 0x6F0006u     /* no storage in the pool */
#define NLS_RC_LIBRARY 0x6F0007u     /* the ICU library cannot be loaded */
#define NLS_RC_ENTRY 0x6F0008u       /* an ICU function cannot be resolved: its number */
#define NLS_RC_INIT 0x6F0009u        /* u_init failed */
#define NLS_RC_SQL 0x6F000Au         /* VHNLSESQL, fnConvertCP930 */
#define NLS_RC_TRUNCATED 0x6F000Bu   /* CnvConvert: output cut to the room (severity 4) */
#define NLS_RC_SHIFT 0x6F000Cu       /* VHNLSCheckShift: detail1 the 1-based position (or the
                                        odd length of a graphic value), detail2 the shift byte
                                        expected there (0 when none fits) */

/* Decoding and encoding modes of the bidirectional operations. */
#define NLS_BIDI_DECODE_FIXED 8u
#define NLS_BIDI_DECODE_VARYING 4u
#define NLS_BIDI_ENCODE_VARCHAR 6u
#define NLS_BIDI_ENCODE_CHAR 10u
#define NLS_BIDI_ENCODE_SQL 5u

/* Handle life. The names are ICU converter names; both empty gives a handle without
   converters that translates through the fixed host/network tables. */
ZUK_API NlsHandle* VHNLSInit(StatusBlock* status, const char* serverName, const char* clientName,
                             uint64_t presentation, uint64_t orientation, uint64_t swapping,
                             uint64_t shaping, PoolHeader* pool);
ZUK_API int VHNLSTerm(StatusBlock* status, NlsHandle* handle);

/* Encoders, client to server. Truncation is no failure: 1 with *truncated = 1. Every path
   writes at most destinationLength bytes of value (plus the length word of 448 and 464). */
ZUK_API int VHNLSEncode(StatusBlock* status, NlsHandle* handle, const void* source,
                        uint16_t sourceLength, uint16_t destinationLength, uint16_t sqlType,
                        void* destination, uint16_t* truncated);
/* A new buffer from the handle's pool: a 16-bit length and the bytes (*longForm 0) for texts
   shorter than 32764 bytes, else a 32-bit length (*longForm 1); free with ASPoolFree. */
ZUK_API void* VHNLSESQL(StatusBlock* status, NlsHandle* handle, const void* text,
                        uint64_t textLength, uint16_t* longForm);

/* Decoders, server to client. None of them writes to its source. */
ZUK_API int VHNLSDC(StatusBlock* status, NlsHandle* handle, const void* source,
                    uint16_t sourceLength, void* destination, uint16_t* truncated,
                    uint32_t destinationLength, uint32_t* outputLength);
/* The source ends at its zero byte, looked for within the room: destinationLength, or
   destinationSize when destinationLength is 0 (the destination is then zeroed first). */
ZUK_API int VHNLSDCN(StatusBlock* status, NlsHandle* handle, const void* source,
                     uint16_t destinationSize, void* destination, uint16_t* truncated,
                     uint32_t destinationLength, uint32_t* outputLength);
ZUK_API int VHNLSDVC(StatusBlock* status, NlsHandle* handle, const void* sourceVarying,
                     uint16_t sourceSize, void* destinationVarying, uint16_t* truncated,
                     uint32_t destinationLength, uint32_t* outputLength, void* destinationRaw);
ZUK_API int VHNLSDG(StatusBlock* status, NlsHandle* handle, const void* source,
                    uint16_t sourceLength, void* destination, uint16_t* truncated);
ZUK_API int VHNLSDVG(StatusBlock* status, NlsHandle* handle, const void* sourceVarying,
                     uint16_t maximumLength, void* destinationVarying, uint16_t* truncated);

/* The length of the longest prefix of text (client code page) that ends between two
   characters, so that a value cut to a buffer never ends in a part of a character. Handles
   without converters and single-byte client code pages keep the whole length. Returns 1. */
ZUK_API int VHNLSClientPrefix(StatusBlock* status, NlsHandle* handle, const void* text,
                              uint32_t length, uint32_t* prefixLength);
/* Checks server bytes before they are decoded. Mixed data (graphic 0) of a server code page
   of the 930 kind: shift-out and shift-in alternate, beginning with shift-out, and every
   double-byte run has an even byte count. Graphic data (graphic 1), on any handle with
   converters: an even byte count and no shift byte. 1 when the bytes are well formed, else 0
   with NLS_RC_SHIFT. */
ZUK_API int VHNLSCheckShift(StatusBlock* status, NlsHandle* handle, const void* bytes,
                            uint32_t length, uint16_t graphic);

/* The bidirectional operations behind the coders of Arabic and Hebrew handles. */
ZUK_API int VHNLSBIDIDECODE(StatusBlock* status, NlsHandle* handle, const void* source,
                            uint16_t size, void* destination, uint64_t* outputLength,
                            uint16_t length, uint16_t mode, uint16_t* truncated, uint32_t room,
                            uint32_t* outputLength32);
ZUK_API int VHNLSBIDIENCODE(StatusBlock* status, NlsHandle* handle, const void* source,
                            uint16_t length, void* destination, uint64_t* outputLength,
                            uint8_t mode, uint16_t* truncated);

/* The lower-case repair of SQL text for servers of CCSID 930 and 1390, in place. */
ZUK_API int fnConvertCP930(StatusBlock* status, void* text, uint64_t length);

/* The flags that a pair of converter names gives a handle (NLS_FLAG_*). */
ZUK_API uint64_t ZukNlsFlagsForNames(const char* serverName, const char* clientName);

/* Names the shared object taken for ICU instead of the installed libicuuc.so.<major>; null
   restores the default. For tests of a missing or incomplete library. */
ZUK_API void ZukNlsSetIcuLibrary(const char* soname);

/* Conversion front end: a pair from the CCSID sourceCcsid (client side, "IBM-<n>") to
   targetCcsid (server side) in the control pool, used by one thread at a time. An event of
   severity s is reported when traceLevel <= s. */
ZUK_API int CnvInit(StatusBlock* status, struct TSK* task, NlsHandle** handle,
                    uint32_t sourceCcsid, uint32_t targetCcsid, uint32_t traceLevel);
/* 1 with the bytes written; on a cut output also 1, with severity 4 and NLS_RC_TRUNCATED;
   0 with NLS_RC_DECODE and the ICU code when the conversion fails. */
ZUK_API int CnvConvert(StatusBlock* status, struct TSK* task, NlsHandle** handle,
                       const void* source, uint64_t sourceLength, void* destination,
                       uint64_t destinationLength, uint64_t* outputLength, uint32_t traceLevel);
/* Ends the pair (converters, work buffer, names) and sets *handle to null. */
ZUK_API int CnvTerm(StatusBlock* status, struct TSK* task, NlsHandle** handle,
                    uint32_t traceLevel);
ZUK_API const char* CnvGetStringForCC(uint32_t returnCode);
ZUK_API const char* CnvGetStringForRC(uint32_t returnCode, uint32_t reasonCode);
/* Clears destinationLength bytes and converts into them; 0 without a handle. */
ZUK_API int fnConvertToUTF8(StatusBlock* status, struct TSK* task, NlsHandle** handle,
                            const void* source, uint32_t sourceLength, void* destination,
                            uint32_t destinationLength);

ZUK_END_DECLS

#endif
