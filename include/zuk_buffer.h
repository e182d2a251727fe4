/* Growable byte buffers: a contiguous block of storage described by a caller-owned BCTL.
   Appends go to the next position and the storage is reallocated in whole growth units when
   they do not fit; the appending functions return offsets, which survive a reallocation.
   Every function takes the caller's status, its task element (for the failure log lines) and
   the BCTL. */
#ifndef ZUK_BUFFER_H
#define ZUK_BUFFER_H

#include "zuk_status.h"

ZUK_BEGIN_DECLS

struct TSK;

/* With a context: the storage functions; shortfall is the bytes the append lacked. */
typedef void* (*BufferAllocFn)(StatusBlock* status, void* context, uint64_t size,
                               uint64_t shortfall);
typedef void (*BufferFreeFn)(StatusBlock* status, void* context, void* storage);

typedef struct BCTL {
  char eye[4];            /* 0: "BCTL" */
  char owner[8];          /* 4: NUL-padded, not terminated when 8 long */
  uint16_t initialKB;     /* 12 */
  uint16_t growthKB;      /* 14: 0: the buffer never grows */
  uint8_t* start;         /* 16 */
  uint64_t size;          /* 24 */
  uint8_t* next;          /* 32 */
  uint64_t freeBytes;     /* 40: start + size - next */
  void* context;          /* 48: null: the control pool */
  BufferAllocFn alloc;    /* 56: kept only with a context */
  BufferFreeFn freeFn;    /* 64 */
  uint64_t reserved;      /* 72: bytes promised by the last fnBuffer_EnsureSpace */
} BCTL;
ZUK_STATIC_ASSERT(offsetof(BCTL, owner) == 4, "BCTL owner");
ZUK_STATIC_ASSERT(offsetof(BCTL, start) == 16, "BCTL start");
ZUK_STATIC_ASSERT(offsetof(BCTL, next) == 32, "BCTL next");
ZUK_STATIC_ASSERT(offsetof(BCTL, context) == 48, "BCTL context");
ZUK_STATIC_ASSERT(sizeof(BCTL) == 80, "BCTL size");

/* Result of the appending functions on failure. */
#define BUF_NO_OFFSET 0xFFFFFFFFu

/* SpcRC values (usGenRC 8, usFlags 0x7FFF, unless noted). */
#define BUF_RC_NOT_BCTL 0xFFFF0001u    /* low 32 bits of the address, its first four bytes */
#define BUF_RC_NO_STORAGE 0xFFFF0002u  /* at creation: low 32 bits of the context */
#define BUF_RC_FORMAT 0xFFFF0003u      /* the formatter's result (also a missing text) */
#define BUF_RC_NO_GROWTH 0xFFFF0004u   /* the new size in bytes (low 32 bits) */
#define BUF_RC_OFFSET 0xFFFF0005u      /* the offset */
#define BUF_RC_OVER_PROMISE 0xFFFF0006u /* warning, logged only: consumed, promised */
#define BUF_RC_OVER_FREE 0xFFFF0007u   /* consumed, free */

ZUK_API int fnBuffer_Create(StatusBlock* status, struct TSK* task, BCTL* buffer,
                            const char* owner, uint16_t initialKB, uint16_t growthKB,
                            void* context, BufferAllocFn alloc, BufferFreeFn freeFn);
ZUK_API int fnBuffer_Destroy(StatusBlock* status, struct TSK* task, BCTL* buffer);
ZUK_API int fnBuffer_Init(StatusBlock* status, struct TSK* task, BCTL* buffer);
ZUK_API void* fnBuffer_GetpStart(StatusBlock* status, struct TSK* task, BCTL* buffer);
ZUK_API uint64_t fnBuffer_GetUsedLength(StatusBlock* status, struct TSK* task, BCTL* buffer);
ZUK_API void* fnBuffer_GetPointerFromOffset(StatusBlock* status, struct TSK* task,
                                            BCTL* buffer, uint64_t offset);
ZUK_API int fnBuffer_ResetpNextFromOffset(StatusBlock* status, struct TSK* task, BCTL* buffer,
                                          uint64_t offset);
ZUK_API uint32_t fnBuffer_AddByte(StatusBlock* status, struct TSK* task, BCTL* buffer,
                                  uint8_t byte);
ZUK_API uint32_t fnBuffer_memcpy(StatusBlock* status, struct TSK* task, BCTL* buffer,
                                 const void* source, uint64_t length);
ZUK_API uint32_t fnBuffer_strcpy(StatusBlock* status, struct TSK* task, BCTL* buffer,
                                 const char* text);
ZUK_API uint32_t fnBuffer_sprintf(StatusBlock* status, struct TSK* task, BCTL* buffer,
                                  const char* format, ...) __attribute__((format(printf, 4, 5)));
ZUK_API void* fnBuffer_ReserveSpace(StatusBlock* status, struct TSK* task, BCTL* buffer,
                                    uint64_t length, uint32_t* offset);
ZUK_API void* fnBuffer_EnsureSpace(StatusBlock* status, struct TSK* task, BCTL* buffer,
                                   uint64_t length, uint32_t* offset);
ZUK_API void* fnBuffer_ConsumeSpace(StatusBlock* status, struct TSK* task, BCTL* buffer,
                                    uint64_t length, uint32_t* offset);

ZUK_END_DECLS

#endif
