/* The self-describing payload layout of the change-data protocol: a 10-byte prefix with the
   message id, a section of field ids, a section of field lengths and the field data, all
   integers big-endian on the wire. Fields of types 4 to 7 carry arrays (a width byte, a
   3-byte element count, an element table and, for variable elements, their data).

   Functions return a result code: 0 success, 1 malformed input or a call that does not fit
   the field's type, 3 no storage, 4 message id without a definition, 5 every entry taken,
   6 element index out of range (or out of order), 7 buffer too small, 8 more than 8000
   elements. Integers handed in and out are in host order. A failing call leaves the message
   as it was before it. */
#ifndef ZUK_DP_H
#define ZUK_DP_H

#include "zuk_status.h"

ZUK_BEGIN_DECLS

#define DP_RC_OK 0
#define DP_RC_MALFORMED 1
#define DP_RC_NO_STORAGE 3
#define DP_RC_NO_DEFINITION 4
#define DP_RC_ENTRIES_FULL 5
#define DP_RC_INDEX 6
#define DP_RC_TOO_SMALL 7
#define DP_RC_TOO_MANY 8

#define DP_MAX_FIELDS 64u
#define DP_MAX_ELEMENTS 8000u
#define DP_FIELD_IDS 176u        /* field ids 0 to 175 have a type */
#define DP_DEFINITIONS 87u
#define DP_PREFIX_LENGTH 10u

/* Field types. */
#define DP_TYPE_INTEGER 0
#define DP_TYPE_TIMESTAMP 1
#define DP_TYPE_CHAR 2
#define DP_TYPE_BYTES 3
#define DP_TYPE_FIXED_ARRAY 4
#define DP_TYPE_VAR_ARRAY5 5
#define DP_TYPE_VAR_ARRAY6 6
#define DP_TYPE_VAR_ARRAY7 7
#define DP_TYPE_CHAR_UNTRIMMED 8

/* Element modes of dpSetArrayElement and dpGetArrayElement. */
#define DP_MODE_CONVERT 1
#define DP_MODE_COPY 3
#define DP_MODE_CONVERT4 4

/* One entry of the message-definition table. */
typedef struct DPMessageDef {
  uint32_t messageId;
  uint32_t fieldCount;
  uint32_t fieldIds[DP_MAX_FIELDS];
} DPMessageDef;
ZUK_STATIC_ASSERT(sizeof(DPMessageDef) == 264, "DPMessageDef");

/* One row of the field-type table, indexed by field id. */
typedef struct DPFieldType {
  uint32_t fieldId;
  uint32_t type;
  uint32_t elementSize; /* type 4: the element size; type 7: the table width or 0 */
} DPFieldType;

/* An allocator for a context: allocate(size, status, pool). */
typedef void* (*DPAllocFn)(uint64_t size, StatusBlock* status, void* pool);
typedef int (*DPFreeFn)(StatusBlock* status, void* pool, void* block);
typedef struct DPAllocator {
  DPAllocFn allocate;
  StatusBlock* status;
  void* pool;
} DPAllocator;

/* The character hook of a message: converts inLength bytes into at most outSize bytes and
   gives the length produced; returns a result code (7 when the output does not fit). */
typedef int (*DPCharHook)(void* argument, const void* in, int32_t inLength, void* out,
                          int32_t outSize, int32_t* outLength);

typedef struct DPContext DPContext; /* opaque */

/* The state of one message being written or read. */
typedef struct DPMessageRecord {
  DPContext* context;
  uint8_t* buffer;
  int32_t bufferSize;
  int32_t used;           /* writer: bytes used; reader: the message length */
  uint32_t messageId;
  int32_t definition;     /* index of the definition */
  uint32_t fieldCount;    /* the definition's (writer) or the message's (reader) */
  uint32_t fieldsSet;     /* fields set (writer) or found (reader) */
  uint32_t idWidth;
  uint32_t lengthWidth;
  uint32_t fieldIds[DP_MAX_FIELDS];
  int32_t fieldLengths[DP_MAX_FIELDS];
  uint32_t fieldOffsets[DP_MAX_FIELDS]; /* from the start of the message */
  DPCharHook hook;
  void* hookArgument;
  uint64_t reserved[4];
} DPMessageRecord;
ZUK_STATIC_ASSERT(sizeof(DPMessageRecord) == 864, "DPMessageRecord");

/* The state of one array being written or read. */
typedef struct DPArrayRecord {
  uint8_t* buffer;
  int32_t size;
  int32_t used;
  void* owner;                 /* the context (writer) or the message record (reader) */
  DPMessageRecord* message;    /* the message whose buffer the array lives in, or null */
  uint32_t fieldId;
  uint16_t type;
  uint16_t width;              /* element-table width */
  uint32_t count;
  uint32_t elementsSet;
  int32_t lastElement;         /* -1 at start */
  int32_t lastDataElement;     /* highest index holding data, -1 at start */
  int32_t lengths[DP_MAX_ELEMENTS];
  uint32_t offsets[DP_MAX_ELEMENTS];
} DPArrayRecord;
ZUK_STATIC_ASSERT(sizeof(DPArrayRecord) == 64056, "DPArrayRecord");

/* Context. */
ZUK_API int dpInit(DPContext** context);
/* Reading. */
ZUK_API int dpGetMessage(DPContext* context, DPMessageRecord* record, uint32_t* messageId,
                         const void* message, int32_t length);
ZUK_API int dpGetFieldPointer(DPMessageRecord* record, uint32_t fieldId, const void** data,
                              int32_t* length);
ZUK_API int dpGetField(DPMessageRecord* record, uint32_t fieldId, void* buffer, int32_t size,
                       int32_t* length);
ZUK_API int dpGetArray(DPMessageRecord* record, uint32_t fieldId, DPArrayRecord* array,
                       uint32_t* count);
ZUK_API int dpGetArrayElement(DPArrayRecord* array, uint32_t index, void* buffer, int32_t size,
                              int32_t* length, int mode);
/* Writing (the exported part). */
ZUK_API int dpNewExternalArray(DPArrayRecord* array, uint32_t fieldId, uint32_t count,
                               int32_t largest, void* buffer, int32_t size, DPContext* context);
ZUK_API int dpSetArrayElement(DPArrayRecord* array, uint32_t index, const void* value,
                              int32_t length, int mode);

/* The rest of the writer is reached through ZukTestHook by these names and types:
   "dpInitWithAllocator" int (*)(DPContext**, const DPAllocator*, DPFreeFn)
   "dpNewMessage"        int (*)(DPContext*, DPMessageRecord*, uint32_t id, void*, int32_t)
   "dpSetField"          int (*)(DPMessageRecord*, uint32_t field, const void*, int32_t)
   "dpNewArrayField"     int (*)(DPArrayRecord*, uint32_t field, uint32_t count,
                                 int32_t largest, DPMessageRecord*)
   "dpNewNestedArray"    int (*)(DPArrayRecord* outer, DPArrayRecord* inner, uint32_t field,
                                 uint32_t count, int32_t largest, int32_t* room, DPContext*)
   "dpSetVarArrayElement" int (*)(DPArrayRecord*, const DPVarElement*, uint32_t index,
                                  int32_t* length)
   "dpAddArrayField"     int (*)(DPMessageRecord*, uint32_t field, DPArrayRecord*)
   "dpEndMessage"        int (*)(DPMessageRecord*, int32_t* total)
   "DPMessageDef"        const DPMessageDef* (the 87 definitions in search order)
   "DPFieldType"         const DPFieldType* (176 rows, by field id) */
typedef struct DPVarElement {
  const void* data;
  int32_t length;
} DPVarElement;

ZUK_END_DECLS

#endif
