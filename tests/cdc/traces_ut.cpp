// What the frame sender writes to the log at the lowest trace level: every frame as a data
// trace, except the sign-on, whose fields hold the user id and password.
#include <gtest/gtest.h>

#include <string>

#include "cdc/cdc_fixture.h"
#include "cdc/frames_fixture.h"

namespace {

using ztest::CdcLogTest;

// Sends two frames through the frame sender at trace level 0, then searches the log records: the
// password text must appear in none, the plain text in at least one. A session and a link are
// allocated and tied to each other by slot number, then the link is registered and opened before
// anything is sent. The sends differ only in their text and message id, 0x2026 for the sign-on and
// 0x2025 for the other.
TEST_F(CdcLogTest, NoRecordHoldsASignOnFrame) {
  capture_.traceLevel = 0;
  uint32_t sess = 0, linkSlot = 0;
  ASSERT_EQ(1, world_.ops.allocSess(&st_, task_, &sess, 1, nullptr, 0));
  ASSERT_EQ(1, world_.ops.allocLink(&st_, task_, &linkSlot));
  CdcLink* link = VNGetLinkCBBySlot(&st_, task_, linkSlot);
  link->sessionSlot = sess;
  VNGetSessCBBySlot(&st_, task_, sess)->linkSlot = linkSlot;
  uint64_t options = 0, sessions = 4, size = 4096, openOptions = 0;
  ASSERT_EQ(1, VCReg(&st_, &link->service, "KREC/signon", &options, &sessions, "CTABLE"));
  ASSERT_EQ(1, VCOpen(&st_, &link->service, &link->direction[1].session, "KREC/peer", &size, &openOptions));
  ztest::FrameOps frames;
  const std::string secret = "USER=ALICE;PASSWORD=SECRETPW";
  const std::string plain = "AN ORDINARY PAYLOAD MESSAGE";
  uint32_t sent = 0;
  // The sender takes a non-const pointer, so it gets a copy and the constants stay intact for the
  // search.
  std::string m = secret;
  ASSERT_EQ(1, frames.send(&st_, task_, 2, nullptr, link, reinterpret_cast<uint8_t*>(m.data()),
                           static_cast<uint32_t>(m.size()), 0x2026, 1, &sent));
  m = plain;
  ASSERT_EQ(1, frames.send(&st_, task_, 2, nullptr, link, reinterpret_cast<uint8_t*>(m.data()),
                           static_cast<uint32_t>(m.size()), 0x2025, 1, &sent));
  bool plainSeen = false;
  for (ztest::RecordView& r : Records(6)) {
    const std::string data = r.data();
    EXPECT_EQ(std::string::npos, data.find("SECRETPW"));
    if (data.find(plain) != std::string::npos) plainSeen = true;
  }
  // Without this check, a log with no frame traces at all would pass the password test.
  EXPECT_TRUE(plainSeen) << "other frames are traced at this level";
  StatusBlock st;
  VCClose(&st, &link->service, &link->direction[1].session);
  VCDeReg(&st, &link->service);
}

}  // namespace
