// The fixture of the log-call tests: a control table, the test log task (module zuklogrec)
// started by name as the driver starts its logger ("CLILOG" on "lcl/CLILOG"), the log
// connection opened in hInitPH and hLogPH, and the records the task received, read at their
// byte offsets. The trace words are put back after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/log_task_sink.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_task.h"

namespace ztest {

// A LOGM record as received, read field by field at its offsets.
class RecordView {
 public:
  explicit RecordView(std::vector<uint8_t> bytes) : b_(std::move(bytes)) {}
  size_t size() const { return b_.size(); }
  template <typename T>
  T At(size_t offset) const {
    T v{};
    if (offset + sizeof v <= b_.size()) std::memcpy(&v, b_.data() + offset, sizeof v);
    return v;
  }
  std::string Bytes(size_t offset, size_t n) const {
    if (offset + n > b_.size()) return std::string();
    return std::string(reinterpret_cast<const char*>(b_.data()) + offset, n);
  }
  // A text field up to its first NUL, or its whole width.
  std::string Field(size_t offset, size_t width) const {
    std::string s = Bytes(offset, width);
    return s.substr(0, s.find('\0'));
  }
  std::string eye() const { return Bytes(0, 4); }
  uint32_t dataLength() const { return At<uint32_t>(248); }
  std::string data() const { return Bytes(ZUK_LOGM_HEADER, dataLength()); }

 private:
  std::vector<uint8_t> b_;
};

class LogTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLevel_ = usTraceLevel;
    savedFilter_ = usTraceFilter;
    ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
    VHCurrentGTID(&st_, &me_);
    StartLogTask();
  }
  void TearDown() override {
    VHCloseLog(&hInitPH, &hLogPH);
    if (task_ != nullptr) {
      EXPECT_EQ(1, stopTsk(&st_, &me_, anchor(), &task_, 10000));
    }
    CTABLE->slot[CVT_SLOT_LOG_BUFFER] = 0;
    VHUnLoadVectorTable(&st_, &CTABLE, nullptr);
    usTraceLevel = savedLevel_;
    usTraceFilter = savedFilter_;
    EXPECT_EQ(0, sink_.broken());
  }

  TSA** anchor() { return reinterpret_cast<TSA**>(&CTABLE->slot[CVT_SLOT_TASK_ANCHOR]); }

  // Starts the test log task as the driver starts its logger and opens the log connection;
  // the open message is taken off the sink.
  void StartLogTask() {
    std::memcpy(sie_.eye, "SIE", 4);
    std::strcpy(sie_.taskName, "zuklog");
    std::strcpy(sie_.serviceName, "CLILOG");
    sie_.number1 = sie_.number2 = sie_.number3 = 1;
    sie_.sessionCount = 128;
    static const char kModule[] = "zuklogrec";
    const uint64_t word = reinterpret_cast<uint64_t>(kModule);
    ASSERT_EQ(1, startTsk(&st_, &me_, anchor(), &task_, &word, 100,
                          reinterpret_cast<uint64_t>(&sink_), &sie_, "lcl/CLILOG", 0))
        << std::hex << st_.SpcRC;
    uint64_t size = 0x10000;
    ASSERT_EQ(1, VHOpenLog("lcl/CLILOG", &size, &hInitPH, &hLogPH));
    ASSERT_NE(0u, hInitPH);
    std::vector<ReceivedMessage> open = sink_.WaitFor(1);
    ASSERT_EQ(1u, open.size());
    EXPECT_EQ(static_cast<uint32_t>(MC_OPEN), open[0].messageClass);
    EXPECT_TRUE(open[0].part2.empty());
    sink_.Clear();
  }

  // The records of the first n data messages (waiting for them); fewer when fewer came.
  std::vector<RecordView> Records(size_t n) {
    std::vector<RecordView> out;
    for (ReceivedMessage& m : sink_.WaitFor(n)) {
      if (m.messageClass == MC_DATA) out.emplace_back(m.part2);
    }
    return out;
  }
  // The one record that a call sent.
  RecordView OneRecord() {
    std::vector<RecordView> r = Records(1);
    EXPECT_EQ(1u, r.size());
    RecordView v = r.empty() ? RecordView(std::vector<uint8_t>()) : r[0];
    sink_.Clear();
    return v;
  }
  // Nothing arrived: a marker line is sent behind the calls and must be the first record.
  void ExpectNothingSent() {
    StatusBlock s;
    ZukStatusSet(&s, ZUK_RC_ERROR, 0x7FFF, 0, 0, 0);
    VHPutLog("marker", "marker", 1, &s, &me_, &hInitPH, &hLogPH, 0, "marker");
    RecordView v = OneRecord();
    EXPECT_EQ("marker", v.data());
  }

  // A task element of this thread, not on the anchor's queue (the caller's own element).
  TSK* OwnElement(ServiceDefinition* def = nullptr) {
    element_.assign(ZUK_TSK_SIZE(0), 0);
    TSK* t = reinterpret_cast<TSK*>(element_.data());
    std::memcpy(t->eye, "TSK", 4);
    t->gtid = me_;
    t->serviceDef = def;
    std::strcpy(t->serviceName, "TESTSVC");
    return t;
  }

  // A "LOG " block in slot 5 with the log buffer size at byte 48.
  void SetLogBufferSize(uint64_t size) {
    std::memset(logBlock_, 0, sizeof logBlock_);
    std::memcpy(logBlock_, "LOG ", 4);
    std::memcpy(logBlock_ + ZUK_LOG_BLOCK_BUFFER_SIZE, &size, sizeof size);
    CTABLE->slot[CVT_SLOT_LOG_BUFFER] = reinterpret_cast<uint64_t>(logBlock_);
  }

  StatusBlock st_{};
  GTID me_{};
  SIE sie_{};
  TSK* task_ = nullptr;
  LogTaskSink sink_;
  std::vector<uint8_t> element_;
  alignas(8) uint8_t logBlock_[64] = {};
  uint16_t savedLevel_ = 20;
  uint16_t savedFilter_ = 0x7FFF;
};

}  // namespace ztest
