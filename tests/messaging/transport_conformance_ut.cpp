// One conformance suite of the transport API, run over every transport module by the address
// it serves: register, connect, accept, send and receive both ways, close on either side,
// quiet receives that time out with kind 1, waits that the receive word ends, and the probe
// of a buffered service. A module joins with one INSTANTIATE line at the end of this file.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "transport_support.h"
#include "zuk_tcmodule.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TransportPeer {
  std::string name;
  // The address a listener registers (n tells the listeners of one test apart).
  std::function<std::string(int n)> listenAddress;
  // The address that reaches a registered listener.
  std::function<std::string(uint64_t* svc, const std::string& registered)> target;
  // The address a client registers; clients register with option 1 and never listen.
  std::function<std::string(int n)> clientAddress;
  // Whole messages per receive (message protocols) or bytes (streams).
  bool wholeMessages;

  static TransportPeer Local() {
    return {"Local", [](int n) { return "lcl/CONF" + std::to_string(n); },
            [](uint64_t*, const std::string& registered) { return registered; },
            [](int n) { return "lcl/CONFC" + std::to_string(n); }, true};
  }
  // TCP over the loopback: each listener on a port the system picks, read back from it.
  static TransportPeer Tcp() {
    return {"Tcp", [](int) { return std::string("TCP/127.0.0.1/0"); },
            [](uint64_t* svc, const std::string&) {
              StatusBlock st;
              uint64_t listener = ZUK_TCINFO_SERVICE;
              uint32_t port = 0, returned = 0;
              EXPECT_EQ(1, VCInfo(&st, svc, &listener, 3, &port, sizeof port, &returned));
              return "TCP/127.0.0.1/" + std::to_string(port);
            },
            [](int) { return std::string("TCP/127.0.0.1/0"); }, false};
  }
};

void PrintTo(const TransportPeer& p, std::ostream* os) { *os << p.name; }

constexpr uint32_t kPatience = 10000;  // ms: long enough for any loaded machine

class Conformance : public ztest::TransportTest,
                    public ::testing::WithParamInterface<TransportPeer> {
 protected:
  struct Listener {
    uint64_t svc = 0;
    std::string address;
  };

  Listener listen(int n = 0, uint64_t options = 0) {
    Listener l;
    std::string registered = GetParam().listenAddress(n);
    l.svc = reg(registered.c_str(), options, 8);
    EXPECT_NE(0u, l.svc) << std::hex << st_.SpcRC;
    if (l.svc != 0) l.address = GetParam().target(&l.svc, registered);
    return l;
  }
  uint64_t client(int n = 0) {
    uint64_t svc = reg(GetParam().clientAddress(n).c_str(), ZUK_VCOPT_CLIENT, 4);
    EXPECT_NE(0u, svc) << std::hex << st_.SpcRC;
    return svc;
  }
  uint64_t connect(uint64_t* svc, const std::string& target) {
    uint64_t session = 0, size = 0x10000, options = 0;
    EXPECT_EQ(1, VCOpen(&st_, svc, &session, target.c_str(), &size, &options))
        << std::hex << st_.SpcRC;
    return session;
  }
  // Waits for the next connection on the listener and accepts it.
  uint64_t acceptNext(uint64_t* svc) {
    char probe[16];
    auto until = Clock::now() + std::chrono::milliseconds(kPatience);
    while (Clock::now() < until) {
      uint64_t session = 0, length = sizeof probe, received = 0, kind = 0;
      uint32_t wait = 100;
      if (!VCGetAny(&st_, svc, &session, &length, probe, &received, &kind, &wait, 0)) break;
      if (kind != ZUK_EV_CONNECT) continue;
      uint64_t accepted = 0;
      EXPECT_EQ(1, VCAccept(&st_, svc, &session, &accepted)) << std::hex << st_.SpcRC;
      return accepted;
    }
    ADD_FAILURE() << "no connection arrived";
    return 0;
  }
  void send(uint64_t* svc, uint64_t session, const std::string& bytes) {
    uint64_t length = bytes.size(), sent = 0;
    ASSERT_EQ(1, VCPut(&st_, svc, &session, &length, bytes.data(), &sent)) << std::hex << st_.SpcRC;
    EXPECT_EQ(bytes.size(), sent);
  }
  // Receives n bytes on the session: one receive on a message protocol, as many as it takes on
  // a stream.
  std::string receive(uint64_t* svc, uint64_t session, size_t n) {
    std::string got;
    std::vector<char> buffer(n + 64);
    auto until = Clock::now() + std::chrono::milliseconds(kPatience);
    while (got.size() < n && Clock::now() < until) {
      uint64_t length = GetParam().wholeMessages ? buffer.size() : n - got.size();
      uint64_t received = 0, kind = 0;
      uint32_t wait = 200;
      if (!VCGet(&st_, svc, &session, &length, buffer.data(), &received, &kind, &wait, 0)) {
        ADD_FAILURE() << std::hex << st_.SpcRC;
        break;
      }
      if (kind == ZUK_EV_NOTHING) continue;
      EXPECT_EQ(ZUK_EV_DATA, kind);
      if (kind != ZUK_EV_DATA) break;
      got.append(buffer.data(), received);
      if (GetParam().wholeMessages) break;
    }
    return got;
  }
  // The next event of the session other than "nothing".
  uint64_t nextKind(uint64_t* svc, uint64_t session) {
    char buffer[64];
    auto until = Clock::now() + std::chrono::milliseconds(kPatience);
    while (Clock::now() < until) {
      uint64_t length = sizeof buffer, received = 0, kind = 0;
      uint32_t wait = 200;
      if (!VCGet(&st_, svc, &session, &length, buffer, &received, &kind, &wait, 0)) return 0;
      if (kind != ZUK_EV_NOTHING) return kind;
    }
    return ZUK_EV_NOTHING;
  }
};

TEST_P(Conformance, RegisterConnectAcceptTalkAndCloseBothSides) {
  Listener l = listen();
  uint64_t c = client();
  uint64_t cs = connect(&c, l.address);
  uint64_t ss = acceptNext(&l.svc);

  send(&c, cs, "request from the client");
  EXPECT_EQ("request from the client", receive(&l.svc, ss, 23));
  send(&l.svc, ss, "its answer");
  EXPECT_EQ("its answer", receive(&c, cs, 10));

  // The client closes; the server sees the close, then closes its end.
  ASSERT_EQ(1, VCClose(&st_, &c, &cs));
  EXPECT_EQ(0u, cs);
  EXPECT_EQ(ZUK_EV_CLOSED, nextKind(&l.svc, ss));
  ASSERT_EQ(1, VCClose(&st_, &l.svc, &ss));

  // And the other way round on a second connection.
  cs = connect(&c, l.address);
  ss = acceptNext(&l.svc);
  send(&c, cs, "again");
  EXPECT_EQ("again", receive(&l.svc, ss, 5));
  ASSERT_EQ(1, VCClose(&st_, &l.svc, &ss));
  EXPECT_EQ(ZUK_EV_CLOSED, nextKind(&c, cs));
  ASSERT_EQ(1, VCClose(&st_, &c, &cs));
  dereg(&c);
  dereg(&l.svc);
}

TEST_P(Conformance, QuietReceivesEndWithNothing) {
  Listener l = listen();
  uint64_t c = client();
  uint64_t cs = connect(&c, l.address);
  uint64_t ss = acceptNext(&l.svc);
  char buffer[32];
  uint64_t length = sizeof buffer, received = 5, kind = 0;
  uint32_t wait = 50;
  auto t0 = Clock::now();
  ASSERT_EQ(1, VCGet(&st_, &c, &cs, &length, buffer, &received, &kind, &wait, 0));
  EXPECT_EQ(ZUK_EV_NOTHING, kind);
  EXPECT_EQ(0u, received);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(40));  // it did wait
  uint64_t any = 0;
  ASSERT_EQ(1, VCGetAny(&st_, &l.svc, &any, &length, buffer, &received, &kind, &wait, 0));
  EXPECT_EQ(ZUK_EV_NOTHING, kind);
  EXPECT_EQ(0u, received);
  wait = 0;  // no wait at all
  ASSERT_EQ(1, VCGet(&st_, &l.svc, &ss, &length, buffer, &received, &kind, &wait, 0));
  EXPECT_EQ(ZUK_EV_NOTHING, kind);
  ASSERT_EQ(1, VCClose(&st_, &c, &cs));
  ASSERT_EQ(1, VCClose(&st_, &l.svc, &ss));
  dereg(&c);
  dereg(&l.svc);
}

TEST_P(Conformance, APostedReceiveWordEndsTheWait) {
  Listener l = listen();
  uint64_t c = client();
  uint64_t cs = connect(&c, l.address);
  uint64_t ss = acceptNext(&l.svc);
  uint64_t sem = 0;
  ASSERT_EQ(1, SemOpenSet(&sem));
  char buffer[32];
  uint64_t length = sizeof buffer, received = 0, kind = 0;
  uint32_t wait = 60000;

  // Posted before the call: the wait ends at once.
  ASSERT_EQ(1, SemClear(&sem));
  auto t0 = Clock::now();
  ASSERT_EQ(1, VCGet(&st_, &c, &cs, &length, buffer, &received, &kind, &wait,
                     reinterpret_cast<uint64_t>(&sem)));
  EXPECT_EQ(ZUK_EV_NOTHING, kind);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(kPatience));
  SemSet(&sem, nullptr);

  // Posted while a receive waits: the receive ends soon after.
  std::atomic<int64_t> endedAt{0};
  std::thread waiter([&] {
    StatusBlock st;
    uint64_t len = sizeof buffer, got = 0, k = 0;
    uint32_t w = 60000;
    VCGetAny(&st, &l.svc, &ss, &len, buffer, &got, &k, &w, reinterpret_cast<uint64_t>(&sem));
    endedAt = Clock::now().time_since_epoch().count();
  });
  TimeWait(50);
  int64_t postedAt = Clock::now().time_since_epoch().count();
  ASSERT_EQ(1, SemClear(&sem));
  waiter.join();
  auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(
      Clock::duration(endedAt.load() - postedAt));
  RecordProperty("wake_up_ms", static_cast<int>(latency.count()));
  EXPECT_LT(latency.count(), 2000);  // aimed at a few ms; generous for loaded machines
  SemClose(&sem);
  ASSERT_EQ(1, VCClose(&st_, &c, &cs));
  ASSERT_EQ(1, VCClose(&st_, &l.svc, &ss));
  dereg(&c);
  dereg(&l.svc);
}

TEST_P(Conformance, DataWakesAWaitingReceiver) {
  Listener l = listen();
  uint64_t c = client();
  uint64_t cs = connect(&c, l.address);
  uint64_t ss = acceptNext(&l.svc);
  std::string got;
  uint64_t kind = 0;
  std::thread waiter([&] {
    StatusBlock st;
    char buffer[64];
    uint64_t session = 0, length = GetParam().wholeMessages ? sizeof buffer : 5, received = 0;
    uint32_t wait = kPatience;
    VCGetAny(&st, &l.svc, &session, &length, buffer, &received, &kind, &wait, 0);
    got.assign(buffer, received);
  });
  TimeWait(30);
  send(&c, cs, "wake!");
  waiter.join();
  EXPECT_EQ(ZUK_EV_DATA, kind);
  EXPECT_EQ("wake!", got);
  ASSERT_EQ(1, VCClose(&st_, &c, &cs));
  ASSERT_EQ(1, VCClose(&st_, &l.svc, &ss));
  dereg(&c);
  dereg(&l.svc);
}

TEST_P(Conformance, TheProbeOfABufferedServiceLeavesTheBlock) {
  Listener l = listen(0, ZUK_VCOPT_BUFFERED);
  uint64_t c = client();
  uint64_t cs = connect(&c, l.address);
  uint64_t ss = acceptNext(&l.svc);
  std::string block(300, 'b');
  send(&c, cs, block);
  char small[4];
  uint64_t session = 0, length = sizeof small, received = 0, kind = 0;
  uint32_t wait = kPatience;
  EXPECT_EQ(0, VCGetAny(&st_, &l.svc, &session, &length, small, &received, &kind, &wait, 0));
  EXPECT_EQ(ZUK_EV_DATA, kind);
  EXPECT_EQ(ss, session);
  EXPECT_LT(st_.usGenRC, ZUK_RC_ERROR);
  EXPECT_EQ(block, receive(&l.svc, ss, block.size()));  // the block is still there
  ASSERT_EQ(1, VCClose(&st_, &c, &cs));
  ASSERT_EQ(1, VCClose(&st_, &l.svc, &ss));
  dereg(&c);
  dereg(&l.svc);
}

TEST_P(Conformance, ATaskConnectsToItself) {
  Listener l = listen(0, ZUK_VCOPT_LISTENER);
  uint64_t own = connect(&l.svc, l.address);
  uint64_t peer = acceptNext(&l.svc);
  EXPECT_NE(own, peer);
  send(&l.svc, own, "to myself");
  EXPECT_EQ("to myself", receive(&l.svc, peer, 9));
  send(&l.svc, peer, "and back");
  EXPECT_EQ("and back", receive(&l.svc, own, 8));
  ASSERT_EQ(1, VCClose(&st_, &l.svc, &own));
  EXPECT_EQ(ZUK_EV_CLOSED, nextKind(&l.svc, peer));
  ASSERT_EQ(1, VCClose(&st_, &l.svc, &peer));
  dereg(&l.svc);
}

TEST_P(Conformance, MessagesKeepTheirBoundaries) {
  if (!GetParam().wholeMessages) GTEST_SKIP() << "a stream carries bytes";
  Listener l = listen();
  uint64_t c = client();
  uint64_t cs = connect(&c, l.address);
  uint64_t ss = acceptNext(&l.svc);
  send(&c, cs, "one");
  send(&c, cs, "two two");
  std::string big(100000, 'z');
  send(&c, cs, big);
  EXPECT_EQ("one", receive(&l.svc, ss, 3));
  EXPECT_EQ("two two", receive(&l.svc, ss, 7));
  EXPECT_TRUE(big == receive(&l.svc, ss, big.size()));
  ASSERT_EQ(1, VCClose(&st_, &c, &cs));
  ASSERT_EQ(1, VCClose(&st_, &l.svc, &ss));
  dereg(&c);
  dereg(&l.svc);
}

// Another module joins by adding its peer here.
INSTANTIATE_TEST_SUITE_P(Transports, Conformance,
                         ::testing::Values(TransportPeer::Local(), TransportPeer::Tcp()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
