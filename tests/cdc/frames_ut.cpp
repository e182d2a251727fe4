// Frames on the wire: the header, coalescing into shared frames, direct sends, the would-block
// indication and the resend, seen by the socket at the other end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cdc/frames_fixture.h"

namespace {

using ztest::Be32;
using ztest::Bytes;
using ztest::CdcFrames;

constexpr uint32_t kInsert = 0x201A, kCommit = 0x2006, kSignOff = 0x2025, kGroupRefresh = 0x2039,
                   kReportPosition = 0x2020;

TEST_F(CdcFrames, ThreeInsertsAndACommitGoOutAsOneFrame) {
  ASSERT_EQ(1, Send(kInsert, 100));
  ASSERT_EQ(1, Send(kInsert, 200));
  ASSERT_EQ(1, Send(kInsert, 300));
  EXPECT_EQ(0u, ska_.putCount()) << "inserts wait for the commit";
  ASSERT_EQ(1, Send(kCommit, 40)) << std::hex << st_.SpcRC;
  std::vector<Bytes> puts = ska_.Puts();
  ASSERT_EQ(1u, puts.size());
  const Bytes& f = puts[0];
  ASSERT_EQ(686u, f.size());
  EXPECT_EQ(0x80000000u | 686u, Be32(&f[0]));
  EXPECT_EQ(26, f[4] * 256 + f[5]);
  EXPECT_EQ(1u, Be32(&f[6])) << "the first insert's sequence number";
  EXPECT_EQ(5u, Be32(&f[10]));
  EXPECT_EQ(conv_->conversationId, Be32(&f[14]));
  EXPECT_EQ(0x01020304u, Be32(&f[18]));
  EXPECT_EQ(0x20, f[22]);
  EXPECT_EQ(0xFF, f[23]);
  EXPECT_EQ(0x01, f[24]);
  EXPECT_EQ(0x01, f[25]);
  EXPECT_EQ(4u, Be32(&f[26]));
  EXPECT_EQ(100u, Be32(&f[30]));
  EXPECT_EQ(200u, Be32(&f[34 + 100]));
  EXPECT_EQ(1u, link_->direction[1].sequence);
  EXPECT_EQ(0u, link_->direction[1].coalescingUsed);
  EXPECT_EQ(4u, link_->direction[1].messagesSent);
  EXPECT_EQ(f, Drain(out_));
}

// A transport whose successful puts take part of what they are offered: the rest is put
// again, for coalesced frames as for direct ones.
TEST_F(CdcFrames, PutsThatTakePartAreCarriedOn) {
  ska_.shortPuts(100);
  ASSERT_EQ(1, Send(kInsert, 100));
  ASSERT_EQ(1, Send(kInsert, 200));
  ASSERT_EQ(1, Send(kInsert, 300));
  ASSERT_EQ(1, Send(kCommit, 40));
  ASSERT_EQ(1, Send(kSignOff, 250));
  EXPECT_EQ(7u + 3u, ska_.putCount());
  Bytes wire = Drain(out_);
  ASSERT_EQ(686u + 276u, wire.size());
  EXPECT_EQ(0x80000000u | 686u, Be32(&wire[0]));
  EXPECT_EQ(0x80000000u | 276u, Be32(&wire[686]));
}

TEST_F(CdcFrames, HeadersOfDirectFrames) {
  ASSERT_EQ(1, Send(kSignOff, 0));
  ASSERT_EQ(1, Send(kSignOff, 0, 9, 0, nullptr, 2));
  std::vector<Bytes> puts = ska_.Puts();
  ASSERT_EQ(2u, puts.size());
  EXPECT_EQ(26u, puts[0].size());
  EXPECT_EQ(0x8000001Au, Be32(&puts[0][0]));
  EXPECT_EQ(0x01, puts[0][24]);
  EXPECT_EQ(0x00, puts[0][25]);
  // A frame of no conversation.
  uint8_t m[10] = {0x0A, 0x01, 0, 0, 0x20, 0x25, 0, 0, 0, 0};
  uint32_t sent = 0;
  ASSERT_EQ(1, frames_.send(&st_, task_, 4, nullptr, link_, m, 10, kSignOff, 7, &sent));
  EXPECT_EQ(36u, sent);
  puts = ska_.Puts();
  ASSERT_EQ(3u, puts.size());
  EXPECT_EQ(0u, Be32(&puts[2][14]));
  EXPECT_EQ(0xFFFFFFFFu, Be32(&puts[2][18]));
  EXPECT_EQ(7u, Be32(&puts[2][10]));
  // Control frames: the step's flag byte with bit 0x10 cleared.
  for (uint8_t flag : {uint8_t{0xFF}, uint8_t{0x7F}}) {
    Bytes c(28, 0xFF);
    c[22] = 0x20;
    c[24] = flag;
    c[25] = 0;
    c[26] = c[27] = 0x1C;
    ASSERT_EQ(1, frames_.send(&st_, task_, 2, nullptr, link_, c.data(), 28, 0x1C1C, 0xFFFFFFFF, &sent));
    EXPECT_EQ(flag & 0xEF, c[24]);
    EXPECT_EQ(0u, Be32(&c[14]));
  }
  // Direction code 5: nothing at all.
  const uint64_t before = ska_.putCount();
  EXPECT_EQ(0, Send(kSignOff, 0, 5, 0, nullptr, 5));
  EXPECT_EQ(before, ska_.putCount());
}

TEST_F(CdcFrames, ReportPositionIsCoalescedOnlyWhereABufferExists) {
  ASSERT_EQ(1, Send(kReportPosition, 50));
  EXPECT_EQ(1u, ska_.putCount()) << "no buffer yet: sent directly";
  EXPECT_EQ(nullptr, link_->direction[1].coalescingBuffer);
  ASSERT_EQ(1, Send(kInsert, 10));
  ASSERT_EQ(1, Send(kReportPosition, 50));
  std::vector<Bytes> puts = ska_.Puts();
  ASSERT_EQ(2u, puts.size());
  EXPECT_EQ(2u, Be32(&puts[1][26])) << "the insert and the position in one frame";
}

TEST_F(CdcFrames, StopLinkWithDataWaitingCarriesTheWaitingNumberAndLeavesTheDataUnsent) {
  ASSERT_EQ(1, Send(kInsert, 10));
  ASSERT_EQ(1u, link_->direction[1].sequence);
  Bytes c(28, 0xFF);
  c[22] = 0x20;
  c[24] = 0xFF;
  c[25] = 0;
  c[26] = c[27] = 0x1E;
  uint32_t sent = 0;
  ASSERT_EQ(1, frames_.send(&st_, task_, 4, nullptr, link_, c.data(), 28, 0x1E1E, 0xFFFFFFFF, &sent));
  std::vector<Bytes> puts = ska_.Puts();
  ASSERT_EQ(1u, puts.size());
  EXPECT_EQ(28u, puts[0].size());
  EXPECT_EQ(1u, Be32(&puts[0][6]));
  EXPECT_GT(link_->direction[1].coalescingUsed, 0u) << "the waiting data stays";
}

// Messages that cannot share the waiting frame: another caller value or conversation flushes
// it first; a direction of coalescing size 0, or a record larger than the buffer, sends the
// message as a frame of its own (an empty buffer is never put).
TEST_F(CdcFrames, MessagesThatCannotShareAFrame) {
  ASSERT_EQ(1, Send(kInsert, 10, 5));
  ASSERT_EQ(1, Send(kInsert, 10, 6));
  std::vector<Bytes> puts = ska_.Puts();
  ASSERT_EQ(1u, puts.size());
  EXPECT_EQ(5u, Be32(&puts[0][10]));
  EXPECT_EQ(1u, Be32(&puts[0][26]));
  ASSERT_EQ(1, Send(kInsert, 5000, 6));
  puts = ska_.Puts();
  ASSERT_EQ(3u, puts.size()) << "the waiting frame, then the large record on its own";
  EXPECT_EQ(6u, Be32(&puts[1][10]));
  EXPECT_EQ(5026u, puts[2].size());
  EXPECT_EQ(0x00, puts[2][25]);
  for (const Bytes& p : puts) EXPECT_FALSE(p.empty());

  MakeLink(0);
  ASSERT_EQ(1, Send(kInsert, 10));
  ASSERT_EQ(1, Send(kCommit, 10));
  puts = ska_.Puts();
  ASSERT_EQ(2u, puts.size()) << "coalescing size 0: each message its own frame";
  EXPECT_EQ(36u, puts[0].size());
  EXPECT_EQ(36u, puts[1].size());
}

// A commit that does not fit behind the waiting frame does not wait for the next flush: it
// goes out at once, in a coalesced frame of its own.
TEST_F(CdcFrames, ACommitThatDoesNotFitIsSentAtOnce) {
  ASSERT_EQ(1, Send(kInsert, 3966));
  ASSERT_EQ(1, Send(kCommit, 100));
  std::vector<Bytes> puts = ska_.Puts();
  ASSERT_EQ(2u, puts.size());
  EXPECT_EQ(4000u, puts[0].size());
  EXPECT_EQ(134u, puts[1].size());
  EXPECT_EQ(1u, Be32(&puts[1][26]));
  EXPECT_EQ(0x01, puts[1][25]);
  EXPECT_EQ(2u, Be32(&puts[1][6]));
  EXPECT_EQ(0u, link_->direction[1].coalescingUsed);
}

TEST_F(CdcFrames, AWouldBlockIsFinishedByTheResend) {
  ASSERT_EQ(1, Send(kInsert, 3966));
  EXPECT_EQ(4000u, link_->direction[1].coalescingUsed);
  ska_.budget(1000);
  EXPECT_EQ(0, Send(kGroupRefresh, 300));
  EXPECT_EQ(0xEFFFu, st_.ulData[0]);
  EXPECT_EQ(4u, st_.ulData[1]) << "the direction code";
  EXPECT_EQ(1000u, link_->direction[1].bytesAlreadySent);
  EXPECT_NE(nullptr, link_->pendingMessage);
  EXPECT_EQ(0, link_->pendingCoalesced);
  ska_.budget(-1);
  ASSERT_EQ(1, VNV5ReSend(&st_, task_, 4, convSlot_, 5)) << std::hex << st_.SpcRC;
  std::vector<Bytes> puts = ska_.Puts();
  ASSERT_EQ(3u, puts.size());
  EXPECT_EQ(1000u, puts[0].size());
  EXPECT_EQ(3000u, puts[1].size());
  EXPECT_EQ(326u, puts[2].size());
  EXPECT_EQ(nullptr, link_->pendingMessage);
  EXPECT_EQ(0u, link_->direction[1].bytesAlreadySent);
  EXPECT_EQ(2u, Be32(&puts[2][6]));
}

// The bytes the receiving socket sees with a would-block and the resend equal the bytes
// without one.
TEST_F(CdcFrames, TheResendPutsTheSameBytesOnTheWire) {
  struct Step {
    uint32_t id, length;
  };
  struct Row {
    const char* what;
    std::vector<Step> steps;
    size_t breakAt;   // the step before which the budget is set
    int64_t budget;
  };
  const Row rows[] = {
      {"a commit that fits", {{kInsert, 100}, {kCommit, 40}}, 1, 50},
      {"a message that does not fit", {{kInsert, 3000}, {kInsert, 2000}, {kCommit, 10}}, 1, 700},
      {"a direct send", {{kSignOff, 0}, {kGroupRefresh, 900}, {kSignOff, 0}}, 1, 400},
      {"a pending 0x2039 behind a partly sent frame", {{kInsert, 500}, {kGroupRefresh, 100}}, 1, 200},
      {"a record too large for the emptied buffer", {{kInsert, 3000}, {kInsert, 5000}, {kCommit, 8}}, 1, 100},
      {"the 4000/1000 change record", {{kInsert, 3966}, {kInsert, 200}, {kCommit, 8}}, 1, 1000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes seen[2];
    for (int blocked = 0; blocked < 2; ++blocked) {
      MakeLink();
      int blocks = 0;
      for (size_t i = 0; i < r.steps.size(); ++i) {
        if (blocked && i == r.breakAt) ska_.budget(r.budget);
        const int rc = Send(r.steps[i].id, r.steps[i].length, 5, static_cast<uint8_t>(i * 16));
        if (rc == 0) {
          ++blocks;
          ASSERT_EQ(0xEFFFu, st_.ulData[0]) << std::hex << st_.SpcRC;
          ska_.budget(-1);
          ASSERT_EQ(1, VNV5ReSend(&st_, task_, 4, convSlot_, 5)) << std::hex << st_.SpcRC;
        }
        ska_.budget(-1);
      }
      EXPECT_EQ(blocked, blocks) << "one would-block in the blocked run, none in the other";
      ASSERT_EQ(1, VNV5ReSend(&st_, task_, 4, convSlot_, 5));
      seen[blocked] = Drain(out_);
    }
    EXPECT_FALSE(seen[0].empty());
    EXPECT_EQ(seen[0], seen[1]);
  }
}

TEST_F(CdcFrames, ReceiveSkipsKeepAlivesAndRefusesLengthWordsOutsideTheBounds) {
  uint32_t length = 0;
  Bytes keep(30, 0);
  keep[0] = 0x80;
  keep[3] = 30;
  keep[26] = keep[27] = 0x40;
  Bytes frame(40, 0x11);
  frame[0] = 0x80;
  frame[1] = frame[2] = 0;
  frame[3] = 40;
  frame[26] = frame[27] = 0xDC;
  Bytes both = keep;
  both.insert(both.end(), frame.begin(), frame.end());
  ska_.chunk(3);
  ASSERT_EQ(static_cast<ssize_t>(both.size()), write(in_, both.data(), both.size()));
  ASSERT_EQ(1, frames_.recv(&st_, task_, 1, link_, &length, 0xDCDC, 2000)) << std::hex << st_.SpcRC;
  EXPECT_EQ(40u, length);
  EXPECT_EQ(2u, link_->direction[0].messagesReceived);
  EXPECT_EQ(2u, link_->direction[0].sequence);
  EXPECT_EQ(0, std::memcmp(frame.data(), link_->direction[0].frameBuffer, 40));
  EXPECT_EQ(66048u, link_->direction[0].frameBufferLength);
  ska_.chunk(0);
  for (uint32_t word : {0x80000019u, 0x80FFFFFFu, 0x80010201u}) {
    SCOPED_TRACE(word);
    MakeLink();
    uint8_t w[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                    static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
    ASSERT_EQ(4, write(in_, w, 4));
    StatusBlock st;
    EXPECT_EQ(0, frames_.recv(&st, task_, 1, link_, &length, 0xDCDC, 2000));
    EXPECT_EQ(0x0092001Eu, st.SpcRC);
    EXPECT_EQ(CDC_NO_HANDLE, link_->direction[0].session) << "the connection is closed";
  }
  MakeLink();
  ska_.close();
  StatusBlock st;
  ZukStatusClear(&st);
  EXPECT_EQ(0, frames_.recv(&st, task_, 1, link_, &length, 0xDCDC, 2000));
  EXPECT_EQ(0u, st.SpcRC) << "a closed connection gives 0 without an event";
  EXPECT_EQ(0, frames_.recv(&st, task_, 5, link_, &length, 0xDCDC, 2000));
}

}  // namespace

namespace {

using ztest::Bytes;
using ztest::CdcFrames;

// The expected-frame receive waits the caller's wait for a frame to begin, and then only the
// frame-rest wait (5 s, scaled here to 100 ms) for the rest of it. A rest that does not come
// fails the receive and closes the connection, so that no later receive starts inside a frame.
TEST_F(CdcFrames, AnExpectedFrameWhoseRestStallsIsGivenUpAndItsConnectionClosed) {
  Bytes frame(40, 0x11);
  frame[0] = 0x80;
  frame[1] = frame[2] = 0;
  frame[3] = 40;
  frame[26] = frame[27] = 0xDC;
  frames_.scale(20);
  struct Case {
    const char* what;
    size_t sent;  // bytes of the frame written before the stall
  };
  for (const Case& c : {Case{"half the length word", 2}, Case{"the length word alone", 4},
                        Case{"30 of 40 bytes", 30}}) {
    SCOPED_TRACE(c.what);
    MakeLink();
    ASSERT_EQ(static_cast<ssize_t>(c.sent), write(in_, frame.data(), c.sent));
    StatusBlock st{};
    uint32_t length = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, frames_.recv(&st, task_, 1, link_, &length, 0xDCDC, 3000));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_LT(waited, std::chrono::milliseconds(2000)) << "the rest does not get the 3 s wait";
    EXPECT_EQ(0x0092001Eu, st.SpcRC);
    EXPECT_EQ(CDC_NO_HANDLE, link_->direction[0].session) << "the connection is marked closed";
    pollfd p{in_, POLLIN, 0};
    uint8_t b = 0;
    ASSERT_EQ(1, poll(&p, 1, 1000));
    EXPECT_EQ(0, read(in_, &b, 1)) << "the peer sees the connection closed";
    EXPECT_EQ(0, frames_.recv(&st, task_, 1, link_, &length, 0xDCDC, 50)) << "nothing more is read";
  }
  // A rest that comes within the frame-rest wait completes the frame.
  MakeLink();
  ASSERT_EQ(10, write(in_, frame.data(), 10));
  std::thread rest([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(30, write(in_, frame.data() + 10, 30));
  });
  uint32_t length = 0;
  EXPECT_EQ(1, frames_.recv(&st_, task_, 1, link_, &length, 0xDCDC, 3000)) << std::hex << st_.SpcRC;
  rest.join();
  EXPECT_EQ(40u, length);
  EXPECT_EQ(0, std::memcmp(frame.data(), link_->direction[0].frameBuffer, 40));
  frames_.scale(1);
}

}  // namespace
