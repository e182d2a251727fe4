// The connect dialogue of the data server's core: the accepting reply byte for byte, the
// options and version words it grants, and every refusal (wrong password, unknown user,
// foreign sign-on key, a second connect, a connect record that cannot be read).
#include <gtest/gtest.h>

#include <cstring>

#include "server_fixture.h"

namespace dlg {
namespace {

class ConnectTest : public SessionTest {};

// The connect reply's CSF1 in network form: "CSF1", 88, 4, 16, the status image with flags
// 0x7FFF, the words at 48 and 52 = 1.
const Bytes kReplyCsf1 = {
    0xC3, 0xE2, 0xC6, 0xF1, 0x00, 0x00, 0x00, 0x58, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x10,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0xFF,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST_F(ConnectTest, AcceptingReplyBytes) {
  const auto replies = Send(ConnectMessage(ConnectParams{}));
  ASSERT_EQ(replies.size(), 1u);
  const Bytes& m = replies[0];
  ASSERT_EQ(m.size(), ZUK_MSG1_SIZE + 888u);
  // Header: class 16, the request's correlation words, part 1 of 888 bytes, the route table
  // with the client's hop and the server's behind it.
  const Bytes head(m.begin(), m.begin() + 64);
  EXPECT_EQ(Bytes(head.begin(), head.begin() + 8),
            (Bytes{0x00, 0x00, 0x04, 0x7C, 0xD4, 0xE2, 0xC7, 0xF1}));
  EXPECT_EQ(Bytes(head.begin() + 16, head.begin() + 60),
            (Bytes{0, 0, 0, 0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0, 0x44,  // origin
                   0, 0, 0, 0x10, 0, 0, 0, 0,    0, 0, 0, 0,                     // class, mode, code
                   0, 0, 1, 4,    0, 0, 3, 0x78, 0, 0, 4, 0x7C, 0, 0, 0, 0}));  // parts
  EXPECT_EQ(Bytes(m.begin() + 128, m.begin() + 148),
            (Bytes{0, 0, 0, 2, 0, 0, 0x12, 0x34, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 1}));
  // BND1: eye-catcher, length, the granted options, the data source and user echoed, no
  // password and no key, the accepting status image, the reply form 2 with version 9.5.0.
  const uint8_t* b = m.data() + ZUK_MSG1_SIZE;
  EXPECT_EQ(Bytes(b, b + 16), (Bytes{0xC2, 0xD5, 0xC4, 0xF1, 0x00, 0x00, 0x03, 0x20, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x23}));
  EXPECT_EQ(Bytes(b + 16, b + 22), (Bytes{0xE2, 0xD8, 0xD3, 0xC9, 0xE3, 0xC5}));  // SQLITE
  EXPECT_EQ(Bytes(b + 32, b + 37), (Bytes{0x81, 0x93, 0x89, 0x83, 0x85}));        // alice
  EXPECT_EQ(Bytes(b + 64, b + 112), Bytes(48, 0));
  EXPECT_EQ(Bytes(b + 116, b + 120), (Bytes{0x00, 0x00, 0x80, 0x00}));  // buffer size 32768
  EXPECT_EQ(Bytes(b + 128, b + 136), (Bytes{0, 0, 0, 0x11, 0, 0, 0, 0x22}));
  EXPECT_EQ(Bytes(b + 136, b + 152),
            (Bytes{0, 0, 0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(b + 280, b + 292), (Bytes{0, 0, 0, 2, 0, 0x09, 0x05, 0x00, 0, 0, 0, 1}));
  EXPECT_EQ(Bytes(b + 800, b + 888), kReplyCsf1);
}

TEST_F(ConnectTest, GrantsBlockFetchOnlyWhenAsked) {
  const Reply small = Connect();
  ASSERT_TRUE(small.ok);
  EXPECT_EQ(small.header.ulMessageClass, 16u);
  EXPECT_EQ(small.bnd.status.usGenRC, 0);
  EXPECT_EQ(small.bnd.ulOptions, 0x23u);
  StartSession();
  ConnectParams big;
  big.fetchBuffer = 65537;
  const Reply r = Connect(big);
  EXPECT_EQ(r.bnd.ulOptions, 0x123u);
  EXPECT_EQ(r.bnd.ulServerVersion, 0x90500u);
  EXPECT_TRUE(session_->connected());
}

struct Refusal {
  const char* name;
  ConnectParams params;
  uint16_t rc;
  uint32_t spcrc;
};

ConnectParams with(std::function<void(ConnectParams&)> f) {
  ConnectParams p;
  f(p);
  return p;
}

TEST_F(ConnectTest, RefusalsCarryTheirStatusImage) {
  const Refusal cases[] = {
      {"wrong password", with([](ConnectParams& p) { p.password = "guess"; }), 8, 0},
      {"unknown user", with([](ConnectParams& p) { p.user = "mallory"; }), 8, 0},
      {"empty password", with([](ConnectParams& p) { p.password = ""; }), 8, 0},
      {"password enciphered with another key", with([](ConnectParams& p) { p.key = "OTHERKEY"; }), 8, 0},
      {"foreign sign-on key", with([](ConnectParams& p) { p.key = p.sentKey = "OTHERKEY"; }), 8,
       zds::kSpcKeyMismatch},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    StartSession();
    const Reply r = Connect(c.params);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.header.ulMessageClass, 16u);
    EXPECT_EQ(r.bnd.status.usGenRC, c.rc);
    EXPECT_EQ(r.bnd.status.SpcRC, c.spcrc);
    EXPECT_FALSE(session_->connected());
    EXPECT_EQ(Bytes(r.bnd.bPassword, r.bnd.bPassword + 32), Bytes(32, 0));
  }
}

TEST_F(ConnectTest, SecondConnectIsRefusedAndTheFirstStands) {
  ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
  const Reply again = Connect();
  EXPECT_EQ(again.bnd.status.usGenRC, 8);
  EXPECT_EQ(again.bnd.status.SpcRC, zds::kSpcAlreadyConnected);
  EXPECT_TRUE(session_->connected());
}

TEST_F(ConnectTest, UnreadableConnectRecordGetsClassThirtyTwoAndTheSessionEnds) {
  Bytes m = ConnectMessage(ConnectParams{});
  m[ZUK_MSG1_SIZE] = 0x00;  // the BND1 eye-catcher
  const auto replies = Send(m);
  ASSERT_EQ(replies.size(), 1u);
  const Reply r = DecodeConnectReply(replies[0]);
  EXPECT_EQ(r.header.ulMessageClass, 32u);
  EXPECT_EQ(r.bnd.status.SpcRC, zds::kSpcMalformedConnect);
  EXPECT_TRUE(sink_.closed);
}

TEST_F(ConnectTest, RequestsBeforeTheConnectEndTheSession) {
  const auto replies = Send(RequestMessage(nls_, EndRequest(true)));
  EXPECT_TRUE(replies.empty());
  EXPECT_TRUE(sink_.closed);
}

TEST_F(ConnectTest, MissingDatabaseDirectoryRefusesWithItsReason) {
  ctx_.dbPath = dir_.file("no/such/dir/test.db");
  StartSession();
  const Reply r = Connect();
  EXPECT_EQ(r.bnd.status.usGenRC, 8);
  EXPECT_EQ(r.bnd.status.SpcRC, zds::kSpcDatabase);
}

}  // namespace
}  // namespace dlg
