// The column checks through the log: a failing check shows its column node under
// "Node in error:" on the request's task, and a lack of storage for a recorded repair writes
// its trace line under the task's gate (a task without a definition writes none).
#include <gtest/gtest.h>

#include "foundation/log_task_fixture.h"
#include "server/server_fixture.h"
#include "zuk_servicedef.h"

namespace {

class ColumnChecksLog : public ztest::LogTaskTest {
 protected:
  void Prepare(ztest::ServerRequest& r, uint32_t traceLevel, bool definition = true) {
    def_.traceLevel = traceLevel;
    TSK* task = OwnElement(definition ? &def_ : nullptr);
    ZukConnectionSetTask(&r.conn, task);
    std::memset(&display_, 0, sizeof display_);
    display_.request = &r.conn;
    r.ctx.display = &display_;
    usTraceLevel = 0;
  }
  ServiceDefinition def_{};
  ParseDisplayContext display_{};
};

TEST_F(ColumnChecksLog, NodeInError) {
  ztest::ServerRequest r;
  Prepare(r, 5);
  QueryNode* node = r.Column(484, 3 << 8);
  uint8_t out[4];
  StatusBlock st{};
  const uint8_t bad[] = {0x1A, 0x3C};
  ASSERT_EQ(0, fnPackedCheck(&st, &r.ctx, out, bad, 2, 1, node, 3));
  std::vector<ztest::RecordView> recs = Records(2);
  ASSERT_EQ(2u, recs.size());
  EXPECT_EQ("Node in error:", recs[0].data());
  EXPECT_EQ(8, recs[0].At<uint16_t>(24));
  EXPECT_EQ(0x002FECD4u, recs[0].At<uint32_t>(28));  // -4908
  EXPECT_EQ(".Identifier: (null).(null).COL,id(x", recs[1].data().substr(0, 35));
  EXPECT_EQ(8, recs[1].At<uint16_t>(24));
}

TEST_F(ColumnChecksLog, StorageTraceUnderTheTaskGate) {
  const uint8_t zoned[] = {0xF1, 0xC2, 0xD3};
  uint8_t out[4];
  StatusBlock st{};
  {
    ztest::ServerRequest r;
    Prepare(r, 8);
    r.storage2.failAt = 1;
    ASSERT_EQ(0, fnZonedDec2Dec(&st, &r.ctx, out, zoned, 3, r.Column(484, 3 << 8), 2));
    ztest::RecordView rec = OneRecord();
    EXPECT_EQ("ERROR: Allocating tDecimalInfo (72)", rec.data());
    EXPECT_EQ("AAECCONV", rec.Field(44, 64));
    EXPECT_EQ("fnZonedDec2Dec", rec.Field(108, 64));
    EXPECT_EQ(0x2FECD7u, st.SpcRC);
  }
  for (bool definition : {true, false}) {
    ztest::ServerRequest r;
    Prepare(r, 9, definition);  // level 9, or no definition: no line
    r.storage2.failAt = 2;
    ASSERT_EQ(0, fnZonedDec2Dec(&st, &r.ctx, out, zoned, 3, r.Column(484, 3 << 8), 2));
    EXPECT_EQ(0x1A0000u + 3645, st.ulData[1]);
    ExpectNothingSent();
  }
}

}  // namespace
