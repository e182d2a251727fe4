// The log monitor: a peer on "lcl/CLILOG" that opens with request word 1 and receives every
// log record as EBCDIC text, the same text that DISPLAY writes to stderr; its connect and
// disconnect lines, a record too long for the monitor copy, and a second monitor.
#include "logger_fixture.h"
#include "zuk_msgapi.h"
#include "zuk_xlate.h"

namespace ltest {
namespace {

class TestMonitor : public Peer {
 public:
  bool Open() { return Connect() && Send(MC_OPEN); }
  bool Send(uint32_t messageClass) {
    return Peer::Send(messageClass, nullptr, 0, [](MSG1* m) {
      m->ulRequest = 1;
      m->lRouteIndex = 3;
    });
  }
  // The next record's text, translated back; empty when none came within two seconds.
  std::string Receive(uint32_t* request = nullptr) {
    std::vector<uint8_t> buffer(1 << 16);
    StatusBlock st;
    uint64_t length = buffer.size(), got = 0, kind = 0;
    const uint32_t wait = 2000;
    if (!VCGet(&st, service(), session(), &length, buffer.data(), &got, &kind, &wait, 0) ||
        kind != ZUK_EV_DATA) {
      return std::string();
    }
    if (!VMDecode(&st, buffer.data(), VMK_MSG1) || !VMCheckHeader(&st, buffer.data(), got)) {
      return "<broken>";
    }
    MSG1 h;
    std::memcpy(&h, buffer.data(), sizeof h);
    if (request != nullptr) *request = h.ulRequest;
    EXPECT_EQ(static_cast<uint32_t>(MC_DATA), h.ulMessageClass);
    EXPECT_EQ(2, h.lRouteIndex);
    std::string text(h.ulPart2Length, '\0');
    A1xNtoH(text.data(), buffer.data() + h.ulPart2Offset, h.ulPart2Length);
    return text;
  }
  void Close(bool withMessage) {
    if (withMessage && connected()) Send(MC_CLOSE);
    Disconnect();
  }
};

TEST_F(LoggerTest, AMonitorReceivesEachRecordAsTheTextOnStderr) {
  ASSERT_EQ(1, Start("DISPLAY"));
  Connect();
  TestMonitor monitor;
  ASSERT_TRUE(monitor.Open());
  ASSERT_TRUE(err_.WaitFor("ZUK00107I LOG MONITOR V11.3 02172015: CONNECTED"));
  Line("to the monitor", 8, 0x0021, 0x00480009);
  uint32_t request = 0;
  const std::string text = monitor.Receive(&request);
  EXPECT_EQ(22793u, request);
  ASSERT_NE(std::string::npos, text.find("   'to the monitor")) << text;
  ASSERT_TRUE(err_.WaitFor(text));
  // A record whose text passes the 8192-byte copy comes whole in a message of its own.
  const std::string longText(9000, 'm');
  Line(longText.c_str());
  const std::string big = monitor.Receive();
  EXPECT_GT(big.size(), 8192u - 260u);
  EXPECT_NE(std::string::npos, err_.Text().find(big));
  monitor.Close(true);
  EXPECT_TRUE(err_.WaitFor("ZUK00108I LOG MONITOR V11.3 02172015: DISCONNECTED"));
  Stop();
}

TEST_F(LoggerTest, AMonitorThatClosesItsSessionIsDisconnected) {
  ASSERT_EQ(1, Start());
  TestMonitor monitor;
  ASSERT_TRUE(monitor.Open());
  ASSERT_TRUE(err_.WaitFor("ZUK00107I"));
  monitor.Close(false);
  EXPECT_TRUE(err_.WaitFor("ZUK00108I LOG MONITOR V11.3 02172015: DISCONNECTED"));
  Stop();
  EXPECT_EQ(1u, Count(err_.Text(), "ZUK00108I"));
}

TEST_F(LoggerTest, ASecondMonitorTakesTheFirstOnesPlace) {
  ASSERT_EQ(1, Start());
  Connect();
  TestMonitor first, second;
  ASSERT_TRUE(first.Open());
  ASSERT_TRUE(err_.WaitFor("ZUK00107I"));
  ASSERT_TRUE(second.Open());
  for (int i = 0; i < 500 && Count(err_.Text(), "ZUK00107I") < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Line("for the second");
  EXPECT_NE(std::string::npos, second.Receive().find("for the second"));
  EXPECT_EQ(0u, Count(err_.Text(), "ZUK00108I"));
  second.Close(true);
  EXPECT_TRUE(err_.WaitFor("ZUK00108I"));
  Stop();
}

}  // namespace
}  // namespace ltest
