// The set-up's frames and refusals that need no apply target: the link expansion's name field
// through the fault module, and the passive receive's argument checks.
#include <gtest/gtest.h>

#include <string>

#include "cdc/frames_fixture.h"

namespace {

using ztest::Bytes;
using ztest::CdcFrames;

class CdcExpand : public CdcFrames {};

TEST_F(CdcExpand, TheNameFieldHoldsAtMost33Bytes) {
  uint32_t dataSlot = 0;
  ASSERT_EQ(1, world_.ops.allocLink(&st_, task_, &dataSlot));
  struct Case {
    size_t length;
    std::string field;  // the 33 bytes at offset 50, zeros trimmed
  };
  const std::string n30(30, 'N'), n31(31, 'N'), n32(32, 'N'), n40(40, 'N');
  const Case cases[] = {{4, "NNNN.D"}, {30, n30 + ".D"}, {31, n31 + ".D"}, {32, n32 + "."},
                        {40, n40.substr(0, 33)}};
  for (const Case& c : cases) {
    uint32_t bytes = 0;
    const std::string name(c.length, 'N');
    ASSERT_EQ(1, VNSend_Expand_Link_1(&st_, task_, nullptr, 0, sess_, dataSlot, name.c_str(), 5, &bytes))
        << c.length;
    EXPECT_EQ(83u, bytes);
    const Bytes f = Drain(out_);
    ASSERT_EQ(83u, f.size()) << c.length;
    EXPECT_EQ(0x8F8Fu, (uint32_t{f[26]} << 8) | f[27]);
    EXPECT_EQ(dataSlot, (uint32_t{f[38]} << 8) | f[39]);
    std::string field(f.begin() + 50, f.end());
    field.erase(field.find_last_not_of('\0') + 1);
    EXPECT_EQ(c.field, field) << c.length;
  }
}

TEST_F(CdcExpand, ThePassiveReceiveRefusesSmallBuffersAndMissingTasks) {
  uint8_t buffer[333];
  uint64_t session = 0, size = sizeof buffer, received = 0, kind = 0, wait = 1;
  EXPECT_EQ(0, VNV5GetAny2(&st_, task_, &link_->service, &session, &size, buffer, &received, &kind, &wait, 0));
  EXPECT_EQ(0x00920033u, st_.SpcRC);
  EXPECT_EQ(0, VNV5GetAny2(&st_, nullptr, &link_->service, &session, &size, buffer, &received, &kind, &wait, 0));
  EXPECT_EQ(0x00920002u, st_.SpcRC);
  uint64_t unknown = 12345;
  size = 400;
  uint8_t big[400];
  EXPECT_EQ(0, VNV5GetAny2(&st_, task_, &unknown, &session, &size, big, &received, &kind, &wait, 0));
  EXPECT_EQ(0x00920003u, st_.SpcRC);
}

}  // namespace
