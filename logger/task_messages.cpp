// Where the log task's own texts go: console lines (VHConsole), the system log (VHSysLog),
// its prints (standard output in a server program, standard error inside the driver's
// process, whose standard output belongs to the application) and its trace lines.
#include <cstdarg>
#include <cstdio>

#include "logger/logger_internal.h"

namespace zuklog {

Seams g_seams;
Task g_task;

namespace {

constexpr size_t kTextRoom = 2048;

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
  if (!ZukLogGate(st.usGenRC, st.usFlags)) return;
  StatusBlock copy = st;
  GTID gtid{};
  if (g_task.tsk != nullptr) gtid = g_task.tsk->gtid;
  VHPutLog("logger", "AALCTLOG", static_cast<uint32_t>(line), &copy, &gtid, &g_task.ownService,
           &g_task.ownSession, 0, text);
}

}  // namespace zuklog
