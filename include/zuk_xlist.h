/* Keyed lists: caller-owned entries kept in key order in a sorted pointer array (organisation
   0), optionally with duplicate keys in per-key blocks, or in a plain chain (organisation 2).
   Key copy and compare are pluggable; a function argument below 4096 is a slot number of the
   process's XLFuncTable (control-table slot 50). A shared list locks every call; readers hold
   it together through cursors (XCSR). */
#ifndef ZUK_XLIST_H
#define ZUK_XLIST_H

#include "zuk_status.h"

ZUK_BEGIN_DECLS

struct XLST;

/* Storage of the list, its arrays, duplicate blocks and cursors. */
typedef void* (*XLAllocFn)(StatusBlock* status, void* context, uint64_t size);
typedef int (*XLFreeFn)(StatusBlock* status, void* context, void* storage);
/* Puts the entry's key into the destination (at most the list's key length, or 8 bytes for a
   list of key length 0). */
typedef void (*XLKeyCopyFn)(void* destination, const void* entry, int32_t keyLength);
/* Negative, 0 or positive as a sorts before, with or after b. */
typedef int32_t (*XLKeyCompareFn)(const void* a, const void* b, int32_t keyLength);
/* Called for each entry by XLDumpList; any result but 1 stops the dump. */
typedef int (*XLDumpFn)(StatusBlock* status, void* entry, void* key, int32_t keyLength,
                        void* argument);

/* Function arguments below this value are slot numbers of XLFuncTable. */
#define XL_FUNC_SLOT_LIMIT 4096u
#define XL_FUNC_SLOTS 42

/* Slots of the function table. */
enum {
  XL_SLOT_MEM_ALLOC = 0,     /* control pool (ASMemAlloc); the context is not read */
  XL_SLOT_POOL_ALLOC = 1,    /* ASPoolAlloc; the context is the pool */
  XL_SLOT_MEM_FREE = 2,      /* ASMemFree */
  XL_SLOT_POOL_FREE = 3,     /* ASPoolFree */
  XL_SLOT_COPY_STRING = 4,   /* NUL-terminated string (also slot 37) */
  XL_SLOT_COPY_BYTES = 5,    /* the first key-length bytes of the entry */
  XL_SLOT_COMPARE_BYTES = 6, /* bytewise over the key length */
  XL_SLOT_COMPARE_STRING = 7 /* NUL-terminated, unsigned bytes, -1/0/1 (also slot 8) */
};

/* The slot number as a function argument. */
#define XL_FUNC(type, slot) ((type)(uintptr_t)(slot))

typedef struct XLFuncTable {
  void (*slot[XL_FUNC_SLOTS])(void);
} XLFuncTable;
ZUK_STATIC_ASSERT(sizeof(XLFuncTable) == 42 * 8, "XLFuncTable has 42 slots");

/* Chain node of an organisation 2 list. */
typedef struct XLChainNode {
  struct XLChainNode* next;
  void* entry;
} XLChainNode;

/* Cursor. An allocated cursor is followed by its key area. */
typedef struct XCSR {
  char eye[4];            /* "XCSR"; "*CSR" once released (the embedded one while free) */
  int32_t foundSlot;      /* the slot of foundLast */
  struct XLST* list;
  int32_t position;       /* -1 before the first slot */
  int32_t dupIndex;       /* within the duplicate block of the position */
  void* foundLast;        /* entry found last by XLFindKey, or null */
  uint64_t generation;    /* the list's change count when foundLast was set */
  XLChainNode* node;      /* organisation 2: the node of the last entry returned */
  uint8_t* keys;          /* key area: the cursor's own key copy, then its probe key */
} XCSR;
ZUK_STATIC_ASSERT(offsetof(XCSR, list) == 8, "cursor list");
ZUK_STATIC_ASSERT(offsetof(XCSR, position) == 16, "cursor position");
ZUK_STATIC_ASSERT(offsetof(XCSR, foundLast) == 24, "cursor found-last entry");
ZUK_STATIC_ASSERT(sizeof(XCSR) == 56, "XCSR fixed part");

/* List flags. */
#define XL_FLAG_DUPLICATES 0x01u
#define XL_FLAG_SHARED 0x02u

/* Organisations. */
#define XL_ORG_SORTED 0
#define XL_ORG_RESERVED 1
#define XL_ORG_CHAIN 2

/* The list control block, one allocation with its key buffers behind it. */
typedef struct XLST {
  char eye[4];                   /* 0: "XLST" */
  uint8_t pad0[4];
  XLAllocFn alloc;               /* 8 */
  XLFreeFn freeFn;               /* 16 */
  void* context;                 /* 24 */
  XLKeyCopyFn keyCopy;           /* 32 */
  XLKeyCompareFn keyCompare;     /* 40 */
  int16_t keyLength;             /* 48 */
  int16_t organisation;          /* 50 */
  uint32_t sizeHint;             /* 52 */
  uint8_t flags;                 /* 56: XL_FLAG_* */
  uint8_t pad1;
  uint16_t cursorsInUse;         /* 58 */
  uint16_t activeCursors;        /* 60: shared list: cursors holding the list lock */
  uint16_t pad2;
  uint64_t cursorLock;           /* 64: guards the two counts of a shared list */
  uint64_t cursorLockOwner;      /* 72 */
  uint8_t cursorLockTracking;    /* 80: 0 undecided, 1 on, 2 off */
  uint8_t pad3[7];
  uint64_t listLock;             /* 88: held by the active cursors together, or one writer */
  uint64_t listLockOwner;        /* 96 */
  uint8_t listLockTracking;      /* 104 */
  uint8_t pad4;
  int16_t initialCapacity;       /* 106 */
  int16_t growthIncrement;       /* 108: 0: the array never grows */
  int16_t duplicateIncrement;    /* 110 */
  int32_t capacity;              /* 112: slots of the array (0 before the first) */
  int32_t count;                 /* 116: keys in use */
  void** array;                  /* 120: entries, or duplicate blocks */
  XCSR cursor;                   /* 128: the embedded cursor */
  XLChainNode* chainFirst;       /* 184: organisation 2 */
  uint64_t chainCount;           /* 192 */
  uint64_t changes;              /* 200: slots added or removed and entries removed so far:
                                    a cursor's found-last entry holds only while it stands */
  uint8_t keyBuffers[];          /* 208: search key, then the embedded cursor's key area */
} XLST;
ZUK_STATIC_ASSERT(offsetof(XLST, keyLength) == 48, "XLST key length");
ZUK_STATIC_ASSERT(offsetof(XLST, flags) == 56, "XLST flags");
ZUK_STATIC_ASSERT(offsetof(XLST, cursorLock) == 64, "XLST cursor lock");
ZUK_STATIC_ASSERT(offsetof(XLST, listLock) == 88, "XLST list lock");
ZUK_STATIC_ASSERT(offsetof(XLST, capacity) == 112, "XLST capacity");
ZUK_STATIC_ASSERT(offsetof(XLST, cursor) == 128, "XLST embedded cursor");
ZUK_STATIC_ASSERT(sizeof(XLST) == 208, "XLST fixed part");

/* Duplicate block: one per distinct key of a list with duplicates. */
typedef struct XLDupBlock {
  uint16_t capacity; /* entries the block has room for */
  uint16_t count;
  uint32_t unused;
  void* entries[];
} XLDupBlock;
ZUK_STATIC_ASSERT(sizeof(XLDupBlock) == 8, "duplicate block header");

/* XLSetOption codes. */
#define XL_OPT_SHARED 0x20000u
#define XL_OPT_KEY_COMPARE 0x1000000u
#define XL_OPT_KEY_COPY 0x2000000u
#define XL_OPT_ALLOCATOR 0x4000000u
#define XL_OPT_FREE 0x8000000u
#define XL_OPT_INITIAL_CAPACITY 1u
#define XL_OPT_GROWTH_INCREMENT 2u
#define XL_OPT_DUP_INCREMENT 3u

/* XLGetAttribute: the number of entries. */
#define XL_ATTR_ENTRIES 0x10000u

/* SpcRC values (usGenRC 8, 12 for XL_RC_CHAIN_REFUSED; ulData[0] tells the check apart). */
#define XL_RC_ORGANISATION 0x930001u    /* organisation not 0, 1 or 2 at creation */
#define XL_RC_NO_STORAGE 0x930002u      /* list, cursor, array or block */
#define XL_RC_NOT_OFFERED 0x930003u     /* the organisation does not offer the operation */
#define XL_RC_LOCK 0x930004u            /* shared list not locked, or 65534 cursors active */
#define XL_RC_NO_LIST 0x930005u         /* no list (or no cursor for a dump) */
#define XL_RC_NOT_CURSOR 0x930006u      /* XLRelCursor on something else */
#define XL_RC_NEED_CURSOR 0x930007u     /* XLNextEntry/XLNextDupKey on a shared list */
#define XL_RC_OPTION 0x930008u          /* unknown option code */
#define XL_RC_RANGE 0x930009u           /* value out of range, unknown attribute, bad argument */
#define XL_RC_RESERVED_ORG 0x93000Au    /* organisation 1 */
#define XL_RC_FULL 0x93000Bu            /* the array (or a duplicate block) cannot grow */
#define XL_RC_NOT_FOUND 0x93000Cu       /* the entry to remove is not in the list */
#define XL_RC_DUPLICATE 0x93000Du       /* the key is already in a list without duplicates */
#define XL_RC_DUMP_STOPPED 0x93000Eu    /* the dump callback stopped the dump */
#define XL_RC_CHAIN_REFUSED 0x93000Fu   /* organisation 2: add, remove, dump */

ZUK_API int XLInitCTABLE(StatusBlock* status);
ZUK_API XLST* XLCreateList(StatusBlock* status, XLAllocFn alloc, XLFreeFn freeFn,
                           void* context, XLKeyCopyFn keyCopy, XLKeyCompareFn keyCompare,
                           int32_t keyLength, int32_t organisation, uint32_t sizeHint,
                           int32_t duplicates);
ZUK_API int XLSetOption(StatusBlock* status, XLST* list, uint32_t code, uint64_t value);
ZUK_API int XLDeleteList(StatusBlock* status, XLST* list);
ZUK_API int XLAddEntry(StatusBlock* status, XLST* list, void* entry);
/* The functions below take a list or a cursor. */
ZUK_API int XLRemoveEntry(StatusBlock* status, void* listOrCursor, void* entry);
ZUK_API void* XLFindKey(StatusBlock* status, void* listOrCursor, const void* key);
ZUK_API void* XLFirstEntry(StatusBlock* status, void* listOrCursor);
ZUK_API void* XLNextEntry(StatusBlock* status, void* listOrCursor);
ZUK_API void* XLNextDupKey(StatusBlock* status, void* listOrCursor);
ZUK_API int XLDumpList(StatusBlock* status, void* listOrCursor, XLDumpFn callback,
                       void* argument);
ZUK_API int XLGetAttribute(StatusBlock* status, XLST* list, uint32_t code, uint64_t* value);
ZUK_API XCSR* XLAcqCursor(StatusBlock* status, XLST* list);
ZUK_API int XLRelCursor(StatusBlock* status, XCSR* cursor);

ZUK_END_DECLS

#endif
