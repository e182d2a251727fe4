// The apply module loader: the module of the target's type ("WUQHRBAP" for the hierarchical
// database, "WUQFNKAP" for FENK files) is loaded by name and its sixteen entries resolved by
// name into the caller's vector. A failure leaves the vector empty, never half filled.
#include <cstring>

#include "zuk_exits.h"
#include "zuk_log.h"
#include "zuk_tsk.h"

namespace {

constexpr const char* kEntryNames[ZUK_APPLY_ENTRIES] = {
    "ApplyInit",       "ApplyProc",        "ApplyCommit",         "ApplyTerm",
    "ApplyTAll",       "ApplySubStart",    "ApplyROAdd",          "ApplySubEnd",
    "ApplyRollback",   "ApplyGetBookmark", "ApplySetBookmark",    "ApplyRetDepInfo",
    "ApplyDBMSEvent",  "ApplyQuiesceSub",  "ApplyDeleteBookmark", "ApplyFilterRestart"};

constexpr uint16_t kSeverity = ZUK_RC_SEVERE;
constexpr uint16_t kFlags = 0x9004;

void ClearVector(ApplyExitVector* v) {
  v->module = 0;
  for (void*& e : v->entry) e = nullptr;
}

// The loader's events go to the task's log only when its service traces at severity 12.
#define APPLY_EVENT(status, task, ...)                                                    \
  do {                                                                                    \
    if (ZukTaskGate((task), kSeverity, kFlags))                                           \
      VHSysEvent((status), (task), "VHLDApply", "aavcldam", __LINE__, nullptr, nullptr,   \
                 __VA_ARGS__);                                                            \
  } while (0)

}  // namespace

extern "C" {

ZUK_API const char* ZukApplyEntryName(uint32_t slot) {
  return slot >= 1 && slot <= ZUK_APPLY_ENTRIES ? kEntryNames[slot - 1] : nullptr;
}

ZUK_API int VHLoadApply(StatusBlock* status, TSK* task, ApplyContext* context,
                        ApplyExitVector* vector) {
  ZukStatusClear(status);
  if (vector == nullptr) return 0;
  if (vector->module != 0) return 1;
  const ApplyTargetDefinition* target = context != nullptr ? context->target : nullptr;
  if (target == nullptr) {
    ZukStatusSet(status, kSeverity, kFlags, ZUK_APPLY_UNKNOWN_TARGET, 0, 0);
    ClearVector(vector);
    return 0;
  }
  char name[sizeof target->name + 1];
  memcpy(name, target->name, sizeof target->name);
  name[sizeof target->name] = '\0';

  const char* module = target->targetType == ZUK_APPLY_TARGET_HRB    ? "WUQHRBAP"
                       : target->targetType == ZUK_APPLY_TARGET_FENK ? "WUQFNKAP"
                                                                     : nullptr;
  if (module == nullptr) {
    ZukStatusSet(status, kSeverity, kFlags, ZUK_APPLY_UNKNOWN_TARGET, target->identifier, 0);
    APPLY_EVENT(status, task, "%s", name);
    ClearVector(vector);
    return 0;
  }
  uint64_t handle = 0;
  if (!fpLoadModule(&handle, module)) {
    ZukStatusSet(status, kSeverity, kFlags, ZUK_APPLY_NOT_LOADED, target->identifier, 0);
    APPLY_EVENT(status, task, "%s %s", name, module);
    ClearVector(vector);
    return 0;
  }
  // FENK targets have no filter restart: slot 16 stays null for them.
  uint32_t last = target->targetType == ZUK_APPLY_TARGET_FENK ? ZUK_APPLY_ENTRIES - 1
                                                              : ZUK_APPLY_ENTRIES;
  void* entries[ZUK_APPLY_ENTRIES] = {};
  for (uint32_t slot = 1; slot <= last; ++slot) {
    if (!fpMapEntryPoint(handle, static_cast<uint16_t>(slot), kEntryNames[slot - 1],
                         &entries[slot - 1])) {
      ZukStatusSet(status, kSeverity, kFlags, ZUK_APPLY_NO_ENTRY, target->identifier, slot);
      APPLY_EVENT(status, task, "%s %s %s", name, module, kEntryNames[slot - 1]);
      fpFreeModule(handle);
      ClearVector(vector);
      return 0;
    }
  }
  memcpy(vector->entry, entries, sizeof entries);
  vector->module = handle;
  return 1;
}

}  // extern "C"
