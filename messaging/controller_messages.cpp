// Controller messages of a server program's tasks: a text exchanged with the process's
// controller service (the first class-0 service definition on the configuration anchor's
// list), a one-way administrative notification, and a service-info entry added to a
// configuration record at run time.
#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/config_internal.h"
#include "zuk_cfga.h"
#include "zuk_controller.h"
#include "zuk_log.h"
#include "zuk_msgapi.h"
#include "zuk_servicedef.h"
#include "zuk_task.h"

namespace {

constexpr char kMember[] = "aavcsvc";
constexpr char kLocalPrefix[] = "lcl/";
constexpr uint16_t kEventTextFlags = 0x8801;
constexpr uint16_t kDataTraceFlags = 0xA001;
constexpr uint32_t kNoReason = 0x7FFF;
constexpr uint32_t kFailureLine = 140;
constexpr uint32_t kAnswerLine = 142;
constexpr uint64_t kFreeEntry = ZUK_SIE_FREE;
constexpr char kAdminPart[ZUK_ADMINMSG_LENGTH] = {'A', 'D', 'M', 'I', 'N', 'M', 'S', 'G', '\0'};

// The service name of the controller, or empty when none is defined. The list is walked under
// its own lock, from the head's first element back to the head.
std::string ControllerService() {
  CFGA* anchor = ZukConfigAnchor();
  if (anchor == nullptr) return std::string();
  AAQueueHead* list = &anchor->serviceDefinitions;
  std::string name;
  SpinLock(&list->lock, 1, ZUK_TRIES_FOREVER);
  auto* head = reinterpret_cast<AAQueueElement*>(list);
  uint64_t left = list->count;
  for (AAQueueElement* e = list->first; e != nullptr && e != head && left > 0; e = e->next, --left) {
    const auto* def = reinterpret_cast<const ServiceDefinition*>(e);
    if (def->classNumber == ZUK_CONTROLLER_CLASS) {
      name.assign(def->serviceName, strnlen(def->serviceName, sizeof def->serviceName));
      break;
    }
  }
  SpinLock(&list->lock, 0, 1);
  return name;
}

void OriginOf(const TSK* task, uint32_t origin[4]) {
  GTID g{};
  if (task != nullptr) {
    g = task->gtid;
  } else {
    StatusBlock ig;
    VHCurrentGTID(&ig, &g);
  }
  std::memcpy(origin, &g, 4 * sizeof(uint32_t));
}

// The entries of a record in use that lie inside it.
uint64_t EntriesInside(const ConfigRecord* r) {
  return std::min<uint64_t>(r->entryCount, zuk::config::EntryRoom(r));
}

int Exchange(StatusBlock* status, TSK* task, const char* text) {
  const std::string service = ControllerService();
  if (service.empty()) return 0;
  const std::string target = kLocalPrefix + service;

  char buffer[ZUK_CONTROLLER_BUFFER] = {};
  if (text != nullptr) std::memcpy(buffer, text, strnlen(text, ZUK_CONTROLLER_BUFFER - 1));
  const ServiceDefinition* def = task != nullptr ? task->serviceDef : nullptr;
  const uint32_t waitMs = def != nullptr ? def->waitTimeMs : ZUK_CONTROLLER_DEFAULT_WAIT_MS;
  uint32_t origin[4];
  OriginOf(task, origin);
  uint64_t length = ZUK_CONTROLLER_BUFFER;
  uint64_t receiveWord = 0;
  const int rc = VMTransact(status, &length, buffer, target.c_str(), origin[0], origin[1],
                            origin[2], origin[3], &waitMs, receiveWord);
  if (def == nullptr) return rc;  // no service trace level to record against

  if (status->usGenRC != 0 && def->traceLevel <= status->usGenRC) {
    status->usFlags = kEventTextFlags;
    VHSysEvent(status, task, "VHSndControllerMessage", kMember, kFailureLine, nullptr, nullptr,
               nullptr);
  }
  if (def->traceLevel <= ZUK_RC_INFO) {
    // The answer is outside text: it goes as data, never as a format.
    StatusBlock info;
    ZukStatusSet(&info, ZUK_RC_INFO, kDataTraceFlags, kNoReason, 0, 0);
    VHSysEvent(&info, task, "VHSndControllerMessage", kMember, kAnswerLine, nullptr, nullptr,
               buffer, static_cast<uint32_t>(strnlen(buffer, sizeof buffer)));
  }
  return rc;
}

}  // namespace

extern "C" {

ZUK_API int VHAddSIE(StatusBlock* status, ConfigRecord* record, const SIE* entry) {
  (void)status;
  if (record == nullptr || entry == nullptr) return 0;
  int added = 0;
  SpinLock(&record->lock, 1, ZUK_TRIES_FOREVER);
  const uint64_t n = EntriesInside(record);
  for (uint64_t i = 0; i < n; ++i) {
    SIE* slot = &record->entry[i].sie;
    if (slot->number1 == kFreeEntry && slot->number2 == 0) {
      std::memcpy(slot, entry, sizeof(SIE));
      added = 1;
      break;
    }
  }
  SpinLock(&record->lock, 0, 1);
  return added;
}

ZUK_API int VHSndControllerMessage(StatusBlock* status, struct TSK* task, const char* text) {
  StatusBlock local;
  if (status == nullptr) status = &local;
  try {
    return Exchange(status, task, text);
  } catch (...) {
    return 0;
  }
}

ZUK_API int VHSndCSMessage(StatusBlock* status, uint64_t unused, const char* target,
                           struct TSK* task, const void* data, uint64_t length) {
  (void)unused;
  StatusBlock local;
  if (status == nullptr) status = &local;
  try {
    // A target too long for a service address is refused by the registration, never cut.
    uint32_t origin[4];
    OriginOf(task, origin);
    const std::string sender =
        task != nullptr ? std::string(task->serviceName, strnlen(task->serviceName, sizeof task->serviceName))
                        : std::string();
    uint64_t part2Length = sizeof kAdminPart;
    uint64_t part1Length = data != nullptr ? length : 0;
    VMNotify(status, &part2Length, kAdminPart, &part1Length, data, target,
             task != nullptr ? sender.c_str() : nullptr, 0, origin[0], origin[1], origin[2],
             origin[3]);
  } catch (...) {
  }
  return 1;
}

}  // extern "C"
