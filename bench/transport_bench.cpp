// Costs of the transport API over the local module: a send and receive of one message on a
// session of a task to itself, a request/answer round trip between two threads, and the
// registration and deregistration of a service.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "zuk_cvt.h"
#include "zuk_transport.h"

namespace {

struct Table {
  Table() {
    StatusBlock st;
    if (CTABLE == nullptr) VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE");
  }
};

uint64_t reg(const char* address, uint64_t options) {
  StatusBlock st;
  uint64_t h = 0, sessions = 4;
  VCReg(&st, &h, address, &options, &sessions, "CTABLE");
  return h;
}

uint64_t open(uint64_t* svc, const char* target) {
  StatusBlock st;
  uint64_t s = 0, size = 0x10000, options = 0;
  VCOpen(&st, svc, &s, target, &size, &options);
  return s;
}

// Accepts the next connection of the service.
uint64_t accept(uint64_t* svc) {
  StatusBlock st;
  char buf[8];
  uint64_t s = 0, len = sizeof buf, got = 0, kind = 0, fresh = 0;
  uint32_t wait = 5000;
  VCGetAny(&st, svc, &s, &len, buf, &got, &kind, &wait, 0);
  VCAccept(&st, svc, &s, &fresh);
  return fresh;
}

void BM_LocalSendAndReceive(benchmark::State& state) {
  Table t;
  uint64_t svc = reg("lcl/BENCHSELF", ZUK_VCOPT_LISTENER);
  uint64_t own = open(&svc, "lcl/BENCHSELF");
  uint64_t peer = accept(&svc);
  std::string msg(static_cast<size_t>(state.range(0)), 'm');
  std::string buf(msg.size(), '\0');
  StatusBlock st;
  for (auto _ : state) {
    uint64_t len = msg.size(), sent = 0, rlen = buf.size(), got = 0, kind = 0;
    uint32_t wait = 5000;
    VCPut(&st, &svc, &own, &len, msg.data(), &sent);
    VCGet(&st, &svc, &peer, &rlen, buf.data(), &got, &kind, &wait, 0);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  VCDeReg(&st, &svc);
}
BENCHMARK(BM_LocalSendAndReceive)->Arg(260)->Arg(65536);

void BM_LocalRoundTrip(benchmark::State& state) {
  Table t;
  uint64_t server = reg("lcl/BENCHSRV", 0);
  uint64_t client = reg("lcl/BENCHCLI", ZUK_VCOPT_CLIENT);
  uint64_t cs = open(&client, "lcl/BENCHSRV");
  uint64_t ss = accept(&server);
  std::thread answerer([&] {
    StatusBlock st;
    char buf[260];
    for (;;) {
      uint64_t len = sizeof buf, got = 0, kind = 0, sent = 0;
      uint32_t wait = 5000;
      if (!VCGet(&st, &server, &ss, &len, buf, &got, &kind, &wait, 0) || kind != ZUK_EV_DATA) break;
      VCPut(&st, &server, &ss, &got, buf, &sent);
    }
  });
  char req[260] = {};
  StatusBlock st;
  for (auto _ : state) {
    uint64_t len = sizeof req, sent = 0, rlen = sizeof req, got = 0, kind = 0;
    uint32_t wait = 5000;
    VCPut(&st, &client, &cs, &len, req, &sent);
    VCGet(&st, &client, &cs, &rlen, req, &got, &kind, &wait, 0);
  }
  VCClose(&st, &client, &cs);  // the answerer sees the close and ends
  answerer.join();
  VCDeReg(&st, &client);
  VCDeReg(&st, &server);
}
BENCHMARK(BM_LocalRoundTrip)->UseRealTime();

void BM_RegisterAndDeregister(benchmark::State& state) {
  Table t;
  uint64_t keep = reg("lcl/BENCHKEEP", 0);  // keeps the registry and the module loaded
  StatusBlock st;
  for (auto _ : state) {
    uint64_t h = reg("lcl/BENCHREG", 0);
    VCDeReg(&st, &h);
  }
  VCDeReg(&st, &keep);
}
BENCHMARK(BM_RegisterAndDeregister);

}  // namespace

BENCHMARK_MAIN();
