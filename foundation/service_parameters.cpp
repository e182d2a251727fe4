// Service definitions of a server program: finding one on the configuration anchor's list,
// the service parameters kept behind it (key, value texts in order, version stamp) and the
// task-level log gate that subsystems 5 and 6 test before their events and traces.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "zuk_cfga.h"
#include "zuk_log.h"
#include "zuk_platform.h"
#include "zuk_servicedef.h"
#include "zuk_tsk.h"

namespace {

// Cuts the text to size - 1 bytes and zeroes the rest of the field, so that fields can be compared
// whole; size must be at least 1.
void CopyCut(char* out, size_t size, const char* text) {
  size_t n = strnlen(text, size - 1);
  memcpy(out, text, n);
  memset(out + n, 0, size - n);
}

// The wanted key is cut and padded as the stored one was, so a key too long for the field still
// finds its parameter, and two keys that differ only past the cut are the same parameter.
bool KeyMatches(const ServiceParameter* p, const char* key) {
  char want[ZUK_SERVICE_PARAMETER_KEY];
  CopyCut(want, sizeof want, key);
  return memcmp(p->key, want, sizeof want) == 0;
}

void FreeValues(ServiceParameterValue* v) {
  while (v != nullptr) {
    ServiceParameterValue* next = v->next;
    free(v);
    v = next;
  }
}

uint64_t g_stampCounter = 0;  // changed under the definition's lock only

uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

extern "C" {

// The lock does not nest: a thread that holds it and calls ZukFindServiceParameter or
// ZukSetServiceParameter waits forever on itself.
ZUK_API void ZukLockServiceParameters(ServiceDefinition* def) {
  if (def != nullptr) SpinLock(&def->parameterLock, 1, ZUK_TRIES_FOREVER);
}

ZUK_API void ZukUnlockServiceParameters(ServiceDefinition* def) {
  if (def != nullptr) SpinLock(&def->parameterLock, 0, 1);
}

// The first element whose taskName starts with the prefix wins: "AB" finds "ABC" when that comes
// before "AB" on the list, and an empty prefix finds the first element.
ZUK_API ServiceDefinition* ZukFindServiceDefinition(const char* prefix) {
  CFGA* anchor = ZukConfigAnchor();
  if (anchor == nullptr || prefix == nullptr) return nullptr;
  size_t n = strnlen(prefix, sizeof(((ServiceDefinition*)nullptr)->taskName));
  AAQueueHead* head = &anchor->serviceDefinitions;
  SpinLock(&head->lock, 1, ZUK_TRIES_FOREVER);
  ServiceDefinition* found = nullptr;
  // An empty list is a zeroed head or one whose first element is the head itself.
  for (AAQueueElement* e = head->first; e != nullptr && e != (AAQueueElement*)head;
       e = e->next) {
    auto* def = reinterpret_cast<ServiceDefinition*>(e);
    if (strncmp(def->taskName, prefix, n) == 0) {
      found = def;
      break;
    }
  }
  SpinLock(&head->lock, 0, 1);
  return found;
}

// A later set keeps the returned parameter and replaces only its value chain, freeing the old one,
// so values are to be read under ZukLockServiceParameters.
ZUK_API ServiceParameter* ZukFindServiceParameter(ServiceDefinition* def, const char* key) {
  if (def == nullptr || key == nullptr) return nullptr;
  ZukLockServiceParameters(def);
  ServiceParameter* p = def->parameterList;
  while (p != nullptr && !KeyMatches(p, key)) p = p->next;
  ZukUnlockServiceParameters(def);
  return p;
}

ZUK_API int ZukSetServiceParameter(ServiceDefinition* def, const char* key,
                                   const char* const* values, uint32_t count) {
  if (def == nullptr || key == nullptr || key[0] == '\0') return 0;
  if (count > 0 && values == nullptr) return 0;
  // Build the new value chain first, so that a failure leaves the parameter as it was.
  ServiceParameterValue* first = nullptr;
  ServiceParameterValue** tail = &first;
  for (uint32_t i = 0; i < count; ++i) {
    if (values[i] == nullptr) {
      FreeValues(first);
      return 0;
    }
    auto* v = static_cast<ServiceParameterValue*>(calloc(1, sizeof(ServiceParameterValue)));
    if (v == nullptr) {
      FreeValues(first);
      return 0;
    }
    CopyCut(v->text, sizeof v->text, values[i]);
    *tail = v;
    tail = &v->next;
  }
  // Allocated before the lock is taken, although only a new key needs it: past this point nothing
  // can fail.
  auto* fresh = static_cast<ServiceParameter*>(calloc(1, sizeof(ServiceParameter)));
  if (fresh == nullptr) {
    FreeValues(first);
    return 0;
  }
  ZukLockServiceParameters(def);
  ServiceParameter* p = def->parameterList;
  while (p != nullptr && !KeyMatches(p, key)) p = p->next;
  if (p == nullptr) {
    p = fresh;
    fresh = nullptr;
    CopyCut(p->key, sizeof p->key, key);
    p->next = def->parameterList;
    def->parameterList = p;
  }
  ServiceParameterValue* old = p->values;
  p->values = first;
  p->count = count;
  // The counter serves all definitions while the lock covers just one, hence the atomic add.
  uint64_t stamp = __atomic_add_fetch(&g_stampCounter, 1, __ATOMIC_RELAXED);
  // The time goes in before the number: a reader that acquires the new stamp[0] also sees a time
  // at least as new in stamp[1].
  __atomic_store_n(&p->stamp[1], MonotonicMs(), __ATOMIC_RELEASE);
  __atomic_store_n(&p->stamp[0], stamp, __ATOMIC_RELEASE);
  ZukUnlockServiceParameters(def);
  // Neither pointer is reachable from the list any more; fresh is null when it was linked as the
  // new parameter, and free ignores that.
  FreeValues(old);
  free(fresh);
  return 1;
}

ZUK_API void ZukFreeServiceParameters(ServiceDefinition* def) {
  if (def == nullptr) return;
  ZukLockServiceParameters(def);
  ServiceParameter* p = def->parameterList;
  def->parameterList = nullptr;
  ZukUnlockServiceParameters(def);
  while (p != nullptr) {
    ServiceParameter* next = p->next;
    FreeValues(p->values);
    free(p);
    p = next;
  }
}

ZUK_API int ZukTaskGate(const TSK* task, uint16_t severity, uint16_t flags) {
  if (task == nullptr || task->serviceDef == nullptr) return 0;
  // With a traceLevel of 4, severity 4 passes and 3 does not, and it passes only if flags and
  // usTraceFilter share a bit.
  return severity >= task->serviceDef->traceLevel && (flags & usTraceFilter) != 0;
}

}  // extern "C"
