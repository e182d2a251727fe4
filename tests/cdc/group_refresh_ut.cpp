// Group refresh: rows per message, the message that goes when full and the one a flush sends,
// the refusals, and a would-block in the middle finished by the resend.
#include <gtest/gtest.h>

#include "cdc/changes_frames.h"
#include "cdc/dp_support.h"

namespace {

using namespace ztest;

using Segments = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);

// 5 CHAR columns of 20 bytes: a mapped row length of 100.
class GroupRefresh : public CdcChangeFrames {
 protected:
  void SetUp() override {
    CdcChangeFrames::SetUp();
    // Five columns of 20 bytes make a row of 100, and a coalescing size of 32768 then gives (32768
    // - 116) / 128 = 255 rows per message. The tests below count on that 255, so changing either
    // number moves the point at which a message fills.
    CharColumns("C", 0, 5, 20);
    link_->direction[1].coalescingSize = 32768;
  }
  Bytes Row(uint32_t n) {
    Bytes r(100);
    // Neighbouring rows start one letter apart, so a lost, repeated or swapped neighbour shows
    // when rows are compared. The pattern comes round after 26 rows: Row(27) equals Row(1).
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>('A' + (n + i) % 26);
    return r;
  }
  // A flush carries no row, so the images stay as the call before left them. A null table selects
  // the fixture's own context, so a test that wants a call without a table has to hand in an empty
  // context.
  uint16_t Call(uint32_t n, uint16_t flush = 0, uint32_t id = CDC_GWD_GROUP_REFRESH,
                ChangeTableContext* table = nullptr) {
    if (flush == 0) c_.Images(CDC_CHANGE_INSERT, Row(n));
    return VNSend_GrpRefreshRecMsg(&st_, task_, &c_.position, &c_.identity, &c_.images, &c_.header,
                                   id, 0x0A0B0C0D, nullptr, sess_, linkSlot_, convSlot_,
                                   &sub_.context, &mapping_, kChangeStamp,
                                   table != nullptr ? table : t_.context(), flush);
  }
  // The rows of the group refresh messages the transport took, as row images.
  std::vector<std::vector<Bytes>> Messages() {
    std::vector<std::vector<Bytes>> out;
    DPContext* dp = TestContext();
    for (WireMessage& m : SplitFrames(WireOf(ska_))) {
      DPMessageRecord r{};
      uint32_t id = 0;
      // Frames with another id, or that do not parse, are dropped silently; a test notices them
      // only through the message count it asserts.
      if (m.id != CDC_GWD_GROUP_REFRESH ||
          dpGetMessage(dp, &r, &id, m.bytes.data(), static_cast<int32_t>(m.bytes.size())) != 0)
        continue;
      std::vector<Bytes> rows;
      for (auto& [length, nested] : ArrayElements(&r, 98)) {
        Bytes row;
        // Joining the column values in order rebuilds the 100 bytes, so a row compares directly
        // with Row(n).
        for (auto& [n, value] : NestedElements(nested)) row.insert(row.end(), value.begin(), value.end());
        rows.push_back(row);
      }
      out.push_back(rows);
    }
    return out;
  }
  // The collecting state sits in the link, in two reserved words of direction 1, and so outlasts a
  // single call: word 0 is how many rows fit, word 1 how many are collected.
  uint32_t RowsPerMessage() const { return link_->direction[1].reserved[0]; }
  uint32_t RowsHeld() const { return link_->direction[1].reserved[1]; }

};

TEST(GroupRefreshSegments, RowsPerMessageComputedSignedAndCapped) {
  auto segments = Hook<Segments>("dtrCalcSegments");
  const uint32_t frameRoom = 66048 - 26;
  EXPECT_EQ(255u, segments(32768, 10, 20, 100, 5, frameRoom));
  EXPECT_EQ(0u, segments(0, 10, 20, 100, 5, frameRoom)) << "no coalescing size: no row fits";
  EXPECT_EQ(0u, segments(116, 10, 20, 100, 5, frameRoom)) << "the overhead exactly";
  EXPECT_EQ(1u, segments(116 + 128, 10, 20, 100, 5, frameRoom));
  // The smaller size decides: the coalescing size alone would allow (1048576 - 116) / 128 = 8191
  // rows, the frame room of 66022 allows 514.
  EXPECT_EQ((frameRoom - 116) / 128, segments(1 << 20, 10, 20, 100, 5, frameRoom))
      << "1 MB: what the frame buffer holds";
  EXPECT_EQ(8000u, segments(1 << 20, 10, 20, 0, 1, 1 << 30)) << "never more than 8000";
}

TEST_F(GroupRefresh, TheFullMessageGoesAndTheNextRowStartsAnother) {
  // 254 rows only collect. The 255th fills the message and is sent within its own call, which
  // leaves nothing held.
  for (uint32_t n = 1; n < 255; ++n) ASSERT_EQ(1, Call(n)) << n << std::hex << " " << st_.SpcRC;
  EXPECT_EQ(255u, RowsPerMessage());
  EXPECT_EQ(254u, RowsHeld());
  EXPECT_EQ(0u, ska_.putCount());
  ASSERT_EQ(1, Call(255));
  EXPECT_EQ(0u, RowsHeld());
  std::vector<std::vector<Bytes>> m = Messages();
  ASSERT_EQ(1u, m.size());
  ASSERT_EQ(255u, m[0].size());
  for (uint32_t n = 1; n <= 255; ++n) ASSERT_EQ(Row(n), m[0][n - 1]) << n;
  EXPECT_GT(sub_.statistics.bytesSent, 255u * 100);
  ASSERT_EQ(1, Call(256));
  EXPECT_EQ(1u, RowsHeld());
  EXPECT_EQ(0u, ska_.putCount());
}

TEST_F(GroupRefresh, AFlushSendsTheRowsCollected) {
  EXPECT_EQ(1, Call(0, 1)) << "a flush with no rows";
  EXPECT_EQ(0u, ska_.putCount());
  for (uint32_t n = 1; n <= 3; ++n) ASSERT_EQ(1, Call(n));
  ASSERT_EQ(1, Call(0, 1));
  std::vector<std::vector<Bytes>> m = Messages();
  ASSERT_EQ(1u, m.size());
  ASSERT_EQ(3u, m[0].size()) << "the row array's count is the rows collected";
  EXPECT_EQ(Row(3), m[0][2]);
  EXPECT_EQ(0u, RowsPerMessage()) << "a flush forgets rows per message";
  EXPECT_EQ(0u, RowsHeld());
}

TEST_F(GroupRefresh, RefusalsLeaveNothingCollected) {
  EXPECT_EQ(0, Call(1, 0, 0x201A));
  EXPECT_EQ(0x0092001Bu, st_.SpcRC);
  // Set up without Call(), which would replace these images with an insert.
  c_.Images(CDC_CHANGE_UPDATE, Row(1), Row(2));
  EXPECT_EQ(0, VNSend_GrpRefreshRecMsg(&st_, task_, &c_.position, &c_.identity, &c_.images,
                                       &c_.header, CDC_GWD_GROUP_REFRESH, 1, nullptr, sess_,
                                       linkSlot_, convSlot_, &sub_.context, &mapping_,
                                       kChangeStamp, t_.context(), 0));
  EXPECT_EQ(0x0092001Bu, st_.SpcRC) << "a row of another kind";
  ChangeTableContext none{};
  EXPECT_EQ(0, Call(1, 0, CDC_GWD_GROUP_REFRESH, &none));
  EXPECT_EQ(0x0092001Bu, st_.SpcRC) << "a call without its table";
  // A coalescing size below the overhead: no row fits, nothing is collected (the rows per
  // message no longer wrap to a huge number).
  link_->direction[1].coalescingSize = 100;
  EXPECT_EQ(0, Call(1));
  EXPECT_EQ(0u, RowsHeld());
  EXPECT_EQ(0u, RowsPerMessage());
  EXPECT_EQ(0u, ska_.putCount());
}

TEST_F(GroupRefresh, AWouldBlockAtTheFullRowIsFinishedByTheResend) {
  for (uint32_t n = 1; n < 255; ++n) ASSERT_EQ(1, Call(n));
  // The full message is longer than its 25500 bytes of row data, so a budget of 1000 runs out in
  // the middle of it.
  ska_.budget(1000);
  EXPECT_EQ(0, Call(255));
  EXPECT_EQ(0xEFFFu, st_.ulData[0]);
  ska_.budget(-1);
  // The resend sends what is left of the message. Row 255 is already part of it although its call
  // gave 0, so the caller goes on with row 256 and does not repeat 255.
  ASSERT_EQ(1, VNV5ReSend(&st_, task_, 4, convSlot_, 77)) << std::hex << st_.SpcRC;
  EXPECT_EQ(0u, RowsHeld()) << "the resend empties the group state";
  for (uint32_t n = 256; n <= 258; ++n) ASSERT_EQ(1, Call(n));
  ASSERT_EQ(1, Call(0, 1));
  std::vector<std::vector<Bytes>> m = Messages();
  ASSERT_EQ(2u, m.size()) << "the stream holds both messages whole";
  ASSERT_EQ(255u, m[0].size());
  EXPECT_EQ(Row(255), m[0][254]);
  ASSERT_EQ(3u, m[1].size());
  EXPECT_EQ(Row(256), m[1][0]);
}

}  // namespace
