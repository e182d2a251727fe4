// The event forwarder under load: a server's log task (started as a server program starts it,
// its forwarder pointed at stand-in event servers of zukevtsrv on the loopback) receives
// 100-byte text lines from one producer, and one record in ten is an event for the servers.
// Measured: records a second that reach the log file, without events and with them (every
// event forwarded to a reading server); then, with a second server that accepts and never
// reads, how long the task is held up by the stall (the longest gap between two records
// reaching the reading server, and the whole run).
//
//   forwarder_bench [records per run, default 200000]
//
// ZUK_TEST_BIN names the build folder (its bin/zukevtsrv); the default is the folder above
// this program's own.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/event_server.h"
#include "zuk_cfga.h"
#include "bench/log_records.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_logger.h"
#include "zuk_queue.h"
#include "zuk_servicedef.h"
#include "zuk_task.h"
#include "zuk_tsk.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ServerTask {
  TSK* task = nullptr;
  GTID me{};
  uint64_t service = 0;  // the producer's log connection
  uint64_t session = 0;
  ServiceDefinition def{};
  ServiceDefinition controller{};
  std::vector<uint8_t> cfga = std::vector<uint8_t>(sizeof(CFGA), 0);
  alignas(8) uint8_t server[256] = {};

  bool Start(const std::vector<std::string>& servers) {
    StatusBlock st;
    if (!VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE")) return false;
    VHCurrentGTID(&st, &me);
    auto* a = reinterpret_cast<CFGA*>(cfga.data());
    std::memcpy(a->eye, "CFGA", 4);
    a->size = sizeof(CFGA);
    AAInitElement(&a->serviceDefinitions);
    std::strcpy(controller.taskName, "ZUKCNTL");
    const uint32_t utf8 = 1208;
    std::memcpy(controller.parameters + ZUK_CONTROLLER_LOCAL_CODEPAGE, &utf8, 4);
    AAEnQueue(&a->serviceDefinitions, &controller);
    CTABLE->slot[CVT_SLOT_CONFIG_ANCHOR] = reinterpret_cast<uint64_t>(a);
    std::snprintf(def.taskName, sizeof def.taskName, "zuklog");
    std::snprintf(def.serviceName, sizeof def.serviceName, "LOGSVC");
    def.sessionCount = 16;
    def.traceLevel = 20;  // no forwarder trace lines
    LoggerConfig config{};
    config.logBufferSize = 256 * 1024;
    std::memcpy(def.parameters, &config, sizeof config);
    std::vector<const char*> values;
    for (const std::string& s : servers) values.push_back(s.c_str());
    if (!values.empty() &&
        !ZukSetServiceParameter(&def, "PVNEVENTSERVERS", values.data(),
                                static_cast<uint32_t>(values.size()))) {
      return false;
    }
    static const char kModule[] = "zuklog";
    const uint64_t word = reinterpret_cast<uint64_t>(kModule);
    if (!startNew(&st, &me, anchor(), &task, &word, 100, 0, server, &def, "lcl/LOGSVC", 0,
                  TSK_FLAGS1_SERVER)) {
      return false;
    }
    uint64_t size[3] = {0x10000, 0, 0};
    return VHOpenLog("lcl/LOGSVC", size, &service, &session) != 0;
  }
  void Stop() {
    StatusBlock st;
    VHCloseLog(&service, &session);
    stopTsk(&st, &me, anchor(), &task, 10000);
    CTABLE->slot[CVT_SLOT_CONFIG_ANCHOR] = 0;
    VHUnLoadVectorTable(&st, &CTABLE, nullptr);
    ZukFreeServiceParameters(&def);
  }
  static TSA** anchor() { return reinterpret_cast<TSA**>(&CTABLE->slot[CVT_SLOT_TASK_ANCHOR]); }
};

// One record: a text line, or an event "workload down" for the servers.
void Put(ServerTask& t, const std::string& text, bool event, bool forward) {
  StatusBlock s;
  if (event) {
    ZukStatusSet(&s, 8, static_cast<uint16_t>(forward ? 0x8000 | 32 : 0x8000 | 1), 0x0101008A, 0, 0);
  } else {
    ZukStatusSet(&s, 8, 0x7FFF, 0x00480001, 0, 0);
  }
  if (ZukLogGate(s.usGenRC, s.usFlags)) {
    VHPutLog("bench", "forwarder_bench", 1, &s, &t.me, &t.service, &t.session, 0, text.c_str());
  }
}

struct Run {
  double recordsPerSecond = 0;
  uint64_t inFile = 0;
  uint64_t serverBytes = 0;
  double longestGapMs = 0;  // between two rises of the reading server's bytes
  double seconds = 0;
};

// every: one record in that many is an event (0: none); forward: for the servers (a reading
// one, and with stall also one that never reads).
Run Measure(const fs::path& dir, uint64_t total, int every, bool forward,
            bool withStall) {
  Run r;
  const fs::path file = dir / "zuklog";
  ::setenv("ZUKLOG", file.c_str(), 1);
  ztest::EventServer reading, stalled;
  std::vector<std::string> servers;
  if (forward) {
    if (!reading.Start((dir / "reading.bin").string(), "read")) std::exit(1);
    servers.push_back(reading.Address());
  }
  if (withStall) {
    if (!stalled.Start((dir / "stalled.bin").string(), "stall")) std::exit(1);
    servers.insert(servers.begin(), stalled.Address());
  }
  ServerTask t;
  if (!t.Start(servers)) {
    std::printf("the log task did not start\n");
    std::exit(1);
  }
  const std::string text(100, 'r');
  const std::string event = "CG1";  // one insert; the text is copied without its NUL
  const auto t0 = Clock::now();
  // The reading server's bytes, sampled every millisecond: the longest time between two rises.
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    uint64_t lastBytes = 0;
    auto lastRise = Clock::now();
    while (forward && !done.load()) {
      const uint64_t b = reading.Size();
      const auto now = Clock::now();
      if (b != lastBytes) {
        if (lastBytes != 0) {
          r.longestGapMs = std::max(
              r.longestGapMs, std::chrono::duration<double, std::milli>(now - lastRise).count());
        }
        lastRise = now;
        lastBytes = b;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (uint64_t k = 0; k < total; ++k) {
    const bool isEvent = every > 0 && k % static_cast<uint64_t>(every) == 0;
    Put(t, isEvent ? event : text, isEvent, forward);
  }
  // The run ends when the file holds every record: 364 bytes a text line, 264 and the data an
  // event (bounded at a minute).
  const uint64_t events = every > 0 ? (total + static_cast<uint64_t>(every) - 1) / static_cast<uint64_t>(every) : 0;
  const uint64_t expected = 12 + (total - events) * (264 + text.size()) + events * (264 + 3);
  for (int i = 0; i < 120000; ++i) {
    std::error_code ec;
    if (fs::file_size(file, ec) >= expected) break;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  done = true;
  sampler.join();
  t.Stop();
  r.inFile = zbench::CountLogRecords(file);
  r.recordsPerSecond = static_cast<double>(r.inFile) / r.seconds;
  r.serverBytes = reading.Size();
  reading.Stop();
  stalled.Stop();
  fs::remove(file);
  fs::remove(dir / "reading.bin");
  fs::remove(dir / "stalled.bin");
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
  usTraceLevel = 0;
  ZukConsoleToStderr(1);
  // The stand-in servers are found in the build's bin folder, this program's own.
  if (std::getenv("ZUK_TEST_BIN") == nullptr) {
    const std::string build = fs::canonical("/proc/self/exe").parent_path().parent_path().string();
    ::setenv("ZUK_TEST_BIN", build.c_str(), 1);
  }
  const fs::path dir = fs::temp_directory_path() / ("forwarder_bench." + std::to_string(getpid()));
  fs::create_directories(dir);
  // Each run three times, in turn, so that the machine's load weighs on all alike: the best
  // of each counts.
  Run plain, kept, forwarded, stall;
  auto best = [](Run& b, const Run& r) {
    if (r.recordsPerSecond > b.recordsPerSecond) b = r;
  };
  for (int round = 0; round < 3; ++round) {
    best(plain, Measure(dir, total, 0, false, false));
    best(kept, Measure(dir, total, 10, false, false));
    best(forwarded, Measure(dir, total, 10, true, false));
    best(stall, Measure(dir, total, 10, true, true));
  }
  std::printf("best of three runs each:\n");
  std::printf("no events:                       %8llu in the file, %9.0f records/s\n",
              static_cast<unsigned long long>(plain.inFile), plain.recordsPerSecond);
  std::printf("1 in 10 an event, not forwarded: %8llu in the file, %9.0f records/s (%+.0f%%)\n",
              static_cast<unsigned long long>(kept.inFile), kept.recordsPerSecond,
              100.0 * (kept.recordsPerSecond / plain.recordsPerSecond - 1));
  std::printf("1 in 10 forwarded (one server):  %8llu in the file, %9.0f records/s (%+.0f%%), "
              "%llu bytes at the server\n",
              static_cast<unsigned long long>(forwarded.inFile), forwarded.recordsPerSecond,
              100.0 * (forwarded.recordsPerSecond / plain.recordsPerSecond - 1),
              static_cast<unsigned long long>(forwarded.serverBytes));
  std::printf("1 in 10 forwarded, one stalled:  %8llu in the file, %9.0f records/s (%+.0f%%), "
              "longest gap at the reading server %.0f ms, %llu bytes there\n",
              static_cast<unsigned long long>(stall.inFile), stall.recordsPerSecond,
              100.0 * (stall.recordsPerSecond / plain.recordsPerSecond - 1), stall.longestGapMs,
              static_cast<unsigned long long>(stall.serverBytes));
  fs::remove_all(dir);
  return 0;
}
