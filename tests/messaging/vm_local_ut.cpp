// The message API over the local module, a message transport: buffered sessions that pack
// messages into one block and hand them out one per receive, blocks whose headers lie about
// their lengths, a message larger than the buffer that waits for a larger one, and the
// extended messages.
#include "msgapi_support.h"

namespace {

// A connected pair over "lcl/": the listener's end (accepted) and the client's end.
class LocalPair : public ztest::TransportTest {
 protected:
  void connect(uint64_t listenOptions, uint64_t clientOptions, uint64_t size = 0x10000) {
    server_ = reg("lcl/VMSRV", listenOptions, 4);
    client_ = reg("lcl/VMCLI", clientOptions | ZUK_VCOPT_CLIENT, 4);
    ASSERT_TRUE(server_ && client_) << std::hex << st_.SpcRC;
    uint64_t options = 0;
    ASSERT_EQ(1, VCOpen(&st_, &client_, &cs_, "lcl/VMSRV", &size, &options));
    Got g = getAny();
    ASSERT_EQ(ZUK_EV_CONNECT, g.kind);
    ASSERT_EQ(1, VCAccept(&st_, &server_, &g.session, &ss_));
  }
  void TearDown() override {
    if (m_ != nullptr) VMFree(&st_, m_);
    if (client_ != 0) dereg(&client_);
    if (server_ != 0) dereg(&server_);
    ztest::TransportTest::TearDown();
  }
  struct Got {
    int rc;
    uint64_t kind, session, length;
  };
  Got getAny(uint64_t buffer = 2048, uint32_t wait = 2000) {
    if (m_ == nullptr) m_ = VMAlloc(&st_, 0, buffer - ZUK_MSG1_SIZE);
    length_ = buffer;
    Got g{};
    g.rc = VMGetAny(&st_, &server_, &g.session, &length_, &m_, &g.length, &g.kind, &wait, 0);
    return g;
  }
  // A message of n part-2 bytes (a count in its first byte) sent from the client in put mode.
  int put(uint8_t tag, size_t n, uint32_t mode) {
    std::string body(n, static_cast<char>(tag));
    uint64_t len = n;
    return VMPut(&st_, &client_, &cs_, &len, body.data(), nullptr, nullptr, "lcl/VMSRV", nullptr,
                 tag, mode, 0, 0, 0, 0);
  }
  // Raw bytes as one transport block from the client.
  void block(const std::string& bytes) {
    uint64_t len = bytes.size(), sent = 0;
    ASSERT_EQ(1, VCPut(&st_, &client_, &cs_, &len, bytes.data(), &sent));
  }
  VcBufferControl* serverBuffer() { return ztest::entryOf(server_)->slots[ss_]->pBuffer; }

  uint64_t server_ = 0, client_ = 0, cs_ = 0, ss_ = 0, length_ = 0;
  MSG1* m_ = nullptr;
};

// A message in network form: a header of total length, its parts as given.
std::string wireMessage(uint32_t part1, uint32_t part2, uint32_t total = 0, char fill = 'd') {
  StatusBlock st;
  MSG1* m = VMAlloc(&st, part1, part2);
  m->ulMessageClass = MC_DATA;
  if (total != 0) m->ulTotalLength = total;
  std::string bytes(reinterpret_cast<char*>(m), ZUK_MSG1_SIZE);
  bytes.append(part1 + part2, fill);
  VMEncode(&st, bytes.data(), VMK_MSG1);
  VMFree(&st, m);
  return bytes;
}

TEST_F(LocalPair, ThreeMessagesOfOneBlockComeInThreeReceives) {
  connect(ZUK_VCOPT_BUFFERED, ZUK_VCOPT_BUFFERED);
  ASSERT_EQ(1, put(1, 100, 1));
  ASSERT_EQ(1, put(2, 200, 1));
  ASSERT_EQ(1, put(3, 300, ZUK_VM_PUT_FLUSH));  // the three go as one block
  for (uint32_t i = 1; i <= 3; ++i) {
    Got g = getAny();
    ASSERT_EQ(1, g.rc) << i << std::hex << " " << st_.SpcRC;
    EXPECT_EQ(ZUK_EV_DATA, g.kind);
    EXPECT_EQ(ss_, g.session);
    EXPECT_EQ(ZUK_MSG1_SIZE + 100 * i, g.length);
    EXPECT_EQ(i, m_->ulRequest);
    EXPECT_EQ(std::string(100 * i, static_cast<char>(i)), ztest::part2(m_));
    // The third message empties the block: its read position starts again.
    if (i < 3) {
      EXPECT_NE(0u, serverBuffer()->ulReadPos);
    }
  }
  EXPECT_EQ(0u, serverBuffer()->ulReadPos);
  EXPECT_EQ(ZUK_EV_NOTHING, getAny(2048, 0).kind);
}

TEST_F(LocalPair, ThreeBufferedSendsGoAsOnePieceOnClose) {
  connect(0, ZUK_VCOPT_BUFFERED, 1000);
  std::string piece(100, 'p');
  for (int i = 0; i < 3; ++i) {
    uint64_t len = piece.size();
    ASSERT_EQ(1, VMMsgPut(&st_, &client_, &cs_, &len, piece.data(), 0));
  }
  char buffer[1024];
  uint64_t len = sizeof buffer, got = 0, kind = 0;
  uint32_t wait = 0;
  ASSERT_EQ(1, VCGet(&st_, &server_, &ss_, &len, buffer, &got, &kind, &wait, 0));
  EXPECT_EQ(ZUK_EV_NOTHING, kind);  // nothing was sent yet
  ASSERT_EQ(1, VCClose(&st_, &client_, &cs_));
  wait = 2000;
  ASSERT_EQ(1, VCGet(&st_, &server_, &ss_, &len, buffer, &got, &kind, &wait, 0));
  EXPECT_EQ(ZUK_EV_DATA, kind);
  EXPECT_EQ(300u, got);
  EXPECT_EQ(std::string(300, 'p'), std::string(buffer, got));
}

TEST_F(LocalPair, AFullSendBufferGoesOutBeforeTheDataThatDoesNotFit) {
  connect(0, ZUK_VCOPT_BUFFERED, 1000);
  ASSERT_EQ(1, put(1, 300, 1));  // 560 bytes held
  ASSERT_EQ(1, put(2, 300, 1));  // would make 1120: the first goes, the second is held
  char buffer[2048];
  uint64_t len = sizeof buffer, got = 0, kind = 0;
  uint32_t wait = 2000;
  ASSERT_EQ(1, VCGet(&st_, &server_, &ss_, &len, buffer, &got, &kind, &wait, 0));
  EXPECT_EQ(560u, got);
  ASSERT_EQ(1, put(3, 800, ZUK_VM_PUT_FLUSH));  // does not fit behind: held, then itself
  ASSERT_EQ(1, VCGet(&st_, &server_, &ss_, &len, buffer, &got, &kind, &wait, 0));
  EXPECT_EQ(560u, got);
  ASSERT_EQ(1, VCGet(&st_, &server_, &ss_, &len, buffer, &got, &kind, &wait, 0));
  EXPECT_EQ(1060u, got);
}

TEST_F(LocalPair, AMessageLargerThanTheBufferWaitsForALargerOne) {
  connect(0, 0);
  ASSERT_EQ(1, put(9, 3000, 1));
  Got g = getAny(1024);
  EXPECT_EQ(0, g.rc);
  EXPECT_EQ(0u, st_.usGenRC);  // no failure: the message waits
  EXPECT_EQ(ZUK_EV_DATA, g.kind);
  EXPECT_EQ(3260u, g.length);
  VMFree(&st_, m_);
  m_ = nullptr;
  g = getAny(4096);
  ASSERT_EQ(1, g.rc);
  EXPECT_EQ(3260u, g.length);
  EXPECT_EQ(std::string(3000, '\x09'), ztest::part2(m_));
}

TEST_F(LocalPair, ABufferedMessageTooLargeForTheBufferWaitsInItsBlock) {
  connect(ZUK_VCOPT_BUFFERED, 0);
  block(wireMessage(0, 40) + wireMessage(0, 3000, 0, 'L'));
  EXPECT_EQ(1, getAny().rc);
  Got g = getAny();
  EXPECT_EQ(0, g.rc);
  EXPECT_EQ(0u, st_.usGenRC);
  EXPECT_EQ(3260u, g.length);
  EXPECT_EQ(ss_, g.session);
  VMFree(&st_, m_);
  m_ = nullptr;
  g = getAny(4096);
  ASSERT_EQ(1, g.rc) << std::hex << st_.SpcRC;
  EXPECT_EQ(3260u, g.length);
  EXPECT_EQ(std::string(3000, 'L'), ztest::part2(m_));
  EXPECT_EQ(ZUK_EV_NOTHING, getAny(4096, 0).kind);
}

TEST_F(LocalPair, BlocksWithLyingHeadersAreRefusedInsideTheirBytes) {
  connect(ZUK_VCOPT_BUFFERED, 0);
  struct Case {
    const char* what;
    std::string block;
    int good;         // messages handed out before the refusal
    uint32_t reason;  // 0: the good ones and then nothing
  };
  const std::string good = wireMessage(0, 40);
  const Case cases[] = {
      {"second message runs past the block", good + wireMessage(0, 500).substr(0, 400), 1,
       ZUK_VM_BAD_LENGTHS},
      {"total beyond the block", wireMessage(0, 3740).substr(0, 360), 0, ZUK_VM_BAD_LENGTHS},
      {"total not the sum of the parts", wireMessage(10, 10, 270), 0, ZUK_VM_BAD_LENGTHS},
      {"a stray tail shorter than a word", good + "zz", 1, 0},
      {"a zero word ends the block", good + std::string(8, '\0') + good, 1, 0},
      {"a header cut short", good + good.substr(0, 100), 1, ZUK_VM_SHORT_BLOCK},
      {"no MSG1 eye-catcher", good + std::string(300, 'x'), 1, ZUK_VM_DECODE_FAILED},
  };
  for (const Case& c : cases) {
    block(c.block);
    for (int i = 0; i < c.good; ++i) {
      Got g = getAny();
      EXPECT_EQ(1, g.rc) << c.what << std::hex << " " << st_.SpcRC;
      EXPECT_EQ(300u, g.length) << c.what;
    }
    Got g = getAny(2048, 0);
    if (c.reason == 0) {
      EXPECT_EQ(1, g.rc) << c.what;
      EXPECT_EQ(ZUK_EV_NOTHING, g.kind) << c.what;
    } else {
      EXPECT_EQ(0, g.rc) << c.what;
      EXPECT_EQ(c.reason, st_.SpcRC) << c.what << std::hex << " " << st_.SpcRC;
      EXPECT_EQ(ZUK_EV_NOTHING, getAny(2048, 0).kind) << c.what;  // the rest was dropped
    }
  }
}

TEST_F(LocalPair, ExtendedMessagesNeedTheWordAndCarryTheirType) {
  server_ = reg("lcl/VMSRV", ZUK_VCOPT_EXTENDED, 4);
  client_ = reg("lcl/VMCLI", ZUK_VCOPT_CLIENT | ZUK_VCOPT_EXTENDED, 4);
  uint64_t plain = reg("lcl/VMPLAIN", ZUK_VCOPT_CLIENT, 2);
  ASSERT_TRUE(server_ && client_ && plain);
  uint64_t size = 0x10000, options = 0, ps = 0;
  ASSERT_EQ(1, VCOpen(&st_, &client_, &cs_, "lcl/VMSRV", &size, &options));
  ASSERT_EQ(1, VCOpen(&st_, &plain, &ps, "lcl/VMSRV", &size, &options));
  EXPECT_EQ(0, VMExtPut(&st_, &plain, &ps, "lcl/VMSRV", nullptr, 2, 0, nullptr, nullptr));
  ztest::expectRefused(st_, ZUK_VM_REFUSED(6));
  dereg(&plain);

  // Types 1, 4 and 16 send nothing.
  for (uint32_t type : {1u, 4u, 16u})
    EXPECT_EQ(1, VMExtPut(&st_, &client_, &cs_, "lcl/VMSRV", nullptr, type, 0, nullptr, nullptr));
  SES* mine = ztest::entryOf(client_)->slots[cs_];
  mine->pExtWord->ulThird = 77;
  const uint32_t value = 0xCAFE, origin[4] = {5, 6, 7, 8};
  ASSERT_EQ(1, VMExtPut(&st_, &client_, &cs_, "lcl/VMSRV", "me", 2, 0, &value, origin));
  ASSERT_EQ(1, VMExtPut(&st_, &client_, &cs_, "lcl/VMSRV", "me", 128, 0, nullptr, nullptr));
  EXPECT_EQ(0u, mine->pExtWord->ulThird);

  Got g{};
  do g = getAny();
  while (g.rc == 1 && g.kind != ZUK_EV_DATA);  // connections first
  ASSERT_EQ(1, g.rc) << std::hex << st_.SpcRC;
  EXPECT_EQ(static_cast<uint32_t>(MC_CONTROL), m_->ulMessageClass);
  EXPECT_EQ(2u, m_->ulRequest);
  EXPECT_EQ(value, m_->ulPart1Offset);  // the value rides in the part 1 offset word
  EXPECT_EQ(0u, m_->ulPutMode);
  EXPECT_EQ(8u, m_->ulOrigin[3]);
  g = getAny();
  ASSERT_EQ(1, g.rc);
  EXPECT_EQ(128u, m_->ulRequest);
  EXPECT_EQ(ZUK_EV_NOTHING, getAny(2048, 0).kind);  // nothing else was sent
}

}  // namespace
