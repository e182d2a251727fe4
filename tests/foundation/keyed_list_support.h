// What the keyed-list tests share: storage functions over the C heap that count what is live
// (so that a test can show nothing leaked), entries with 4-byte big-endian keys whose bytewise
// order is their numeric order, and the key functions for them given by address.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "messaging/wire_bytes.h"
#include "zuk_xlist.h"

namespace xltest {

inline std::atomic<int64_t>& LiveBlocks() {
  static std::atomic<int64_t> n{0};
  return n;
}

inline void* HeapAlloc(StatusBlock*, void*, uint64_t size) {
  LiveBlocks()++;
  return std::malloc(size);
}
inline int HeapFree(StatusBlock*, void*, void* p) {
  LiveBlocks()--;
  std::free(p);
  return 1;
}

struct Item {
  uint8_t key[4];
  uint32_t id;
};

inline void PutKey(uint8_t* k, uint32_t v) { zuk::wire::storeBE32(k, v); }
inline uint32_t KeyOf(const void* entry) {
  return zuk::wire::loadBE32(static_cast<const Item*>(entry)->key);
}

inline void CopyKey(void* dst, const void* entry, int32_t) {
  std::memcpy(dst, static_cast<const Item*>(entry)->key, 4);
}
inline int32_t CompareKey(const void* a, const void* b, int32_t) {
  int r = std::memcmp(a, b, 4);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// A list of Items on the heap: organisation 0, key length 4.
inline XLST* NewList(StatusBlock* st, uint32_t sizeHint, bool duplicates) {
  return XLCreateList(st, HeapAlloc, HeapFree, nullptr, CopyKey, CompareKey, 4, XL_ORG_SORTED,
                      sizeHint, duplicates ? 1 : 0);
}

// Items owned by a test; their addresses stay put.
class Items {
 public:
  Item* make(uint32_t key) {
    auto* it = new Item;
    PutKey(it->key, key);
    it->id = next_++;
    all_.push_back(it);
    return it;
  }
  ~Items() {
    for (Item* it : all_) delete it;
  }

 private:
  std::vector<Item*> all_;
  uint32_t next_ = 0;
};

inline uint8_t* KeyBytes(uint32_t v, uint8_t (&k)[4]) {
  PutKey(k, v);
  return k;
}

// The entries of a full walk through the cursor (or the list).
inline std::vector<void*> Walk(StatusBlock* st, void* listOrCursor) {
  std::vector<void*> out;
  for (void* e = XLFirstEntry(st, listOrCursor); e != nullptr; e = XLNextEntry(st, listOrCursor))
    out.push_back(e);
  return out;
}

}  // namespace xltest
