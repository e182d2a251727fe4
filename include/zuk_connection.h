/* The records of a data server's client connections as server programs build them and hand
   them to the server facilities: the ConnectionRecord (which begins with the SQL message
   context and doubles as the parse-tree display's request block), the QueryContext of a
   request, and the column-check context inside it. */
#ifndef ZUK_CONNECTION_H
#define ZUK_CONNECTION_H

#include "zuk_qar.h"
#include "zuk_qnode.h"
#include "zuk_queue.h"
#include "zuk_sqlmsg.h"

ZUK_BEGIN_DECLS

struct TSK;
struct StatementRecord;

#define ZUK_CONNECTION_USER 64u
#define ZUK_CONNECTION_HOST 64u
#define ZUK_CONNECTION_RECORD_SIZE 952u
/* The client host name of the internal correlation server, whose CHAR values arrive in the
   network code. */
#define ZUK_CORRELATION_SERVER_HOST "_ZUK_Correlation_Server_"

/* A storage pool with its byte counts. */
typedef struct MemoryPoolCounts {
  void* pool;
  uint64_t currentBytes;
  uint64_t maximumBytes;
} MemoryPoolCounts;
ZUK_STATIC_ASSERT(sizeof(MemoryPoolCounts) == 24, "MemoryPoolCounts");

typedef struct ConnectionRecord {
  SqlMsgContext sqlMessages;        /* 0: its task word is the serving task element */
  char userName[ZUK_CONNECTION_USER];   /* 64: NUL-terminated */
  char clientHost[ZUK_CONNECTION_HOST]; /* 128: NUL-terminated */
  uint64_t collation;               /* 192: nonzero: characters ordered by strcoll */
  uint64_t sessionIdValid;          /* 200: 1 when the session id is valid */
  MemoryPoolCounts memory;          /* 208: the connection's pool */
  uint32_t clientProcessId;         /* 232 */
  uint32_t pad236;
  uint64_t clientThreadId;          /* 240 */
  uint16_t currentStatements;       /* 248 */
  uint16_t maximumStatements;       /* 250 */
  uint32_t pad252;
  struct StatementRecord* statements; /* 256: the chain of statements */
  AAQueueElement anchorLinks;       /* 264: on the connection anchor's queue */
  uint8_t reserved280[ZUK_REQUEST_TASK - 280];
  struct TSK* requestTask;          /* 944: the serving task element again (request block) */
} ConnectionRecord;
ZUK_STATIC_ASSERT(offsetof(ConnectionRecord, sqlMessages) == 0, "message context first");
ZUK_STATIC_ASSERT(offsetof(ConnectionRecord, userName) == 64, "user name");
ZUK_STATIC_ASSERT(offsetof(ConnectionRecord, clientHost) == 128, "client host name");
ZUK_STATIC_ASSERT(offsetof(ConnectionRecord, collation) == 192, "collation switch");
ZUK_STATIC_ASSERT(offsetof(ConnectionRecord, memory) == 208, "memory pool");
ZUK_STATIC_ASSERT(offsetof(ConnectionRecord, clientThreadId) == 240, "client thread");
ZUK_STATIC_ASSERT(offsetof(ConnectionRecord, statements) == 256, "statements");
ZUK_STATIC_ASSERT(offsetof(ConnectionRecord, anchorLinks) == 264, "anchor links");
ZUK_STATIC_ASSERT(offsetof(ConnectionRecord, requestTask) == ZUK_REQUEST_TASK,
                  "task element of the request block");
ZUK_STATIC_ASSERT(sizeof(ConnectionRecord) == ZUK_CONNECTION_RECORD_SIZE, "ConnectionRecord");

/* The serving task element, stored where both readers look. */
static inline void ZukConnectionSetTask(ConnectionRecord* c, struct TSK* task) {
  c->sqlMessages.task = task;
  c->requestTask = task;
}
static inline struct TSK* ZukConnectionTask(const ConnectionRecord* c) {
  return c ? c->sqlMessages.task : (struct TSK*)0;
}

/* The column checks' context: the current table and the "table message issued" flags. */
typedef struct ColumnCheckContext {
  TableDescriptor* table;     /* 0: owner, name and type word */
  uint16_t zonedIssued;       /* 8: fnZonedDec2Dec's table message */
  uint16_t checkIssued;       /* 10: the packed, unsigned-binary and varying checks' */
  uint32_t pad12;
} ColumnCheckContext;
ZUK_STATIC_ASSERT(sizeof(ColumnCheckContext) == 16, "ColumnCheckContext");

/* One recorded repair of the column checks, on the context's repair list. */
typedef struct tDecimalInfo {
  AAQueueElement links;       /* 0 */
  uint64_t reserved16[2];     /* 16: the rest of the 32 link bytes */
  const uint8_t* input;       /* 32: the value as it was (a varying value: its length word) */
  int16_t inputLength;        /* 40 */
  uint8_t pad42[6];
  uint8_t* output;            /* 48: the repaired value */
  int16_t outputLength;       /* 56 */
  uint8_t kind;               /* 58: 0 zoned decimal, 1 the other checks */
  uint8_t pad59[5];
  const CatalogColumn* column;/* 64 */
} tDecimalInfo;
ZUK_STATIC_ASSERT(offsetof(tDecimalInfo, input) == 32, "repair input");
ZUK_STATIC_ASSERT(offsetof(tDecimalInfo, output) == 48, "repair output");
ZUK_STATIC_ASSERT(offsetof(tDecimalInfo, kind) == 58, "repair kind");
ZUK_STATIC_ASSERT(offsetof(tDecimalInfo, column) == 64, "repair column");
ZUK_STATIC_ASSERT(sizeof(tDecimalInfo) == 72, "tDecimalInfo is 72 bytes");

/* What a server program hands to the value, column-check and query-support functions. A
   context without a request means no collation and an ordinary client. */
typedef struct QueryContext {
  ConnectionRecord* request;       /* 0: the current request's connection */
  ZukServerAlloc allocate;         /* 8 */
  ZukServerFree release;           /* 16 */
  void* allocator;                 /* 24: handle of the comparisons' storage */
  void* allocator2;                /* 32: handle of the column checks' storage */
  ParseDisplayContext* display;    /* 40: for "Node in error:" */
  QueryNode* selectList;           /* 48 */
  ColumnCheckContext columnCheck;  /* 56 */
  AAQueueHead* decimalHead;        /* 72: the repaired values, null until the first */
  uint8_t reserved80[16];
  void* numberList;                /* 96: NumberQueryNodes' records {next, key 24, number 32} */
  uint8_t reserved104[24];
} QueryContext;
ZUK_STATIC_ASSERT(offsetof(QueryContext, allocate) == 8, "allocate callback");
ZUK_STATIC_ASSERT(offsetof(QueryContext, display) == 40, "display context");
ZUK_STATIC_ASSERT(offsetof(QueryContext, columnCheck) == 56, "column-check context");
ZUK_STATIC_ASSERT(offsetof(QueryContext, decimalHead) == 72, "repair list");
ZUK_STATIC_ASSERT(offsetof(QueryContext, numberList) == ZUK_QNUM_LIST, "number list");
ZUK_STATIC_ASSERT(sizeof(QueryContext) == 128, "QueryContext");

/* ---- Column data checks ----------------------------------------------------------------
   Each checks a raw value before it becomes an SQL value; the action code decides whether a
   bad value passes, fails the request (-4908, the column node logged) or is repaired, with an
   SQL information message per value (0x2F0002) or once per table (0x2F0003), and for actions
   2 and 5 a tDecimalInfo on the context's repair list. 1, or 0 with the status filled
   (module 0x1A). */
#define ZUK_REPAIR_PER_VALUE_MESSAGE 0x2F0002u
#define ZUK_REPAIR_PER_TABLE_MESSAGE 0x2F0003u

/* len bytes of zoned decimal into packed decimal of the column's precision. */
ZUK_API uint16_t fnZonedDec2Dec(StatusBlock* status, QueryContext* context, uint8_t* out,
                                const uint8_t* in, int16_t len, const QueryNode* column,
                                uint16_t action);
/* len bytes of packed decimal, signed when signMode is 1, copied to out. */
ZUK_API uint16_t fnPackedCheck(StatusBlock* status, QueryContext* context, uint8_t* out,
                               const uint8_t* in, int16_t len, uint16_t signMode,
                               const QueryNode* column, uint16_t action);
/* A big-endian binary integer of len bytes for an INTEGER or SMALLINT column. */
ZUK_API uint16_t fnUnsignBinCheck(StatusBlock* status, QueryContext* context, uint8_t* out,
                                  const uint8_t* in, int16_t len, uint16_t signMode,
                                  const QueryNode* column, uint16_t action);
/* A varying value: in at its data (the stored length word in front), len that length, max
   the largest the caller accepts; out receives a 16-bit length and the data. */
ZUK_API uint16_t fnVarCharCheck(StatusBlock* status, QueryContext* context, uint8_t* out,
                                const uint8_t* in, int16_t len, int16_t max,
                                const QueryNode* column, uint16_t action);
/* Refused: -4908, reason 4029. */
ZUK_API uint16_t fnBinary2Dec(StatusBlock* status, QueryContext* context, uint8_t* out,
                              const uint8_t* in, int16_t len, const QueryNode* column,
                              uint16_t action);
/* Gives back every recorded repair and the list head; 1. */
ZUK_API uint16_t DeltDecInfoLst(StatusBlock* status, QueryContext* context);

/* ---- What the operator reports read: the server's connection anchor and its statements. */

/* The server program's anchor of its client connections: the records hang on the queue by
   their anchorLinks, and the queue's lock is the anchor's lock. */
typedef struct ConnectionAnchor {
  uint64_t registered;          /* 0: nonzero once connections are registered */
  uint32_t maximumConnections;  /* 8 */
  uint32_t pad12;
  AAQueueHead connections;      /* 16: ConnectionRecord entries, by their anchorLinks */
} ConnectionAnchor;
ZUK_STATIC_ASSERT(offsetof(ConnectionAnchor, maximumConnections) == 8, "maximum connections");
ZUK_STATIC_ASSERT(offsetof(ConnectionAnchor, connections) == 16, "connection queue");
ZUK_STATIC_ASSERT(sizeof(ConnectionAnchor) == 48, "ConnectionAnchor");

/* The connection record of an element of the anchor's queue. */
static inline ConnectionRecord* ZukConnectionOfLinks(AAQueueElement* links) {
  return (ConnectionRecord*)(void*)((char*)links - offsetof(ConnectionRecord, anchorLinks));
}

/* A statement's name: a 16-bit length, then that many characters. */
typedef struct StatementName {
  uint16_t length;
  char text[1];
} StatementName;

/* A statement's type record: its first four characters are the type text. */
typedef struct StatementType {
  char text[4];
} StatementType;

/* Statement state flags. */
#define ZUK_STMT_PREPARED 0x0002u
#define ZUK_STMT_OPEN 0x0008u
#define ZUK_STMT_FETCHED 0x0020u
#define ZUK_STMT_EXECUTED 0x0200u
#define ZUK_STMT_CLOSED 0x0800u
#define ZUK_STMT_SUSPENDED 0x1000u
#define ZUK_STMT_WAITING 0x2000u

typedef struct StatementRecord {
  struct StatementRecord* next;  /* 0 */
  const StatementName* name;     /* 8: null when unnamed */
  uint16_t stateFlags;           /* 16 */
  uint8_t pad18[6];
  const StatementType* type;     /* 24: null when unknown */
  uint64_t countMemory;          /* 32: nonzero: the two pools are counted */
  MemoryPoolCounts pools[2];     /* 40 */
} StatementRecord;
ZUK_STATIC_ASSERT(offsetof(StatementRecord, name) == 8, "statement name");
ZUK_STATIC_ASSERT(offsetof(StatementRecord, stateFlags) == 16, "statement state");
ZUK_STATIC_ASSERT(offsetof(StatementRecord, type) == 24, "statement type");
ZUK_STATIC_ASSERT(offsetof(StatementRecord, pools) == 40, "statement pools");
ZUK_STATIC_ASSERT(sizeof(StatementRecord) == 88, "StatementRecord");

ZUK_END_DECLS

#endif
