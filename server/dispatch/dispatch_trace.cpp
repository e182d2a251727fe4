// The trace frame of the dispatcher and its helper threads: every record goes through
// VHSysEvent with the owning task, the function's name and the member "aaacdisp", gated by the
// task's trace level; warnings about kept blocks go through the process log gate.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "server/dispatch/dispatch_internal.h"
#include "zuk_log.h"
#include "zuk_platform.h"
#include "zuk_storage.h"
#include "zuk_time.h"
#include "zuk_tsk.h"

namespace zuk::disp {

// Turns the dispatcher's trace calls into status blocks and event records. The text helpers all
// end in vtraceAs, which gates, formats and emits; echo and dump gate and emit by themselves,
// since one passes on a caller's status and the other raw bytes. logLine asks the process log gate
// instead of the task. The two clock readers at the end are independent of tracing.
bool gate(const TSK* task, uint16_t severity) {
  return ZukTaskGate(task, severity, kEventFlags) != 0;
}

void vtraceAs(TSK* task, const char* function, uint32_t line, uint16_t severity, uint32_t spcRC,
              const char* format, va_list ap) {
  // Gating comes before formatting, so a suppressed record costs no formatting work.
  if (!gate(task, severity)) return;
  char text[1024];
  // Longer text is cut to 1023 characters plus the terminator.
  std::vsnprintf(text, sizeof text, format, ap);
  StatusBlock st;
  ZukStatusSet(&st, severity, kEventFlags, spcRC, 0, 0);
  VHSysEvent(&st, task, function, kMember, line, nullptr, nullptr, "%s", text);
}

void traceAs(TSK* task, const char* function, uint32_t line, uint16_t severity, uint32_t spcRC,
             const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vtraceAs(task, function, line, severity, spcRC, format, ap);
  va_end(ap);
}

void trace(TSK* task, const char* function, uint32_t line, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vtraceAs(task, function, line, ZUK_RC_INFO, ZUK_DISP_TRACE, format, ap);
  va_end(ap);
}

void traceFrame(TSK* task, const char* function, uint32_t line, bool entry) {
  traceAs(task, function, line, 1, entry ? kEntry : kExit, "%s", entry ? "Entry" : "Exit");
}

void echo(StatusBlock* st, TSK* task, const char* function, uint32_t line) {
  // The caller's flags are overwritten only once the gate has passed; a suppressed or zero status
  // stays as it was.
  if (st == nullptr || st->usGenRC == 0 || !gate(task, st->usGenRC)) return;
  st->usFlags = kEventFlags;
  VHSysEvent(st, task, function, kMember, line, nullptr, nullptr, nullptr);
}

void dump(TSK* task, const char* function, uint32_t line, const void* block, uint32_t length) {
  // Data records are gated with their own flags, so gate(), which is fixed to the event flags,
  // does not fit here.
  if (block == nullptr || ZukTaskGate(task, ZUK_RC_WARNING, kDataFlags) == 0) return;
  StatusBlock st;
  ZukStatusSet(&st, ZUK_RC_WARNING, kDataFlags, ZUK_DISP_DUMP, 0, 0);
  VHSysEvent(&st, task, function, kMember, line, nullptr, nullptr, static_cast<const char*>(block),
             length);
}

void logLine(const char* function, uint32_t line, const char* format, ...) {
  StatusBlock st;
  ZukStatusSet(&st, ZUK_RC_WARNING, ZUK_FLAGS_CLEARED, ZUK_DISP_TRACE, 0, 0);
  if (!ZukLogGate(st.usGenRC, st.usFlags)) return;
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  GTID g;
  StatusBlock ig;
  VHCurrentGTID(&ig, &g);
  VHPutLog(function, kMember, line, &st, &g, &hInitPH, &hLogPH, 512, "%s", text);
}

// Keeps the clock's bytes in memory order, so on a little-endian host differences must come from
// todNow.
uint64_t todWord() {
  uint8_t clock[8] = {};
  VHGSTime(clock);
  uint64_t w;
  std::memcpy(&w, clock, 8);
  return w;
}

uint64_t todNow() {
  uint8_t clock[8] = {};
  VHGSTime(clock);
  uint64_t v = 0;
  // The first byte is the most significant: six zero bytes, then 01 02, give 0x0102 = 258 on any
  // host.
  for (uint8_t b : clock) v = (v << 8) | b;
  return v;
}

}  // namespace zuk::disp
