// The process's service registry (SRA in control-table slot 12) and its service entries:
// creation with the module bound, deletion when the last use goes, validation of handles and
// the look-ups by name. One shared mutex of the library guards the registry's life, bucket
// membership and the set of live entries, so that a handle is checked against that set before
// anything behind it is read, and the registry is never freed under a thread that uses it.
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "messaging/vc_internal.h"
#include "zuk_platform.h"
#include "zuk_storage.h"

namespace zuk::vc {
namespace {

// Ties service entries to one registry block, which is made for the first service and freed when
// its service count returns to zero. Creation reserves a count under the exclusive lock, builds
// the entry with the lock released, then takes the lock again to put the entry in the live set and
// its hash bucket. Deletion unlists the entry under the same lock and tears it down afterwards.
// The look-ups hold the lock shared and hand out the entry's address, which is also its handle.
constexpr uint64_t kLookupTries = 10000;  // LocSrvEntryByName gives up after these
constexpr uint64_t kBucketLimit = 1025;   // a bucket this long is refused

// Kept for the life of the process: threads may still look up while it exits.
std::shared_mutex& registryLock() {
  static auto* m = new std::shared_mutex;
  return *m;
}
// Holds plain addresses, so a handle can be tested here without touching the memory it points to.
// Changes need the registry lock held exclusively, tests need it at least shared.
std::unordered_set<const SRV*>& liveSet() {
  static auto* s = new std::unordered_set<const SRV*>;
  return *s;
}

// Null means no control table or an empty slot. A registry whose use count is zero is still
// returned, so callers test ulUseCount themselves.
SRA* registry() {
  if (CTABLE == nullptr) return nullptr;
  return reinterpret_cast<SRA*>(load(&CTABLE->slot[CVT_SLOT_SERVICE_REGISTRY]));
}

// With the lock held exclusively.
void freeRegistry(SRA* reg) {
  // The slot is emptied before the block goes, so the next registry() finds null and
  // reserveService builds a new one.
  store(&CTABLE->slot[CVT_SLOT_SERVICE_REGISTRY], 0);
  reg->ulUseCount = 0;
  StatusBlock ig;
  ASMemFree(&ig, reg);
}

// With the lock held exclusively: the registry, made when missing, with one service more
// counted (a reservation that keeps it alive while the entry is made).
SRA* reserveService(StatusBlock* st, const char* tableName) {
  if (CTABLE == nullptr) {
    StatusBlock ct;
    if (!VHLoadVectorTable(&ct, &CTABLE, CVT_DEFAULT_SIZE, tableName) || CTABLE == nullptr) {
      fail(st, ZUK_VC_NO_REGISTRY);
      return nullptr;
    }
  }
  SRA* reg = registry();
  if (reg == nullptr) {
    StatusBlock as;
    reg = static_cast<SRA*>(ASMemAlloc(&as, sizeof(SRA)));
    if (reg == nullptr) {
      fail(st, ZUK_VC_NO_STORAGE);
      return nullptr;
    }
    // Zeroing starts ulServices at 0, so the increment at the end makes it 1 for the first
    // service.
    std::memset(reg, 0, sizeof(SRA));
    reg->ulUseCount = 1;
    reg->ulBuckets = ZUK_SRA_BUCKETS;
    std::memcpy(reg->cEye, "SRA", 3);
    std::memcpy(reg->cName, "SERVICE", 7);
    for (auto& b : reg->bucket) AAInitElement(&b);
    // Entries of a registry that went with an earlier control table cannot be live.
    liveSet().clear();
    store(&CTABLE->slot[CVT_SLOT_SERVICE_REGISTRY], reinterpret_cast<uint64_t>(reg));
  } else if (reg->ulUseCount == 0) {
    fail(st, ZUK_VC_NO_REGISTRY);
    return nullptr;
  }
  ++reg->ulServices;
  return reg;
}

// With the lock held exclusively.
void unreserveService(SRA* reg) {
  // A failed first creation takes the count from 0 to 1 and back to 0, and the registry goes with
  // it; beside one other service it runs 1, 2, 1 and the registry stays. The caller must not use
  // reg after the count reaches zero.
  if (--reg->ulServices == 0) freeRegistry(reg);
}

// With the lock held (shared or exclusive).
bool isLive(const SRV* srv) {
  // The set is asked first because srv may be a stale address; the fields behind it are read only
  // once it is found there.
  return srv != nullptr && liveSet().count(srv) != 0 && std::memcmp(srv->cEye, "SRV", 3) == 0 &&
         srv->ulBucket < ZUK_SRA_BUCKETS && load(&srv->ulUseCount) > 0;
}

GTID currentGtid() {
  GTID g{};
  StatusBlock ig;
  VHCurrentGTID(&ig, &g);
  return g;
}

// The walk of LocSrvEntryByName and LocClntEntryByName over one bucket.
template <typename Match>
SRV* walkBucket(AAQueueHead* q, uint32_t mode, uint64_t* matches, Match match) {
  SRV* kept = nullptr;
  uint64_t keptFree = 0;
  *matches = 0;
  // The queue is walked as a ring that ends at its own head, and elements are cast straight to
  // SRV, so the queue links must stay at the start of the entry.
  const auto* head = reinterpret_cast<const AAQueueElement*>(q);
  for (AAQueueElement* e = q->first; e != nullptr && e != head; e = e->next) {
    SRV* srv = reinterpret_cast<SRV*>(e);
    uint64_t slots = srv->ulNumSessions;
    uint64_t active = load(&srv->ulNumActiveSessions);
    // Full services are skipped, which also keeps slots - active below from wrapping.
    if (slots <= active || !match(srv)) continue;
    ++*matches;
    if (mode == 1) {
      kept = srv;
    } else if (mode == 2) {
      // Mode 2 keeps the entry with the most free slots, and the strict comparison lets the
      // earlier one win a tie: with 3, 5 and 5 free, the second is kept and three matches are
      // counted. Mode 1 keeps the last match, other modes return the first.
      if (kept == nullptr || slots - active > keptFree) {
        kept = srv;
        keptFree = slots - active;
      }
    } else {
      return srv;
    }
  }
  return kept;
}

}  // namespace

// Takes the registry lock itself, so a thread already holding it must not call this:
// std::shared_mutex is not recursive.
SRV* liveService(uint64_t handle) {
  std::shared_lock lock(registryLock());
  SRV* srv = reinterpret_cast<SRV*>(handle);
  return isLive(srv) ? srv : nullptr;
}

int createServEntry(StatusBlock* st, uint64_t* handle, const char* address,
                    const uint64_t* options, const uint64_t* sessions, const char* tableName) {
  if (address == nullptr) return fail(st, ZUK_VC_NO_NAME);
  size_t length = strnlen(address, sizeof(SRV::cAddress));
  // A length equal to the field size means no terminator was found within it. Shorter addresses
  // stay terminated in the entry because it is zeroed before the copy.
  if (length >= sizeof(SRV::cAddress))
    return fail(st, ZUK_VC_ADDRESS_MALFORMED, ZUK_VC_SPLIT_ADDRESS_TOO_LONG, 0);
  char parts[ZUK_VC_PARTS][ZUK_VC_PART_SIZE];
  uint32_t why = 0, index = 0;
  if (!splitAddress(address, parts, &why, &index))
    return fail(st, ZUK_VC_ADDRESS_MALFORMED, why, index);
  uint64_t count = *sessions;
  if (count >= kMaxSessions) return fail(st, ZUK_VC_NO_STORAGE);

  SRA* reg;
  {
    // The lock is held just for the reservation; the counted service keeps reg valid while the
    // entry is built without it.
    std::unique_lock lock(registryLock());
    reg = reserveService(st, tableName);
    if (reg == nullptr) return 0;
  }
  // One slot more than asked for is made, so 10 sessions give 11 slots and ulNumSessions 11.
  uint64_t size = offsetof(SRV, slots) + sizeof(SES*) * (count + 1);
  StatusBlock as;
  SRV* srv = static_cast<SRV*>(ASMemAlloc(&as, size));
  if (srv == nullptr) {
    std::unique_lock lock(registryLock());
    unreserveService(reg);
    return fail(st, ZUK_VC_NO_STORAGE);
  }
  std::memset(srv, 0, size);
  srv->ulUseCount = 1;
  srv->ulBucket = Hash(address, ZUK_SRA_BUCKETS);
  srv->ulOptions = *options;
  srv->ulCreator = currentGtid().task;
  std::memcpy(srv->cEye, "SRV", 3);
  std::memcpy(srv->cAddress, address, length);
  std::memcpy(srv->cParts, parts, sizeof parts);
  srv->ulNumSessions = count + 1;
  AAInitElement(&srv->pending);
  AAInitElement(&srv->moduleQueue);
  srv->ulProtocol = ZukProtocolCode(address);
  srv->pCvt = CTABLE;
  if (!SemOpenSet(&srv->ulSem)) {
    ASMemFree(&as, srv);
    std::unique_lock lock(registryLock());
    unreserveService(reg);
    return fail(st, ZUK_VC_NO_STORAGE);
  }
  // On refusal the status stays as loadMappingLayer left it, and the steps so far are undone in
  // reverse.
  if (!loadMappingLayer(st, srv)) {
    SemClose(&srv->ulSem);
    ASMemFree(&as, srv);
    std::unique_lock lock(registryLock());
    unreserveService(reg);
    return 0;
  }
  bool listed = false;
  {
    std::unique_lock lock(registryLock());
    try {
      // The insert can throw for lack of memory. It comes before the enqueue, so a throw leaves
      // the entry in neither place and just the reservation to give back.
      liveSet().insert(srv);
      listed = true;
      AAEnQueue(&reg->bucket[srv->ulBucket], srv);
    } catch (...) {
      unreserveService(reg);
    }
  }
  if (!listed) {
    StatusBlock ig;
    unloadMappingLayer(&ig, srv);
    SemClose(&srv->ulSem);
    ASMemFree(&ig, srv);
    return fail(st, ZUK_VC_NO_STORAGE);
  }
  *handle = reinterpret_cast<uint64_t>(srv);
  return 1;
}

// Gives back one use. While others remain it returns 1 and leaves the handle as it was; the last
// use removes the entry and zeroes the handle.
int deleteServEntry(StatusBlock* st, uint64_t* handle) {
  if (handle == nullptr || *handle == 0) return fail(st, ZUK_VC_BAD_SERVICE);
  SRV* srv = reinterpret_cast<SRV*>(*handle);
  {
    std::unique_lock lock(registryLock());
    SRA* reg = registry();
    if (reg == nullptr || reg->ulUseCount == 0) return fail(st, ZUK_VC_NO_REGISTRY);
    // Membership alone is tested, not isLive, so an entry whose use count is already zero can
    // still be removed.
    if (liveSet().count(srv) == 0) return fail(st, ZUK_VC_BAD_SERVICE);
    SpinLock(&srv->ulSlotLock, 1, ZUK_TRIES_FOREVER);
    if (std::memcmp(srv->cEye, "SRV", 3) != 0 || srv->ulBucket >= ZUK_SRA_BUCKETS) {
      SpinLock(&srv->ulSlotLock, 0, 1);
      return fail(st, ZUK_VC_BAD_SERVICE);
    }
    uint64_t uses = load(&srv->ulUseCount);
    if (uses > 0) --uses;
    store(&srv->ulUseCount, uses);
    // A count of 1 drops to 0 and removes the entry, 2 drops to 1 and keeps it. A count still at
    // or above ZUK_SRA_BUCKETS removes it as well.
    bool removed = uses == 0 || uses >= ZUK_SRA_BUCKETS;
    uint64_t bucket = srv->ulBucket;
    if (removed) {
      // The out-of-range bucket and the cleared eye make isLive refuse the entry; the real bucket
      // was saved above for the unlinking.
      srv->ulBucket = ZUK_SRA_BUCKETS;
      std::memset(srv->cEye, 0, sizeof srv->cEye);
      liveSet().erase(srv);
    }
    SpinLock(&srv->ulSlotLock, 0, 1);
    // The service count follows the entries really removed.
    if (!removed) return 1;
    // Unlinking must come first, since giving back the last service frees the registry that holds
    // the bucket.
    AAremElement(&reg->bucket[bucket], srv);
    unreserveService(reg);
  }
  // Runs after the slot lock is released, because dropSlot takes that lock itself.
  for (uint64_t i = 0; i < srv->ulNumSessions; ++i) dropSlot(srv, i);
  SemClose(&srv->ulSem);
  stopServiceTask(srv);
  StatusBlock ig;
  unloadMappingLayer(&ig, srv);
  ASMemFree(&ig, srv);
  *handle = 0;
  return 1;
}

}  // namespace zuk::vc

using namespace zuk::vc;

extern "C" {

// Checks the registry before the arguments, so a null handle without a registry reports
// ZUK_VC_NO_REGISTRY. No use is counted for the caller.
ZUK_API int GetServPtr(StatusBlock* st, uint64_t* handle, SRV** entry) {
  enter(st);
  std::shared_lock lock(registryLock());
  SRA* reg = registry();
  if (reg == nullptr || reg->ulUseCount == 0) return fail(st, ZUK_VC_NO_REGISTRY);
  if (handle == nullptr || *handle == 0) return fail(st, ZUK_VC_BAD_SERVICE);
  if (entry == nullptr) return fail(st, ZUK_VC_BAD_SESSION);
  SRV* srv = reinterpret_cast<SRV*>(*handle);
  if (!isLive(srv)) return fail(st, ZUK_VC_BAD_SERVICE);
  *entry = srv;
  return 1;
}

ZUK_API int LocSrvEntryByName(StatusBlock* st, uint64_t* handle, const char* address,
                              uint64_t* options, uint64_t* sessions, uint64_t* active,
                              uint64_t* others, SRV** entry, uint32_t mode) {
  enter(st);
  if (entry != nullptr) *entry = nullptr;
  if (handle != nullptr) *handle = ZUK_SRV_NO_MATCH;
  std::shared_lock lock(registryLock());
  SRA* reg = registry();
  if (CTABLE == nullptr || (reg != nullptr && reg->ulUseCount == 0))
    return fail(st, ZUK_VC_NO_REGISTRY);
  if (reg == nullptr) return fail(st, ZUK_VC_NO_STORAGE);
  if (address == nullptr) return fail(st, ZUK_VC_NO_SUCH_SERVICE);
  // The shared lock admits several readers, so walks are serialised by ulLock. Running out of
  // tries is reported as no such service.
  if (!SpinLock(&reg->ulLock, 1, kLookupTries)) return fail(st, ZUK_VC_NO_SUCH_SERVICE);
  AAQueueHead* q = &reg->bucket[Hash(address, ZUK_SRA_BUCKETS)];
  uint64_t matches = 0;
  SRV* found = nullptr;
  if (q->count < kBucketLimit) {
    found = walkBucket(q, mode, &matches, [address](const SRV* srv) {
      return std::strncmp(srv->cAddress, address, sizeof srv->cAddress) == 0 &&
             (srv->ulOptions & ZUK_VCOPT_CLIENT) == 0;
    });
  }
  SpinLock(&reg->ulLock, 0, 1);
  if (found == nullptr) return fail(st, ZUK_VC_NO_SUCH_SERVICE);
  if (handle != nullptr) *handle = reinterpret_cast<uint64_t>(found);
  if (entry != nullptr) *entry = found;
  if (options != nullptr) *options = found->ulOptions;
  // Takes off the extra slot made at creation: 11 slots are reported as 10 sessions. Values below
  // 2 are passed on unchanged.
  if (sessions != nullptr)
    *sessions = found->ulNumSessions >= 2 ? found->ulNumSessions - 1 : found->ulNumSessions;
  if (active != nullptr) *active = load(&found->ulNumActiveSessions);
  if (others != nullptr) *others = mode == 2 && matches > 0 ? matches - 1 : 0;
  return 1;
}

// Unlike LocSrvEntryByName it waits for ulLock without a try limit and reports the raw slot count,
// extra slot included.
ZUK_API int LocClntEntryByName(StatusBlock* st, uint64_t* handle, const char* name,
                               uint64_t* options, uint64_t* slots, uint64_t* active, SRV** entry,
                               uint32_t mode) {
  enter(st);
  if (entry != nullptr) *entry = nullptr;
  if (handle != nullptr) *handle = ZUK_SRV_NO_MATCH;
  std::shared_lock lock(registryLock());
  SRA* reg = registry();
  if (CTABLE == nullptr || (reg != nullptr && reg->ulUseCount == 0))
    return fail(st, ZUK_VC_NO_REGISTRY);
  if (reg == nullptr) return fail(st, ZUK_VC_NO_STORAGE);
  if (name == nullptr) return fail(st, ZUK_VC_NO_SUCH_SERVICE);
  SpinLock(&reg->ulLock, 1, ZUK_TRIES_FOREVER);
  AAQueueHead* q = &reg->bucket[Hash(name, ZUK_SRA_BUCKETS)];
  size_t nameLength = std::strlen(name);
  uint64_t matches = 0;
  SRV* found = nullptr;
  if (q->count < kBucketLimit) {
    found = walkBucket(q, mode, &matches, [name, nameLength](const SRV* srv) {
      // Within the bucket, names match on equal length and their first eight characters. Options
      // are compared as a number, so a value at or above ZUK_VCOPT_LISTENER is passed over.
      return strnlen(srv->cAddress, sizeof srv->cAddress) == nameLength &&
             std::strncmp(srv->cAddress, name, 8) == 0 && srv->ulOptions < ZUK_VCOPT_LISTENER;
    });
  }
  SpinLock(&reg->ulLock, 0, 1);
  if (found == nullptr) return fail(st, ZUK_VC_NO_SUCH_SERVICE);
  if (handle != nullptr) *handle = reinterpret_cast<uint64_t>(found);
  if (entry != nullptr) *entry = found;
  if (options != nullptr) *options = found->ulOptions;
  if (slots != nullptr) *slots = found->ulNumSessions;
  if (active != nullptr) *active = load(&found->ulNumActiveSessions);
  return 1;
}

}  // extern "C"
