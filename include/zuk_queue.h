/* AA queues (intrusive circular doubly linked queues with a spin lock and a count), AA nodes
   (the same links without a head) and the AA arena (a bump allocator over a chunk chain). */
#ifndef ZUK_QUEUE_H
#define ZUK_QUEUE_H

#include "zuk_status.h"

ZUK_BEGIN_DECLS

/* The first two words of any queued record. */
typedef struct AAQueueElement {
  struct AAQueueElement* next;
  struct AAQueueElement* prev;
} AAQueueElement;

typedef struct AAQueueHead {
  AAQueueElement* first; /* the head itself when empty */
  AAQueueElement* last;
  uint64_t lock;
  uint64_t count;
} AAQueueHead;
ZUK_STATIC_ASSERT(sizeof(AAQueueHead) == 32, "AAQueueHead is four words");
ZUK_STATIC_ASSERT(offsetof(AAQueueHead, lock) == 16, "queue lock word");

typedef struct AANode {
  struct AANode* next;
  struct AANode* prev;
} AANode;

ZUK_API int AAInitElement(void* head);
ZUK_API int AAzerElement(void* element);
ZUK_API int AAEnQueue(AAQueueHead* head, void* element);
ZUK_API int AAinsElement(AAQueueHead* head, void* after, void* element);
ZUK_API int AADeQueue(AAQueueHead* head, void** element);
ZUK_API int AAUnQueue(AAQueueHead* head, void** element);
ZUK_API int AAremElement(AAQueueHead* head, void* element);
ZUK_API int AAcutElement(AAQueueHead* head, void* element);

ZUK_API void AAzerNode(void* node);
ZUK_API void AAinsNode(void* inRing, void* node);
ZUK_API void AAremNode(void* node);

/* Arena. A descriptor describes the next chunk; the manager's own describes the first. */
typedef struct AAChunkDesc {
  struct AAChunkDesc* next; /* the chunk this descriptor describes (its header) */
  void* memory;
  char* bump;
  uint64_t used;      /* 48 for the chunk's own header included */
  uint64_t size;
  uint64_t remaining;
} AAChunkDesc;
ZUK_STATIC_ASSERT(sizeof(AAChunkDesc) == 48, "chunk descriptor is six words");

typedef void* (*ZukArenaAlloc)(uint64_t size);
typedef void (*ZukArenaFree)(void* memory);

typedef struct AABufMgr {
  AAChunkDesc first;
  AAChunkDesc* current;
  uint64_t chunkSize;
  void* jumpTarget; /* a jmp_buf* to which allocation failures jump with 48, or null */
  uint64_t reserved;
  ZukArenaAlloc alloc;
  ZukArenaFree freeFn;
} AABufMgr;
ZUK_STATIC_ASSERT(sizeof(AABufMgr) == 96, "AABufMgr is twelve words");

ZUK_API int AAiBufMgr(AABufMgr* mgr, ZukArenaAlloc alloc, ZukArenaFree freeFn);
ZUK_API int AAiBufMgrDebug(AABufMgr* mgr, ZukArenaAlloc alloc, ZukArenaFree freeFn,
                           const char* name, int line);
ZUK_API void* AArsSpace(uint64_t size);
ZUK_API void* AArsPrivateSpace(AABufMgr* mgr, uint64_t size);
ZUK_API void* AArsLCPrivSpace(AABufMgr* mgr, uint64_t size);
ZUK_API void* AArsOptimalSpace(AABufMgr* mgr, uint64_t size);
ZUK_API void AAresetBufMgr(AABufMgr* mgr);
ZUK_API void AAclrBufMgr(AABufMgr* mgr);
ZUK_API void AAclrBufMgrDebug(AABufMgr* mgr, const char* name, int line);
ZUK_API void AAseBufMgrSize(AABufMgr* mgr, uint64_t size);
ZUK_API void AAseCurBufMgr(AABufMgr* mgr);
ZUK_API AABufMgr* AAgeCurBufMgr(void);
ZUK_API void AAxfBufMgr(AABufMgr* mgr, AABufMgr* destination);

/* Tracked memory (control-table slot 25), a debugging aid that some program switches on. */
typedef struct TmmEntry {
  struct TmmEntry* next;
  struct TmmEntry* prev;
  uint64_t address;
  uint64_t owner;
  uint64_t word;
  uint32_t line;
  char name[1]; /* NUL-terminated, allocated to its length */
} TmmEntry;

typedef struct TmmAnchor {
  TmmEntry* first;
  uint64_t added;
  uint64_t removed;
  uint64_t unmatched;
  uint8_t flags; /* 0x80: tracking on */
} TmmAnchor;

ZUK_API void ASAttachMemToTMM(void* address, uint64_t owner);

ZUK_END_DECLS

#endif
