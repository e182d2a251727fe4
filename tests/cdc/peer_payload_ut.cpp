// Payload messages over a real connection to the apply target: built with the payload writer,
// framed and sent by the frame sender, and shown in the target's transcript one line per
// message, exactly as the target writes them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdc/connect_fixture.h"
#include "cdc/dp_support.h"
#include "cdc/transcript.h"

namespace {

using namespace ztest;
namespace tr = ztest::transcript;

// Fixture with a running apply target and an open connection to it. A test builds a message with
// Start and w_.setField, sends it with Send, waits for the transcript to hold enough payload
// lines, and compares each line as text with one built from the values it sent.
class CdcPeerPayload : public CdcConnect {
 protected:
  // Stops early if the send hook or the context is missing, as both are used without a check
  // later. The peer must be up before Open, which needs its address.
  void SetUp() override {
    CdcConnect::SetUp();
    ASSERT_NE(nullptr, send_);
    ASSERT_NE(nullptr, ctx_);
    address_ = peer_.Start();
    ASSERT_FALSE(address_.empty());
    ASSERT_NO_FATAL_FAILURE(Open(address_, kSub, &c_));
  }
  // Closes the connection before stopping the target, whose exit code must then be 0.
  void TearDown() override {
    Close(&c_);
    EXPECT_EQ(0, peer_.Stop());
    CdcConnect::TearDown();
  }
  // Starts a message of that id.
  void Start(uint32_t id) { ASSERT_EQ(0, w_.newMessage(ctx_, &m_, id, buf_, sizeof buf_)); }
  // Ends the message and sends it on the data link (code 4) or the control link (code 2);
  // the sequence number its frame carries.
  uint32_t Send(uint32_t id, uint16_t code = 4) {
    // endMessage works out the length, which is what the frame sender must send; buf_ is larger
    // than the message.
    int32_t total = 0;
    EXPECT_EQ(0, w_.endMessage(&m_, &total));
    // The code selects the link and the conversation together, so that a message doesn't go out on
    // one link with the other's conversation.
    CdcLink* link = code == 4 ? c_.data : c_.control;
    CdcConversation* conv = code == 4 ? c_.dataConv : c_.controlConv;
    uint32_t sent = 0;
    EXPECT_EQ(1, send_(&st_, task_, code, conv, link, buf_, static_cast<uint32_t>(total), id, kSub, &sent))
        << std::hex << st_.SpcRC;
    // Read after the send, as the send advances the number. For a record that is held back to be
    // coalesced the value isn't yet that of a frame, so only the send that releases the frame
    // gives a number worth comparing.
    return link->direction[1].sequence;
  }
  // The connection on which the target received the data link's open (the data link's in
  // direction there) and the one of the control link's first start.
  uint64_t DataConn(const std::vector<std::string>& lines) const { return ConnOf(lines, "0xBFBF", true); }
  // The data link takes the last 0xBFBF and the control link the first 0xDDDD, because the target
  // may log the same id on more than one connection.
  uint64_t ControlConn(const std::vector<std::string>& lines) const { return ConnOf(lines, "0xDDDD", false); }
  // Returns 0 if no control line has that id. Lines that don't parse are passed over.
  static uint64_t ConnOf(const std::vector<std::string>& lines, const std::string& id, bool last) {
    uint64_t conn = 0;
    for (const std::string& l : lines) {
      const auto v = tr::Json::Parse(l);
      if (v && (*v)["event"].text == "control" && (*v)["id"].text == id) {
        conn = static_cast<uint64_t>((*v)["conn"].number);
        if (!last) break;
      }
    }
    return conn;
  }
  // The transcript once it holds n payload lines.
  std::vector<std::string> WithPayloads(size_t n) {
    // Waits for a count of payload lines, since the target writes them some time after the send
    // returns.
    return peer_.TranscriptWhen([n](const std::vector<std::string>& l) { return tr::Payloads(l).size() >= n; });
  }
  // The low bytes of v, highest first, as the transcript shows integers: Int(7, 4) is 00 00 00 07
  // and Int(13, 2) is 00 0D. More than 4 bytes would shift a 32-bit value too far.
  static std::string Int(uint32_t v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
  }

  // The number used to open the connection and to send; it comes back as the caller in the payload
  // lines.
  static constexpr uint32_t kSub = 21;
  int (*send_)(StatusBlock*, TSK*, uint16_t, CdcConversation*, CdcLink*, uint8_t*, uint32_t, uint32_t,
               uint32_t, uint32_t*) = Hook<decltype(send_)>("VNV5Send");
  DPContext* ctx_ = TestContext();
  DpWriter w_;
  // m_ and buf_ serve one message at a time: each Start writes over the message before, so it must
  // be sent first.
  DPMessageRecord m_{};
  uint8_t buf_[4096] = {};
  ApplyPeer peer_;
  std::string address_;
  Opened c_;
};

TEST_F(CdcPeerPayload, AMessageOfItsOwnFrameIsOneLine) {
  Start(0x2015);
  const int32_t seven = 7;
  ASSERT_EQ(0, w_.setField(&m_, 27, &seven, 4));
  ASSERT_EQ(0, w_.setField(&m_, 45, "XY", 2));
  const uint32_t seq = Send(0x2015);
  const std::vector<std::string> t = WithPayloads(1);
  const std::vector<tr::Payload> p = tr::Payloads(t);
  ASSERT_EQ(1u, p.size());
  EXPECT_EQ(tr::PayloadLine(DataConn(t), seq, kSub, 0, 0x2015, {tr::Shown(27, Int(7, 4)), tr::Shown(45, "XY")}),
            p[0].line);
}

TEST_F(CdcPeerPayload, FramesWithoutAPayloadMessageGetNoLine) {
  // A keep-alive and a control frame that no step takes, then a payload message.
  for (uint16_t id : {0x4040, 0x5151}) {
    // The id goes in at offset 26, high byte first, and the rest stays zero. These frames are sent
    // without a conversation.
    uint8_t f[29] = {};
    f[26] = static_cast<uint8_t>(id >> 8);
    f[27] = static_cast<uint8_t>(id);
    uint32_t sent = 0;
    ASSERT_EQ(1, send_(&st_, task_, 4, nullptr, c_.data, f, sizeof f, id, kSub, &sent));
  }
  // This message follows the two frames on the same data link, so once its line is there the
  // target has already passed them.
  Start(0x2015);
  ASSERT_EQ(0, w_.setField(&m_, 45, "P", 1));
  const uint32_t seq = Send(0x2015);
  const std::vector<std::string> t = WithPayloads(1);
  const std::vector<tr::Payload> p = tr::Payloads(t);
  ASSERT_EQ(1u, p.size());
  EXPECT_EQ(seq, p[0].seq);
  // Counts by the event's name alone, apart from tr::Payloads, so a payload line which that parser
  // rejected would still be noticed.
  size_t payloadLines = 0;
  for (const std::string& l : t) payloadLines += tr::EventOf(l) == "payload";
  EXPECT_EQ(1u, payloadLines);
}

TEST_F(CdcPeerPayload, ArrayFieldsShowTheirElements) {
  Start(0x2002);
  static DPArrayRecord names, values;
  uint8_t room[64] = {};
  // This array is made within the message, while the one below is built in room and then added;
  // both must look the same in the transcript.
  ASSERT_EQ(0, w_.newArrayField(&names, 9, 2, 10, &m_));
  ASSERT_EQ(0, dpSetArrayElement(&names, 0, "AB", 2, 0));
  ASSERT_EQ(0, dpSetArrayElement(&names, 1, "C", 1, 0));
  ASSERT_EQ(0, w_.addArrayField(&m_, 9, &names));
  ASSERT_EQ(0, dpNewExternalArray(&values, 10, 2, 10, room, sizeof room, ctx_));
  // A null pointer with length -1 makes a null element, which takes no data. Both arrays hold 3
  // data bytes (2 + 1 and 0 + 3), so each field is 1 + 3 + 2 + 3 = 9 bytes long.
  ASSERT_EQ(0, dpSetArrayElement(&values, 0, nullptr, -1, 3));
  ASSERT_EQ(0, dpSetArrayElement(&values, 1, "XYZ", 3, 3));
  ASSERT_EQ(0, w_.addArrayField(&m_, 10, &values));
  const uint32_t seq = Send(0x2002);
  const std::vector<std::string> t = WithPayloads(1);
  const std::vector<tr::Payload> p = tr::Payloads(t);
  ASSERT_EQ(1u, p.size());
  // Each field: a width byte, a 3-byte count, a 1-byte table of two entries, the data.
  EXPECT_EQ(tr::PayloadLine(DataConn(t), seq, kSub, 0, 0x2002,
                            {tr::Array(9, 9, {{2, "4142"}, {1, "43"}}), tr::Array(10, 9, {{-1, ""}, {3, "58595A"}})}),
            p[0].line);
  ASSERT_NE(nullptr, p[0].Find(10));
  EXPECT_EQ(-1, p[0].Find(10)->elements[0].first) << "a null element";
}

TEST_F(CdcPeerPayload, EachMessageOfACoalescedFrameIsALineOfItsOwn) {
  // Three change records and a commit go out as one frame under the first one's number.
  const uint32_t before = c_.data->direction[1].sequence;
  const char* rows[] = {"R1", "ROW2", "THIRD"};
  // All three records are built in the same buf_, so the sender must keep the held ones itself.
  // The rows differ in length and number, which shows a mix-up or a wrong order.
  for (uint32_t i = 0; i < 3; ++i) {
    Start(0x201A);
    ASSERT_EQ(0, w_.setField(&m_, 7, rows[i], static_cast<int32_t>(std::strlen(rows[i]))));
    const int32_t n = static_cast<int32_t>(100 + i);
    ASSERT_EQ(0, w_.setField(&m_, 19, &n, 4));
    Send(0x201A);
  }
  EXPECT_TRUE(tr::Payloads(peer_.Transcript()).empty()) << "held until the commit";
  Start(0x2006);
  const int32_t n = 9;
  ASSERT_EQ(0, w_.setField(&m_, 19, &n, 4));
  const uint32_t seq = Send(0x2006);
  // Four sends have used up one sequence number, which shows that the held records didn't take
  // numbers of their own.
  EXPECT_EQ(before + 1, seq);
  const std::vector<std::string> t = WithPayloads(4);
  const std::vector<tr::Payload> p = tr::Payloads(t);
  ASSERT_EQ(4u, p.size());
  const uint64_t conn = DataConn(t);
  // All four lines, the commit's included, carry the frame's sequence number and coalesced 1, in
  // the order of sending.
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(tr::PayloadLine(conn, seq, kSub, 1, 0x201A, {tr::Shown(7, rows[i]), tr::Shown(19, Int(100 + i, 4))}),
              p[i].line);
  EXPECT_EQ(tr::PayloadLine(conn, seq, kSub, 1, 0x2006, {tr::Shown(19, Int(9, 4))}), p[3].line);

  // The next message of a frame of its own is coalesced 0 again.
  Start(0x2015);
  ASSERT_EQ(0, w_.setField(&m_, 45, "Z", 1));
  const uint32_t next = Send(0x2015);
  const std::vector<tr::Payload> more = tr::Payloads(WithPayloads(5));
  ASSERT_EQ(5u, more.size());
  EXPECT_EQ(tr::PayloadLine(conn, next, kSub, 0, 0x2015, {tr::Shown(45, "Z")}), more[4].line);
}

TEST_F(CdcPeerPayload, TheSignOnShowsOnlyTheLengthsOfPasswordAndUserId) {
  Start(0x2026);
  // The lengths, 8 and 5, are what the transcript may show of fields 22 and 25.
  const std::string password = "SECRETPW", user = "ALICE";
  ASSERT_EQ(0, w_.setField(&m_, 21, "SUBSCR1", 7));
  ASSERT_EQ(0, w_.setField(&m_, 22, password.data(), static_cast<int32_t>(password.size())));
  const int16_t number = 13;
  ASSERT_EQ(0, w_.setField(&m_, 23, &number, 2));
  ASSERT_EQ(0, w_.setField(&m_, 25, user.data(), static_cast<int32_t>(user.size())));
  ASSERT_EQ(0, w_.setField(&m_, 53, "TEXT53", 6));
  const uint32_t seq = Send(0x2026, 2);  // the sign-on goes on the control link
  const std::vector<std::string> t = WithPayloads(1);
  const std::vector<tr::Payload> p = tr::Payloads(t);
  ASSERT_EQ(1u, p.size());
  EXPECT_EQ(tr::PayloadLine(ControlConn(t), seq, kSub, 0, 0x2026,
                            {tr::Shown(21, "SUBSCR1"), tr::Hidden(22, 8), tr::Shown(23, Int(13, 2)),
                             tr::Hidden(25, 5), tr::Shown(53, "TEXT53")}),
            p[0].line);
  // Searches the whole transcript and not just the payload line, so the values must not turn up as
  // hex under another event either.
  for (const std::string& l : t) {
    EXPECT_EQ(std::string::npos, l.find(tr::HexOf(password.data(), password.size()))) << l;
    EXPECT_EQ(std::string::npos, l.find(tr::HexOf(user.data(), user.size()))) << l;
  }
}

TEST(CdcTranscript, LinesAreReadIntoTheirParts) {
  // One line with the three forms of a field: an array with a null element, a field with its
  // length but no bytes, and a plain one.
  const std::string line =
      "{\"event\":\"payload\",\"conn\":12,\"seq\":3,\"caller\":21,\"coalesced\":1,\"id\":\"0x2002\","
      "\"fields\":[[9,9,[[2,\"4142\"],[-1,\"\"]]],[22,8,null],[45,2,\"5859\"]]}";
  const auto p = tr::ParsePayload(line);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(12u, p->conn);
  EXPECT_EQ(3u, p->seq);
  EXPECT_EQ(21u, p->caller);
  EXPECT_EQ(1, p->coalesced);
  EXPECT_EQ(0x2002u, p->id);
  ASSERT_EQ(3u, p->fields.size());
  EXPECT_TRUE(p->fields[0].array);
  EXPECT_EQ((std::vector<std::pair<int32_t, std::string>>{{2, "4142"}, {-1, ""}}), p->fields[0].elements);
  EXPECT_FALSE(p->fields[1].shown);
  EXPECT_EQ(8, p->fields[1].length);
  EXPECT_EQ("5859", p->Find(45)->hex);
  // Rebuilds the line from the parsed fields. The other tests compare against PayloadLine's text,
  // so it must agree with the format being parsed.
  EXPECT_EQ(line, tr::PayloadLine(12, 3, 21, 1, 0x2002, p->fields)) << "written back as read";
  // A well-formed line of another event is no payload, and a line cut off in the middle doesn't
  // parse at all.
  EXPECT_FALSE(tr::ParsePayload("{\"event\":\"connect\",\"conn\":4}").has_value());
  EXPECT_EQ("connect", tr::EventOf("{\"event\":\"connect\",\"conn\":4}"));
  EXPECT_FALSE(tr::Json::Parse("{\"event\":\"payload\",").has_value()) << "a cut line";
}

}  // namespace
