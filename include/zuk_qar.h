/* Query access records: what a data connector hands to the query-support exports to describe
   the table it reads, the stored form of each column, the record fragments and the WHERE
   predicate (a postfix token stream), and the lists that predicate evaluation, index
   selection and column references build from them. The change-data senders read the table,
   column and fragment records too. The calling programs build these records with this
   header; fields the library does not read are theirs. */
#ifndef ZUK_QAR_H
#define ZUK_QAR_H

#include "zuk_qnode.h"
#include "zuk_queue.h"
#include "zuk_sqlvar.h"

ZUK_BEGIN_DECLS

struct ConnectionRecord;
struct QueryContext;
struct QueryNode;
struct XLST;

/* ---- Postfix token stream ----------------------------------------------------------------
   Tokens laid end to end, each {16-bit length (header included), 16-bit code, payload from
   offset 4}; a length of 0 ends the stream. Tokens are packed: fields are read with the ZukRaw
   accessors of zuk_qnode.h, never through a cast. Integers are in the machine's order. */
#define ZUK_PFX_LENGTH 0u
#define ZUK_PFX_CODE 2u
#define ZUK_PFX_PAYLOAD 4u
#define ZUK_PFX_POINTER 6u /* HEX and STRING constants: the address behind the length */

enum ZukPostfixCode {
  ZUK_PFX_COLUMN = 147,     /* 16-bit signed column number, from 1 */
  ZUK_PFX_REAL = 149,       /* double */
  ZUK_PFX_GRAPHIC = 150,    /* never convertible to a stored form */
  ZUK_PFX_HEX = 151,        /* 16-bit length, 8-byte pointer at 6 */
  ZUK_PFX_INTEGER = 152,    /* 32-bit signed */
  ZUK_PFX_STRING = 153,     /* 16-bit length, 8-byte pointer at 6 */
  ZUK_PFX_NULL = 154,       /* the null constant */
  ZUK_PFX_EQ = 187,
  ZUK_PFX_LT = 188,
  ZUK_PFX_LE = 189,
  ZUK_PFX_GT = 190,
  ZUK_PFX_GE = 191,
  ZUK_PFX_NE = 192,
  ZUK_PFX_IS_NULL = 196,
  ZUK_PFX_NOT_NULL = 197,
  ZUK_PFX_AND = 199,
  ZUK_PFX_OR = 200,
  ZUK_PFX_ALL_COLUMNS = 202,
  ZUK_PFX_IN = 203,         /* InListDescriptor */
  ZUK_PFX_NOT_IN = 204      /* InListDescriptor */
};

/* A token, seen through its first byte. */
typedef struct PostfixToken PostfixToken;

static inline uint16_t ZukPfxTokenLength(const void* token) {
  return ZukRawU16(token, ZUK_PFX_LENGTH);
}
static inline uint16_t ZukPfxTokenCode(const void* token) { return ZukRawU16(token, ZUK_PFX_CODE); }
/* The token behind this one (the same token when its length is 0: the end). */
static inline const uint8_t* ZukPfxNext(const void* token) {
  return (const uint8_t*)token + ZukPfxTokenLength(token);
}

/* The payload of the IN and NOT IN tokens. */
typedef struct InListDescriptor {
  struct XLST* values;      /* 0: keyed list of SQLVar entries, the listed values */
  SQLVar* columnValue;      /* 8: receives the record's column value in its own type */
  SQLVar* key;              /* 16: the column value in the list's type: the key searched */
  struct QueryNode* column; /* 24: the listed column's parse-tree node */
} InListDescriptor;
ZUK_STATIC_ASSERT(sizeof(InListDescriptor) == 32, "InListDescriptor is four pointers");

/* ---- Table, columns and fragments ------------------------------------------------------ */

#define ZUK_TABLE_DESCRIPTOR_SIZE 1512u
#define ZUK_CATALOG_COLUMN_SIZE 720u
#define ZUK_ADABAS_SOURCE "ADABAS  " /* data-source type with value-length markers */

typedef struct TableDescriptor {
  char name[20];           /* 0: blank padded */
  char owner[8];           /* 20 */
  char dataSourceType[8];  /* 28: "ADABAS  " turns on the value-length markers */
  int16_t columnCount;     /* 36 */
  int16_t recordLength;    /* 38 */
  int16_t fragmentFlag;    /* 40: nonzero: the columns lie in record fragments */
  char tableType[4];       /* 42: "VZI " is exempt from the packed and binary checks */
  uint8_t reserved46[ZUK_TABLE_DESCRIPTOR_SIZE - 46];
} TableDescriptor;
ZUK_STATIC_ASSERT(sizeof(TableDescriptor) == ZUK_TABLE_DESCRIPTOR_SIZE, "TableDescriptor");
ZUK_STATIC_ASSERT(offsetof(TableDescriptor, owner) == 20, "table owner");
ZUK_STATIC_ASSERT(offsetof(TableDescriptor, dataSourceType) == 28, "data-source type");
ZUK_STATIC_ASSERT(offsetof(TableDescriptor, columnCount) == 36, "column count");
ZUK_STATIC_ASSERT(offsetof(TableDescriptor, recordLength) == 38, "record length");
ZUK_STATIC_ASSERT(offsetof(TableDescriptor, fragmentFlag) == 40, "fragment flag");
ZUK_STATIC_ASSERT(offsetof(TableDescriptor, tableType) == 42, "table type word");

/* Stored types of CatalogColumn.storedType. */
#define ZUK_STORED_CHAR 'C'    /* character or zoned decimal */
#define ZUK_STORED_PACKED 'P'
#define ZUK_STORED_BIN4 'F'
#define ZUK_STORED_BIN2 'H'
#define ZUK_STORED_BIN8 'D'
#define ZUK_STORED_VARYING 'V' /* 2-byte length prefix */

/* One column; an array of them, indexed by column number - 1, 720 bytes apart. */
typedef struct CatalogColumn {
  char name[32];            /* 0: blank padded */
  char tableName[20];       /* 32 */
  char owner[8];            /* 52 */
  int16_t columnNumber;     /* 60: from 1 */
  char typeName[8];         /* 62 */
  uint16_t sqlLength;       /* 70: as described to SQL (precision for DECIMAL) */
  int16_t scale;            /* 72 */
  int16_t nullsFlag;        /* 74 */
  int16_t keySequence;      /* 76 */
  int16_t fieldOffset;      /* 78: within its record fragment */
  int16_t fieldLength;      /* 80: stored bytes */
  char storedType;          /* 82: ZUK_STORED_... */
  uint8_t pad83;
  int16_t valueLength;      /* 84: bytes of the SQL value (characters for graphics) */
  int16_t sqlType;          /* 86: even SQL type, or 999 for an 8-byte double */
  int16_t precision;        /* 88: DECIMAL digits */
  int16_t recordImage;      /* 90: 1: a varying value that is the whole row buffer */
  int16_t fragmentNumber;   /* 92: 1 or less: the first fragment */
  int16_t noFilter;         /* 94: nonzero: never decided by a comparison list */
  uint8_t hasNullValue;     /* 96: 1: a field equal to nullValue is SQL null */
  uint8_t isSigned;         /* 97 */
  int16_t nullValueLength;  /* 98 */
  uint8_t nullValue[256];   /* 100 */
  char fieldProcName[8];    /* 356: first character above blank: a field procedure */
  char valueLengthMarker[2];/* 364: 'Y' in either (ADABAS sources): value length is field length */
  uint8_t reserved366[ZUK_CATALOG_COLUMN_SIZE - 366];
} CatalogColumn;
ZUK_STATIC_ASSERT(sizeof(CatalogColumn) == ZUK_CATALOG_COLUMN_SIZE, "CatalogColumn");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, tableName) == 32, "column table name");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, owner) == 52, "column owner");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, columnNumber) == 60, "column number");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, typeName) == 62, "type name");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, sqlLength) == 70, "SQL length");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, scale) == 72, "scale");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, nullsFlag) == 74, "nulls flag");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, keySequence) == 76, "key sequence");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, fieldOffset) == 78, "field offset");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, fieldLength) == 80, "field length");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, storedType) == 82, "stored type");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, valueLength) == 84, "value length");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, sqlType) == 86, "SQL type");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, precision) == 88, "precision");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, recordImage) == 90, "record image");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, fragmentNumber) == 92, "fragment number");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, noFilter) == 94, "no filter");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, hasNullValue) == 96, "has null value");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, isSigned) == 97, "signed");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, nullValueLength) == 98, "null value length");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, nullValue) == 100, "null value");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, fieldProcName) == 356, "field procedure name");
ZUK_STATIC_ASSERT(offsetof(CatalogColumn, valueLengthMarker) == 364, "value-length markers");

/* A record fragment. The fragments form an array in fragment order whose elements are also
   chained by next (the last one null): walks follow next, lookups index by number - 1. */
typedef struct RecordFragment {
  char varying;              /* 0: 'Y': begins with a 16-bit length covering the fragment */
  uint8_t pad1;
  int16_t fragmentNumber;    /* 2 */
  int16_t offset;            /* 4: within the record */
  int16_t length;            /* 6: fixed length */
  struct RecordFragment* next; /* 8 */
} RecordFragment;
ZUK_STATIC_ASSERT(sizeof(RecordFragment) == 16, "RecordFragment is 16 bytes");
ZUK_STATIC_ASSERT(offsetof(RecordFragment, fragmentNumber) == 2, "fragment number");
ZUK_STATIC_ASSERT(offsetof(RecordFragment, offset) == 4, "fragment offset");
ZUK_STATIC_ASSERT(offsetof(RecordFragment, length) == 6, "fragment length");
ZUK_STATIC_ASSERT(offsetof(RecordFragment, next) == 8, "fragment link");

struct IndexDefinition;
struct ColumnReferenceBlock;

/* The per-table block a data connector hands to predicate evaluation, index selection,
   column references and field procedures. */
typedef struct TableAccessBlock {
  StatusBlock status;                 /* 0: failures of evaluation and field procedures */
  int64_t sqlCode;                    /* 16: SQL error fields, filled with the status */
  int64_t sqlReason;                  /* 24: a status code such as 0x570001 */
  int64_t sqlDetail;                  /* 32 */
  int16_t sqlSeverity;                /* 40 */
  uint8_t pad42[6];
  struct ConnectionRecord* connection;/* 48: collation switch and serving task element */
  TableDescriptor* table;             /* 56 */
  CatalogColumn* columns;             /* 64: by column number - 1 */
  RecordFragment* fragments;          /* 72: the first fragment, or null */
  struct IndexDefinition* indexes;    /* 80: the first index definition */
  uint16_t residual;                  /* 88: 1: the comparison list does not decide all */
  uint8_t pad90[6];
  uint8_t* rowBuffer;                 /* 96 */
  uint16_t rowLength;                 /* 104 */
  uint8_t pad106[6];
  const uint8_t* postfix;             /* 112: the WHERE predicate's tokens, or null */
  AABufMgr arena;                     /* 120: the caller's arena for the lists */
  void* columnMap;                    /* 216 */
  void* transferSqlda;                /* 224 */
  struct QueryContext* queryContext;  /* 232 */
  struct ColumnReferenceBlock* references; /* 240 */
} TableAccessBlock;
ZUK_STATIC_ASSERT(offsetof(TableAccessBlock, sqlCode) == 16, "SQL error fields");
ZUK_STATIC_ASSERT(offsetof(TableAccessBlock, connection) == 48, "connection");
ZUK_STATIC_ASSERT(offsetof(TableAccessBlock, residual) == 88, "residual flag");
ZUK_STATIC_ASSERT(offsetof(TableAccessBlock, postfix) == 112, "postfix");
ZUK_STATIC_ASSERT(offsetof(TableAccessBlock, arena) == 120, "arena");
ZUK_STATIC_ASSERT(offsetof(TableAccessBlock, queryContext) == 232, "query context");
ZUK_STATIC_ASSERT(sizeof(TableAccessBlock) == 248, "TableAccessBlock");

/* ---- Predicate comparison lists -------------------------------------------------------- */

/* Kinds and flags of PfxComparison.kind. */
#define ZUK_PFXC_COMPARAND 0u      /* column against the prepared comparand; null tests */
#define ZUK_PFXC_UNDECIDED 1u      /* not decided by the list: counts as satisfied */
#define ZUK_PFXC_NEVER 2u          /* never satisfied */
#define ZUK_PFXC_COLUMNS 16u       /* column against a second column */
#define ZUK_PFXC_REVERSED 0x100u   /* the constant stood before the column */
#define ZUK_PFXC_FIELDPROC 0x200u  /* comparand in SQL form: decode the field first */
#define ZUK_PFXC_INLIST 0x400u     /* IN or NOT IN list */

/* PfxComparison.test: how the entry is decided without the walk of the postfix. */
#define ZUK_PFXT_WALK 0u      /* only by the walk */
#define ZUK_PFXT_TRUE 1u      /* always satisfied */
#define ZUK_PFXT_FALSE 2u     /* never satisfied */
#define ZUK_PFXT_IS_NULL 3u   /* the field absent or equal to the column's null value */
#define ZUK_PFXT_NOT_NULL 4u
#define ZUK_PFXT_INTEGER 5u   /* a 32-bit field against the inline comparand */
#define ZUK_PFXT_SMALLINT 6u  /* a 16-bit field against the inline comparand */
#define ZUK_PFXT_BYTES 7u     /* the field's bytes against the comparand's (CHAR) */

/* One entry per predicate token, in postfix order, in one zeroed array. The fields from 24 on
   are prepared by the build: when the first entry's postfix is the block's, the list is
   decided entry by entry, without the walk of the postfix. */
typedef struct PfxComparison {
  uint16_t kind;          /* 0 */
  uint8_t test;           /* 2: ZUK_PFXT_... */
  uint8_t outcome;        /* 3: satisfied for a field below (bit 0), equal to (bit 1) or above
                             (bit 2) the comparand */
  uint8_t pad4[4];
  uint8_t comparand[8];   /* 8: the constant itself (up to 8 bytes) or a pointer to it */
  CatalogColumn* column;  /* 16 */
  const uint8_t* postfix; /* 24: first entry: the postfix so decided; null: walked */
  uint64_t prefix;        /* 32: ZUK_PFXT_BYTES: the comparand's first 8 bytes (or fewer), as a
                             big-endian number */
  int16_t fieldOffset;    /* 40: the column's field in the first fragment */
  int16_t fieldLength;    /* 42: its stored bytes, at least 1 */
  int16_t nullLength;     /* 44: bytes of the column's null value compared; 0: none */
  uint16_t count;         /* 46: first entry: the entries, all joined by one operator */
  uint16_t joint;         /* 48: first entry: ZUK_PFX_AND or ZUK_PFX_OR */
  uint8_t collated;       /* 50: first entry: 1: an entry compares characters (the connection's
                             collation leaves the list to the walk) */
  uint8_t direct;         /* 51: first entry: 1: every entry compares at most 8 bytes of field
                             and of null value */
  uint8_t single;         /* 52: first entry: the list is this one entry, its test (INTEGER,
                             SMALLINT or BYTES), on a field without null value at fieldOffset
                             below 32767; INTEGER and SMALLINT satisfied in a range of values */
  uint8_t pad53;
  uint16_t fieldEnd;      /* 54: fieldOffset + fieldLength */
  uint64_t nullPrefix;    /* 56: the column's null value (up to 8 bytes) as a big-endian number */
  int32_t low;            /* 64: single INTEGER or SMALLINT: satisfied by the values from low to
                             low + span, counted round from the largest to the smallest */
  uint32_t span;          /* 68 */
} PfxComparison;
ZUK_STATIC_ASSERT(offsetof(PfxComparison, comparand) == 8, "comparand");
ZUK_STATIC_ASSERT(offsetof(PfxComparison, column) == 16, "comparison column");
ZUK_STATIC_ASSERT(offsetof(PfxComparison, postfix) == 24, "prepared postfix");
ZUK_STATIC_ASSERT(offsetof(PfxComparison, fieldOffset) == 40, "prepared field");
ZUK_STATIC_ASSERT(offsetof(PfxComparison, joint) == 48, "prepared joint");
ZUK_STATIC_ASSERT(offsetof(PfxComparison, low) == 64, "prepared range");
ZUK_STATIC_ASSERT(sizeof(PfxComparison) == 72, "PfxComparison");

/* ---- Predicate evaluation --------------------------------------------------------------- */

/* One PfxComparison per predicate of the block's postfix, from the arena (the block's own when
   null); null when no list can be built. Sets the block's residual flag: 1 when the list does
   not decide the whole predicate (always with a null list). */
ZUK_API PfxComparison* BuildPfxComparisonList(TableAccessBlock* block, AABufMgr* arena);
/* 1 when the record (length bytes; null: every comparison holds) can satisfy the predicate;
   0 when it cannot or the evaluation failed (the block's status tells). */
ZUK_API uint16_t ExecPfxComparisonList(TableAccessBlock* block, const PfxComparison* list,
                                       const uint8_t* record, uint32_t length);
/* The stored field against the comparand by the column's type: *result -1, 0 or 1. 1, or 0
   with the block's SQL error fields and status set (collation storage not had). */
ZUK_API uint16_t PfxCompareField(TableAccessBlock* block, const CatalogColumn* column,
                                 int16_t* result, const uint8_t* field, const uint8_t* comparand);

/* ---- Index selection and key ranges ---------------------------------------------------- */

typedef struct IndexKeyColumn {
  int16_t columnNumber;         /* 0 */
  uint8_t pad2[6];
  struct IndexKeyColumn* next;  /* 8 */
} IndexKeyColumn;
ZUK_STATIC_ASSERT(sizeof(IndexKeyColumn) == 16, "IndexKeyColumn");

typedef struct IndexDefinition {
  char name[20];                 /* 0 */
  char owner[8];                 /* 20 */
  uint8_t pad28[4];
  IndexKeyColumn* keys;          /* 32: the first key column */
  struct IndexDefinition* next;  /* 40 */
} IndexDefinition;
ZUK_STATIC_ASSERT(offsetof(IndexDefinition, keys) == 32, "index keys");
ZUK_STATIC_ASSERT(sizeof(IndexDefinition) == 48, "IndexDefinition");

typedef struct CatalogKeyColumn {
  int16_t columnNumber;            /* 0 */
  uint16_t rangesAllowed;          /* 2 */
  uint8_t pad4[4];
  struct CatalogKeyColumn* next;   /* 8 */
} CatalogKeyColumn;
ZUK_STATIC_ASSERT(sizeof(CatalogKeyColumn) == 16, "CatalogKeyColumn");

typedef struct CatalogIndexEntry {
  struct CatalogIndexEntry* next;  /* 0 */
  IndexDefinition* definition;     /* 8: null for an index the caller defines */
  uint64_t reserved;               /* 16: zero */
  const char* callerName;          /* 24 */
  CatalogKeyColumn* keys;          /* 32 */
  uint16_t partialMatch;           /* 40: 1: a score below 3 may be used */
  uint16_t score;                  /* 42: 0 to 3 */
  uint16_t keyMode;                /* 44: 1 key columns one after another, 0 record stretch */
  uint16_t descending;             /* 46 */
  uint16_t keyLength;              /* 48: key mode 0; 0: the span of the key fields */
  uint8_t pad50[6];
} CatalogIndexEntry;
ZUK_STATIC_ASSERT(offsetof(CatalogIndexEntry, partialMatch) == 40, "partial match");
ZUK_STATIC_ASSERT(sizeof(CatalogIndexEntry) == 56, "CatalogIndexEntry");

/* One range of the key-range list, allocated in one block with its two keys. */
typedef struct KeyRange {
  struct KeyRange* next;  /* 0 */
  uint16_t keyLength;     /* 8 */
  uint16_t level;         /* 10 */
  uint8_t pad12[4];
  uint8_t* low;           /* 16 */
  uint8_t* high;          /* 24: right behind the low key */
} KeyRange;
ZUK_STATIC_ASSERT(sizeof(KeyRange) == 32, "KeyRange");

/* The candidate indexes from the block's index definitions, one array chained through next
   (partialMatch 1, keyMode 1), from the arena (the block's own when null); null when there
   are none or no space. */
ZUK_API CatalogIndexEntry* BuildCatalogIndexList(TableAccessBlock* block, AABufMgr* arena);
/* 1 when range predicates may bound the key column (CHAR, unsigned DECIMAL; never a column
   with a field procedure, nor INTEGER or SMALLINT, whose bytes do not sort), else 0. */
ZUK_API uint16_t RangeSupportedForKeyColumn(const CatalogColumn* column);
/* Scores the chain's entries against the block's postfix and returns the best, or null. */
ZUK_API CatalogIndexEntry* SelectIndex(TableAccessBlock* block, CatalogIndexEntry* first);

/* The key ranges to read through the chosen index, sorted and disjoint (descending for a
   descending index), from the arena (the block's own when null); null: read without ranges. */
ZUK_API KeyRange* BuildRangesForIndex(TableAccessBlock* block, const CatalogIndexEntry* index,
                                      AABufMgr* arena);

/* ---- Infix predicate ------------------------------------------------------------------ */

/* The block's postfix rewritten into disjunctive normal form and written in infix order:
   each comparison as first operand, operator, second operand (a null test as column, test),
   4-byte AND tokens between the comparisons of a conjunct and 4-byte OR tokens between the
   conjuncts, a 16-bit zero behind; from the arena (the block's own when null). Null without a
   postfix, for one with an IN or NOT IN list or of a malformed form, when a rewrite would
   exceed 4096 bytes, or when no space (the block's status as the allocation left it). */
ZUK_API uint8_t* BuildInfixFromPostfix(TableAccessBlock* block, AABufMgr* arena);

/* ---- Column references ------------------------------------------------------------------ */

/* Two column bitmaps (kind 0 and kind 1): a 16-bit word, then one bit per column, column c
   at bit 0x80 >> ((c - 1) % 8) of byte 2 + (c - 1) / 8. */
typedef struct ColumnReferenceBlock {
  uint8_t* bitmaps[2];
} ColumnReferenceBlock;
ZUK_STATIC_ASSERT(sizeof(ColumnReferenceBlock) == 16, "ColumnReferenceBlock");

/* 1 when the column is referenced by the query: kind 1 by the second bitmap (none: 0);
   other kinds 1 when the query context's select-list node (its first operand at offset 76
   holding a postfix) begins with the all-columns token, else by the first bitmap (none: 1).
   Without a ColumnReferenceBlock: 1. */
ZUK_API uint16_t ColRefInQuery(const TableAccessBlock* block, const CatalogColumn* column,
                               uint16_t kind);
/* The SQLDA of a table row, every column nullable, data in the block's row buffer and one
   16-bit indicator per column behind the entries; with referencedOnly, unreferenced columns
   get no entry (positions kept) and columnMap receives the kept column numbers. Stored in
   transferSqlda; null when no space. */
ZUK_API SQLDA* BuildTransferSQLDA(TableAccessBlock* block, AABufMgr* arena,
                                  uint16_t referencedOnly);

ZUK_END_DECLS

#endif
