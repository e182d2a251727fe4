// Keyed lists: the binary search over the sorted pointer array, adding and removing entries
// (with per-key duplicate blocks), finding keys, cursor walks and dumps. Every position a
// cursor holds is checked against the array before it is used: other calls may have moved
// the entries since the cursor last looked.
#include <cstring>
#include <optional>

#include "foundation/keyed_lists_internal.h"
#include "zuk_platform.h"

namespace {

using namespace zuk::xl;

constexpr int kRemoveAttempts = 100;
constexpr uint64_t kSpinsPerAttempt = 50;
constexpr uint32_t kAttemptPauseMs = 100;

XLDupBlock* blockAt(const XLST* l, int32_t slot) {
  return static_cast<XLDupBlock*>(l->array[slot]);
}

// The entry whose key stands for the slot: with duplicates, the first of its block.
void* keyEntryAt(const XLST* l, int32_t slot) {
  return Duplicates(l) ? blockAt(l, slot)->entries[0] : l->array[slot];
}

struct Found {
  bool found;
  int32_t slot;  // the slot found, or the insertion point
};

// Binary search; each probe's key is copied into the probe buffer and compared with the key.
Found search(XLST* l, const void* key, uint8_t* probe) {
  int32_t n = l->count, low = 0, mid = 0;
  bool lower = false;
  while (n > 0) {
    int32_t half = n / 2;
    mid = low + half;
    l->keyCopy(probe, keyEntryAt(l, mid), l->keyLength);
    int32_t c = l->keyCompare(probe, key, l->keyLength);
    if (c == 0) return {true, mid};
    lower = c < 0;
    if (lower) {
      low = mid + 1;
      n = half - (n % 2 == 0 ? 1 : 0);
    } else {
      n = half;
    }
  }
  return {false, lower ? mid + 1 : mid};
}

void* allocate(XLST* l, uint64_t bytes) {
  StatusBlock ig;
  return l->alloc(&ig, l->context, bytes);
}
void release(XLST* l, void* p) {
  StatusBlock ig;
  if (p != nullptr) l->freeFn(&ig, l->context, p);
}

// A new duplicate block holding one entry: the increment's bytes, but never less than room
// for that entry.
XLDupBlock* newBlock(XLST* l, void* entry) {
  uint32_t room = l->duplicateIncrement > 2 ? static_cast<uint32_t>(l->duplicateIncrement) - 1 : 1;
  auto* b = static_cast<XLDupBlock*>(allocate(l, sizeof(XLDupBlock) + 8ull * room));
  if (b == nullptr) return nullptr;
  b->capacity = static_cast<uint16_t>(room);
  b->count = 1;
  b->unused = 0;
  b->entries[0] = entry;
  return b;
}

// Appends to the key's block, replacing a full block by one larger by the increment.
bool appendToBlock(StatusBlock* st, XLST* l, int32_t slot, void* entry) {
  XLDupBlock* b = blockAt(l, slot);
  if (b->count >= b->capacity) {
    uint32_t inc = l->duplicateIncrement > 0 ? static_cast<uint32_t>(l->duplicateIncrement) : 1;
    uint32_t room = static_cast<uint32_t>(b->capacity) + inc;
    if (room > 0xFFFF) {
      Fail(st, XL_RC_FULL, __LINE__);
      return false;
    }
    auto* nb = static_cast<XLDupBlock*>(allocate(l, sizeof(XLDupBlock) + 8ull * room));
    if (nb == nullptr) {
      Fail(st, XL_RC_NO_STORAGE, __LINE__);
      return false;
    }
    std::memcpy(nb, b, sizeof(XLDupBlock) + 8ull * b->count);
    nb->capacity = static_cast<uint16_t>(room);
    l->array[slot] = nb;
    release(l, b);
    b = nb;
  }
  b->entries[b->count++] = entry;
  return true;
}

// Makes room for one more slot in the array.
bool growArray(StatusBlock* st, XLST* l) {
  if (l->array != nullptr && l->count < l->capacity) return true;
  int64_t slots;
  if (l->array == nullptr) {
    slots = l->initialCapacity > 0 ? l->initialCapacity : 8;
    if (slots <= l->count) slots = static_cast<int64_t>(l->count) + 1;
  } else {
    if (l->growthIncrement <= 0) {
      Fail(st, XL_RC_FULL, __LINE__);
      return false;
    }
    slots = static_cast<int64_t>(l->capacity) + l->growthIncrement;
    if (slots > INT32_MAX) {
      Fail(st, XL_RC_FULL, __LINE__);
      return false;
    }
  }
  auto** a = static_cast<void**>(allocate(l, 8ull * static_cast<uint64_t>(slots)));
  if (a == nullptr) {
    Fail(st, XL_RC_NO_STORAGE, __LINE__);
    return false;
  }
  std::memset(a, 0, 8ull * static_cast<uint64_t>(slots));
  if (l->count > 0) std::memcpy(a, l->array, 8ull * static_cast<uint64_t>(l->count));
  release(l, l->array);
  l->array = a;
  l->capacity = static_cast<int32_t>(slots);
  return true;
}

bool insertSlot(StatusBlock* st, XLST* l, int32_t at, void* entry) {
  XLDupBlock* b = nullptr;
  if (Duplicates(l) && (b = newBlock(l, entry)) == nullptr) {
    Fail(st, XL_RC_NO_STORAGE, __LINE__);
    return false;
  }
  if (!growArray(st, l)) {
    release(l, b);
    return false;
  }
  std::memmove(l->array + at + 1, l->array + at, 8ull * static_cast<uint64_t>(l->count - at));
  l->array[at] = b != nullptr ? static_cast<void*>(b) : entry;
  ++l->count;
  ++l->changes;  // slots moved: found-last positions no longer hold
  if (l->cursor.position >= at) ++l->cursor.position;  // the embedded walk keeps its entry
  return true;
}

// Removal of slot `at`: cursors at or past it move back; one that stood on it lands on the
// last entry of the slot before (or before the first slot).
void shiftAfterSlotRemoval(XLST* l, XCSR* c, int32_t at) {
  if (c->position < at) return;
  bool stoodOnIt = c->position == at;
  --c->position;
  if (stoodOnIt && Duplicates(l)) {
    c->dupIndex = c->position >= 0 ? blockAt(l, c->position)->count - 1 : -1;
  }
}

void shiftAfterBlockRemoval(XCSR* c, int32_t slot, int32_t index) {
  if (c->position == slot && index <= c->dupIndex) --c->dupIndex;
}

void removeSlot(XLST* l, int32_t at) {
  std::memmove(l->array + at, l->array + at + 1, 8ull * static_cast<uint64_t>(l->count - at - 1));
  l->array[--l->count] = nullptr;
}

// The index of the entry in its block: the cursor's when it names the entry, else a scan.
int32_t indexInBlock(const XLDupBlock* b, const XCSR* c, bool viaCursor, const void* entry) {
  if (viaCursor && c->dupIndex >= 0 && c->dupIndex < b->count && b->entries[c->dupIndex] == entry)
    return c->dupIndex;
  for (int32_t i = 0; i < b->count; ++i)
    if (b->entries[i] == entry) return i;
  return -1;
}

// The removal proper, the locks already held.
bool removeLocked(StatusBlock* st, XLST* l, XCSR* c, bool viaCursor, void* entry) {
  int32_t slot;
  if (viaCursor) {
    slot = c->position;
    if (slot < 0 || slot >= l->count) {
      Fail(st, XL_RC_NOT_FOUND, __LINE__);
      return false;
    }
  } else {
    l->keyCopy(SearchKey(l), entry, l->keyLength);
    Found f = search(l, SearchKey(l), ProbeKey(&l->cursor));
    if (!f.found) {
      Fail(st, XL_RC_NOT_FOUND, __LINE__);
      return false;
    }
    slot = f.slot;
  }
  XCSR* embedded = &l->cursor;
  if (Duplicates(l)) {
    XLDupBlock* b = blockAt(l, slot);
    int32_t d = indexInBlock(b, c, viaCursor, entry);
    if (d < 0) {
      Fail(st, XL_RC_NOT_FOUND, __LINE__);
      return false;
    }
    if (b->count > 1) {
      std::memmove(b->entries + d, b->entries + d + 1, 8ull * static_cast<uint64_t>(b->count - d - 1));
      --b->count;
      shiftAfterBlockRemoval(c, slot, d);
      if (embedded != c) shiftAfterBlockRemoval(embedded, slot, d);
    } else {
      release(l, b);
      removeSlot(l, slot);
      shiftAfterSlotRemoval(l, c, slot);
      if (embedded != c) shiftAfterSlotRemoval(l, embedded, slot);
    }
  } else {
    if (l->array[slot] != entry) {
      Fail(st, XL_RC_NOT_FOUND, __LINE__);
      return false;
    }
    removeSlot(l, slot);
    shiftAfterSlotRemoval(l, c, slot);
    if (embedded != c) shiftAfterSlotRemoval(l, embedded, slot);
  }
  if (c->foundLast == entry) c->foundLast = nullptr;
  if (embedded->foundLast == entry) embedded->foundLast = nullptr;
  ++l->changes;  // any other cursor's found-last entry may be this one
  return true;
}

// A removal through a cursor of a shared list needs the cursor lock and to be the only active
// cursor (whose hold on the list lock keeps every other thread out).
bool lockForCursorRemoval(XLST* l) {
  for (int attempt = 0; attempt < kRemoveAttempts; ++attempt) {
    if (LockCursors(l, kSpinsPerAttempt)) {
      if (l->activeCursors == 1) return true;
      UnlockCursors(l);
    }
    TimeWait(kAttemptPauseMs);
  }
  return false;
}

// Checks shared by every call: a list of a known organisation. 0 when the call may go on.
uint32_t organisationRefusal(const XLST* l, bool chainRefused) {
  switch (l->organisation) {
    case XL_ORG_SORTED: return 0;
    case XL_ORG_RESERVED: return XL_RC_RESERVED_ORG;
    case XL_ORG_CHAIN: return chainRefused ? XL_RC_CHAIN_REFUSED : 0;
    default: return XL_RC_NOT_OFFERED;
  }
}

void* firstEntry(XLST* l, XCSR* c) {
  if (l->organisation == XL_ORG_CHAIN) {
    c->node = l->chainFirst;
    return c->node != nullptr ? c->node->entry : nullptr;
  }
  c->position = 0;
  c->dupIndex = 0;
  return l->count > 0 ? keyEntryAt(l, 0) : nullptr;
}

void* nextEntry(XLST* l, XCSR* c) {
  int32_t pos = c->position;
  if (l->organisation != XL_ORG_SORTED || pos < -1 || pos >= l->count) return nullptr;
  if (Duplicates(l) && pos >= 0) {
    XLDupBlock* b = blockAt(l, pos);
    int32_t next = (c->dupIndex < -1 ? -1 : c->dupIndex) + 1;
    if (next < b->count) {
      c->dupIndex = next;
      return b->entries[next];
    }
  }
  if (pos + 1 >= l->count) return nullptr;
  c->position = pos + 1;
  c->dupIndex = 0;
  return keyEntryAt(l, pos + 1);
}

void* nextDuplicate(XLST* l, XCSR* c) {
  int32_t pos = c->position;
  if (!Duplicates(l) || pos < 0 || pos >= l->count) return nullptr;
  XLDupBlock* b = blockAt(l, pos);
  int32_t next = (c->dupIndex < -1 ? -1 : c->dupIndex) + 1;
  if (next >= b->count) return nullptr;
  c->dupIndex = next;
  return b->entries[next];
}

// The found-last entry answers without a search while the list has not changed since it was
// found; the cursor then stands on it again, so that its duplicates follow.
void* findKey(XLST* l, XCSR* c, const void* key) {
  if (c->foundLast != nullptr && c->generation == l->changes) {
    l->keyCopy(ProbeKey(c), c->foundLast, l->keyLength);
    if (l->keyCompare(ProbeKey(c), key, l->keyLength) == 0) {
      c->position = c->foundSlot;
      c->dupIndex = 0;
      return c->foundLast;
    }
  }
  c->foundLast = nullptr;
  Found f = search(l, key, ProbeKey(c));
  if (!f.found) return nullptr;
  c->position = c->foundSlot = f.slot;
  c->dupIndex = 0;
  c->foundLast = keyEntryAt(l, f.slot);
  c->generation = l->changes;
  return c->foundLast;
}

// Runs a reading call with the target's cursor; a call on a shared list takes a cursor of its
// own for the call's length.
template <typename F>
void* withReadCursor(StatusBlock* st, const Target& t, F f) {
  if (t.viaCursor || !Shared(t.list)) return f(t.cursor);
  ReadCursor rc(st, t.list);
  return rc.get() != nullptr ? f(rc.get()) : nullptr;
}

}  // namespace

extern "C" {

ZUK_API int XLAddEntry(StatusBlock* status, XLST* list, void* entry) {
  ZukStatusClear(status);
  if (!IsList(list)) {
    Fail(status, XL_RC_NO_LIST, __LINE__);
    return 0;
  }
  if (uint32_t r = organisationRefusal(list, true)) {
    Fail(status, r, __LINE__);
    return 0;
  }
  if (entry == nullptr) {
    Fail(status, XL_RC_RANGE, __LINE__);
    return 0;
  }
  if (Shared(list) && !LockForWrite(list)) {
    Fail(status, XL_RC_LOCK, __LINE__);
    return 0;
  }
  list->keyCopy(SearchKey(list), entry, list->keyLength);
  Found f = search(list, SearchKey(list), ProbeKey(&list->cursor));
  bool ok;
  if (!f.found) {
    ok = insertSlot(status, list, f.slot, entry);
  } else if (Duplicates(list)) {
    ok = appendToBlock(status, list, f.slot, entry);
  } else {
    Fail(status, XL_RC_DUPLICATE, __LINE__);
    ok = false;
  }
  if (Shared(list)) UnlockWrite(list);
  if (ok) ZukStatusClear(status);
  return ok ? 1 : 0;
}

ZUK_API int XLRemoveEntry(StatusBlock* status, void* listOrCursor, void* entry) {
  ZukStatusClear(status);
  Target t = Resolve(listOrCursor);
  if (t.list == nullptr) {
    Fail(status, XL_RC_NO_LIST, __LINE__);
    return 0;
  }
  XLST* l = t.list;
  if (uint32_t r = organisationRefusal(l, true)) {
    Fail(status, r, __LINE__);
    return 0;
  }
  if (entry == nullptr) {
    Fail(status, XL_RC_NOT_FOUND, __LINE__);
    return 0;
  }
  bool shared = Shared(l);
  if (shared && !(t.viaCursor ? lockForCursorRemoval(l) : LockForWrite(l))) {
    Fail(status, XL_RC_LOCK, __LINE__);
    return 0;
  }
  bool ok = removeLocked(status, l, t.cursor, t.viaCursor, entry);
  if (shared) {
    if (t.viaCursor) {
      UnlockCursors(l);
    } else {
      UnlockWrite(l);
    }
  }
  return ok ? 1 : 0;
}

ZUK_API void* XLFindKey(StatusBlock* status, void* listOrCursor, const void* key) {
  ZukStatusClear(status);
  Target t = Resolve(listOrCursor);
  if (t.list == nullptr) {
    Fail(status, XL_RC_NO_LIST, __LINE__);
    return nullptr;
  }
  if (t.list->organisation == XL_ORG_CHAIN) return nullptr;
  if (uint32_t r = organisationRefusal(t.list, false)) {
    Fail(status, r, __LINE__);
    return nullptr;
  }
  if (key == nullptr) {
    Fail(status, XL_RC_RANGE, __LINE__);
    return nullptr;
  }
  return withReadCursor(status, t, [&](XCSR* c) { return findKey(t.list, c, key); });
}

ZUK_API void* XLFirstEntry(StatusBlock* status, void* listOrCursor) {
  ZukStatusClear(status);
  Target t = Resolve(listOrCursor);
  if (t.list == nullptr) {
    Fail(status, XL_RC_NO_LIST, __LINE__);
    return nullptr;
  }
  if (uint32_t r = organisationRefusal(t.list, false)) {
    Fail(status, r, __LINE__);
    return nullptr;
  }
  return withReadCursor(status, t, [&](XCSR* c) { return firstEntry(t.list, c); });
}

ZUK_API void* XLNextEntry(StatusBlock* status, void* listOrCursor) {
  ZukStatusClear(status);
  Target t = Resolve(listOrCursor);
  if (t.list == nullptr) {
    Fail(status, XL_RC_NO_LIST, __LINE__);
    return nullptr;
  }
  if (uint32_t r = organisationRefusal(t.list, false)) {
    Fail(status, r, __LINE__);
    return nullptr;
  }
  if (Shared(t.list) && !t.viaCursor) {
    Fail(status, XL_RC_NEED_CURSOR, __LINE__);
    return nullptr;
  }
  return nextEntry(t.list, t.cursor);
}

ZUK_API void* XLNextDupKey(StatusBlock* status, void* listOrCursor) {
  ZukStatusClear(status);
  Target t = Resolve(listOrCursor);
  if (t.list == nullptr) {
    Fail(status, XL_RC_NO_LIST, __LINE__);
    return nullptr;
  }
  if (uint32_t r = organisationRefusal(t.list, false)) {
    Fail(status, r, __LINE__);
    return nullptr;
  }
  if (Shared(t.list) && !t.viaCursor) {
    Fail(status, XL_RC_NEED_CURSOR, __LINE__);
    return nullptr;
  }
  return nextDuplicate(t.list, t.cursor);
}

ZUK_API int XLDumpList(StatusBlock* status, void* listOrCursor, XLDumpFn callback,
                       void* argument) {
  ZukStatusClear(status);
  Target t = Resolve(listOrCursor);
  if (t.list == nullptr) {
    Fail(status, XL_RC_NO_LIST, __LINE__);
    return 0;
  }
  XLST* l = t.list;
  if (uint32_t r = organisationRefusal(l, true)) {
    Fail(status, r, __LINE__);
    return 0;
  }
  if (callback == nullptr) {
    Fail(status, XL_RC_RANGE, __LINE__);
    return 0;
  }
  // Each dump copies keys into its own cursor's key area, so that dumps running at once on a
  // shared list never write the same buffer.
  StatusBlock ig;
  std::optional<ReadCursor> own;
  if (!t.viaCursor) own.emplace(&ig, l);
  XCSR* c = t.viaCursor ? t.cursor : own->get();
  if (c == nullptr) {
    Fail(status, XL_RC_NO_LIST, __LINE__);
    return 0;
  }
  for (void* e = firstEntry(l, c); e != nullptr; e = nextEntry(l, c)) {
    l->keyCopy(OwnKey(c), e, l->keyLength);
    if (callback(status, e, OwnKey(c), l->keyLength, argument) != 1) {
      Fail(status, XL_RC_DUMP_STOPPED, __LINE__);
      return 0;
    }
  }
  ZukStatusClear(status);
  return 1;
}

}  // extern "C"
