// A hostile peer on a raw POSIX socket against a listener that receives with VMGetAny: headers
// in fragments, headers that lie about their lengths, raw "GET "/"POST " text, a message that
// stops half-way and a peer that leaves in the middle. Every case is refused or handled with a
// status; the receive buffer carries guard bytes behind its declared length that must survive.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "msgapi_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kBuffer = 1024;  // the declared receive buffer
constexpr size_t kGuard = 64;       // guard bytes behind it

// A message header in network form with the given words (host values before encoding).
struct Header {
  uint32_t total = 300, offset1 = 260, length1 = 0, offset2 = 260, length2 = 40;
  uint32_t messageClass = MC_DATA, request = 0;
  std::string bytes() const {
    MSG1 m{};
    std::memcpy(m.cEyeCatcher, "MSG1", 4);
    m.ulTotalLength = total;
    m.ulPart1Offset = offset1;
    m.ulPart1Length = length1;
    m.ulPart2Offset = offset2;
    m.ulPart2Length = length2;
    m.ulMessageClass = messageClass;
    m.ulRequest = request;
    m.ulVersion = ZUK_MSG1_VERSION;
    StatusBlock st;
    VMEncode(&st, &m, VMK_MSG1);
    return std::string(reinterpret_cast<const char*>(&m), sizeof m);
  }
};

class Hostile : public ztest::TransportTest {
 protected:
  void SetUp() override {
    ztest::TransportTest::SetUp();
    svc_ = reg("TCP/127.0.0.1/0", 0, 4);
    ASSERT_NE(0u, svc_) << std::hex << st_.SpcRC;
    port_ = ztest::listeningPort(&svc_);
    // A buffer of kBuffer declared bytes with guard bytes behind them.
    m_ = VMAlloc(&st_, 0, kBuffer + kGuard - ZUK_MSG1_SIZE);
    ASSERT_NE(nullptr, m_);
    std::memset(reinterpret_cast<char*>(m_) + kBuffer, 'G', kGuard);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    dereg(&svc_);
    if (m_ != nullptr) VMFree(&st_, m_);
    ztest::TransportTest::TearDown();
  }

  // A raw connection, accepted on the listener's side.
  void connectRaw() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd_, 0);
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a));
    Got g = receive(10000);
    ASSERT_EQ(ZUK_EV_CONNECT, g.kind);
    ASSERT_EQ(1, VCAccept(&st_, &svc_, &g.session, &session_));
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::send(fd_, bytes.data(), bytes.size(), 0));
  }
  struct Got {
    int rc;
    uint64_t kind, session, length;
  };
  Got receive(uint32_t wait) {
    Got g{};
    uint64_t length = kBuffer;
    g.rc = VMGetAny(&st_, &svc_, &g.session, &length, &m_, &g.length, &g.kind, &wait, 0);
    EXPECT_EQ(kBuffer, length);  // no case here replaces the buffer
    return g;
  }
  bool guardIntact() const {
    return std::string(reinterpret_cast<const char*>(m_) + kBuffer, kGuard) ==
           std::string(kGuard, 'G');
  }
  // Ends the listener's end of a connection whose stream is out of step.
  void drop() { ASSERT_EQ(1, VCClose(&st_, &svc_, &session_)); }

  uint64_t svc_ = 0, session_ = 0;
  uint32_t port_ = 0;
  int fd_ = -1;
  MSG1* m_ = nullptr;
};

double threadCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST_F(Hostile, AMessageInFragmentsIsReassembled) {
  connectRaw();
  std::string message = Header{}.bytes() + std::string(40, 'f');
  // The pieces go with pauses, so that they arrive apart.
  for (size_t at = 0; at < message.size(); at += 37) {
    send(message.substr(at, 37));
    TimeWait(5);
  }
  Got g = receive(10000);
  ASSERT_EQ(1, g.rc) << std::hex << st_.SpcRC;
  EXPECT_EQ(ZUK_EV_DATA, g.kind);
  EXPECT_EQ(300u, g.length);
  EXPECT_EQ(std::string(40, 'f'), ztest::part2(m_));
  EXPECT_TRUE(guardIntact());
}

TEST_F(Hostile, HeadersThatLieAreRefusedBeforeTheirPartsAreRead) {
  struct Case {
    const char* what;
    Header h;
    uint32_t reason;
  };
  auto with = [](auto change) {
    Header h;
    change(h);
    return h;
  };
  const Case cases[] = {
      {"total below the header", with([](Header& h) {
         h.total = 100;
         h.length2 = 0;
       }),
       ZUK_VM_BAD_LENGTHS},
      {"total above the parts", with([](Header& h) { h.total = 900; }), ZUK_VM_BAD_LENGTHS},
      {"total below the parts", with([](Header& h) { h.length2 = 4000; }), ZUK_VM_BAD_LENGTHS},
      {"parts that wrap 32 bits", with([](Header& h) {
         h.length1 = 0xFFFFFF00u;
         h.length2 = 0x128;
         h.offset2 = 4;
       }),
       ZUK_VM_BAD_LENGTHS},
      {"part 1 offset elsewhere", with([](Header& h) { h.offset1 = 200; }), ZUK_VM_BAD_LENGTHS},
      {"part 2 offset elsewhere", with([](Header& h) { h.offset2 = 280; }), ZUK_VM_BAD_LENGTHS},
      {"above the largest message", with([](Header& h) {
         h.total = 0x7FFFFFF0u;
         h.length2 = 0x7FFFFFF0u - 260;
       }),
       ZUK_VM_TOO_LONG},
      {"the largest total there is", with([](Header& h) {
         h.total = 0xFFFFFFFFu;
         h.length2 = 0xFFFFFFFFu - 260;
       }),
       ZUK_VM_TOO_LONG},
  };
  for (const Case& c : cases) {
    connectRaw();
    send(c.h.bytes() + std::string(40, 'x'));
    Got g = receive(10000);
    EXPECT_EQ(0, g.rc) << c.what;
    EXPECT_EQ(c.reason, st_.SpcRC) << c.what << std::hex << " " << st_.SpcRC;
    EXPECT_GE(st_.usGenRC, ZUK_RC_ERROR) << c.what;
    EXPECT_TRUE(guardIntact()) << c.what;
    drop();
  }
  // An extended message of type 2 carries a value in its part 1 offset: that is no lie.
  connectRaw();
  Header ext = with([](Header& h) {
    h.messageClass = MC_CONTROL;
    h.request = 2;
    h.offset1 = 0xCAFE;
    h.total = 260;
    h.length2 = 0;
  });
  send(ext.bytes());
  Got g = receive(10000);
  ASSERT_EQ(1, g.rc) << std::hex << st_.SpcRC;
  EXPECT_EQ(0xCAFEu, m_->ulPart1Offset);
}

TEST_F(Hostile, NoHeaderAtAllFailsTheDecode) {
  connectRaw();
  send(std::string(300, 'Z'));
  Got g = receive(10000);
  EXPECT_EQ(0, g.rc);
  EXPECT_EQ(ZUK_VM_DECODE_FAILED, st_.SpcRC);
  EXPECT_TRUE(guardIntact());
}

TEST_F(Hostile, RawTextIsHandedOutWithinTheBuffer) {
  struct Case {
    std::string text;
    uint64_t kind;
  };
  const Case cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", ZUK_EV_RAW_GET},
      {"HTTP/1.1 200 OK\r\n\r\n", ZUK_EV_RAW_GET},
      {"POST /x HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello", ZUK_EV_RAW_POST},
      // Longer than the buffer: the second receive takes at most what is left of it.
      {"POST /big " + std::string(3000, 'y'), ZUK_EV_RAW_POST},
      {"GET /big " + std::string(3000, 'y'), ZUK_EV_RAW_GET},
  };
  for (const Case& c : cases) {
    connectRaw();
    send(c.text);
    TimeWait(20);  // let the whole text arrive, so the two receives see all there is
    Got g = receive(200);
    ASSERT_EQ(1, g.rc) << c.text.substr(0, 20) << std::hex << " " << st_.SpcRC;
    EXPECT_EQ(c.kind, g.kind);
    EXPECT_EQ(std::min<uint64_t>(c.text.size(), kBuffer), g.length);
    EXPECT_EQ(c.text.substr(0, g.length), std::string(reinterpret_cast<char*>(m_), g.length));
    EXPECT_TRUE(guardIntact()) << c.text.substr(0, 20);
    drop();
  }
}

TEST_F(Hostile, AMessageThatStopsHalfWayFailsAfterTheWaitWithoutSpinning) {
  connectRaw();
  send(Header{}.bytes().substr(0, 100));  // a third of a header, then silence
  const double cpu0 = threadCpuSeconds();
  auto t0 = Clock::now();
  Got g = receive(300);
  auto elapsed = Clock::now() - t0;
  const double cpu = threadCpuSeconds() - cpu0;
  EXPECT_EQ(0, g.rc);
  EXPECT_EQ(ZUK_VM_INCOMPLETE, st_.SpcRC);
  EXPECT_EQ(100u, st_.ulData[0]);
  EXPECT_EQ(260u, st_.ulData[1]);
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
  EXPECT_LT(cpu, 0.5 * std::chrono::duration<double>(elapsed).count());  // it waited, not spun
  drop();

  // The same half-way inside the parts.
  connectRaw();
  send(Header{}.bytes() + std::string(10, 'p'));
  g = receive(300);
  EXPECT_EQ(0, g.rc);
  EXPECT_EQ(ZUK_VM_INCOMPLETE, st_.SpcRC);
  EXPECT_EQ(270u, st_.ulData[0]);
  EXPECT_EQ(300u, st_.ulData[1]);
  EXPECT_TRUE(guardIntact());
}

TEST_F(Hostile, APeerThatLeavesMidMessageEndsTheReceiveWithAStatus) {
  connectRaw();
  send(Header{}.bytes() + std::string(20, 'p'));
  ::shutdown(fd_, SHUT_WR);
  Got g = receive(10000);
  EXPECT_EQ(0, g.rc);
  EXPECT_EQ(ZUK_EV_CLOSED, g.kind);
  EXPECT_EQ(ZUK_VM_INCOMPLETE, st_.SpcRC);
  EXPECT_EQ(280u, st_.ulData[0]);
  EXPECT_TRUE(guardIntact());
}

}  // namespace
