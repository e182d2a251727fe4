// What the message API refuses before it touches a transport, and the layout of a fresh
// message: each missing argument gives its routine's 0x6600NN reason, a receive buffer below
// 260 bytes is refused, and a message whose total does not fit 32 bits is never allocated.
#include <functional>

#include "msgapi_support.h"

namespace {

using ztest::expectRefused;

// Adds nothing to TransportTest; it gives these tests a suite name of their own. The status block
// st_ and the reg and dereg helpers come from the fixture, so a test that registers a service also
// has to deregister it before it ends.
class Refusals : public ztest::TransportTest {};

TEST_F(Refusals, AFreshMessageIsLaidOutForSending) {
  // Different part sizes keep the sums apart: the header takes 260 bytes, so part 1 starts at 260,
  // part 2 at 260 + 24 = 284, and the total is 284 + 100 = 384.
  MSG1* m = VMAlloc(&st_, 24, 100);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(384u, m->ulTotalLength);
  EXPECT_EQ(0, std::memcmp(m->cEyeCatcher, "MSG1", 4));
  EXPECT_EQ(0, m->cTag[0]);
  EXPECT_EQ(ZUK_MSG1_PUTMODE_ALLOC, m->ulPutMode);
  EXPECT_EQ(260u, m->ulPart1Offset);
  EXPECT_EQ(24u, m->ulPart1Length);
  EXPECT_EQ(284u, m->ulPart2Offset);
  EXPECT_EQ(100u, m->ulPart2Length);
  EXPECT_EQ(ZUK_MSG1_VERSION, m->ulVersion);
  // Route index and message class start at 0. Code that builds a message by hand sets the class
  // itself before the message is sent.
  EXPECT_EQ(0, m->lRouteIndex);
  EXPECT_EQ(0u, m->ulMessageClass);
  EXPECT_EQ(1, VMFree(&st_, m));
}

TEST_F(Refusals, ATotalBeyond32BitsIsNeverAllocated) {
  // Each pair would look harmless in 32-bit arithmetic once the 260-byte header is added: the
  // first wraps to 259, the second to 4, the third loses its high word and gives 261, and the two
  // halves of the last cancel out to 260. The sum therefore has to be checked in 64 bits.
  const uint64_t cases[][2] = {
      {0xFFFFFFFFull, 0}, {0, 0xFFFFFF00ull}, {1ull << 32, 1}, {0x80000000ull, 0x80000000ull}};
  for (const auto& c : cases) {
    EXPECT_EQ(nullptr, VMAlloc(&st_, c[0], c[1])) << c[0] << " " << c[1];
    EXPECT_EQ(ZUK_RC_ERROR, st_.usGenRC);
    EXPECT_EQ(ZUK_SPCRC(ZUK_COMP_STORAGE, 1), st_.SpcRC);
  }
}

TEST_F(Refusals, MessagesComeFromTheirPool) {
  PoolHeader* pool = ASPoolCreate(&st_, 0x8000, 0x8000, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, pool);
  MSG1* m = VMPoolAlloc(&st_, pool, 0, 40);
  ASSERT_NE(nullptr, m);
  // The owner is found from the message address alone, and 260 + 40 gives the total of 300.
  EXPECT_EQ(pool, PoolOwnerOf(m));
  EXPECT_EQ(300u, m->ulTotalLength);
  // The message goes back to the pool it was taken from, and before that pool is destroyed at the
  // end of the test.
  EXPECT_EQ(1, VMPoolFree(&st_, pool, m));
  // Two empty parts are valid and give a bare header. Without a pool argument the message comes
  // from the control pool.
  MSG1* c = VMAlloc(&st_, 0, 0);
  EXPECT_EQ(ZukControlPool(), PoolOwnerOf(c));
  VMFree(&st_, c);
  // An address that no pool handed out has no owner, and the lookup answers null instead of
  // failing.
  char onStack[300];
  EXPECT_EQ(nullptr, PoolOwnerOf(onStack));
  ASSERT_EQ(1, ASPoolDestroy(&st_, &pool));
}

// One refused call: its routine, the call, the reason.
struct Case {
  const char* what;
  // Takes the status block as a parameter, so the loop can hand each call its own.
  std::function<int(StatusBlock*)> call;
  // The low byte of the 0x6600NN reason. In VMGet and VMGetAny it equals the argument's position,
  // so the length, the fourth, gives 4. Elsewhere it need not: the target of VMNotify is the sixth
  // argument and also gives 4.
  uint32_t reason;
};

TEST_F(Refusals, EachMissingArgumentHasItsReason) {
  uint64_t svc = reg("lcl/REFUSE", 0, 2);
  ASSERT_NE(0u, svc);
  // The lambdas capture these by reference, so all cases share them. The handle none belongs to no
  // service and slot 7 to no open session, while n and len are acceptable, which leaves one
  // intended reason per case. VMPut still reports its missing length with slot 7, so that check
  // comes before the session lookup.
  uint64_t none = 0x1234, slot = 7, n = 16, len = 300, got = 0, kind = 0;
  char data[16] = "x";
  MSG1* m = VMAlloc(&st_, 0, 100);
  ASSERT_NE(nullptr, m);
  uint32_t wait = 0;
  // One refused call a line.
  // clang-format off
  const std::vector<Case> cases = {
      {"VMNotify length", [&](StatusBlock* s) { return VMNotify(s, nullptr, data, nullptr, nullptr, "lcl/X", nullptr, 0, 0, 0, 0, 0); }, 2},
      {"VMNotify data", [&](StatusBlock* s) { return VMNotify(s, &n, nullptr, nullptr, nullptr, "lcl/X", nullptr, 0, 0, 0, 0, 0); }, 3},
      {"VMNotify target", [&](StatusBlock* s) { return VMNotify(s, &n, data, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0); }, 4},
      {"VMTransact length", [&](StatusBlock* s) { return VMTransact(s, nullptr, data, "lcl/X", 0, 0, 0, 0, &wait, 0); }, 2},
      {"VMTransact buffer", [&](StatusBlock* s) { return VMTransact(s, &n, nullptr, "lcl/X", 0, 0, 0, 0, &wait, 0); }, 3},
      {"VMTransact target", [&](StatusBlock* s) { return VMTransact(s, &n, data, nullptr, 0, 0, 0, 0, &wait, 0); }, 4},
      {"VMPut length", [&](StatusBlock* s) { return VMPut(s, &svc, &slot, nullptr, data, nullptr, nullptr, "t", nullptr, 0, 1, 0, 0, 0, 0); }, 2},
      {"VMPut data", [&](StatusBlock* s) { return VMPut(s, &svc, &slot, &n, nullptr, nullptr, nullptr, "t", nullptr, 0, 1, 0, 0, 0, 0); }, 3},
      {"VMPut target", [&](StatusBlock* s) { return VMPut(s, &svc, &slot, &n, data, nullptr, nullptr, nullptr, nullptr, 0, 1, 0, 0, 0, 0); }, 4},
      {"VMExtPut target", [&](StatusBlock* s) { return VMExtPut(s, &svc, &slot, nullptr, nullptr, 2, 0, nullptr, nullptr); }, 4},
      {"VMExtPut service", [&](StatusBlock* s) { return VMExtPut(s, &none, &slot, "t", nullptr, 2, 0, nullptr, nullptr); }, 2},
      {"VMExtPut session", [&](StatusBlock* s) { return VMExtPut(s, &svc, &slot, "t", nullptr, 2, 0, nullptr, nullptr); }, 3},
      {"VMMsgPut length", [&](StatusBlock* s) { return VMMsgPut(s, &svc, &slot, nullptr, m, 1); }, 2},
      {"VMMsgPut message", [&](StatusBlock* s) { return VMMsgPut(s, &svc, &slot, &n, nullptr, 1); }, 3},
      {"VMGet service", [&](StatusBlock* s) { return VMGet(s, nullptr, &slot, &len, &m, &got, &kind, &wait, 0); }, 2},
      {"VMGet unknown service", [&](StatusBlock* s) { return VMGet(s, &none, &slot, &len, &m, &got, &kind, &wait, 0); }, 2},
      {"VMGet session", [&](StatusBlock* s) { return VMGet(s, &svc, nullptr, &len, &m, &got, &kind, &wait, 0); }, 3},
      {"VMGet unknown session", [&](StatusBlock* s) { return VMGet(s, &svc, &slot, &len, &m, &got, &kind, &wait, 0); }, 3},
      {"VMGet length", [&](StatusBlock* s) { return VMGet(s, &svc, &slot, nullptr, &m, &got, &kind, &wait, 0); }, 4},
      {"VMGet message", [&](StatusBlock* s) { return VMGet(s, &svc, &slot, &len, nullptr, &got, &kind, &wait, 0); }, 5},
      {"VMGet message length", [&](StatusBlock* s) { return VMGet(s, &svc, &slot, &len, &m, nullptr, &kind, &wait, 0); }, 6},
      {"VMGet kind", [&](StatusBlock* s) { return VMGet(s, &svc, &slot, &len, &m, &got, nullptr, &wait, 0); }, 7},
      {"VMGetAny service", [&](StatusBlock* s) { return VMGetAny(s, nullptr, &slot, &len, &m, &got, &kind, &wait, 0); }, 2},
      {"VMGetAny unknown service", [&](StatusBlock* s) { return VMGetAny(s, &none, &slot, &len, &m, &got, &kind, &wait, 0); }, 2},
      {"VMGetAny session", [&](StatusBlock* s) { return VMGetAny(s, &svc, nullptr, &len, &m, &got, &kind, &wait, 0); }, 3},
      {"VMGetAny length", [&](StatusBlock* s) { return VMGetAny(s, &svc, &slot, nullptr, &m, &got, &kind, &wait, 0); }, 4},
      {"VMGetAny message", [&](StatusBlock* s) { return VMGetAny(s, &svc, &slot, &len, nullptr, &got, &kind, &wait, 0); }, 5},
      {"VMGetAny message length", [&](StatusBlock* s) { return VMGetAny(s, &svc, &slot, &len, &m, nullptr, &kind, &wait, 0); }, 6},
      {"VMGetAny kind", [&](StatusBlock* s) { return VMGetAny(s, &svc, &slot, &len, &m, &got, nullptr, &wait, 0); }, 7},
  };
  // clang-format on
  for (const Case& c : cases) {
    // A fresh block per call, so that a reason left by the previous case cannot satisfy this one.
    StatusBlock st;
    EXPECT_EQ(0, c.call(&st)) << c.what;
    expectRefused(st, ZUK_VM_REFUSED(c.reason));
  }
  MSG1* before = m;
  dereg(&svc);
  EXPECT_EQ(before, m);  // no refusal touched the caller's buffer
  VMFree(&st_, m);
}

TEST_F(Refusals, AReceiveBufferBelow260BytesIsRefused) {
  uint64_t svc = reg("lcl/SMALL", 0, 2);
  ASSERT_NE(0u, svc);
  MSG1* m = VMAlloc(&st_, 0, 100);
  // One byte under the header size. The message behind m really has 360 bytes, so it is the
  // declared length that gets refused, with the same reason 4 as a missing length.
  uint64_t session = 0, length = 259, got = 0, kind = 0;
  uint32_t wait = 0;
  EXPECT_EQ(0, VMGetAny(&st_, &svc, &session, &length, &m, &got, &kind, &wait, 0));
  expectRefused(st_, 0x660004);
  // The pointer to the message is given but holds null, so this is not the missing argument of
  // reason 5; the short length decides here too.
  MSG1* none = nullptr;
  EXPECT_EQ(0, VMGetAny(&st_, &svc, &session, &length, &none, &got, &kind, &wait, 0));
  expectRefused(st_, 0x660004);
  EXPECT_EQ(nullptr, none);  // nothing was made for it either
  VMFree(&st_, m);
  dereg(&svc);
}

TEST_F(Refusals, AFailedExchangeLeavesNoServiceBehind) {
  char text[16] = "anyone there?";
  uint64_t n = sizeof text;
  uint32_t wait = 100;
  // Neither exchange takes a service handle from the caller, so whatever it registers for itself
  // has to be gone when it fails.
  EXPECT_EQ(0, VMNotify(&st_, &n, text, nullptr, nullptr, "lcl/NOBODY", nullptr, 0, 0, 0, 0, 0));
  EXPECT_EQ(ZUK_VC_NO_SUCH_SERVICE, st_.SpcRC) << std::hex << st_.SpcRC;
  EXPECT_EQ(0, VMTransact(&st_, &n, text, "lcl/NOBODY", 0, 0, 0, 0, &wait, 0));
  EXPECT_EQ(ZUK_VC_NO_SUCH_SERVICE, st_.SpcRC) << std::hex << st_.SpcRC;
  // Port 0 is accepted when a listener registers, but as a target it names no port to connect to
  // and breaks the address rule.
  EXPECT_EQ(0, VMTransact(&st_, &n, text, "TCP/127.0.0.1/0", 0, 0, 0, 0, &wait, 0));
  EXPECT_EQ(ZUK_VC_ADDRESS_RULE, st_.SpcRC) << std::hex << st_.SpcRC;
  // VMTransact would put its reply in this same buffer, so a failed exchange must leave the
  // request text readable.
  EXPECT_STREQ("anyone there?", text);
  // The fixture checks that the registry went with the last service.
}

}  // namespace
