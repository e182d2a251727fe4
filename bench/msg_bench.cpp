// Costs of the message API and the TCP module: the round trip of a small request and its reply
// (VMPut, VMGet) between two threads over the local module and over TCP on the loopback, and the
// bytes per second of 64 KiB sends over TCP (ZUKSKT through VCPut/VCGet, and whole messages
// through VMPut/VMGet) against a plain blocking-socket copy on the loopback in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zuk_cvt.h"
#include "zuk_msgapi.h"
#include "zuk_tcmodule.h"

namespace {

constexpr size_t kBlock = 64 * 1024;

struct Table {
  Table() {
    StatusBlock st;
    if (CTABLE == nullptr) VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE");
  }
};

uint64_t reg(const std::string& address, uint64_t options) {
  StatusBlock st;
  uint64_t h = 0, sessions = 4;
  VCReg(&st, &h, address.c_str(), &options, &sessions, "CTABLE");
  return h;
}

uint32_t port(uint64_t* svc) {
  StatusBlock st;
  uint64_t listener = ZUK_TCINFO_SERVICE;
  uint32_t p = 0, returned = 0;
  VCInfo(&st, svc, &listener, 3, &p, sizeof p, &returned);
  return p;
}

// A connected pair: a listener and a client over the local module or TCP.
struct Pair {
  explicit Pair(bool tcp) {
    server = reg(tcp ? "TCP/127.0.0.1/0" : "lcl/MSGBENCH", 0);
    client = reg(tcp ? "TCP/127.0.0.1/0" : "lcl/MSGBENCHC", ZUK_VCOPT_CLIENT);
    std::string target = tcp ? "TCP/127.0.0.1/" + std::to_string(port(&server)) : "lcl/MSGBENCH";
    StatusBlock st;
    uint64_t size = 0x10000, options = 0;
    VCOpen(&st, &client, &cs, target.c_str(), &size, &options);
    char probe[8];
    uint64_t s = 0, len = sizeof probe, got = 0, kind = 0;
    uint32_t wait = 5000;
    VCGetAny(&st, &server, &s, &len, probe, &got, &kind, &wait, 0);
    VCAccept(&st, &server, &s, &ss);
  }
  ~Pair() {
    StatusBlock st;
    VCDeReg(&st, &client);
    VCDeReg(&st, &server);
  }
  uint64_t server = 0, client = 0, cs = 0, ss = 0;
};

// Receives messages on the session with VMGet and answers each with the same part 2.
void answerer(uint64_t* svc, uint64_t* session) {
  StatusBlock st;
  MSG1* m = VMAlloc(&st, 0, 1024);
  for (;;) {
    uint64_t capacity = 1284, length = 0, kind = 0;
    uint32_t wait = 5000;
    if (!VMGet(&st, svc, session, &capacity, &m, &length, &kind, &wait, 0) || kind != ZUK_EV_DATA)
      break;
    uint64_t n = m->ulPart2Length;
    VMPut(&st, svc, session, &n, reinterpret_cast<char*>(m) + m->ulPart2Offset, nullptr, nullptr,
          "client", nullptr, 2, 1, 0, 0, 0, 0);
  }
  VMFree(&st, m);
}

void RoundTrip(benchmark::State& state, bool tcp) {
  Table t;
  Pair p(tcp);
  std::thread server([&] { answerer(&p.server, &p.ss); });
  StatusBlock st;
  MSG1* reply = VMAlloc(&st, 0, 1024);
  char request[16] = "ping";
  for (auto _ : state) {
    uint64_t n = sizeof request;
    VMPut(&st, &p.client, &p.cs, &n, request, nullptr, nullptr, "server", nullptr, 1, 1, 0, 0, 0,
          0);
    uint64_t capacity = 1284, length = 0, kind = 0;
    uint32_t wait = 5000;
    if (!VMGet(&st, &p.client, &p.cs, &capacity, &reply, &length, &kind, &wait, 0) ||
        kind != ZUK_EV_DATA) {
      state.SkipWithError("no reply");
      break;
    }
  }
  VCClose(&st, &p.client, &p.cs);  // the answerer sees the end and stops
  server.join();
  VMFree(&st, reply);
}

void BM_RoundTripLocal(benchmark::State& state) {
  RoundTrip(state, false);
}
void BM_RoundTripTcp(benchmark::State& state) {
  RoundTrip(state, true);
}
BENCHMARK(BM_RoundTripLocal)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RoundTripTcp)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// Bytes per second of 64 KiB sends on ZUKSKT; a reader thread takes them with VCGet.
void BM_SktThroughput64K(benchmark::State& state) {
  Table t;
  Pair p(true);
  std::atomic<uint64_t> received{0};
  std::thread reader([&] {
    StatusBlock st;
    std::vector<char> buffer(kBlock);
    for (;;) {
      uint64_t len = buffer.size(), got = 0, kind = 0;
      uint32_t wait = 5000;
      if (!VCGet(&st, &p.server, &p.ss, &len, buffer.data(), &got, &kind, &wait, 0) ||
          kind != ZUK_EV_DATA)
        break;
      received += got;
    }
  });
  std::vector<char> block(kBlock, 'b');
  StatusBlock st;
  uint64_t sentAll = 0;
  for (auto _ : state) {
    uint64_t len = block.size(), sent = 0;
    if (!VCPut(&st, &p.client, &p.cs, &len, block.data(), &sent)) {
      state.SkipWithError("send failed");
      break;
    }
    sentAll += sent;
  }
  while (received.load() < sentAll) std::this_thread::yield();  // every byte has arrived
  state.SetBytesProcessed(static_cast<int64_t>(sentAll));
  VCClose(&st, &p.client, &p.cs);
  reader.join();
}
BENCHMARK(BM_SktThroughput64K)->UseRealTime()->MinTime(1.0);

// The same with whole 64 KiB messages: VMPut, and VMGet reassembling them on the other side.
void BM_MessageThroughput64K(benchmark::State& state) {
  Table t;
  Pair p(true);
  std::atomic<uint64_t> received{0};
  const uint64_t part2 = kBlock - ZUK_MSG1_SIZE;
  std::thread reader([&] {
    StatusBlock st;
    MSG1* m = VMAlloc(&st, 0, part2);
    for (;;) {
      uint64_t capacity = kBlock, length = 0, kind = 0;
      uint32_t wait = 5000;
      if (!VMGet(&st, &p.server, &p.ss, &capacity, &m, &length, &kind, &wait, 0) ||
          kind != ZUK_EV_DATA)
        break;
      received += length;
    }
    VMFree(&st, m);
  });
  std::vector<char> body(part2, 'm');
  StatusBlock st;
  uint64_t sentAll = 0;
  for (auto _ : state) {
    uint64_t n = body.size();
    if (!VMPut(&st, &p.client, &p.cs, &n, body.data(), nullptr, nullptr, "server", nullptr, 1, 1, 0,
               0, 0, 0)) {
      state.SkipWithError("send failed");
      break;
    }
    sentAll += kBlock;
  }
  while (received.load() < sentAll) std::this_thread::yield();
  state.SetBytesProcessed(static_cast<int64_t>(sentAll));
  VCClose(&st, &p.client, &p.cs);
  reader.join();
}
BENCHMARK(BM_MessageThroughput64K)->UseRealTime()->MinTime(1.0);

// The yardstick: a plain blocking TCP socket pair on the loopback copying 64 KiB sends.
void BM_PlainSocketThroughput64K(benchmark::State& state) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof a;
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &alen);
  int out = socket(AF_INET, SOCK_STREAM, 0);
  connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int in = accept(listener, nullptr, nullptr);
  int on = 1;
  setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(in, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::atomic<uint64_t> received{0};
  std::thread reader([&] {
    std::vector<char> buffer(kBlock);
    for (;;) {
      ssize_t n = recv(in, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      received += static_cast<uint64_t>(n);
    }
  });
  std::vector<char> block(kBlock, 'p');
  uint64_t sentAll = 0;
  for (auto _ : state) {
    size_t done = 0;
    while (done < block.size()) {
      ssize_t n = send(out, block.data() + done, block.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    sentAll += done;
  }
  while (received.load() < sentAll) std::this_thread::yield();
  state.SetBytesProcessed(static_cast<int64_t>(sentAll));
  shutdown(out, SHUT_WR);
  reader.join();
  close(out);
  close(in);
  close(listener);
}
BENCHMARK(BM_PlainSocketThroughput64K)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
