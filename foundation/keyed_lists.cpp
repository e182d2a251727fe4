// Keyed lists: creation, options, attributes, deletion, cursors and the two locks of a shared
// list. Writers take the list lock alone (bounded attempts); readers hold it together through
// their cursors, the first active cursor taking it and the last releasing it.
#include <cstring>

#include "foundation/keyed_lists_internal.h"
#include "foundation/lock_tracking.h"
#include "zuk_cvt.h"
#include "zuk_platform.h"

namespace {

using namespace zuk::xl;

// A writer that never gets the lock gives up after 100 pauses of 100 ms, about ten seconds,
// because LockForWrite also pauses after its last failed attempt.
constexpr int kWriteAttempts = 100;
constexpr uint64_t kSpinsPerAttempt = 50;
constexpr uint32_t kAttemptPauseMs = 100;
constexpr uint16_t kMaxActiveCursors = 65534;

// Decided once per lock, on its first acquisition.
void noteOwner(uint8_t* tracking, uint64_t* owner) {
  // The tracking byte is 0 while undecided, 1 for tracking and 2 for none. Once it is 1 or 2,
  // switching tracking on or off elsewhere no longer affects this lock. The unlock functions leave
  // the owner word alone, so it names the last taker, who may already have released the lock.
  uint8_t d = __atomic_load_n(tracking, __ATOMIC_ACQUIRE);
  if (d == 0) {
    d = zuk::ZukLockTrackingOn() ? 1 : 2;
    __atomic_store_n(tracking, d, __ATOMIC_RELEASE);
  }
  if (d != 1) return;
  StatusBlock ig;
  GTID g{};
  VHCurrentGTID(&ig, &g);
  __atomic_store_n(owner, g.task, __ATOMIC_RELAXED);
}

// The free function gets a status block of its own, so its outcome does not overwrite what the
// caller is about to report.
void freeStorage(XLST* l, void* p) {
  StatusBlock ig;
  if (p != nullptr) l->freeFn(&ig, l->context, p);
}

// The result has to fit the 16-bit capacity fields: 3 becomes 8, 25 stays 25 and 40000 becomes
// 32767.
int16_t clampCapacity(uint64_t v) {
  return static_cast<int16_t>(v < 8 ? 8 : (v > 32767 ? 32767 : v));
}

// The first eye byte carries the state: "XCSR" is handed out, "*CSR" is free. Position -1 stands
// before the first slot, so the first step of a walk lands on slot 0. A null foundLast keeps a key
// lookup from trusting the zero generation.
void initCursor(XCSR* c, XLST* l, uint8_t* keys, bool handedOut) {
  std::memcpy(c->eye, handedOut ? "XCSR" : "*CSR", 4);
  c->list = l;
  c->position = -1;
  c->dupIndex = -1;
  c->foundLast = nullptr;
  c->foundSlot = -1;
  c->generation = 0;
  c->node = nullptr;
  c->keys = keys;
}

// Hands out a cursor: the embedded one while it is free, else a new one. Counts are the
// caller's (under the cursor lock for a shared list).
XCSR* takeCursor(StatusBlock* st, XLST* l) {
  if (l->cursor.eye[0] == '*') {
    // The first key width of keyBuffers is the list's search key, so the embedded cursor's two
    // halves start one width further on.
    initCursor(&l->cursor, l, l->keyBuffers + KeyWidth(l), true);
    return &l->cursor;
  }
  StatusBlock ig;
  // The cursor's own key and probe key follow the struct in the same block, so one free call
  // releases everything.
  uint64_t size = sizeof(XCSR) + 2ull * KeyWidth(l);
  auto* c = static_cast<XCSR*>(l->alloc(&ig, l->context, size));
  if (c == nullptr) {
    Fail(st, XL_RC_NO_STORAGE, __LINE__);
    return nullptr;
  }
  std::memset(c, 0, size);
  initCursor(c, l, reinterpret_cast<uint8_t*>(c + 1), true);
  return c;
}

// Marks the cursor released; returns whether its storage is to be freed.
bool giveBackCursor(XLST* l, XCSR* c) {
  // With the eye spoilt, IsCursor refuses a second release of the embedded cursor, and takeCursor
  // sees it as free again. The embedded cursor is part of the list's block and must not be freed
  // by itself.
  c->eye[0] = '*';
  return c != &l->cursor;
}

// In a sorted list with duplicates, count is the number of distinct keys, so the block counts are
// added up: three keys with blocks of 2, 1 and 4 entries give 7, not 3.
uint64_t entryCount(const XLST* l) {
  if (l->organisation == XL_ORG_CHAIN) return l->chainCount;
  if (!Duplicates(l)) return static_cast<uint64_t>(l->count);
  uint64_t n = 0;
  for (int32_t i = 0; i < l->count; ++i) n += static_cast<const XLDupBlock*>(l->array[i])->count;
  return n;
}

}  // namespace

namespace zuk::xl {

void Fail(StatusBlock* st, uint32_t spcRC, uint32_t check) {
  ZukStatusSet(st, spcRC == XL_RC_CHAIN_REFUSED ? ZUK_RC_SEVERE : ZUK_RC_ERROR,
               ZUK_FLAGS_CLEARED, spcRC, check, 0);
}

// Reads four bytes at any non-null address, so the caller must pass a readable one.
bool IsList(const void* p) { return p != nullptr && std::memcmp(p, "XLST", 4) == 0; }
bool IsCursor(const void* p) {
  return p != nullptr && std::memcmp(p, "XCSR", 4) == 0 &&
         IsList(static_cast<const XCSR*>(p)->list);
}

// A call on the list gets the embedded cursor whether or not that is handed out. The same cursor
// passed by its own address counts as a cursor call, which is what viaCursor tells apart.
Target Resolve(void* listOrCursor) {
  Target t;
  if (IsList(listOrCursor)) {
    t.list = static_cast<XLST*>(listOrCursor);
    t.cursor = &t.list->cursor;
  } else if (IsCursor(listOrCursor)) {
    t.cursor = static_cast<XCSR*>(listOrCursor);
    t.list = t.cursor->list;
    t.viaCursor = true;
  }
  return t;
}

// Active cursors of a shared list hold this same lock, so a thread that calls a writing function
// on the list while keeping its own cursor waits out all attempts and fails.
bool LockForWrite(XLST* l) {
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    if (SpinLock(&l->listLock, 1, kSpinsPerAttempt)) {
      noteOwner(&l->listLockTracking, &l->listLockOwner);
      return true;
    }
    TimeWait(kAttemptPauseMs);
  }
  return false;
}

// Also used by the last reader, which need not be the thread that took the lock.
void UnlockWrite(XLST* l) { SpinLock(&l->listLock, 0, 1); }

// The order is cursor lock first, then list lock: XLAcqCursor waits for the list lock while
// holding this one. Code that holds the list lock as a writer must not wait here, or the two would
// block each other.
bool LockCursors(XLST* l, uint64_t tries) {
  if (!SpinLock(&l->cursorLock, 1, tries)) return false;
  noteOwner(&l->cursorLockTracking, &l->cursorLockOwner);
  return true;
}

void UnlockCursors(XLST* l) { SpinLock(&l->cursorLock, 0, 1); }

// The cursor is null when acquisition fails, with the reason in st, so users test get() first.
ReadCursor::ReadCursor(StatusBlock* st, XLST* l) : cursor_(XLAcqCursor(st, l)) {}
ReadCursor::~ReadCursor() {
  StatusBlock ig;
  if (cursor_ != nullptr) XLRelCursor(&ig, cursor_);
}

}  // namespace zuk::xl

extern "C" {

ZUK_API XLST* XLCreateList(StatusBlock* status, XLAllocFn alloc, XLFreeFn freeFn,
                           void* context, XLKeyCopyFn keyCopy, XLKeyCompareFn keyCompare,
                           int32_t keyLength, int32_t organisation, uint32_t sizeHint,
                           int32_t duplicates) {
  ZukStatusClear(status);
  if (organisation < XL_ORG_SORTED || organisation > XL_ORG_CHAIN) {
    Fail(status, XL_RC_ORGANISATION, static_cast<uint32_t>(organisation));
    return nullptr;
  }
  if (organisation == XL_ORG_RESERVED) {
    Fail(status, XL_RC_RESERVED_ORG, __LINE__);
    return nullptr;
  }
  // The length is stored in 16 signed bits, hence the upper limit.
  if (keyLength < 0 || keyLength > 32767) {
    Fail(status, XL_RC_RANGE, __LINE__);
    return nullptr;
  }
  bool ok = false;
  auto a = reinterpret_cast<XLAllocFn>(
      ResolveFunction(status, reinterpret_cast<const void*>(alloc), FnKind::Alloc, &ok));
  if (!ok) return nullptr;
  auto f = reinterpret_cast<XLFreeFn>(
      ResolveFunction(status, reinterpret_cast<const void*>(freeFn), FnKind::Free, &ok));
  if (!ok) return nullptr;
  XLKeyCopyFn copy = nullptr;
  XLKeyCompareFn compare = nullptr;
  // A chain list keeps both key functions null and ignores the arguments; the calls that would use
  // them turn chains away first.
  if (organisation == XL_ORG_SORTED) {
    copy = reinterpret_cast<XLKeyCopyFn>(
        ResolveFunction(status, reinterpret_cast<const void*>(keyCopy), FnKind::Copy, &ok));
    if (!ok) return nullptr;
    compare = reinterpret_cast<XLKeyCompareFn>(ResolveFunction(
        status, reinterpret_cast<const void*>(keyCompare), FnKind::Compare, &ok));
    if (!ok) return nullptr;
  }
  // Must agree with KeyWidth, which cannot be used before the list exists. Key length 20 adds 60
  // bytes to the block, key length 4 adds 24.
  uint32_t width = keyLength > 8 ? static_cast<uint32_t>(keyLength) : 8u;
  uint64_t size = sizeof(XLST) + 3ull * width;  // search key, embedded cursor's two halves
  StatusBlock ig;
  auto* l = static_cast<XLST*>(a(&ig, context, size));
  if (l == nullptr) {
    Fail(status, XL_RC_NO_STORAGE, __LINE__);
    return nullptr;
  }
  // Zeroing also sets the starting state: both locks free, lock tracking undecided, no array and
  // no entries.
  std::memset(l, 0, size);
  std::memcpy(l->eye, "XLST", 4);
  l->alloc = a;
  l->freeFn = f;
  l->context = context;
  l->keyCopy = copy;
  l->keyCompare = compare;
  l->keyLength = static_cast<int16_t>(keyLength);
  l->organisation = static_cast<int16_t>(organisation);
  l->sizeHint = sizeHint;
  if (duplicates == 1) l->flags |= XL_FLAG_DUPLICATES;
  initCursor(&l->cursor, l, l->keyBuffers + width, false);
  if (organisation == XL_ORG_SORTED) {
    // A hint of 100 gives 25 slots, or with duplicates 100 / 16 = 6, raised to 8. The array itself
    // is allocated by the first insertion.
    l->initialCapacity = clampCapacity(duplicates == 1 ? sizeHint / 16 : sizeHint / 4);
    l->growthIncrement = l->initialCapacity;
    l->duplicateIncrement = 2;
  } else {
    l->initialCapacity = clampCapacity(sizeHint);
  }
  return l;
}

ZUK_API int XLSetOption(StatusBlock* status, XLST* list, uint32_t code, uint64_t value) {
  ZukStatusClear(status);
  if (!IsList(list)) {
    Fail(status, XL_RC_NO_LIST, __LINE__);
    return 0;
  }
  switch (code) {
    case XL_OPT_SHARED:
      // Set this before any cursor is out: one acquired earlier is not counted in activeCursors
      // and does not hold the list lock.
      list->flags |= XL_FLAG_SHARED;
      return 1;
    case XL_OPT_KEY_COMPARE:
    case XL_OPT_KEY_COPY:
    case XL_OPT_ALLOCATOR:
    case XL_OPT_FREE:
      // Addresses only: a table slot number here would be called as a function.
      if (value < XL_FUNC_SLOT_LIMIT) {
        Fail(status, XL_RC_RANGE, __LINE__);
        return 0;
      }
      // The new function also serves what already exists. A new free function receives blocks from
      // the earlier allocator, the list's own included, and a new compare function does not
      // re-sort the array.
      if (code == XL_OPT_KEY_COMPARE) list->keyCompare = reinterpret_cast<XLKeyCompareFn>(value);
      if (code == XL_OPT_KEY_COPY) list->keyCopy = reinterpret_cast<XLKeyCopyFn>(value);
      if (code == XL_OPT_ALLOCATOR) list->alloc = reinterpret_cast<XLAllocFn>(value);
      if (code == XL_OPT_FREE) list->freeFn = reinterpret_cast<XLFreeFn>(value);
      return 1;
    case XL_OPT_INITIAL_CAPACITY:
    case XL_OPT_GROWTH_INCREMENT:
    case XL_OPT_DUP_INCREMENT: {
      if (list->organisation == XL_ORG_CHAIN) {
        Fail(status, XL_RC_NOT_OFFERED, __LINE__);
        return 0;
      }
      // A growth increment of 0 is allowed and fixes the array at its first capacity; further keys
      // are then refused as full.
      uint64_t low = code == XL_OPT_GROWTH_INCREMENT ? 0 : 1;
      if (value < low || value > 32767) {
        Fail(status, XL_RC_RANGE, __LINE__);
        return 0;
      }
      auto v = static_cast<int16_t>(value);
      if (code == XL_OPT_INITIAL_CAPACITY) list->initialCapacity = v;
      if (code == XL_OPT_GROWTH_INCREMENT) list->growthIncrement = v;
      if (code == XL_OPT_DUP_INCREMENT) list->duplicateIncrement = v;
      return 1;
    }
    default:
      Fail(status, XL_RC_OPTION, code);
      return 0;
  }
}

ZUK_API int XLDeleteList(StatusBlock* status, XLST* list) {
  ZukStatusClear(status);
  if (!IsList(list)) {
    Fail(status, XL_RC_NO_LIST, __LINE__);
    return 0;
  }
  if (list->organisation == XL_ORG_RESERVED) {
    Fail(status, XL_RC_RESERVED_ORG, __LINE__);
  } else if (list->organisation != XL_ORG_SORTED && list->organisation != XL_ORG_CHAIN) {
    Fail(status, XL_RC_NOT_OFFERED, __LINE__);
    return 0;
  }
  // The lock is never released, since it disappears with the list. Cursors should be released
  // beforehand, because releasing one reads its list.
  if (Shared(list) && !LockForWrite(list)) {
    Fail(status, XL_RC_LOCK, __LINE__);
    return 0;
  }
  if (list->organisation == XL_ORG_SORTED) {
    // With duplicates the slots point to blocks the list owns. Without them they point to the
    // caller's entries, which are left alone.
    if (Duplicates(list)) {
      for (int32_t i = 0; i < list->count; ++i) freeStorage(list, list->array[i]);
    }
    freeStorage(list, list->array);
  } else if (list->organisation == XL_ORG_CHAIN) {
    for (XLChainNode* n = list->chainFirst; n != nullptr;) {
      XLChainNode* next = n->next;
      freeStorage(list, n);
      n = next;
    }
  }
  list->eye[0] = '*';  // a later call with this address finds no list
  XLFreeFn f = list->freeFn;
  void* ctx = list->context;
  StatusBlock ig;
  f(&ig, ctx, list);
  // A reserved organisation is reported above without stopping the deletion, so the list is gone
  // even though the result is 0. Without a status block the result is 1.
  return status == nullptr || status->SpcRC == 0 ? 1 : 0;
}

ZUK_API int XLGetAttribute(StatusBlock* status, XLST* list, uint32_t code, uint64_t* value) {
  ZukStatusClear(status);
  if (!IsList(list)) {
    Fail(status, XL_RC_NO_LIST, __LINE__);
    return 0;
  }
  if (list->organisation == XL_ORG_RESERVED) {
    Fail(status, XL_RC_RESERVED_ORG, __LINE__);
    return 0;
  }
  if (code != XL_ATTR_ENTRIES || value == nullptr) {
    Fail(status, XL_RC_RANGE, code);
    return 0;
  }
  // Counting a sorted list may walk its duplicate blocks, so writers must be kept out; a chain
  // keeps a ready count. As this is the writers' lock, an active cursor delays the call or makes
  // it fail.
  bool lock = Shared(list) && list->organisation == XL_ORG_SORTED;
  if (lock && !LockForWrite(list)) {
    Fail(status, XL_RC_LOCK, __LINE__);
    return 0;
  }
  *value = entryCount(list);
  if (lock) UnlockWrite(list);
  return 1;
}

ZUK_API XCSR* XLAcqCursor(StatusBlock* status, XLST* list) {
  ZukStatusClear(status);
  if (!IsList(list)) {
    Fail(status, XL_RC_NO_LIST, __LINE__);
    return nullptr;
  }
  if (!Shared(list)) {
    if (list->cursorsInUse == 0xFFFF) {
      Fail(status, XL_RC_LOCK, __LINE__);
      return nullptr;
    }
    XCSR* c = takeCursor(status, list);
    if (c != nullptr) ++list->cursorsInUse;
    return c;
  }
  LockCursors(list, ZUK_TRIES_FOREVER);
  if (list->activeCursors >= kMaxActiveCursors || list->cursorsInUse == 0xFFFF) {
    UnlockCursors(list);
    Fail(status, XL_RC_LOCK, __LINE__);
    return nullptr;
  }
  // The first active cursor takes the list lock before it touches any cursor: a writer
  // holding the lock works with the embedded cursor.
  if (list->activeCursors == 0) {
    SpinLock(&list->listLock, 1, ZUK_TRIES_FOREVER);
    noteOwner(&list->listLockTracking, &list->listLockOwner);
  }
  XCSR* c = takeCursor(status, list);
  if (c != nullptr) {
    ++list->cursorsInUse;
    ++list->activeCursors;
  } else if (list->activeCursors == 0) {
    UnlockWrite(list);
  }
  UnlockCursors(list);
  return c;
}

ZUK_API int XLRelCursor(StatusBlock* status, XCSR* cursor) {
  ZukStatusClear(status);
  if (!IsCursor(cursor)) {
    Fail(status, XL_RC_NOT_CURSOR, __LINE__);
    return 0;
  }
  XLST* l = cursor->list;
  XLFreeFn f = l->freeFn;  // the list may go as soon as the last cursor lets it go
  void* ctx = l->context;
  bool allocated;
  if (!Shared(l)) {
    allocated = giveBackCursor(l, cursor);
    if (l->cursorsInUse > 0) --l->cursorsInUse;
  } else {
    LockCursors(l, ZUK_TRIES_FOREVER);
    allocated = giveBackCursor(l, cursor);
    if (l->cursorsInUse > 0) --l->cursorsInUse;
    // Only the step from 1 to 0 lets writers in. With three active cursors, the first two releases
    // leave the list lock held.
    if (l->activeCursors > 0 && --l->activeCursors == 0) UnlockWrite(l);
    UnlockCursors(l);
  }
  StatusBlock ig;
  if (allocated) f(&ig, ctx, cursor);
  return 1;
}

}  // extern "C"
