// What the TCP module adds to the common contract, on the loopback: a large send that arrives
// whole, a send into a peer that reads nothing (the count taken and the would-block mark), a
// send to a peer that has gone, targets without a usable port, listeners that cannot be made,
// and the information items of a session and of the listener.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "msgapi_support.h"

namespace {

class Skt : public ztest::TransportTest {
 protected:
  void pair(uint64_t clientOptions = 0) {
    server_ = reg("TCP/127.0.0.1/0", 0, 4);
    client_ = reg("TCP/127.0.0.1/0", ZUK_VCOPT_CLIENT | clientOptions, 4);
    ASSERT_TRUE(server_ && client_) << std::hex << st_.SpcRC;
    target_ = "TCP/127.0.0.1/" + std::to_string(ztest::listeningPort(&server_));
    uint64_t size = 0x10000, options = 0;
    ASSERT_EQ(1, VCOpen(&st_, &client_, &cs_, target_.c_str(), &size, &options));
    char probe[8];
    uint64_t session = 0, length = sizeof probe, got = 0, kind = 0;
    uint32_t wait = 10000;
    ASSERT_EQ(1, VCGetAny(&st_, &server_, &session, &length, probe, &got, &kind, &wait, 0));
    ASSERT_EQ(ZUK_EV_CONNECT, kind);
    ASSERT_EQ(1, VCAccept(&st_, &server_, &session, &ss_));
  }
  void TearDown() override {
    if (client_ != 0) dereg(&client_);
    if (server_ != 0) dereg(&server_);
    ztest::TransportTest::TearDown();
  }
  uint64_t server_ = 0, client_ = 0, cs_ = 0, ss_ = 0;
  std::string target_;
};

TEST_F(Skt, AMegabyteSendArrivesWhole) {
  pair();
  std::vector<uint8_t> data(1 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 10));
  std::vector<uint8_t> got;
  std::thread reader([&] {
    StatusBlock st;
    std::vector<uint8_t> buffer(65536);
    while (got.size() < data.size()) {
      uint64_t length = buffer.size(), n = 0, kind = 0;
      uint32_t wait = 10000;
      if (!VCGet(&st, &server_, &ss_, &length, buffer.data(), &n, &kind, &wait, 0) ||
          kind != ZUK_EV_DATA)
        break;
      got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
  });
  uint64_t length = data.size(), sent = 0;
  EXPECT_EQ(1, VCPut(&st_, &client_, &cs_, &length, data.data(), &sent)) << std::hex << st_.SpcRC;
  EXPECT_EQ(data.size(), sent);
  reader.join();
  EXPECT_TRUE(got == data);
}

TEST_F(Skt, ASendIntoAPeerThatReadsNothingReportsWhatWasTaken) {
  setenv(ZUK_SKT_SEND_WAIT_ENV, "300", 1);  // the client's sends wait 300 ms
  pair();
  unsetenv(ZUK_SKT_SEND_WAIT_ENV);
  std::vector<uint8_t> data(64u << 20, 'w');  // far more than both socket buffers hold
  uint64_t length = data.size(), sent = 0;
  EXPECT_EQ(0, VCPut(&st_, &client_, &cs_, &length, data.data(), &sent));
  EXPECT_EQ(ZUK_VC_SEND_INCOMPLETE, st_.SpcRC);
  EXPECT_EQ(ZUK_VC_WOULD_BLOCK, st_.ulData[0]);
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, data.size());
  EXPECT_EQ(static_cast<uint32_t>(sent), st_.ulData[1]);
  // What was taken arrives, and nothing else: the receiver finds exactly that many bytes.
  std::vector<uint8_t> buffer(1 << 20);
  uint64_t total = 0;
  for (;;) {
    uint64_t len = buffer.size(), n = 0, kind = 0;
    uint32_t wait = 300;
    ASSERT_EQ(1, VCGet(&st_, &server_, &ss_, &len, buffer.data(), &n, &kind, &wait, 0));
    if (kind != ZUK_EV_DATA) break;
    total += n;
  }
  EXPECT_EQ(sent, total);
}

// A registration's own bound holds for its sends whatever the environment says: a peer that
// reads nothing holds the sender up for that long, not for the service default.
TEST_F(Skt, ARegistrationsOwnWaitBoundsItsSends) {
  setenv(ZUK_SKT_SEND_WAIT_ENV, "20000", 1);
  pair(ZUK_SKT_WAIT_OPTION(200));
  unsetenv(ZUK_SKT_SEND_WAIT_ENV);
  std::vector<uint8_t> data(64u << 20, 'w');
  uint64_t length = data.size(), sent = 0;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(0, VCPut(&st_, &client_, &cs_, &length, data.data(), &sent));
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(ZUK_VC_SEND_INCOMPLETE, st_.SpcRC);
  EXPECT_EQ(ZUK_VC_WOULD_BLOCK, st_.ulData[0]);
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_EQ(200u, ZUK_SKT_WAIT_OF(ZUK_SKT_WAIT_OPTION(200) | ZUK_VCOPT_CLIENT));
}

TEST_F(Skt, ASendToAPeerThatHasGoneIsRefused) {
  pair();
  ASSERT_EQ(1, VCClose(&st_, &server_, &ss_));
  std::string data(4096, 'x');
  uint64_t length = data.size(), sent = 0;
  int rc = 1;
  // The first sends may still be taken before the peer's end is known here.
  for (int i = 0; i < 100 && rc == 1; ++i) {
    rc = VCPut(&st_, &client_, &cs_, &length, data.data(), &sent);
    if (rc == 1) TimeWait(10);
  }
  EXPECT_EQ(0, rc);
  EXPECT_EQ(ZUK_VC_PEER_CLOSED, st_.SpcRC) << std::hex << st_.SpcRC;
}

TEST_F(Skt, TargetsWithoutAUsablePortAreRefused) {
  client_ = reg("TCP/127.0.0.1/0", ZUK_VCOPT_CLIENT, 4);
  ASSERT_NE(0u, client_);
  struct Case {
    const char* target;
    uint32_t reason, detail;
  };
  const Case cases[] = {
      {"TCP/127.0.0.1/0", ZUK_VC_ADDRESS_RULE, ZUK_URL_PORT_RANGE},
      {"TCP/127.0.0.1/", ZUK_VC_ADDRESS_RULE, ZUK_URL_PORT_RANGE},
      {"TCP/127.0.0.1/65536", ZUK_VC_ADDRESS_RULE, ZUK_URL_PORT_NOT_NUMBER},
      {"TCP/127.0.0.1/80x", ZUK_VC_ADDRESS_RULE, ZUK_URL_PORT_NOT_NUMBER},
      {"TCP//5000", ZUK_VC_HOST_UNKNOWN, 0},
  };
  for (const Case& c : cases) {
    uint64_t session = 5, size = 0, options = 0;
    EXPECT_EQ(0, VCOpen(&st_, &client_, &session, c.target, &size, &options)) << c.target;
    EXPECT_EQ(c.reason, st_.SpcRC) << c.target << std::hex << " " << st_.SpcRC;
    if (c.detail != 0) {
      EXPECT_EQ(c.detail, st_.ulData[0]) << c.target;
    }
    EXPECT_EQ(0u, ztest::entryOf(client_)->ulNumActiveSessions);
  }
}

TEST_F(Skt, AListenerThatCannotBeMadeFailsTheRegistration) {
  server_ = reg("TCP/127.0.0.1/0", 0, 4);
  ASSERT_NE(0u, server_);
  std::string taken = "TCP/127.0.0.1/" + std::to_string(ztest::listeningPort(&server_));
  EXPECT_EQ(0u, reg(taken.c_str(), 0, 4));  // the port is in use
  EXPECT_EQ(ZUK_VC_SOCKET_FAILED, st_.SpcRC) << std::hex << st_.SpcRC;
  EXPECT_EQ(ZUK_SKT_CALL_BIND, st_.ulData[1]);
  EXPECT_EQ(0u, reg("TCP/127.0.0.1/http", 0, 4));
  EXPECT_EQ(ZUK_VC_ADDRESS_RULE, st_.SpcRC);
  // A client-only registration of the same address never listens.
  uint64_t client = reg(taken.c_str(), ZUK_VCOPT_CLIENT, 4);
  ASSERT_NE(0u, client);
  uint64_t listener = ZUK_TCINFO_SERVICE;
  uint32_t port = 0, returned = 9;
  EXPECT_EQ(0, VCInfo(&st_, &client, &listener, 3, &port, sizeof port, &returned));
  EXPECT_EQ(ZUK_VC_BAD_SESSION, st_.SpcRC);
  EXPECT_EQ(0u, returned);
  dereg(&client);
}

TEST_F(Skt, InformationItemsOfASessionAndOfTheListener) {
  pair();
  char text[64];
  uint32_t returned = 0;
  ASSERT_EQ(1, VCInfo(&st_, &client_, &cs_, 1, text, 24, &returned)) << std::hex << st_.SpcRC;
  EXPECT_EQ(std::strlen(text), returned);
  EXPECT_GT(returned, 0u);
  ASSERT_EQ(1, VCInfo(&st_, &client_, &cs_, 2, text, sizeof text, &returned));
  EXPECT_STREQ("127.0.0.1", text);
  uint32_t clientPort = 0, serverPort = 0;
  ASSERT_EQ(1, VCInfo(&st_, &client_, &cs_, 3, &clientPort, 4, &returned));
  EXPECT_EQ(4u, returned);
  ASSERT_EQ(1, VCInfo(&st_, &server_, &ss_, 3, &serverPort, 4, &returned));
  EXPECT_NE(0u, clientPort);
  EXPECT_EQ(ztest::listeningPort(&server_), serverPort);  // the accepted end shares its port
  EXPECT_NE(clientPort, serverPort);
  // The listener's end names its peer in its eighth part.
  std::string peer = "TCP/127.0.0.1/" + std::to_string(clientPort);
  EXPECT_STREQ(peer.c_str(), ztest::entryOf(server_)->slots[ss_]->cParts[7]);
  EXPECT_EQ(0, VCInfo(&st_, &client_, &cs_, 3, &clientPort, 2, &returned));
  EXPECT_EQ(ZUK_VC_OUTPUT_TOO_SMALL, st_.SpcRC);
  EXPECT_EQ(0, VCInfo(&st_, &client_, &cs_, 9, text, sizeof text, &returned));
  EXPECT_EQ(ZUK_VC_NOT_SUPPORTED, st_.SpcRC);
}

}  // namespace
