// The set-up's frames and refusals that need no apply target: the link expansion's name field
// through the fault module, and the passive receive's argument checks.
#include <gtest/gtest.h>

#include <string>

#include "cdc/frames_fixture.h"

namespace {

using ztest::Bytes;
using ztest::CdcFrames;

// Calls set-up functions directly and judges them by their return value, the status block and the
// bytes drained from the fixture's output. The link expansion is checked byte by byte for its name
// field, and the passive receive by the code it leaves in SpcRC. The session start test also
// rewrites the shared link identifier map and counts the anchor's blocks before and after the
// call.
class CdcExpand : public CdcFrames {};

TEST_F(CdcExpand, TheNameFieldHoldsAtMost33Bytes) {
  uint32_t dataSlot = 0;
  ASSERT_EQ(1, world_.ops.allocLink(&st_, task_, &dataSlot));
  struct Case {
    size_t length;
    std::string field;  // the 33 bytes at offset 50, zeros trimmed
  };
  const std::string n30(30, 'N'), n31(31, 'N'), n32(32, 'N'), n40(40, 'N');
  // The name and ".D" share 33 bytes: 31 letters plus 2 fit exactly, 32 leave room for the dot
  // alone, and 40 are cut to 33 with no suffix.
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
    // For a field of zeros only, the search gives npos, and npos + 1 wraps to 0, so the erase
    // leaves an empty string.
    field.erase(field.find_last_not_of('\0') + 1);
    EXPECT_EQ(c.field, field) << c.length;
  }
}

TEST_F(CdcExpand, ThePassiveReceiveRefusesSmallBuffersAndMissingTasks) {
  uint8_t buffer[333];
  uint64_t session = 0, size = sizeof buffer, received = 0, kind = 0, wait = 1;
  EXPECT_EQ(0, VNV5GetAny2(&st_, task_, &link_->service, &session, &size, buffer, &received, &kind, &wait, 0));
  EXPECT_EQ(0x00920033u, st_.SpcRC);
  // The same small buffer now gives 0x00920002 instead of 0x00920033, so a missing task is
  // reported ahead of the buffer size.
  EXPECT_EQ(0, VNV5GetAny2(&st_, nullptr, &link_->service, &session, &size, buffer, &received, &kind, &wait, 0));
  EXPECT_EQ(0x00920002u, st_.SpcRC);
  uint64_t unknown = 12345;
  // The larger size gets past the buffer check, so the unknown service is what gets refused.
  size = 400;
  uint8_t big[400];
  EXPECT_EQ(0, VNV5GetAny2(&st_, task_, &unknown, &session, &size, big, &received, &kind, &wait, 0));
  EXPECT_EQ(0x00920003u, st_.SpcRC);
}

}  // namespace

namespace {

using ztest::Bytes;
using ztest::CdcFrames;

class CdcPassiveStart : public CdcFrames {
 protected:
  // Blocks in the anchor's session and link tables.
  std::pair<int, int> Blocks() {
    // A slot in use holds a non-null pointer; sessions are counted in first and links in second.
    CdcAnchor* a = VNGetAnchor(&st_, task_);
    std::pair<int, int> n{0, 0};
    for (uint32_t i = 0; i < a->sessionSlotCount; ++i) n.first += a->sessionTable[i] != nullptr;
    for (uint32_t i = 0; i < a->linkSlotCount; ++i) n.second += a->linkTable[i] != nullptr;
    return n;
  }
};

// The session start draws the new link's identifier; with the link identifiers used up it
// starts nothing, answers nothing and leaves no block behind.
TEST_F(CdcPassiveStart, ASessionStartWithoutALinkIdentifierFailsAndFreesItsBlocks) {
  using Step = int (*)(StatusBlock*, TSK*, uint8_t*, uint64_t, uint64_t, uint64_t);
  const Step start = ztest::Hook<Step>("VNProc_Start_Sess_1");
  auto* map = ztest::Hook<CdcIdMap*>("CdcLinkIdMap");
  struct Case {
    const char* what;
    uint32_t freeIds;  // identifiers left in the map before the request
    int result;
  };
  const Case cases[] = {{"identifiers to spare", 2, 1},
                        {"one left, taken by the link's creation", 1, 0},
                        {"none left", 0, 0}};
  for (const Case& c : cases) {
    // A set bit marks an identifier as taken. All are taken first, then 1 to freeIds are released:
    // with two free, byte 0 goes from 0xFE to 0xF8.
    std::memset(map->bits, 0xFF, sizeof map->bits);
    map->bits[0] = 0xFE;  // identifier 0 is never handed out
    for (uint32_t id = 1; id <= c.freeIds; ++id) map->bits[id / 8] &= static_cast<uint8_t>(~(1u << (id % 8)));
    map->last = 0;
    // Counted afresh for each row, because the successful first row leaves its session and link in
    // the tables.
    const std::pair<int, int> before = Blocks();
    uint8_t f[334] = {};
    f[0] = 0x80;
    // The length is stored high byte first: 0x014E is 256 + 78 = 334, the size of f.
    f[2] = 0x01;
    f[3] = 0x4E;  // 334 bytes
    f[5] = 26;
    f[9] = 7;
    f[26] = f[27] = 0xCF;
    // A cleared status block keeps an earlier row's codes from satisfying the failure checks
    // below.
    st_ = StatusBlock{};
    EXPECT_EQ(c.result, start(&st_, task_, f, sizeof f, link_->service, link_->direction[1].session))
        << c.what;
    const Bytes answer = Drain(out_);
    if (c.result == 1) {
      ASSERT_EQ(98u, answer.size()) << c.what;
      EXPECT_EQ(2u, ztest::Be32(&answer[42])) << c.what << ": the session's link takes the second";
      EXPECT_EQ(std::make_pair(before.first + 1, before.second + 1), Blocks()) << c.what;
    } else {
      EXPECT_TRUE(answer.empty()) << c.what;
      EXPECT_EQ(ZUK_RC_ERROR, st_.usGenRC) << c.what;
      EXPECT_EQ(0x00920030u, st_.SpcRC) << c.what;
      EXPECT_EQ(before, Blocks()) << c.what << ": the new session and link are freed";
    }
  }
}

}  // namespace
