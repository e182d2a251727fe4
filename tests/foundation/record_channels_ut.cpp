// Record channels: numbering across added buffers, deletion from the front, copies and
// attributes, length-prefixed records (and corrupt length words, which are reported instead
// of followed), lent, given and copied buffers (message buffers among them), and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "messaging/wire_bytes.h"
#include "zuk_cvt.h"
#include "zuk_recchan.h"
#include "zuk_storage.h"

namespace {

// A flag word joins one choice each of kind (who owns the buffer), form (plain or message), layout
// (a run or one record) and length (fixed or prefixed).
constexpr uint64_t kLentRun = VR_KIND_LENT | VR_FORM_PLAIN | VR_LAYOUT_RUN | VR_LENGTH_FIXED;
constexpr uint64_t kLentPrefixed = VR_KIND_LENT | VR_FORM_PLAIN | VR_LAYOUT_RUN | VR_LENGTH_PREFIXED;

// Length-prefixed records: each a 32-bit big-endian length word, then the bytes.
std::vector<uint8_t> prefixed(const std::vector<std::string>& records) {
  std::vector<uint8_t> out;
  for (const std::string& r : records) {
    // Room for the length word is made first and data() is read afterwards, since resize may move
    // the storage. "seven!!" takes 4 + 7 = 11 bytes; an empty record is four zero bytes.
    out.resize(out.size() + 4);
    zuk::wire::storeBE32(out.data() + out.size() - 4, static_cast<uint32_t>(r.size()));
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// A message buffer: a 260-byte header whose word at byte 52 is the part-2 offset, then data.
std::vector<uint8_t> message(const std::string& data) {
  // The 0xAB filler makes header bytes recognisable if they were ever taken for record data.
  std::vector<uint8_t> m(260, 0xAB);
  uint32_t p2 = 260;
  // The offset is stored in the host's byte order, unlike the big-endian length words of prefixed
  // records.
  std::memcpy(m.data() + 52, &p2, 4);
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

class RecordChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
    // The baseline is taken before the channel is opened, so TearDown can hold the channel, its
    // nodes and the buffers it owns to it after closing.
    free0_ = ASGetFreeMemory(&st_);
    ch_ = VRopnChannel();
    ASSERT_NE(nullptr, ch_);
  }
  void TearDown() override {
    // TearDown runs even when an ASSERT in SetUp stopped it early; with no table loaded there is
    // nothing to close or measure.
    if (CTABLE == nullptr) return;
    EXPECT_EQ(1, VRclsChannel(nullptr, ch_));
    EXPECT_EQ(free0_, ASGetFreeMemory(&st_)) << "storage left behind";
    VHUnLoadVectorTable(&st_, &CTABLE, nullptr);
  }
  // Number 0 lets the channel continue its own numbering. Note the order: flags come before number
  // and offset here, but last in VRaddRecord.
  int add(const void* buf, uint64_t len, uint64_t reclen, uint64_t count, uint64_t flags,
          uint64_t number = 0, uint64_t offset = 0) {
    return VRaddRecord(&st_, ch_, number, count, const_cast<void*>(buf), 0, len, reclen, offset, flags);
  }
  uint64_t attr(uint32_t a, uint64_t number = 0) {
    uint64_t v = 0;
    EXPECT_EQ(1, VRatrChannel(&st_, ch_, number, a, &v, 8)) << a << "/" << number;
    return v;
  }
  // Length 0 asks for the rest of the record from offset. A failed copy gives an empty string just
  // as an empty record does, so tests look at st_ to tell them apart. The record has to fit in the
  // 256 bytes of out.
  std::string copy(uint64_t number, uint64_t offset = 0, uint64_t length = 0) {
    char out[256];
    uint64_t n = VRcpyRecord(&st_, ch_, number, offset, length, out);
    return std::string(out, n);
  }
  void expectStatus(uint16_t rc, uint32_t spcRC) {
    EXPECT_EQ(rc, st_.usGenRC);
    EXPECT_EQ(0x7FFF, st_.usFlags);
    EXPECT_EQ(spcRC, st_.SpcRC) << std::hex << st_.SpcRC;
  }

  StatusBlock st_{};
  RecordChannel* ch_ = nullptr;
  uint64_t free0_ = 0;
  std::string tens_ = "record-01.record-02.record-03.";
  std::string pair_ = "record-04.record-05.";
};

TEST_F(RecordChannelTest, BuffersAreNumberedInSequence) {
  ASSERT_EQ(1, add(tens_.data(), 30, 10, 3, kLentRun));
  ASSERT_EQ(1, add(pair_.data(), 20, 10, 2, kLentRun));
  EXPECT_EQ(5u, attr(VR_ATTR_COUNT));
  EXPECT_EQ(5u, attr(VR_ATTR_LAST));
  EXPECT_EQ(1u, attr(VR_ATTR_FIRST));
  // Record 4 lies in the second buffer, so the number selects the node whose flags are returned.
  EXPECT_EQ(kLentRun, attr(VR_ATTR_FLAGS, 4));
  EXPECT_EQ(10u, attr(VR_ATTR_LENGTH, 2));
  // An unknown attribute is not an error: the call succeeds and yields 0.
  EXPECT_EQ(0u, attr(99));
  for (uint64_t n = 1; n <= 5; ++n)
    EXPECT_EQ("record-0" + std::to_string(n) + ".", copy(n)) << n;
  EXPECT_EQ("record-01.", copy(0));
  EXPECT_EQ(0u, st_.SpcRC);
}

TEST_F(RecordChannelTest, CopiesFromAnOffsetWithinTheRecord) {
  ASSERT_EQ(1, add(tens_.data(), 30, 10, 3, kLentRun));
  ASSERT_EQ(1, add(pair_.data(), 20, 10, 2, kLentRun));
  EXPECT_EQ("rd-05.", copy(5, 4, 0));
  EXPECT_EQ("rd-", copy(5, 4, 3));
  // Starting at the record's end (10) or past it (11) copies nothing and leaves the status clear;
  // a record number past the last one is reported.
  EXPECT_EQ("", copy(5, 10, 0));
  EXPECT_EQ("", copy(5, 11, 0));
  EXPECT_EQ(0u, st_.SpcRC);
  EXPECT_EQ("", copy(6));
  expectStatus(4, VR_RC_NUMBER);
  EXPECT_EQ(0u, VRcpyRecord(&st_, ch_, 1, 0, 0, nullptr));
  expectStatus(8, VR_RC_ARGUMENT);
}

TEST_F(RecordChannelTest, DeletionFromTheFront) {
  ASSERT_EQ(1, add(tens_.data(), 30, 10, 3, kLentRun));
  ASSERT_EQ(1, add(pair_.data(), 20, 10, 2, kLentRun));
  // Deletion takes the given number and everything before it: 1 and 2 go, and record 3 keeps its
  // number although it is now the first.
  ASSERT_EQ(1, VRdelRecord(&st_, ch_, 2));
  EXPECT_EQ(3u, attr(VR_ATTR_FIRST));
  EXPECT_EQ(3u, attr(VR_ATTR_COUNT));
  EXPECT_EQ("record-03.", copy(3));
  EXPECT_EQ("", copy(2));
  expectStatus(4, VR_RC_NUMBER);
  ASSERT_EQ(1, VRdelRecord(&st_, ch_, 0));  // the first remaining: the whole first node
  EXPECT_EQ(4u, attr(VR_ATTR_FIRST));
  ASSERT_EQ(1, VRdelRecord(&st_, ch_, 5));
  EXPECT_EQ(5u, attr(VR_ATTR_LAST, 5));  // numbers only grow
  // With the channel emptied the reason is VR_RC_EMPTY, not VR_RC_NUMBER, although 5 was a valid
  // number before.
  EXPECT_EQ(0, VRdelRecord(&st_, ch_, 5));
  expectStatus(4, VR_RC_EMPTY);
  // Numbers are not reused: after 5 the three new records become 6, 7 and 8.
  ASSERT_EQ(1, add(tens_.data(), 30, 10, 3, kLentRun));
  EXPECT_EQ(6u, attr(VR_ATTR_FIRST));
  EXPECT_EQ(8u, attr(VR_ATTR_LAST));
  EXPECT_EQ(0, VRdelRecord(&st_, ch_, 99));
  expectStatus(4, VR_RC_NUMBER);
}

TEST_F(RecordChannelTest, LengthPrefixedRecords) {
  std::vector<uint8_t> buf = prefixed({"seven!!", "", "a longer record"});
  // The record length is passed as 0 because the length words decide. The records start at bytes
  // 0, 11 and 15, so reaching the third means stepping over the first two words.
  ASSERT_EQ(1, add(buf.data(), buf.size(), 0, 3, kLentPrefixed));
  EXPECT_EQ(7u, attr(VR_ATTR_LENGTH, 1));
  EXPECT_EQ(0u, attr(VR_ATTR_LENGTH, 2));
  EXPECT_EQ(15u, attr(VR_ATTR_LENGTH, 3));
  EXPECT_EQ("seven!!", copy(1));
  EXPECT_EQ("", copy(2));
  EXPECT_EQ("longer", copy(3, 2, 6));
  ASSERT_EQ(1, VRdelRecord(&st_, ch_, 2));
  EXPECT_EQ("a longer record", copy(3));
  // One record of its own: its length word gives the length.
  std::vector<uint8_t> one = prefixed({"just 7!"});
  ASSERT_EQ(1, add(one.data(), one.size(), 0, 1,
                   VR_KIND_LENT | VR_FORM_PLAIN | VR_LAYOUT_ONE | VR_LENGTH_PREFIXED));
  EXPECT_EQ(7u, attr(VR_ATTR_LENGTH, 4));
}

// A length word that announces more than the buffer holds, or a word cut off by the end of
// the buffer, stops every walk that would follow it.
TEST_F(RecordChannelTest, CorruptLengthWordIsReported) {
  struct Case {
    const char* what;
    size_t wordAt;    // where the damaged length word lies
    uint32_t length;  // what it announces
    size_t cut;       // bytes taken off the end of the buffer
  } cases[] = {{"too long", 9, 1000, 0},
               {"one byte more than the buffer holds", 9, 16, 0},
               {"all ones", 9, 0xFFFFFFFFu, 0},
               {"word cut off by the end", 9, 6, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> buf = prefixed({"first", "second", "third"});
    // The word is written while the buffer still has its full size; the cut comes second, because
    // in the last case it goes through this very word.
    zuk::wire::storeBE32(buf.data() + c.wordAt, c.length);
    buf.resize(buf.size() - c.cut);
    RecordChannel* saved = ch_;
    // A fresh channel per case restarts the numbering at 1. It is put into ch_ because copy and
    // attr work on that member.
    ch_ = VRopnChannel();
    // The add succeeds: length words are not checked when the buffer is taken, but when a record
    // is looked up.
    ASSERT_EQ(1, add(buf.data(), buf.size(), 0, 3, kLentPrefixed));
    EXPECT_EQ("first", copy(1));
    // Record 2 fails on its own length word, record 3 because the way to it leads over that word.
    for (uint64_t n : {2u, 3u}) {
      EXPECT_EQ("", copy(n));
      expectStatus(8, VR_RC_NUMBER);
      // The 77 has to survive, as a refused length query leaves the caller's output untouched.
      uint64_t v = 77;
      EXPECT_EQ(0, VRatrChannel(&st_, ch_, n, VR_ATTR_LENGTH, &v, 8));
      expectStatus(8, VR_RC_NUMBER);
      EXPECT_EQ(77u, v);
    }
    EXPECT_EQ(0, VRdelRecord(&st_, ch_, 2));  // passing over record 2 leaves the buffer
    expectStatus(8, VR_RC_NUMBER);
    EXPECT_EQ(1u, attr(VR_ATTR_FIRST));
    // Deleting record 1 needs just its own sound word. The node then begins at the damaged one, so
    // record 2 is still refused.
    EXPECT_EQ(1, VRdelRecord(&st_, ch_, 1));
    EXPECT_EQ("", copy(2));
    expectStatus(8, VR_RC_NUMBER);
    EXPECT_EQ(1, VRdelRecord(&st_, ch_, 3));  // the whole node goes without a walk
    EXPECT_EQ(1, VRclsChannel(nullptr, ch_));
    ch_ = saved;
  }
}

TEST_F(RecordChannelTest, FixedRunLongerThanItsBuffer) {
  // Three records of 10 are announced in 25 bytes. The add accepts this since the first record
  // fits; record 3 would span bytes 20 to 29 and is refused when it is asked for.
  ASSERT_EQ(1, add(tens_.data(), 25, 10, 3, kLentRun));
  EXPECT_EQ("record-02.", copy(2));
  EXPECT_EQ("", copy(3));
  expectStatus(8, VR_RC_NUMBER);
  EXPECT_EQ(1, VRdelRecord(&st_, ch_, 2));  // records 1 and 2 lie wholly inside
  EXPECT_EQ(3u, attr(VR_ATTR_FIRST));
  EXPECT_EQ("", copy(3));
  expectStatus(8, VR_RC_NUMBER);
}

TEST_F(RecordChannelTest, OneRecordBufferServesEveryNumberOfItsNode) {
  // With VR_LAYOUT_ONE the buffer is a single record that answers to three numbers. Record length
  // 0 makes its length that of the whole buffer, 20.
  ASSERT_EQ(1, add(pair_.data(), 20, 0, 3, VR_KIND_LENT | VR_FORM_PLAIN | VR_LAYOUT_ONE | VR_LENGTH_FIXED));
  EXPECT_EQ(20u, attr(VR_ATTR_LENGTH, 3));
  EXPECT_EQ(pair_, copy(2));
  ASSERT_EQ(1, VRdelRecord(&st_, ch_, 1));
  EXPECT_EQ(2u, attr(VR_ATTR_COUNT));
  EXPECT_EQ(2u, attr(VR_ATTR_FIRST));
}

TEST_F(RecordChannelTest, LentBuffersStayAndGivenOnesGo) {
  auto* lent = static_cast<char*>(ASMemAlloc(&st_, 30));
  // A given buffer comes from ASMemAlloc because the channel will release it to the same storage.
  auto* given = static_cast<char*>(ASMemAlloc(&st_, 30));
  std::memcpy(lent, tens_.data(), 30);
  std::memcpy(given, tens_.data(), 30);
  ASSERT_EQ(1, add(lent, 30, 10, 3, kLentRun));
  ASSERT_EQ(1, add(given, 30, 10, 3, VR_KIND_GIVEN | VR_FORM_PLAIN | VR_LAYOUT_RUN | VR_LENGTH_FIXED));
  ASSERT_EQ(1, VRdelRecord(&st_, ch_, 3));  // the lent buffer's node goes, the buffer stays
  EXPECT_EQ(1, fValidMemPtr(nullptr, lent));
  EXPECT_EQ("record-01.", copy(4));
  EXPECT_EQ(1, VRclsChannel(nullptr, ch_));  // frees the given buffer
  // TearDown closes ch_, so a new channel takes the place of the closed one. Its storage
  // comparison then also proves that the given buffer was freed.
  ch_ = VRopnChannel();
  // The free succeeds just because closing the channel left the lent block to its owner.
  EXPECT_EQ(1, ASMemFree(&st_, lent));
}

TEST_F(RecordChannelTest, CopiedBuffersBelongToTheChannel) {
  std::string text = tens_;
  ASSERT_EQ(1, add(text.data(), 30, 10, 3, VR_KIND_COPY | VR_FORM_PLAIN | VR_LAYOUT_RUN | VR_LENGTH_FIXED));
  // Overwriting the source after the add shows that the channel reads its own copy. The node's
  // kind is then VR_KIND_GIVEN, as the channel owns the copy like a buffer handed over to it.
  text.assign(30, '?');
  EXPECT_EQ("record-02.", copy(2));
  EXPECT_EQ(uint64_t{VR_KIND_GIVEN | VR_FORM_PLAIN | VR_LAYOUT_RUN | VR_LENGTH_FIXED},
            attr(VR_ATTR_FLAGS, 2));
}

TEST_F(RecordChannelTest, CopyOfAMessageHoldsOnlyItsDataPart) {
  std::vector<uint8_t> msg = message(tens_);
  // For VR_FORM_MESSAGE the length of 30 counts the data part alone. The copy drops the 260 header
  // bytes, so the node's form becomes plain and its buffer is 30 bytes long.
  ASSERT_EQ(1, add(msg.data(), 30, 10, 3, VR_KIND_COPY | VR_FORM_MESSAGE | VR_LAYOUT_RUN | VR_LENGTH_FIXED));
  std::fill(msg.begin(), msg.end(), 0);
  EXPECT_EQ("record-03.", copy(3));
  EXPECT_EQ(uint64_t{VR_KIND_GIVEN | VR_FORM_PLAIN | VR_LAYOUT_RUN | VR_LENGTH_FIXED},
            attr(VR_ATTR_FLAGS, 3));
  EXPECT_EQ(30u, ch_->first->bufferLength);
  EXPECT_EQ(0, std::memcmp(ch_->first->buffer, tens_.data(), 30));
}

TEST_F(RecordChannelTest, MessageBuffersKeepTheirRecordsBehindThePart2Offset) {
  std::vector<uint8_t> lent = message(tens_);
  // Offset 10 counts from the start of the data part, so the three records would begin at 10, 20
  // and 30, and the last of these is already the end of the 30 bytes.
  ASSERT_EQ(1, add(lent.data(), 30, 10, 3, VR_KIND_LENT | VR_FORM_MESSAGE | VR_LAYOUT_RUN | VR_LENGTH_FIXED,
                   0, 10));  // from the second record of the data part on
  EXPECT_EQ("record-02.", copy(1));
  EXPECT_EQ("", copy(3));  // a third record would lie past the data part
  expectStatus(8, VR_RC_NUMBER);
  // A whole message copied keeps its records where they were.
  std::vector<uint8_t> whole = message(pair_);
  // For VR_FORM_MESSAGE_WHOLE the length includes the header: 260 + 20 = 280 bytes. The copy keeps
  // the header, whose offset word leads to the records.
  ASSERT_EQ(1, add(whole.data(), whole.size(), 10, 2,
                   VR_KIND_COPY | VR_FORM_MESSAGE_WHOLE | VR_LAYOUT_RUN | VR_LENGTH_FIXED));
  std::fill(whole.begin(), whole.end(), 0);
  EXPECT_EQ("record-04.", copy(4));
  EXPECT_EQ("record-05.", copy(5));
}

TEST_F(RecordChannelTest, AttributeWidths) {
  // The caller may choose the first number: three records from 0x1234501 end at 0x1234503, whose
  // low bytes 03 45 23 01 differ and so show how many were stored.
  ASSERT_EQ(1, add(tens_.data(), 30, 10, 3, kLentRun, 0x1234501));
  uint8_t out[8];
  struct Case {
    uint64_t width;
    std::vector<uint8_t> want;
  } cases[] = {{2, {0x03, 0x45, 0xEE, 0xEE}},
               {4, {0x03, 0xEE, 0xEE, 0xEE}},
               {1, {0x03, 0xEE, 0xEE, 0xEE}},
               {8, {0x03, 0x45, 0x23, 0x01}}};
  for (const Case& c : cases) {
    // The 0xEE fill marks bytes that were not written: width 2 changes two bytes, widths 4 and 1
    // change one.
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(1, VRatrChannel(&st_, ch_, 0, VR_ATTR_LAST, out, c.width));
    EXPECT_EQ(0, std::memcmp(out, c.want.data(), 4)) << c.width;  // little-endian host
  }
  EXPECT_EQ(0, VRatrChannel(&st_, ch_, 0, VR_ATTR_LAST, nullptr, 8));
  expectStatus(8, VR_RC_ARGUMENT);
  EXPECT_EQ(0, VRatrChannel(&st_, ch_, 0, VR_ATTR_LAST, out, 0));
  expectStatus(8, VR_RC_ARGUMENT);
}

TEST_F(RecordChannelTest, EmptyChannel) {
  EXPECT_EQ(0u, VRcpyRecord(&st_, ch_, 0, 0, 0, &st_));
  expectStatus(8, VR_RC_EMPTY);
  uint64_t v = 9;
  EXPECT_EQ(0, VRatrChannel(&st_, ch_, 0, VR_ATTR_FIRST, &v, 8));
  expectStatus(4, VR_RC_EMPTY);
  // The return value is 0 here as well, but no error is reported: v drops from 9 to 0 and the
  // special code is clear. Asking for the first number of an empty channel does set a code.
  EXPECT_EQ(0, VRatrChannel(&st_, ch_, 0, VR_ATTR_LAST, &v, 8));
  EXPECT_EQ(0u, st_.SpcRC);
  EXPECT_EQ(0u, v);
  EXPECT_EQ(0, VRatrChannel(&st_, ch_, 0, VR_ATTR_LENGTH, &v, 8));
  expectStatus(4, VR_RC_NUMBER);
  // Closing a null channel counts as success, while deleting from one is reported as an empty
  // channel.
  EXPECT_EQ(1, VRclsChannel(nullptr, nullptr));
  EXPECT_EQ(0, VRdelRecord(&st_, nullptr, 1));
  expectStatus(4, VR_RC_EMPTY);
}

TEST_F(RecordChannelTest, BuffersThatCannotBeTakenAreRefused) {
  struct Case {
    const char* what;
    const void* buf;
    uint64_t len, reclen, offset, flags;
  } cases[] = {
      {"no buffer", nullptr, 30, 10, 0, kLentRun},
      {"length 0", tens_.data(), 0, 10, 0, kLentRun},
      {"kind 0", tens_.data(), 30, 10, 0, kLentRun & ~uint64_t{VR_KIND_MASK}},
      {"kind 4", tens_.data(), 30, 10, 0, (kLentRun & ~uint64_t{VR_KIND_MASK}) | 4},
      {"offset past the buffer", tens_.data(), 30, 10, 31, kLentRun},
      {"record longer than the rest", tens_.data(), 30, 10, 25, kLentRun},
      {"message too short for its header", tens_.data(), 30, 10, 0,
       VR_KIND_LENT | VR_FORM_MESSAGE_WHOLE | VR_LAYOUT_RUN | VR_LENGTH_FIXED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(0, VRaddRecord(&st_, ch_, 0, 1, const_cast<void*>(c.buf), 0, c.len, c.reclen,
                             c.offset, c.flags))
        << c.what;
    expectStatus(8, VR_RC_BUFFER);
  }
  // v starts at 1 so that the 0 read back shows that no refused buffer left records behind.
  uint64_t v = 1;
  EXPECT_EQ(0, VRatrChannel(&st_, ch_, 0, VR_ATTR_COUNT, &v, 8));
  EXPECT_EQ(0u, v);
}

}  // namespace
