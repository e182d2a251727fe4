// A small log task for the driver's tests, loaded by name in place of zuklog. It keeps the task
// contract and the log task's part of the log connection: it registers "lcl/" and its service
// name, signals its start once it listens, accepts sessions, counts the class-16 openings,
// the class-64 records and the class-32 closings it takes, and ends by itself when stopped.
// The tests read the counts through ZukTestLogCounts, and through ZukTestLogWatched how many
// records held the text that ZUK_TESTLOG_WATCH names (a secret that must never be logged).
// When ZUK_TESTLOG_FILE names a file, every class-64 record is appended to it as a line
// "RECORD <bytes>" followed by the bytes as they arrived, so that a test of another process
// (or of a program it starts) can read what was logged. Built a second time as libzuklog.so in
// a folder of its own, it stands in for zuklog wherever ZUK_MODULE_PATH names that folder.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zuk_msgapi.h"
#include "zuk_task.h"
#include "zuk_transport.h"

namespace {

std::atomic<uint64_t> g_starts{0};
std::atomic<uint64_t> g_opens{0};
std::atomic<uint64_t> g_records{0};
std::atomic<uint64_t> g_closes{0};
std::atomic<uint64_t> g_ends{0};
std::atomic<uint64_t> g_watched{0};

// What the task's environment asks of it, read once while its starter waits for it: the
// application may change its environment later (readline sets LINES and COLUMNS), and a
// getenv on this thread beside a setenv on another is a crash.
struct Settings {
  std::string watched;  // ZUK_TESTLOG_WATCH
  std::string file;     // ZUK_TESTLOG_FILE
};

Settings ReadSettings() {
  Settings s;
  if (const char* watched = std::getenv("ZUK_TESTLOG_WATCH")) s.watched = watched;
  if (const char* file = std::getenv("ZUK_TESTLOG_FILE")) s.file = file;
  return s;
}

// Whether the record's bytes (as many as arrived) hold the watched text.
bool HoldsWatched(const MSG1& m, uint64_t length, const Settings& settings) {
  if (settings.watched.empty()) return false;
  const uint64_t total = m.ulTotalLength < length ? m.ulTotalLength : length;
  std::string_view bytes(reinterpret_cast<const char*>(&m), total);
  return bytes.find(settings.watched) != std::string_view::npos;
}

// Appends the record to the file ZUK_TESTLOG_FILE names; one write, so that the records of
// several processes appending to one file do not interleave.
void Keep(const MSG1& m, uint64_t length, const Settings& settings) {
  if (settings.file.empty()) return;
  const char* path = settings.file.c_str();
  const uint64_t total = m.ulTotalLength < length ? m.ulTotalLength : length;
  std::string entry = "RECORD " + std::to_string(total) + "\n";
  entry.append(reinterpret_cast<const char*>(&m), total);
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t written = write(fd, entry.data(), entry.size());
  (void)written;
  close(fd);
}

void Take(const MSG1& m, uint64_t length, const Settings& settings) {
  switch (m.ulMessageClass) {
    case MC_OPEN: ++g_opens; break;
    case MC_DATA:
      ++g_records;
      if (HoldsWatched(m, length, settings)) ++g_watched;
      Keep(m, length, settings);
      break;
    case MC_CLOSE: ++g_closes; break;
    default: break;
  }
}

// One receive: false when nothing came or the receive failed.
bool ReceiveOne(uint64_t* service, uint64_t* length, MSG1** buffer, uint32_t wait, uint64_t word,
                const Settings& settings) {
  StatusBlock st;
  uint64_t session = 0, got = 0, kind = 0;
  if (VMGetAny(&st, service, &session, length, buffer, &got, &kind, &wait, word) == 0) {
    return kind == ZUK_EV_DATA;
  }
  if (kind == ZUK_EV_CONNECT) {
    uint64_t accepted = 0;
    VCAccept(&st, service, &session, &accepted);
  } else if (kind == ZUK_EV_DATA) {
    Take(**buffer, got, settings);
  } else if (kind == ZUK_EV_CLOSED) {
    VCClose(&st, service, &session);
  }
  return kind != ZUK_EV_NOTHING;
}

void Serve(TSK* self, uint64_t* service, const Settings& settings) {
  uint64_t length = 0x10000;
  StatusBlock st;
  MSG1* buffer = VMAlloc(&st, 0, length - ZUK_MSG1_SIZE);
  if (buffer == nullptr) return;
  const uint64_t word = reinterpret_cast<uintptr_t>(&self->wakeupSem);
  while (ZukTaskState(self) <= TSK_STATE_QUIESCE) {
    SemSet(&self->wakeupSem, nullptr);
    if (ZukTaskState(self) > TSK_STATE_QUIESCE) break;
    ReceiveOne(service, &length, &buffer, 1000, word, settings);
  }
  // What was sent before the stop is still taken.
  while (ReceiveOne(service, &length, &buffer, 0, 0, settings)) {
  }
  VMFree(&st, buffer);
}

}  // namespace

extern "C" {

ZUK_API void ZukTestLogger(void* argument) {
  TSK* self = static_cast<TSK*>(argument);
  VHMainLineInit(self, "zuktestlog");
  ++g_starts;
  char address[80];
  std::snprintf(address, sizeof address, "lcl/%s", self->serviceName);
  uint64_t service = 0, options = 0, sessions = self->sessionCount;
  StatusBlock st;
  if (VCReg(&st, &service, address, &options, &sessions, "CTABLE") != 0) {
    const Settings settings = ReadSettings();
    ZukTaskSetState(self, TSK_STATE_ACTIVE);
    SemClear(&self->startedSem);
    Serve(self, &service, settings);
    VCDeReg(&st, &service);
  }
  ++g_ends;
  SemClear(&self->endedSem);
  DetachSelf(self);
}

// Ordinal 1 is the task's entry.
ZUK_API extern const char* const ZukOrdinalTable[];
const char* const ZukOrdinalTable[] = {"ZukTestLogger", nullptr};

// The entry under zuklog's own name, for the copy that stands in for zuklog.
ZUK_API void logger(void* argument) { ZukTestLogger(argument); }

// Starts, openings, records, closings and ends since the module was loaded.
ZUK_API void ZukTestLogCounts(uint64_t counts[5]) {
  counts[0] = g_starts;
  counts[1] = g_opens;
  counts[2] = g_records;
  counts[3] = g_closes;
  counts[4] = g_ends;
}

// Records that held the text ZUK_TESTLOG_WATCH names.
ZUK_API uint64_t ZukTestLogWatched() { return g_watched; }

}  // extern "C"
