// Where the log task's own texts go: console lines (VHConsole), the system log (VHSysLog),
// its prints (standard output in a server program, standard error inside the driver's
// process, whose standard output belongs to the application) and its trace lines. A server's
// task files the trace lines written before its own connection exists straight into its log
// buffer: kept until the log output is open, then filed in the order they were written.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "logger/logger_internal.h"
#include "zuk_time.h"
#include "zuk_tracefilter.h"

namespace zuklog {

Seams g_seams;
Task g_task;

namespace {

constexpr size_t kTextRoom = 2048;
constexpr size_t kOwnLinesKept = 64;      // lines kept while the log output is not open
constexpr size_t kOwnLineText = 4096;     // a kept line's text, at most

void CopyField(char* field, size_t size, const char* text) {
  std::memcpy(field, text, strnlen(text, size));
}

// The trace line as the record a log call would have sent for it: the 252-byte header, then
// the text.
std::vector<uint8_t> OwnRecord(const char* file, const char* function, const StatusBlock& st,
                               const GTID& gtid, int line, const char* text) {
  const size_t length = strnlen(text, kOwnLineText);
  std::vector<uint8_t> record(ZUK_LOGM_HEADER + length, 0);
  LOGM h{};
  h.node = gtid.node;
  h.task = gtid.task;
  h.usGenRC = st.usGenRC;
  h.usFlags = st.usFlags;
  h.SpcRC = st.SpcRC;
  h.ulData[0] = st.ulData[0];
  h.ulData[1] = st.ulData[1];
  h.line = static_cast<uint32_t>(line);
  CopyField(h.file, sizeof h.file, file);
  CopyField(h.function, sizeof h.function, function);
  CopyField(h.timeText, sizeof h.timeText, "use tSysClock");
  VHGSTime(h.clock);
  h.dataForm = ZUK_LOGM_FORM_TEXT;
  h.dataLength = static_cast<uint32_t>(length);
  std::memcpy(record.data(), &h, sizeof h);
  std::memcpy(record.data() + ZUK_LOGM_HEADER, text, length);
  return record;
}

// A line below warning severity passes the trace filter first, as a log call's does.
bool PassesFilter(StatusBlock* st, const char* file, const char* function, int line) {
  if (st->usGenRC >= ZUK_RC_WARNING) return true;
  return fnTraceFilterPass(st, function, file, static_cast<uint32_t>(line)) != 0;
}

// The formatted text to one of the console writers.
void Emit(int (*writer)(StatusBlock*, const char*), const char* format, va_list ap) {
  char text[kTextRoom];
  std::vsnprintf(text, sizeof text, format, ap);
  StatusBlock st;
  writer(&st, text);
}

}  // namespace

void Console(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Emit(VHConsole, format, ap);
  va_end(ap);
}

void SysLog(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Emit(VHSysLog, format, ap);
  va_end(ap);
}

void Print(const char* format, ...) {
  FILE* out = ZukConsoleIsStderr() ? stderr : stdout;
  va_list ap;
  va_start(ap, format);
  std::vfprintf(out, format, ap);
  va_end(ap);
  std::fflush(out);
}

void PrintErr(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::fflush(stderr);
}

void Trace(const StatusBlock& st, int line, const char* text) {
  TraceAs("AALCTLOG", "logger", st, line, text);
}

void TraceAs(const char* file, const char* function, const StatusBlock& st, int line,
             const char* text) {
  if (!ZukLogGate(st.usGenRC, st.usFlags)) return;
  StatusBlock copy = st;
  GTID gtid{};
  if (g_task.tsk != nullptr) gtid = g_task.tsk->gtid;
  const bool serverMode = g_task.tsk != nullptr && g_task.tsk->sie == nullptr;
  if (serverMode && g_task.ownService == 0) {
    if (!PassesFilter(&copy, file, function, line)) return;
    if (g_task.ownLines.size() < kOwnLinesKept) {
      g_task.ownLines.push_back(OwnRecord(file, function, copy, gtid, line, text));
    }
    FileOwnLines(g_task);
    return;
  }
  VHPutLog(function, file, static_cast<uint32_t>(line), &copy, &gtid, &g_task.ownService,
           &g_task.ownSession, 0, text);
}

void TraceBinary(const char* file, const char* function, const StatusBlock& st, int line,
                 const void* data, uint32_t length) {
  if (!ZukLogGate(st.usGenRC, st.usFlags) || g_task.ownService == 0) return;
  StatusBlock copy = st;
  GTID gtid = g_task.tsk != nullptr ? g_task.tsk->gtid : GTID{};
  VHPutBinLog(function, file, static_cast<uint32_t>(line), &copy, &gtid, &g_task.ownService,
              &g_task.ownSession, length, data, ZUK_LOGM_FORM_BINARY);
}

void FileOwnLines(Task& t) {
  if (t.log == nullptr || t.log->output == nullptr) return;
  std::vector<std::vector<uint8_t>> lines;
  lines.swap(t.ownLines);
  for (std::vector<uint8_t>& r : lines) {
    FileRecord(t, r.data(), static_cast<uint32_t>(r.size() - ZUK_LOGM_HEADER));
  }
}

}  // namespace zuklog
