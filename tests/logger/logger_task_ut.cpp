// The log task started as the driver starts it: its buffers in slots 5 and 47, its start and
// end lines, the process's log handles left to the starter, its parameter text, its loop
// guard, the refusals of its start, a second task in the same process, and its stop.
#include <algorithm>
#include <atomic>
#include <thread>

#include "logger_fixture.h"

namespace ltest {
namespace {

using namespace std::chrono_literals;

TEST_F(LoggerTest, StartsAsTheDriverStartsItAndEndsWithinTheStopWait) {
  ASSERT_EQ(1, Start());
  ASSERT_NE(nullptr, LogBlock());
  EXPECT_EQ(0, std::memcmp(LogBlock(), "LOG ", 4));
  uint64_t size = 0;
  std::memcpy(&size, LogBlock() + ZUK_LOG_BLOCK_BUFFER_SIZE, 8);
  EXPECT_EQ(16384u, size);
  const auto* events = reinterpret_cast<const char*>(CTABLE->slot[CVT_SLOT_LOG_EVENTS]);
  ASSERT_NE(nullptr, events);
  EXPECT_EQ(0, std::memcmp(events, "EVNT", 4));
  // The process's log handles are the starter's.
  EXPECT_EQ(0u, hInitPH);
  EXPECT_EQ(0u, hLogPH);
  EXPECT_TRUE(err_.WaitFor("ZUK00105I LOG V11.3 02172015: STARTED"));
  Connect();
  Line("one line");
  EXPECT_LT(Stop(1000), 1000ms);
  EXPECT_NE(std::string::npos, err_.Text().find("ZUK00106I LOG: TERMINATING"));
  EXPECT_EQ(0u, CTABLE->slot[CVT_SLOT_LOG_BUFFER]);
  EXPECT_EQ(0u, CTABLE->slot[CVT_SLOT_LOG_EVENTS]);
  const LogFileImage f = ReadLogFile(logFile_);
  ASSERT_TRUE(f.sound);
  ASSERT_EQ(1u, f.records.size());
  EXPECT_EQ("one line", f.Data(0));
}

// The parameter text, seen in the published log buffer: its size word, its output kind (1
// with DISPLAY, 2 and more for a stream) and its stream block's name.
struct ParameterCase {
  const char* text;
  uint64_t size;
  uint64_t kind;
  const char* stream;
};

void PrintTo(const ParameterCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParameterTextTest : public LoggerTest,
                          public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(ParameterTextTest, ConfiguresTheLogBuffer) {
  const ParameterCase& c = GetParam();
  ASSERT_EQ(1, Start(c.text));
  const uint8_t* b = LogBlock();
  ASSERT_NE(nullptr, b);
  uint64_t size = 0, kind = 0;
  std::memcpy(&size, b + 48, 8);
  std::memcpy(&kind, b + offsetof(zuklog::RecordBuffer, outputKind), 8);
  EXPECT_EQ(c.size, size) << c.text;
  EXPECT_EQ(c.kind, kind) << c.text;
  if (c.stream[0] != '\0') {
    const char* name = reinterpret_cast<const char*>(b + offsetof(zuklog::RecordBuffer, stream));
    EXPECT_EQ(c.stream, std::string(name, zuklog::NameLength(name, 27))) << c.text;
    EXPECT_TRUE(fs::exists(dir_ / c.stream));
  }
  Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterTextTest,
    ::testing::Values(ParameterCase{"DISPLAY", 16384, 1, ""},
                      ParameterCase{"DISPLAYX", 16384, 0, ""},
                      ParameterCase{"64, DISPLAY, STREAM=LOGA", 65536, 3, "LOGA"},
                      ParameterCase{"2", 16384, 0, ""},
                      ParameterCase{"5", 32000, 0, ""},
                      ParameterCase{"100", 102400, 0, ""},
                      ParameterCase{"NO_DATA, DISPLAY", 16384, 0, ""},
                      ParameterCase{"DISPLAY,NO_DATA", 16384, 0, ""},
                      ParameterCase{"STREAM=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", 16384, 2,
                                    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
                      ParameterCase{"STREAM= LOGA", 16384, 0, ""}));

TEST_F(LoggerTest, FiveHundredAndOneIdleWakeUpsGiveOneLoopWarning) {
  ASSERT_EQ(1, Start());
  // The task's own connection first: the transport resets the semaphore once it has handed
  // out the last message.
  std::this_thread::sleep_for(100ms);
  SemClear(&task_->wakeupSem);
  ASSERT_TRUE(err_.WaitFor("ZUKB0135W LOGGER SERVICE LOOP DETECTED -- SET SEMAPHORE: <"));
  // The semaphore was reset: the task waits again and still works.
  for (int i = 0; i < 200 && isPosted(task_->wakeupSem); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(0, isPosted(task_->wakeupSem));
  EXPECT_EQ(1u, Count(err_.Text(), "B0135W"));
  Connect();
  Line("after the warning");
  Stop();
  EXPECT_EQ(1u, ReadLogFile(logFile_).records.size());
}

TEST_F(LoggerTest, AnOccupiedLogSlotEndsTheStartWithItsReason) {
  alignas(8) static uint8_t other[64] = {'L', 'O', 'G', ' '};
  CTABLE->slot[CVT_SLOT_LOG_BUFFER] = reinterpret_cast<uint64_t>(other);
  EXPECT_EQ(0, Start());
  EXPECT_EQ(reinterpret_cast<uint64_t>(other), CTABLE->slot[CVT_SLOT_LOG_BUFFER]);
  EXPECT_EQ(0u, CTABLE->slot[CVT_SLOT_LOG_EVENTS]);
  const std::string text = err_.Text();
  EXPECT_NE(std::string::npos, text.find("48002D")) << text;
  EXPECT_EQ(std::string::npos, text.find("STARTED"));
  EXPECT_NE(std::string::npos, text.find("TERMINATING"));
  CTABLE->slot[CVT_SLOT_LOG_BUFFER] = 0;
}

TEST_F(LoggerTest, AFailingRegistrationIsReportedAndEndsTheStart) {
  // Loading the seam copy first lets the seam be set before its task runs.
  zuklog::Seams* seams = Seams();
  ASSERT_NE(nullptr, seams);
  zuklog::SetSeam(seams->failRegister, [] { return true; });
  EXPECT_EQ(0, Start("", "zuklogseam"));
  zuklog::SetSeam(seams->failRegister, nullptr);
  const std::string text = err_.Text();
  EXPECT_NE(std::string::npos, text.find("ZUKB0150E Logger service VCReg() failed.")) << text;
  EXPECT_EQ(0u, CTABLE->slot[CVT_SLOT_LOG_BUFFER]);
}

TEST_F(LoggerTest, ASecondLogTaskEndsWithoutTouchingTheRunningOne) {
  ASSERT_EQ(1, Start());
  Connect();
  Line("before");
  const uint64_t log = CTABLE->slot[CVT_SLOT_LOG_BUFFER];
  const uint64_t events = CTABLE->slot[CVT_SLOT_LOG_EVENTS];
  TSK* first = task_;
  task_ = nullptr;
  SIE second = sie_;
  std::strcpy(second.serviceName, "CLILOG2");
  TSK* other = nullptr;
  const uint64_t word = reinterpret_cast<uint64_t>("zuklog");
  EXPECT_EQ(0, startTsk(&st_, &me_, anchor(), &other, &word, 100, 0, &second, "lcl/CLILOG2", 0));
  EXPECT_EQ(log, CTABLE->slot[CVT_SLOT_LOG_BUFFER]);
  EXPECT_EQ(events, CTABLE->slot[CVT_SLOT_LOG_EVENTS]);
  Line("after");
  task_ = first;
  Stop();
  const LogFileImage f = ReadLogFile(logFile_);
  ASSERT_TRUE(f.sound);
  std::vector<std::string> lines;
  for (size_t i = 0; i < f.records.size(); ++i) lines.push_back(f.Data(i));
  // The refused start's own trace line may stand between them, or come after both: it is
  // written when its record reaches the running task.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ("before", lines.front());
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "before"));
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "after"));
}

TEST_F(LoggerTest, AStopWrittenWhileTheStateIsResetIsKept) {
  zuklog::Seams* seams = Seams();
  ASSERT_NE(nullptr, seams);
  ASSERT_EQ(1, Start("", "zuklogseam"));
  static std::atomic<TSK*> target{nullptr};
  target = task_;
  // Connected first: a pass of the loop before the connection would otherwise stop the task
  // before the test has its log connection.
  Connect();
  zuklog::SetSeam(seams->stateReset, [](TSK* t) {
    if (t == target.load()) {
      ZukTaskSetState(t, TSK_STATE_STOP);
      SemClear(&t->wakeupSem);
    }
  });
  // The next pass resets the state: the stop written in between ends the task by itself.
  Line("wake the loop");
  bool ended = false;
  for (int i = 0; i < 300 && !ended; ++i) {
    ended = isPosted(task_->endedSem) != 0;
    std::this_thread::sleep_for(5ms);
  }
  zuklog::SetSeam(seams->stateReset, nullptr);
  EXPECT_TRUE(ended);
  Stop();
}

TEST_F(LoggerTest, AStopEndsTheTaskWhileThreadsSendWithoutPause) {
  ASSERT_EQ(1, Start());
  Connect();
  std::atomic<bool> go{true};
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&] {
      const std::string text(100, 'x');
      while (go.load(std::memory_order_relaxed)) {
        Line(text.c_str());
        // Binary records read the published buffer's size while the task stops.
        StatusBlock s;
        ZukStatusSet(&s, 8, 0x7FFF, 0, 0, 0);
        VHPutBinLog("bin", "file", 1, &s, &me_, &hInitPH, &hLogPH, 64, text.data(), 1);
      }
    });
  }
  std::this_thread::sleep_for(50ms);
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = stopTsk(&st_, &me_, anchor(), &task_, 1000);
  const auto took = std::chrono::steady_clock::now() - t0;
  task_ = nullptr;
  go = false;
  for (auto& s : senders) s.join();
  EXPECT_EQ(1, rc);
  EXPECT_LT(took, 1000ms);
  EXPECT_EQ(0u, CTABLE->slot[CVT_SLOT_LOG_BUFFER]);
  const LogFileImage f = ReadLogFile(logFile_);
  EXPECT_TRUE(f.sound);
  EXPECT_TRUE(f.trailer);
  EXPECT_GT(f.records.size(), 0u);
}

}  // namespace
}  // namespace ltest
