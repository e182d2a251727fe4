// The fixture of the sender tests: the whole road of a capture program to the apply target
// cdc_apply_peer (session and control link, control conversation, data link and data
// conversation), the peer's payload lines read back from its transcript, and the capture
// program's records.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cdc/connect_fixture.h"
#include "cdc/payload_lines.h"
#include "zuk_capture.h"

namespace ztest {

inline std::string HexOf(const void* p, size_t n) {
  static const char* k = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<const uint8_t*>(p)[i];
    s += k[b >> 4];
    s += k[b & 15];
  }
  return s;
}
inline std::string HexOf(const std::string& t) { return HexOf(t.data(), t.size()); }
// A field as the payload lines show it: "id/length/HEX".
inline std::string F(uint32_t id, const std::string& text) {
  return std::to_string(id) + "/" + std::to_string(text.size()) + "/" + HexOf(text);
}
inline std::string FBytes(uint32_t id, const std::string& hex) {
  return std::to_string(id) + "/" + std::to_string(hex.size() / 2) + "/" + hex;
}
inline std::string FInt(uint32_t id, int64_t v, unsigned n = 4) {
  std::string hex;
  for (unsigned i = 0; i < n; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", static_cast<unsigned>((static_cast<uint64_t>(v) >> (8 * (n - 1 - i))) & 0xFF));
    hex += b;
  }
  return FBytes(id, hex);
}

// A subscription record with texts in every sign-on field.
inline SubscriptionRecord Subscription(uint32_t id = 4242) {
  SubscriptionRecord r{};
  std::snprintf(r.name, sizeof r.name, "%s", "SUBSCRIB01");
  r.subscriptionId = id;
  std::snprintf(r.alternateText, sizeof r.alternateText, "%s", "ALTERNATE");
  std::snprintf(r.signOnText53, sizeof r.signOnText53, "%s", "TEXT53");
  std::snprintf(r.signOnText68, sizeof r.signOnText68, "%s", "TEXT68");
  r.signOnNumber = 0x0102;
  std::snprintf(r.signOnText21, sizeof r.signOnText21, "%s", "TEXT21");
  r.userId.length = 3;
  std::memcpy(r.userId.bytes, "Uq7", 3);
  r.password.length = 8;
  std::memcpy(r.password.bytes, "Pw9zK3xv", 8);
  return r;
}

class CdcRoad : public CdcTest {
 protected:
  void SetUp() override {
    CdcTest::SetUp();
    setenv("COMPUTERNAME", "HOSTA", 1);
    CdcWorld::Define(&cntl_, "ZUKCNTL", "");
    SetControllerPages(1252, 0);
    world_.Install({&capture_, &cntl_});
    scale_(50);
    ASSERT_NE(nullptr, Anchor());
    unsetenv("COMPUTERNAME");
    registry_.Install();
  }
  void TearDown() override {
    if (open_) {
      uint32_t bytes = 0;
      VNCloseConns(&st_, task_, 0xFFFFFFFFu, &sess_, &cc_, &dc_, &dl_, "TAG", &bytes);
    }
    peer_.Stop();
    registry_.Remove();
    scale_(1000);
    CdcTest::TearDown();
  }
  void SetControllerPages(uint32_t local, uint32_t dbcs) {
    std::memcpy(cntl_.parameters + ZUK_CONTROLLER_LOCAL_CODEPAGE, &local, 4);
    std::memcpy(cntl_.parameters + ZUK_CONTROLLER_DBCS_CODEPAGE, &dbcs, 4);
  }
  uint64_t Receive(uint32_t sess) {
    uint64_t session = 0, kind = 0, *signal = nullptr, *wait = nullptr;
    uint32_t link = 0, length = 0, subId = 0;
    uint8_t* frame = nullptr;
    uint16_t control = 0;
    const int r = VNV5GetAny(&st_, task_, &session, sess, &link, &frame, &length, &signal, &wait,
                             &kind, &control, &subId);
    return r ? kind : 0;
  }
  template <typename Done>
  bool ReceiveUntil(uint32_t sess, Done done) {
    for (int i = 0; i < 600 && !done(); ++i)
      if (Receive(sess) == ZUK_EV_NOTHING) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  }
  // The whole road: the session with its control link, the control conversation, the data
  // link and the data conversation.
  void Open(const std::vector<std::string>& peerArgs = {}) {
    uint16_t* started = registry_.Add(kSub);
    const std::string address = peer_.Start(peerArgs);
    ASSERT_FALSE(address.empty());
    uint32_t none = CDC_NO_SLOT, bytes = 0;
    ASSERT_EQ(1, VNOpenCntl(&st_, task_, 0, address.c_str(), "TAG", &sess_, &none, kSub, 1, &bytes));
    ASSERT_EQ(1, VNCConvOpen(&st_, task_, &cc_, sess_, "ABCD", kSub, &bytes));
    ASSERT_EQ(1, VNOpenData(&st_, task_, 0, 0, address.c_str(), "TAG", kSub, sess_, &dl_, 0));
    ASSERT_EQ(1, VNSend_Expand_Link_1(&st_, task_, nullptr, 0, sess_, dl_, "ABCD", 0xFFFFFFFFu, &bytes));
    CdcLink* data = VNGetLinkCBBySlot(&st_, task_, dl_);
    ASSERT_NE(nullptr, data);
    ASSERT_TRUE(ReceiveUntil(sess_, [&] { return data->peerValue[2] != 0 && *started == 1; }));
    ASSERT_EQ(1, VNDLinkOpen(&st_, task_, 0, dl_, 4, 0, &bytes));
    ASSERT_EQ(1, VNDConvOpen(&st_, task_, &dc_, dl_, "ABCD", kSub));
    CdcConversation* control = world_.ops.convBySlot(&st_, task_, cc_);
    CdcConversation* dconv = world_.ops.convBySlot(&st_, task_, dc_);
    ASSERT_TRUE(ReceiveUntil(sess_, [&] { return control->state == 5 && dconv->state == 5; }));
    open_ = true;
    controlLink_ = VNGetSessCBBySlot(&st_, task_, sess_)->linkSlot;
  }
  // Frames sent so far on the out directions of the control link and the data link (code 2
  // sends on the first, code 4 on the second).
  std::pair<uint64_t, uint64_t> Sent() {
    CdcLink* c = VNGetLinkCBBySlot(&st_, task_, controlLink_);
    CdcLink* d = VNGetLinkCBBySlot(&st_, task_, dl_);
    return {c != nullptr ? c->direction[1].sendCalls : 0, d != nullptr ? d->direction[1].sendCalls : 0};
  }
  // The peer's payload lines, waiting (at most 3 s) until there are at least n.
  std::vector<PayloadLine> Payloads(size_t n) {
    std::vector<PayloadLine> out;
    for (int i = 0; i < 300; ++i) {
      out = PayloadLines(peer_.Transcript());
      if (out.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }
  // The last payload line once there are n.
  PayloadLine Last(size_t n) {
    std::vector<PayloadLine> all = Payloads(n);
    return all.size() >= n ? all[n - 1] : PayloadLine{};
  }

  static constexpr uint32_t kSub = 21;
  ServiceDefinition cntl_{};
  ApplyPeer peer_;
  LinkRegistry registry_;
  bool open_ = false;
  uint32_t sess_ = 0, cc_ = 0, dc_ = 0, dl_ = 0, controlLink_ = 0;
  void (*scale_)(uint32_t) = Hook<void (*)(uint32_t)>("CdcSetWaitScale");
};

}  // namespace ztest
