// Script mode of the data server's core: the grammar, and each canned or faulty reply a step
// gives (the refusal variants of the connect, another message class, SQL errors with their
// detail words and further messages, a reply cut short, a reply without part 1, a closed
// session, no answer, a delayed real answer, rows whose CHAR values are trimmed, the real
// answer cut after some bytes, descriptions without their result block or with one that
// counts too many entries) and the order in which steps are taken.
#include <gtest/gtest.h>

#include <cstring>

#include "script.h"
#include "server_fixture.h"

namespace dlg {
namespace {

class ScriptTest : public SessionTest {
 protected:
  void Use(const std::string& text) {
    std::vector<zds::ScriptStep> steps;
    std::string why;
    ASSERT_TRUE(zds::ParseScript(text, steps, why)) << why;
    script_ = std::make_unique<zds::Script>(std::move(steps));
    ctx_.script = script_.get();
    StartSession();
  }
  Reply Prepare() { return Request(PrepareRequest("S1", "SELECT 1")); }
  // The header of a reply as sent, decoded on its own (the reply may be cut short).
  static MSG1 HeaderOf(const Bytes& reply) {
    MSG1 hdr{};
    if (reply.size() < ZUK_MSG1_SIZE) return hdr;
    Bytes h(reply.begin(), reply.begin() + ZUK_MSG1_SIZE);
    StatusBlock st;
    EXPECT_TRUE(VMDecode(&st, h.data(), VMK_MSG1));
    std::memcpy(&hdr, h.data(), sizeof hdr);
    return hdr;
  }
  std::unique_ptr<zds::Script> script_;
};

TEST(ScriptGrammar, RefusesWhatItDoesNotKnow) {
  const char* bad[] = {"connect", "sometimes close", "connect explode", "open sqlcode code",
                       "open sqlcode code=abc", "open sqlcode more=X", "any close times=0",
                       "connect refuse colour=red", "fetch cut bytes=0", "fetch cut bytes=x"};
  for (const char* text : bad) {
    std::vector<zds::ScriptStep> steps;
    std::string why;
    EXPECT_FALSE(zds::ParseScript(text, steps, why)) << text;
    EXPECT_NE(why.find("line 1"), std::string::npos) << why;
  }
  std::vector<zds::ScriptStep> steps;
  std::string why;
  EXPECT_TRUE(zds::ParseScript("# comment\n\n  33 delay ms=5  # trailing\nany close\n", steps, why));
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].requestType, 33u);
}

struct ConnectStep {
  const char* script;
  uint32_t messageClass;
  uint16_t rc;
  uint32_t spcrc;
};

TEST_F(ScriptTest, ConnectRefusalVariants) {
  const ConnectStep cases[] = {
      {"connect refuse rc=8 spcrc=0", 16, 8, 0},
      {"connect refuse rc=12 spcrc=0x00DA1234 text=\"go away\"", 16, 12, 0x00DA1234},
      {"connect refuse32 spcrc=0x00DA9999", 32, 8, 0x00DA9999},
      {"connect refuse32 spcrc=0", 32, 8, 0},
      {"connect class class=128", 128, 0, 0},
  };
  for (const ConnectStep& c : cases) {
    SCOPED_TRACE(c.script);
    Use(c.script);
    const auto replies = Send(ConnectMessage(ConnectParams{}));
    ASSERT_EQ(replies.size(), 1u);
    const Reply r = DecodeConnectReply(replies[0]);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.header.ulMessageClass, c.messageClass);
    EXPECT_EQ(r.bnd.status.usGenRC, c.rc);
    EXPECT_EQ(r.bnd.status.SpcRC, c.spcrc);
    EXPECT_FALSE(session_->connected() && c.messageClass != 128);
  }
}

TEST_F(ScriptTest, AcceptWithFlagsNotToBeAdoptedLeavesNoOptions) {
  Use("connect accept flags=0x10000123 version=0x90600 release=3");
  const Reply r = Connect();
  EXPECT_EQ(r.bnd.status.usGenRC, 0);
  EXPECT_EQ(r.bnd.ulOptions, 0x10000123u);
  EXPECT_EQ(r.bnd.ulReplyForm, 2u);
  EXPECT_EQ(r.bnd.ulServerVersion, 0x90600u);
  EXPECT_EQ(r.bnd.ulServerRelease, 3u);
  EXPECT_TRUE(session_->connected());
  EXPECT_EQ(session_->grantedOptions(), 0u);
  // Without options the open comes without rows: the end mark only.
  ASSERT_EQ(Exec("CREATE TABLE a (x INTEGER)").sqlcode(), 0);
  ASSERT_EQ(Exec("INSERT INTO a VALUES (1)").sqlcode(), 0);
  EXPECT_EQ(Query("SELECT x FROM a").size(), 1u);
}

TEST_F(ScriptTest, AcceptWithoutVersionWordsSendsReplyFormOne) {
  Use("connect accept flags=0x23");
  const Reply r = Connect();
  EXPECT_EQ(r.bnd.ulReplyForm, 1u);
  EXPECT_EQ(r.bnd.ulServerVersion, 0u);
}

TEST_F(ScriptTest, AcceptStillChecksTheSignOn) {
  Use("connect accept flags=0x23");
  ConnectParams p;
  p.password = "wrong";
  EXPECT_EQ(Connect(p).bnd.status.usGenRC, 8);
}

TEST_F(ScriptTest, SqlcodeStepsCarryDetailWordsAndFurtherMessages) {
  Use("prepare sqlcode code=-204 tokens=T1,SCHEMA\n"
      "open sqlcode code=-9999 detail=0x00DA1234 ext=1,2 more=E:-803:K1,W:100\n");
  ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
  const Reply p = Prepare();
  EXPECT_EQ(p.sqlcode(), -204);
  EXPECT_EQ(p.tokens(nls_), (std::vector<std::string>{"T1", "SCHEMA"}));
  const Reply r = Request(OpenRequest("S1", "SQLCUR1"));
  EXPECT_EQ(r.sqlcode(), -9999);
  EXPECT_EQ(r.csf.status.SpcRC, 0x00DA1234u);
  EXPECT_EQ(r.csf.status.ulData[0], 1u);
  EXPECT_EQ(r.csf.status.ulData[1], 2u);
  ASSERT_EQ(r.sqlcas.size(), 3u);
  EXPECT_EQ(r.sqlcas[1].sqlcode, -803);
  EXPECT_EQ(r.sqlcas[1].sqlwarn[0], 'E');
  EXPECT_EQ(r.sqlcas[2].sqlcode, 100);
  EXPECT_EQ(r.sqlcas[2].sqlwarn[0], 'W');
  EXPECT_TRUE(r.endOfData());
  // Steps are used up: the next prepare is answered for real.
  EXPECT_EQ(Prepare().sqlcode(), 0);
}

TEST_F(ScriptTest, FaultyRepliesAndClosedSessions) {
  Use("execute short\nfetch nopart1\ncommit noreply\nrollback close\n");
  ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
  auto replies = Send(RequestMessage(nls_, FetchRequest("C")));
  ASSERT_EQ(replies.size(), 1u);
  Reply r = DecodeReply(nls_, replies[0], 23);
  EXPECT_EQ(r.header.ulPart1Length, 0u);
  EXPECT_EQ(r.header.ulTotalLength, ZUK_MSG1_SIZE);
  EXPECT_TRUE(Send(RequestMessage(nls_, EndRequest(true))).empty());
  EXPECT_FALSE(sink_.closed);
  replies = Send(RequestMessage(nls_, ExecuteRequest("S1")));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_GT(HeaderOf(replies[0]).ulTotalLength, replies[0].size());  // fewer bytes than promised
  EXPECT_TRUE(sink_.closed);
  sink_.closed = false;
  StartSession();
  ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
  EXPECT_TRUE(Send(RequestMessage(nls_, EndRequest(false))).empty());
  EXPECT_TRUE(sink_.closed);
}

// The real answer's first bytes, then the session ends: a prepare reply cut inside its part 1.
TEST_F(ScriptTest, CutAnswerIsTheRealOnesFirstBytes) {
  Use("prepare cut bytes=300\n");
  ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
  auto replies = Send(RequestMessage(nls_, PrepareRequest("S1", "SELECT 1")));
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_EQ(replies[0].size(), 300u);
  StatusBlock st;
  ASSERT_TRUE(VMDecode(&st, replies[0].data(), VMK_MSG1));
  MSG1 hdr;
  std::memcpy(&hdr, replies[0].data(), sizeof hdr);
  EXPECT_EQ(hdr.ulMessageClass, static_cast<uint32_t>(MC_DATA));
  EXPECT_GT(hdr.ulTotalLength, 300u);  // the real reply is longer
  EXPECT_TRUE(sink_.closed);
}

TEST_F(ScriptTest, DelayedAnswerIsTheRealOneAndTimesRepeatAStep) {
  Use("prepare delay ms=20 times=2\n");
  ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
  EXPECT_EQ(Prepare().sqlcode(), 0);
  EXPECT_EQ(Prepare().sqlcode(), 0);
  EXPECT_EQ(Prepare().sqlcode(), 0);
}

TEST_F(ScriptTest, TrimSendsCharValuesWithoutTrailingBlanksForOneOpen) {
  Use("open trim\n");
  ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
  ASSERT_EQ(Exec("CREATE TABLE t (c CHAR(8), blank CHAR(3), v VARCHAR(8))").sqlcode(), 0);
  ASSERT_EQ(Exec("INSERT INTO t VALUES ('FLOAT', '', 'ab  ')").sqlcode(), 0);
  ASSERT_EQ(Request(PrepareRequest("Q", "SELECT c, blank, v FROM t", "CUR")).sqlcode(), 0);
  struct Expected {
    uint16_t len[3];
    const char* text[3];
  } const opens[] = {{{5, 1, 4}, {"FLOAT", " ", "ab  "}},          // the trim step
                     {{8, 3, 4}, {"FLOAT   ", "   ", "ab  "}}};  // used up: padded again
  for (const Expected& e : opens) {
    const Reply r = Request(OpenRequest("Q", "CUR"));
    ASSERT_EQ(r.sqlcode(), 0);
    ASSERT_EQ(r.rows.size(), 1u);
    ASSERT_EQ(r.rows[0].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(r.rows[0][i].len, e.len[i]) << i;
      EXPECT_EQ(TextOf(nls_, r.rows[0][i]), e.text[i]) << i;
    }
    Request(CloseRequest("Q", "CUR"));
  }
}

TEST_F(ScriptTest, DescriptionsWithoutTheirResultBlockOrCountingTooMany) {
  Use("describe noresult\ndescribe overcount\n");
  ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
  ASSERT_EQ(Request(PrepareRequest("Q", "SELECT 1 AS one, 2 AS two", "CUR")).sqlcode(), 0);
  const Reply none = Request(DescribeRequest("Q"));
  EXPECT_EQ(none.sqlcode(), 0);
  EXPECT_TRUE(none.result.empty());
  // The overcounted block, read in its network form.
  const auto replies = Send(RequestMessage(nls_, DescribeRequest("Q")));
  ASSERT_EQ(replies.size(), 1u);
  const MSG1 hdr = HeaderOf(replies[0]);
  const uint8_t* body = replies[0].data() + hdr.ulPart2Offset;
  auto be = [](const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
  };
  const uint32_t desc = be(body + ZUK_AM_OFF_DESC, 4);
  ASSERT_NE(desc, 0u);
  ASSERT_LT(uint64_t{ZUK_AM_BASE} + desc + ZUK_DB_ENTRIES, hdr.ulPart2Length);
  EXPECT_EQ(be(body + ZUK_AM_BASE + desc + ZUK_DB_SQLD, 2), 0x7FFFu);
  // Both used up: the real description.
  EXPECT_EQ(Request(DescribeRequest("Q")).result.size(), 2u);
}

TEST_F(ScriptTest, ConnectCloseDropsTheSession) {
  Use("connect close");
  EXPECT_TRUE(Send(ConnectMessage(ConnectParams{})).empty());
  EXPECT_TRUE(sink_.closed);
}

}  // namespace
}  // namespace dlg
