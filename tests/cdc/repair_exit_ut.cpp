// The column repair exit through the tests' exit module ZUKCRX1, which answers as the caller
// text at 72 asks: loading, the two call kinds, its messages, its bounds, and its answers
// taken by the column images of a change record.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cdc/changes_frames.h"
#include "cdc/dp_support.h"

namespace {

using ztest::Bytes;

// Exercises a loaded exit module at three levels: loading and unloading it, calling it directly,
// and reaching it through the change-record code once the block is set as the work area's
// repairExit. The inherited st_ and task_ go into each of the load and unload calls, and block_
// stays null until Load fills it. Ask then writes the answer wanted from the next call. The module
// leaves traces in the block, a call count in workWord1 and bits about what it saw in workWord2,
// so a call that was not made differs from one that answered zero.
class RepairExit : public ztest::CdcTest {
 protected:
  // The module path has to be in place before Load looks for the module. The last argument of
  // setenv replaces a value inherited from the environment.
  void SetUp() override {
    CdcTest::SetUp();
    setenv("ZUK_MODULE_PATH", ZUK_CDC_MODULE_DIR, 1);
  }
  // The exit is unloaded before the base fixture goes down, because the unload still needs st_ and
  // task_. A test that unloaded it already has left block_ null, so nothing is released twice.
  void TearDown() override {
    if (block_ != nullptr) UnloadColumnRepairExit(&st_, task_, &block_);
    CdcTest::TearDown();
  }
  void Load() {
    ASSERT_EQ(1, LoadColumnRepairExit(&st_, task_, "ZUKCRX1", &block_)) << std::hex << st_.SpcRC;
    ASSERT_NE(nullptr, block_);
  }
  // Blanks the whole field first so that no tail of a longer earlier ask survives, then copies the
  // text without a terminator. The text must fit the field. Its first number is the return code
  // and the second the reason code: "8 3 LONG" comes back as 8 with reason 3.
  void Ask(const char* text) {
    std::memset(block_->callerText72, ' ', sizeof block_->callerText72);
    std::memcpy(block_->callerText72, text, std::strlen(text));
  }
  ColumnRepairExitBlock* block_ = nullptr;
};

TEST_F(RepairExit, LoadingLaysOutTheBlock) {
  Load();
  EXPECT_EQ(0, std::memcmp(block_->eyeCatcher, "$CREXIT ", 8));
  EXPECT_EQ(0, std::memcmp(block_->trailer, "$CREXITE", 8));
  EXPECT_STREQ("ZUKCRX1", block_->exitName);
  EXPECT_EQ(1, block_->one);
  EXPECT_EQ(' ', block_->callerText40[0]);
  EXPECT_EQ(' ', block_->tableName[0]);
  EXPECT_EQ(' ', block_->field[0]);
  EXPECT_EQ(0, block_->returnCode);
  EXPECT_EQ(0u, block_->moduleReference) << "the handle is the loader's, not in the block";
}

TEST_F(RepairExit, NamesThatCannotBeLoadedLeaveNoBlock) {
  for (const char* name : {"NOSUCHEX", "ZUKCRX1ABCDE", ""}) {
    // Starts as a non-null value, so the null check below shows that a failed load clears the
    // caller's pointer itself.
    ColumnRepairExitBlock* b = reinterpret_cast<ColumnRepairExitBlock*>(1);
    EXPECT_EQ(0, LoadColumnRepairExit(&st_, task_, name, &b)) << name;
    EXPECT_EQ(nullptr, b);
    EXPECT_EQ(0x01200002u, st_.SpcRC) << name;
  }
}

TEST_F(RepairExit, KindThreeKeepsTheParametersAndClearsTheAnswer) {
  Load();
  Ask("0 0");
  ztest::TableBuilder::Blank(block_->tableName, sizeof block_->tableName, "ORDERS");
  // Leftovers of an earlier answer: had the call not cleared them before the exit ran, the exit
  // would report them in workWord2.
  block_->returnCode = 9;
  block_->reasonCode = 9;
  std::strcpy(block_->message, "stale");
  EXPECT_EQ(0, CallColumnRepairExit(&st_, task_, 3, block_));
  EXPECT_EQ(0, block_->workWord2) << "answer cleared, table name kept";
  EXPECT_EQ(3, block_->callKind);
  EXPECT_EQ('O', block_->tableName[0]);
  // Kind 1 blanks the parameter area first; the work words stay the exit's.
  EXPECT_EQ(0, CallColumnRepairExit(&st_, task_, 1, block_));
  // Kind 1 blanked the table name, which the exit reports as 2 here where kind 3 gave 0. The count
  // in workWord1 reaches 2 because neither call resets the work words.
  EXPECT_EQ(2, block_->workWord2);
  EXPECT_EQ(2, block_->workWord1);
  EXPECT_EQ(3, block_->callKind) << "kinds 1 and 2 are not recorded";
}

TEST_F(RepairExit, AFullMessageLosesItsLastByte) {
  Load();
  Ask("8 3 LONG");
  EXPECT_EQ(8, CallColumnRepairExit(&st_, task_, 3, block_));
  // The terminator takes the place of the last byte, so a message that fills its field still ends
  // inside it and strlen is bounded.
  EXPECT_EQ(79u, std::strlen(block_->message));
  EXPECT_EQ(3, block_->reasonCode);
}

TEST_F(RepairExit, UnloadReleasesTheModuleAndClearsThePointer) {
  Load();
  EXPECT_EQ(1, UnloadColumnRepairExit(&st_, task_, &block_));
  EXPECT_EQ(nullptr, block_);
  // With the pointer already null there is nothing to release, and the second unload answers 0
  // instead of failing on it.
  EXPECT_EQ(0, UnloadColumnRepairExit(&st_, task_, &block_));
}

// Catalogue lengths are 16-bit signed: those beyond the block's value areas fail the column
// without a call of the exit.
TEST_F(RepairExit, LengthsOutsideTheValueAreasFailWithoutACall) {
  Load();
  ztest::ChangeOps ops;
  ztest::TableBuilder t;
  CatalogColumn& c = t.Add({"I", 496, 'F', 0, 4, 4, 0, 0, 0});
  ztest::SubscriptionSet sub;
  sub.work.repairExit = block_;
  // Longer than the largest 16-bit signed length, 32767, so the refusals below come from the value
  // areas' limit and not from the end of the image.
  Bytes image(40000, 0x80);
  const uint8_t proposal[8] = {};
  ChangeImages im{};
  im.kind = CDC_CHANGE_INSERT;
  // One length below zero, the first one too large, and the largest the field can hold. The
  // largest accepted length, 32704, is tried after the loop.
  for (int16_t length : {int16_t{-1}, int16_t{32705}, int16_t{32767}}) {
    c.fieldLength = length;
    StatusBlock st{};
    EXPECT_EQ(8, ops.callExit(&st, 1, task_, &sub.work, t.table(), &c, image.data(),
                              image.data() + image.size(), &im, proposal, 1));
    EXPECT_EQ(0x00920019u, st.SpcRC);
  }
  // The exit counts its calls here, so zero proves that the three refusals happened before it was
  // reached.
  EXPECT_EQ(0, block_->workWord1);
  c.fieldLength = 32704;
  c.valueLength = 4;
  Ask("0 0");
  StatusBlock st{};
  EXPECT_EQ(0, ops.callExit(&st, 1, task_, &sub.work, t.table(), &c, image.data(),
                            image.data() + image.size(), &im, proposal, 1));
  EXPECT_EQ(1, block_->workWord1);
  EXPECT_EQ(20, block_->recordCode) << "insert, after image";
}

// An unsigned INTEGER with its top bit set, in the after image of an inserted change record:
// the exit's answer decides what the record carries.
TEST_F(RepairExit, TheAnswerDecidesTheChangeRecordsValue) {
  Load();
  ZukCaptureParameters(&capture_)->invalidDataMode = 1;
  ztest::TableBuilder t;
  t.Add({"QTY", 496, 'F', 0, 4, 4, 0, 0, 0});
  ztest::SubscriptionSet sub;
  sub.work.repairExit = block_;
  ztest::Change change;
  // Read big-endian this is 0x80000005, or 2147483653, which is above 2147483647, the largest
  // signed 32-bit value.
  change.Images(CDC_CHANGE_INSERT, {0x80, 0, 0, 5});
  TableMappingState state{};
  TableMapping mapping{&state};
  // Each row pairs an ask with the builder's result and the element expected in the record. Return
  // code 4 keeps the field with reason 1 and gives FFFFFFFF with reason 2; 8 fails the build; 0
  // yields C4653601, which is -999999999 as a signed 32-bit number.
  struct Answer {
    const char* ask;
    uint16_t result;
    const char* element;
  } answers[] = {
      {"4 1", 1, "80000005"}, {"4 2", 1, "FFFFFFFF"}, {"8 0", 0, ""}, {"0 0", 1, "C4653601"},
  };
  for (const Answer& a : answers) {
    Ask(a.ask);
    // Set to 1 beforehand so that the 0 expected after a failed build can only have been written
    // by the call.
    uint16_t flag = 1;
    uint8_t* message = nullptr;
    uint32_t length = 0;
    StatusBlock st{};
    EXPECT_EQ(a.result, VNBuild_InsUpdDelMsg(&st, task_, &change.position, &change.identity,
                                             &change.images, &change.header, CDC_GWD_INSERT, 1,
                                             nullptr, &sub.context, &mapping, ztest::kChangeStamp,
                                             t.context(), &flag, &message, &length))
        << a.ask;
    EXPECT_EQ(4, block_->workWord2 & 4) << "the exit saw the field as found";
    if (a.result == 0) {
      EXPECT_EQ(0, flag);
      continue;
    }
    // The built message is parsed back, and field 3, the after image, must hold one element for
    // the table's one column.
    DPMessageRecord r{};
    uint32_t id = 0;
    ASSERT_EQ(0, dpGetMessage(ztest::TestContext(), &r, &id, message, static_cast<int32_t>(length)));
    auto after = ztest::ArrayElements(&r, 3);
    ASSERT_EQ(1u, after.size());
    EXPECT_EQ(a.element, ztest::HexOf(after[0].second)) << a.ask;
    EXPECT_EQ(20, block_->recordCode) << "insert, after image";
  }
}

// Null indicators are read for column numbers 1 to the column count only.
TEST_F(RepairExit, NullIndicatorsOnlyForNumberedColumns) {
  ztest::ChangeOps ops;
  ztest::TableBuilder t;
  CatalogColumn& c = t.Add({"C", 453, 'C', 0, 2, 2});
  // A single indicator on the heap, set to null, so that a lookup for column 0, 2 or 300 would
  // fall outside the allocation, where a memory checker can report it.
  std::unique_ptr<uint8_t[]> indicators(new uint8_t[1]{1});
  const uint8_t image[2] = {'A', 'B'};
  ChangeImages im{};
  im.kind = CDC_CHANGE_INSERT;
  im.lengthA = 2;
  im.imageA = image;
  im.nullIndicators = indicators.get();
  ztest::SubscriptionSet sub;
  for (int16_t number : {int16_t{0}, int16_t{2}, int16_t{300}}) {
    c.columnNumber = number;
    ztest::ArrayOf after(3, 1);
    StatusBlock st{};
    ASSERT_EQ(1, ops.formatImage(&st, task_, t.table(), t.columns(), nullptr, nullptr,
                                 after.record.get(), nullptr, &im, &sub.context, nullptr));
    // The two bytes of the value are sent, since a column number without an indicator counts as
    // not null.
    EXPECT_EQ(2, after.Length(0)) << number;
  }
  c.columnNumber = 1;
  ztest::ArrayOf after(3, 1);
  StatusBlock st{};
  ASSERT_EQ(1, ops.formatImage(&st, task_, t.table(), t.columns(), nullptr, nullptr,
                               after.record.get(), nullptr, &im, &sub.context, nullptr));
  // Number 1 finds the indicator, and the null appears as length -1 in place of the 2 seen above.
  EXPECT_EQ(-1, after.Length(0));
}

}  // namespace
