// The configuration anchor (control-table slot 17) and the builders that publish or cache
// their records under it: IVCnfg3 (defaults), IVCnfg2 (a file or the server registry, one
// record per source name), IVCnfg4 (a file, the caller's record) and TVCnfg2, which frees it
// all. A named build holds its bucket's lock from the look-up until the record is queued, so
// two threads that ask for the same source at once build it once.
#include <cctype>
#include <cstring>
#include <string>

#include "foundation/config_internal.h"
#include "zuk_cvt.h"
#include "zuk_files.h"
#include "zuk_storage.h"

namespace zuk::config {

// Retries without limit, so a return means the caller holds the lock. The word records no owner: a
// thread that asks again for a lock it already holds waits forever.
void LockWord(uint64_t* word) { SpinLock(word, 1, ZUK_TRIES_FOREVER); }
void UnlockWord(uint64_t* word) { SpinLock(word, 0, 1); }

namespace {
uint64_t* AnchorSlot() { return &CTABLE->slot[CVT_SLOT_CONFIG_ANCHOR]; }
}  // namespace

// Returns the anchor in the slot or makes a new one. Null with refused set means the slot's
// content failed the check; null without it means no memory. With locked true, the caller holds
// the lock only if created comes back true; an anchor that was already there must be locked by the
// caller, and size and buckets are then ignored.
CFGA* ObtainAnchor(uint64_t size, uint64_t buckets, bool locked, bool* created, bool* refused) {
  *created = false;
  *refused = false;
  uint64_t* slot = AnchorSlot();
  if (auto* a = reinterpret_cast<CFGA*>(__atomic_load_n(slot, __ATOMIC_ACQUIRE))) {
    // The size test comes first so that the subtraction cannot wrap, and the space is divided
    // rather than the count multiplied, so a huge count cannot overflow and pass.
    const bool sound = std::memcmp(a->eye, ZUK_CFGA_EYE, 4) == 0 && a->size >= sizeof(CFGA) &&
                       a->bucketCount <= (a->size - sizeof(CFGA)) / sizeof(AAQueueHead*);
    *refused = !sound;
    return sound ? a : nullptr;
  }
  StatusBlock ig;
  auto* a = static_cast<CFGA*>(ASMemAlloc(&ig, size));
  if (a == nullptr) return nullptr;
  std::memset(a, 0, size);
  std::memcpy(a->eye, ZUK_CFGA_EYE, 4);
  a->size = size;
  a->bucketCount = buckets;
  // Set before the anchor is published, so a thread that finds it in the slot waits in LockWord
  // until its maker has finished.
  a->lock = locked ? 1 : 0;
  uint64_t expected = 0;
  if (!__atomic_compare_exchange_n(slot, &expected, reinterpret_cast<uint64_t>(a), false,
                                   __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    ASMemFree(&ig, a);  // another thread made it first
    return ObtainAnchor(size, buckets, locked, created, refused);
  }
  *created = true;
  return a;
}

// A head whose first pointer is set is left alone, since initialising it again would lose its
// elements. A new anchor is zeroed, so its heads are set up on the first call.
void InitQueueHeads(CFGA* a) {
  for (AAQueueHead* h : {&a->serviceDefinitions, &a->queue2, &a->queue3}) {
    if (h->first == nullptr) AAInitElement(h);
  }
}

// Clears the slot only if it still names this anchor, so a newer one published there stays. The
// memory is freed either way.
void FreeAnchor(CFGA* a) {
  uint64_t expected = reinterpret_cast<uint64_t>(a);
  __atomic_compare_exchange_n(AnchorSlot(), &expected, 0, false, __ATOMIC_ACQ_REL,
                              __ATOMIC_ACQUIRE);
  StatusBlock ig;
  ASMemFree(&ig, a);
}

}  // namespace zuk::config

namespace {

using namespace zuk::config;

// Taking the remainder at each character keeps the value small for a name of any length. In ASCII
// with 10 buckets, "AB" gives 65 % 10 = 5, then (5 * 64 + 66) % 10 = 6. The bucket count must not
// be 0.
uint64_t BucketOf(const char* name, uint64_t buckets) {
  uint64_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    h = (h * 64 + *p) % buckets;
  }
  return h;
}

// The record cached under the name in a locked bucket, or null. Only a name that fitted the
// source-name field can match; a longer one is never answered from the cache.
ConfigRecord* FindCached(AAQueueHead* head, const std::string& upper) {
  if (upper.size() >= ZUK_CFG_SOURCE_NAME) return nullptr;
  auto* ring = reinterpret_cast<AAQueueElement*>(head);
  for (AAQueueElement* e = head->first; e != nullptr && e != ring; e = e->next) {
    auto* r = reinterpret_cast<ConfigRecord*>(e);
    if (std::strncmp(r->sourceName, upper.c_str(), ZUK_CFG_SOURCE_NAME) == 0) return r;
  }
  return nullptr;
}

// Appends to a bucket whose lock the caller holds.
void LinkLocked(AAQueueHead* head, ConfigRecord* r) {
  // The head doubles as an element that closes the ring: the new last record points back to it,
  // which is where FindCached stops.
  auto* ring = reinterpret_cast<AAQueueElement*>(head);
  r->links.next = ring;
  r->links.prev = head->last;
  head->last->next = &r->links;
  head->last = &r->links;
  head->count += 1;
}

std::string Upper(const char* name) {
  std::string u(name);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// How a build of IVCnfg2 is held and where its record goes.
struct Target {
  CFGA* anchor = nullptr;
  bool anchorCreated = false;
  uint64_t* heldLock = nullptr;  // the anchor's or the bucket's
  AAQueueHead* bucket = nullptr; // a build cached by name
  bool toDefaultSlot = false;
};

// Clearing the pointer makes a second call do nothing, so it cannot unlock a word that another
// thread has since taken.
void Release(Target& t) {
  if (t.heldLock != nullptr) UnlockWord(t.heldLock);
  t.heldLock = nullptr;
}

// Parses an opened file into a prepared record; the parse's result, with the failure
// status filled for anything but 0.
bool ParseFile(StatusBlock* status, ConfigRecord* r, LdFile* file, uint16_t rc) {
  // The record points to the file just for the parse. The file is closed on success and failure
  // alike, so the pointer is cleared first and no closed handle stays in the record.
  r->inputFile = file;
  const int result = Parse(r);
  r->inputFile = nullptr;
  StatusBlock ig;
  LDfclose(&ig, file);
  if (result == 0) return true;
  ZukStatusSet(status, rc, kFlags, ZUK_CFG_NOT_READ, static_cast<uint32_t>(r->lineCounter), 0);
  return false;
}

}  // namespace

extern "C" {

ZUK_API int IVCnfg3(StatusBlock* status, uint32_t n, ConfigRecord** record,
                    const ConfigRecord* tmpl) {
  ClearStatus(status);
  if (CTABLE == nullptr) return Fail(status, ZUK_RC_ERROR, ZUK_CFG_NO_TABLE);
  bool created = false, refused = false;
  CFGA* a = ObtainAnchor(ZUK_CFGA_SIZE, ZUK_CFGA_BUCKETS, true, &created, &refused);
  if (refused) return Fail(status, ZUK_RC_ERROR, ZUK_CFG_NO_TABLE);
  if (a == nullptr) return Fail(status, ZUK_RC_SEVERE, ZUK_CFG_NO_MEMORY, ZUK_FLAGS_CLEARED);
  if (record == nullptr) {
    // An anchor made by this call is already locked; locking it again would hang.
    if (!created) LockWord(&a->lock);
    if (a->defaultRecord != nullptr) {
      UnlockWord(&a->lock);
      return Fail(status, ZUK_RC_ERROR, ZUK_CFG_DEFAULT_FILLED);
    }
  } else if (!created) {
    return Fail(status, ZUK_RC_ERROR, ZUK_CFG_NO_TABLE);
  }
  ConfigRecord* r = AllocRecord(ZUK_CFG_RECORD_SIZE(n));
  if (r == nullptr) {
    UnlockWord(&a->lock);
    return Fail(status, ZUK_RC_FATAL, ZUK_CFG_NO_MEMORY);
  }
  ApplyDefaults(r, Defaults::kFile, tmpl, false);
  SetPublicationArea(r, n);
  CopyCut(r->sourceName, sizeof r->sourceName, "NULL");
  r->notCached = 1;
  AppendDefaultServices(r);
  MarkFreeEntries(r, n);
  if (record == nullptr) {
    // Stored under the same lock that covered the check for an empty slot, so two callers cannot
    // both fill it.
    a->defaultRecord = r;
  } else {
    *record = r;
  }
  UnlockWord(&a->lock);
  return 1;
}

ZUK_API int IVCnfg2(StatusBlock* status, uint32_t n, ConfigRecord** record,
                    const ConfigRecord* tmpl, const char* sourceName) {
  ClearStatus(status);
  if (sourceName == nullptr || sourceName[0] == '\0') {
    return Fail(status, ZUK_RC_ERROR, ZUK_CFG_NO_SOURCE);
  }
  if (CTABLE == nullptr) return Fail(status, ZUK_RC_ERROR, ZUK_CFG_NO_TABLE);
  // The upper-case copy is the cache key and the stored name; the prefix test and the file open
  // use the name as given.
  const std::string upper = Upper(sourceName);
  const bool fromRegistry =
      std::strncmp(sourceName, ZUK_CFG_SERVER_PREFIX, sizeof ZUK_CFG_SERVER_PREFIX - 1) == 0;

  Target t;
  bool refused = false;
  t.anchor = ObtainAnchor(ZUK_CFGA_SIZE, ZUK_CFGA_BUCKETS, true, &t.anchorCreated, &refused);
  if (refused) return Fail(status, ZUK_RC_ERROR, ZUK_CFG_NO_TABLE);
  if (t.anchor == nullptr) return Fail(status, ZUK_RC_SEVERE, ZUK_CFG_NO_MEMORY, ZUK_FLAGS_CLEARED);
  CFGA* a = t.anchor;
  // The call that makes the anchor builds under the anchor's lock and picks no bucket, so a record
  // it returns is marked as not cached.
  if (t.anchorCreated) t.heldLock = &a->lock;
  if (record == nullptr) {
    if (!t.anchorCreated) {
      LockWord(&a->lock);
      t.heldLock = &a->lock;
    }
    if (a->defaultRecord != nullptr) {
      Release(t);
      return Fail(status, ZUK_RC_ERROR, ZUK_CFG_DEFAULT_FILLED);
    }
    t.toDefaultSlot = true;
  } else if (!t.anchorCreated) {
    LockWord(&a->lock);
    if (a->bucketCount == 0) {  // an anchor without a cache: build without caching
      t.heldLock = &a->lock;
    } else {
      AAQueueHead*& slot = a->bucket[BucketOf(upper.c_str(), a->bucketCount)];
      if (slot == nullptr) {
        StatusBlock ig;
        slot = static_cast<AAQueueHead*>(ASMemAlloc(&ig, sizeof(AAQueueHead)));
        if (slot == nullptr) {
          UnlockWord(&a->lock);
          return Fail(status, ZUK_RC_SEVERE, ZUK_CFG_NO_MEMORY);
        }
        AAInitElement(slot);
        // The new head is locked before the anchor's lock is dropped, so a thread that now finds
        // it waits until this build is queued or given up.
        slot->lock = 1;
        t.bucket = slot;
        UnlockWord(&a->lock);
      } else {
        t.bucket = slot;
        // The anchor's lock is given up before the wait for the bucket, so a long build there does
        // not hold up requests for other buckets. The search comes after the wait and so finds a
        // record that another thread has just built.
        UnlockWord(&a->lock);
        LockWord(&t.bucket->lock);
        // A hit returns the shared record as it was first built; n and tmpl play no part.
        if (ConfigRecord* cached = FindCached(t.bucket, upper)) {
          *record = cached;
          UnlockWord(&t.bucket->lock);
          return 1;
        }
      }
      t.heldLock = &t.bucket->lock;
    }
  }

  InitQueueHeads(a);
  ConfigRecord* r = AllocRecord(ZUK_CFG_RECORD_SIZE(n));
  if (r == nullptr) {
    Release(t);
    if (record != nullptr) *record = nullptr;
    return Fail(status, ZUK_RC_FATAL, ZUK_CFG_NO_MEMORY);
  }
  CopyCut(r->sourceName, sizeof r->sourceName, upper);
  if (fromRegistry) {
    ApplyDefaults(r, Defaults::kServer, tmpl, false);
    SetPublicationArea(r, n);
    ReadServerRegistry(r, sourceName);
  } else {
    ApplyDefaults(r, Defaults::kFile, tmpl, false);
    SetPublicationArea(r, n);
    StatusBlock fst;
    LdFile* file = LDfopen(&fst, sourceName, 0, 0, 0);
    if (file == nullptr) {
      Release(t);
      if (t.anchorCreated) FreeAnchor(a);
      FreeRecord(r);
      if (record != nullptr) *record = nullptr;
      return Fail(status, ZUK_RC_FATAL, ZUK_CFG_NOT_READ);
    }
    if (!ParseFile(status, r, file, ZUK_RC_FATAL)) {
      Release(t);
      FreeRecord(r);
      if (record != nullptr) *record = nullptr;
      return 0;
    }
    MarkFreeEntries(r, n);
  }
  if (t.bucket != nullptr) {
    AAzerElement(&r->links);
    r->notCached = 0;
    LinkLocked(t.bucket, r);
  } else {
    r->notCached = 1;
    if (t.toDefaultSlot) a->defaultRecord = r;
  }
  if (record != nullptr) *record = r;
  Release(t);
  return 1;
}

// Uses neither the anchor nor a lock: the record goes to the caller and into no bucket. The
// caller's variable is set to null before the build, so a later failure leaves it null.
ZUK_API int IVCnfg4(StatusBlock* status, uint32_t n, ConfigRecord** record,
                    const ConfigRecord* tmpl, const char* fileName) {
  ClearStatus(status);
  if (fileName == nullptr || fileName[0] == '\0') {
    return Fail(status, ZUK_RC_ERROR, ZUK_CFG_NO_SOURCE);
  }
  if (CTABLE == nullptr) return Fail(status, ZUK_RC_ERROR, ZUK_CFG_NO_TABLE);
  if (record == nullptr) return Fail(status, ZUK_RC_ERROR, ZUK_CFG_NO_RECORD_VAR);
  *record = nullptr;
  ConfigRecord* r = AllocRecord(ZUK_CFG_RECORD_SIZE(n));
  if (r == nullptr) return Fail(status, ZUK_RC_ERROR, ZUK_CFG_NO_MEMORY);
  ApplyDefaults(r, Defaults::kFile, tmpl, true);
  SetPublicationArea(r, n);
  StatusBlock fst;
  LdFile* file = LDfopen(&fst, fileName, 0, 0, 0);
  if (file == nullptr) {
    FreeRecord(r);
    return Fail(status, ZUK_RC_ERROR, ZUK_CFG_NOT_READ);
  }
  CopyCut(r->sourceName, sizeof r->sourceName, Upper(fileName));
  if (!ParseFile(status, r, file, ZUK_RC_ERROR)) {
    FreeRecord(r);
    return 0;
  }
  MarkFreeEntries(r, n);
  if (tmpl == nullptr) {
    r->notCached = 1;
  } else {
    AAzerElement(&r->links);
    r->notCached = 0;
  }
  *record = r;
  return 1;
}

// The records freed here are the same objects that IVCnfg2 hands out from its cache, so callers
// must have stopped using them before this call.
ZUK_API int TVCnfg2(StatusBlock* status) {
  ClearStatus(status);
  if (CTABLE == nullptr) return Fail(status, ZUK_RC_ERROR, ZUK_CFG_NO_TABLE);
  // Read directly, because ObtainAnchor would create an anchor just to have it freed. An empty
  // slot counts as success.
  auto* a = reinterpret_cast<CFGA*>(__atomic_load_n(AnchorSlot(), __ATOMIC_ACQUIRE));
  if (a == nullptr) return 1;
  StatusBlock ig;
  LockWord(&a->lock);
  const uint64_t capacity =
      a->size > sizeof(CFGA) ? (a->size - sizeof(CFGA)) / sizeof(AAQueueHead*) : 0;
  // Visits no more heads than the recorded size has room for: with space for 8 pointers and a
  // count of 10, it visits 8.
  const uint64_t buckets = a->bucketCount < capacity ? a->bucketCount : capacity;
  for (uint64_t i = 0; i < buckets; ++i) {
    AAQueueHead* head = a->bucket[i];
    if (head == nullptr) continue;
    void* e = nullptr;
    while (AADeQueue(head, &e) == 1) FreeRecord(static_cast<ConfigRecord*>(e));
    ASMemFree(&ig, head);
    a->bucket[i] = nullptr;
  }
  ConfigRecord* def = a->defaultRecord;
  a->defaultRecord = nullptr;
  UnlockWord(&a->lock);
  FreeRecord(def);
  FreeAnchor(a);
  return 1;
}

}  // extern "C"
