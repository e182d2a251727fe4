// Bad input from the network reaching the data server's core: messages shorter than their
// header, lying lengths, bodies whose items lie outside them, and many random mutations of
// sound requests. Each gets an error reply or a closed session, never a crash.
#include <gtest/gtest.h>

#include <random>

#include "messaging/wire_bytes.h"
#include "server_fixture.h"

namespace dlg {
namespace {

// Damages valid messages and checks how the session reacts. SetUp signs on and creates the table,
// and Insert() supplies a sound execute request as the starting point. Header damage must close
// the session without a reply, while body damage may instead bring an error reply. A closed
// session is replaced by a new, signed-on one before the next message, and two of the tests end
// with a normal statement to show that service goes on.
class RobustnessTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
    ASSERT_EQ(Exec("CREATE TABLE t (a INTEGER, b VARCHAR(8))").sqlcode(), 0);
  }
  // Prepares S9 in the current session but only builds its execute; the caller damages and sends
  // that.
  Bytes Insert() {
    Request(PrepareRequest("S9", "INSERT INTO t VALUES (?, ?)"));
    return RequestMessage(nls_, ExecuteRequest("S9", {{IntArg(1), CharArg(nls_, "abc")}}));
  }
};

TEST_F(RobustnessTest, BrokenHeadersCloseTheSession) {
  const Bytes good = Insert();
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"shorter than a header", [](Bytes& m) { m.resize(100); }},
      {"fewer bytes than the total", [](Bytes& m) { m.pop_back(); }},
      {"no eye-catcher", [](Bytes& m) { m[4] = 'M'; }},
      {"part 2 beyond the total", [](Bytes& m) { zuk::wire::storeBE32(m.data() + 56, 0x10000); }},
      {"part 1 inside the header", [](Bytes& m) { zuk::wire::storeBE32(m.data() + 44, 8); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartSession();
    // Cleared for each case, or the close seen in the previous one would satisfy the check below.
    sink_.closed = false;
    ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
    Bytes m = good;
    c.damage(m);
    EXPECT_TRUE(Send(m).empty());
    EXPECT_TRUE(sink_.closed);
  }
}

TEST_F(RobustnessTest, BrokenBodiesGetAnErrorReplyAndTheSessionGoesOn) {
  const Bytes good = Insert();
  // RequestMessage puts CSF1 and an SQLCA, 224 bytes together, before the body. Added to this, 24
  // reaches the statement's offset and 40 that of the argument block.
  const uint32_t body = ZUK_MSG1_SIZE + 224;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"body total beyond part 2", [&](Bytes& m) { zuk::wire::storeBE32(m.data() + body, 0x7FFFFFF0); }},
      {"string B beyond the body", [&](Bytes& m) { zuk::wire::storeBE32(m.data() + body + 24, 0xFFF0); }},
      {"argument block beyond the body", [&](Bytes& m) { zuk::wire::storeBE32(m.data() + body + 40, 0xFFFFFF00); }},
      {"more parameter sets than blocks", [&](Bytes& m) { zuk::wire::storeBE32(m.data() + ZUK_MSG1_SIZE + 52, 5000); }},
      {"control block cut off", [&](Bytes& m) { zuk::wire::storeBE32(m.data() + 48, 40); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.closed = false;
    Bytes m = good;
    c.damage(m);
    const auto replies = Send(m);
    // Two outcomes are accepted: silence with the session closed, or exactly one reply with a
    // negative SQL code and the session still open.
    if (replies.empty()) {
      EXPECT_TRUE(sink_.closed);
      StartSession();
      ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
      continue;
    }
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_LT(DecodeReply(nls_, replies[0], 20).sqlcode(), 0);
    EXPECT_FALSE(sink_.closed);
  }
  // The session still works.
  EXPECT_EQ(Exec("INSERT INTO t VALUES (2, 'ok')").sqlcode(), 0);
}

TEST_F(RobustnessTest, RandomMutationsNeverBreakTheServer) {
  const Bytes samples[] = {Insert(), ConnectMessage(ConnectParams{}),
                           RequestMessage(nls_, PrepareRequest("S3", "SELECT a FROM t", "C1"))};
  // The fixed seed repeats the same mutations in every run, so a failure can be reproduced.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 1200; ++round) {
    // Over 1200 rounds this picks the connect 200 times, the execute 400 times and the prepare 600
    // times.
    Bytes m = samples[round % 6 == 0 ? 1 : (round % 2 == 0 ? 0 : 2)];
    const int flips = 1 + static_cast<int>(rng() % 6);
    // Mostly inside the parts, where the header stays sound and the session goes on.
    const size_t from = rng() % 4 == 0 ? 0 : ZUK_MSG1_SIZE;
    for (int k = 0; k < flips; ++k) m[from + rng() % (m.size() - from)] = static_cast<uint8_t>(rng());
    // One message in eight is also cut to a random shorter length, possibly to nothing.
    if (rng() % 8 == 0) m.resize(rng() % m.size());
    sink_.closed = false;
    Send(m);
    if (sink_.closed) {
      StartSession();
      Connect();
    }
  }
  // Individual replies are not checked in the loop; what counts is that the server survives it and
  // still answers a plain query.
  EXPECT_EQ(Exec("SELECT 1").sqlcode(), 0);
}

}  // namespace
}  // namespace dlg
