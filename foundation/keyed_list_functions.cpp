// The keyed lists' process-wide function table (control-table slot 50): storage functions on
// the control pool and on caller pools, string and byte key copies and compares, and the
// fixed-position key copies of server programs' records. Every built-in copy writes at most
// the list's key length (8 bytes for a list of key length 0), the size of its key buffers.
#include <cstring>

#include "foundation/keyed_lists_internal.h"
#include "zuk_cvt.h"
#include "zuk_storage.h"

namespace {

using Fn = void (*)(void);

size_t bound(int32_t keyLength) { return keyLength > 0 ? static_cast<size_t>(keyLength) : 8u; }

// The n-th pointer word of an entry (first word n = 0), read without alignment assumptions.
const uint8_t* word(const void* entry, int n) {
  const void* p = nullptr;
  if (entry != nullptr) std::memcpy(&p, static_cast<const uint8_t*>(entry) + 8 * n, sizeof p);
  return static_cast<const uint8_t*>(p);
}

// Copies width bytes of a field into the key, cut to the key buffer; zeros for a missing
// record.
void putField(void* dst, const uint8_t* record, size_t at, size_t width, int32_t kl) {
  size_t n = width < bound(kl) ? width : bound(kl);
  if (record == nullptr) {
    std::memset(dst, 0, n);
  } else {
    std::memcpy(dst, record + at, n);
  }
}

void* memAlloc(StatusBlock* st, void*, uint64_t size) { return ASMemAlloc(st, size); }
void* poolAlloc(StatusBlock* st, void* pool, uint64_t size) {
  return ASPoolAlloc(st, static_cast<PoolHeader*>(pool), size);
}
int memFree(StatusBlock* st, void*, void* p) { return ASMemFree(st, p); }
int poolFree(StatusBlock* st, void* pool, void* p) {
  return ASPoolFree(st, static_cast<PoolHeader*>(pool), p);
}

void copyString(void* dst, const void* entry, int32_t kl) {
  size_t limit = bound(kl) - 1;  // room for the terminator
  size_t n = entry ? strnlen(static_cast<const char*>(entry), limit) : 0;
  if (n > 0) std::memcpy(dst, entry, n);
  static_cast<char*>(dst)[n] = '\0';
}
void copyBytes(void* dst, const void* entry, int32_t kl) {
  if (kl > 0 && entry != nullptr) std::memcpy(dst, entry, static_cast<size_t>(kl));
}
int32_t compareBytes(const void* a, const void* b, int32_t kl) {
  if (kl <= 0) return 0;
  int r = std::memcmp(a, b, static_cast<size_t>(kl));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
int32_t compareStrings(const void* a, const void* b, int32_t) {
  int r = std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Fixed positions of server programs' records; the key length only bounds the copy.
void copy24(void* d, const void* e, int32_t kl) { putField(d, word(e, 3), 16, 64, kl); }
void copy25(void* d, const void* e, int32_t kl) { putField(d, word(e, 3), 92, 4, kl); }
void copy26(void* d, const void* e, int32_t kl) { putField(d, word(e, 4), 72, 4, kl); }
void copy27(void* d, const void* e, int32_t kl) {
  const uint8_t* r = word(e, 3);
  putField(d, r, (r != nullptr && r[80] != 0) ? 80 : 484, 12, kl);
}
void copy28(void* d, const void* e, int32_t kl) {
  putField(d, static_cast<const uint8_t*>(e), 36, 256, kl);
}
void copy29(void* d, const void* e, int32_t kl) {
  putField(d, static_cast<const uint8_t*>(e), 17, 4, kl);
}
void copy30(void* d, const void* e, int32_t kl) { putField(d, word(e, 3), 17, 4, kl); }
void copy31(void* d, const void* e, int32_t kl) { putField(d, word(e, 3), 21, 4, kl); }
void copy32(void* d, const void* e, int32_t kl) { putField(d, word(e, 7), 36, 256, kl); }
void copy33(void* d, const void* e, int32_t kl) { putField(d, word(e, 3), 12, 20, kl); }
void copy34(void* d, const void* e, int32_t kl) {
  uint8_t both[8];
  putField(both, word(e, 6), 92, 4, 4);
  putField(both + 4, word(e, 4), 40, 4, 4);
  putField(d, both, 0, 8, kl);
}
void copy36(void* d, const void* e, int32_t kl) {
  putField(d, static_cast<const uint8_t*>(e), 12, 8, kl);
}
void copy38(void* d, const void* e, int32_t kl) {
  putField(d, static_cast<const uint8_t*>(e), 848, 8, kl);
}
void copy39(void* d, const void* e, int32_t kl) {
  putField(d, static_cast<const uint8_t*>(e), 0, 64, kl);
}
void copy41(void* d, const void* e, int32_t kl) {
  putField(d, static_cast<const uint8_t*>(e), 1308, 52, kl);
}

template <typename F>
Fn asFn(F f) {
  return reinterpret_cast<Fn>(f);
}

void fill(XLFuncTable* t) {
  std::memset(t, 0, sizeof *t);
  t->slot[0] = asFn(memAlloc);
  t->slot[1] = asFn(poolAlloc);
  t->slot[2] = asFn(memFree);
  t->slot[3] = asFn(poolFree);
  t->slot[4] = t->slot[37] = asFn(copyString);
  t->slot[5] = asFn(copyBytes);
  t->slot[6] = asFn(compareBytes);
  t->slot[7] = t->slot[8] = asFn(compareStrings);
  t->slot[24] = asFn(copy24);
  t->slot[25] = asFn(copy25);
  t->slot[26] = asFn(copy26);
  t->slot[27] = asFn(copy27);
  t->slot[28] = asFn(copy28);
  t->slot[29] = asFn(copy29);
  t->slot[30] = t->slot[35] = asFn(copy30);
  t->slot[31] = asFn(copy31);
  t->slot[32] = asFn(copy32);
  t->slot[33] = asFn(copy33);
  t->slot[34] = asFn(copy34);
  t->slot[36] = asFn(copy36);
  t->slot[38] = asFn(copy38);
  t->slot[39] = t->slot[40] = asFn(copy39);
  t->slot[41] = asFn(copy41);
}

// What a built-in slot holds; slots 9 to 23 are the host's to fill and are taken as given.
bool slotFits(unsigned slot, zuk::xl::FnKind kind) {
  using K = zuk::xl::FnKind;
  if (slot >= 9 && slot <= 23) return true;
  switch (kind) {
    case K::Alloc: return slot <= 1;
    case K::Free: return slot == 2 || slot == 3;
    case K::Copy: return slot == 4 || slot == 5 || slot >= 24;
    case K::Compare: return slot >= 6 && slot <= 8;
  }
  return false;
}

XLFuncTable* publishedTable() {
  if (CTABLE == nullptr) return nullptr;
  return reinterpret_cast<XLFuncTable*>(
      __atomic_load_n(&CTABLE->slot[CVT_SLOT_XL_FUNCTIONS], __ATOMIC_ACQUIRE));
}

}  // namespace

namespace zuk::xl {

void* ResolveFunction(StatusBlock* st, const void* arg, FnKind kind, bool* ok) {
  *ok = false;
  uintptr_t v = reinterpret_cast<uintptr_t>(arg);
  if (v >= XL_FUNC_SLOT_LIMIT) {
    *ok = true;
    return const_cast<void*>(arg);
  }
  if (v >= XL_FUNC_SLOTS || !slotFits(static_cast<unsigned>(v), kind)) {
    Fail(st, XL_RC_RANGE, static_cast<uint32_t>(v));
    return nullptr;
  }
  XLFuncTable* t = publishedTable();
  if (t == nullptr) {
    StatusBlock ig;
    if (XLInitCTABLE(&ig) != 0 || (t = publishedTable()) == nullptr) {
      Fail(st, XL_RC_NO_STORAGE, __LINE__);
      return nullptr;
    }
  }
  void* f = reinterpret_cast<void*>(t->slot[v]);
  if (f == nullptr) {
    Fail(st, XL_RC_RANGE, static_cast<uint32_t>(v));
    return nullptr;
  }
  *ok = true;
  return f;
}

}  // namespace zuk::xl

extern "C" {

ZUK_API int XLInitCTABLE(StatusBlock* status) {
  ZukStatusClear(status);
  if (publishedTable() != nullptr) return 0;
  StatusBlock st;
  auto* t = static_cast<XLFuncTable*>(ASMemAlloc(&st, sizeof(XLFuncTable)));
  if (t == nullptr || CTABLE == nullptr) {
    ZukStatusSet(status, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, XL_RC_NO_STORAGE, __LINE__, 0);
    return 8;
  }
  fill(t);
  // Two threads may build it at once: the first to publish wins, the other gives its copy back.
  uint64_t expected = 0;
  if (!__atomic_compare_exchange_n(&CTABLE->slot[CVT_SLOT_XL_FUNCTIONS], &expected,
                                   reinterpret_cast<uint64_t>(t), false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    ASMemFree(&st, t);
  }
  return 0;
}

}  // extern "C"
