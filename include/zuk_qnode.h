/* SQL parse-tree nodes and query blocks as a server program's parser builds them, and the
   display context of makeNode and LogNode. Nodes are packed byte layouts: every field sits at
   its named offset, aligned or not, in the machine's byte order, a reference being a 64-bit
   address and a text a reference to NUL-terminated characters. Fields are read and written
   with the ZukRaw accessors, never through a cast. */
#ifndef ZUK_QNODE_H
#define ZUK_QNODE_H

#include <string.h>

#include "zuk_status.h"

ZUK_BEGIN_DECLS

/* ---- Unaligned field access ------------------------------------------------------------- */
static inline uint8_t ZukRawU8(const void* p, uint32_t off) { return ((const uint8_t*)p)[off]; }
static inline uint16_t ZukRawU16(const void* p, uint32_t off) {
  uint16_t v;
  memcpy(&v, (const uint8_t*)p + off, sizeof v);
  return v;
}
static inline int16_t ZukRawI16(const void* p, uint32_t off) { return (int16_t)ZukRawU16(p, off); }
static inline uint32_t ZukRawU32(const void* p, uint32_t off) {
  uint32_t v;
  memcpy(&v, (const uint8_t*)p + off, sizeof v);
  return v;
}
static inline int32_t ZukRawI32(const void* p, uint32_t off) { return (int32_t)ZukRawU32(p, off); }
static inline uint64_t ZukRawU64(const void* p, uint32_t off) {
  uint64_t v;
  memcpy(&v, (const uint8_t*)p + off, sizeof v);
  return v;
}
static inline double ZukRawDouble(const void* p, uint32_t off) {
  double v;
  memcpy(&v, (const uint8_t*)p + off, sizeof v);
  return v;
}
static inline void* ZukRawPtr(const void* p, uint32_t off) {
  void* v;
  memcpy(&v, (const uint8_t*)p + off, sizeof v);
  return v;
}
static inline void ZukRawPutU8(void* p, uint32_t off, uint8_t v) { ((uint8_t*)p)[off] = v; }
static inline void ZukRawPutU16(void* p, uint32_t off, uint16_t v) {
  memcpy((uint8_t*)p + off, &v, sizeof v);
}
static inline void ZukRawPutU32(void* p, uint32_t off, uint32_t v) {
  memcpy((uint8_t*)p + off, &v, sizeof v);
}
static inline void ZukRawPutU64(void* p, uint32_t off, uint64_t v) {
  memcpy((uint8_t*)p + off, &v, sizeof v);
}
static inline void ZukRawPutDouble(void* p, uint32_t off, double v) {
  memcpy((uint8_t*)p + off, &v, sizeof v);
}
static inline void ZukRawPutPtr(void* p, uint32_t off, const void* v) {
  memcpy((uint8_t*)p + off, &v, sizeof v);
}

/* ---- QueryNode -------------------------------------------------------------------------- */
/* A node, seen through its first byte. */
typedef struct QueryNode QueryNode;

/* Common header. */
#define ZUK_QN_SIZE 0u  /* 16-bit: the node's size, set by makeNode */
#define ZUK_QN_KIND 2u  /* 16-bit signed */
#define ZUK_QN_NEXT 40u /* next node of the same list */

/* Expression nodes. */
#define ZUK_QN_NEGATE 56u      /* byte: " NEGATE"; for IN, LIKE, BETWEEN, NULL: 1 = NOT */
#define ZUK_QN_DURATION 57u    /* byte: 1 to 14 */
#define ZUK_QN_DISTINCT 58u    /* byte */
#define ZUK_QN_DESCENDING 59u  /* byte: 0xFF descending; for LIKE the escape character */
#define ZUK_QN_TEXT 60u        /* text: AS name; cursor name of CURRENT OF */
#define ZUK_QN_VALUE_DESC 68u  /* 16-bit length, 16-bit SQL type, 32-bit further word */
#define ZUK_QN_VALUE_TYPE 70u  /* the SQL type within the value description */
#define ZUK_QN_OPERAND1 76u
#define ZUK_QN_OPERAND2 84u
#define ZUK_QN_OPERAND3 92u    /* for a column identifier: the column name */
#define ZUK_QN_CATALOG 100u    /* identifier: the catalog record (CatalogColumn for columns) */
#define ZUK_QN_PARENT 108u     /* identifier: the parent node */
#define ZUK_QN_EXPRESSION_SIZE 116u
#define ZUK_QN_AFFINITY 97u    /* byte of a table identifier's catalog record */

/* Statement kinds and their fields (offsets within the node). */
enum ZukNodeKind {
  ZUK_QN_DECLARE_CURSOR = 128,
  ZUK_QN_SELECT = 129,
  ZUK_QN_INSERT = 130,
  ZUK_QN_UPDATE = 131,
  ZUK_QN_DELETE = 132,
  ZUK_QN_CREATE_VIEW = 133,
  ZUK_QN_CREATE_PROCEDURE = 134,
  ZUK_QN_CALL = 135,
  ZUK_QN_GRANT = 136,
  ZUK_QN_DROP = 137,
  ZUK_QN_COMMIT = 138,
  ZUK_QN_ROLLBACK = 139,
  ZUK_QN_ALTER_CAPTURE = 140,
  ZUK_QN_MAP = 141,
  ZUK_QN_JOIN = 142,
  ZUK_QN_UNION = 143,
  ZUK_QN_MAPPING_ARGUMENTS = 144,
  ZUK_QN_PARENTHESIS = 146,
  ZUK_QN_IDENTIFIER = 147,
  ZUK_QN_PARAMETER = 148,
  ZUK_QN_DOUBLE = 149,
  ZUK_QN_GRAPHIC = 150,
  ZUK_QN_HEX = 151,
  ZUK_QN_INTEGER = 152,
  ZUK_QN_STRING = 153,
  ZUK_QN_NULL = 154,
  ZUK_QN_CONCATENATE = 159,
  ZUK_QN_COMMENT = 201,
  ZUK_QN_BINARY = 205
};

#define ZUK_QN_SELECT_DISTINCT 74u
#define ZUK_QN_SELECT_LIST 80u
#define ZUK_QN_SELECT_FROM 88u
#define ZUK_QN_SELECT_WHERE 96u
#define ZUK_QN_SELECT_GROUP 104u
#define ZUK_QN_SELECT_HAVING 112u
#define ZUK_QN_SELECT_ORDER 120u
#define ZUK_QN_SELECT_UPDATE 128u
#define ZUK_QN_SELECT_SIZE 136u
#define ZUK_QN_JOIN_TYPE 56u  /* byte: 0 inner, 1 left, 2 right, 3 full outer */
#define ZUK_QN_JOIN_LEFT 64u
#define ZUK_QN_JOIN_RIGHT 72u
#define ZUK_QN_JOIN_CONDITION 80u

static inline int16_t ZukNodeKind(const QueryNode* n) { return ZukRawI16(n, ZUK_QN_KIND); }
static inline QueryNode* ZukNodeNext(const QueryNode* n) {
  return (QueryNode*)ZukRawPtr(n, ZUK_QN_NEXT);
}
static inline QueryNode* ZukNodeRef(const QueryNode* n, uint32_t off) {
  return (QueryNode*)ZukRawPtr(n, off);
}
/* The value description's length and SQL type. */
static inline uint16_t ZukNodeValueLength(const QueryNode* n) {
  return ZukRawU16(n, ZUK_QN_VALUE_DESC);
}
static inline uint16_t ZukNodeValueType(const QueryNode* n) {
  return ZukRawU16(n, ZUK_QN_VALUE_TYPE);
}

/* ---- Query blocks ----------------------------------------------------------------------- */
typedef struct QueryBlock QueryBlock;

#define ZUK_QB_CHILD 32u
#define ZUK_QB_SIBLING 40u
#define ZUK_QB_EYE 56u     /* "XQRY" a table reference, "XJOI" a join */
#define ZUK_QB_NUMBER 64u  /* set by NumberQueryNodes */
#define ZUK_QB_NODE 96u    /* XQRY: the table identifier (147); XJOI: the JOIN node (142) */
#define ZUK_QB_PARENT 144u /* set by NumberQueryNodes */
#define ZUK_QB_SIZE 152u

/* A record of the query context's number list (the word at 96 of the context). */
#define ZUK_QNUM_NEXT 0u
#define ZUK_QNUM_KEY 24u
#define ZUK_QNUM_NUMBER 32u
#define ZUK_QNUM_LIST 96u

/* ---- Display context -------------------------------------------------------------------- */

/* The storage routines of a calling server program: (status, argument, size) gives a block
   or null, (status, argument, block) takes one back. */
typedef void* (*ZukServerAlloc)(StatusBlock* status, void* argument, uint64_t size);
typedef void (*ZukServerFree)(StatusBlock* status, void* argument, void* block);

/* The caller's block passed first to makeNode and LogNode; the library reads only these
   fields (through their offsets). */
typedef struct ParseDisplayContext {
  uint8_t reserved0[16];
  StatusBlock* status;       /* 16 */
  uint8_t reserved24[24];
  ZukServerAlloc allocate;   /* 48 */
  uint8_t reserved56[8];
  void* allocatorArgument;   /* 64 */
  uint8_t reserved72[48];
  void* request;             /* 120: the request (ConnectionRecord), or null: stdout */
  uint8_t reserved128[48];
  uint64_t errorFlag;        /* 176: 1 once makeNode could not allocate */
} ParseDisplayContext;
ZUK_STATIC_ASSERT(offsetof(ParseDisplayContext, status) == 16, "display status");
ZUK_STATIC_ASSERT(offsetof(ParseDisplayContext, allocate) == 48, "display allocator");
ZUK_STATIC_ASSERT(offsetof(ParseDisplayContext, allocatorArgument) == 64, "allocator argument");
ZUK_STATIC_ASSERT(offsetof(ParseDisplayContext, request) == 120, "display request");
ZUK_STATIC_ASSERT(offsetof(ParseDisplayContext, errorFlag) == 176, "display error flag");
ZUK_STATIC_ASSERT(sizeof(ParseDisplayContext) == 184, "ParseDisplayContext");

/* The request block holds its task element at this offset. */
#define ZUK_REQUEST_TASK 944u

/* A zero-filled node of size bytes and that kind from the context's allocator, or null with
   the context's error flag 1 and its status filled. */
ZUK_API QueryNode* makeNode(void* context, uint32_t size, int16_t kind);
/* Writes the heading and the tree from node as an indented listing: to standard output
   without a request, else to the log. recurse 0 shows a statement's own line only. */
ZUK_API void LogNode(void* context, const QueryNode* node, uint16_t recurse, int32_t depth,
                     const char* heading);
/* Numbers the query blocks from first downwards (parent: the block above first, or null). */
ZUK_API void NumberQueryNodes(void* queryContext, QueryBlock* first, QueryBlock* parent);
ZUK_API QueryBlock* GNHierQueryNode(const QueryBlock* block, uint16_t skip);
ZUK_API QueryBlock* GNJoinNode(const QueryBlock* block);
ZUK_API QueryBlock* GNJoinTable(uint8_t* joinTypeOut, const QueryBlock* block);
ZUK_API uint16_t SQLTableAffinity(const QueryBlock* a, const QueryBlock* b);

ZUK_END_DECLS

#endif
