// The log calls without a log task: text lines and events in the long form on standard error
// with the time in UTC (also before the process has a control table), binary records dropped
// without a line, and outside text written as it stands, never read as a format.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_tsk.h"

namespace {

class LogFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
    VHCurrentGTID(&st_, &me_);
    ASSERT_EQ(0u, hInitPH);
    ZukStatusSet(&s_, 8, 0x7FFF, 0x00661234u, 0, 0);
  }
  void TearDown() override { VHUnLoadVectorTable(&st_, &CTABLE, nullptr); }

  std::string LongForm(const std::string& function, int line, const std::string& file,
                       const std::string& data) {
    return "^\\d{4}-\\d\\d-\\d\\d-\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d{6} RC\\(8\\),SpcRC\\(00661234\\),"
           "Node\\(" + std::to_string(static_cast<int>(me_.node)) + "\\),Task\\(" +
           std::to_string(static_cast<long>(me_.task)) + "\\)\n   func " + function +
           ", line " + std::to_string(line) + " in " + file + "\n" + data + "\n$";
  }

  StatusBlock st_{}, s_{};
  GTID me_{};
};

TEST_F(LogFallback, TextLinesGoToStandardErrorInTheLongForm) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, VHPutLog("Fn", "member", 12, &s_, &me_, &hInitPH, &hLogPH, 64, "line %d", 1));
  EXPECT_TRUE(std::regex_match(testing::internal::GetCapturedStderr(),
                               std::regex(LongForm("Fn", 12, "member", "line 1"))));
}

TEST_F(LogFallback, OutsideTextIsWrittenAsItStands) {
  const std::string outside = "%s%n%s 100%";  // text from outside, such as SQL text
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, VHPutLog("Fn", "member", 12, &s_, &me_, &hInitPH, &hLogPH, 0, outside.c_str(), 0));
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, out.find("\n%s%n%s 100%\n")) << out;
}

TEST_F(LogFallback, EventsGoToStandardErrorInTheLongForm) {
  std::vector<uint8_t> element(ZUK_TSK_SIZE(0), 0);
  TSK* t = reinterpret_cast<TSK*>(element.data());
  t->gtid = me_;
  s_.usFlags = 0x8801;
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, VHSysEvent(&s_, t, "Ev", "evmember", 5, nullptr, nullptr, "event %s", "text"));
  EXPECT_TRUE(std::regex_match(testing::internal::GetCapturedStderr(),
                               std::regex(LongForm("Ev", 5, "evmember", "event text"))));
  // A parameter event shows its first text; the sender's 0 is the result.
  s_.usFlags = 0x8000;
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, VHSysEvent(&s_, t, "Ev", "evmember", 6, nullptr, nullptr, "%s %d", "first", 2));
  EXPECT_TRUE(std::regex_match(testing::internal::GetCapturedStderr(),
                               std::regex(LongForm("Ev", 6, "evmember", "first"))));
}

TEST_F(LogFallback, BinaryRecordsAreDroppedWithoutALine) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, VHPutBinLog("Fn", "member", 12, &s_, &me_, &hInitPH, &hLogPH, 5, "bytes", 1));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST_F(LogFallback, WithoutAControlTableLinesStillReachStandardError) {
  // Early in a process, before its control table: no message is needed for standard error.
  VHUnLoadVectorTable(&st_, &CTABLE, nullptr);
  ASSERT_EQ(nullptr, CTABLE);
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, VHPutLog("Fn", "member", 3, &s_, &me_, &hInitPH, &hLogPH, 0, "early line"));
  EXPECT_EQ(1, VHPutBinLog("Fn", "member", 3, &s_, &me_, &hInitPH, &hLogPH, 5, "bytes", 1));
  EXPECT_TRUE(std::regex_match(testing::internal::GetCapturedStderr(),
                               std::regex(LongForm("Fn", 3, "member", "early line"))));
  ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
}

}  // namespace
