// Session entries of a service: made for a module in a free slot (searched in a ring from the
// next-slot hint), shared by target, copied, released by use count, and found from a slot
// number. The slot table and the use counts change under the service's slot lock; an entry is
// complete before it is stored in its slot, and slots are read and written atomically.
#include <cstring>

#include "messaging/vc_internal.h"
#include "zuk_platform.h"
#include "zuk_storage.h"

namespace zuk::vc {
namespace {

void lockSlots(SRV* srv) { SpinLock(&srv->ulSlotLock, 1, ZUK_TRIES_FOREVER); }
void unlockSlots(SRV* srv) { SpinLock(&srv->ulSlotLock, 0, 1); }

void addActive(SRV* srv, int64_t d) {
  store(&srv->ulNumActiveSessions, load(&srv->ulNumActiveSessions) + static_cast<uint64_t>(d));
}

bool openSems(SES* s) {
  if (SemOpenSet(&s->sem[0]) && SemOpenSet(&s->sem[1])) return true;
  SemClose(&s->sem[0]);
  SemClose(&s->sem[1]);
  return false;
}

void closeSems(SES* s) {
  SemClose(&s->sem[0]);
  SemClose(&s->sem[1]);
}

void freeEntry(SES* s) {
  freeSessionBlocks(s);
  StatusBlock ig;
  ASMemFree(&ig, s);
}

// The fresh parts of a new or copied entry, before it is reachable.
void makeReady(SES* s) {
  store(&s->ulUseCount, 1);
  std::memset(s->cEye, 0, sizeof s->cEye);
  std::memcpy(s->cEye, "SES", 3);
  AAInitElement(&s->moduleQueue[0]);
  AAInitElement(&s->moduleQueue[1]);
  s->ulZeroed = 0;
}

SES* newEntry(StatusBlock* st) {
  SES* s = static_cast<SES*>(ASMemAlloc(st, sizeof(SES)));
  if (s != nullptr) std::memset(s, 0, sizeof(SES));
  return s;
}

// Publishes the entry in the first free slot from 'start' on, in a ring; returns the slot or
// the slot count when none is free. With the slot lock held.
uint64_t publish(SRV* srv, SES* s, uint64_t start) {
  uint64_t n = srv->ulNumSessions;
  for (uint64_t k = 0; k < n; ++k) {
    uint64_t i = (start + k) % n;
    if (loadSlot(&srv->slots[i]) != nullptr) continue;
    s->ulSlot = i;
    storeSlot(&srv->slots[i], s);
    addActive(srv, 1);
    return i;
  }
  return n;
}

}  // namespace

void freeSessionBlocks(SES* s) {
  StatusBlock ig;
  if (VcBufferControl* b = s->pBuffer) {
    if (b->pSend != nullptr) ASMemFree(&ig, b->pSend);
    if (b->pReceive != nullptr) ASMemFree(&ig, b->pReceive);
    ASMemFree(&ig, b);
    s->pBuffer = nullptr;
  }
  if (s->pExtWord != nullptr) {
    ASMemFree(&ig, s->pExtWord);
    s->pExtWord = nullptr;
  }
}

void dropSlot(SRV* srv, uint64_t slot) {
  if (slot >= srv->ulNumSessions) return;
  lockSlots(srv);
  SES* s = loadSlot(&srv->slots[slot]);
  if (s != nullptr) {
    storeSlot(&srv->slots[slot], nullptr);
    addActive(srv, -1);
  }
  unlockSlots(srv);
  if (s == nullptr) return;
  closeSems(s);
  freeEntry(s);
}

}  // namespace zuk::vc

using namespace zuk::vc;

extern "C" {

ZUK_API int GetSessPtr(StatusBlock* st, SRV* srv, uint64_t* session, SES** entry) {
  enter(st);
  if (liveService(reinterpret_cast<uint64_t>(srv)) == nullptr) return fail(st, ZUK_VC_BAD_SERVICE);
  if (session == nullptr) return fail(st, ZUK_VC_BAD_SESSION);
  if (entry == nullptr) return fail(st, ZUK_VC_MISSING(4));
  if (*session >= srv->ulNumSessions) return fail(st, ZUK_VC_BAD_SERVICE);
  SES* s = loadSlot(&srv->slots[*session]);
  if (s == nullptr || load(&s->ulUseCount) == 0) return fail(st, ZUK_VC_BAD_SERVICE);
  *entry = s;
  return 1;
}

ZUK_API int GetSessEntry(StatusBlock* st, SRV* srv, VcRequest* request, uint64_t* slot) {
  enter(st);
  if (liveService(reinterpret_cast<uint64_t>(srv)) == nullptr) return fail(st, ZUK_VC_BAD_SERVICE);
  if (request == nullptr) return fail(st, ZUK_VC_BAD_SESSION);
  if (slot == nullptr) return fail(st, ZUK_VC_MISSING(4));
  StatusBlock as;
  SES* s = newEntry(&as);
  if (s == nullptr) return fail(st, ZUK_VC_NO_STORAGE);
  makeReady(s);
  s->ulProtocol = srv->ulProtocol;
  s->ulOptions = request->ulOptions;
  s->ulBufferSize = srv->ulBufferSize;
  s->pService = srv;
  std::memcpy(s->cParts, request->cParts, sizeof s->cParts);
  if (!openSems(s)) {
    freeEntry(s);
    return fail(st, ZUK_VC_NO_STORAGE);
  }
  lockSlots(srv);
  uint64_t n = srv->ulNumSessions;
  uint64_t i = publish(srv, s, srv->ulNextSlot % n);
  if (i < n) srv->ulNextSlot = (i + 1) % n;
  unlockSlots(srv);
  if (i >= n) {
    closeSems(s);
    freeEntry(s);
    return fail(st, ZUK_VC_NO_SLOT);
  }
  *slot = i;
  return 1;
}

ZUK_API int PoolSessEntry(StatusBlock* st, SRV* srv, VcRequest* request, uint64_t* slot,
                          uint16_t reuse) {
  enter(st);
  if (liveService(reinterpret_cast<uint64_t>(srv)) == nullptr) return fail(st, ZUK_VC_BAD_SERVICE);
  if (request == nullptr) return fail(st, ZUK_VC_BAD_SESSION);
  if (slot == nullptr) return fail(st, ZUK_VC_MISSING(4));
  SES* taken = nullptr;
  bool revived = false;
  lockSlots(srv);
  for (uint64_t i = 0; i < srv->ulNumSessions && taken == nullptr; ++i) {
    SES* s = loadSlot(&srv->slots[i]);
    if (s == nullptr || std::memcmp(s->cParts, request->cParts, sizeof s->cParts) != 0) continue;
    uint64_t uses = load(&s->ulUseCount);
    if (reuse == 0 && uses != 0) continue;
    store(&s->ulUseCount, uses + 1);
    revived = uses == 0;
    taken = s;
  }
  unlockSlots(srv);
  if (taken == nullptr) return fail(st, ZUK_VC_NO_SLOT);
  if (revived) {
    // Made ready again: a kept entry's semaphores were closed when it was released.
    AAInitElement(&taken->moduleQueue[0]);
    taken->ulZeroed = 0;
    std::memcpy(taken->cEye, "SES", 4);
    openSems(taken);
  }
  *slot = taken->ulSlot;
  return 1;
}

ZUK_API int DupSessEntry(StatusBlock* st, SRV* srv, SES* source, uint64_t* slot) {
  enter(st);
  if (liveService(reinterpret_cast<uint64_t>(srv)) == nullptr) return fail(st, ZUK_VC_BAD_SERVICE);
  if (source == nullptr || load(&source->ulUseCount) == 0) return fail(st, ZUK_VC_BAD_SESSION);
  if (slot == nullptr) return fail(st, ZUK_VC_MISSING(4));
  StatusBlock as;
  SES* s = newEntry(&as);
  if (s == nullptr) return fail(st, ZUK_VC_NO_STORAGE);
  std::memcpy(static_cast<void*>(s), source, sizeof(SES));
  makeReady(s);
  // The copy owns its blocks: the source's buffers stay the source's, and its extended word
  // is copied, so that releasing either entry never frees the other's.
  s->pBuffer = nullptr;
  s->pExtWord = nullptr;
  s->sem[0] = s->sem[1] = 0;
  if (source->pExtWord != nullptr) {
    s->pExtWord = static_cast<VcExtWord*>(ASMemAlloc(&as, sizeof(VcExtWord)));
    if (s->pExtWord == nullptr) {
      freeEntry(s);
      return fail(st, ZUK_VC_NO_STORAGE);
    }
    *s->pExtWord = *source->pExtWord;
  }
  if (!openSems(s)) {
    freeEntry(s);
    return fail(st, ZUK_VC_NO_STORAGE);
  }
  lockSlots(srv);
  uint64_t n = srv->ulNumSessions;
  uint64_t i = publish(srv, s, 0);
  unlockSlots(srv);
  if (i >= n) {
    closeSems(s);
    freeEntry(s);
    return fail(st, ZUK_VC_NO_SLOT);
  }
  *slot = i;
  return 1;
}

ZUK_API int RelSessEntry(StatusBlock* st, SRV* srv, uint64_t* slot) {
  enter(st);
  if (liveService(reinterpret_cast<uint64_t>(srv)) == nullptr) return fail(st, ZUK_VC_BAD_SERVICE);
  if (slot == nullptr || *slot >= srv->ulNumSessions) return fail(st, ZUK_VC_BAD_SESSION);
  lockSlots(srv);
  SES* s = loadSlot(&srv->slots[*slot]);
  uint64_t uses = s != nullptr ? load(&s->ulUseCount) : 0;
  if (uses == 0) {
    unlockSlots(srv);
    return fail(st, ZUK_VC_BAD_SESSION);
  }
  store(&s->ulUseCount, --uses);
  if (uses == 0) {
    s->ulState = 0;
    std::memcpy(s->cEye, "XXXX", 4);
    storeSlot(&srv->slots[*slot], nullptr);
    // The count is of occupied slots, so it follows the slot even for a kept entry.
    addActive(srv, -1);
  }
  unlockSlots(srv);
  if (uses != 0) return 1;
  closeSems(s);
  if ((s->ulOptions & ZUK_VCOPT_KEEP_ENTRY) != 0) return 1;
  freeEntry(s);
  *slot = 0;
  return 1;
}

}  // extern "C"
