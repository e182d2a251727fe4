// The active side's control steps against the fault module: the frames each send step puts on
// the wire, the answers each expected-message step takes, and their edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdc/frames_fixture.h"

namespace {

using ztest::Be32;
using ztest::Bytes;
using ztest::CdcFrames;
using ztest::Hook;

using SendLink = int (*)(StatusBlock*, TSK*, uint16_t, uint32_t, uint32_t, uint32_t*);
using SendSess = int (*)(StatusBlock*, TSK*, uint16_t, uint32_t, const char*, uint32_t, uint32_t*);
using SendOpenLink = int (*)(StatusBlock*, TSK*, uint16_t, uint32_t, uint32_t*);
using SendOpenSess = int (*)(StatusBlock*, TSK*, uint16_t, uint32_t, uint32_t, uint32_t*);
using SendConv = int (*)(StatusBlock*, TSK*, uint16_t, uint32_t, uint32_t*, const char*, uint32_t, uint32_t*);
using SendDisc = int (*)(StatusBlock*, TSK*, uint32_t, uint32_t, uint32_t, uint32_t*);
using SendClose = int (*)(StatusBlock*, TSK*, uint16_t, uint32_t, uint32_t*);
using SendPoll = int (*)(StatusBlock*, TSK*, const uint8_t*, uint16_t, uint32_t, uint32_t, uint32_t*);
using Recv = int (*)(StatusBlock*, TSK*, uint16_t, uint32_t);

// Fixes the input of both directions: Prepare puts known numbers in the link, session and
// conversation blocks so that expected frame bytes can be written out by hand, LastPut reads back
// the frame a send step produced, and Answer feeds the socket that the expected-message steps
// read.
class CdcSteps : public CdcFrames {
 protected:
  void SetUp() override {
    CdcFrames::SetUp();
    // Must follow the base SetUp, because it writes through link_ and conv_ and looks up the
    // session by sess_.
    Prepare();
  }
  // Values of the blocks that the frames carry.
  void Prepare() {
    // Numbers whose bytes differ show a swapped byte order: 0x0102 has to appear as 1, 2 at offset
    // 30 of the OPEN_LINK_1 and STOP_LINK_1 frames.
    link_->peerLinkWord = 0x0102;
    link_->peerValue[0] = 0x11;
    link_->peerValue[1] = 0x22;
    link_->peerValue[2] = 0x33343536;
    link_->sessionWord = 0x0A0B;
    // 4242 is 0x1092, the bytes 0x10, 0x92 expected at offset 280 of START_SESSION_1.
    link_->localPort = 4242;
    // The disconnect row depends on this 2: its frame carries 2 at offset 42, and the link's count
    // must be 1 afterwards.
    link_->conversationCount = 2;
    CdcSession* s = VNGetSessCBBySlot(&st_, task_, sess_);
    s->sessionWord = 0x0C0D;
    s->peerSessionSlot = 0x0E;
    s->peerSessionWord = 0x0F;
    conv_->kind = 1;
    conv_->controlMarker = 1;
    conv_->conversationWord = 0x44;
  }
  // Gives an empty buffer when nothing was put, so a caller has to check the size before it
  // indexes.
  Bytes LastPut() {
    std::vector<Bytes> p = ska_.Puts();
    return p.empty() ? Bytes() : p.back();
  }
  // Writes a canned answer of that identifier and length (body bytes from the table) to the
  // in direction's socket.
  void Answer(uint16_t id, uint32_t length, std::vector<std::pair<uint32_t, Bytes>> fields = {}) {
    // The length must be at least 28, because the identifier is stored at offsets 26 and 27, and
    // every field must end within the length, since the copy below does not check it.
    Bytes f(length, 0);
    // The first four bytes are the top bit plus a 24-bit big-endian length, the same form the send
    // test expects: 98 bytes give 80 00 00 62.
    f[0] = 0x80;
    f[1] = static_cast<uint8_t>(length >> 16);
    f[2] = static_cast<uint8_t>(length >> 8);
    f[3] = static_cast<uint8_t>(length);
    f[5] = 26;
    f[26] = static_cast<uint8_t>(id >> 8);
    f[27] = static_cast<uint8_t>(id);
    for (auto& [at, bytes] : fields) std::memcpy(&f[at], bytes.data(), bytes.size());
    // The whole answer is in the socket before the test calls the step, so no second thread is
    // needed. A failed assertion here returns from Answer alone; the calling test goes on.
    ASSERT_EQ(static_cast<ssize_t>(f.size()), write(in_, f.data(), f.size()));
  }
};

// Takes ints so that character literals, numbers and slots can share one list; only the low 8 bits
// of each are kept. The rows write a slot as 0 followed by its low byte, which is right for slots
// below 256.
Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

// A text zero-padded to its field's width.
Bytes Padded(const std::string& text, size_t width) {
  Bytes b(text.begin(), text.end());
  // Fills with zeros up to the width, but would also cut a longer text: "host1" at width 101
  // becomes 5 characters and 96 zeros.
  b.resize(width, 0);
  return b;
}

// Runs the send steps one after another on the same link and compares the sent frame with
// hand-written bytes. The rows share state: sequences move on from row to row, and the disconnect
// changes the count and the conversation, which is why those two are checked after the loop.
TEST_F(CdcSteps, GoldenFramesOfTheSendSteps) {
  struct Row {
    const char* what;
    uint32_t length;
    uint16_t id;
    uint16_t code;
    // Rows whose step is handed 9 expect it here; the others expect 0xFFFFFFFF.
    uint32_t caller;  // expected at offset 10
    uint8_t flag;
    // Pairs of offset and expected bytes. Offsets outside these pairs and the common header checks
    // are not compared, for example 56 to 75 of START_SESSION_1.
    std::vector<std::pair<uint32_t, Bytes>> fields;
    std::function<int(uint32_t*)> run;
  };
  // The open-conversation step takes the slot through a pointer, so it gets a local copy and not
  // the fixture's own variable.
  uint32_t conv = convSlot_;
  const Row rows[] = {
      {"START_LINK_3", 49, 0xDDDD, 2, 9, 0xEF,
       {{28, B({6, 4, 3, 0, 0, 0, 0xFA, 0, 0, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0})}},
       [&](uint32_t* n) { return Hook<SendLink>("VNSend_Start_Link_3")(&st_, task_, 2, linkSlot_, 9, n); }},
      {"START_SESSION_1", 334, 0xCFCF, 1, 9, 0xEF,
       {{28, B({0, static_cast<int>(sess_), 0x0A, 0x0B, 0, 0, 8, 0, 0, 1, 0, 0, 1, 0xFF, 0})},
        {43, B({'D', 'E', 'F', 'A', 'U', 'L', 'T', '_', 'L', 'I', 'N', 'K', 0})},
        {76, Padded("host1", 101)},
        {278, B({0x13, 0x89, 0x10, 0x92, 3, 3, 0, 0})},
        {294, B({0, 0, 0, 0, 0, 0, 0, 0})}},
       [&](uint32_t* n) {
         // The address is split up in the frame: host1 goes zero-padded to offset 76, and 5001
         // becomes 0x13, 0x89 at offset 278, just before the local port.
         return Hook<SendSess>("VNSend_Start_Sess_1")(&st_, task_, 1, linkSlot_, "TCP/host1/5001", 9, n);
       }},
      {"OPEN_LINK_1 on CCO", 44, 0xBFBF, 2, 0xFFFFFFFF, 0xEF,
       {{28, B({0, static_cast<int>(linkSlot_), 1, 2, 0, 2, 0, 0x11, 0, 0x22, 0, 1, 0x33, 0x34, 0x35, 0x36})}},
       [&](uint32_t* n) { return Hook<SendOpenLink>("VNSend_Open_Link_1")(&st_, task_, 2, linkSlot_, n); }},
      {"OPEN_LINK_1 on CDO", 44, 0xBFBF, 4, 0xFFFFFFFF, 0xEF,
       {{32, B({0, 4})}, {38, B({0, 3})}},
       [&](uint32_t* n) { return Hook<SendOpenLink>("VNSend_Open_Link_1")(&st_, task_, 4, linkSlot_, n); }},
      {"OPEN_SESSION_1", 36, 0xAFAF, 2, 0xFFFFFFFF, 0x6F,
       {{28, B({0, static_cast<int>(sess_), 0x0C, 0x0D, 0, 0x0E, 0, 0x0F})}},
       [&](uint32_t* n) { return Hook<SendOpenSess>("VNSend_Open_Sess_1")(&st_, task_, 2, linkSlot_, 0, n); }},
      {"OPEN_CONVERSATION_11 control", 80, 0x9C9C, 2, 0xFFFFFFFF, 0x6F,
       {{28, B({0, static_cast<int>(convSlot_), 0, 0x44, 0, 0x0E, 0, 0x0F, 0, 1, 0, 0x11, 0, 0x22, 0, 0})},
        {46, B({0, 0, 0, 2, 1, 0, 4, 0, 7, 'N', 'A', 'M', 'E', '.', 'C', 0, 0, 10})},
        {64, B({'K', 'Z', 'C', 'O', 'N', 'T', 'R', 'O', 'L', 0, 0, 1, 0, 0, 1, 0})}},
       [&](uint32_t* n) {
         // The name appears as "NAME.C" with its zero at offset 55, 7 bytes, matching the 0, 7
         // before it; "KZCONTROL" with its zero takes the 10 bytes from offset 64, matching the 0,
         // 10 before that.
         return Hook<SendConv>("VNSend_Open_Conv_11")(&st_, task_, 2, linkSlot_, &conv, "NAME", 0, n);
       }},
      {"KZKI_MT_DISCONNECT_CONVERSATION_1", 48, 0x3131, 2, 0xFFFFFFFF, 0x6F,
       {{28, B({0, 1, 0, static_cast<int>(convSlot_), 0, 0x44, 0, static_cast<int>(linkSlot_), 1, 2, 0, 0x11, 0, 0x22, 0, 2, 1, 2, 3, 4})}},
       [&](uint32_t* n) {
         return Hook<SendDisc>("VNSend_Disc_Conv_1")(&st_, task_, convSlot_, linkSlot_, linkSlot_, n);
       }},
      {"KZKI_MT_CLOSE_SESSION_1", 36, 0x2F2F, 2, 0xFFFFFFFF, 0x6F,
       {{28, B({0, static_cast<int>(sess_), 0x0C, 0x0D, 0, 0x0E, 0, 0x0F})}},
       [&](uint32_t* n) { return Hook<SendClose>("VNSend_Close_Sess_1")(&st_, task_, 2, sess_, n); }},
      {"KZKI_MT_POLL_REMOTE_2", 41, 0x7E7E, 2, 9, 0x6F,
       {{28, B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xFF})}},
       [&](uint32_t* n) {
         // Only bytes 28 to 39 of the request are filled, with 1 to 12. The poll frame must repeat
         // them at its own offset 28 and end with 0xFF at offset 40, hence 41 bytes.
         Bytes request(40, 0);
         for (int i = 0; i < 12; ++i) request[28 + i] = static_cast<uint8_t>(i + 1);
         return Hook<SendPoll>("VNSend_Poll_Remote_2")(&st_, task_, request.data(), 2, sess_, 9, n);
       }},
      {"KZKI_MT_STOP_LINK_1", 34, 0x1F1F, 2, 9, 0xEF,
       {{28, B({0, static_cast<int>(linkSlot_), 1, 2, 0, 2})}},
       [&](uint32_t* n) { return Hook<SendLink>("VNSend_Stop_Link_1")(&st_, task_, 2, linkSlot_, 9, n); }},
      {"KZKI_MT_STOP_LINK_2", 28, 0x1E1E, 2, 9, 0xEF, {},
       [&](uint32_t* n) { return Hook<SendLink>("VNSend_Stop_Link_2")(&st_, task_, 2, linkSlot_, 9, n); }},
      {"KZKI_MT_STOP_LINK_4", 28, 0x1C1C, 1, 9, 0xEF, {},
       [&](uint32_t* n) { return Hook<SendLink>("VNSend_Stop_Link_4")(&st_, task_, 1, linkSlot_, 9, n); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Read before the step runs, because the frame must carry this value plus one. Even codes (2
    // and 4) use direction 1, code 1 uses direction 0.
    const uint32_t sequence = link_->direction[r.code % 2 == 0 ? 1 : 0].sequence;
    // No row has length 99, so a step that leaves the output untouched fails the length check.
    uint32_t sent = 99;
    ASSERT_EQ(1, r.run(&sent)) << std::hex << st_.SpcRC;
    EXPECT_EQ(r.length, sent);
    Bytes f = LastPut();
    // Has to stop the test on a mismatch: the checks below index the frame directly and would run
    // past a short or empty one.
    ASSERT_EQ(r.length, f.size());
    EXPECT_EQ(0x80000000u | r.length, Be32(&f[0]));
    EXPECT_EQ(r.id, f[26] * 256 + f[27]);
    EXPECT_EQ(sequence + 1, Be32(&f[6]));
    EXPECT_EQ(r.caller, Be32(&f[10]));
    EXPECT_EQ(0u, Be32(&f[14]));
    EXPECT_EQ(0xFFFFFFFFu, Be32(&f[18]));
    EXPECT_EQ(B({0x20, 0xFF, r.flag, 0}), Bytes(f.begin() + 22, f.begin() + 26));
    for (const auto& [at, bytes] : r.fields)
      EXPECT_EQ(bytes, Bytes(f.begin() + at, f.begin() + at + bytes.size())) << "offset " << at;
  }
  EXPECT_EQ(1u, link_->conversationCount) << "the disconnect lowered the count";
  EXPECT_EQ(9u, conv_->state);
}

TEST_F(CdcSteps, EdgeCasesOfTheSendSteps) {
  uint32_t sent = 0;
  auto start = Hook<SendLink>("VNSend_Start_Link_3");
  // Code 5 is refused with 0 before a frame is put; the rows above use 1, 2 and 4.
  EXPECT_EQ(0, start(&st_, task_, 5, linkSlot_, 9, &sent));
  EXPECT_EQ(0u, ska_.putCount());
  // A 40-byte buffer is replaced by 49 + 512; one of 600 bytes is kept.
  StatusBlock st;
  CdcLinkDirection& d = link_->direction[1];
  // Taken from the anchor's pool, as the step replaces this buffer itself. 40 bytes cannot hold
  // the 49-byte frame, so the new size is 49 + 512 = 561.
  d.frameBuffer = static_cast<uint8_t*>(ASPoolAlloc(&st, Anchor()->pool, 40));
  d.frameBufferLength = 40;
  ASSERT_EQ(1, start(&st_, task_, 2, linkSlot_, 9, &sent));
  EXPECT_EQ(561u, d.frameBufferLength);
  // Frees the step's 561-byte buffer before the field is overwritten below, which would lose the
  // pointer to it.
  ASPoolFree(&st, Anchor()->pool, d.frameBuffer);
  d.frameBuffer = static_cast<uint8_t*>(ASPoolAlloc(&st, Anchor()->pool, 600));
  d.frameBufferLength = 600;
  // The same pointer afterwards proves that the buffer was reused, which an unchanged length alone
  // would not.
  uint8_t* kept = d.frameBuffer;
  ASSERT_EQ(1, start(&st_, task_, 2, linkSlot_, 9, &sent));
  EXPECT_EQ(kept, d.frameBuffer);
  // The data conversation's frame is a byte shorter.
  conv_->kind = 3;
  // Together with kind 3 this turns the control conversation of Prepare into a data one; the
  // golden control frame with the same name has 80 bytes.
  conv_->controlMarker = 0;
  uint32_t conv = convSlot_;
  ASSERT_EQ(1, Hook<SendConv>("VNSend_Open_Conv_11")(&st_, task_, 2, linkSlot_, &conv, "NAME", 0, &sent));
  EXPECT_EQ(79u, sent);
  // Names and hosts that would pass their fields are refused, nothing written.
  const uint64_t puts = ska_.putCount();
  // 70000 is more than 65535, the most a two-byte length in the frame can express.
  std::string huge(70000, 'n');
  EXPECT_EQ(0, Hook<SendConv>("VNSend_Open_Conv_11")(&st_, task_, 2, linkSlot_, &conv, huge.c_str(), 0, &sent));
  EXPECT_EQ(0x0092001Eu, st_.SpcRC);
  // One character more than the 101 bytes the host has in the START_SESSION_1 frame.
  const std::string longHost = "TCP/" + std::string(102, 'h') + "/1";
  EXPECT_EQ(0, Hook<SendSess>("VNSend_Start_Sess_1")(&st_, task_, 1, linkSlot_, longHost.c_str(), 9, &sent));
  EXPECT_EQ(0x00920031u, st_.SpcRC);
  EXPECT_EQ(puts, ska_.putCount());
  // Slots of no link: the stop steps succeed at once; a poll without a request too.
  EXPECT_EQ(1, Hook<SendLink>("VNSend_Stop_Link_2")(&st_, task_, 2, CDC_NO_SLOT, 9, &sent));
  EXPECT_EQ(1, Hook<SendPoll>("VNSend_Poll_Remote_2")(&st_, task_, nullptr, 2, sess_, 9, &sent));
  // The count is still the one taken before the refusals, so the two successes above sent no frame
  // either.
  EXPECT_EQ(puts, ska_.putCount());
}

TEST_F(CdcSteps, TheDisconnectLowersTheCountOfTheConversationsLinkNotTheSendingOne) {
  uint32_t other = 0, sent = 0;
  ASSERT_EQ(1, world_.ops.allocLink(&st_, task_, &other));
  CdcLink* convLink = VNGetLinkCBBySlot(&st_, task_, other);
  // Differs from the 2 of the sending link, so the count in the frame shows which link it was read
  // from: 5 goes out, then this link drops to 4 while the other stays at 2.
  convLink->conversationCount = 5;
  ASSERT_EQ(1, Hook<SendDisc>("VNSend_Disc_Conv_1")(&st_, task_, convSlot_, linkSlot_, other, &sent));
  EXPECT_EQ(48u, sent);
  EXPECT_EQ(4u, convLink->conversationCount);
  EXPECT_EQ(2u, link_->conversationCount);
  EXPECT_EQ(5, LastPut()[43]) << "the count before the conversation is removed";
  EXPECT_EQ(1, Hook<SendDisc>("VNSend_Disc_Conv_1")(&st_, task_, CDC_NO_SLOT, linkSlot_, other, &sent));
}

// A control frame that cannot be sent in full is given up, not kept for later: the step returns 0,
// no pending message and no partial byte count remain, and the link's state moves to closed or
// beyond.
TEST_F(CdcSteps, AControlStepStalledFailsWithoutAPendingRecord) {
  ska_.budget(10);
  uint32_t sent = 0;
  EXPECT_EQ(0, Hook<SendLink>("VNSend_Start_Link_3")(&st_, task_, 2, linkSlot_, 9, &sent));
  EXPECT_EQ(0xEFFFu, st_.ulData[0]);
  EXPECT_EQ(nullptr, link_->pendingMessage);
  EXPECT_EQ(0u, link_->direction[1].bytesAlreadySent);
  EXPECT_GE(link_->state, static_cast<uint32_t>(CDC_STATE_CLOSED)) << "the link counts as broken";
}

// Each answer is written just before the step that takes it. The answers share one stream, so a
// step that left bytes unread would disturb the next one.
TEST_F(CdcSteps, AnswersOfTheExpectedMessageSteps) {
  Answer(0xDCDC, 39);
  ASSERT_EQ(1, Hook<Recv>("VNRecv_Start_Link_4")(&st_, task_, 1, linkSlot_)) << std::hex << st_.SpcRC;
  EXPECT_EQ(5u, link_->direction[0].state);
  Bytes description(52);
  // The values 0x80 to 0xB3 are all different, so a copy shifted by even one byte fails the
  // comparison.
  for (int i = 0; i < 52; ++i) description[i] = static_cast<uint8_t>(0x80 + i);
  // The two-byte values stand at offsets 34, 36, 38 and 40, the four-byte one at 42, and the
  // description fills 46 to 97, the end of the 98-byte answer.
  Answer(0xCDCD, 98, {{34, B({0, 0x21, 0, 0x22, 0, 0x23, 0, 0x24, 0xA1, 0xA2, 0xA3, 0xA4})}, {46, description}});
  ASSERT_EQ(1, Hook<Recv>("VNRecv_Start_Sess_3")(&st_, task_, 1, linkSlot_));
  CdcSession* s = VNGetSessCBBySlot(&st_, task_, sess_);
  EXPECT_EQ(5u, s->state);
  EXPECT_EQ(0x21u, s->peerSessionSlot);
  EXPECT_EQ(0x22u, s->peerSessionWord);
  // The answer must replace the peer values that Prepare stored (0x11, 0x22 and 0x33343536).
  EXPECT_EQ(0x23u, link_->peerValue[0]);
  EXPECT_EQ(0x24u, link_->peerValue[1]);
  EXPECT_EQ(0xA1A2A3A4u, link_->peerValue[2]);
  EXPECT_EQ(0, std::memcmp(description.data(), s->peerDescription, 52));
  Answer(0xBDBD, 44);
  EXPECT_EQ(1, Hook<Recv>("VNRecv_Open_Link_3")(&st_, task_, 1, linkSlot_));
  Answer(0xAEAE, 36);
  ASSERT_EQ(1, Hook<Recv>("VNRecv_Open_Sess_2")(&st_, task_, 1, linkSlot_));
  EXPECT_EQ(8u, s->state);
  EXPECT_EQ(3u, s->openState);
  Answer(0x2E2E, 36);
  EXPECT_EQ(1, Hook<Recv>("VNRecv_Close_Sess_2")(&st_, task_, 1, linkSlot_));
  Answer(0x1C1C, 28);
  EXPECT_EQ(1, Hook<Recv>("VNRecv_Stop_Link_4")(&st_, task_, 1, linkSlot_));
  Answer(0x1E1E, 28);
  EXPECT_EQ(1, Hook<Recv>("VNRecv_Stop_Link_2")(&st_, task_, 1, linkSlot_));
  // The wrong answer: length and identifier differ.
  Answer(0xAEAE, 36);
  // A fresh block, so the error code checked below can only come from this call.
  StatusBlock st;
  EXPECT_EQ(0, Hook<Recv>("VNRecv_Open_Link_3")(&st, task_, 1, linkSlot_));
  EXPECT_EQ(0x00920010u, st.SpcRC);
  // No link: nothing is read.
  EXPECT_EQ(1, Hook<Recv>("VNRecv_Stop_Link_4")(&st_, task_, 1, CDC_NO_SLOT));
}

}  // namespace

namespace {

// Each expected-message step refuses an answer whose identifier or length is not its own
// with 0x920010, whichever of the two is wrong.
TEST_F(CdcSteps, TheExpectedMessageStepsRefuseWrongIdentifiersAndLengths) {
  // Holds the identifier and length a step accepts; the loop derives the wrong answers from them.
  struct Case {
    const char* step;
    uint16_t id;
    uint32_t length;
  };
  for (const Case& c : {Case{"VNRecv_Start_Link_4", 0xDCDC, 39}, Case{"VNRecv_Start_Sess_3", 0xCDCD, 98},
                        Case{"VNRecv_Open_Link_3", 0xBDBD, 44}, Case{"VNRecv_Open_Sess_2", 0xAEAE, 36},
                        Case{"VNRecv_Close_Sess_2", 0x2E2E, 36}, Case{"VNRecv_Stop_Link_4", 0x1C1C, 28},
                        Case{"VNRecv_Stop_Link_2", 0x1E1E, 28}}) {
    // Lowers both bytes by one, 0xDCDC to 0xDBDB, which gives none of the identifiers in the
    // table. The cast is needed because the subtraction is done in int.
    const uint16_t other = static_cast<uint16_t>(c.id - 0x0101);
    // Only one property is wrong at a time: first the right identifier with 2 bytes too many, then
    // the wrong identifier at the right length. A step that checked just one of them would fail
    // here.
    for (auto [id, length] : {std::pair<uint16_t, uint32_t>{c.id, c.length + 2}, {other, c.length}}) {
      Answer(id, length);
      // New for each answer, so a code left by the previous refusal cannot satisfy the check.
      StatusBlock st;
      EXPECT_EQ(0, Hook<Recv>(c.step)(&st, task_, 1, linkSlot_)) << c.step << std::hex << " " << id;
      EXPECT_EQ(0x00920010u, st.SpcRC) << c.step << std::hex << " " << id << " " << length;
    }
  }
}

}  // namespace
