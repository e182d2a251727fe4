/* Storage services and memory pools. Storage comes in 32-byte units: a header unit, the data
   units and a trailer unit, guarded by "STRT"/" END" (or "FREE" on the free chain). A pool is
   first fit from a roving position over an address-ordered, coalescing free chain. */
#ifndef ZUK_STORAGE_H
#define ZUK_STORAGE_H

#include "zuk_status.h"

ZUK_BEGIN_DECLS

typedef void* (*ZukExtentAlloc)(void* context, uint64_t size);
typedef void (*ZukExtentFree)(void* context, void* address);

#define ZUK_POOL_UNIT 32u
#define ZUK_POOL_EXTENTS 256

typedef struct PoolHeader {
  void* freeLink;         /* the header is the free chain's sentinel */
  uint64_t sentinelSize;  /* always 0 units */
  void* rover;            /* free block after which the next search starts */
  void* firstArea;
  uint64_t total;         /* bytes managed: first area and extents */
  uint64_t lock;          /* spin-lock word */
  uint64_t owner;         /* last holder's thread id, with lock tracking */
  uint8_t tracking;       /* 0 undecided, 1 on, 2 off */
  uint8_t pad0[7];
  void* extentContext;
  ZukExtentAlloc extentAlloc;
  ZukExtentFree extentFree;
  uint64_t inUse;         /* bytes of allocated blocks, in whole units */
  uint64_t peak;
  uint64_t extentSize;
  void* extents[ZUK_POOL_EXTENTS];
  /* The pool's own bookkeeping: the first area's size, the sizes of the extents (a table of
     256 words from the extent allocator, made at the first growth), how many extent slots
     have ever been used, and the links of the process's list of live pools. */
  uint64_t firstAreaSize;
  uint64_t* extentSizes;
  uint64_t extentSlotsUsed;
  struct PoolHeader* nextPool;
  struct PoolHeader* prevPool;
  uint64_t reserved[3];
} PoolHeader;

ZUK_STATIC_ASSERT(offsetof(PoolHeader, freeLink) == 0, "sentinel link");
ZUK_STATIC_ASSERT(offsetof(PoolHeader, sentinelSize) == 8, "sentinel size");
ZUK_STATIC_ASSERT(offsetof(PoolHeader, rover) == 16, "rover");
ZUK_STATIC_ASSERT(offsetof(PoolHeader, firstArea) == 24, "first area");
ZUK_STATIC_ASSERT(offsetof(PoolHeader, total) == 32, "total");
ZUK_STATIC_ASSERT(offsetof(PoolHeader, lock) == 40, "pool lock word");
ZUK_STATIC_ASSERT(offsetof(PoolHeader, owner) == 48, "lock owner");
ZUK_STATIC_ASSERT(offsetof(PoolHeader, tracking) == 56, "lock tracking");
ZUK_STATIC_ASSERT(offsetof(PoolHeader, extentContext) == 64, "extent context");
ZUK_STATIC_ASSERT(offsetof(PoolHeader, inUse) == 88, "in use");
ZUK_STATIC_ASSERT(offsetof(PoolHeader, extentSize) == 104, "extent size");
ZUK_STATIC_ASSERT(offsetof(PoolHeader, extents) == 112, "extent table");
ZUK_STATIC_ASSERT(offsetof(PoolHeader, firstAreaSize) == 112 + 8 * ZUK_POOL_EXTENTS,
                  "bookkeeping after the extent table");
/* A 1 MB control table leaves a first area of 1,045,192 bytes behind this header. */
ZUK_STATIC_ASSERT(sizeof(PoolHeader) == 2224, "PoolHeader size");
ZUK_STATIC_ASSERT(0x100000 - 145 * 8 - sizeof(PoolHeader) == 1045192,
                  "first area of the control pool of a 1 MB table");

/* Control-table-backed storage. */
ZUK_API void* ASMemAlloc(StatusBlock* status, uint64_t size);
ZUK_API int ASMemFree(StatusBlock* status, void* address);
ZUK_API void* ASPoolAlloc(StatusBlock* status, PoolHeader* pool, uint64_t size);
ZUK_API int ASPoolFree(StatusBlock* status, PoolHeader* pool, void* address);
ZUK_API PoolHeader* ASPoolCreate(StatusBlock* status, uint64_t size, uint64_t extentSize,
                                 void* parent, ZukExtentAlloc alloc, ZukExtentFree freeFn);
ZUK_API int ASPoolDestroy(StatusBlock* status, PoolHeader** pool);
ZUK_API uint64_t ASGetFreeMemory(StatusBlock* status);
ZUK_API uint64_t ASGetPoolMemory(StatusBlock* status, PoolHeader* pool);

/* Pools. A pool made by PoolInit lives in the caller's memory: end it with PoolTerm before
   that memory is released (the process keeps a list of live pools to check foreign frees). */
ZUK_API int PoolInit(void* area, uint64_t size, uint64_t extentSize, void* context,
                     ZukExtentAlloc alloc, ZukExtentFree freeFn);
ZUK_API void* PoolAlloc(PoolHeader* pool, uint64_t size);
ZUK_API uint64_t PoolFree(PoolHeader* pool, void* address);
ZUK_API int PoolTerm(PoolHeader** pool);
ZUK_API uint64_t PoolTotalMemAvail(PoolHeader* pool);
ZUK_API uint64_t PoolExtentsAvail(PoolHeader* pool);
/* The largest size in bytes that one PoolAlloc can serve without growing the pool (the biggest
   free block less its header and trailer units); 0 for a null pool or an empty chain. */
ZUK_API uint64_t PoolLargestFree(PoolHeader* pool);
ZUK_API int fValidMemPtr(PoolHeader* pool, void* address);
/* Grows the pool by one extent of at least the given bytes; 1 or 0. */
ZUK_API int PoolGrow(PoolHeader* pool, uint64_t bytes);
/* The live pool that owns the intact allocated block at address (from PoolAlloc, ASMemAlloc or
   ASPoolAlloc), or null for any other address. Reads nothing outside the areas of live pools. */
ZUK_API PoolHeader* PoolOwnerOf(const void* address);

/* The control pool of the process's table, or null. */
ZUK_API PoolHeader* ZukControlPool(void);

ZUK_END_DECLS

#endif
