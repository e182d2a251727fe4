// The log lines: VHPutLog (a text record) and VHPutBinLog (a binary record), the exported
// trace words, and the prologue that every log call runs first (the task's last reason code
// and the trace filter). The call sites test the gate; these calls send what reaches them.
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/log_internal.h"
#include "zuk_log.h"
#include "zuk_task.h"
#include "zuk_tracefilter.h"

extern "C" {
ZUK_API uint16_t usTraceLevel = 20;
ZUK_API uint16_t usTraceFilter = 0x7FFF;
ZUK_API uint64_t hInitPH = 0;
ZUK_API uint64_t hLogPH = 0;
}

namespace zuk {

bool LogPrologue(StatusBlock* status, TSK* task, const char* function, const char* file,
                 uint32_t line) {
  if (task == nullptr) task = VHGet_pMyTaskElement_TaskQScan();
  if (status->SpcRC != ZUK_SPCRC_TRACE && task != nullptr) task->lastSpcRC = status->SpcRC;
  if (status->usGenRC >= ZUK_RC_WARNING) return true;
  // A plain trace line is asked with the task's last reason code; the caller's comes back.
  const uint32_t callers = status->SpcRC;
  if (callers == ZUK_SPCRC_TRACE && task != nullptr) {
    status->SpcRC = static_cast<uint32_t>(task->lastSpcRC);
  }
  const int pass = fnTraceFilterPass(status, function, file, line);
  status->SpcRC = callers;
  return pass != 0;
}

}  // namespace zuk

namespace {

using zuk::OutRecord;
using zuk::SendResult;

// The data of a text record: the text copied, or formatted into the data area (never beyond
// it) and cut to the given length.
uint32_t PutText(OutRecord& r, bool format, uint32_t length, const char* text, va_list ap) {
  if (text == nullptr) return 0;
  char* area = reinterpret_cast<char*>(r.data());
  if (!format) {
    std::memcpy(area, text, length);
    return length;
  }
  const int n = std::vsnprintf(area, r.dataRoom(), text, ap);
  if (n < 0) return 0;
  const uint64_t produced = static_cast<uint64_t>(n) < r.dataRoom() ? static_cast<uint64_t>(n)
                                                                     : r.dataRoom() - 1;
  return static_cast<uint32_t>(produced < length ? produced : length);
}

// The text of a line that goes straight to standard error: copied, or formatted and cut to
// the length.
std::string LineText(bool format, uint32_t length, const char* text, va_list ap) {
  if (text == nullptr) return std::string();
  if (!format) return std::string(text, length);
  va_list measure;
  va_copy(measure, ap);
  const int n = std::vsnprintf(nullptr, 0, text, measure);
  va_end(measure);
  if (n < 0) return std::string();
  std::string out(std::min<uint64_t>(static_cast<uint64_t>(n), length) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), text, ap);
  out.pop_back();
  return out;
}

int PutLog(const char* function, const char* file, uint32_t line, StatusBlock* status,
           const GTID* gtid, uint64_t* service, uint64_t* session, uint32_t length,
           const char* text, va_list ap) {
  if (!zuk::LogPrologue(status, nullptr, function, file, line)) return 1;
  const bool format = length != 0;
  if (!format && text != nullptr) length = static_cast<uint32_t>(strnlen(text, UINT32_MAX));
  if (gtid->node == 0 || session == nullptr) return 1;
  if (zuk::LogConnectionAbsent(service)) {
    const std::string data = LineText(format, length, text, ap);
    zuk::LogFallbackNow(*status, *gtid, function, line, file, data.c_str(), data.size());
    return 1;
  }
  OutRecord r;
  if (!r.Allocate(static_cast<uint64_t>(length) + zuk::kTextRecordSlack)) {
    zuk::LogFallbackShort(*status, *gtid, function, line, file, text, true);
    return 0;
  }
  r.Fill(*status, *gtid, function, file, line);
  r.header()->dataForm = ZUK_LOGM_FORM_TEXT;
  r.header()->dataLength = PutText(r, format, length, text, ap);
  if (r.Send(service, session) != SendResult::kDelivered) {
    zuk::LogFallbackRecord(*r.header(), reinterpret_cast<const char*>(r.data()));
  }
  return 1;
}

}  // namespace

extern "C" {

ZUK_API int VHPutLog(const char* function, const char* file, uint32_t line, StatusBlock* status,
                     GTID* gtid, uint64_t* service, uint64_t* session, uint32_t length,
                     const char* text, ...) {
  if (status == nullptr || gtid == nullptr) return 0;
  va_list ap;
  va_start(ap, text);
  int rc = 0;
  try {
    rc = PutLog(function, file, line, status, gtid, service, session, length, text, ap);
  } catch (...) {
    rc = 0;
  }
  va_end(ap);
  return rc;
}

ZUK_API int VHPutBinLog(const char* function, const char* file, uint32_t line,
                        StatusBlock* status, GTID* gtid, uint64_t* service, uint64_t* session,
                        uint32_t length, const void* data, uint32_t form) {
  if (status == nullptr || gtid == nullptr) return 0;
  try {
    if (!zuk::LogPrologue(status, nullptr, function, file, line)) return 1;
    // Without a log connection a binary record is dropped without a line.
    if (gtid->node == 0 || session == nullptr || zuk::LogConnectionAbsent(service)) return 1;
    uint64_t bytes = data != nullptr ? length : 0;
    const uint64_t cap = zuk::LogDataCap(status->usFlags);
    if (bytes > cap) bytes = cap;
    OutRecord r;
    if (!r.Allocate(bytes + zuk::kBinaryRecordSlack)) return 0;
    r.Fill(*status, *gtid, function, file, line);
    r.header()->dataForm = form != 0 ? form : ZUK_LOGM_FORM_BINARY;
    r.header()->dataLength = static_cast<uint32_t>(bytes);
    if (bytes > 0) std::memcpy(r.data(), data, bytes);
    r.Send(service, session);  // a failed send is not reported
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
