// The records of the log calls as the log task receives them over the log connection: the
// 252-byte header at its offsets, the data of text lines (copied or formatted, cut to the
// given length), binary records and their cap, the three routes of events with their
// parameter texts, calls that send nothing, and the open and close of the connection.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log_task_fixture.h"
#include "zuk_message.h"
#include "zuk_time.h"

namespace {

using ztest::RecordView;

uint64_t ClockValue(const std::string& bytes) {
  uint64_t v = 0;
  for (unsigned char c : bytes) v = (v << 8) | c;
  return v;
}

uint64_t Now() {
  uint8_t clock[8];
  VHGSTime(clock);
  return ClockValue(std::string(reinterpret_cast<char*>(clock), 8));
}

class LogRecords : public ztest::LogTaskTest {
 protected:
  RecordView PutLog(uint32_t length, const char* text, uint16_t severity = 8) {
    StatusBlock s;
    ZukStatusSet(&s, severity, 0x7FFF, 0x00661234u, 11, 22);
    EXPECT_EQ(1, VHPutLog("Fn", "member", 7, &s, &me_, &hInitPH, &hLogPH, length, "%s", text));
    return OneRecord();
  }
};

TEST_F(LogRecords, TextRecordHeaderLiesAtItsOffsets) {
  StatusBlock s;
  ZukStatusSet(&s, 8, 0x4001, 0x00661234u, 0x11111111u, 0x22222222u);
  const uint64_t before = Now();
  ASSERT_EQ(1, VHPutLog("SomeFunction", "aamember", 321, &s, &me_, &hInitPH, &hLogPH, 0,
                        "a text line"));
  const uint64_t after = Now();
  RecordView r = OneRecord();
  EXPECT_EQ(std::string(4, '\0'), r.eye());
  EXPECT_EQ(0u, r.At<uint32_t>(4));
  EXPECT_EQ(me_.node, r.At<uint64_t>(8));
  EXPECT_EQ(me_.task, r.At<uint64_t>(16));
  EXPECT_EQ(8u, r.At<uint16_t>(24));
  EXPECT_EQ(0x4001u, r.At<uint16_t>(26));
  EXPECT_EQ(0x00661234u, r.At<uint32_t>(28));
  EXPECT_EQ(0x11111111u, r.At<uint32_t>(32));
  EXPECT_EQ(0x22222222u, r.At<uint32_t>(36));
  EXPECT_EQ(321u, r.At<uint32_t>(40));
  EXPECT_EQ("aamember", r.Field(44, 64));
  EXPECT_EQ("SomeFunction", r.Field(108, 64));
  EXPECT_EQ("use tSysClock", r.Field(172, 28));
  const uint64_t clock = ClockValue(r.Bytes(200, 8));  // big-endian
  EXPECT_LE(before, clock);
  EXPECT_GE(after, clock);
  EXPECT_EQ(std::string(8 + 12 + 4 + 8 + 4, '\0'), r.Bytes(208, 36));  // reserved to count
  EXPECT_EQ(0u, r.At<uint32_t>(244));                                 // text
  EXPECT_EQ(11u, r.dataLength());
  EXPECT_EQ("a text line", r.data());
  EXPECT_EQ(11u + 772u, r.size());                        // text length + 772
  EXPECT_EQ(std::string(772 - 252, '\0'), r.Bytes(252 + 11, 772 - 252));  // zeroed behind
  EXPECT_EQ(8, s.usGenRC);  // the caller's status as it was
  EXPECT_EQ(0x00661234u, s.SpcRC);
}

TEST_F(LogRecords, TextIsCopiedOrFormattedAndCutToTheLength) {
  struct Case {
    uint32_t length;
    const char* text;
    std::string data;
    uint64_t recordSize;
  } cases[] = {
      {0, "50% done %s %n", "50% done %s %n", 14 + 772},  // length 0: copied unchanged
      {3, "%d%s", "123", 3 + 772},                           // formats to 123abc, cut to 3
      {100, "%d%s", "123abc", 100 + 772},
      {0, nullptr, "", 772},
  };
  for (const Case& c : cases) {
    StatusBlock s;
    ZukStatusSet(&s, 8, 0x7FFF, 0, 0, 0);
    EXPECT_EQ(1, VHPutLog("f", "m", 1, &s, &me_, &hInitPH, &hLogPH, c.length, c.text, 123, "abc"));
    RecordView r = OneRecord();
    EXPECT_EQ(c.data, r.data()) << c.length;
    EXPECT_EQ(c.data.size(), r.dataLength()) << c.length;
    EXPECT_EQ(c.recordSize, r.size()) << c.length;
  }
}

TEST_F(LogRecords, FormattingStaysInsideTheDataArea) {
  // A format that yields far more than the length gives: the data area (length + 520) holds
  // what fits and the data length is the given length.
  const std::string big(5000, 'x');
  RecordView r = PutLog(10, big.c_str());
  EXPECT_EQ(10u, r.dataLength());
  EXPECT_EQ(big.substr(0, 10), r.data());
  EXPECT_EQ(10u + 772u, r.size());
}

TEST_F(LogRecords, NoMessageStorageGivesTheShortForm) {
  // A length whose record cannot be allocated: the short form with the text unformatted.
  StatusBlock s;
  ZukStatusSet(&s, 8, 0x7FFF, 0x00661234u, 0, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, VHPutLog("Fn", "member", 12, &s, &me_, &hInitPH, &hLogPH, 0xFFFFFFFFu,
                        "%s unformatted", "x"));
  EXPECT_EQ("RC(8), SpcRC(00661234), Node(" + std::to_string(static_cast<int>(me_.node)) +
                "), Task(" + std::to_string(static_cast<long>(me_.task)) +
                ")\n   func Fn, line 12 in member\n%s unformatted\n",
            testing::internal::GetCapturedStderr());
  ExpectNothingSent();
}

TEST_F(LogRecords, LongNamesFillTheirFieldsWithoutTerminator) {
  const std::string name(80, 'n');
  StatusBlock s;
  ZukStatusSet(&s, 8, 0x7FFF, 0, 0, 0);
  ASSERT_EQ(1, VHPutLog(name.c_str(), name.c_str(), 1, &s, &me_, &hInitPH, &hLogPH, 0, "t"));
  RecordView r = OneRecord();
  EXPECT_EQ(std::string(64, 'n'), r.Bytes(44, 64));
  EXPECT_EQ(std::string(64, 'n'), r.Bytes(108, 64));
  EXPECT_EQ("use tSysClock", r.Field(172, 28));  // the next field is intact
}

TEST_F(LogRecords, BinaryRecordsAreCappedByTheLogBuffer) {
  const std::string bytes(2000, '\x5A');
  struct Case {
    uint64_t bufferSize;  // 0: no "LOG " block in slot 5
    uint16_t flags;
    uint32_t length;
    uint32_t sent;
  } cases[] = {
      {0, 0x7FFF, 1000, 256},       {65536, 0xC000, 1000, 1000}, {65536, 0x8000, 1000, 1000},
      {65536, 0x8000, 2000, 1024}, {65536, 0xC000, 2000, 2000}, {0, 0xC000, 2000, 256},
  };
  for (const Case& c : cases) {
    if (c.bufferSize != 0)
      SetLogBufferSize(c.bufferSize);
    else
      CTABLE->slot[CVT_SLOT_LOG_BUFFER] = 0;
    StatusBlock s;
    ZukStatusSet(&s, 8, c.flags, 0, 0, 0);
    EXPECT_EQ(1, VHPutBinLog("f", "m", 1, &s, &me_, &hInitPH, &hLogPH, c.length, bytes.data(), 0));
    RecordView r = OneRecord();
    EXPECT_EQ(c.sent, r.dataLength()) << c.bufferSize << " " << c.flags << " " << c.length;
    EXPECT_EQ(bytes.substr(0, c.sent), r.data());
    EXPECT_EQ(c.sent + 516u, r.size());
    EXPECT_EQ(1u, r.At<uint32_t>(244));  // form 0 becomes 1
    EXPECT_EQ(std::string(4, '\0'), r.eye());
  }
  StatusBlock s;
  ZukStatusSet(&s, 8, 0x7FFF, 0, 0, 0);
  ASSERT_EQ(1, VHPutBinLog("f", "m", 1, &s, &me_, &hInitPH, &hLogPH, 4, "\xC1\xC2\xC3\xC4", 2));
  EXPECT_EQ(2u, OneRecord().At<uint32_t>(244));  // the caller's form
}

TEST_F(LogRecords, ParameterEventCarriesItsTextsAndCount) {
  TSK* t = OwnElement();
  uint32_t option1 = 0xAABBCCDDu;
  uint64_t option2 = 0x1122334455667788ull;
  SENDOPTS opts{{'S', 'E', 'N', 'D', 'O', 'P', 'T', 'S'}, &option1, &option2};
  StatusBlock s;
  ZukStatusSet(&s, 8, 0x8000, 0x00661234u, 0, 0);
  ASSERT_EQ(1, VHSysEvent(&s, t, "Fn", "member", 9, "EVENTID12345678", &opts, "%s and %d", "abc", 5));
  RecordView r = OneRecord();
  EXPECT_EQ("EVTM", r.eye());
  EXPECT_EQ(std::string("abc\0" "5\0", 6), r.data());
  EXPECT_EQ(6u, r.dataLength());
  EXPECT_EQ(2u, r.At<uint32_t>(240));
  EXPECT_EQ(1u, r.At<uint32_t>(244));
  EXPECT_EQ("EVENTID12345", r.Bytes(216, 12));  // 12 characters, no terminator
  EXPECT_EQ(option1, r.At<uint32_t>(228));
  EXPECT_EQ(option2, r.At<uint64_t>(232));
  EXPECT_EQ(6u + 256u, r.size());
  EXPECT_EQ(0x00661234u, t->lastSpcRC);

  // Without a block the options stay zero; a block with another eye-catcher is no block.
  SENDOPTS other{{'O', 'T', 'H', 'E', 'R', ' ', ' ', ' '}, &option1, &option2};
  ASSERT_EQ(1, VHSysEvent(&s, t, "Fn", "member", 9, nullptr, &other, "%s", "x"));
  r = OneRecord();
  EXPECT_EQ(0u, r.At<uint32_t>(228));
  EXPECT_EQ(0u, r.At<uint64_t>(232));
  EXPECT_EQ(std::string(12, '\0'), r.Bytes(216, 12));
}

TEST_F(LogRecords, EventParameterTextsByConversion) {
  TSK* t = OwnElement();
  auto event = [&](auto... args) {
    StatusBlock s;
    ZukStatusSet(&s, 8, 0x8000, 0, 0, 0);
    EXPECT_EQ(1, VHSysEvent(&s, t, "f", "m", 1, nullptr, nullptr, args...));
    return OneRecord();
  };
  struct Expect {
    std::string data;
    uint32_t count;
  };
  auto check = [](const RecordView& r, const Expect& e) {
    EXPECT_EQ(e.data, r.data());
    EXPECT_EQ(e.count, r.At<uint32_t>(240));
  };
  check(event("%X|%x|%08x|%-4x|", 0xABCu, 0xABCu, 0x2Au, 0x2Au),
        {std::string("ABC\0abc\0" "0000002a\0" "2a  \0", 22), 4});
  check(event("%c%d%i%u", 'q', -7, 8, 4000000000u), {std::string("q\0-7\0" "8\0" "4000000000\0", 18), 4});
  check(event("%.2f %s", 1.5, "whole string"), {std::string("1.500000\0whole string\0", 22), 2});
  // %% and %n give no text; both count. The pointer of %n is passed over, not read.
  int n = 0;
  check(event("100%% %n%s", &n, "z"), {std::string("z\0", 2), 3});
  // A 64-bit argument under l, and a width taken from the arguments, keep the rest in step.
  check(event("%ld %*d %s", 1234567890123L, 5, 42, "after"),
        {std::string("1234567890123\0" "42\0after\0", 23), 3});
  // Floating conversions other than f take their argument too.
  check(event("%e %s", 2.0, "next"), {std::string("2.000000e+00\0next\0", 18), 2});
  // A letter that is no conversion ends the conversion without text or argument.
  check(event("%y %s", "only"), {std::string("only\0", 5), 1});
  // A conversion of 32 characters still counts, but x then formats by "%x".
  const std::string longSpec = "%" + std::string(30, '0') + "x %s";
  check(event(longSpec.c_str(), 0x10u, "s"), {std::string("10\0s\0", 5), 2});
}

TEST_F(LogRecords, EventsThatDoNotFitOrCannotBeCountedAreDropped) {
  TSK* t = OwnElement();
  StatusBlock s;
  ZukStatusSet(&s, 8, 0x8000, 0, 0, 0);
  const std::string big(1100, 'b');
  EXPECT_EQ(0, VHSysEvent(&s, t, "f", "m", 1, nullptr, nullptr, "%s %s", big.c_str(), "x"));
  const std::string longSpec = "%" + std::string(40, '1') + "d";
  EXPECT_EQ(0, VHSysEvent(&s, t, "f", "m", 1, nullptr, nullptr, longSpec.c_str(), 1));
  ExpectNothingSent();
}

TEST_F(LogRecords, TextEventIsALogmRecordOfTheFormattedText) {
  ServiceDefinition def{};
  def.traceLevel = 4;
  TSK* t = OwnElement(&def);
  StatusBlock s;
  ZukStatusSet(&s, 4, 0x8801, 0x00665555u, 0, 0);
  ASSERT_EQ(1, VHSysEvent(&s, t, "Fn", "member", 3, "ID", nullptr, "value %d of %s %%", 7, "x"));
  RecordView r = OneRecord();
  EXPECT_EQ("LOGM", r.eye());
  EXPECT_EQ("value 7 of x %", r.data());
  EXPECT_EQ(3u, r.At<uint32_t>(240));  // %d, %s and %%
  EXPECT_EQ(0u, r.At<uint32_t>(244));
  EXPECT_EQ("ID", r.Field(216, 12));
  EXPECT_EQ(r.dataLength() + 256u, r.size());

  ASSERT_EQ(1, VHSysEvent(&s, t, "Fn", "member", 3, nullptr, nullptr, "plain text"));
  EXPECT_EQ("plain text", OneRecord().data());

  // Below the service's minimum event severity nothing is sent.
  s.usGenRC = 3;
  EXPECT_EQ(1, VHSysEvent(&s, t, "Fn", "member", 3, nullptr, nullptr, "quiet"));
  ExpectNothingSent();
}

TEST_F(LogRecords, BinaryEventCarriesTheCallersBytes) {
  ServiceDefinition def{};
  def.traceLevel = 3;
  TSK* t = OwnElement(&def);
  StatusBlock s;
  ZukStatusSet(&s, 3, 0xA001, 0x7FFF, 0, 0);
  const char bytes[] = "%s%n bytes, not a format";
  ASSERT_EQ(1, VHSysEvent(&s, t, "f", "m", 1, nullptr, nullptr, bytes, 10u));
  RecordView r = OneRecord();
  EXPECT_EQ("EVTM", r.eye());
  EXPECT_EQ(std::string(bytes, 10), r.data());
  EXPECT_EQ(0u, r.At<uint32_t>(240));
  EXPECT_EQ(1u, r.At<uint32_t>(244));

  usTraceFilter = 0x4000;  // shares no bit with the event's flags
  s.usFlags = 0x2001;
  EXPECT_EQ(0, VHSysEvent(&s, t, "f", "m", 1, nullptr, nullptr, bytes, 10u));
  usTraceFilter = 0x7FFF;
  s.usGenRC = 2;  // below the service's minimum
  EXPECT_EQ(1, VHSysEvent(&s, t, "f", "m", 1, nullptr, nullptr, bytes, 10u));
  ExpectNothingSent();
}

TEST_F(LogRecords, DataWithoutEventBitsIsNeverReadAsAFormat) {
  // 0x2000 without bits 0 and 1 takes the parameter route: the bytes in the format's place
  // are data, so nothing is counted or collected from them.
  TSK* t = OwnElement();
  StatusBlock s;
  ZukStatusSet(&s, 8, 0x6000, 0, 0, 0);
  ASSERT_EQ(1, VHSysEvent(&s, t, "f", "m", 1, nullptr, nullptr, "%s%s%s%n", 4u));
  RecordView r = OneRecord();
  EXPECT_EQ("EVTM", r.eye());
  EXPECT_EQ(0u, r.At<uint32_t>(240));
  EXPECT_EQ(0u, r.dataLength());
}

TEST_F(LogRecords, CallsThatSendNothing) {
  StatusBlock s;
  ZukStatusSet(&s, 8, 0x7FFF, 0, 0, 0);
  GTID noNode{0, me_.task};
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, VHPutLog("f", "m", 1, &s, &noNode, &hInitPH, &hLogPH, 0, "no node"));
  EXPECT_EQ(1, VHPutBinLog("f", "m", 1, &s, &noNode, &hInitPH, &hLogPH, 3, "abc", 1));
  EXPECT_EQ(1, VHPutLog("f", "m", 1, &s, &me_, &hInitPH, nullptr, 0, "no session"));
  TSK* t = OwnElement();
  t->gtid.node = 0;
  EXPECT_EQ(1, VHSysEvent(&s, t, "f", "m", 1, nullptr, nullptr, "%s", "no node"));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  ExpectNothingSent();
}

TEST_F(LogRecords, PlainTraceLinesKeepTheTasksLastReason) {
  TSK* t = OwnElement();
  StatusBlock s;
  ZukStatusSet(&s, 8, 0x8000, 0x00660001u, 0, 0);
  ASSERT_EQ(1, VHSysEvent(&s, t, "f", "m", 1, nullptr, nullptr, "%s", "a"));
  EXPECT_EQ(0x00660001u, t->lastSpcRC);
  s.SpcRC = ZUK_SPCRC_TRACE;
  ASSERT_EQ(1, VHSysEvent(&s, t, "f", "m", 1, nullptr, nullptr, "%s", "b"));
  EXPECT_EQ(0x00660001u, t->lastSpcRC);
  EXPECT_EQ(ZUK_SPCRC_TRACE, s.SpcRC);
  EXPECT_EQ(2u, Records(2).size());
}

TEST_F(LogRecords, TheGateDecidesAtTheCallSite) {
  usTraceLevel = 8;
  usTraceFilter = 0x00FF;
  EXPECT_FALSE(ZukLogGate(7, 0x0001));   // below the level
  EXPECT_TRUE(ZukLogGate(8, 0x0001));
  EXPECT_FALSE(ZukLogGate(12, 0x0100));  // no bit shared with the filter
  EXPECT_TRUE(ZukLogGate(12, 0x7FFF));   // 0x7FFF tests the level only
  StatusBlock dropped, passed;
  ZukStatusSet(&dropped, 4, 0x7FFF, 0, 0, 0);
  ZukStatusSet(&passed, 8, 0x0001, 0, 0, 0);
  ZUK_LOG(&dropped, "member", "%s", "dropped at the call site");
  ZUK_LOG(&passed, "member", "%s %d", "passed", 8);
  RecordView r = OneRecord();
  EXPECT_EQ("passed 8", r.data());
  EXPECT_EQ("member", r.Field(44, 64));
  EXPECT_EQ(4096u + 772u, r.size());
}

TEST_F(LogRecords, ClosingSendsTheCloseMessageAndClearsTheHandles) {
  EXPECT_EQ(1, VHCloseLog(&hInitPH, &hLogPH));
  EXPECT_EQ(0u, hInitPH);
  EXPECT_EQ(0u, hLogPH);
  std::vector<ztest::ReceivedMessage> m = sink_.WaitFor(1);
  ASSERT_EQ(1u, m.size());
  EXPECT_EQ(static_cast<uint32_t>(MC_CLOSE), m[0].messageClass);
  EXPECT_TRUE(m[0].part2.empty());
  EXPECT_TRUE(sink_.WaitForCloses(1));
  EXPECT_EQ(0, VHCloseLog(&hInitPH, &hLogPH));  // nothing left to close
  EXPECT_EQ(0, VHCloseLog(nullptr, &hLogPH));
  EXPECT_EQ(0, VHOpenLog("lcl/CLILOG", nullptr, nullptr, &hLogPH));
}

TEST_F(LogRecords, OpeningWithoutALogTaskLeavesNoConnection) {
  uint64_t service = 0, session = 0, size = 0x10000;
  EXPECT_EQ(0, VHOpenLog("lcl/NOLOGTASK", &size, &service, &session));
  EXPECT_EQ(0u, service);
  EXPECT_EQ(0u, session);
}

TEST_F(LogRecords, CloseAfterAFailedSendClearsBothHandles) {
  // The log task goes away: the send of the close message fails, yet the session is closed
  // and no handle names it any more, so later lines go to standard error.
  ASSERT_EQ(1, stopTsk(&st_, &me_, anchor(), &task_, 10000));
  EXPECT_EQ(0, VHCloseLog(&hInitPH, &hLogPH));
  EXPECT_EQ(0u, hInitPH);
  EXPECT_EQ(0u, hLogPH);
  StatusBlock s;
  ZukStatusSet(&s, 8, 0x7FFF, 0, 0, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, VHPutLog("f", "m", 1, &s, &me_, &hInitPH, &hLogPH, 0, "after the close"));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("after the close"));
}

TEST_F(LogRecords, ManyThreadsShareTheConnection) {
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([this, i] {
      GTID g;
      StatusBlock s;
      VHCurrentGTID(&s, &g);
      for (int k = 0; k < kLines; ++k) {
        ZukStatusSet(&s, 8, 0x7FFF, static_cast<uint32_t>(i), 0, 0);
        VHPutLog("thread", "m", static_cast<uint32_t>(k), &s, &g, &hInitPH, &hLogPH, 64,
                 "thread %d line %d", i, k);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<RecordView> records = Records(kThreads * kLines);
  ASSERT_EQ(static_cast<size_t>(kThreads * kLines), records.size());
  std::vector<int> next(kThreads, 0);
  for (const RecordView& r : records) {
    const int i = static_cast<int>(r.At<uint32_t>(28));
    ASSERT_LT(i, kThreads);
    // Each thread's lines arrive whole and in its order.
    EXPECT_EQ("thread " + std::to_string(i) + " line " + std::to_string(next[i]), r.data());
    ++next[i];
  }
}

TEST_F(LogRecords, CloseWhileThreadsLogIsSafe) {
  std::vector<std::thread> threads;
  std::atomic<bool> go{true};
  testing::internal::CaptureStderr();
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      GTID g;
      StatusBlock s;
      VHCurrentGTID(&s, &g);
      while (go) {
        ZukStatusSet(&s, 8, 0x7FFF, 0, 0, 0);
        VHPutLog("racer", "m", 1, &s, &g, &hInitPH, &hLogPH, 0, "racing line");
      }
    });
  }
  TimeWait(50);
  EXPECT_EQ(1, VHCloseLog(&hInitPH, &hLogPH));
  TimeWait(20);
  go = false;
  for (std::thread& t : threads) t.join();
  // Lines after the close went to standard error in the long form.
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("racing line"));
  for (const ztest::ReceivedMessage& m : sink_.Messages()) {
    if (m.messageClass == MC_DATA) {
      EXPECT_EQ("racing line", RecordView(m.part2).data());
    }
  }
}

}  // namespace
