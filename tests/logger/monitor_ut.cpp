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

// A record's print text of exactly the size: its text lines are 72 bytes each, and the
// function and file names, whose lengths the header shows, make up the rest.
class MonitorSizeTest : public LoggerTest {
 protected:
  void LineAt(const std::string& function, const std::string& file, const std::string& text) {
    StatusBlock s;
    ZukStatusSet(&s, 8, 0x7FFF, 0, 0, 0);
    VHPutLog(function.c_str(), file.c_str(), 7, &s, &me_, &hInitPH, &hLogPH, 0, text.c_str());
  }
  // Sends a record whose print text is size bytes; false when the size cannot be made.
  bool SendOfSize(TestMonitor& monitor, size_t size) {
    if (header_ == 0) {
      LineAt("f", "g", "x");
      const std::string probe = monitor.Receive();
      if (probe.size() <= 72) return false;
      header_ = probe.size() - 72;
    }
    const size_t lines = (size - header_) / 72;
    const size_t extra = (size - header_) % 72;
    const size_t toFunction = std::min<size_t>(extra, 62);
    LineAt(std::string(1 + toFunction, 'f'), std::string(1 + extra - toFunction, 'g'),
           std::string(66 * lines, 'a'));
    return true;
  }
  size_t header_ = 0;
};

TEST_F(MonitorSizeTest, A7932ByteTextFitsTheCopyAndOneByteMoreTravelsAlone) {
  ASSERT_EQ(1, Start());
  Connect();
  TestMonitor monitor;
  ASSERT_TRUE(monitor.Open());
  ASSERT_TRUE(err_.WaitFor("ZUK00107I"));
  for (size_t size : {size_t{7931}, size_t{7932}, size_t{7933}, size_t{7934}}) {
    ASSERT_TRUE(SendOfSize(monitor, size));
    const std::string text = monitor.Receive();
    EXPECT_EQ(size, text.size());
    EXPECT_EQ((size - header_) / 72, Count(text, std::string(66, 'a')));
  }
  // The copy is still the monitor's after the large one.
  Line("after the large ones");
  EXPECT_NE(std::string::npos, monitor.Receive().find("after the large ones"));
  monitor.Close(true);
  Stop();
}

uint64_t UsedSlots(const TSK* task) {
  uint64_t n = 0;
  for (uint64_t i = 0; i <= task->sessionCount; ++i) {
    n += (__atomic_load_n(&task->sessions[i].service, __ATOMIC_ACQUIRE) != 0) ? 1 : 0;
  }
  return n;
}

TEST_F(LoggerTest, AFailedMonitorSendDropsTheMonitorWithItsSlotAndCopy) {
  zuklog::Seams* seams = Seams();
  ASSERT_NE(nullptr, seams);
  ASSERT_EQ(1, Start("", "zuklogseam"));
  Connect();
  Line("the driver's connection is in");
  // Each round the monitor holds one slot more, and gives it back when it is dropped: the
  // table does not fill up.
  uint64_t first = 0;
  for (int round = 0; round < 3; ++round) {
    TestMonitor monitor;
    ASSERT_TRUE(monitor.Open());
    for (int i = 0; i < 500 && Count(err_.Text(), "ZUK00107I") < static_cast<size_t>(round + 1); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const uint64_t withMonitor = UsedSlots(task_);
    zuklog::SetSeam(seams->monitorSend, [] { return true; });
    Line("not for the monitor");
    for (int i = 0; i < 400 && __atomic_load_n(&task_->logMonitorService, __ATOMIC_ACQUIRE) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    zuklog::SetSeam(seams->monitorSend, nullptr);
    EXPECT_EQ(0u, __atomic_load_n(&task_->logMonitorService, __ATOMIC_ACQUIRE));
    EXPECT_EQ(withMonitor - 1, UsedSlots(task_));
    if (round == 0) first = withMonitor;
    EXPECT_EQ(first, withMonitor);
    monitor.Disconnect();
  }
  Stop();
  EXPECT_EQ(0u, Count(err_.Text(), "ZUK00108I"));
  // The records still reached the file.
  const LogFileImage f = ReadLogFile(logFile_);
  size_t kept = 0;
  for (size_t i = 0; i < f.records.size(); ++i) kept += f.Data(i) == "not for the monitor" ? 1 : 0;
  EXPECT_EQ(3u, kept);
}

}  // namespace
}  // namespace ltest
