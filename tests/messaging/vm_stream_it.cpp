// The message API over TCP on the loopback, where messages arrive as bytes: a message larger
// than the receive buffer replaces it (one "Reallocation" line, in the pool that owned the old
// buffer), messages packed by a buffered sender come out one by one, and VMGet reassembles a
// reply on a client session.
#include "msgapi_support.h"

namespace {

// Each test starts on a connected pair: SetUp registers a listener and a client, opens cs_ from
// the client and accepts the other end as ss_. The connect event is consumed there, so the next
// event a test takes from the listener can be its message.
class Stream : public ztest::TransportTest {
 protected:
  void SetUp() override {
    ztest::TransportTest::SetUp();
    server_ = reg("TCP/127.0.0.1/0", 0, 4);
    client_ = reg("TCP/127.0.0.1/0", ZUK_VCOPT_CLIENT, 4);
    ASSERT_TRUE(server_ && client_) << std::hex << st_.SpcRC;
    // Registering with port 0 leaves the choice to the system, so the target has to be built from
    // the port actually bound.
    std::string target = "TCP/127.0.0.1/" + std::to_string(ztest::listeningPort(&server_));
    uint64_t size = 0x10000, options = 0;
    ASSERT_EQ(1, VCOpen(&st_, &client_, &cs_, target.c_str(), &size, &options));
    acceptOne();
  }
  // Has to run after each VCOpen and before nextMessage, which expects data and would otherwise
  // meet the connect event. A later call overwrites ss_ with the newest session.
  void acceptOne() {
    MSG1* m = nullptr;
    uint64_t bufferLength = 300, length = 0, session = 0, kind = 0;
    uint32_t wait = 10000;
    ASSERT_EQ(1, VMGetAny(&st_, &server_, &session, &bufferLength, &m, &length, &kind, &wait, 0));
    ASSERT_EQ(ZUK_EV_CONNECT, kind);
    ASSERT_EQ(1, VCAccept(&st_, &server_, &session, &ss_));
    VMFree(&st_, m);
  }
  void TearDown() override {
    // A handle is still 0 when its registration failed and SetUp stopped at the assertion.
    if (client_ != 0) dereg(&client_);
    if (server_ != 0) dereg(&server_);
    ztest::TransportTest::TearDown();
  }
  // The next message on the listener.
  int nextMessage(MSG1** m, uint64_t* bufferLength, uint64_t* length) {
    uint64_t session = 0, kind = 0;
    uint32_t wait = 10000;
    int rc = VMGetAny(&st_, &server_, &session, bufferLength, m, length, &kind, &wait, 0);
    EXPECT_EQ(ZUK_EV_DATA, kind);
    return rc;
  }
  int put(const std::string& body, uint32_t mode = 1) {
    // Counts the body alone; the length reported on receipt also includes the 260-byte header.
    uint64_t len = body.size();
    return VMPut(&st_, &client_, &cs_, &len, body.data(), nullptr, nullptr, "srv", nullptr, 3, mode,
                 0, 0, 0, 0);
  }

  uint64_t server_ = 0, client_ = 0, cs_ = 0, ss_ = 0;
};

TEST_F(Stream, ALargerMessageReplacesTheBufferOnce) {
  std::string body(10000 - ZUK_MSG1_SIZE, 'b');
  // Cycling letters expose misplaced pieces: a shift of 4096 bytes moves the pattern by 14
  // letters, as 4096 = 157 * 26 + 14.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(1, put(body));
  MSG1* m = VMAlloc(&st_, 0, 4096 - ZUK_MSG1_SIZE);
  MSG1* before = m;
  // States the whole buffer, header included, while VMAlloc was given the body room only. The
  // receive updates it to the new size, 10000.
  uint64_t bufferLength = 4096, length = 0;
  std::string lines;
  {
    ztest::LogCapture capture;
    ASSERT_EQ(1, nextMessage(&m, &bufferLength, &length)) << std::hex << st_.SpcRC;
    lines = capture.take();
  }
  EXPECT_EQ(1, ztest::LogCapture::count(lines, "Reallocation")) << lines;
  EXPECT_NE(before, m);
  EXPECT_EQ(10000u, bufferLength);
  EXPECT_EQ(10000u, length);
  EXPECT_EQ(10000u, m->ulTotalLength);
  EXPECT_TRUE(body == ztest::part2(m));
  VMFree(&st_, m);
}

TEST_F(Stream, AReplacedBufferComesFromAndGoesBackToItsOwnPool) {
  PoolHeader* pool = ASPoolCreate(&st_, 0x10000, 0x10000, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, pool);
  // Both levels are read before the message buffer is allocated, so the final comparison covers
  // the old buffer as well as its replacement.
  const uint64_t controlFree = ASGetFreeMemory(&st_);
  const uint64_t poolFree = PoolTotalMemAvail(pool);
  ASSERT_EQ(1, put(std::string(5000, 'p')));
  MSG1* m = VMPoolAlloc(&st_, pool, 0, 1000);
  // 1000 bytes of body room plus the 260-byte header; the 5260-byte message cannot fit.
  uint64_t bufferLength = 1260, length = 0;
  ASSERT_EQ(1, nextMessage(&m, &bufferLength, &length)) << std::hex << st_.SpcRC;
  EXPECT_EQ(5260u, length);
  EXPECT_EQ(pool, PoolOwnerOf(m));
  EXPECT_EQ(controlFree, ASGetFreeMemory(&st_));  // the control pool gave nothing
  EXPECT_EQ(1, VMPoolFree(&st_, pool, m));
  EXPECT_EQ(poolFree, PoolTotalMemAvail(pool));  // the old buffer went back there too
  ASSERT_EQ(1, ASPoolDestroy(&st_, &pool));
}

TEST_F(Stream, BufferedSendsPackMessagesThatComeOutOneByOne) {
  uint64_t packer = reg("TCP/127.0.0.1/0", ZUK_VCOPT_CLIENT | ZUK_VCOPT_BUFFERED, 4);
  std::string target = "TCP/127.0.0.1/" + std::to_string(ztest::listeningPort(&server_));
  uint64_t size = 4096, options = 0, ps = 0;
  ASSERT_EQ(1, VCOpen(&st_, &packer, &ps, target.c_str(), &size, &options));
  acceptOne();
  for (uint64_t i = 1; i <= 3; ++i) {
    // Length and digit both differ per message, so a wrong boundary or order shows. With headers
    // they take 360 + 460 + 560 = 1380 bytes, below the 4096 passed to VCOpen.
    std::string body(100 * i, static_cast<char>('0' + i));
    uint64_t len = body.size();
    ASSERT_EQ(1, VMPut(&st_, &packer, &ps, &len, body.data(), nullptr, nullptr, "srv", nullptr, 3,
                       1, 0, 0, 0, 0));
  }
  ASSERT_EQ(1, VCClose(&st_, &packer, &ps));  // the close sends the packed block
  MSG1* m = nullptr;
  // Holds even the largest message, 560 bytes, so one buffer can serve all three receives.
  uint64_t bufferLength = 1024, length = 0;
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(1, nextMessage(&m, &bufferLength, &length)) << i << std::hex << " " << st_.SpcRC;
    EXPECT_EQ(std::string(100 * i, static_cast<char>('0' + i)), ztest::part2(m));
  }
  VMFree(&st_, m);
  // TearDown knows only client_ and server_, so this registration must be ended here.
  dereg(&packer);
}

TEST_F(Stream, VMGetReassemblesAReplyOnTheClientSession) {
  ASSERT_EQ(1, put("ping"));
  MSG1* m = nullptr;
  uint64_t bufferLength = 1024, length = 0;
  ASSERT_EQ(1, nextMessage(&m, &bufferLength, &length));
  // With its header the reply exceeds the 0x10000 (65536) bytes SetUp passed as the session's
  // size.
  std::string answer(70000, 'r');
  uint64_t n = answer.size();
  ASSERT_EQ(1, VMPut(&st_, &server_, &ss_, &n, answer.data(), nullptr, nullptr, "cli", nullptr, 4,
                     1, 0, 0, 0, 0));
  MSG1* reply = nullptr;  // VMGet makes a header-only buffer and replaces it
  uint64_t replyBuffer = 0, kind = 0;
  uint32_t wait = 10000;
  ASSERT_EQ(1, VMGet(&st_, &client_, &cs_, &replyBuffer, &reply, &length, &kind, &wait, 0))
      << std::hex << st_.SpcRC;
  EXPECT_EQ(ZUK_EV_DATA, kind);
  EXPECT_EQ(70260u, length);
  EXPECT_EQ(4u, reply->ulRequest);
  EXPECT_TRUE(answer == ztest::part2(reply));
  // Nothing more: the first receive of VMGet ends with kind 1 and no failure.
  wait = 50;
  // An expired wait still returns 1, so only kind tells it from a received message.
  ASSERT_EQ(1, VMGet(&st_, &client_, &cs_, &replyBuffer, &reply, &length, &kind, &wait, 0));
  EXPECT_EQ(ZUK_EV_NOTHING, kind);
  VMFree(&st_, reply);
  VMFree(&st_, m);
}

}  // namespace
