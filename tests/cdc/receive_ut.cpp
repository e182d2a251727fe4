// The capture side's receive against frames that the test writes on the control link's
// connections through the fault module: the answers it consumes, the frames it hands on, the
// reassembly of frames delivered in pieces, and frames outside their bounds.
#include <gtest/gtest.h>

#include <cstring>

#include "cdc/frames_fixture.h"

namespace {

using ztest::Bytes;
using ztest::CdcFrames;

class CdcReceive : public CdcFrames {
 protected:
  static Bytes Frame(uint32_t length, uint16_t id, std::initializer_list<std::pair<uint32_t, uint32_t>> words16 = {}) {
    Bytes f(length, 0);
    f[0] = 0x80;
    f[1] = uint8_t(length >> 16);
    f[2] = uint8_t(length >> 8);
    f[3] = uint8_t(length);
    f[5] = 26;
    f[9] = 5;  // sequence 5
    std::memset(&f[18], 0, 4);
    f[21] = 0x42;  // offset 18: 0x42
    f[26] = uint8_t(id >> 8);
    f[27] = uint8_t(id);
    for (auto [at, v] : words16) {
      f[at] = uint8_t(v >> 8);
      f[at + 1] = uint8_t(v);
    }
    return f;
  }
  int Receive(uint64_t* kind, uint32_t* sub, uint32_t* length = nullptr, int tries = 200) {
    uint64_t session = 0, *signal = nullptr, *wait = nullptr;
    uint32_t link = 0, len = 0;
    uint8_t* frame = nullptr;
    uint16_t control = 0;
    int rc = 0;
    for (int i = 0; i < tries; ++i) {
      rc = VNV5GetAny(&st_, task_, &session, sess_, &link, &frame, &len, &signal, &wait, kind,
                      &control, sub);
      if (!rc || *kind != ZUK_EV_NOTHING) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (length != nullptr) *length = len;
    return rc;
  }
  void Write(const Bytes& f) { ASSERT_EQ(static_cast<ssize_t>(f.size()), write(in_, f.data(), f.size())); }
};

TEST_F(CdcReceive, PeerRequestsAreAnsweredOrConsumed) {
  uint64_t kind = 0;
  uint32_t sub = 0;
  // A keep-alive is consumed.
  Write(Frame(30, 0x4040));
  ASSERT_EQ(1, Receive(&kind, &sub, nullptr, 20));
  EXPECT_EQ(ZUK_EV_NOTHING, kind);
  // KZKI_MT_POLL_REMOTE_1 is answered on CCO with 0xFF at 40.
  Write(Frame(40, 0x7F7F, {{28, 0x0102}, {32, sess_}}));
  ASSERT_EQ(1, Receive(&kind, &sub, nullptr, 1)) << std::hex << st_.SpcRC;
  EXPECT_EQ(ZUK_EV_NOTHING, kind);
  Bytes answer = Drain(out_);
  ASSERT_EQ(41u, answer.size());
  EXPECT_EQ(0x7E, answer[26]);
  EXPECT_EQ(0x01, answer[28]);
  EXPECT_EQ(0xFF, answer[40]);
  // KZKI_MT_CONVERSATION_FAILED: the conversation goes to 99, its sub id comes back.
  Write(Frame(32, 0x9A9A, {{30, convSlot_}}));
  ASSERT_EQ(1, Receive(&kind, &sub));
  EXPECT_EQ(99u, conv_->state);
  EXPECT_EQ(77u, sub);
  // A payload frame is the caller's, with offset 18 as its sub id.
  Bytes payload = Frame(40, 0);
  payload[26] = 0x0A;
  payload[27] = 0x01;
  Write(payload);
  uint32_t length = 0;
  ASSERT_EQ(1, Receive(&kind, &sub, &length));
  EXPECT_EQ(ZUK_EV_DATA, kind);
  EXPECT_EQ(40u, length);
  EXPECT_EQ(0x42u, sub);
  // KZKI_MT_CLOSE_SESSION_3: the capture side closes the session (KZKI_MT_CLOSE_SESSION_1).
  Write(Frame(30, 0x2D2D, {{28, sess_}}));
  ASSERT_EQ(1, Receive(&kind, &sub, nullptr, 1)) << std::hex << st_.SpcRC << " " << st_.ulData[0];
  EXPECT_EQ(ZUK_EV_NOTHING, kind);
  answer = Drain(out_);
  ASSERT_EQ(36u, answer.size());
  EXPECT_EQ(0x2F, answer[26]);
  EXPECT_EQ(9u, VNGetSessCBBySlot(&st_, task_, sess_)->state);
  // The next receive for a closing session fails and leaves it closed.
  EXPECT_EQ(0, Receive(&kind, &sub));
  EXPECT_EQ(CDC_STATE_CLOSED, VNGetSessCBBySlot(&st_, task_, sess_)->state);
}

TEST_F(CdcReceive, FramesAreReassembledHoweverTheyArrive) {
  const Bytes one = Frame(40, 0x4040), two = Frame(44, 0);
  Bytes both = one;
  both.insert(both.end(), two.begin(), two.end());
  both[26 + 40] = 0x0A;
  both[27 + 40] = 0x01;
  // The first read of a receive asks for the 4 bytes of the length word, the next ones for
  // what is missing; pieces cut the deliveries of the first reads, the chunk every one.
  struct Case {
    uint64_t chunk;
    std::vector<uint64_t> pieces;
    const char* what;
  };
  const Case cases[] = {{1, {}, "byte by byte"},
                        {3, {}, "three bytes a read"},
                        {4, {}, "four bytes a read"},
                        {0, {1, 3}, "1 + 3 + rest"},
                        {0, {4}, "4 + rest"},
                        {0, {2, 1, 1, 5}, "the length word in three pieces, the rest in two"},
                        {0, {}, "two frames in one read"}};
  for (const Case& c : cases) {
    ska_.chunk(c.chunk);
    ska_.pieces(c.pieces.data(), c.pieces.size());
    Write(both);
    uint64_t kind = 0;
    uint32_t sub = 0, length = 0;
    ASSERT_EQ(1, Receive(&kind, &sub, &length)) << c.what << std::hex << st_.SpcRC;
    if (kind == ZUK_EV_NOTHING) {
      ASSERT_EQ(1, Receive(&kind, &sub, &length)) << c.what;
    }
    EXPECT_EQ(ZUK_EV_DATA, kind) << c.what;
    EXPECT_EQ(44u, length) << c.what;
  }
}

TEST_F(CdcReceive, AFrameOutsideItsBoundsClosesTheConnection) {
  Bytes f = Frame(30, 0x4040);
  f[3] = 20;
  Write(f);
  uint64_t kind = 0;
  uint32_t sub = 0;
  EXPECT_EQ(0, Receive(&kind, &sub));
  EXPECT_EQ(0x0092001Eu, st_.SpcRC);
  EXPECT_EQ(CDC_NO_HANDLE, link_->direction[0].session);
}

}  // namespace

namespace {

// A frame whose rest stalls, or whose peer leaves inside it, fails the receive with 0x92001E;
// a stalled rest is waited for only the frame-rest wait (5 s, scaled here to 100 ms) and then
// closes the connection.
TEST_F(CdcReceive, AnUnfinishedFrameFailsTheReceive) {
  const Bytes f = Frame(40, 0x4040);
  frames_.scale(20);
  Write(Bytes(f.begin(), f.begin() + 10));
  uint64_t kind = 0;
  uint32_t sub = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, Receive(&kind, &sub));
  const auto waited = std::chrono::steady_clock::now() - start;
  frames_.scale(1);
  EXPECT_EQ(0x0092001Eu, st_.SpcRC);
  EXPECT_GE(waited, std::chrono::milliseconds(90));
  EXPECT_LT(waited, std::chrono::seconds(3));
  EXPECT_EQ(CDC_NO_HANDLE, link_->direction[0].session);

  // On a second link the peer writes the start of a frame and leaves.
  MakeLink();
  Write(Bytes(f.begin(), f.begin() + 10));
  ASSERT_EQ(0, shutdown(in_, SHUT_WR));
  EXPECT_EQ(0, Receive(&kind, &sub));
  EXPECT_EQ(0x0092001Eu, st_.SpcRC);
  EXPECT_EQ(ZUK_RC_ERROR, st_.usGenRC);
}

}  // namespace

namespace {

// The control-side close whose peer answers the session close and the link stop but never
// sends KZKI_MT_STOP_LINK_2: the close fails after the scaled wait, and the control link is
// freed with both its connections closed.
TEST_F(CdcReceive, AnUnansweredControlLinkStopFreesTheLinkAndClosesItsConnections) {
  Write(Frame(36, 0x2E2E));
  const Bytes stop4 = Frame(28, 0x1C1C);
  ASSERT_EQ(static_cast<ssize_t>(stop4.size()), write(out_, stop4.data(), stop4.size()));
  uint32_t sess = sess_, conv = convSlot_, dataConv = CDC_NO_SLOT, dataLink = CDC_NO_SLOT, bytes = 0;
  EXPECT_EQ(0, VNCloseConns(&st_, task_, 0, &sess, &conv, &dataConv, &dataLink, nullptr, &bytes));
  const StatusBlock failed = st_;
  EXPECT_NE(0u, failed.SpcRC) << "the failed close says why";
  // The wait that ran out is the expected-message receive's: its code, with the wait in ms.
  EXPECT_EQ(0x0092001Eu, failed.SpcRC);
  EXPECT_EQ(ZUK_RC_ERROR, failed.usGenRC);
  EXPECT_EQ(0x8801u, failed.usFlags);
  EXPECT_EQ(15u, failed.ulData[0]) << "15 s scaled to 15 ms";
  EXPECT_EQ(nullptr, VNGetLinkCBBySlot(&st_, task_, linkSlot_));
  links_.clear();  // freed by the close
  EXPECT_EQ(nullptr, world_.ops.convBySlot(&st_, task_, convSlot_));
  // The session close went out, and the link stop behind it: the close got as far as the
  // stop's answer.
  const Bytes sent = Drain(out_);
  ASSERT_GE(sent.size(), 4u);
  const uint32_t first = ztest::Be32(sent.data()) & 0x00FFFFFFu;
  ASSERT_GT(sent.size(), first + 27u);
  EXPECT_EQ(0x2F, sent[26]) << "the session close first";
  EXPECT_EQ(sent[first + 26], sent[first + 27]);
  EXPECT_EQ(sent.size(), first + (ztest::Be32(&sent[first]) & 0x00FFFFFFu)) << "and one frame behind it";
  for (int fd : {in_, out_}) {
    Drain(fd);
    uint8_t b[16];
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 2000));
    EXPECT_EQ(0, read(fd, b, sizeof b)) << "the link's connections were closed";
  }
}

}  // namespace
