// VHSysEvent: an event of a task, sent to the log task on the process's log connection by one
// of three routes chosen by the status flags: a text event ("LOGM", the format's text), a
// binary event and a parameter event (both "EVTM" records, with the caller's bytes or with the
// parameter texts of the format's conversions).
#include <cstdarg>
#include <cstring>
#include <string>

#include "foundation/log_internal.h"
#include "zuk_log.h"
#include "zuk_task.h"

namespace {

using zuk::OutRecord;
using zuk::SendResult;

constexpr int16_t kParmAreaSize = 1024;
constexpr uint16_t kTextEvent = 0x0800;
constexpr uint16_t kBinaryEvent = 0x2000;
constexpr char kTextEye[4] = {'L', 'O', 'G', 'M'};
constexpr char kEventEye[4] = {'E', 'V', 'T', 'M'};

struct EventCall {
  StatusBlock* status;
  TSK* task;
  const char* function;
  const char* file;
  uint32_t line;
  const char* eventId;
  const void* sendOpts;
  GTID gtid;
};

// The lowest severity that the task's service records as an event; none without a service
// definition.
uint32_t MinimumSeverity(const TSK* task) {
  return task != nullptr && task->serviceDef != nullptr ? task->serviceDef->traceLevel : 0;
}

// An "EVTM" record of the data (capped); 1 when delivered, or when it is not to be sent.
int SendEventRecord(const EventCall& c, uint32_t parmCount, uint64_t length, const void* data,
                    uint32_t form) {
  if (c.gtid.node == 0) return 1;
  if (data == nullptr) length = 0;
  const uint64_t cap = zuk::LogDataCap(c.status->usFlags);
  if (length > cap) length = cap;
  if (zuk::LogConnectionAbsent(&hInitPH)) {
    zuk::LogFallbackNow(*c.status, c.gtid, c.function, c.line, c.file,
                        static_cast<const char*>(data), length);
    return 0;
  }
  OutRecord r;
  if (!r.Allocate(length + zuk::kEventRecordSlack)) {
    zuk::LogFallbackShort(*c.status, c.gtid, c.function, c.line, c.file, nullptr, false);
    return 0;
  }
  r.Fill(*c.status, c.gtid, c.function, c.file, c.line);
  r.SetEvent(kEventEye, c.eventId, c.sendOpts, parmCount);
  r.header()->dataForm = form != 0 ? form : ZUK_LOGM_FORM_BINARY;
  r.header()->dataLength = static_cast<uint32_t>(length);
  if (length > 0) std::memcpy(r.data(), data, length);
  switch (r.Send(&hInitPH, &hLogPH)) {
    case SendResult::kDelivered:
    case SendResult::kEncodeFailed:
      return 1;
    case SendResult::kNotDelivered:
      break;
  }
  // The record area is zeroed behind the data, so the line's text ends inside it.
  zuk::LogFallbackRecord(*r.header(), reinterpret_cast<const char*>(r.data()));
  return 0;
}

// The text of a text event into room bytes (more than its length): a format without '%'
// copied, any other formatted.
void PutEventText(char* out, size_t room, bool plain, const char* format, uint64_t length,
                  va_list ap) {
  if (plain) {
    if (length > 0) std::memcpy(out, format, length);
  } else {
    std::vsnprintf(out, room, format, ap);
  }
}

// A "LOGM" record of the formatted text.
int TextEvent(const EventCall& c, const char* format, va_list ap) {
  if (c.status->usGenRC < MinimumSeverity(c.task)) return 1;
  const int32_t conversions = zuk::CountEventConversions(format);
  if (conversions < 0) return 0;
  const bool plain = format == nullptr || std::strchr(format, '%') == nullptr;
  uint64_t length = 0;
  if (plain) {
    length = format != nullptr ? std::strlen(format) : 0;
  } else {
    va_list measure;
    va_copy(measure, ap);
    const int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0) return 0;
    length = static_cast<uint64_t>(n);
  }
  if (c.gtid.node == 0) return 1;
  if (zuk::LogConnectionAbsent(&hInitPH)) {
    std::string line(length + 1, '\0');
    PutEventText(line.data(), line.size(), plain, format, length, ap);
    zuk::LogFallbackNow(*c.status, c.gtid, c.function, c.line, c.file, line.c_str(), length);
    return 1;
  }
  OutRecord r;
  if (!r.Allocate(length + zuk::kEventRecordSlack)) {
    zuk::LogFallbackShort(*c.status, c.gtid, c.function, c.line, c.file, format, true);
    return 0;
  }
  r.Fill(*c.status, c.gtid, c.function, c.file, c.line);
  r.SetEvent(kTextEye, c.eventId, c.sendOpts, static_cast<uint32_t>(conversions));
  r.header()->dataForm = ZUK_LOGM_FORM_TEXT;
  char* text = reinterpret_cast<char*>(r.data());
  PutEventText(text, r.dataRoom(), plain, format, length, ap);
  r.header()->dataLength = static_cast<uint32_t>(length);
  if (r.Send(&hInitPH, &hLogPH) != SendResult::kDelivered) zuk::LogFallbackRecord(*r.header(), text);
  return 1;
}

int Event(EventCall& c, const char* format, va_list ap) {
  if (!zuk::LogPrologue(c.status, c.task, c.function, c.file, c.line)) return 1;
  const uint16_t flags = c.status->usFlags;
  char parms[kParmAreaSize];
  uint16_t used = 0;
  if ((flags & (kBinaryEvent | kTextEvent)) == 0 && format != nullptr && *format != '\0') {
    va_list collect;
    va_copy(collect, ap);
    const int32_t rc = zuk::CollectEventParms(&used, parms, kParmAreaSize, format, &collect);
    va_end(collect);
    if (rc < 0) return 0;
  }
  if ((flags & kTextEvent) != 0 && (flags & 1u) != 0) return TextEvent(c, format, ap);
  if ((flags & kBinaryEvent) != 0 && (flags & 3u) != 0) {
    if (c.status->usGenRC < MinimumSeverity(c.task)) return 1;
    if ((usTraceFilter & flags) == 0) return 0;
    // The format's place holds the data, the next argument its length.
    const uint32_t length = va_arg(ap, uint32_t);
    return SendEventRecord(c, 0, length, format, ZUK_LOGM_FORM_BINARY);
  }
  // With 0x2000 the format's place holds data, which is never read as a format.
  const int32_t conversions = (flags & kBinaryEvent) != 0 ? 0 : zuk::CountEventConversions(format);
  if (conversions < 0) return 0;
  const int rc = SendEventRecord(c, static_cast<uint32_t>(conversions), used,
                                 used > 0 ? parms : nullptr, ZUK_LOGM_FORM_BINARY);
  if (rc == 0 && (flags & 1u) != 0) {
    VHEvtConsole(c.status, parms, static_cast<int16_t>(used), const_cast<void*>(c.sendOpts));
  }
  return rc;
}

}  // namespace

extern "C" {

ZUK_API uint16_t VHSysEvent(StatusBlock* status, struct TSK* task, const char* function,
                            const char* file, uint32_t line, const char* eventId,
                            void* sendOpts, const char* format, ...) {
  if (status == nullptr) return 0;
  va_list ap;
  va_start(ap, format);
  int rc = 0;
  try {
    if (task == nullptr) task = VHGet_pMyTaskElement_TaskQScan();
    EventCall c{status, task, function, file, line, eventId, sendOpts, {}};
    if (task != nullptr) {
      c.gtid = task->gtid;
    } else {
      StatusBlock ig;
      VHCurrentGTID(&ig, &c.gtid);
    }
    rc = Event(c, format, ap);
  } catch (...) {
    rc = 0;
  }
  va_end(ap);
  return static_cast<uint16_t>(rc);
}

}  // extern "C"
