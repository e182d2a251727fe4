/* SQLVar: a self-relative SQL value, the first 24 bytes of an SQLDA entry used on its own.
   The data lie at dataOffset bytes from the SQLVar's own first byte; varying types keep a
   16-bit actual length (host order) in front of their data. Integers, floats and lengths in
   the data are in the machine's order; DECIMAL is packed (sign in the last low nibble). */
#ifndef ZUK_SQLVAR_H
#define ZUK_SQLVAR_H

#include "zuk_sqlcodec.h"

ZUK_BEGIN_DECLS

typedef struct SQLVar {
  uint16_t sqltype;    /* 0: SQL type, odd = nullable */
  uint16_t sqllen;     /* 2: length; DECIMAL: precision << 8 | scale; varying: maximum */
  uint32_t pad4;       /* 4 */
  int64_t dataOffset;  /* 8: from the SQLVar's own start */
  uint64_t indicator;  /* 16: bit 31 = null; or the address of a 16-bit indicator word */
} SQLVar;

ZUK_STATIC_ASSERT(sizeof(SQLVar) == 24, "SQLVar is 24 bytes");
ZUK_STATIC_ASSERT(offsetof(SQLVar, sqllen) == 2, "SQLVar length at 2");
ZUK_STATIC_ASSERT(offsetof(SQLVar, dataOffset) == 8, "SQLVar data offset at 8");
ZUK_STATIC_ASSERT(offsetof(SQLVar, indicator) == 16, "SQLVar indicator at 16");

/* Types beside those of zuk_sqlcodec.h: character types holding binary data (0x4000 added),
   and the catalog's mark of a value held as an 8-byte double. */
#define ZUK_SQLT_BIN_VARCHAR 16832u
#define ZUK_SQLT_BIN_CHAR 16836u
#define ZUK_SQLT_BIN_LONGVARCHAR 16840u
#define ZUK_SQLT_DOUBLE_FIELD 999u

#define ZUK_SQLVAR_NULL 0x80000000u /* indicator bit: the value is null */
#define ZUK_SQLVAR_HEADER 24u       /* CreateSQLVarForNode2's data offset */
#define ZUK_SQLVAR_LOCAL_DATA 32u   /* data bytes a caller's 56-byte buffer holds */

/* The base type: without the nullable bit. */
static inline uint16_t ZukSQLVarBaseType(const SQLVar* v) { return (uint16_t)(v->sqltype & ~1u); }
static inline int ZukSQLVarNullable(const SQLVar* v) { return (v->sqltype & 1u) != 0; }
static inline uint8_t* ZukSQLVarData(SQLVar* v) { return (uint8_t*)v + v->dataOffset; }
static inline const uint8_t* ZukSQLVarConstData(const SQLVar* v) {
  return (const uint8_t*)v + v->dataOffset;
}
static inline int ZukSQLVarIsNull(const SQLVar* v) { return (v->indicator & ZUK_SQLVAR_NULL) != 0; }
/* DECIMAL precision and scale, and its packed byte count. */
static inline unsigned ZukSQLVarPrecision(const SQLVar* v) { return (unsigned)(v->sqllen >> 8); }
static inline unsigned ZukSQLVarScale(const SQLVar* v) { return (unsigned)(v->sqllen & 0xFFu); }
static inline unsigned ZukPackedBytes(unsigned precision) { return precision / 2u + 1u; }

/* V2_ConvertSQLVar's indicator modes: where the source and the target indicator live. */
#define ZUK_IND_PTR_TO_INLINE 1u    /* source through a pointer, target inline */
#define ZUK_IND_INLINE_TO_PTR 2u    /* source inline, target through a pointer */
#define ZUK_IND_PTR_TO_PTR 4u       /* both through pointers */
#define ZUK_IND_INLINE_TO_INLINE 8u /* both inline */
#define ZUK_IND_PTR_NULL 0xFFFFu    /* an indicator word through a pointer: null */

struct QueryNode;

/* Whether the value of the source node may be assigned to the target node's type: 1, or 0
   with the status filled (-407, -408). */
ZUK_API uint16_t TypeIsConvertable(StatusBlock* status, const struct QueryNode* source,
                                   const struct QueryNode* target);
/* Moves the source value into the target's data area, of the target's type and length;
   reserved is handed to the date routines. 1, or 0 with the status filled (module 0x21 or
   0x22 of component 0x2F, the SQLCODE in the low 16 bits of SpcRC). */
ZUK_API uint16_t ConvertSQLVar(StatusBlock* status, void* reserved, const SQLVar* source,
                               SQLVar* target);
/* The same with indicators placed by the mode (ZUK_IND_...). */
ZUK_API uint16_t V2_ConvertSQLVar(StatusBlock* status, void* reserved, const SQLVar* source,
                                  SQLVar* target, uint32_t mode);
/* Negates a FLOAT, DECIMAL, INTEGER or SMALLINT value in place; a null value is left as it
   is. 1, or 0 (-4906 for other types, -802 for the one value of a binary type that has no
   negation). */
ZUK_API uint16_t NegateSQLVar(StatusBlock* status, void* unused, SQLVar* value);
/* An empty SQLVar shaped for the node's type: in the caller's 56-byte buffer when its data
   fit 32 bytes, else 24 + size zeroed bytes from the pool. 1 with *out stored, 0 for no
   node, a type of 0 or no storage. */
ZUK_API uint16_t CreateSQLVarForNode2(StatusBlock* status, SQLVar** out, void* pool,
                                      void* buffer, const struct QueryNode* node);

/* Date and time text: 10 characters yyyy-mm-dd or 8 characters hh.mm.ss into the target's
   data. 1, or 0 with the status filled (module 0x22). */
ZUK_API uint16_t DTCharDateToDate(StatusBlock* status, void* reserved, const SQLVar* source,
                                  SQLVar* target);
ZUK_API uint16_t DTNumDateToDate(StatusBlock* status, void* reserved, const SQLVar* source,
                                 SQLVar* target);
/* count packed digits, high nibble first, as ASCII digits (no NUL). */
ZUK_API uint16_t DTintPackedToChar(StatusBlock* status, void* unused, char* out,
                                   uint32_t count, const uint8_t* packed);

ZUK_END_DECLS

#endif
