// The hand-shake senders over the whole road to cdc_apply_peer: what the peer received, field
// by field, compared with the expected lists.
#include <gtest/gtest.h>

#include "cdc/senders_fixture.h"

namespace {

using namespace ztest;
using Fields = std::vector<std::string>;

// Sends hand-shake messages to a running apply peer and compares the payload lines it recorded:
// message id, caller value and the fields as text. SetUp opens the road, and each test then calls
// senders and fetches the resulting lines, counted from 1. Refused sends produce no line, so tests
// with refusals advance their count on success alone. Where the link matters, the difference
// between two Sent() readings shows how many frames went out on the control and the data link.
class CdcHandshake : public CdcRoad {
 protected:
  void SetUp() override {
    CdcRoad::SetUp();
    ASSERT_NO_FATAL_FAILURE(OpenRoad());
  }
  // The payload line of the n-th payload message (from 1), or an empty one.
  PayloadLine Nth(size_t n) { return Last(n); }
};

TEST_F(CdcHandshake, SignOnSendsEveryFieldInOrder) {
  SubscriptionRecord r = Subscription();
  const uint32_t form = CDC_CREDENTIALS_HEX;
  uint32_t bytes = 0;
  ASSERT_EQ(1, VNSend_GWD_SIGN_ON(&st_, task_, 0, sess_, cc_, &r, &form, &bytes)) << std::hex << st_.SpcRC;
  EXPECT_GT(bytes, 26u);
  PayloadLine p = Nth(1);
  EXPECT_EQ(0x2026u, p.id);
  EXPECT_EQ(4242u, p.caller);
  // Order matters, since the whole lists are compared. Field 72 is built with an explicit length
  // of 9, five letters and four zero bytes, because a plain literal would end at the first zero.
  const Fields expected = {
      F(21, "TEXT21"), "22/16/null", FInt(23, 0x0102, 2), "25/6/null",
      F(35, std::string("HOSTA.VANTREL.") + '\x03'),  // the suffix: the user id's length byte
      F(53, "TEXT53"), F(65, "E30C1900"), FInt(101, 13, 2), F(68, "TEXT68"), F(69, "SUBSCRIB"),
      F(72, std::string("HOSTA\0\0\0\0", 9)), F(102, "OYL")};
  EXPECT_EQ(expected, p.fields);
}

TEST_F(CdcHandshake, SignOnEdgeCases) {
  struct Case {
    const char* what;
    void (*change)(SubscriptionRecord*);
    uint32_t form;
    int rc;
    std::string field68;
    std::string field35;
  };
  // The limits show in the numbers. Hexadecimal text doubles a length, so 129 bytes need 258
  // characters. The suffix of field 35 is the low byte of the user id's length: 65 is 0x41, the
  // letter 'A', while 256 is 0x100, whose low byte is zero and adds nothing. Form 2 does not
  // double, so 256 still goes through there, but 300 is refused.
  const Case cases[] = {
      {"an empty text 68 sends the alternate text", [](SubscriptionRecord* r) { r->signOnText68[0] = 0; },
       CDC_CREDENTIALS_HEX, 1, F(68, "ALTERNATE"), F(35, std::string("HOSTA.VANTREL.") + '\x03')},
      {"a user id of 129 bytes does not fit as hexadecimal text",
       [](SubscriptionRecord* r) { r->userId.length = 129; }, CDC_CREDENTIALS_HEX, 0, "", ""},
      {"a stored length beyond the credential's room is refused",
       [](SubscriptionRecord* r) { r->password.length = 300; }, 2, 0, "", ""},
      {"form 2 sends what the decipher step yields; a 65-byte id gives the suffix 'A'",
       [](SubscriptionRecord* r) { r->userId.length = 65; }, 2, 1, F(68, "TEXT68"),
       F(35, "HOSTA.VANTREL.A")},
      {"a user id of length 256 has no suffix", [](SubscriptionRecord* r) { r->userId.length = 256; },
       2, 1, F(68, "TEXT68"), F(35, "HOSTA.VANTREL.")},
  };
  size_t lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh record for each case, so that one case's change does not reach the next.
    SubscriptionRecord r = Subscription();
    c.change(&r);
    uint32_t bytes = 99;
    ASSERT_EQ(c.rc, VNSend_GWD_SIGN_ON(&st_, task_, 0, sess_, cc_, &r, &c.form, &bytes));
    if (c.rc == 0) {
      EXPECT_EQ(ZUK_RC_ERROR, st_.usGenRC);
      EXPECT_EQ(0u, st_.SpcRC);
      EXPECT_NE(0u, st_.ulData[0]) << "the line of the failing step";
      EXPECT_EQ(0u, bytes);
      continue;
    }
    PayloadLine p = Nth(++lines);
    ASSERT_EQ(12u, p.fields.size());
    // Fields are picked by their place in the sign-on: index 8 is field 68 and index 4 is field
    // 35.
    EXPECT_EQ(c.field68, p.fields[8]);
    EXPECT_EQ(c.field35, p.fields[4]);
  }
  // Nothing more arrived than the messages that were sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(lines, Payloads(lines).size());
}

TEST_F(CdcHandshake, CodePageMessagesByForm) {
  const Fields host = {FInt(8, 0), FBytes(12, "F1F0F4F7"), FInt(13, 0), FBytes(111, "E4E3C660F8")};
  const Fields utf8 = {FInt(8, 0), F(12, "IBM-37"), FInt(13, 1), F(111, "IBM037")};
  // Takes the list by value, so the shared host list stays as it is for the later row.
  auto with = [](Fields f, std::initializer_list<std::string> more) {
    f.insert(f.end(), more);
    return f;
  };
  const struct {
    const char* what;
    bool mine;
    uint32_t form, caller;
    int rc;
    uint32_t word;  // the caller's word afterwards (5 before)
    Fields fields;
    // Frames on the control and the data link: both forms go on the session's link (the
    // direction code, 2 or 4, is read from the fault module in the sender table).
    std::pair<uint64_t, uint64_t> links;
  } cases[] = {
      {"my code page, host form", true, 2, 77, 1, 1, with(host, {FInt(119, 1)}), {1, 0}},
      {"my code page, UTF-8 form", true, 6, 78, 1, 5, utf8, {1, 0}},
      {"use this code page, host form", false, 2, 79, 1, 5, host, {1, 0}},
      {"use this code page, UTF-8 form", false, 6, 80, 1, 5, utf8, {1, 0}},
      {"my code page, form 5", true, 5, 81, 0, 5, {}, {0, 0}},
      {"use this code page, form 5", false, 5, 82, 0, 5, {}, {0, 0}},
  };
  size_t lines = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t word = 5, bytes = 99;
    // The counters run on through the whole test, so each case is judged by the difference around
    // its own call.
    const auto before = Sent();
    const int rc = c.mine ? VNSend_GWD_MY_CODE_PAGE(&st_, task_, c.form, sess_, cc_, c.caller, &word, &bytes)
                          : VNSend_GWD_USE_THIS_CODE_PAGE(&st_, task_, c.form, sess_, cc_, c.caller, &bytes);
    ASSERT_EQ(c.rc, rc) << std::hex << st_.SpcRC;
    // Starts at 5 and becomes 1 just for the host form of my code page, the same row that carries
    // the extra field 119; a refused form leaves it alone.
    EXPECT_EQ(c.word, word);
    const auto after = Sent();
    EXPECT_EQ(c.links, std::make_pair(after.first - before.first, after.second - before.second));
    if (rc == 0) {
      EXPECT_EQ(0u, bytes);
      continue;
    }
    PayloadLine p = Last(++lines);
    EXPECT_EQ(c.mine ? 0x201Du : 0x2033u, p.id);
    EXPECT_EQ(c.caller, p.caller);
    EXPECT_EQ(c.fields, p.fields);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(lines, Payloads(lines).size()) << "form 5 sent nothing";
}

TEST_F(CdcHandshake, CapsReportHasTwentyFiveElementsPerArray) {
  CdcAnchor* a = Anchor();
  uint32_t bytes = 0;
  ASSERT_EQ(1, VNSend_GWD_CAPS_REPORT(&st_, task_, 0, sess_, cc_, 55, &bytes)) << std::hex << st_.SpcRC;
  PayloadLine p = Nth(1);
  EXPECT_EQ(0x2002u, p.id);
  EXPECT_EQ(55u, p.caller);
  ASSERT_EQ(2u, p.fields.size());
  std::string names = "[", values = "[";
  for (uint32_t i = 0; i < CDC_CAPABILITIES; ++i) {
    // An unused slot has a null name, which must count as an empty text. Elements are written as
    // length, colon and hexadecimal digits, so such a slot becomes "0:".
    const std::string n = a->capability[i].name != nullptr ? a->capability[i].name : "";
    const std::string v = a->capability[i].value;
    if (i != 0) names += ",", values += ",";
    names += std::to_string(n.size()) + ":" + HexOf(n);
    values += std::to_string(v.size()) + ":" + HexOf(v);
  }
  names += "]";
  values += "]";
  EXPECT_EQ(0u, p.fields[0].find("9/")) << p.fields[0];
  EXPECT_NE(std::string::npos, p.fields[0].find(names)) << "slots 18 to 24 are empty elements";
  EXPECT_NE(std::string::npos, p.fields[0].find("[19:" + HexOf(std::string("DESCRIBE.TYPEFAMILY"))));
  EXPECT_NE(std::string::npos, p.fields[1].find(values));
  EXPECT_NE(std::string::npos, p.fields[1].find("[7:" + HexOf(std::string("VANTREL"))));
  // Seven empty elements up to the closing bracket, for slots 18 to 24.
  EXPECT_NE(std::string::npos, p.fields[0].find(",0:,0:,0:,0:,0:,0:,0:]")) << p.fields[0];
}

TEST_F(CdcHandshake, EndHandshakeDataChannelHeartbeatAndSignOff) {
  uint32_t bytes = 0;
  const auto before = Sent();
  ASSERT_EQ(1, VNSend_GWD_END_HANDSHAKE(&st_, task_, 0, sess_, cc_, 61, &bytes));
  ASSERT_EQ(1, VNSend_GWD_START_DATA_CHANNEL(&st_, task_, 0, sess_, cc_, 0xABCD, 62, &bytes));
  ASSERT_EQ(1, VNSend_GWD_HEARTBEAT(&st_, task_, sess_, cc_, &bytes));
  EXPECT_EQ(36u, bytes) << "the heartbeat frame is the header and the 10-byte prefix";
  // The sign-off takes no caller value; it sends the record's subscription id, here 63.
  SubscriptionRecord r = Subscription(63);
  ASSERT_EQ(1, VNSend_GWD_SIGN_OFF(&st_, task_, 0, sess_, cc_, &r, &bytes));
  EXPECT_EQ(36u, bytes);
  std::vector<PayloadLine> p = Payloads(4);
  ASSERT_EQ(4u, p.size());
  EXPECT_EQ(0x200Eu, p[0].id);
  EXPECT_EQ(Fields{FInt(1, 1)}, p[0].fields);
  EXPECT_EQ(0x2029u, p[1].id);
  EXPECT_EQ(Fields{FInt(37, 0xABCD)}, p[1].fields);
  EXPECT_EQ(62u, p[1].caller);
  EXPECT_EQ(0x2019u, p[2].id);
  EXPECT_EQ(0xFFFFFFFFu, p[2].caller);
  EXPECT_TRUE(p[2].fields.empty());
  EXPECT_EQ(0x2025u, p[3].id);
  EXPECT_EQ(63u, p[3].caller);
  EXPECT_TRUE(p[3].fields.empty());
  EXPECT_EQ(before.first + 4, Sent().first) << "all on the control link";
  EXPECT_EQ(before.second, Sent().second);
}

}  // namespace

namespace {

using namespace ztest;

TEST_F(CdcHandshake, TheUtf8FormConvertsItsNamesAsTextOfTheControllersCodePage) {
  // Kept as it stands: the names are taken as text of the controller's code page, so a
  // controller on code page 37 sends "IBM-37" and "IBM037" read as EBCDIC bytes.
  SetControllerPages(37, 0);
  uint32_t bytes = 0;
  ASSERT_EQ(1, VNSend_GWD_USE_THIS_CODE_PAGE(&st_, task_, 6, sess_, cc_, 90, &bytes)) << std::hex << st_.SpcRC;
  PayloadLine p = Last(1);
  // The letter 'I' is byte 0x49, which code page 37 reads as U+00F1, or C3 B1 in UTF-8; 'M' is
  // 0x4D, read as a parenthesis, 28. The six bytes of "IBM-37" thus grow to nine. The outer
  // parentheses keep the commas of the list from splitting the macro's arguments.
  EXPECT_EQ((std::vector<std::string>{FInt(8, 0), FBytes(12, "C3B1C3A22805C29304"), FInt(13, 1),
                                      FBytes(111, "C3B1C3A228C290C29304")}),
            p.fields);
}

}  // namespace
