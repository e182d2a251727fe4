/* Log streams on plain files: a writer appends blocks, each a 16-byte "lstr" header (data
   length, clock of the write) and the data; a disconnecting writer appends an end block. A
   reader connects, starts a browse and reads the blocks back one at a time (BROWSE) or as
   many as fit into an answer area (BROWSEMB). One entry point, LogStream, takes a function
   number and the caller's control block. */
#ifndef ZUK_LOGSTREAM_H
#define ZUK_LOGSTREAM_H

#include "zuk_files.h"

ZUK_BEGIN_DECLS

/* Function numbers. The unsupported ones (2, 9, 10, 11, 14, 15, 16) and any number outside
   1..19 write a console line and fail. */
#define LS_CONNECT 1      /* open for reading: mode 'R', state 'E' */
#define LS_QUERY 2
#define LS_BROWSE 3       /* the next block into the buffer */
#define LS_ENDBROWSE 4    /* state 'E' */
#define LS_DISCONNECT 5   /* a writer appends the end block; close */
#define LS_STARTOLD 6     /* browse from the start of the stream */
#define LS_STARTYOUNG 7   /* browse from the start of the stream */
#define LS_STARTSTCK 8    /* browse from the current position */
#define LS_COMPOFFSET 9
#define LS_CONVTIME 10
#define LS_LOCALTIME 11
#define LS_WCONNECT 12    /* create or truncate for writing: mode 'W' */
#define LS_WRITE 13       /* append one block */
#define LS_DEFINE 14
#define LS_PURGE 15
#define LS_PURGERANGE 16
#define LS_STARTACTIVE 17 /* browse from the start of the stream */
#define LS_BROWSEMB 18    /* the remaining blocks into an answer area */
#define LS_STARTGMT 19    /* browse from the current position */

/* Results. */
#define LS_OK 0
#define LS_FAILED 8

/* Reasons of the browses (LogStreamBlock.reason). */
#define LS_RSN_NONE 0
#define LS_RSN_NO_DATA 2120    /* end of stream, end block, or an incomplete block */
#define LS_RSN_NOT_LSTR 9990   /* the block header is not "lstr" */
#define LS_RSN_TOO_LONG 9991   /* the block is longer than the caller's buffer */
#define LS_RSN_AREA_FULL 9992  /* the answer area of BROWSEMB has no room for the block */

/* Mode and state bytes. */
#define LS_MODE_NONE 0
#define LS_MODE_WRITE 'W'
#define LS_MODE_READ 'R'
#define LS_STATE_IDLE 'E'
#define LS_STATE_BROWSING 'S'

/* The caller's control block, zeroed before the first call. The name is taken up to its
   first character below 33 (a blank, a control character or the NUL), so a blank-padded
   name works as well as a NUL-terminated one. */
#define LS_NAME_SIZE 92
typedef struct LogStreamBlock {
  char name[LS_NAME_SIZE];   /* 0: the stream file's name */
  uint32_t reserved0;        /* 92 */
  LdFile* file;              /* 96: the open stream file; null when not connected */
  uint8_t mode;              /* 104: LS_MODE_* */
  uint8_t state;             /* 105: LS_STATE_*, or 0 */
  uint8_t reserved1[46];     /* 106 */
  int32_t returnCode;        /* 152: the caller's; LogStream never changes it */
  uint32_t reserved2;        /* 156 */
  int64_t reason;            /* 160: LS_RSN_* of the last browse */
  int64_t browseLength;      /* 168: bytes of BROWSE; sum of the event lengths of BROWSEMB */
  uint8_t reserved3[48];     /* 176 */
} LogStreamBlock;
ZUK_STATIC_ASSERT(offsetof(LogStreamBlock, file) >= LS_NAME_SIZE &&
                      offsetof(LogStreamBlock, state) < 108,
                  "LogStreamBlock own fields within bytes 92 to 107");
ZUK_STATIC_ASSERT(offsetof(LogStreamBlock, file) == 96, "LogStreamBlock file");
ZUK_STATIC_ASSERT(offsetof(LogStreamBlock, mode) == 104, "LogStreamBlock mode");
ZUK_STATIC_ASSERT(offsetof(LogStreamBlock, state) == 105, "LogStreamBlock state");
ZUK_STATIC_ASSERT(offsetof(LogStreamBlock, returnCode) == 152, "LogStreamBlock return code");
ZUK_STATIC_ASSERT(offsetof(LogStreamBlock, reason) == 160, "LogStreamBlock reason");
ZUK_STATIC_ASSERT(offsetof(LogStreamBlock, browseLength) == 168, "LogStreamBlock length");
ZUK_STATIC_ASSERT(sizeof(LogStreamBlock) == 224, "LogStreamBlock size");

/* The block header in the stream file; integers in the machine's (little-endian) order. */
#define LS_EYE_CATCHER "lstr"
#define LS_END_OF_STREAM (-1) /* length of the end block (no data follows) */
typedef struct LogStreamHeader {
  char eyeCatcher[4];        /* 0: "lstr" */
  int32_t length;            /* 4: data bytes that follow, or LS_END_OF_STREAM */
  uint8_t clock[8];          /* 8: TOD clock value of the write, big-endian */
} LogStreamHeader;
ZUK_STATIC_ASSERT(offsetof(LogStreamHeader, length) == 4, "LogStreamHeader length");
ZUK_STATIC_ASSERT(offsetof(LogStreamHeader, clock) == 8, "LogStreamHeader clock");
ZUK_STATIC_ASSERT(sizeof(LogStreamHeader) == 16, "LogStreamHeader size");

/* The answer area of BROWSEMB, in the machine's byte order: a 64-bit count of event entries
   and a 64-bit running offset (from 8), then entries from byte 16. Each entry is 64 bytes of
   header followed by its block's data; an event entry is followed by the next entry, other
   blocks are overwritten by the next one. The last entry is the end entry (header length
   16, flag LS_ENTRY_LAST, reason 2120, no data). */
#define LS_ANSWER_COUNT 0
#define LS_ANSWER_OFFSET 8
#define LS_ANSWER_FIRST 16
typedef struct LogStreamEntry {
  uint16_t headerLength;     /* 0: LS_ENTRY_HEADER_PLAIN or LS_ENTRY_HEADER_EVENT */
  uint8_t kind;              /* 2: LS_ENTRY_KIND */
  uint8_t flags;             /* 3: LS_ENTRY_EVENT, LS_ENTRY_LAST */
  uint32_t reserved0;        /* 4 */
  uint64_t zero0;            /* 8 */
  uint64_t reason;           /* 16 */
  uint64_t next;             /* 24: next-entry offset of an event entry */
  uint64_t length;           /* 32: the block's length; an event's record length */
  uint8_t clock1[8];         /* 40: an event's clock value */
  uint8_t clock2[8];         /* 48: the same again */
  uint64_t zero1;            /* 56 */
} LogStreamEntry;            /* the data follows at 64 */
ZUK_STATIC_ASSERT(offsetof(LogStreamEntry, reason) == 16, "LogStreamEntry reason");
ZUK_STATIC_ASSERT(offsetof(LogStreamEntry, next) == 24, "LogStreamEntry next");
ZUK_STATIC_ASSERT(offsetof(LogStreamEntry, length) == 32, "LogStreamEntry length");
ZUK_STATIC_ASSERT(offsetof(LogStreamEntry, clock1) == 40, "LogStreamEntry clocks");
ZUK_STATIC_ASSERT(sizeof(LogStreamEntry) == 64, "LogStreamEntry size");
#define LS_ENTRY_HEADER_PLAIN 16
#define LS_ENTRY_HEADER_EVENT 44
#define LS_ENTRY_KIND 2
#define LS_ENTRY_EVENT 0xC0
#define LS_ENTRY_LAST 0x40
/* The smallest answer area: its header and the end entry. */
#define LS_ANSWER_MIN (LS_ANSWER_FIRST + 64)

/* The fields of an event record (the log task's event-stream record) that BROWSEMB reads:
   the eye-catcher "EVTM", the clock value, and the data length n of a record of n + 288
   bytes. A block shorter than 288 bytes is no event. */
#define LS_EVENT_EYE_OFFSET 8
#define LS_EVENT_EYE_CATCHER "EVTM"
#define LS_EVENT_CLOCK_OFFSET 240
#define LS_EVENT_LENGTH_OFFSET 276
#define LS_EVENT_FIXED_SIZE 288

/* function: LS_*; buffer and bufferSize: the data of BROWSE, the answer area of BROWSEMB;
   writeLength: the bytes of WRITE (at most 2^31 - 1). LS_OK or LS_FAILED; a refusal leaves
   the block as it was, apart from the reason that the browses set. */
ZUK_API int32_t LogStream(int32_t function, LogStreamBlock* block, void* buffer,
                          uint64_t bufferSize, uint64_t writeLength);

ZUK_END_DECLS

#endif
