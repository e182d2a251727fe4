// The one-shot exchanges over the local module and over TCP on the loopback: VMTransact with an
// echo task (a reply that fits, one longer than the caller's buffer, none within the wait) and
// VMNotify, whose part 2 goes untranslated only with request code -1.
#include <chrono>
#include <memory>

#include "msgapi_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kPatience = 10000;

class Exchange : public ztest::TransportTest, public ::testing::WithParamInterface<ztest::Place> {
 protected:
  // A listener of the test's own: its handle and the address that reaches it.
  uint64_t listen(const std::string& name, std::string* target) {
    uint64_t svc = reg(GetParam().registered(name).c_str(), 0, 8);
    EXPECT_NE(0u, svc) << std::hex << st_.SpcRC;
    if (svc != 0) *target = GetParam().target(&svc, name);
    return svc;
  }
  void TearDown() override {
    echo_.reset();
    if (svc_ != 0) dereg(&svc_);
    ztest::TransportTest::TearDown();
  }
  // A listener served by an echo task: the address that reaches it.
  std::string startEcho(const std::string& name) {
    std::string target;
    svc_ = listen(name, &target);
    echo_ = std::make_unique<ztest::EchoTask>(svc_);
    return target;
  }
  // The next event on the listener other than "nothing"; connections are accepted on the way.
  uint64_t nextMessage(uint64_t* svc, MSG1** m, uint64_t* length, uint64_t* session) {
    auto until = Clock::now() + std::chrono::milliseconds(kPatience);
    while (Clock::now() < until) {
      uint64_t got = 0, kind = 0;
      uint32_t wait = 200;
      if (!VMGetAny(&st_, svc, session, length, m, &got, &kind, &wait, 0)) {
        ADD_FAILURE() << std::hex << st_.SpcRC;
        return 0;
      }
      if (kind == ZUK_EV_CONNECT) {
        uint64_t accepted = 0;
        EXPECT_EQ(1, VCAccept(&st_, svc, session, &accepted));
      } else if (kind != ZUK_EV_NOTHING) {
        return kind;
      }
    }
    return ZUK_EV_NOTHING;
  }

  uint64_t svc_ = 0;
  std::unique_ptr<ztest::EchoTask> echo_;
};

TEST_P(Exchange, TransactGetsTheEchoedReply) {
  std::string target = startEcho("ECHO");
  char buffer[64] = "hello, echo";
  uint64_t length = sizeof buffer;
  uint32_t wait = kPatience;
  ASSERT_EQ(1, VMTransact(&st_, &length, buffer, target.c_str(), 1, 2, 3, 4, &wait, 0))
      << std::hex << st_.SpcRC;
  EXPECT_STREQ("hello, echo", buffer);
  for (size_t i = std::strlen(buffer); i < sizeof buffer; ++i) EXPECT_EQ(0, buffer[i]);
  EXPECT_EQ(1, echo_->stop());
}

TEST_P(Exchange, AReplyLongerThanTheBufferIsCutToIt) {
  std::string target = startEcho("ECHO2");
  // The answer doubles the request: 1,200 bytes come back for a 600-byte buffer, which has
  // guard bytes behind it.
  std::string request = "TWICE" + std::string(595, 'q');
  std::vector<char> buffer(600 + 16, 'G');
  std::memcpy(buffer.data(), request.data(), request.size());
  uint64_t length = 600;
  uint32_t wait = kPatience;
  ASSERT_EQ(1, VMTransact(&st_, &length, buffer.data(), target.c_str(), 0, 0, 0, 0, &wait, 0))
      << std::hex << st_.SpcRC;
  EXPECT_EQ(request, std::string(buffer.data(), 600));
  EXPECT_EQ(std::string(16, 'G'), std::string(buffer.data() + 600, 16));
}

TEST_P(Exchange, NoReplyWithinTheWaitFailsWithKindNothing) {
  std::string target = startEcho("ECHO3");
  char buffer[32] = "SILENT please";
  uint64_t length = sizeof buffer;
  uint32_t wait = 200;
  EXPECT_EQ(0, VMTransact(&st_, &length, buffer, target.c_str(), 0, 0, 0, 0, &wait, 0));
  EXPECT_EQ(ZUK_EV_NOTHING, st_.ulData[1]);
  EXPECT_LT(st_.usGenRC, ZUK_RC_ERROR);
  EXPECT_STREQ("SILENT please", buffer);  // the caller's buffer is left as it was
}

TEST_P(Exchange, NotifyTranslatesPart2UnlessTheCodeIsMinusOne) {
  std::string target;
  svc_ = listen("NOTE", &target);
  uint64_t* svc = &svc_;
  MSG1* m = nullptr;
  uint64_t length = 1024;
  for (int32_t code : {-1, 7}) {
    std::string text = "a notification";
    std::string head = "part one";
    uint64_t n2 = text.size(), n1 = head.size();
    ASSERT_EQ(1, VMNotify(&st_, &n2, text.data(), &n1, head.data(), target.c_str(), "lcl/SENDER",
                          code, 11, 12, 13, 14))
        << std::hex << st_.SpcRC;
    uint64_t session = 0;
    ASSERT_EQ(ZUK_EV_DATA, nextMessage(svc, &m, &length, &session));
    EXPECT_EQ(code == -1 ? text : ztest::ebcdic(text), ztest::part2(m)) << code;
    EXPECT_EQ(head, std::string(reinterpret_cast<char*>(m) + m->ulPart1Offset, m->ulPart1Length));
    EXPECT_EQ(static_cast<uint32_t>(code), m->ulRequest);
    EXPECT_EQ(static_cast<uint32_t>(MC_DATA), m->ulMessageClass);
    EXPECT_EQ(11u, m->ulOrigin[0]);
    EXPECT_EQ(14u, m->ulOrigin[3]);
    EXPECT_EQ(1, m->lRouteIndex);
    EXPECT_EQ(target.substr(0, 31), std::string(m->cTarget, strnlen(m->cTarget, 32)).substr(0, 31));
    EXPECT_STREQ("lcl/SENDER", m->cSecondName);
    // The sender closed its session right after the send.
    EXPECT_EQ(ZUK_EV_CLOSED, nextMessage(svc, &m, &length, &session));
    ASSERT_EQ(1, VCClose(&st_, svc, &session));
  }
  VMFree(&st_, m);
}

INSTANTIATE_TEST_SUITE_P(Places, Exchange,
                         ::testing::Values(ztest::LocalPlace(), ztest::TcpPlace()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
