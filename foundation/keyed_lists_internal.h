// Pieces the keyed-list files share: the failure status, argument resolution, the key
// buffers' geometry, the list and cursor locks and the function-table lookups.
#pragma once

#include <cstdint>

#include "zuk_xlist.h"

namespace zuk::xl {

// Sets a keyed-list failure; the detail word tells the failing check apart.
void Fail(StatusBlock* st, uint32_t spcRC, uint32_t check);

// Width of each key buffer: the key length, at least 8 bytes.
inline uint32_t KeyWidth(const XLST* l) {
  return l->keyLength > 8 ? static_cast<uint32_t>(l->keyLength) : 8u;
}
inline uint8_t* SearchKey(XLST* l) { return l->keyBuffers; }
// A cursor's key area: its own key copy, then its probe key.
inline uint8_t* OwnKey(XCSR* c) { return c->keys; }
inline uint8_t* ProbeKey(XCSR* c) { return c->keys + KeyWidth(c->list); }

bool IsList(const void* p);
bool IsCursor(const void* p);

// A list-or-cursor argument: the list and the cursor to use (the embedded one for a call on
// a list); null list when the argument is neither.
struct Target {
  XLST* list = nullptr;
  XCSR* cursor = nullptr;
  bool viaCursor = false;
};
Target Resolve(void* listOrCursor);

inline bool Shared(const XLST* l) { return (l->flags & XL_FLAG_SHARED) != 0; }
inline bool Duplicates(const XLST* l) { return (l->flags & XL_FLAG_DUPLICATES) != 0; }

// The writers' lock of a shared list: up to 100 attempts of 50 spins, 100 ms apart.
bool LockForWrite(XLST* l);
void UnlockWrite(XLST* l);

// Takes the cursor lock of a shared list (bounded tries, or without bound).
bool LockCursors(XLST* l, uint64_t tries);
void UnlockCursors(XLST* l);

// A cursor for the length of one reading call on a list without one of its own.
class ReadCursor {
 public:
  ReadCursor(StatusBlock* st, XLST* l);
  ~ReadCursor();
  ReadCursor(const ReadCursor&) = delete;
  ReadCursor& operator=(const ReadCursor&) = delete;
  XCSR* get() const { return cursor_; }

 private:
  XCSR* cursor_;
};

// Function table lookups; 0 when the argument cannot be used as that kind of function.
enum class FnKind { Alloc, Free, Copy, Compare };
void* ResolveFunction(StatusBlock* st, const void* arg, FnKind kind, bool* ok);

}  // namespace zuk::xl
