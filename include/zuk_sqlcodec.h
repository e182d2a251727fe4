/* SQL request and reply bodies (AmMessage, part 2 of a data-server message) and the SQL
   descriptor areas (SQLDA, SQLDA2) that fill and unpack their blocks: the byte layout of a
   body and of its row, argument and descriptor blocks, the SQL type codes, the conversions of
   a body between host form and network form, the float text of the wire, and the encoders,
   decoders and size functions of SQLDAs. Every body that comes from outside is checked
   against the bytes really held before any byte of it is changed. */
#ifndef ZUK_SQLCODEC_H
#define ZUK_SQLCODEC_H

#include "zuk_status.h"

ZUK_BEGIN_DECLS

/* ---- AmMessage body ----------------------------------------------------------------------
   Byte offsets from the first byte of the body. Integers are little-endian in host form and
   big-endian in network form. Every item offset counts from byte 4 (ZUK_AM_BASE), so the
   item offset 40 is the first byte of the data area (body byte 44). */

#define ZUK_AM_TOTAL 0u     /* 32-bit: number of bytes that follow this word */
#define ZUK_AM_KIND 4u      /* 8-bit request kind; 3 is a description request */
#define ZUK_AM_OPTION 5u    /* 8-bit request option; 19 marks a procedure call */
#define ZUK_AM_LABELS 11u   /* 8-bit; 4 means descriptor blocks carry labels too */
#define ZUK_AM_REQWORD 12u  /* 16-bit request word */
#define ZUK_AM_LEN_A 14u    /* 16-bit length of string A (cursor name) */
#define ZUK_AM_LEN_B 16u    /* 16-bit length of string B (statement name) */
#define ZUK_AM_LEN_TEXT 18u /* 16-bit length of the SQL text, ZUK_AM_TEXT_LONG: long form */
#define ZUK_AM_OFF_A 20u    /* 32-bit offset of string A, 0 when absent */
#define ZUK_AM_OFF_B 24u    /* 32-bit offset of string B */
#define ZUK_AM_OFF_TEXT 28u /* 32-bit offset of the SQL text */
#define ZUK_AM_OFF_ROW                                                                        \
  32u                           /* 32-bit offset of the row slot (parameter descriptions in a \
                                   reply to a description request) */
#define ZUK_AM_OFF_DESC 36u     /* 32-bit offset of the descriptor block (result columns) */
#define ZUK_AM_OFF_ARGS 40u     /* 32-bit offset of the first argument block */
#define ZUK_AM_HEADER 44u       /* header bytes; the data area follows */
#define ZUK_AM_BASE 4u          /* item offsets count from this byte */
#define ZUK_AM_HEADER_TOTAL 40u /* total length of a body that is only a header */

#define ZUK_AM_TEXT_LONG 0xFFFFu /* word 18: the text carries a 32-bit length */
#define ZUK_AM_KIND_DESCRIBE 3u
#define ZUK_AM_OPTION_CALL 19u
#define ZUK_AM_WITH_LABELS 4u

/* Host form of the body header, for builders. Received bodies are read with explicit loads
   at the offsets above, never through this record. */
typedef struct AmMessage {
  uint32_t ulTotal;    /* 0 */
  uint8_t bKind;       /* 4 */
  uint8_t bOption;     /* 5 */
  uint8_t bRequest[6]; /* 6..11: untouched by every conversion; [5] is byte 11 */
  uint16_t usRequest;  /* 12 */
  uint16_t usLenA;     /* 14 */
  uint16_t usLenB;     /* 16 */
  uint16_t usLenText;  /* 18 */
  uint32_t ulOffA;     /* 20 */
  uint32_t ulOffB;     /* 24 */
  uint32_t ulOffText;  /* 28 */
  uint32_t ulOffRow;   /* 32 */
  uint32_t ulOffDesc;  /* 36 */
  uint32_t ulOffArgs;  /* 40 */
} AmMessage;

ZUK_STATIC_ASSERT(sizeof(AmMessage) == ZUK_AM_HEADER, "AmMessage header is 44 bytes");
ZUK_STATIC_ASSERT(offsetof(AmMessage, bKind) == ZUK_AM_KIND, "kind at 4");
ZUK_STATIC_ASSERT(offsetof(AmMessage, bOption) == ZUK_AM_OPTION, "option at 5");
ZUK_STATIC_ASSERT(offsetof(AmMessage, bRequest) + 5 == ZUK_AM_LABELS, "labels byte at 11");
ZUK_STATIC_ASSERT(offsetof(AmMessage, usRequest) == ZUK_AM_REQWORD, "request word at 12");
ZUK_STATIC_ASSERT(offsetof(AmMessage, usLenA) == ZUK_AM_LEN_A, "length A at 14");
ZUK_STATIC_ASSERT(offsetof(AmMessage, usLenB) == ZUK_AM_LEN_B, "length B at 16");
ZUK_STATIC_ASSERT(offsetof(AmMessage, usLenText) == ZUK_AM_LEN_TEXT, "text length at 18");
ZUK_STATIC_ASSERT(offsetof(AmMessage, ulOffA) == ZUK_AM_OFF_A, "offset A at 20");
ZUK_STATIC_ASSERT(offsetof(AmMessage, ulOffB) == ZUK_AM_OFF_B, "offset B at 24");
ZUK_STATIC_ASSERT(offsetof(AmMessage, ulOffText) == ZUK_AM_OFF_TEXT, "text offset at 28");
ZUK_STATIC_ASSERT(offsetof(AmMessage, ulOffRow) == ZUK_AM_OFF_ROW, "row slot at 32");
ZUK_STATIC_ASSERT(offsetof(AmMessage, ulOffDesc) == ZUK_AM_OFF_DESC, "descriptor slot at 36");
ZUK_STATIC_ASSERT(offsetof(AmMessage, ulOffArgs) == ZUK_AM_OFF_ARGS, "argument slot at 40");

/* Row block (also the form of an argument block and of a row description), offsets from
   its first byte: 32-bit block size, 32-bit data offset ((12 + 6n) rounded up to 4), 16-bit
   entries allocated, 16-bit entries n, then n entries of 6 bytes. In network and argument
   blocks a varying value's entry length is the value's length and no length word precedes
   its bytes. */
#define ZUK_RB_SIZE 0u
#define ZUK_RB_DATA 4u
#define ZUK_RB_SQLN 8u
#define ZUK_RB_SQLD 10u
#define ZUK_RB_ENTRIES 12u
#define ZUK_RB_ENTRY 6u /* entry: type +0, length +2, value offset +4 (16-bit each) */

/* Descriptor block, offsets from its first byte: 16-bit conversion mark, 16-bit zero,
   32-bit block size, 32-bit string-area offset, 16-bit entries allocated, 16-bit entries n,
   then n entries of 16 bytes and the strings (16-bit length and bytes, at even offsets). A
   block of exactly 16 bytes carries no entries whatever its n: it tells the count of a
   description that had more columns than its SQLDA allocates. */
#define ZUK_DB_MARK 0u
#define ZUK_DB_SIZE 4u
#define ZUK_DB_STRINGS 8u
#define ZUK_DB_SQLN 12u
#define ZUK_DB_SQLD 14u
#define ZUK_DB_ENTRIES 16u
#define ZUK_DB_ENTRY                                            \
  16u /* entry: type +0, length +2 (16-bit), attribute +4, name \
         offset +8, label offset +12 (32-bit) */
#define ZUK_DB_MARK_NET 0x0101u

/* ---- SQL type codes ----------------------------------------------------------------------
   The even value; the odd value is the same type, nullable. In row-block entries 0x2000
   marks a null value (no bytes follow) and 0x4000 binary data (never translated). The type 0
   marks a column without a value. */
enum ZukSqlType {
  ZUK_SQLT_NONE = 0,
  ZUK_SQLT_DATE = 384,
  ZUK_SQLT_TIME = 388,
  ZUK_SQLT_TIMESTAMP = 392,
  ZUK_SQLT_VARCHAR = 448,
  ZUK_SQLT_CHAR = 452,
  ZUK_SQLT_LONGVARCHAR = 456,
  ZUK_SQLT_CSTRING = 460, /* NUL-terminated character string */
  ZUK_SQLT_VARGRAPHIC = 464,
  ZUK_SQLT_GRAPHIC = 468,
  ZUK_SQLT_LONGVARGRAPHIC = 472,
  ZUK_SQLT_FLOAT = 480,
  ZUK_SQLT_DECIMAL = 484, /* length: precision << 8 | scale */
  ZUK_SQLT_INTEGER = 496,
  ZUK_SQLT_SMALLINT = 500,
  ZUK_SQLT_NUMCHAR = 504, /* numeric in character form; length as DECIMAL */
  ZUK_SQLT_VARBINARY = 908,
  ZUK_SQLT_BINARY = 912
};

#define ZUK_SQLT_NULLABLE 0x0001u
#define ZUK_SQLT_NULL 0x2000u
#define ZUK_SQLT_BIN 0x4000u
#define ZUK_SQLT_BASE_MASK 0x07FEu /* the type without nullable bit and flags */

/* ---- SQLDA (the layout of 64-bit builds) ------------------------------------------------- */

typedef struct SQLNAME {
  uint16_t length;
  char data[30];
} SQLNAME;

typedef struct SQLVAR {
  uint16_t sqltype;  /* 0 */
  uint16_t sqllen;   /* 2: DECIMAL and 504: precision << 8 | scale */
  uint32_t reserved; /* 4 */
  void* sqldata;     /* 8: the value */
  int16_t* sqlind;   /* 16: indicator, negative for null; NULL when not nullable */
  SQLNAME sqlname;   /* 24 */
} SQLVAR;

typedef struct SQLDA {
  char sqldaid[8];  /* 0 */
  int32_t sqldabc;  /* 8: size of the area */
  uint16_t sqln;    /* 12: entries allocated */
  uint16_t sqld;    /* 14: entries in use */
  SQLVAR sqlvar[1]; /* 16: sqln entries */
} SQLDA;

#define ZUK_SQLDA_HEADER 16u
#define ZUK_SQLVAR_SIZE 56u
#define ZUK_SQLDA_SIZE(n) (ZUK_SQLDA_HEADER + ZUK_SQLVAR_SIZE * (uint64_t)(n))

ZUK_STATIC_ASSERT(sizeof(SQLNAME) == 32, "sqlname is 32 bytes");
ZUK_STATIC_ASSERT(sizeof(SQLVAR) == ZUK_SQLVAR_SIZE, "sqlvar is 56 bytes");
ZUK_STATIC_ASSERT(offsetof(SQLVAR, sqllen) == 2, "sqllen at 2");
ZUK_STATIC_ASSERT(offsetof(SQLVAR, sqldata) == 8, "sqldata at 8");
ZUK_STATIC_ASSERT(offsetof(SQLVAR, sqlind) == 16, "sqlind at 16");
ZUK_STATIC_ASSERT(offsetof(SQLVAR, sqlname) == 24, "sqlname at 24");
ZUK_STATIC_ASSERT(offsetof(SQLDA, sqldabc) == 8, "sqldabc at 8");
ZUK_STATIC_ASSERT(offsetof(SQLDA, sqln) == 12, "sqln at 12");
ZUK_STATIC_ASSERT(offsetof(SQLDA, sqld) == 14, "sqld at 14");
ZUK_STATIC_ASSERT(offsetof(SQLDA, sqlvar) == ZUK_SQLDA_HEADER, "entries at 16");

/* SQLDA2: the same header and entries of 24 bytes whose value lies at the entry's own
   address plus its offset (a varying value there: 16-bit host length, bytes). */
typedef struct SQLVAR2 {
  uint16_t sqltype;   /* 0 */
  uint16_t sqllen;    /* 2 */
  uint32_t reserved;  /* 4 */
  int64_t offset;     /* 8: from this entry to its value */
  uint64_t indicator; /* 16: ZUK_SQLDA2_NULL, ZUK_SQLDA2_NO_VALUE or 0 */
} SQLVAR2;

typedef struct SQLDA2 {
  char sqldaid[8];
  int32_t sqldabc;
  uint16_t sqln;
  uint16_t sqld;
  SQLVAR2 sqlvar[1];
} SQLDA2;

#define ZUK_SQLVAR2_SIZE 24u
#define ZUK_SQLDA2_SIZE(n) (ZUK_SQLDA_HEADER + ZUK_SQLVAR2_SIZE * (uint64_t)(n))
#define ZUK_SQLDA2_NULL 0x80000000u     /* bit 31: null */
#define ZUK_SQLDA2_NO_VALUE 0x08000000u /* exactly this: the column has no value at all */

ZUK_STATIC_ASSERT(sizeof(SQLVAR2) == ZUK_SQLVAR2_SIZE, "SQLDA2 entry is 24 bytes");
ZUK_STATIC_ASSERT(offsetof(SQLVAR2, offset) == 8, "SQLDA2 value offset at 8");
ZUK_STATIC_ASSERT(offsetof(SQLVAR2, indicator) == 16, "SQLDA2 indicator at 16");
ZUK_STATIC_ASSERT(offsetof(SQLDA2, sqlvar) == ZUK_SQLDA_HEADER, "SQLDA2 entries at 16");

/* The target of AFGetSqldaData: an array of value items, or, when the first item's word is
   ZUK_AF_SQLDA_MODE, one item whose value pointer is the caller's SQLDA. */
typedef struct AFDataItem {
  uint16_t usWord;     /* 0: not used, except ZUK_AF_SQLDA_MODE in the first item */
  uint16_t usLength;   /* 2: declared length of the value area (as an sqllen) */
  uint32_t reserved;   /* 4 */
  void* pValue;        /* 8 */
  int16_t* pIndicator; /* 16 */
} AFDataItem;

#define ZUK_AF_SQLDA_MODE 999u

ZUK_STATIC_ASSERT(sizeof(AFDataItem) == 24, "value item is 24 bytes");
ZUK_STATIC_ASSERT(offsetof(AFDataItem, pValue) == 8, "value pointer at 8");
ZUK_STATIC_ASSERT(offsetof(AFDataItem, pIndicator) == 16, "indicator pointer at 16");

/* One column of a row block, as AmRowValue finds it. */
typedef struct AmRowEntry {
  uint16_t sqltype;     /* the entry's type, flags kept */
  uint16_t sqllen;      /* the entry's length */
  uint32_t extent;      /* bytes of the value in the block; 0 for null and type 0 */
  const uint8_t* value; /* the value's first byte (network form); NULL when no bytes */
} AmRowEntry;

/* Reasons of component 0x66 given here. */
#define ZUK_AM_BAD_BODY                                        \
  0x00660020u /* body malformed or longer than the bytes held: \
                 ulData = body offset of the field, its value */
#define ZUK_AF_TRUNCATED                                          \
  0x00660021u /* warning: a value was cut to its declared length: \
                 ulData = first column (1-based), columns cut */
#define ZUK_AF_BAD_VALUE                                           \
  0x00660022u /* warning: a value did not fit or did not parse and \
                 was passed over: ulData = first column, count */

/* Float text: "(%23.16le)" in the C locale, in EBCDIC, with its zero byte. */
#define ZUK_FLOAT_TEXT_MAX 28u

/* ---- Float text and strings ---------------------------------------------------------------- */

/* Writes the EBCDIC float text of value with its zero byte (at most ZUK_FLOAT_TEXT_MAX bytes)
   and returns its length including the zero byte. Locale-independent. */
ZUK_API uint16_t FloatToStr(char* destination, double value);

/* Reads EBCDIC float text up to its zero byte; a text of more than 127 characters (no zero
   byte within the first 128) or one that does not parse fails. 0 success, 1 failure (value
   untouched). Locale-independent. */
ZUK_API int StrToFloat(const char* text, double* value);

/* A string of a 16-bit length and that many bytes to network form in place (bytes through
   the host-to-network table, then the length big-endian), and back. The L forms do the same
   for a 32-bit length. They trust the length: bodies go through the checked conversions. */
ZUK_API void AmStrtoNet(void* string);
ZUK_API void AmStrtoLocal(void* string);
ZUK_API void AmLStrtoNet(void* string);
ZUK_API void AmLStrtoLocal(void* string);

/* ---- Body conversions -----------------------------------------------------------------------
   Each first checks the whole body: the total length against the bytes held, then every
   string, the SQL text, every block (its size, its entries, its strings, the chain of
   several blocks) against the total. A body that fails the check is left unchanged. */

/* Host form to network form: copies total + 4 bytes of source to destination when they
   differ, then converts the destination in place: strings A and B, the SQL text, one row
   block, the descriptor block, one argument block, and the header last. 0 on success, -1
   when the body is malformed (destination untouched). The descriptor block is converted
   once: its mark 0x0101 stops any further conversion. */
ZUK_API int AmtoNet(void* destination, const void* source);

/* As AmtoNet for a body whose row slot holds a descriptor block (parameter descriptions). */
ZUK_API int Am2toNet(void* destination, const void* source);

/* A request in place for the server: as AmtoNet, except that the SQL text keeps its bytes
   (only its length becomes big-endian) and argumentBlocks argument blocks are converted,
   each found from the size of the one before. handle takes no part. 1 on success; 0 with
   the status filled (usGenRC 12, usFlags 1, ZUK_AM_BAD_BODY) for a malformed body. */
ZUK_API int AmtoServer(StatusBlock* status, void* handle, void* body, uint64_t argumentBlocks);

/* A network-form body to host form without code-page conversion. held is the number of
   bytes of source that were received; the destination, when it differs, must hold as many.
   rowBlocks is the number of row blocks in the row slot and of argument blocks. 1 on
   success; 0 for an empty body (total 0) or a malformed one, nothing converted. */
ZUK_API int AmtoLoc(void* destination, const void* source, uint64_t rowBlocks, uint64_t held);

/* A reply in place to host form. held is the number of bytes received from the body's first
   byte. In a reply to a description request (kind 3) the row slot holds the parameter
   descriptor block, otherwise one row block whose values must lie inside it. Names and
   labels are decoded from the server's code page through the handle unless its flags defer
   conversion to delivery. 1 on success; 0 for an empty body (status untouched), a malformed
   body (usGenRC 12, usFlags 1, ZUK_AM_BAD_BODY, nothing converted) or a failed name decoding
   (the code-page layer's status; the body is then partly converted). */
ZUK_API int AmtoLocal(StatusBlock* status, void* handle, void* body, uint64_t held);
/* AmtoLocal, for a row message of a fetch reply: when the body's only item is its row block,
   of at most capacity columns, every one of a type in the table, entries gets the columns as
   AmRowValues gives them (found from the check the conversion makes anyway) and *found the
   number of columns; otherwise, or when the conversion fails, *found is 0. */
ZUK_API int AmtoLocalRow(StatusBlock* status, void* handle, void* body, uint64_t held, AmRowEntry* entries,
                         uint32_t capacity, uint32_t* found);

/* ---- Encoders: append one block to a host-form body --------------------------------------
   The block starts at the total length rounded up to 4 (32-bit arithmetic), the slot gets
   its offset and the total grows by its size. On failure the body's total length and slot
   are as before. The body must have room: SizeRowMsg, SizeDescSqlda. */

/* Descriptor block of the result columns into the descriptor slot; labels from entry
   sqld + i when the body's byte 11 is 4 and the SQLDA holds them. Returns the block size, 1
   when the SQLDA describes no column or more than it allocates (a 16-byte block: the count
   only), 0 when the body would exceed 32 bits. */
ZUK_API uint32_t AmEnDescSqlda(void* body, const SQLDA* sqlda);

/* As AmEnDescSqlda for the parameters, into the row slot; each entry's attribute word is the
   16-bit value at the parameter's data address (0 when there is none). */
ZUK_API uint32_t AmEnParmsSqlda(void* body, const SQLDA* sqlda);

/* The values of one row as a row block into the row slot (values in network form). Returns
   the block size; 0 for a type outside the table, an entry without data, a varying value
   longer than its sqllen, sqld above sqln, or a value offset beyond 16 bits. */
ZUK_API uint32_t AmEnRowSqlda(void* body, const SQLDA* sqlda);

/* The same from an SQLDA2. */
ZUK_API uint32_t Am2EnSqlda(void* body, const SQLDA2* sqlda2);

/* ---- Decoders of host-form bodies ------------------------------------------------------------
   They read a body that AmtoLoc or AmtoLocal converted with its received length, so that its
   total + 4 bytes are there; every item is checked against that total before it is read.
   Output storage is sized by the matching size function over the same body. */

/* An SQLDA with its values (in host form) from the first argument block. In a procedure
   call (byte 5 is 19) each value area has the room of the same column of the row slot's
   description, and a longer value is refused. Returns the bytes used; 0 for a type outside
   the table, a malformed body or a value that does not fit or parse. */
ZUK_API uint64_t AmArgsSqlda(const void* body, SQLDA* sqlda);

/* count SQLDA2-form areas from count argument blocks, one after another. 1; 0 as
   AmArgsSqlda. Storage: Size2ArgsSqlda. */
ZUK_API int Am2ArgsSqlda(const void* body, void* areas, uint32_t count);

/* The result SQLDA of a reply from the entries of its row block: types (flags kept),
   lengths and pointers into a data area after the entries; no value is copied. Returns the
   bytes used; 0 for a type outside the table or a malformed body. AmCallRsltSqlda also
   accepts entries of type 0 (procedure calls). */
ZUK_API uint64_t AmRsltSqlda(const void* body, SQLDA* sqlda);
ZUK_API uint64_t AmCallRsltSqlda(const void* body, SQLDA* sqlda);

/* A result SQLDA2 ("SQLDA2", types and lengths, both 64-bit fields zero); returns its size,
   0 for a malformed body. */
ZUK_API uint64_t Am2RsltSqlda(const void* body, SQLDA2* sqlda2);

/* Copies descriptions (requestType 18 or 33, SQLDA mode) or values (requestType 20, 23 or 32
   in SQLDA mode; any in item mode) of a reply into the target. A value is copied at most to
   its declared length: a cut sets the status to usGenRC 4 with ZUK_AF_TRUNCATED; a value that
   cannot be stored is passed over with ZUK_AF_BAD_VALUE. 1; 0 with usGenRC 12 and
   ZUK_AM_BAD_BODY when the body is malformed. */
ZUK_API int AFGetSqldaData(StatusBlock* status, const void* body, uint16_t requestType,
                           uint16_t count, void* target);

/* Column `column` (0-based) of the row block in the row slot, checked to lie inside the
   block. 1, or 0 when there is no such column, its type is outside the table or its value
   lies outside the block. */
ZUK_API int AmRowValue(const void* body, uint32_t column, AmRowEntry* out);
/* Columns 0 to count - 1 of that row block, each checked as AmRowValue checks it, the block
   found and checked once for all of them. 1, or 0 when the block has fewer columns or any of
   them fails (what `out` holds then is not to be used). */
ZUK_API int AmRowValues(const void* body, uint32_t count, AmRowEntry* out);

/* ---- Sizes -------------------------------------------------------------------------------- */

/* Storage for AmArgsSqlda (the sum for count argument blocks); 0 for count 0, a type outside
   the table or a malformed body. An upper bound, equal when no value is null. */
ZUK_API uint64_t SizeArgsSqlda(const void* body, uint32_t count);

/* Storage for Am2ArgsSqlda over count argument blocks; 0 as SizeArgsSqlda. */
ZUK_API uint64_t Size2ArgsSqlda(const void* body, uint32_t count);

/* Storage for AmRsltSqlda and AmCallRsltSqlda: what they use; 0 as they fail. */
ZUK_API uint64_t SizeRsltSqlda(const void* body);
ZUK_API uint64_t SizeCallRsltSqlda(const void* body);

/* 16 + 24 n for the n entries of the row block; 0 for a malformed body. */
ZUK_API uint64_t Size2RsltSqlda(const void* body);

/* A body that carries one row of this SQLDA at its declared lengths: an upper bound of what
   AmEnRowSqlda needs after a bare header; 0 for a type outside the table. */
ZUK_API uint64_t SizeRowMsg(const SQLDA* sqlda);

/* The same for an SQLDA2: the declared lengths when declared is non-zero, the values' own
   lengths otherwise (varying types count their length word). */
ZUK_API uint64_t SizeSQLDA2Row(const SQLDA2* sqlda2, uint32_t declared);

/* 48 * sqld + 76: a body with a descriptor block of the SQLDA without labels; with labels,
   SizeDescSqldaLabels (80 * sqld + 76). */
ZUK_API uint64_t SizeDescSqlda(const SQLDA* sqlda);
ZUK_API uint64_t SizeDescSqldaLabels(const SQLDA* sqlda);

ZUK_END_DECLS

#endif
