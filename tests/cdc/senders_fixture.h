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
#include "cdc/transcript.h"
#include "zuk_capture.h"

namespace ztest {

inline std::string HexOf(const std::string& t) { return transcript::HexOf(t.data(), t.size()); }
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

// One payload message as the peer showed it: its fields as "id/length/HEX" texts (an array
// as "id/length/[length:HEX,...]", a field shown without its bytes as "id/length/null").
struct PayloadLine {
  uint32_t seq = 0;
  uint32_t caller = 0;
  int coalesced = 0;
  uint32_t id = 0;
  std::vector<std::string> fields;
};

inline std::vector<PayloadLine> PayloadLines(const std::vector<std::string>& transcriptLines) {
  std::vector<PayloadLine> out;
  for (const transcript::Payload& p : transcript::Payloads(transcriptLines)) {
    PayloadLine l{p.seq, p.caller, p.coalesced, p.id, {}};
    for (const transcript::Field& f : p.fields) {
      std::string v;
      if (f.array) {
        v = "[";
        for (size_t i = 0; i < f.elements.size(); ++i)
          v += (i != 0 ? "," : "") + std::to_string(f.elements[i].first) + ":" + f.elements[i].second;
        v += "]";
      } else {
        v = f.shown ? f.hex : "null";
      }
      l.fields.push_back(std::to_string(f.id) + "/" + std::to_string(f.length) + "/" + v);
    }
    out.push_back(std::move(l));
  }
  return out;
}

// The whole road of a capture program (anchor with computer name "HOSTA" and controller code
// pages) to the apply target.
class CdcRoad : public CdcConnect {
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
    if (open_) Close(&road_);
    peer_.Stop();
    CdcConnect::TearDown();
  }
  void SetControllerPages(uint32_t local, uint32_t dbcs) {
    std::memcpy(cntl_.parameters + ZUK_CONTROLLER_LOCAL_CODEPAGE, &local, 4);
    std::memcpy(cntl_.parameters + ZUK_CONTROLLER_DBCS_CODEPAGE, &dbcs, 4);
  }
  // The peer started (with those arguments) and the whole road opened to it.
  void OpenRoad(const std::vector<std::string>& peerArgs = {}) {
    const std::string address = peer_.Start(peerArgs);
    ASSERT_FALSE(address.empty());
    ASSERT_NO_FATAL_FAILURE(Open(address, kSub, &road_));
    open_ = true;
    sess_ = road_.sess;
    cc_ = road_.cc;
    dc_ = road_.dc;
    dl_ = road_.dl;
    controlLink_ = VNGetSessCBBySlot(&st_, task_, sess_)->linkSlot;
  }
  // Frames sent so far on the out directions of the control link and the data link.
  std::pair<uint64_t, uint64_t> Sent() {
    return {road_.control->direction[1].sendCalls, road_.data->direction[1].sendCalls};
  }
  // The peer's payload lines, waiting (at most 3 s) until there are at least n.
  std::vector<PayloadLine> Payloads(size_t n) {
    return PayloadLines(peer_.TranscriptWhen([n](const std::vector<std::string>& lines) {
      return transcript::Payloads(lines).size() >= n;
    }));
  }
  // The n-th payload line (from 1), or an empty one.
  PayloadLine Last(size_t n) {
    std::vector<PayloadLine> all = Payloads(n);
    return all.size() >= n ? all[n - 1] : PayloadLine{};
  }

  static constexpr uint32_t kSub = 21;
  ServiceDefinition cntl_{};
  ApplyPeer peer_;
  Opened road_;
  bool open_ = false;
  uint32_t sess_ = 0, cc_ = 0, dc_ = 0, dl_ = 0, controlLink_ = 0;
};

}  // namespace ztest
