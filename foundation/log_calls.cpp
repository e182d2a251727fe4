// The log entry points: VHPutLog, VHPutBinLog, VHSysEvent and the console writers, with the
// exported trace words. Until a log connection exists a line that passes goes to standard
// error in the long fallback form; binary records are then dropped.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/log_internal.h"
#include "zuk_log.h"
#include "zuk_task.h"
#include "zuk_time.h"
#include "zuk_tracefilter.h"

extern "C" {
ZUK_API uint16_t usTraceLevel = 20;
ZUK_API uint16_t usTraceFilter = 0x7FFF;
ZUK_API uint64_t hInitPH = 0;
ZUK_API uint64_t hLogPH = 0;
}

namespace {

bool g_consoleToStderr = false;

// The prologue of the log calls: keeps the calling task's last reason code, and asks the
// trace filter about lines below severity 4 (a plain trace line is asked with the task's last
// reason code, and the caller's value is put back). False when the filter refuses the line.
bool prologue(StatusBlock* status, TSK* task, const char* function, const char* file,
              uint32_t line) {
  if (task == nullptr) task = VHGet_pMyTaskElement_TaskQScan();
  if (status->SpcRC != ZUK_SPCRC_TRACE && task != nullptr) task->lastSpcRC = status->SpcRC;
  if (status->usGenRC >= ZUK_RC_WARNING) return true;
  const uint32_t callers = status->SpcRC;
  if (callers == ZUK_SPCRC_TRACE && task != nullptr) {
    status->SpcRC = static_cast<uint32_t>(task->lastSpcRC);
  }
  const int pass = fnTraceFilterPass(status, function, file, line);
  status->SpcRC = callers;
  return pass != 0;
}

std::string formatText(uint32_t length, const char* text, va_list ap) {
  if (text == nullptr) return std::string();
  if (length == 0) return std::string(text);
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, text, copy);
  va_end(copy);
  if (n < 0) return std::string(text);
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), text, ap);
  out.resize(static_cast<size_t>(n) < length ? static_cast<size_t>(n) : length);
  return out;
}

}  // namespace

namespace zuk {

std::string ZukUtcTimeText() {
  uint8_t clock[8] = {};
  VHGSTime(clock);
  char text[ZUK_CLOCK_TEXT_SIZE];
  const int32_t utc = 0;
  fnS2DCnv(text, clock, &utc, 0);
  return text;
}

void LogFallbackLong(const std::string& timeText, const StatusBlock& st, const GTID& gtid,
                     const char* function, uint32_t line, const char* file, const char* data) {
  std::fprintf(stderr, "%s RC(%d),SpcRC(%8.8X),Node(%d),Task(%ld)\n   func %s, line %ld in %s\n%s\n",
               timeText.c_str(), st.usGenRC, st.SpcRC, static_cast<int>(gtid.node),
               static_cast<long>(gtid.task), function ? function : "", static_cast<long>(line),
               file ? file : "", data ? data : "");
}

void LogFallbackShort(const StatusBlock& st, const GTID& gtid, const char* function,
                      uint32_t line, const char* file, const char* text, bool withText) {
  if (withText) {
    std::fprintf(stderr, "RC(%d), SpcRC(%8.8X), Node(%d), Task(%ld)\n   func %s, line %ld in %s\n%s\n",
                 st.usGenRC, st.SpcRC, static_cast<int>(gtid.node), static_cast<long>(gtid.task),
                 function ? function : "", static_cast<long>(line), file ? file : "",
                 text ? text : "");
  } else {
    std::fprintf(stderr, "RC(%d), SpcRC(%8.8X), Node(%d), Task(%ld)\n   func %s, line %ld in %s\n",
                 st.usGenRC, st.SpcRC, static_cast<int>(gtid.node), static_cast<long>(gtid.task),
                 function ? function : "", static_cast<long>(line), file ? file : "");
  }
}

FILE* ConsoleStream() { return g_consoleToStderr ? stderr : stdout; }

}  // namespace zuk

extern "C" {

ZUK_API void ZukConsoleToStderr(int on) { g_consoleToStderr = on != 0; }

ZUK_API int VHPutLog(const char* function, const char* file, uint32_t line, StatusBlock* status,
                     GTID* gtid, uint64_t* service, uint64_t* session, uint32_t length,
                     const char* text, ...) {
  if (status == nullptr || gtid == nullptr) return 0;
  if (!prologue(status, nullptr, function, file, line)) return 1;
  if (gtid->node == 0) return 1;
  va_list ap;
  va_start(ap, text);
  std::string data = formatText(length, text, ap);
  va_end(ap);
  if (session == nullptr) return 1;
  (void)service;
  // No log connection yet: the long fallback line.
  zuk::LogFallbackLong(zuk::ZukUtcTimeText(), *status, *gtid, function, line, file, data.c_str());
  return 1;
}

ZUK_API int VHPutBinLog(const char* function, const char* file, uint32_t line,
                        StatusBlock* status, GTID* gtid, uint64_t* service, uint64_t* session,
                        uint32_t length, const void* data, uint32_t form) {
  (void)service, (void)session, (void)length, (void)data, (void)form;
  if (status == nullptr || gtid == nullptr) return 0;
  prologue(status, nullptr, function, file, line);
  return 1;  // without a log connection binary records are dropped
}

ZUK_API uint16_t VHSysEvent(StatusBlock* status, struct TSK* task, const char* function,
                            const char* file, uint32_t line, const char* eventId,
                            void* sendOpts, const char* format, ...) {
  (void)eventId, (void)sendOpts;
  if (status == nullptr) return 0;
  if (!prologue(status, task, function, file, line)) return 1;
  if (status->usFlags & 0x2000) return 1;  // binary events are dropped without a connection
  GTID gtid{};
  if (task != nullptr) {
    gtid = task->gtid;
  } else {
    StatusBlock ig;
    VHCurrentGTID(&ig, &gtid);
  }
  if (gtid.node == 0) return 1;
  std::string text;
  if (format != nullptr) {
    va_list ap;
    va_start(ap, format);
    text = formatText(0xFFFFFFFFu, format, ap);
    va_end(ap);
  }
  zuk::LogFallbackLong(zuk::ZukUtcTimeText(), *status, gtid, function, line, file, text.c_str());
  return 1;
}

ZUK_API int VHConsole(StatusBlock* status, const char* text) {
  ZukStatusClear(status);
  static std::mutex consoleLock;
  std::lock_guard<std::mutex> g(consoleLock);
  FILE* out = zuk::ConsoleStream();
  // The console shows the time of day, its microseconds and a blank.
  std::string prefix = zuk::ZukUtcTimeText().substr(11) + " ";
  const char* p = text ? text : "";
  if (std::strchr(p, '\n') == nullptr) {
    std::fprintf(out, "%s%s\n", prefix.c_str(), p);
  } else {
    bool first = true;
    while (*p) {
      const char* nl = std::strchr(p, '\n');
      size_t seg = nl ? static_cast<size_t>(nl - p) : std::strlen(p);
      size_t off = 0;
      do {
        size_t piece = seg - off > 283 ? 283 : seg - off;
        std::fprintf(out, "%s%.*s\n", first ? prefix.c_str() : "", static_cast<int>(piece), p + off);
        first = false;
        off += piece;
      } while (off < seg);
      p += seg;
      if (*p == '\n') ++p;
    }
  }
  std::fflush(out);
  return 1;
}

ZUK_API int VHConsole2(StatusBlock* status, const char* text, uint32_t* option1,
                       uint64_t* option2) {
  (void)option1, (void)option2;
  return VHConsole(status, text);
}

}  // extern "C"
