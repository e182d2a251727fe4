// The sender pattern over the fault-injecting transport ZUKSKA: every sender's direction code,
// caller value and message id, the frame buffer and the payload context, and the sign-on cut
// by would-block and finished by the resend.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "cdc/frames_fixture.h"
#include "zuk_capture.h"

namespace {

using namespace ztest;

// Calls the message senders directly and checks the exact bytes the transport took, the status
// left behind and the state of the link's sending direction. The tests steer the transport by a
// byte budget: -1 is no limit, 0 takes nothing and 100 cuts a frame after 100 bytes. Wire() drains
// what was taken, so a check sees what went out since the previous drain. A cut send leaves a
// pending frame, which VNV5ReSend finishes when given the direction code from the would-block
// status. The payload context hangs on the shared anchor and is made by the first sender that
// finds none.
constexpr char kStamp[] = "2026-12-19-14.05.06.123456";

// Compares raw bytes over an explicit length, so the zero bytes inside a frame do not end the
// search as they would with a C string function.
bool Holds(const uint8_t* data, size_t n, const std::string& needle) {
  return std::search(data, data + n, needle.begin(), needle.end()) != data + n;
}

// Adds a subscription record with known credentials and a controller whose parameter block the
// anchor points into. That block is a member of the fixture because it has to stay alive through
// all the sends of a test.
class CdcSenderFrames : public CdcFrames {
 protected:
  void SetUp() override {
    CdcFrames::SetUp();
    // The controller's code pages for the UTF-8 forms.
    CdcWorld::Define(&cntl_, "ZUKCNTL", "");
    const uint32_t local = 1252;
    std::memcpy(cntl_.parameters + ZUK_CONTROLLER_LOCAL_CODEPAGE, &local, 4);
    Anchor()->controllerParameters = cntl_.parameters;
    record_ = MakeRecord();
  }
  // Credentials carry their length apart from their bytes: 9 and 10 are the exact counts without a
  // terminator, so a changed text needs its length changed too. The id 4242 is the caller value
  // expected from senders that take the record and no caller value of their own.
  static SubscriptionRecord MakeRecord() {
    SubscriptionRecord r{};
    std::snprintf(r.name, sizeof r.name, "%s", "SUBS");
    r.subscriptionId = 4242;
    std::snprintf(r.signOnText68, sizeof r.signOnText68, "%s", "T68");
    r.userId.length = 9;
    std::memcpy(r.userId.bytes, "ZqUser77x", 9);
    r.password.length = 10;
    std::memcpy(r.password.bytes, "Pw9zK3xvQ!", 10);
    return r;
  }
  // Everything the transport took since the last call (the module's record of its puts,
  // which it then forgets; its budget goes back to no limit).
  Bytes Wire() { return WireOf(ska_); }

  // A second link with a session and conversation of its own, opened to the same peer
  // (the caller accepts it).
  void OpenSecondLink(uint32_t* sess2, uint32_t* link2, uint32_t* conv2) {
    ASSERT_EQ(1, world_.ops.allocSess(&st_, task_, sess2, 2, address_.c_str(), 0));
    ASSERT_EQ(1, world_.ops.allocLink(&st_, task_, link2));
    ASSERT_EQ(1, world_.ops.allocConv(&st_, task_, conv2, 2));
    CdcLink* second = VNGetLinkCBBySlot(&st_, task_, *link2);
    links_.push_back(second);
    // Session and link name each other by slot, and the conversation names both. A sender given
    // just a session and a conversation slot, such as the heartbeat, depends on these to reach its
    // link.
    VNGetSessCBBySlot(&st_, task_, *sess2)->linkSlot = *link2;
    second->sessionSlot = *sess2;
    CdcConversation* c2 = world_.ops.convBySlot(&st_, task_, *conv2);
    c2->sessionSlot = *sess2;
    c2->controlLinkSlot = c2->dataLinkSlot = *link2;
    ASSERT_EQ(1, world_.ops.connOpen(&st_, task_, address_.c_str(), &second->service,
                                     &second->direction[1].session, 1, 0));
  }

  ServiceDefinition cntl_{};
  SubscriptionRecord record_{};
  uint32_t bytes_ = 0;
};

TEST_F(CdcSenderFrames, EverySendersDirectionCodeCallerValueAndMessageId) {
  // No coalescing on this link: every message is a frame of its own, so that a transport
  // that takes nothing shows each sender's direction code in the would-block status.
  link_->direction[1].coalescingSize = 0;
  const uint32_t hexForm = CDC_CREDENTIALS_HEX;
  uint32_t word = 0;
  const uint32_t value = 3;
  uint8_t position[CDC_REPORT_POSITION_BYTES] = {};
  uint8_t changePosition[CDC_POSITION_BYTES] = {};
  ChangePosition cp{};
  cp.position = changePosition;
  ChangeHeader header{};
  SubscriptionStatistics stats{};
  SubscriptionContext context{};
  context.subscription = &record_;
  context.statistics = &stats;
  CatalogColumn column{};
  std::memcpy(column.name, "C1", 2);
  column.sqlType = 452;
  column.sqlLength = 4;
  auto empty = std::make_unique<DPArrayRecord>();
  const uint32_t s = sess_, l = linkSlot_, c = convSlot_;
  StatusBlock* st = &st_;
  TSK* t = task_;
  SubscriptionRecord* r = &record_;
  uint32_t* b = &bytes_;
  // The code is what ulData[1] must hold at a would-block, caller is the word at offset 10 of the
  // frame, and id the word at offset 28. Every call has to be repeatable, since the loop makes it
  // twice.
  const struct Row {
    const char* sender;
    std::function<int()> call;
    uint16_t code;
    uint32_t caller, id;
  } rows[] = {
      {"SIGN_ON", [&] { return VNSend_GWD_SIGN_ON(st, t, 0, s, c, r, &hexForm, b); }, 2, 4242, 0x2026},
      {"MY_CODE_PAGE 2", [&] { return VNSend_GWD_MY_CODE_PAGE(st, t, 2, s, c, 71, &word, b); }, 2, 71, 0x201D},
      {"MY_CODE_PAGE 6", [&] { return VNSend_GWD_MY_CODE_PAGE(st, t, 6, s, c, 72, &word, b); }, 4, 72, 0x201D},
      {"USE_THIS_CODE_PAGE 2", [&] { return VNSend_GWD_USE_THIS_CODE_PAGE(st, t, 2, s, c, 73, b); }, 2, 73, 0x2033},
      {"USE_THIS_CODE_PAGE 6", [&] { return VNSend_GWD_USE_THIS_CODE_PAGE(st, t, 6, s, c, 74, b); }, 4, 74, 0x2033},
      {"CAPS_REPORT", [&] { return VNSend_GWD_CAPS_REPORT(st, t, 0, s, c, 75, b); }, 2, 75, 0x2002},
      {"END_HANDSHAKE", [&] { return VNSend_GWD_END_HANDSHAKE(st, t, 0, s, c, 76, b); }, 2, 76, 0x200E},
      {"START_DATA_CHANNEL", [&] { return VNSend_GWD_START_DATA_CHANNEL(st, t, 0, s, c, 9, 77, b); }, 2, 77, 0x2029},
      {"HEARTBEAT", [&] { return VNSend_GWD_HEARTBEAT(st, t, s, c, b); }, 2, 0xFFFFFFFF, 0x2019},
      {"REPORT_POSITION, session's link", [&] { return VNSend_GWD_REPORT_POSITION(st, t, position, s, CDC_NO_SLOT, c, 78, kStamp, b); }, 2, 78, 0x2020},
      {"GET_POSITION", [&] { return VNSend_GWD_GET_POSITION(st, t, s, c, r, b); }, 2, 4242, 0x2016},
      {"REPORT_TABLE_ID", [&] { return VNSend_GWD_REPORT_TABLE_ID(st, t, 1, "A", "B", kStamp, s, l, c, 79, b); }, 4, 79, 0x2022},
      {"REPORT_JOURNAL_NO", [&] { return VNSend_GWD_REPORT_JOURNAL_NO(st, t, "J", 2, s, l, c, 80, b); }, 4, 80, 0x203A},
      {"REPORT_UTC_OFFSET", [&] { return VNSend_GWD_REPORT_UTC_OFFSET(st, t, s, l, c, r, b); }, 4, 4242, 0x203B},
      {"SKIP_TBL_DESC", [&] { return VNSend_GWD_SKIP_TBL_DESC(st, t, c, l, 81, empty.get(), empty.get(), empty.get(), b); }, 4, 81, 0x2028},
      {"START_TABLE_DESCRIBE", [&] { return VNSend_GWD_START_TABLE_DESCRIBE(st, t, 0, l, c, 82, "B", "A", kStamp, 1, b); }, 4, 82, 0x202F},
      {"COLUMN_DESCRIBE", [&] { return VNSend_GWD_COLUMN_DESCRIBE(st, t, r, l, c, 83, 1, 0, &column, b); }, 4, 83, 0x2004},
      {"END_TABLE_DESCRIBE", [&] { return VNSend_GWD_END_TABLE_DESCRIBE(st, t, l, c, 84, 1, b); }, 4, 84, 0x2013},
      {"START_REPLICATE", [&] { return VNSend_GWD_START_REPLICATE(st, t, s, l, c, &value, r, b); }, 4, 4242, 0x202C},
      {"START_TBL_REFRESH", [&] { return VNSend_GWD_START_TBL_REFRESH(st, t, s, l, c, 1, 2, "X", r, b); }, 4, 4242, 0x2030},
      {"END_TBL_REFRESH", [&] { return VNSend_GWD_END_TBL_REFRESH(st, t, s, l, c, 1, r, b); }, 4, 4242, 0x2014},
      {"ACTIVE_REFRESH", [&] { return VNSend_GWD_ACTIVE_REFRESH(st, t, s, l, c, 1, r, b); }, 4, 4242, 0x2001},
      {"END_ACTIVE_REFRESH", [&] { return VNSend_GWD_END_ACTIVE_REFRESH(st, t, s, l, c, 1, r, b); }, 4, 4242, 0x200C},
      {"COMMIT", [&] { return VNSend_GWD_COMMIT(st, t, &cp, 0, 0, &header, s, l, c, &context, kStamp); }, 4, 4242, 0x2006},
      {"SHUT_DOWN", [&] { return VNSend_GWD_SHUT_DOWN(st, t, 0, s, c, r, 1, 2, b); }, 2, 4242, 0x2024},
      {"SIGN_OFF", [&] { return VNSend_GWD_SIGN_OFF(st, t, 0, s, c, r, b); }, 2, 4242, 0x2025},
      {"Simple, channel 1", [&] { return VNSend_Simple_GWD_Msg(st, t, l, c, 0x2025, 85, 1, b); }, 2, 85, 0x2025},
      {"Simple, channel 3", [&] { return VNSend_Simple_GWD_Msg(st, t, l, c, 0x2017, 86, 3, b); }, 4, 86, 0x2017},
  };
  // The arrays of the skip message exist once the payload context does.
  ASSERT_EQ(1, VNSend_GWD_HEARTBEAT(st, t, s, c, b));
  // The array is made in the payload context, which is null until a sender has run; hence the
  // heartbeat first.
  ASSERT_EQ(0, dpNewExternalArray(empty.get(), 76, 0, 8, nullptr, 0, Anchor()->payloadContext));
  Wire();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sender);
    ska_.budget(-1);
    ASSERT_EQ(1, row.call()) << std::hex << st_.SpcRC;
    Bytes f = Wire();
    ASSERT_GE(f.size(), 36u);
    // The low 24 bits of the first word are the frame's length, so 0x80000024 gives 36. When that
    // equals the number of bytes taken, no second frame follows.
    EXPECT_EQ(f.size(), Be32(f.data()) & 0xFFFFFFu) << "one frame";
    EXPECT_EQ(row.caller, Be32(f.data() + 10));
    EXPECT_EQ(row.id, Be32(f.data() + 28));
    // Nothing taken: the would-block status names the direction code.
    ska_.budget(0);
    EXPECT_EQ(0, row.call());
    EXPECT_EQ(ZUK_VC_WOULD_BLOCK, st_.ulData[0]);
    EXPECT_EQ(row.code, st_.ulData[1]);
    ska_.budget(-1);
    EXPECT_EQ(1, VNV5ReSend(&st_, task_, row.code, convSlot_, row.caller));
    Bytes again = Wire();
    ASSERT_EQ(f.size(), again.size());
    EXPECT_EQ(Be32(f.data() + 6) + 1, Be32(again.data() + 6)) << "the next number";
    // The second call built a frame of its own and took the next number, so the four bytes at
    // offset 6 are made equal before the whole frames are compared.
    std::memcpy(again.data() + 6, f.data() + 6, 4);
    EXPECT_EQ(f, again) << "the resend carries the same frame";
  }
}

// A simple message has no fields: 26 header bytes and 10 prefix bytes make 36, which is 0x24 in
// the length word. An id without a definition, here 0x2000, fails and puts nothing on the wire.
TEST_F(CdcSenderFrames, SimpleMessagesAndUndefinedIds) {
  ASSERT_EQ(1, VNSend_Simple_GWD_Msg(&st_, task_, linkSlot_, convSlot_, 0x2025, 0x01020304, 1, &bytes_));
  EXPECT_EQ(36u, bytes_);
  Bytes f = Wire();
  ASSERT_EQ(36u, f.size());
  EXPECT_EQ(0x80000024u, Be32(f.data()));
  EXPECT_EQ(0x01020304u, Be32(f.data() + 10));
  const uint8_t prefix[] = {10, 1, 0, 0, 0x20, 0x25, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(f.data() + 26, prefix, 10)) << "the prefix alone";
  // A nonzero start value, so that the zero checked below must come from the failing call.
  bytes_ = 9;
  EXPECT_EQ(0, VNSend_Simple_GWD_Msg(&st_, task_, linkSlot_, convSlot_, 0x2000, 1, 1, &bytes_));
  EXPECT_EQ(ZUK_RC_ERROR, st_.usGenRC);
  EXPECT_EQ(0x00920012u, st_.SpcRC);
  EXPECT_EQ(0u, bytes_);
  EXPECT_TRUE(Wire().empty());
}

// A heartbeat needs 36 bytes, so even 1024 would hold it; the short buffer is still replaced by
// one of 66048, while 70000 is above that size and stays.
TEST_F(CdcSenderFrames, FrameBufferKeptWhenLargeEnoughReplacedWhenShort) {
  CdcLinkDirection& d = link_->direction[1];
  StatusBlock st;
  for (const auto& [length, kept] : std::vector<std::pair<uint32_t, bool>>{{70000, true}, {1024, false}}) {
    SCOPED_TRACE(length);
    auto* old = static_cast<uint8_t*>(ASPoolAlloc(&st, Anchor()->pool, length));
    ASSERT_NE(nullptr, old);
    StatusBlock ig;
    // The link owns its frame buffer, so the present one goes back to the pool before its pointer
    // is overwritten.
    if (d.frameBuffer != nullptr) ASPoolFree(&ig, Anchor()->pool, d.frameBuffer);
    d.frameBuffer = old;
    d.frameBufferLength = length;
    ASSERT_EQ(1, VNSend_GWD_HEARTBEAT(&st_, task_, sess_, convSlot_, &bytes_));
    EXPECT_EQ(kept, d.frameBuffer == old);
    EXPECT_EQ(kept ? length : 66048u, d.frameBufferLength);
  }
}

// A creation that fails half way must leave the anchor's pointer null, because a sender that finds
// a context there uses it instead of making one.
TEST_F(CdcSenderFrames, AFailedContextCreationLeavesNoneAndTheNextSenderMakesIt) {
  auto fail = Hook<void (*)(uint32_t)>("CdcFailPayloadAllocations");
  ASSERT_NE(nullptr, fail);
  ASSERT_EQ(nullptr, Anchor()->payloadContext) << "a fresh anchor";
  fail(1);
  bytes_ = 5;
  EXPECT_EQ(0, VNSend_GWD_HEARTBEAT(&st_, task_, sess_, convSlot_, &bytes_));
  EXPECT_EQ(ZUK_RC_ERROR, st_.usGenRC);
  EXPECT_EQ(0x00920012u, st_.SpcRC);
  EXPECT_EQ(0u, bytes_);
  EXPECT_EQ(nullptr, Anchor()->payloadContext);
  EXPECT_TRUE(Wire().empty());
  // The failure is at the second allocation: the first block went back.
  fail(0);
  ASSERT_EQ(1, VNSend_GWD_HEARTBEAT(&st_, task_, sess_, convSlot_, &bytes_));
  EXPECT_NE(nullptr, Anchor()->payloadContext);
  EXPECT_EQ(36u, Wire().size());
  DPContext* made = Anchor()->payloadContext;
  ASSERT_EQ(1, VNSend_GWD_HEARTBEAT(&st_, task_, sess_, convSlot_, &bytes_));
  EXPECT_EQ(made, Anchor()->payloadContext) << "kept for the life of the anchor";
}

// Both tasks may find the anchor without a context. Whichever comes second must end up using the
// first one's, so both have to see the same pointer.
TEST_F(CdcSenderFrames, ConcurrentFirstSendersCreateOneContext) {
  // Two tasks, each with a link of its own, start sending at once on a fresh anchor.
  ASSERT_EQ(nullptr, Anchor()->payloadContext);
  uint32_t sess2 = 0, link2 = 0, conv2 = 0;
  ASSERT_NO_FATAL_FAILURE(OpenSecondLink(&sess2, &link2, &conv2));
  const int out2 = Accept();
  std::vector<DPContext*> seen(2);
  RaceTwoTasks(&capture_, 1, [&](int who, TSK* t, StatusBlock* st) {
    uint32_t bytes = 0;
    const int rc = who == 0 ? VNSend_GWD_HEARTBEAT(st, t, sess_, convSlot_, &bytes)
                            : VNSend_GWD_HEARTBEAT(st, t, sess2, conv2, &bytes);
    // A failed send is stored as null, so it fails the checks below even if the other task made a
    // context.
    seen[static_cast<size_t>(who)] = rc == 1 ? Anchor()->payloadContext : nullptr;
  });
  EXPECT_NE(nullptr, seen[0]);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(72u, Wire().size()) << "one heartbeat on each link";
  (void)out2;
}

// The slot 999 is one the test never allocated, used once as the session and once as the
// conversation. With the frame buffer taken away first, a sender that began its message would have
// to allocate one, so a null pointer afterwards shows that the lookups come before any building.
TEST_F(CdcSenderFrames, AMissingBlockBuildsNothing) {
  CdcLinkDirection& d = link_->direction[1];
  StatusBlock ig;
  if (d.frameBuffer != nullptr) ASPoolFree(&ig, Anchor()->pool, d.frameBuffer);
  d.frameBuffer = nullptr;
  d.frameBufferLength = 0;
  bytes_ = 4;
  EXPECT_EQ(0, VNSend_GWD_SIGN_OFF(&st_, task_, 0, 999, convSlot_, &record_, &bytes_));
  EXPECT_EQ(0, VNSend_GWD_END_TABLE_DESCRIBE(&st_, task_, linkSlot_, 999, 1, 1, &bytes_));
  EXPECT_EQ(0u, bytes_);
  EXPECT_EQ(nullptr, d.frameBuffer) << "no message was started";
  EXPECT_TRUE(Wire().empty());
}

// The frame buffer may hold credentials just as long as part of the sign-on is still to go. The
// message is sent once whole and once cut, and both ways must give the same bytes.
TEST_F(CdcSenderFrames, ASignOnCutByWouldBlockGoesOutWholeThroughTheResend) {
  const uint32_t form = CDC_CREDENTIALS_HEX;
  // Each credential as plain text and as hexadecimal digits: 'Z' is 0x5A and 'q' is 0x71, so the 9
  // bytes of the user id become 18 characters that begin with 5A71.
  const std::string secrets[] = {"ZqUser77x", "Pw9zK3xvQ!", "5A7155736572373778", "5044E855074A1205F06F"};
  CdcLinkDirection& d = link_->direction[1];
  auto clean = [&](const char* where) {
    for (const std::string& s : secrets)
      EXPECT_FALSE(Holds(d.frameBuffer, d.frameBufferLength, s)) << where << ": " << s;
  };
  const uint32_t sequence = d.sequence;
  ASSERT_EQ(1, VNSend_GWD_SIGN_ON(&st_, task_, 0, sess_, convSlot_, &record_, &form, &bytes_));
  const Bytes whole = Wire();
  ASSERT_EQ(bytes_, whole.size());
  EXPECT_TRUE(Holds(whole.data(), whole.size(), "5A7155736572373778")) << "the wire is unchanged";
  clean("after a send that went out whole");

  // Puts the counter back so that the second sign-on takes the same number as the first; otherwise
  // the two frames would differ at offset 6.
  d.sequence = sequence;
  ska_.budget(100);
  EXPECT_EQ(0, VNSend_GWD_SIGN_ON(&st_, task_, 0, sess_, convSlot_, &record_, &form, &bytes_));
  EXPECT_EQ(ZUK_VC_WOULD_BLOCK, st_.ulData[0]);
  EXPECT_EQ(2u, st_.ulData[1]);
  EXPECT_EQ(100u, d.bytesAlreadySent);
  EXPECT_EQ(0x2026u, link_->pendingMessageId);
  EXPECT_TRUE(Holds(d.frameBuffer, d.frameBufferLength, "5A7155736572373778"))
      << "the pending frame still describes what is to go";
  ska_.budget(-1);
  ASSERT_EQ(1, VNV5ReSend(&st_, task_, 2, convSlot_, record_.subscriptionId));
  // Nothing was drained after the cut, so Wire() returns the first 100 bytes and the resend's
  // remainder joined together.
  EXPECT_EQ(whole, Wire()) << "the same bytes as a send that was not cut";
  clean("after the resend");
  EXPECT_EQ(nullptr, link_->pendingMessage);
}

// The session sits on the first link while the call names link2, which gives code 4; CDC_NO_SLOT
// in the sender table gives 2. The resend then has to name code 4 and the second conversation.
TEST_F(CdcSenderFrames, APositionReportOnAnotherLinkGoesWithCodeFour) {
  uint32_t sess2 = 0, link2 = 0, conv2 = 0;
  ASSERT_NO_FATAL_FAILURE(OpenSecondLink(&sess2, &link2, &conv2));
  Accept();
  uint8_t position[CDC_REPORT_POSITION_BYTES] = {};
  ska_.budget(0);
  EXPECT_EQ(0, VNSend_GWD_REPORT_POSITION(&st_, task_, position, sess_, link2, conv2, 5, kStamp, &bytes_));
  EXPECT_EQ(ZUK_VC_WOULD_BLOCK, st_.ulData[0]);
  EXPECT_EQ(4u, st_.ulData[1]);
  ska_.budget(-1);
  EXPECT_EQ(1, VNV5ReSend(&st_, task_, 4, conv2, 5));
  const Bytes f = Wire();
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(0x2020u, Be32(f.data() + 28));
}

// No resend ever finishes this sign-on, so freeing the link is the step that has to clear its
// buffer.
TEST_F(CdcSenderFrames, ALinkFreedWithAPendingSignOnTakesNoCredentialsBackToThePool) {
  const uint32_t form = CDC_CREDENTIALS_HEX;
  ska_.budget(100);
  EXPECT_EQ(0, VNSend_GWD_SIGN_ON(&st_, task_, 0, sess_, convSlot_, &record_, &form, &bytes_));
  ASSERT_EQ(0x2026u, link_->pendingMessageId);
  uint8_t* frame = link_->direction[1].frameBuffer;
  const uint32_t length = link_->direction[1].frameBufferLength;
  // Without this check the searches at the end could pass merely because the credentials had never
  // been in the buffer.
  ASSERT_TRUE(Holds(frame, length, "5A7155736572373778"));
  ska_.budget(-1);
  // The caller gives up on the link instead of resending.
  StatusBlock st;
  // A direction that was never opened holds CDC_NO_HANDLE and is passed over; open sessions are
  // closed before the service is deregistered.
  for (CdcLinkDirection& d : link_->direction)
    if (d.session != CDC_NO_HANDLE) VCClose(&st, &link_->service, &d.session);
  VCDeReg(&st, &link_->service);
  links_.clear();
  ASSERT_EQ(1, world_.ops.deallocLink(&st_, task_, &linkSlot_));
  // The pool keeps the block's storage; the credentials are not in it.
  EXPECT_FALSE(Holds(frame, length, "5A7155736572373778"));
  EXPECT_FALSE(Holds(frame, length, "5044E855074A1205F06F"));
}

}  // namespace
