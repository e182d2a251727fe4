// The change-data anchor: created once per process on first use and published in control-table
// slot 46; its capability table; the two identifier maps; and the registration and opening of
// a transport connection for the protocol.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cdc/link/cdc_internal.h"
#include "zuk_cvt.h"
#include "zuk_platform.h"
#include "zuk_transport.h"
#include "zuk_tsk.h"

// ComputerName walks this list directly; it ends with a null entry.
extern char** environ;

namespace {

using namespace zuk::cdc;

// No anchor can have address 1, so the slot tells three cases apart: 0 is empty, 1 is being built,
// any other value is the anchor's address.
constexpr uint64_t kClaimed = 1;  // the slot's marker while one caller builds the anchor

// Build clears both maps before the anchor is published. Afterwards each is changed under the lock
// of its own block table, since VNAllocId takes no lock itself.
CdcIdMap g_linkIds;
CdcIdMap g_convIds;

// Dereferences CTABLE, so VNGetAnchor tests that for null first.
uint64_t* AnchorSlot() { return &CTABLE->slot[CVT_SLOT_CDC_ANCHOR]; }

// The anchor was zeroed before, so a missing variable leaves the name empty. A value that fills
// the whole field has no terminating zero, and readers must bound it by the field's size.
void ComputerName(CdcAnchor* a) {
  static const char kKey[] = "COMPUTERNAME=";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, kKey, sizeof kKey - 1) == 0) {
      const char* v = *e + sizeof kKey - 1;
      std::memcpy(a->computerName, v, strnlen(v, sizeof a->computerName));
      return;
    }
  }
}

// The capture service's definition: the task's own when its class begins with "CAP", else the
// configuration's first "WUQCAP..." task.
ServiceDefinition* CaptureDefinition(TSK* task) {
  if (task != nullptr && task->serviceDef != nullptr &&
      std::strncmp(task->serviceDef->serviceClass, "CAP", 3) == 0)
    return task->serviceDef;
  return ZukFindServiceDefinition("WUQCAP");
}

// Only the name's pointer is kept, so it must outlive the anchor, as the static table's strings
// do. The value is copied and cut to the field's size.
void SetValue(CdcCapability* c, const char* name, const char* value) {
  c->name = name;
  std::snprintf(c->value, sizeof c->value, "%s", value);
}

void FillCapabilities(CdcAnchor* a, TSK* task) {
  static const char* const kNames[] = {
      "DESCRIBE.TYPEFAMILY",     "LIMIT.BOOKMARK",         "LIMIT.COLUMNNAME",
      "LIMIT.HEARTBEATTMO",      "LIMIT.TABLENAME",        "LIMIT.TABLEPATHNAME",
      "OPTION.DATETIMETZ",       "OPTION.FRAGMENTEDMESSAGES", "OPTION.HEARTBEAT",
      "OPTION.SHUTDOWNSYNC",     "UPDATE.BCDATE",          "UPDATE.COMMITMENT",
      "OPTION.JMS_DESTINATIONS", "UPDATE.DIFFREFRESH",     "OPTION.RANGE_REFRESH",
      "OPTION.SHUTDOWNINFO",     "OPTION.MBCS_AUTOMAPPING", "OPTION.TIMEZONE"};
  static const char* const kValues[] = {"VANTREL", "90", "30", "", "18", "26", "N", "Y", "",
                                        "Y",       "N",  "2",  "Y", "Y", "Y", "N", "N", ""};
  // Names and values are paired by index, so an entry added to one list needs its partner at the
  // same place in the other. Entries 3, 8 and 17 are left empty here and filled below from the
  // capture parameters.
  static_assert(sizeof kNames / sizeof kNames[0] == 18 && sizeof kValues / sizeof kValues[0] == 18);
  for (size_t i = 0; i < 18; ++i) SetValue(&a->capability[i], kNames[i], kValues[i]);
  ServiceDefinition* def = CaptureDefinition(task);
  // Without a capture service the heartbeat entries get fixed values and the time zone stays
  // empty.
  if (def == nullptr) {
    SetValue(&a->capability[3], kNames[3], "900");
    SetValue(&a->capability[8], kNames[8], "Y");
    return;
  }
  // The parameters are copied out under their lock, and the formatting is done after it is
  // released.
  ZukLockServiceParameters(def);
  const CaptureParameters* p = ZukCaptureParameters(def);
  const uint32_t heartbeat = p->heartbeatMs;
  char zone[sizeof p->timeZone];
  const size_t n = strnlen(p->timeZone, 80);
  std::memcpy(zone, p->timeZone, n);
  zone[n] = '\0';
  ZukUnlockServiceParameters(def);
  // The parameter is in milliseconds and the capability in whole seconds: 30000 gives "30" and
  // "Y", while 0 gives "0" and "N".
  std::snprintf(a->capability[3].value, CDC_CAPABILITY_VALUE, "%" PRIu32, heartbeat / 1000u);
  SetValue(&a->capability[8], kNames[8], heartbeat == 0 ? "N" : "Y");
  SetValue(&a->capability[17], kNames[17], zone);
}

// Builds the anchor; null (status set) when it cannot be allocated.
CdcAnchor* Build(StatusBlock* st, TSK* task) {
  // Runs while the slot holds kClaimed. Nothing called from here may call VNGetAnchor, or this
  // thread would wait for its own claim to end.
  auto* a = static_cast<CdcAnchor*>(ASMemAlloc(st, sizeof(CdcAnchor)));
  if (a == nullptr) return nullptr;
  std::memset(a, 0, sizeof *a);
  std::memcpy(a->eyeCatcher, "CDCCOMMS", 8);
  a->pool = reinterpret_cast<PoolHeader*>(CTABLE->slot[CVT_SLOT_CONTROL_POOL]);
  ComputerName(a);
  // A host name that cannot be read leaves the field empty and is traced; the anchor is still
  // built. errno is saved before the trace, which could change it.
  if (gethostname(a->hostName, sizeof a->hostName) != 0) {
    a->hostName[0] = '\0';
    const int err = errno;
    CDC_TRACE(task, ZUK_RC_WARNING, kSpcHostName, "%i", err);
  }
  // gethostname need not terminate a name it had to cut.
  a->hostName[sizeof a->hostName - 1] = '\0';
  if (ServiceDefinition* cntl = ZukFindServiceDefinition("ZUKCNTL"))
    a->controllerParameters = cntl->parameters;
  a->level = CDC_LEVEL_WORD;
  std::memset(&g_linkIds, 0, sizeof g_linkIds);
  std::memset(&g_convIds, 0, sizeof g_convIds);
  FillCapabilities(a, task);
  return a;
}

}  // namespace

namespace zuk::cdc {
CdcIdMap* LinkIdMap() { return &g_linkIds; }
CdcIdMap* ConvIdMap() { return &g_convIds; }
}  // namespace zuk::cdc

extern "C" {

// Callers may pass a null status. Apart from a missing control table, the result is null only when
// this caller was the builder and the allocation failed.
ZUK_API CdcAnchor* VNGetAnchor(StatusBlock* status, TSK* task) {
  StatusBlock ignored;
  StatusBlock* st = status != nullptr ? status : &ignored;
  if (CTABLE == nullptr) {
    ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcNoTable, 0, 0);
    CDC_REPORT(st, task, nullptr);
    return nullptr;
  }
  uint64_t* slot = AnchorSlot();
  for (;;) {
    uint64_t seen = 0;
    // The exchange from 0 to kClaimed lets exactly one caller through to Build; the others learn
    // from the value seen whether to wait or to return.
    if (__atomic_compare_exchange_n(slot, &seen, kClaimed, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
      break;  // this caller builds it
    if (seen != kClaimed) return reinterpret_cast<CdcAnchor*>(seen);
    // Another caller is building it: wait, holding nothing, until it is published or the
    // builder gave up (the slot is empty again and this caller tries to build it).
    while ((seen = __atomic_load_n(slot, __ATOMIC_ACQUIRE)) == kClaimed) sched_yield();
    if (seen != 0) return reinterpret_cast<CdcAnchor*>(seen);
  }
  CdcAnchor* a = Build(st, task);
  if (a == nullptr) {
    // Emptying the slot releases the waiting callers, and one of them tries the build next.
    __atomic_store_n(slot, 0, __ATOMIC_RELEASE);
    CDC_REPORT(st, task, nullptr);
    return nullptr;
  }
  // The release store pairs with the acquire loads above, so whoever reads the address also sees
  // the anchor's fields filled in.
  __atomic_store_n(slot, reinterpret_cast<uint64_t>(a), __ATOMIC_RELEASE);
  return a;
}

// Searches from just after the last identifier given, so a number is not reused at once. Results
// lie between 1 and 65533. When all are taken the identifier is 0 and the result is 1004, which is
// also nonzero.
int VNAllocId(CdcIdMap* map, uint32_t* id) {
  if (map == nullptr || id == nullptr) return 0;
  uint32_t candidate = map->last;
  for (uint32_t step = 0; step < 65536u; ++step) {
    ++candidate;
    if (candidate >= 65536u) candidate = 1;
    if (candidate == 65534u || candidate == 65535u) continue;
    uint8_t& byte = map->bits[candidate / 8];
    // One bit per identifier: 10 is bit 2 of byte 1.
    const uint8_t bit = static_cast<uint8_t>(1u << (candidate % 8));
    if ((byte & bit) == 0) {
      byte |= bit;
      map->last = candidate;
      *id = candidate;
      return 1;
    }
  }
  *id = 0;
  return 1004;
}

// Registers the service only if the caller has none yet, so a second session can be opened under
// the handle that the first call stored.
int VNConnOpen(StatusBlock* status, TSK* task, const char* address, uint64_t* service,
               uint64_t* session, uint16_t mode, uint16_t option) {
  // With the 0x2 bit added below, mode 1 gives 0x1013 for option 0 and 0x13 for other options; the
  // remaining modes give 0x1003.
  uint64_t options = mode == 1 ? (option == 0 ? 0x1011u : 0x11u) : 0x1001u;
  options |= 0x2u;
  if (*service == CDC_NO_HANDLE) {
    char client[64] = "CTABLE";
    // The session room of the registration: the task's session count, at least one link's.
    uint64_t sessions = task != nullptr && task->sessionCount > 0 ? task->sessionCount : 16;
    int ok = VCReg(status, service, address, &options, &sessions, client);
    // A refused registration is tried once more without the 0x2 bit, except in mode 0. The reduced
    // options then also apply to the open below.
    if (!ok && mode != 0) {
      options &= ~0x2ull;
      ok = VCReg(status, service, address, &options, &sessions, client);
    }
    if (!ok) {
      *service = CDC_NO_HANDLE;
      CDC_REPORT(status, task, "VCReg of apply target: %s failed!", address);
      return 0;
    }
  }
  uint64_t size = 65536;
  // A failed open does not deregister the service; the handle stays with the caller, who has to
  // release it.
  const int rc = VCOpen(status, service, session, address, &size, &options);
  if (!rc) CDC_REPORT(status, task, "Open failed\n%s", address);
  return rc;
}

int VNConnClose(StatusBlock* status, TSK* task, uint64_t* session, uint64_t* service) {
  CdcAnchor* a = VNGetAnchor(status, task);
  if (a == nullptr || a->pool == nullptr) return 0;
  // Only 0 is taken as already closed. CDC_NO_HANDLE is not tested here, so callers filter it out
  // first, as CloseDirection does.
  if (session == nullptr || *session == 0) return 1;
  return VCClose(status, service, session);
}

}  // extern "C"
