// Costs of the log calls: a VHPutLog line that passes the gate and travels to a log task
// that receives it over "lcl/CLILOG", the same for a copied text, and a line that the gate
// drops at the call site.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_task.h"
#include "zuk_transport.h"

namespace {

std::atomic<uint64_t> g_received{0};

// The receiving log task: accepts connections and counts the messages that arrive.
void ReceivingLogTask(void* argument) {
  TSK* self = static_cast<TSK*>(argument);
  VHMainLineInit(self, "ReceivingLogTask");
  {
    StatusBlock st;
    uint64_t service = 0, options = 0, sessions = 16;
    if (VCReg(&st, &service, "lcl/CLILOG", &options, &sessions, "CTABLE")) {
      ZukTaskSetState(self, TSK_STATE_ACTIVE);
      SemClear(&self->startedSem);
      std::vector<uint8_t> buffer(1u << 16);
      while (ZukTaskState(self) <= TSK_STATE_QUIESCE) {
        uint64_t session = 0, length = buffer.size(), received = 0, kind = 0;
        const uint32_t waitMs = 20;
        if (!VCGetAny(&st, &service, &session, &length, buffer.data(), &received, &kind,
                      &waitMs, 0))
          continue;
        if (kind == ZUK_EV_CONNECT) {
          uint64_t accepted = 0;
          VCAccept(&st, &service, &session, &accepted);
        } else if (kind == ZUK_EV_DATA) {
          g_received.fetch_add(1, std::memory_order_relaxed);
        } else if (kind == ZUK_EV_CLOSED) {
          VCClose(&st, &service, &session);
        }
      }
      VCDeReg(&st, &service);
    }
  }
  SemClear(&self->endedSem);
  DetachSelf(self);
}

// A control table, the receiving task and the log connection for one benchmark.
class LogConnection {
 public:
  LogConnection() {
    StatusBlock st;
    VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE");
    VHCurrentGTID(&st, &me_);
    std::memcpy(sie_.eye, "SIE", 4);
    std::strcpy(sie_.taskName, "zuklog");
    std::strcpy(sie_.serviceName, "CLILOG");
    sie_.sessionCount = 16;
    const uint64_t entry = reinterpret_cast<uint64_t>(&ReceivingLogTask);
    ok_ = startTsk(&st, &me_, anchor(), &task_, &entry, 100, 0, &sie_, "lcl/CLILOG", 0) != 0;
    uint64_t size = 0x10000;
    ok_ = ok_ && VHOpenLog("lcl/CLILOG", &size, &hInitPH, &hLogPH) != 0;
  }
  ~LogConnection() {
    StatusBlock st;
    VHCloseLog(&hInitPH, &hLogPH);
    if (task_ != nullptr) stopTsk(&st, &me_, anchor(), &task_, 10000);
    VHUnLoadVectorTable(&st, &CTABLE, nullptr);
  }
  bool ok() const { return ok_; }
  GTID* me() { return &me_; }
  // Waits until the task has taken at least n messages.
  static void Drain(uint64_t n) {
    for (int i = 0; i < 10000 && g_received.load() < n; ++i) TimeWait(1);
  }

 private:
  TSA** anchor() { return reinterpret_cast<TSA**>(&CTABLE->slot[CVT_SLOT_TASK_ANCHOR]); }
  GTID me_{};
  SIE sie_{};
  TSK* task_ = nullptr;
  bool ok_ = false;
};

// Lines that pass the gate, sent by put(status, gtid) to the receiving log task.
template <typename Put>
void LinesToLogTask(benchmark::State& state, Put put) {
  LogConnection c;
  if (!c.ok()) {
    state.SkipWithError("no log task");
    return;
  }
  usTraceLevel = 8;  // the lines pass the gate
  const uint64_t start = g_received.load();
  StatusBlock s;
  int64_t n = 0;
  for (auto _ : state) {
    ZukStatusSet(&s, 8, 0x7FFF, 0x00661234u, 0, 0);
    if (ZukLogGate(s.usGenRC, s.usFlags)) put(&s, c.me(), static_cast<int>(n));
    ++n;
    // Keep the task's queue short, as a receiving log task does.
    if ((n & 1023) == 0) LogConnection::Drain(start + static_cast<uint64_t>(n) - 512);
  }
  LogConnection::Drain(start + static_cast<uint64_t>(n));
  usTraceLevel = 20;
  state.SetItemsProcessed(n);
}

void BM_PutLogFormattedToLogTask(benchmark::State& state) {
  LinesToLogTask(state, [](StatusBlock* s, GTID* me, int n) {
    VHPutLog("BM_PutLog", "logbench", 1, s, me, &hInitPH, &hLogPH, 256,
             "request %d of connection %s", n, "Dbc0000abcd");
  });
}
BENCHMARK(BM_PutLogFormattedToLogTask)->UseRealTime();

void BM_PutLogCopiedToLogTask(benchmark::State& state) {
  LinesToLogTask(state, [](StatusBlock* s, GTID* me, int) {
    VHPutLog("BM_PutLog", "logbench", 1, s, me, &hInitPH, &hLogPH, 0,
             "a line of text copied as it stands");
  });
}
BENCHMARK(BM_PutLogCopiedToLogTask)->UseRealTime();

void BM_LineDroppedByTheGate(benchmark::State& state) {
  usTraceLevel = 20;
  usTraceFilter = 0x7FFF;
  StatusBlock s;
  ZukStatusSet(&s, 8, 0x7FFF, 0, 0, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(&s);
    ZUK_LOG(&s, "logbench", "dropped line %d", 1);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LineDroppedByTheGate);

}  // namespace

BENCHMARK_MAIN();
