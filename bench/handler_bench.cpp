// Costs of an API thread's hand-off to its connection's handler task: a drop of pending
// locks (the request, the handler's wake-up, its answer and the requester's wake-up, with no
// work between), and a handler request whose work does nothing. Run with repetitions to read
// the median.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "odbc/handler/handler_actions.h"
#include "odbc/handler/handler_link.h"
#include "odbc/handles/handle_records.h"

namespace {

using namespace zuk::odbc;

// A process with an environment and a connection, configured from a file of its own.
struct Process {
  Process() {
    const std::string config = "/tmp/zuk_handler_bench_" + std::to_string(getpid()) + ".cfg";
    std::ofstream(config) << "TRACE LEVEL = 8\nMESSAGE POOL SIZE = 16777216\n";
    setenv("ZUK_CONFIG", config.c_str(), 1);
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    unlink(config.c_str());
  }
  ConnectionRecord* connection() const { return static_cast<ConnectionRecord*>(dbc); }
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
};

Process& TheProcess() {
  static Process p;
  return p;
}

void NoWork(HandlerTask&, HandleHeader*, const MSG1&) {}

void BM_HandOffRoundTrip(benchmark::State& state) {
  ConnectionRecord* c = TheProcess().connection();
  if (c == nullptr) return state.SkipWithError("no connection");
  for (auto _ : state) {
    if (!DropPendingLocks(&c->h)) return state.SkipWithError("no answer");
  }
}
BENCHMARK(BM_HandOffRoundTrip)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

void BM_RequestRoundTrip(benchmark::State& state) {
  ConnectionRecord* c = TheProcess().connection();
  if (c == nullptr) return state.SkipWithError("no connection");
  TestActionFor(kHrCommit) = &NoWork;
  StatusBlock st;
  for (auto _ : state) {
    if (!SendHandlerRequest(&st, &c->h, kHrCommit)) return state.SkipWithError("no answer");
  }
  TestActionFor(kHrCommit) = nullptr;
}
BENCHMARK(BM_RequestRoundTrip)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
