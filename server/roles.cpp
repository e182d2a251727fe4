// Roles of the installation and of the running server. Each service definition maps to one
// service bit through the task-name table; the collected bits, completed by the
// change-data-only bit or the apply service's option bits, give the role bits of the rule
// table. The change-data-only decision is taken once and kept for the life of the process.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "zuk_cfga.h"
#include "zuk_platform.h"
#include "zuk_roles.h"
#include "zuk_servicedef.h"
#include "zuk_tsa.h"
#include "zuk_tsk.h"

namespace {

// ServiceBit takes the first row that fits, so the order counts: rows with a class prefix must
// stand before the plain row of the same task prefix. A ZUKQP task of class QPLD gets
// ZUK_SVC_QP_QPLD, and one of another class falls through to ZUK_SVC_QP. WUQLRS has no plain row,
// so with another class it gives 0.
constexpr RoleServiceRow kServiceRows[] = {
    {ZUK_SVC_QP_QPLD, "ZUKQP", "QPLD"},   {ZUK_SVC_LRS_LRSI, "WUQLRS", "LRSI"},
    {ZUK_SVC_LRS_LRSV, "WUQLRS", "LRSV"}, {ZUK_SVC_WYR, "ZUKWYR", nullptr},
    {ZUK_SVC_INIT, "ZUKINIT", nullptr},   {ZUK_SVC_LOG, "ZUKLOGT", nullptr},
    {ZUK_SVC_LOG, "ZUKLOG", nullptr},     {ZUK_SVC_OPER, "ZUKOPER", nullptr},
    {ZUK_SVC_QP, "ZUKQP", nullptr},       {ZUK_SVC_FNKS, "ZUKFNKS", nullptr},
    {ZUK_SVC_APPLY, "WUQAPLY", nullptr},  {ZUK_SVC_CAPTURE, "WUQCAP", nullptr},
    {ZUK_SVC_MAA, "WUQMAA", nullptr},     {ZUK_SVC_PAA, "WUQPAA", nullptr},
    {ZUK_SVC_WRTR, "WUQWRTR", nullptr},   {ZUK_SVC_DSP, "WUQDSP", nullptr},
};

// Each rule names a role bit, the service bits that must all be present and those that must all be
// absent. The last two rules ask for nothing, so RoleBits grants them for any mask other than 0.
constexpr RoleRule kRoleRules[] = {
    {0x01, 0x51C40000u, ZUK_SVC_CDC_ONLY}, {0x10, 0x51C20000u, ZUK_SVC_CDC_ONLY},
    {0x02, 0x52C02000u, ZUK_SVC_CDC_ONLY}, {0x20, 0x52C08000u, ZUK_SVC_CDC_ONLY},
    {0x04, 0xD9CC0000u, 0},                {0x40, 0x59CA0000u, 0},
    {0x08, 0, 0},                          {0x80, 0, 0},
};

// -1 undecided, then 0 or 1 for the life of the process.
std::atomic<int> g_cdcOnly{-1};

// The field may fill its array without a terminator. The n <= N test keeps the comparison inside
// it.
template <size_t N>
bool BeginsWith(const char (&field)[N], const char* prefix) {
  size_t n = strlen(prefix);
  return n <= N && strncmp(field, prefix, n) == 0;
}

// The whole field must match, not just its start; strnlen copes with a field that has no
// terminator.
template <size_t N>
bool Equals(const char (&field)[N], const char* name) {
  size_t n = strnlen(field, N);
  return strlen(name) == n && memcmp(field, name, n) == 0;
}

uint32_t ServiceBit(const ServiceDefinition* def) {
  if (def == nullptr || def->taskName[0] == '\0') return 0;
  for (const RoleServiceRow& row : kServiceRows) {
    if (!BeginsWith(def->taskName, row.taskPrefix)) continue;
    if (row.classPrefix == nullptr) return row.serviceBit;
    // A class that does not fit does not end the search; later rows with the same task prefix
    // still get their turn.
    if (def->serviceClass[0] != '\0' && BeginsWith(def->serviceClass, row.classPrefix))
      return row.serviceBit;
  }
  return 0;
}

// Collects the service bits of a walk. If several apply definitions turn up, the last one is kept,
// and Complete reads its option bytes.
struct Mask {
  uint32_t bits = 0;
  const ServiceDefinition* apply = nullptr;
  void Add(const ServiceDefinition* def) {
    uint32_t bit = ServiceBit(def);
    bits |= bit;
    if (bit == ZUK_SVC_APPLY) apply = def;
  }
};

// The tests run from strongest to weakest: an apply service in the mask settles it as 0, then
// CDC_ONLY decides if it is set at all, and only then is the module looked for. A CDC_ONLY value
// that does not start with 1, T or t, even an empty one, means 0.
int DecideCdcOnly(uint32_t mask) {
  if (mask & ZUK_SVC_APPLY) return 0;
  if (const char* env = getenv("CDC_ONLY")) {
    return env[0] == '1' || env[0] == 'T' || env[0] == 't' ? 1 : 0;
  }
  uint64_t module = 0;
  // The module is loaded just to learn whether it can be, and is released at once.
  if (fpLoadModule(&module, "WUQAPLY")) {
    fpFreeModule(module);
    return 0;
  }
  return 1;
}

uint32_t Complete(Mask m) {
  int decided = g_cdcOnly.load();
  if (decided < 0) {
    int mine = DecideCdcOnly(m.bits);
    int expected = -1;
    // Two threads may both find the value undecided. The first to store wins; for the other, the
    // failed exchange puts the stored value into expected, so both go on with the same answer.
    decided = g_cdcOnly.compare_exchange_strong(expected, mine) ? mine : expected;
  }
  // In change-data-only mode the apply option bits are not added, even if the mask holds an apply
  // service.
  if (decided == 1) return m.bits | ZUK_SVC_CDC_ONLY;
  if ((m.bits & ZUK_SVC_APPLY) && m.apply != nullptr) {
    if (m.apply->applyOptions[0] != 0) m.bits |= ZUK_SVC_APPLY_OPTION1;
    if (m.apply->applyOptions[1] != 0) m.bits |= ZUK_SVC_APPLY_OPTION2;
  }
  return m.bits;
}

uint32_t RoleBits(uint32_t mask) {
  // Without this test an empty mask would still satisfy the two rules that require nothing and
  // give 0x88.
  if (mask == 0) return 0;
  uint32_t roles = 0;
  for (const RoleRule& r : kRoleRules) {
    if ((mask & r.required) == r.required && (mask & r.forbidden) == 0) roles |= r.role;
  }
  return roles;
}

void Lock(uint64_t* word) { SpinLock(word, 1, ZUK_TRIES_FOREVER); }
void Unlock(uint64_t* word) { SpinLock(word, 0, 1); }

// Walks the configuration's definitions under the anchor's lock; false without an anchor.
template <typename F>
bool WalkInstalled(F&& visit) {
  CFGA* anchor = ZukConfigAnchor();
  if (anchor == nullptr) return false;
  Lock(&anchor->lock);
  AAQueueHead* head = &anchor->serviceDefinitions;
  // The queue is circular: the last element points back to the head, which is not a definition and
  // must not be visited. A true result from visit ends the walk early, and the lock is still
  // released below.
  for (AAQueueElement* e = head->first; e != nullptr && e != reinterpret_cast<AAQueueElement*>(head);
       e = e->next) {
    if (visit(reinterpret_cast<const ServiceDefinition*>(e))) break;
  }
  Unlock(&anchor->lock);
  return true;
}

// Walks the active tasks' definitions under the task queue's lock: at most the queue's
// count, ending at the first element whose use count is 0.
template <typename F>
bool WalkActive(F&& visit) {
  auto* anchor = static_cast<TSA*>(ZukCvtSlot(CVT_SLOT_TASK_ANCHOR));
  // An anchor without users is treated like no anchor at all.
  if (anchor == nullptr || anchor->users == 0) return false;
  AAQueueHead* head = &anchor->queue;
  Lock(&head->lock);
  uint64_t left = head->count;
  for (AAQueueElement* e = head->first;
       left > 0 && e != nullptr && e != reinterpret_cast<AAQueueElement*>(head); e = e->next, --left) {
    const TSK* task = reinterpret_cast<const TSK*>(e);
    if (task->usage == 0) break;
    // A task's definition may be null here; both visitors in use, ServiceBit through Add and the
    // name match, test for that.
    if (visit(task->serviceDef)) break;
  }
  Unlock(&head->lock);
  return true;
}

void Reset(StatusBlock* status) { ZukStatusClear(status); }

}  // namespace

extern "C" {

// The visitor returns false each time so that the walk covers every definition. Without an anchor
// the result is 0 and the change-data-only decision is left open for a later call.
ZUK_API uint32_t RolesGetInstalled(StatusBlock* status) {
  Reset(status);
  Mask m;
  if (!WalkInstalled([&](const ServiceDefinition* d) {
        m.Add(d);
        return false;
      }))
    return 0;
  return RoleBits(Complete(m));
}

// Works like RolesGetInstalled, but on the running tasks. Both share the one change-data-only
// decision, so the mask of whichever call gets there first settles it for the other.
ZUK_API uint32_t RolesGetActive(StatusBlock* status, void* unused) {
  (void)unused;
  Reset(status);
  Mask m;
  if (!WalkActive([&](const ServiceDefinition* d) {
        m.Add(d);
        return false;
      }))
    return 0;
  return RoleBits(Complete(m));
}

// The name may be a task name or a service class. The walk's own result is not used: without an
// anchor nothing is found and the answer is 0.
ZUK_API int RolesIsServiceInstalled(StatusBlock* status, const char* name, uint16_t active) {
  Reset(status);
  if (name == nullptr) return 0;
  bool found = false;
  auto match = [&](const ServiceDefinition* d) {
    if (d != nullptr && (Equals(d->taskName, name) || Equals(d->serviceClass, name))) found = true;
    // Returning found stops the walk at the first match.
    return found;
  };
  if (active != 0) {
    WalkActive(match);
  } else {
    WalkInstalled(match);
  }
  return found ? 1 : 0;
}

}  // extern "C"
