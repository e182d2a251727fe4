// Change records: the fields of each operation in order, the mapped row length, the update
// that changes nothing, the refusal of images of another kind, and the send with its
// would-block finished by the resend.
#include <gtest/gtest.h>

#include "cdc/changes_frames.h"
#include "cdc/dp_support.h"

namespace {

using namespace ztest;

// Builds change records from a three-column table and sends them over the fault-injecting
// transport. A test fills c_ with the images of one change, calls Build, then reads the message
// with FieldOrder or passes it to Send. The three share flag_, message_ and length_, so Build has
// to come first. Rows are 12 bytes: COL1 at 0, COL2 at 4 and COL3 at 8, with COL1 as the key.
class ChangeRecords : public CdcChangeFrames {
 protected:
  void SetUp() override {
    CdcChangeFrames::SetUp();
    CharColumns("COL", 1, 3, 4);
    t_.columns()[0].keySequence = 1;
  }
  // Resets the three outputs before the call, so a value left by an earlier build can't satisfy a
  // check. A null table argument stands for the fixture's own table, not for a missing one.
  uint16_t Build(uint32_t id, uint8_t flag60 = 0, ChangeTableContext* table = nullptr) {
    flag_ = 1;
    message_ = nullptr;
    length_ = 0;
    return VNBuild_InsUpdDelMsg(&st_, task_, &c_.position, &c_.identity, &c_.images, &c_.header, id,
                                 0x0A0B0C0D, &flag60, &sub_.context, &mapping_, kChangeStamp,
                                 table != nullptr ? table : t_.context(), &flag_, &message_, &length_);
  }
  // The field ids of the built message, in the order they were set.
  std::vector<uint32_t> FieldOrder() {
    DPContext* dp = TestContext();
    DPMessageRecord r{};
    uint32_t id = 0;
    std::vector<uint32_t> ids;
    if (dpGetMessage(dp, &r, &id, message_, static_cast<int32_t>(length_)) != 0) return ids;
    // Entries with neither an id nor a length are skipped as unset. A message that can't be read
    // gives an empty list, which fails the comparison with the expected ids.
    for (uint32_t i = 0; i < r.fieldsSet; ++i)
      if (r.fieldIds[i] != 0 || r.fieldLengths[i] != 0) ids.push_back(r.fieldIds[i]);
    return ids;
  }
  uint16_t Send(uint32_t id) {
    uint32_t block[2] = {8, length_};
    // The message block: the offset of the message from the block, then its length.
    Bytes holder(8 + length_);
    std::memcpy(holder.data(), block, 8);
    if (length_ > 0) std::memcpy(holder.data() + 8, message_, length_);
    // Held in a member because the resend test compares these bytes with the wire after Send has
    // returned.
    held_ = holder;
    return VNSend_InsUpdDelMsg(&st_, task_, nullptr, held_.data(), nullptr, nullptr, id, nullptr,
                               nullptr, sess_, linkSlot_, convSlot_, &sub_.context, nullptr,
                               nullptr, nullptr, &flag_);
  }

  uint16_t flag_ = 1;
  uint8_t* message_ = nullptr;
  uint32_t length_ = 0;
  Bytes held_;
};

const Bytes kRow1 = {'a', 'a', 'a', 'a', 'b', 'b', 'b', 'b', 'c', 'c', 'c', 'c'};
// Differs from kRow1 in COL2 alone, so an update from one to the other has one changed column and
// an unchanged key.
const Bytes kRow2 = {'a', 'a', 'a', 'a', 'B', 'B', 'B', 'B', 'c', 'c', 'c', 'c'};

TEST_F(ChangeRecords, FieldsOfEachOperationInOrder) {
  c_.Images(CDC_CHANGE_DELETE, kRow1);
  ASSERT_EQ(1, Build(CDC_GWD_DELETE)) << std::hex << st_.SpcRC;
  EXPECT_EQ((std::vector<uint32_t>{7, 19, 11, 28, 36, 38, 103, 55, 74, 83, 84, 40, 81, 5, 17}), FieldOrder());
  // The same delete with a nonzero flag byte: field 60 now appears between 84 and 40, and the rest
  // of the order stays as it was.
  ASSERT_EQ(1, Build(CDC_GWD_DELETE, 1));
  EXPECT_EQ((std::vector<uint32_t>{7, 19, 11, 28, 36, 38, 103, 55, 74, 83, 84, 60, 40, 81, 5, 17}), FieldOrder());
  c_.Images(CDC_CHANGE_INSERT, kRow1);
  ASSERT_EQ(1, Build(CDC_GWD_INSERT));
  EXPECT_EQ((std::vector<uint32_t>{7, 19, 11, 28, 36, 38, 103, 55, 74, 83, 84, 40, 81, 3, 17}), FieldOrder());
  c_.Images(CDC_CHANGE_UPDATE, kRow1, kRow2);
  ASSERT_EQ(1, Build(CDC_GWD_UPDATE));
  EXPECT_EQ(1, flag_);
  EXPECT_EQ((std::vector<uint32_t>{7, 19, 11, 28, 36, 38, 103, 55, 74, 83, 84, 40, 81, 112, 113, 5, 3, 17}),
            FieldOrder());
  DPContext* dp = TestContext();
  DPMessageRecord r{};
  uint32_t id = 0;
  ASSERT_EQ(0, dpGetMessage(dp, &r, &id, message_, static_cast<int32_t>(length_)));
  auto flags = ArrayElements(&r, 17);
  ASSERT_EQ(3u, flags.size());
  // COL1, the unchanged key, gives 0x11; COL2, changed but no key, gives 0x05.
  EXPECT_EQ((Bytes{0x11}), flags[0].second);
  EXPECT_EQ((Bytes{0x05}), flags[1].second);
  auto after = ArrayElements(&r, 3);
  ASSERT_EQ(3u, after.size());
  EXPECT_EQ(-1, after[0].first) << "an unchanged column has no after value";
  EXPECT_EQ((Bytes{'B', 'B', 'B', 'B'}), after[1].second);
}

TEST_F(ChangeRecords, AnUpdateThatChangesNothingSendsNothing) {
  c_.Images(CDC_CHANGE_UPDATE, kRow1, kRow1);
  // The return value is 1 here too, so a caller has to look at the flag to learn that there is no
  // message to send.
  EXPECT_EQ(1, Build(CDC_GWD_UPDATE));
  EXPECT_EQ(0, flag_);
  EXPECT_EQ(nullptr, message_);
}

// Images of another kind than the message's, or a call without its table, would set elements
// of arrays the call never started: refused.
TEST_F(ChangeRecords, ImagesOfAnotherKindAreRefused) {
  const struct {
    uint32_t id, kind;
  } wrong[] = {{CDC_GWD_DELETE, 2}, {CDC_GWD_INSERT, 3}, {CDC_GWD_UPDATE, 1}, {CDC_GWD_INSERT, 0}};
  for (const auto& w : wrong) {
    // Both images are supplied in each case, so the refusal rests on the kind alone. The kinds
    // that match are 1 for delete, 2 for insert and 3 for update.
    c_.Images(w.kind, kRow1, kRow2);
    EXPECT_EQ(0, Build(w.id));
    EXPECT_EQ(12, st_.usGenRC);
    EXPECT_EQ(0x8801, st_.usFlags);
    EXPECT_EQ(0x0092001Bu, st_.SpcRC);
    // Build set the flag to 1, so a 0 shows that the refusal itself cleared it.
    EXPECT_EQ(0, flag_);
  }
  c_.Images(CDC_CHANGE_INSERT, kRow1);
  ChangeTableContext none{};
  EXPECT_EQ(0, Build(CDC_GWD_INSERT, 0, &none));
  EXPECT_EQ(0x0092001Bu, st_.SpcRC);
  // Called directly, because Build would replace a null table with the fixture's own.
  EXPECT_EQ(0, VNBuild_InsUpdDelMsg(&st_, task_, &c_.position, &c_.identity, &c_.images, &c_.header,
                                    CDC_GWD_INSERT, 1, nullptr, &sub_.context, &mapping_, kChangeStamp,
                                    nullptr, &flag_, &message_, &length_));
  EXPECT_EQ(0x0092001Bu, st_.SpcRC);
}

struct Mapped {
  int16_t sqlType;
  char stored;
  int16_t fieldLength, valueLength, precision;
  uint32_t added;
};

TEST_F(ChangeRecords, MappedLengthsBySqlAndStoredType) {
  // The field and value lengths differ in several entries to show which one counts: CHAR 452 with
  // 9 and 7 gives 7, while VARCHAR 448 with 20 and 18 gives 18. The 484 entries follow the
  // precision whatever the stored type, as precision / 2 + 1: 7 gives 4, 8 gives 5 and 11 gives 6.
  const Mapped kMapped[] = {
      {448, 'V', 20, 18, 0, 18}, {456, 'V', 20, 20, 0, 18}, {464, 'V', 12, 5, 0, 10},
      {472, 'V', 12, 5, 0, 10},  {908, 'V', 9, 7, 0, 7},    {452, 'C', 9, 7, 0, 7},
      {912, 'C', 9, 6, 0, 6},    {468, 'C', 8, 4, 0, 8},    {480, 'C', 8, 8, 0, 8},
      {496, 'F', 4, 4, 0, 4},    {500, 'H', 2, 2, 0, 2},    {484, 'C', 7, 4, 7, 4},
      {484, 'C', 8, 5, 8, 5},    {484, 'D', 8, 8, 9, 5},    {484, 'F', 4, 4, 5, 3},
      {484, 'H', 2, 2, 3, 2},    {484, '1', 1, 1, 1, 1},    {484, 'P', 6, 6, 11, 6},
      {392, 'C', 26, 26, 0, 0},
  };
  auto mappedLen = Hook<uint32_t (*)(TSK*, const TableDescriptor*, const CatalogColumn*)>("fnMappedDataLen");
  for (const Mapped& m : kMapped) {
    TableBuilder one;
    one.Add({"C", m.sqlType, m.stored, 0, m.fieldLength, m.valueLength, m.precision});
    EXPECT_EQ(m.added, mappedLen(task_, one.table(), one.columns())) << m.sqlType << m.stored;
  }
  // A table with one column of a type outside the table maps to 0.
  TableBuilder mixed;
  // This column alone would map to 4. The expected 0 shows that one unmapped column voids the
  // total instead of being left out of it.
  mixed.Add({"A", 452, 'C', 0, 4, 4});
  mixed.Add({"B", 384, 'C', 4, 10, 10});
  EXPECT_EQ(0u, mappedLen(task_, mixed.table(), mixed.columns()));
  // The first change record of a table stores its length; later ones use the stored value.
  c_.Images(CDC_CHANGE_INSERT, kRow1);
  ASSERT_EQ(1, Build(CDC_GWD_INSERT));
  EXPECT_EQ(12u, state_.mappedRowLength);
  // A value the columns can't produce (3 columns of 4 bytes make 12), so finding it unchanged
  // after the next build proves that it was not computed again.
  state_.mappedRowLength = 40;
  ASSERT_EQ(1, Build(CDC_GWD_INSERT));
  EXPECT_EQ(40u, state_.mappedRowLength);
}

TEST_F(ChangeRecords, ACommitIdSendsNothing) {
  c_.Images(CDC_CHANGE_INSERT, kRow1);
  ASSERT_EQ(1, Build(CDC_GWD_INSERT));
  // A real insert message is waiting, yet the id decides: the call succeeds, leaves the flag at 1,
  // and puts nothing on the transport or in the coalescing buffer.
  EXPECT_EQ(1, Send(0x2006));
  EXPECT_EQ(1, flag_);
  EXPECT_EQ(0u, ska_.putCount());
  EXPECT_EQ(0u, link_->direction[1].coalescingUsed);
}

TEST_F(ChangeRecords, AWouldBlockIsFinishedByTheResend) {
  link_->direction[1].coalescingSize = 0;  // every change record a frame of its own
  c_.Images(CDC_CHANGE_INSERT, kRow1);
  ASSERT_EQ(1, Build(CDC_GWD_INSERT));
  // Too small for even the 26 bytes ahead of a frame's payload, so the send stops partway. It
  // reports 0 with the flag cleared, and no bytes are counted yet.
  ska_.budget(10);
  EXPECT_EQ(0, Send(CDC_GWD_INSERT));
  EXPECT_EQ(0, flag_);
  EXPECT_EQ(0xEFFFu, st_.ulData[0]);
  EXPECT_EQ(0u, sub_.statistics.bytesSent);
  ska_.budget(-1);
  // Needs the budget lifted first. 77 is the subscription id that SubscriptionSet gives its
  // record.
  ASSERT_EQ(1, VNV5ReSend(&st_, task_, 4, convSlot_, 77)) << std::hex << st_.SpcRC;
  std::vector<WireMessage> m = SplitFrames(WireOf(ska_));
  // Exactly one whole message on the wire means that the part taken before the block was neither
  // lost nor sent twice.
  ASSERT_EQ(1u, m.size());
  EXPECT_EQ(CDC_GWD_INSERT, m[0].id);
  EXPECT_EQ(length_, m[0].bytes.size());
  EXPECT_EQ(0, std::memcmp(m[0].bytes.data(), held_.data() + 8, length_));
  // The next change goes whole; its bytes are counted.
  ASSERT_EQ(1, Build(CDC_GWD_INSERT));
  EXPECT_EQ(1, Send(CDC_GWD_INSERT));
  // One payload plus its 26-byte frame header. The total covers this send alone, so the record
  // finished by the resend added nothing to the statistics.
  EXPECT_EQ(length_ + 26, sub_.statistics.bytesSent);
}

}  // namespace
