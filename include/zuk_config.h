/* The configuration record and its builders. A ConfigRecord holds a process's settings at
   fixed offsets (it is also a file format: ReadCnfg reads a saved image byte for byte, all
   numbers little-endian), then a table of 416-byte SIE and DSE entries, then an optional area
   of 656-byte publication records. It is built from defaults, from a configuration file, from
   the client or the server part of the registry, or from text in memory. */
#ifndef ZUK_CONFIG_H
#define ZUK_CONFIG_H

#include "zuk_cfga.h"
#include "zuk_queue.h"
#include "zuk_sie.h"

ZUK_BEGIN_DECLS

/* Sizes. A record with room for n entries: ZUK_CFG_RECORD_SIZE(n) with its publication
   area, ZUK_CFG_RECORD_SIZE_NOPUB(n) without (client registry and text in memory). */
#define ZUK_CFG_ENTRY_TABLE 5960u
#define ZUK_CFG_BASE_SIZE 6376u
#define ZUK_CFG_ENTRY_SIZE 416u
#define ZUK_CFG_PUB_SIZE 656u
#define ZUK_CFG_PUBS_PER_ENTRY 33u
#define ZUK_CFG_RECORD_SIZE_NOPUB(n) \
  ((uint64_t)ZUK_CFG_ENTRY_TABLE + (uint64_t)ZUK_CFG_ENTRY_SIZE * (uint64_t)(n))
#define ZUK_CFG_RECORD_SIZE(n) \
  (ZUK_CFG_RECORD_SIZE_NOPUB(n) + (uint64_t)ZUK_CFG_PUB_SIZE * ZUK_CFG_PUBS_PER_ENTRY * (uint64_t)(n))

/* Widths of the text fields (each holds a NUL-terminated text). */
#define ZUK_CFG_TEXT 256u
#define ZUK_CFG_SHORT_TEXT 16u  /* USERID, USERPASSWORD, DEFLOC: 15 characters */
#define ZUK_CFG_SOURCE_NAME 64u /* 63 characters */
#define ZUK_CFG_DELIMITER 258u  /* 255 characters, or one byte */

/* "TEXT ORIENTATION" when none was configured: 32 one-bits. */
#define ZUK_CFG_NO_ORIENTATION 0xFFFFFFFFull

/* One entry of the entry table. */
typedef union ConfigEntry {
  SIE sie;
  DSE dse;
  uint8_t bytes[ZUK_CFG_ENTRY_SIZE];
} ConfigEntry;
ZUK_STATIC_ASSERT(sizeof(ConfigEntry) == ZUK_CFG_ENTRY_SIZE, "entries are 416 bytes");

typedef struct ConfigRecord {
  AAQueueElement links;            /* 0: on a CFGA bucket when cached by name */
  uint64_t lock;                   /* 16: record lock of the operator commands */
  uint8_t pad0[8];
  AABufMgr arena;                  /* 32: the parser's token buffers */
  uint64_t notCached;              /* 128: 1 for a default or caller's record */
  uint8_t pad1[4];
  char sourceName[64];             /* 140: upper-cased file name or registry path */
  uint8_t pad2[4];
  uint64_t size;                   /* 208: bytes of the record */
  uint64_t pdq;                    /* 216: ordinal 24 */
  uint64_t maxRowsExceededAction;  /* 224: 16; 1 RETURN, 0 ABORT */
  uint64_t maxRowsExamined;        /* 232: 14 */
  uint64_t maxRowsReturned;        /* 240: 15 */
  uint64_t messagePoolSize;        /* 248: 1 */
  uint64_t interleaveInterval;     /* 256: 25 */
  uint64_t deferredClose;          /* 264: 20 */
  uint64_t statementRetention;     /* 272: 18; 0 SYNCPOINT, 1 ROLLBACK, 2 DISCONNECT */
  uint64_t joinMaxTables;          /* 280: 19 */
  uint64_t btreeBuffers;           /* 288: 8 */
  uint64_t memoryFileMaxKb;        /* 296: 10 */
  uint8_t pad3[16];
  uint64_t traceLevel;             /* 320: 60 */
  uint64_t staticCatalogs;         /* 328: 5 */
  uint64_t userConfig;             /* 336: 4 */
  uint64_t compression;            /* 344: 3; also the driver's fetch-ahead count */
  uint64_t fetchBufferSize;        /* 352: 67 */
  uint64_t decodeBufferSize;       /* 360: 68 */
  uint64_t idleTimeout;            /* 368: 66, milliseconds */
  uint64_t responseTimeout;        /* 376: 65, milliseconds */
  uint64_t maxTransportMessageSize;/* 384: shares ordinal 16 */
  char defloc[16];                 /* 392: 63 */
  uint8_t pad4[48];
  char userid[16];                 /* 456: 61 */
  char userpassword[16];           /* 472: 62; never logged */
  char locale[256];                /* 488: 22 */
  char gzrUow[256];                /* 744: 23 */
  char taskParameters[256];        /* 1000: 2 */
  char ldTempSpace[256];           /* 1256: 9 */
  char nl[256];                    /* 1512: 6 */
  char nlCat[256];                 /* 1768: 7, the message catalogue's directory */
  char tlxExit[256];               /* 2024: 13 */
  char kwtExit[256];               /* 2280: 12 */
  char fenkAmparms[256];           /* 2536: 26 */
  char fenkAmparms2[256];          /* 2792: 27 */
  char explainExit[256];           /* 3048: 11 */
  char cpuGovernor[256];           /* 3304: 21 */
  uint8_t pad5[512];
  char serverCodepage[256];        /* 4072: 69 */
  char clientCodepage[256];        /* 4328: 70 */
  void* inputFile;                 /* 4584: the parser's LdFile, or null for text */
  uint64_t lineCounter;            /* 4592 */
  const char* text;                /* 4600: text in memory */
  uint64_t textPosition;           /* 4608 */
  uint8_t pad6[8];
  uint64_t pubCapacity;            /* 4624: 33n, 0 without a publication area */
  uint64_t pubOffset;              /* 4632: from the record's start */
  int32_t pubCount;                /* 4640 */
  uint8_t pad7[188];
  uint64_t delimitedOutput;        /* 4832: 120; 1 YES, 2 NO */
  uint64_t setBits[4];             /* 4840: set-by-source bitmap, low 32 bits of each */
  uint64_t entryCount;             /* 4872 */
  uint64_t textPresentation;       /* 4880: 110 */
  uint64_t textOrientation;        /* 4888: 111 */
  uint64_t symmetricSwapping;      /* 4896: 113 */
  uint64_t shaping;                /* 4904: 112 */
  uint64_t dataConversionErrorAction; /* 4912: 17 */
  char rowDelimiter[258];          /* 4920: 114 */
  char columnDelimiter[258];       /* 5178: 115 */
  char stringDelimiter[258];       /* 5436: 116 */
  uint16_t streamingSwitch;        /* 5694 */
  uint16_t serverSessionSwitch;    /* 5696 */
  uint8_t pad8[10];
  char commonFilterTable[84];      /* 5708: at most 16 characters */
  struct SBIN* servers;            /* 5792: chain of server-information blocks */
  AAQueueHead tableNames;          /* 5800: TableNameEntry elements */
  uint8_t pad9[128];
  ConfigEntry entry[1];            /* 5960: room for n entries */
} ConfigRecord;

ZUK_STATIC_ASSERT(offsetof(ConfigRecord, lock) == 16, "record lock");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, arena) == 32, "parser arena");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, notCached) == 128, "default-record word");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, sourceName) == 140, "source name");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, size) == 208, "size");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, pdq) == 216, "PDQ");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, messagePoolSize) == 248, "MESSAGE POOL SIZE");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, memoryFileMaxKb) == 296, "MEMORY FILE MAX KB");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, traceLevel) == 320, "TRACE LEVEL");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, maxTransportMessageSize) == 384, "transport size");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, defloc) == 392, "DEFLOC");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, userid) == 456, "USERID");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, userpassword) == 472, "USERPASSWORD");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, locale) == 488, "LOCALE");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, ldTempSpace) == 1256, "LD TEMP SPACE");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, nlCat) == 1768, "NL CAT");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, cpuGovernor) == 3304, "CPU GOVERNOR");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, serverCodepage) == 4072, "SERVER CODEPAGE");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, clientCodepage) == 4328, "CLIENT CODEPAGE");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, inputFile) == 4584, "parser input");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, textPosition) == 4608, "read position");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, pubCapacity) == 4624, "publication capacity");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, pubCount) == 4640, "publication count");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, delimitedOutput) == 4832, "DELIMITED OUTPUT");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, setBits) == 4840, "set-by-source bitmap");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, entryCount) == 4872, "entry count");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, textOrientation) == 4888, "TEXT ORIENTATION");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, dataConversionErrorAction) == 4912, "conversion");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, rowDelimiter) == 4920, "ROW DELIMITER");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, stringDelimiter) == 5436, "STRING DELIMITER");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, streamingSwitch) == 5694, "streaming switch");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, serverSessionSwitch) == 5696, "session switch");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, commonFilterTable) == 5708, "common filter table");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, servers) == 5792, "SBIN chain");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, tableNames) == 5800, "table-name queue");
ZUK_STATIC_ASSERT(offsetof(ConfigRecord, entry) == ZUK_CFG_ENTRY_TABLE, "entry table");
ZUK_STATIC_ASSERT(sizeof(ConfigRecord) == ZUK_CFG_BASE_SIZE, "record with room for one");

/* Setting ordinals of the set-by-source bitmap; service-info entries count from 121. */
enum {
  ZUK_ORD_MESSAGE_POOL_SIZE = 1,
  ZUK_ORD_TASK_PARAMETERS = 2,
  ZUK_ORD_COMPRESSION = 3,
  ZUK_ORD_USER_CONFIG = 4,
  ZUK_ORD_STATIC_CATALOGS = 5,
  ZUK_ORD_NL = 6,
  ZUK_ORD_NL_CAT = 7,
  ZUK_ORD_BTREE_BUFFERS = 8,
  ZUK_ORD_LD_TEMP_SPACE = 9,
  ZUK_ORD_MEMORY_FILE_MAX_KB = 10,
  ZUK_ORD_EXPLAIN_EXIT = 11,
  ZUK_ORD_KWT_EXIT = 12,
  ZUK_ORD_TLX_EXIT = 13,
  ZUK_ORD_MAX_ROWS_EXAMINED = 14,
  ZUK_ORD_MAX_ROWS_RETURNED = 15,
  ZUK_ORD_MAX_ROWS_EXCEEDED_ACTION = 16, /* also MAX TRANSPORT MESSAGE SIZE */
  ZUK_ORD_DATA_CONVERSION_ERROR_ACTION = 17,
  ZUK_ORD_STATEMENT_RETENTION = 18,
  ZUK_ORD_JOIN_MAX_TABLES = 19,
  ZUK_ORD_DEFERRED_CLOSE = 20,
  ZUK_ORD_CPU_GOVERNOR = 21,
  ZUK_ORD_LOCALE = 22,
  ZUK_ORD_GZR_UOW = 23,
  ZUK_ORD_PDQ = 24,
  ZUK_ORD_INTERLEAVE_INTERVAL = 25,
  ZUK_ORD_FENK_AMPARMS = 26,
  ZUK_ORD_FENK_AMPARMS2 = 27,
  ZUK_ORD_TRACE_LEVEL = 60,
  ZUK_ORD_USERID = 61,
  ZUK_ORD_USERPASSWORD = 62,
  ZUK_ORD_DEFLOC = 63,
  ZUK_ORD_DATASOURCE = 64,
  ZUK_ORD_RESPONSE_TIME_OUT = 65,
  ZUK_ORD_IDLE_TIME_OUT = 66,
  ZUK_ORD_FETCH_BUFFER_SIZE = 67,
  ZUK_ORD_DECODE_BUFFER_SIZE = 68,
  ZUK_ORD_SERVER_CODEPAGE = 69,
  ZUK_ORD_CLIENT_CODEPAGE = 70,
  ZUK_ORD_TEXT_PRESENTATION = 110,
  ZUK_ORD_TEXT_ORIENTATION = 111,
  ZUK_ORD_SHAPING = 112,
  ZUK_ORD_SYMMETRIC_SWAPPING = 113,
  ZUK_ORD_ROW_DELIMITER = 114,
  ZUK_ORD_COLUMN_DELIMITER = 115,
  ZUK_ORD_STRING_DELIMITER = 116,
  ZUK_ORD_DELIMITED_OUTPUT = 120,
  ZUK_ORD_FIRST_SERVICE_ENTRY = 121
};

/* Bit k of the set-by-source bitmap: word k / 32, mask 0x80000000 >> (k % 32). */
static inline int ZukCfgIsSet(const ConfigRecord* r, unsigned k) {
  return k >= 1 && k <= 120 && (r->setBits[k / 32] & (0x80000000ull >> (k % 32))) != 0;
}

/* Publication parameter record (in the publication area). */
typedef struct PubRecord {
  uint8_t pad0[40];
  uint64_t aliasCount;  /* 40 */
  uint8_t pad1[32];
  char alias[16];       /* 80: no NUL when 16 long */
  char topic[64];       /* 96 */
  uint8_t pad2[16];
  char table[64];       /* 176 */
  uint8_t pad3[16];
  char queue[64];       /* 256 */
  uint8_t pad4[128];
  uint8_t changedColsOnly; /* 448: 1 YES, 2 NO, 0 not given */
  uint8_t allChangedRows;  /* 449 */
  uint8_t beforeValues;    /* 450 */
  uint8_t msgType;         /* 451: 1 TRANS, 2 ROWOP */
  uint8_t pad5[204];
} PubRecord;
ZUK_STATIC_ASSERT(sizeof(PubRecord) == ZUK_CFG_PUB_SIZE, "PubRecord is 656 bytes");
ZUK_STATIC_ASSERT(offsetof(PubRecord, alias) == 80, "PubRecord alias");
ZUK_STATIC_ASSERT(offsetof(PubRecord, topic) == 96, "PubRecord topic");
ZUK_STATIC_ASSERT(offsetof(PubRecord, table) == 176, "PubRecord table");
ZUK_STATIC_ASSERT(offsetof(PubRecord, queue) == 256, "PubRecord queue");
ZUK_STATIC_ASSERT(offsetof(PubRecord, msgType) == 451, "PubRecord message type");

/* Table-name entry (on the record's table-name queue). */
typedef struct TableNameEntry {
  AAQueueElement links;
  uint8_t pad0[16];
  uint16_t control;     /* 32: 1 control table, 0 filter table */
  uint8_t pad1[6];
  uint64_t one;         /* 40: 1 */
  char name[16];        /* 48: no NUL when 16 long */
  uint64_t number;      /* 64: the number after '/' */
  uint8_t pad2[88];
} TableNameEntry;
ZUK_STATIC_ASSERT(sizeof(TableNameEntry) == 160, "TableNameEntry is 160 bytes");
ZUK_STATIC_ASSERT(offsetof(TableNameEntry, control) == 32, "TableNameEntry kind");
ZUK_STATIC_ASSERT(offsetof(TableNameEntry, name) == 48, "TableNameEntry name");
ZUK_STATIC_ASSERT(offsetof(TableNameEntry, number) == 64, "TableNameEntry number");

/* Server-information block (on the chain that starts at the record's servers word). */
typedef struct SBIN {
  char eye[4];          /* "SBIN", no NUL */
  uint8_t pad0[4];
  struct SBIN* next;    /* 8 */
  char name[32];        /* 16 */
  char address[48];     /* 48 */
  char option1[32];     /* 96 */
  char option2[32];     /* 128 */
  uint8_t type;         /* 160: 1 CS, 2 VZ, 3 DS, 0 unknown */
  uint8_t pad1[7];
} SBIN;
ZUK_STATIC_ASSERT(sizeof(SBIN) == 168, "SBIN is 168 bytes");
ZUK_STATIC_ASSERT(offsetof(SBIN, address) == 48, "SBIN address");
ZUK_STATIC_ASSERT(offsetof(SBIN, type) == 160, "SBIN type");

/* Control-table slot 10: lines "key=value" for VHGetNextCnfgValue (filled by a host
   program; nothing in the system fills it). */
typedef struct ConfigLines {
  uint32_t count;
  uint8_t pad0[4];
  const char* const* line;
} ConfigLines;
ZUK_STATIC_ASSERT(offsetof(ConfigLines, line) == 8, "ConfigLines array");

/* Reason codes (SpcRC). */
#define ZUK_CFG_NO_RECORD_VAR 0x00650002u /* ReadCnfg without a record variable */
#define ZUK_CFG_DEFAULT_FILLED 0x00650003u /* default slot filled; ReadCnfg without name */
#define ZUK_CFG_NO_SOURCE 0x00650005u      /* no source name, or empty text */
#define ZUK_CFG_NO_TABLE 0x00650008u       /* no control table, or anchor already there */
#define ZUK_CFG_NO_MEMORY 0x00650009u
#define ZUK_CFG_NOT_READ 0x0065000Au       /* file not opened or not read; parse failed */
#define ZUK_CFG_NO_LINE 0x00010002u        /* VHGetNextCnfgValue: nothing found */

/* The registry path prefix that makes IVCnfg2 read the server registry. */
#define ZUK_CFG_SERVER_PREFIX "SOFTWARE\\Qor\\Data Server"
#define ZUK_CFG_SERVER_SETTINGS "SOFTWARE\\Qor\\Data Server\\Master\\Settings"
#define ZUK_CFG_CLIENT_KEY "SOFTWARE\\Qor\\LumiVantrel113\\Client"

/* Builders. n: the entries to make room for; record: the variable that receives the new
   record (null: the anchor's default slot); tmpl: an optional record copied in place of the
   defaults when its size is not above the new record's. Each returns 1 or 0. */
ZUK_API int IVCnfg3(StatusBlock* status, uint32_t n, ConfigRecord** record,
                    const ConfigRecord* tmpl);
ZUK_API int IVCnfg4(StatusBlock* status, uint32_t n, ConfigRecord** record,
                    const ConfigRecord* tmpl, const char* fileName);
ZUK_API int IVCnfg2(StatusBlock* status, uint32_t n, ConfigRecord** record,
                    const ConfigRecord* tmpl, const char* sourceName);
ZUK_API int NTIVCnfg(StatusBlock* status, uint32_t n, ConfigRecord** record,
                     const ConfigRecord* tmpl, const char* unused);
ZUK_API int ReadCnfg(StatusBlock* status, ConfigRecord** record, const char* fileName);
ZUK_API int WriteCnfgBuffer(StatusBlock* status, const char* text, const char* fileName);
ZUK_API int TVCnfg2(StatusBlock* status);
/* The value of the first configuration line from *position on (1-based; null: from line 1)
   that begins with the prefix, followed by blanks, '=' and blanks; null when none. */
ZUK_API char* VHGetNextCnfgValue(StatusBlock* status, const char* prefix, int32_t* position);

/* The configuration language. CnfgLex delivers one token per call (mode 0 plain, nonzero
   text); CnfgParse reads the prepared record's input to its end: 0 when every statement was
   read and every check passed, -1 after a syntax error or a failed check, 1 when the parse
   had to stop early (its state stack overflowed). */
typedef struct CnfgValue {
  int32_t number;   /* numbers and times (milliseconds) */
  uint8_t pad0[4];
  char* text;       /* the token's text (in the record's arena), for every token */
} CnfgValue;

enum {
  CNFG_TOKEN_END = 0,
  CNFG_TOKEN_EQUALS = '=',
  CNFG_TOKEN_LESS = '<',
  CNFG_TOKEN_GREATER = '>',
  CNFG_TOKEN_SLASH = '/',
  CNFG_TOKEN_NUMBER = 256,
  CNFG_TOKEN_TIME,
  CNFG_TOKEN_WORD,
  CNFG_TOKEN_STRING,
  CNFG_TOKEN_TEXT,
  CNFG_TOKEN_NO_MEMORY,  /* no token buffer could be had */
  CNFG_TOKEN_TOO_LONG,   /* a word of more than 511 characters */
  CNFG_TOKEN_READ_ERROR, /* the input could not be read */
  CNFG_TOKEN_KEYWORD = 512 /* + the keyword's index in the keyword table */
};

ZUK_API int CnfgLex(ConfigRecord* record, CnfgValue* value, int mode);
ZUK_API int CnfgParse(ConfigRecord* record);

ZUK_END_DECLS

#endif
