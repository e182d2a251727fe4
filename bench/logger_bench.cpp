// The log task under load: records a second that reach the log file from 1, 4 and 16
// producer threads of 100-byte text lines (counted in the closed file), the latency of one
// VHPutLog call with one producer (p50, p99), and the process's peak memory, which holds the
// transport's queue of records not yet taken.
//
//   logger_bench [records per run, default 400000]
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

#include "bench/log_records.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_task.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every line sent by Throughput must be exactly this long, 264 bytes around 100 bytes of text,
// because the wait for the file multiplies it by the number of records. A text of another length
// needs this constant changed with it.
constexpr uint64_t kRecordBytes = 264 + 100;

struct LogTask {
  TSK* task = nullptr;
  SIE sie{};
  GTID me{};

  // The control table comes first, since anchor() points into one of its slots, and the log
  // connection last, since it opens the service that the started task was given. Both callers end
  // the process when this returns false.
  bool Start() {
    StatusBlock st;
    if (!VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE")) return false;
    VHCurrentGTID(&st, &me);
    std::memcpy(sie.eye, "SIE", 4);
    std::strcpy(sie.taskName, "zuklog");
    std::strcpy(sie.serviceName, "CLILOG");
    sie.number1 = sie.number2 = sie.number3 = 1;
    sie.sessionCount = 128;
    std::strcpy(sie.text, "256");  // a 256 KB log buffer
    // Static, because only its address is handed on, as a 64-bit number, and the array has to
    // outlive this call.
    static const char kModule[] = "zuklog";
    const uint64_t word = reinterpret_cast<uint64_t>(kModule);
    if (!startTsk(&st, &me, anchor(), &task, &word, 100, 0, &sie, "lcl/CLILOG", 0)) return false;
    uint64_t size[3] = {0x10000, 0, 0};
    return VHOpenLog("lcl/CLILOG", size, &hInitPH, &hLogPH) != 0;
  }
  // Undoes Start in reverse: the connection is closed while the task still exists, and the table
  // goes last because anchor() reads it for stopTsk.
  void Stop() {
    StatusBlock st;
    VHCloseLog(&hInitPH, &hLogPH);
    stopTsk(&st, &me, anchor(), &task, 10000);
    VHUnLoadVectorTable(&st, &CTABLE, nullptr);
  }
  static TSA** anchor() { return reinterpret_cast<TSA**>(&CTABLE->slot[CVT_SLOT_TASK_ANCHOR]); }
};

// The status block is built anew on the caller's stack, so producer threads share only the GTID
// and the two global log handles.
void Put(GTID* me, const char* text) {
  StatusBlock s;
  ZukStatusSet(&s, 8, 0x7FFF, 0x00480001, 0, 0);
  if (ZukLogGate(s.usGenRC, s.usFlags)) {
    VHPutLog("bench", "logger_bench", 1, &s, me, &hInitPH, &hLogPH, 0, text);
  }
}

// Resident memory now, in KB.
long ResidentKb() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  // The second field of statm counts pages: with 4096-byte pages, 1000 resident pages give 4000
  // KB.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The highest resident memory while it runs, sampled every millisecond.
class PeakSampler {
 public:
  PeakSampler() : base_(ResidentKb()), peak_(base_), thread_([this] {
    while (!done_.load()) {
      // Only this thread writes the peak once it runs, so a separate load and store lose no
      // update.
      peak_ = std::max(peak_.load(), ResidentKb());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }) {}
  // Returns the growth over the memory at construction, not the total. It has to be called before
  // the object goes away, as destroying a thread that was not joined ends the program.
  long Stop() {
    done_ = true;
    thread_.join();
    return peak_.load() - base_;
  }

 private:
  long base_;
  std::atomic<long> peak_;
  std::atomic<bool> done_{false};
  // Declared last because members are initialized in this order, and the thread uses peak_ and
  // done_ as soon as it starts.
  std::thread thread_;
};

void Throughput(int producers, uint64_t total, const fs::path& file) {
  ::setenv("ZUKLOG", file.c_str(), 1);
  LogTask t;
  if (!t.Start()) {
    std::printf("the log task did not start\n");
    std::exit(1);
  }
  const std::string text(100, 'r');
  const uint64_t each = total / static_cast<uint64_t>(producers);
  // The division drops a remainder, so the count really sent is worked out again: 10 records over
  // 4 producers are 2 each, 8 in all.
  const uint64_t sent = each * static_cast<uint64_t>(producers);
  PeakSampler sampler;
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < producers; ++i) {
    threads.emplace_back([&] {
      for (uint64_t k = 0; k < each; ++k) Put(&t.me, text.c_str());
    });
  }
  for (auto& th : threads) th.join();
  const auto sentAt = Clock::now();
  // The task hands its pending bytes to the file once nothing more waits.
  const uint64_t expected = 12 + sent * kRecordBytes;
  // At most 60000 waits of 500 microseconds, so about 30 seconds or a little more, after which the
  // run goes on with whatever has arrived.
  for (int i = 0; i < 60000; ++i) {
    std::error_code ec;
    if (fs::file_size(file, ec) >= expected) break;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const auto inFile = Clock::now();
  const long peak = sampler.Stop();
  t.Stop();
  // Counted only after Stop, as the counter expects a closed file; the time taken by stopping is
  // not part of the rate.
  const uint64_t counted = zbench::CountLogRecords(file);
  const double seconds = std::chrono::duration<double>(inFile - t0).count();
  const double sendSeconds = std::chrono::duration<double>(sentAt - t0).count();
  std::printf("%2d producers: %8llu sent, %8llu in the file, %9.0f records/s to the file, "
              "%9.0f records/s sent, peak memory +%ld KB\n",
              producers, static_cast<unsigned long long>(sent),
              static_cast<unsigned long long>(counted), static_cast<double>(counted) / seconds,
              static_cast<double>(sent) / sendSeconds, peak);
  fs::remove(file);
}

void Latency(uint64_t calls, const fs::path& file) {
  ::setenv("ZUKLOG", file.c_str(), 1);
  LogTask t;
  if (!t.Start()) std::exit(1);
  const std::string text(100, 'l');
  std::vector<double> us;
  us.reserve(calls);
  for (uint64_t k = 0; k < calls; ++k) {
    const auto a = Clock::now();
    Put(&t.me, text.c_str());
    // The clock is read before push_back stores the value, so storing is not timed, but building
    // the status and passing the gate are.
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
  }
  t.Stop();
  std::sort(us.begin(), us.end());
  // The sorted times are indexed directly: of 200000 calls, p50 is element 100000 and p99 element
  // 198000.
  std::printf("VHPutLog, one producer, %llu calls: p50 %.2f us, p99 %.2f us, max %.1f us\n",
              static_cast<unsigned long long>(calls), us[us.size() / 2], us[us.size() * 99 / 100],
              us.back());
  fs::remove(file);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 400000;
  usTraceLevel = 0;
  ZukConsoleToStderr(1);
  const fs::path dir = fs::temp_directory_path() / ("logger_bench." + std::to_string(getpid()));
  fs::create_directories(dir);
  // The runs can share one file name because each removes its file before the next starts.
  for (int producers : {1, 4, 16}) Throughput(producers, total, dir / "zuklog");
  Latency(total / 2, dir / "zuklog");
  fs::remove_all(dir);
  return 0;
}
