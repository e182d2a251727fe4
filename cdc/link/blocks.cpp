// The link, session and conversation control blocks in the anchor's three slot tables:
// creation into the lowest empty slot (a full table doubles, up to 65,535 slots), freeing,
// the lookups and the scan that frees closed blocks.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "cdc/link/cdc_internal.h"
#include "zuk_cipher.h"
#include "zuk_platform.h"
#include "zuk_time.h"
#include "zuk_tsk.h"

namespace {

using namespace zuk::cdc;

// One table of the anchor: its lock, its array and its slot count.
template <typename Block>
struct Table {
  // The three pointers lead into the anchor itself, so a Table may be copied freely and still sees
  // a table that another caller has grown.
  uint64_t* lock;
  // Address of the anchor's array pointer. Growth replaces the array, so it must be read afresh
  // under the lock each time.
  Block*** slots;
  uint32_t* count;
  // The slot count of the first allocation, made when the first block of this kind is created.
  uint32_t initial;
  // Exactly eight characters: Create writes them at the head of each block and Scan compares them
  // to detect damage.
  const char* eye;
};

// Starts at 40 slots and doubles: 80, 160 and so on to 40960, after which the limit cuts the next
// step to 65535.
Table<CdcLink> Links(CdcAnchor* a) {
  return {&a->linkTableLock, &a->linkTable, &a->linkSlotCount, 40, "CDCLINK_"};
}
Table<CdcSession> Sessions(CdcAnchor* a) {
  return {&a->sessionTableLock, &a->sessionTable, &a->sessionSlotCount, 10, "CDCSESS_"};
}
Table<CdcConversation> Conversations(CdcAnchor* a) {
  return {&a->conversationTableLock, &a->conversationTable, &a->conversationSlotCount, 100,
          "CDCCONV_"};
}

template <typename Block>
struct Held {
  // Holds the table's lock for a scope, so that every return path releases it. It keeps a
  // reference to the Table, which therefore has to be declared before it and outlive it.
  explicit Held(const Table<Block>& t) : t_(t) { SpinLock(t_.lock, 1, ZUK_TRIES_FOREVER); }
  ~Held() { SpinLock(t_.lock, 0, 1); }
  const Table<Block>& t_;
};

// The anchor with its pool, or null after reporting.
CdcAnchor* Anchor(StatusBlock* st, TSK* task) {
  CdcAnchor* a = VNGetAnchor(st, task);
  if (a == nullptr) return nullptr;
  // Table arrays and blocks all come from this pool, so an anchor without one is refused here,
  // before any table is touched.
  if (a->pool == nullptr) {
    ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcNoTable, 0, 0);
    return nullptr;
  }
  return a;
}

// The slot asked for goes into the status as its detail.
void NoBlock(StatusBlock* st, uint32_t slot) {
  ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcNoBlock, slot, 0);
}

// A slot for a new block, growing the table as needed; CDC_NO_SLOT (status set) when there is
// none. Called under the table's lock.
template <typename Block>
uint32_t FreeSlot(StatusBlock* st, CdcAnchor* a, const Table<Block>& t) {
  // No table exists until the first block is created; until then its count is 0 and lookups find
  // nothing.
  if (*t.slots == nullptr) {
    auto** table = static_cast<Block**>(ASPoolAlloc(st, a->pool, sizeof(Block*) * t.initial));
    if (table == nullptr) return CDC_NO_SLOT;
    // A null entry is what marks a slot as empty, so new arrays are zeroed before they are used.
    std::memset(table, 0, sizeof(Block*) * t.initial);
    *t.slots = table;
    *t.count = t.initial;
  }
  // The lowest hole wins: with slots 0 to 5 filled and 2 freed, the next block goes into 2. A slot
  // number can thus name a different block later on.
  for (uint32_t i = 0; i < *t.count; ++i)
    if ((*t.slots)[i] == nullptr) return i;
  const uint32_t old = *t.count;
  if (old >= CDC_MAX_SLOTS) {
    ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcTableFull, old, 0);
    return CDC_NO_SLOT;
  }
  // The limit also caps the doubling: 40960 slots would become 81920 and get 65535 instead.
  const uint32_t grown = old * 2 > CDC_MAX_SLOTS ? CDC_MAX_SLOTS : old * 2;
  auto** table = static_cast<Block**>(ASPoolAlloc(st, a->pool, sizeof(Block*) * grown));
  if (table == nullptr) return CDC_NO_SLOT;
  // Only the pointers are copied. Blocks stay where they are and keep their slot numbers, so slots
  // and block addresses held by callers remain valid across the growth.
  std::memcpy(table, *t.slots, sizeof(Block*) * old);
  std::memset(table + old, 0, sizeof(Block*) * (grown - old));
  Block** previous = *t.slots;
  *t.slots = table;
  *t.count = grown;
  StatusBlock ignored;
  // The new array is already in place, so a failure to free the old one is ignored and does not
  // fail the creation.
  ASPoolFree(&ignored, a->pool, previous);
  // The first of the added slots, for example 40 when the table grew from 40 to 80.
  return old;
}

// Creates a zeroed block in the lowest empty slot and lets fill() complete it under the lock.
template <typename Block, typename Fill>
int Create(StatusBlock* st, TSK* task, uint32_t* slotOut, Table<Block> (*which)(CdcAnchor*),
           Fill fill) {
  CdcAnchor* a = Anchor(st, task);
  if (a == nullptr) {
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  // Declared before the guard so that it is still there when the guard's destructor unlocks.
  const Table<Block> t = which(a);
  Held<Block> held(t);
  const uint32_t slot = FreeSlot(st, a, t);
  if (slot == CDC_NO_SLOT) {
    CDC_REPORT(st, task, "%s", t.eye);
    return 0;
  }
  // A table that FreeSlot has just grown stays grown if this allocation fails; the slot itself is
  // still empty.
  auto* b = static_cast<Block*>(ASPoolAlloc(st, a->pool, sizeof(Block)));
  if (b == nullptr) {
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  std::memset(b, 0, sizeof *b);
  std::memcpy(b->eyeCatcher, t.eye, 8);
  // The block enters the table only after fill() has succeeded, so no lookup meets one half built.
  // On failure it goes straight back to the pool, without FreeLink or its siblings, so fill() must
  // itself undo what it acquired. The caller's slot variable is written only on success.
  if (!fill(b)) {
    StatusBlock ignored;
    ASPoolFree(&ignored, a->pool, b);
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  (*t.slots)[slot] = b;
  *slotOut = slot;
  return 1;
}

// The block of a slot under the table's lock, or null (status set).
template <typename Block>
Block* BySlot(StatusBlock* st, TSK* task, uint32_t slot, Table<Block> (*which)(CdcAnchor*)) {
  // The lock covers the lookup and not the use of the block: the pointer returned is good only
  // until the block is freed, which callers have to rule out themselves.
  CdcAnchor* a = Anchor(st, task);
  if (a == nullptr) {
    CDC_REPORT(st, task, nullptr);
    return nullptr;
  }
  const Table<Block> t = which(a);
  Held<Block> held(t);
  // A slot beyond the table, CDC_NO_SLOT included, gives the same result as an empty one.
  Block* b = slot < *t.count ? (*t.slots)[slot] : nullptr;
  if (b == nullptr) NoBlock(st, slot);
  return b;
}

// Marks a block freed and gives it back to the pool.
template <typename Block>
int Release(StatusBlock* st, CdcAnchor* a, Block* b) {
  // Overwrites the first three characters of the eye catcher, so that a stale pointer to this
  // memory no longer passes the comparison in Scan.
  std::memset(b, 0xFF, 3);
  return ASPoolFree(st, a->pool, b);
}

// Empties the slot when it still holds the block.
template <typename Block>
void Empty(const Table<Block>& t, uint32_t slot, Block* b) {
  SpinLock(t.lock, 1, ZUK_TRIES_FOREVER);
  // The lock was released since the lookup, so the slot may by now hold another block; that one is
  // left alone.
  if (slot < *t.count && (*t.slots)[slot] == b) (*t.slots)[slot] = nullptr;
  SpinLock(t.lock, 0, 1);
}

// Puts back a block whose freeing failed, when its slot is still empty.
template <typename Block>
void Restore(const Table<Block>& t, uint32_t slot, Block* b) {
  SpinLock(t.lock, 1, ZUK_TRIES_FOREVER);
  // Create may have filled the slot while the block was being freed. The newer block then keeps
  // it.
  if (slot < *t.count && (*t.slots)[slot] == nullptr) (*t.slots)[slot] = b;
  SpinLock(t.lock, 0, 1);
}

// Frees a link: the trace of its counters, its buffers, then the block.
int FreeLink(StatusBlock* st, TSK* task, CdcAnchor* a, uint32_t slot, CdcLink* l) {
  // Direction 0 is printed as CxI and direction 1 as CxO. The trace has to come first, while the
  // counters and buffer addresses are still there.
  const CdcLinkDirection& i = l->direction[0];
  const CdcLinkDirection& o = l->direction[1];
  CDC_TRACE(task, ZUK_RC_INFO, kSpcCapture,
            "Deallocate link slot %i state %i\nName: %s\nLocal port %i; link type %i\n"
            "Sub ID %i\n**CxI Buffer: %p; length %i\nMsgs sent %" PRIu64 "; bytes sent %" PRIu64
            "; send calls %" PRIu64 "\nMsgs buffered %" PRIu64 "; bytes buffered %" PRIu64
            "\nMsgs recv %" PRIu64 "; bytes recv %" PRIu64
            "\nSend buffer: %p; length %i; used %i\n**CxO Buffer: %p; length %i\nMsgs sent %" PRIu64
            "; bytes sent %" PRIu64 "; send calls %" PRIu64 "\nMsgs buffered %" PRIu64
            "; bytes buffered %" PRIu64 "\nMsgs recv %" PRIu64 "; bytes recv %" PRIu64
            "\nSend buffer: %p; length %i; used %i\n",
            static_cast<int>(slot), static_cast<int>(l->state), l->name,
            static_cast<int>(l->localPort), static_cast<int>(l->linkType),
            static_cast<int>(l->subId), static_cast<void*>(i.frameBuffer),
            static_cast<int>(i.frameBufferLength), i.messagesSent, i.bytesSent, i.sendCalls,
            i.messagesCoalesced, i.bytesCoalesced, i.messagesReceived, i.bytesReceived,
            static_cast<void*>(i.coalescingBuffer), static_cast<int>(i.coalescingSize),
            static_cast<int>(i.coalescingUsed), static_cast<void*>(o.frameBuffer),
            static_cast<int>(o.frameBufferLength), o.messagesSent, o.bytesSent, o.sendCalls,
            o.messagesCoalesced, o.bytesCoalesced, o.messagesReceived, o.bytesReceived,
            static_cast<void*>(o.coalescingBuffer), static_cast<int>(o.coalescingSize),
            static_cast<int>(o.coalescingUsed));
  // A sign-on left pending by a send that would have blocked still holds the credentials:
  // they do not go back to the pool with the buffer.
  const bool signOnPending = l->pendingMessage != nullptr && l->pendingMessageId == 0x2026u;
  // Takes no table lock, because it is called both from Deallocate, which does not hold it, and
  // from Scan, which does.
  for (CdcLinkDirection& d : l->direction) {
    if (d.frameBuffer != nullptr) {
      // Wiped over its full length, and before the free, since after that the memory belongs to
      // the pool again.
      if (signOnPending) ZukWipe(d.frameBuffer, d.frameBufferLength);
      if (!ASPoolFree(st, a->pool, d.frameBuffer)) {
        CDC_REPORT(st, task, nullptr);
        return 0;
      }
      // Cleared after each successful free: if a later step fails, the link goes back to its slot,
      // and the next attempt must not free this buffer twice.
      d.frameBuffer = nullptr;
      d.frameBufferLength = 0;
    }
    if (d.coalescingBuffer != nullptr) {
      if (!ASPoolFree(st, a->pool, d.coalescingBuffer)) {
        CDC_REPORT(st, task, nullptr);
        return 0;
      }
      d.coalescingBuffer = nullptr;
    }
  }
  // The block goes last, since it holds the only pointers to the buffers.
  const int rc = Release(st, a, l);
  if (!rc) CDC_REPORT(st, task, nullptr);
  return rc;
}

int FreeSession(StatusBlock* st, TSK* task, CdcAnchor* a, CdcSession* s) {
  // The event lives inside the block, so it is closed before the memory is given back. A value of
  // 0 means there is none to close.
  if (s->waitEvent != 0) SemClose(&s->waitEvent);
  const int rc = Release(st, a, s);
  if (!rc) CDC_REPORT(st, task, nullptr);
  return rc;
}

int FreeConversation(StatusBlock* st, TSK* task, CdcAnchor* a, CdcConversation* c) {
  // A conversation owns no buffers or events, so the block is all there is to free.
  const int rc = Release(st, a, c);
  if (!rc) CDC_REPORT(st, task, nullptr);
  return rc;
}

// Frees the block of a slot: the slot is emptied first, so that no lookup finds a block
// being freed, and refilled when the freeing fails. An empty slot gives emptyResult.
template <typename Block, typename Free>
int Deallocate(StatusBlock* st, TSK* task, uint32_t slot, Table<Block> (*which)(CdcAnchor*),
               int emptyResult, Free freeBlock) {
  CdcAnchor* a = Anchor(st, task);
  if (a == nullptr) {
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  // The lookup, the emptying and any refilling each take the lock for themselves, so the lock is
  // not held while the block is freed.
  Block* b = BySlot(st, task, slot, which);
  if (b == nullptr) {
    // BySlot has set an error for the empty slot. Where that case counts as success, as for
    // sessions, the error is cleared so that status and result agree.
    if (emptyResult != 0) ZukStatusClear(st);
    return emptyResult;
  }
  const Table<Block> t = which(a);
  Empty(t, slot, b);
  const int rc = freeBlock(a, b);
  if (!rc) Restore(t, slot, b);
  return rc;
}

// The pool area (first area or extent) that holds the bytes [p, p + n), or false.
bool PoolArea(const PoolHeader* pool, const void* p, size_t n, const uint8_t** lo,
              const uint8_t** hi) {
  // Works on offsets rather than on p + n, which could overflow. For an area of 500 bytes and a
  // block of 100, offset 400 leaves exactly 100 and is accepted; offset 401 leaves 99 and is
  // refused. The bounds are written only when an area is found.
  const auto at = reinterpret_cast<uintptr_t>(p);
  auto within = [&](const void* area, uint64_t size) {
    const auto start = reinterpret_cast<uintptr_t>(area);
    if (area == nullptr || at < start || at - start > size || size - (at - start) < n)
      return false;
    *lo = static_cast<const uint8_t*>(area);
    *hi = *lo + size;
    return true;
  };
  if (pool == nullptr) return false;
  if (within(pool->firstArea, pool->firstAreaSize)) return true;
  // The used count is capped at the array's size, so a damaged pool header cannot lead the loop
  // past the extents.
  const uint64_t used = pool->extentSlotsUsed < ZUK_POOL_EXTENTS ? pool->extentSlotsUsed
                                                                  : ZUK_POOL_EXTENTS;
  for (uint64_t i = 0; i < used && pool->extentSizes != nullptr; ++i)
    if (within(pool->extents[i], pool->extentSizes[i])) return true;
  return false;
}

// The scan of one table: damaged entries dropped (traced with the bytes around them, bounded
// to the pool's memory), closed blocks freed; the number remaining.
template <typename Block, typename Free>
int Scan(TSK* task, CdcAnchor* a, const Table<Block>& t, uint32_t spc,
         Free freeBlock) {
  int remaining = 0;
  // Held for the whole scan, including the freeing, so no block is added or looked up in this
  // table meanwhile.
  Held<Block> held(t);
  for (uint32_t slot = 0; slot < *t.count; ++slot) {
    Block* b = (*t.slots)[slot];
    if (b == nullptr) continue;
    const uint8_t* lo = nullptr;
    const uint8_t* hi = nullptr;
    // Tested before the eye catcher is read, because a damaged entry may point to memory that
    // cannot be read at all.
    const bool inPool = PoolArea(a->pool, b, sizeof(Block), &lo, &hi);
    if (!inPool || std::memcmp(b->eyeCatcher, t.eye, 8) != 0) {
      // A pointer outside the pool is dropped without a dump. An entry dropped here is not given
      // back to the pool either, since its address or contents cannot be relied on.
      if (inPool && Gate(task, ZUK_RC_ERROR, kDataFlags)) {
        const uint8_t* from = reinterpret_cast<const uint8_t*>(b);
        const uint8_t* to = from + sizeof(Block);
        // Up to 16 bytes on either side are shown, cut at the edge of the area. A block at offset
        // 64 is dumped from 48, one at offset 10 from 0.
        from = from - lo >= 16 ? from - 16 : lo;
        to = hi - to >= 16 ? to + 16 : hi;
        CDC_DATA_TRACE(task, ZUK_RC_ERROR, spc, from, to - from);
      }
      (*t.slots)[slot] = nullptr;
      continue;
    }
    if (b->state >= CDC_STATE_CLOSED) {
      // A block whose freeing fails keeps its slot for the next scan, but is not counted among the
      // remaining ones.
      if (freeBlock(b, slot)) (*t.slots)[slot] = nullptr;
      continue;
    }
    ++remaining;
  }
  return remaining;
}

}  // namespace

extern "C" {

int VNAllocLink(StatusBlock* status, TSK* task, uint32_t* slot) {
  // Stays 0 for tasks outside the capture service, so their links get no coalescing size.
  uint32_t coalescing = 0;
  if (task != nullptr && task->serviceDef != nullptr &&
      std::strncmp(task->serviceDef->serviceClass, "CAP", 3) == 0) {
    // Read before Create, so the parameter lock is released again before the table lock is taken.
    ZukLockServiceParameters(task->serviceDef);
    coalescing = ZukCaptureParameters(task->serviceDef)->coalescingSize;
    ZukUnlockServiceParameters(task->serviceDef);
  }
  return Create<CdcLink>(status, task, slot, Links, [&](CdcLink* l) {
    l->state = 2;
    // A placeholder until VNAllocId below writes the real identifier. That result is not tested,
    // so a link is created even when the map is full, with identifier 0.
    l->linkId = 0xFFFFFFFFu;
    l->sessionSlot = CDC_NO_SLOT;
    // CDC_NO_HANDLE here and in the sessions below makes the tear-down skip whatever was never
    // opened.
    l->service = CDC_NO_HANDLE;
    for (CdcLinkDirection& d : l->direction) {
      d.state = 3;
      d.session = CDC_NO_HANDLE;
      d.coalescingSize = coalescing;
    }
    // The identifier is drawn under the link table's lock, which the creation holds.
    VNAllocId(zuk::cdc::LinkIdMap(), &l->linkId);
    return true;
  });
}

// The address is split before anything is allocated, so a bad one costs no slot. A null address is
// accepted and leaves the host empty and the port 0; "tcp/alpha/5000" gives host "alpha" and port
// 5000.
int VNAllocSess(StatusBlock* status, TSK* task, uint32_t* slot, uint32_t owner,
                const char* address, uint16_t creationFlag) {
  char host[CDC_HOST_TEXT] = {};
  uint16_t port = 0;
  if (address != nullptr && !SplitAddress(address, host, sizeof host, &port)) {
    ZukStatusSet(status, ZUK_RC_ERROR, 1, kSpcBadAddress, 0, 0);
    CDC_REPORT(status, task, "%s", address);
    return 0;
  }
  return Create<CdcSession>(status, task, slot, Sessions, [&](CdcSession* s) {
    s->state = 3;
    s->ownerValue = owner;
    s->linkSlot = CDC_NO_SLOT;
    VHGSTime(s->creationTime);
    s->creationFlag = creationFlag;
    // Copies the whole array; the bytes after the name are zero from its initialisation.
    std::memcpy(s->remoteHost, host, sizeof host);
    std::memcpy(s->remoteHostCopy, host, sizeof host);
    s->remotePort = port;
    // The one fill() that can fail. Create then frees the block directly, so no event may be left
    // open at this point.
    if (!SemOpenSet(&s->waitEvent)) {
      s->waitEvent = 0;
      ZukStatusSet(status, ZUK_RC_ERROR, 1, kSpcNoTable, 0, 0);
      return false;
    }
    return true;
  });
}

int VNAllocConv(StatusBlock* status, TSK* task, uint32_t* slot, uint32_t owner) {
  return Create<CdcConversation>(status, task, slot, Conversations, [&](CdcConversation* c) {
    c->state = 3;
    c->ownerValue = owner;
    // Every slot reference starts as CDC_NO_SLOT, because 0 is a valid slot number.
    c->controlLinkSlot = c->dataLinkSlot = c->sessionSlot = CDC_NO_SLOT;
    VHGSTime(c->creationTime);
    // Conversation identifiers are drawn under the conversation table's lock.
    VNAllocId(zuk::cdc::ConvIdMap(), &c->conversationId);
    return true;
  });
}

// The caller's slot variable is read but not changed, so the caller has to reset it once the link
// is gone.
int VNDeAllocLink(StatusBlock* status, TSK* task, uint32_t* slot) {
  if (slot == nullptr) return 0;
  const uint32_t s = *slot;
  return Deallocate(status, task, s, Links, 0,
                    [&](CdcAnchor* a, CdcLink* l) { return FreeLink(status, task, a, s, l); });
}

int VNDeAllocSess(StatusBlock* status, TSK* task, uint32_t* slot) {
  // A null pointer and an empty slot both count as success for a session, while links and
  // conversations give 0 for either.
  if (slot == nullptr) return 1;
  return Deallocate(status, task, *slot, Sessions, 1, [&](CdcAnchor* a, CdcSession* b) {
    return FreeSession(status, task, a, b);
  });
}

int VNDeAllocConv(StatusBlock* status, TSK* task, uint32_t* slot) {
  if (slot == nullptr) return 0;
  return Deallocate(status, task, *slot, Conversations, 0,
                    [&](CdcAnchor* a, CdcConversation* c) {
                      return FreeConversation(status, task, a, c);
                    });
}

ZUK_API CdcLink* VNGetLinkCBBySlot(StatusBlock* status, TSK* task, uint32_t slot) {
  return BySlot(status, task, slot, Links);
}

ZUK_API CdcSession* VNGetSessCBBySlot(StatusBlock* status, TSK* task, uint32_t slot) {
  return BySlot(status, task, slot, Sessions);
}

CdcConversation* VNGetConvCBBySlot(StatusBlock* status, TSK* task, uint32_t slot) {
  return BySlot(status, task, slot, Conversations);
}

// The first link the match accepts, found under the link table's lock; its slot through
// `slot` when asked for. None found: `missing` as the status's detail.
extern "C++" {
namespace {
// The match runs under the table's lock, so it should only compare fields. If several links fit,
// the one in the lowest slot is returned.
template <typename Match>
CdcLink* FindLink(StatusBlock* status, TSK* task, uint32_t* slot, uint32_t missing,
                  Match match) {
  CdcAnchor* a = Anchor(status, task);
  if (a == nullptr) {
    CDC_REPORT(status, task, nullptr);
    return nullptr;
  }
  const auto t = Links(a);
  Held<CdcLink> held(t);
  for (uint32_t i = 0; i < *t.count; ++i) {
    CdcLink* l = (*t.slots)[i];
    if (l != nullptr && match(*l)) {
      if (slot != nullptr) *slot = i;
      return l;
    }
  }
  NoBlock(status, missing);
  return nullptr;
}
}  // namespace
}  // extern "C++"

ZUK_API CdcLink* VNGetLinkCBBySocket(StatusBlock* status, TSK* task, uint64_t service,
                                     uint64_t session, uint32_t* slot) {
  return FindLink(status, task, slot, CDC_NO_SLOT, [&](const CdcLink& l) {
    // Either direction's session identifies the link, but only together with the service.
    return l.service == service &&
           (l.direction[0].session == session || l.direction[1].session == session);
  });
}

ZUK_API CdcLink* VNGetLinkCBBySess(StatusBlock* status, TSK* task, uint32_t sessionSlot,
                                   uint32_t* slot) {
  // Links not yet tied to a session hold CDC_NO_SLOT, so a search for that value finds the first
  // of these.
  return FindLink(status, task, slot, sessionSlot,
                  [&](const CdcLink& l) { return l.sessionSlot == sessionSlot; });
}

// Finds the link by its direction 0 session and hands back the direction 1 session with the next
// number to send on it.
ZUK_API int VNGetLinkCOAndNextSeq(StatusBlock* status, TSK* task, uint64_t service,
                                  uint64_t session, uint64_t* outSession, uint32_t* sequence) {
  CdcAnchor* a = Anchor(status, task);
  if (a == nullptr) {
    CDC_REPORT(status, task, nullptr);
    return 0;
  }
  const auto t = Links(a);
  Held<CdcLink> held(t);
  for (uint32_t i = 0; i < *t.count; ++i) {
    CdcLink* l = (*t.slots)[i];
    if (l == nullptr || l->service != service || l->direction[0].session != session) continue;
    if (outSession != nullptr) *outSession = l->direction[1].session;
    // Incremented under the lock, so two callers cannot draw the same number. The block starts
    // zeroed, which makes the first number 1. The count advances even when the caller passes no
    // place for it.
    const uint32_t next = ++l->direction[1].sequence;
    if (sequence != nullptr) *sequence = next;
    return 1;
  }
  NoBlock(status, CDC_NO_SLOT);
  return 0;
}

int VNGetConvSlotByServiceSession(StatusBlock* status, TSK* task, uint64_t service,
                                  uint64_t session, uint32_t* slot) {
  CdcAnchor* a = Anchor(status, task);
  if (a == nullptr) {
    CDC_REPORT(status, task, nullptr);
    return 0;
  }
  const auto t = Conversations(a);
  Held<CdcConversation> held(t);
  for (uint32_t i = 0; i < *t.count; ++i) {
    CdcConversation* c = (*t.slots)[i];
    // Only accepted conversations are considered. When none fits the result is 0 and, unlike in
    // FindLink, no error is set in the status.
    if (c != nullptr && c->acceptedFlag == 1 && c->service == service && c->session == session) {
      if (slot != nullptr) *slot = i;
      return 1;
    }
  }
  return 0;
}

ZUK_API int VNGetSessHeartBeatInfo(StatusBlock* status, TSK* task, uint32_t slot,
                                   uint64_t** waitEvent, uint64_t** heartbeatWord) {
  // Both outputs are cleared first, so after a failure the caller holds null and no stale address.
  if (waitEvent != nullptr) *waitEvent = nullptr;
  if (heartbeatWord != nullptr) *heartbeatWord = nullptr;
  CdcSession* s = VNGetSessCBBySlot(status, task, slot);
  if (s == nullptr) return 0;
  // These are addresses inside the session block, not copies, and they must not be used after the
  // session is freed.
  if (waitEvent != nullptr) *waitEvent = &s->waitEvent;
  if (heartbeatWord != nullptr) *heartbeatWord = &s->heartbeatWord;
  return 1;
}

// The three tables are scanned one after another, each under its own lock only. The result is 1
// once the anchor is there, even if some block could not be freed; such failures are reported one
// by one.
ZUK_API int VNScanAndFree(StatusBlock* status, TSK* task) {
  CdcAnchor* a = Anchor(status, task);
  if (a == nullptr) {
    CDC_REPORT(status, task, nullptr);
    return 0;
  }
  const int sessions = Scan(task, a, Sessions(a), kSpcBadSession,
                            [&](CdcSession* s, uint32_t) { return FreeSession(status, task, a, s); });
  const int links = Scan(task, a, Links(a), kSpcBadLink, [&](CdcLink* l, uint32_t slot) {
    return FreeLink(status, task, a, slot, l);
  });
  const int convs =
      Scan(task, a, Conversations(a), kSpcBadConv,
           [&](CdcConversation* c, uint32_t) { return FreeConversation(status, task, a, c); });
  CDC_TRACE(task, ZUK_RC_INFO, kSpcCapture,
            "Remaining sesss: %i\n          links: %i\n          convs: %i", sessions, links,
            convs);
  return 1;
}

}  // extern "C"
