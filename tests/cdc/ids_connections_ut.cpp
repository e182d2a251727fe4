// The identifier allocator on a map of its own, and the registration and opening of a
// transport connection through the recording transport module.
#include <gtest/gtest.h>

#include <cstring>

#include "cdc/cdc_fixture.h"
#include "messaging/transport_support.h"
#include "zuk_transport.h"

namespace {

using ztest::CdcOps;
using ztest::CdcTest;

TEST(CdcIds, RisingFromOneSkippingTheTwoReservedAndExhausted) {
  CdcOps ops;
  ASSERT_NE(nullptr, ops.allocId);
  static CdcIdMap map;
  // Static storage survives when the test is repeated in one process, so the map is cleared by
  // hand.
  std::memset(&map, 0, sizeof map);
  uint32_t id = 99;
  EXPECT_EQ(1, ops.allocId(&map, &id));
  EXPECT_EQ(1u, id);
  EXPECT_EQ(1, ops.allocId(&map, &id));
  EXPECT_EQ(2u, id);
  // Identifier n is bit n % 8 of byte n / 8, counted from the low end: 1 and 2 give 0x02 | 0x04,
  // and bit 0 stays clear because 0 was not handed out.
  EXPECT_EQ(0x06, map.bits[0]);
  // The wrap: after 65533 come 65534 and 65535, which are passed over, then 1 (taken), 2
  // (taken) and 3.
  map.last = 65532;
  EXPECT_EQ(1, ops.allocId(&map, &id));
  EXPECT_EQ(65533u, id);
  EXPECT_EQ(1, ops.allocId(&map, &id));
  EXPECT_EQ(3u, id);
  EXPECT_EQ(0, map.bits[65534 / 8] & 0xC0) << "65534 and 65535 stay clear";
  // Every identifier taken.
  std::memset(map.bits, 0xFF, sizeof map.bits);
  map.bits[0] &= static_cast<uint8_t>(~1u);  // 0 is never handed out, even when clear
  map.bits[65535 / 8] &= 0x3F;             // nor are 65534 and 65535
  // Exhaustion shows twice, in the result 1004 and in the identifier, where 0 replaces the 3 left
  // from the call before.
  EXPECT_EQ(1004, ops.allocId(&map, &id));
  EXPECT_EQ(0u, id);
}

TEST_F(CdcTest, LinksDrawRisingIdentifiersThatAreNeverReused) {
  uint32_t slot = 0;
  ASSERT_EQ(1, world_.ops.allocLink(&st_, task_, &slot));
  EXPECT_EQ(1u, VNGetLinkCBBySlot(&st_, task_, slot)->linkId);
  ASSERT_EQ(1, world_.ops.deallocLink(&st_, task_, &slot));
  ASSERT_EQ(1, world_.ops.allocLink(&st_, task_, &slot));
  // The freed slot 0 comes back while the identifier moves on to 2, so only the identifier tells
  // the new link from the old one.
  EXPECT_EQ(0u, slot);
  EXPECT_EQ(2u, VNGetLinkCBBySlot(&st_, task_, slot)->linkId);
  uint32_t conv = 0;
  // Conversations are numbered apart from links: the first gets 1 although two links have already
  // drawn 1 and 2.
  ASSERT_EQ(1, world_.ops.allocConv(&st_, task_, &conv, 7));
  EXPECT_EQ(1u, world_.ops.convBySlot(&st_, task_, conv)->conversationId);
  // The map exhausted: the block is created all the same, with identifier 0.
  auto* map = ztest::Hook<CdcIdMap*>("CdcLinkIdMap");
  std::memset(map->bits, 0xFF, sizeof map->bits);
  ASSERT_EQ(1, world_.ops.allocLink(&st_, task_, &slot));
  EXPECT_EQ(0u, VNGetLinkCBBySlot(&st_, task_, slot)->linkId);
}

class CdcConnections : public ztest::RecordingTest {
 protected:
  void SetUp() override {
    ztest::RecordingTest::SetUp();
    task_ = world_.Task(nullptr);
  }
  // Opens to a new address; the result, with the service in svc.
  int Open(uint16_t mode, uint16_t option, uint64_t* svc, uint64_t* ses) {
    *svc = CDC_NO_HANDLE;
    // With no service in hand, connOpen registers the address before opening it. A test that
    // already holds a service calls connOpen directly, since this helper would overwrite the
    // handle.
    return world_.ops.connOpen(&st_, task_, "KREC/target", svc, ses, mode, option);
  }
  ztest::CdcWorld world_;
  TSK* task_ = nullptr;
};

TEST_F(CdcConnections, RegistrationOptionWords) {
  struct Case {
    uint16_t mode, option;
    uint64_t word;
  };
  // 0x3 is in each of these words; mode 1 adds 0x10 and option 0 adds 0x1000. Mode 1 thus gives
  // 0x1013 with option 0 and 0x13 with option 5.
  const Case cases[] = {{1, 0, 0x1013}, {0, 0, 0x1003}, {1, 5, 0x13}, {2, 0, 0x1003}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode * 100 + c.option);
    rec_->reset();
    uint64_t svc = 0, ses = 0;
    ASSERT_EQ(1, Open(c.mode, c.option, &svc, &ses)) << std::hex << st_.SpcRC;
    EXPECT_EQ(1, rec_->calls(VC_REQ_INIT));
    EXPECT_EQ(c.word, ztest::entryOf(svc)->ulOptions);
    EXPECT_EQ(1, rec_->calls(VC_REQ_OPEN));
    uint64_t again = 0;
    ASSERT_EQ(1, world_.ops.connOpen(&st_, task_, "KREC/target", &svc, &again, c.mode, c.option));
    EXPECT_EQ(1, rec_->calls(VC_REQ_INIT)) << "a service in hand is not registered again";
    // Both sessions are closed before the service they share is deregistered.
    EXPECT_EQ(1, world_.ops.connClose(&st_, task_, &again, &svc));
    EXPECT_EQ(1, world_.ops.connClose(&st_, task_, &ses, &svc));
    dereg(&svc);
  }
}

TEST_F(CdcConnections, ARefusedRegistrationIsRetriedOnceWithoutBitTwoExceptInModeZero) {
  struct Case {
    uint16_t mode, option;
    int calls;
    uint64_t lastWord;
  };
  // The retry drops 0x2 from the word: 0x1013 becomes 0x1011 and 0x13 becomes 0x11. Mode 0 gives
  // up after one call, its word unchanged.
  const Case cases[] = {{0, 0, 1, 0x1003}, {1, 0, 2, 0x1011}, {1, 1, 2, 0x11}, {2, 0, 2, 0x1001}};
  StatusBlock refused;
  ZukStatusSet(&refused, 12, 1, 0x00690099, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode * 100 + c.option);
    rec_->reset();
    // The scripted refusal meets the retry as well, so the open fails in each case and lastWord is
    // the word of the final attempt.
    rec_->script(VC_REQ_INIT, 0, &refused);
    uint64_t svc = 0, ses = 0;
    EXPECT_EQ(0, Open(c.mode, c.option, &svc, &ses));
    EXPECT_EQ(c.calls, rec_->calls(VC_REQ_INIT));
    EXPECT_EQ(c.lastWord, rec_->last(VC_REQ_INIT).ulOptions);
    EXPECT_EQ(0, rec_->calls(VC_REQ_OPEN));
    EXPECT_EQ(CDC_NO_HANDLE, svc);
    EXPECT_NE(0, st_.usGenRC);
  }
}

TEST_F(CdcConnections, CloseWithNothingToCloseGivesOne) {
  uint64_t svc = svc_, none = 0;
  // A null session pointer and a session of 0 are both accepted as nothing to do, and no close
  // request reaches the transport.
  EXPECT_EQ(1, world_.ops.connClose(&st_, task_, nullptr, &svc));
  EXPECT_EQ(1, world_.ops.connClose(&st_, task_, &none, &svc));
  EXPECT_EQ(0, rec_->calls(VC_REQ_CLOSE));
}

}  // namespace
