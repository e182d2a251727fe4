// Controller messages: the exchange of a task with a test controller task on "lcl/CNTL"
// found through the configuration anchor's service definitions, with the events it records
// on the log connection; the one-way administrative notification; and service-info entries
// added to a configuration record.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log_task_fixture.h"
#include "zuk_cfga.h"
#include "zuk_config.h"
#include "zuk_controller.h"
#include "zuk_msgapi.h"
#include "zuk_storage.h"
#include "zuk_transport.h"
#include "zuk_xlate.h"

namespace {

using ztest::RecordView;

// What the test controller saw and how it answers.
struct Controller {
  std::atomic<bool> answer{true};
  std::mutex lock;
  std::vector<std::string> requests;  // part 2 of each request, back in ASCII
  std::vector<uint32_t> classes;
  uint32_t origin[4] = {};
};

// The controller task: listens on "lcl/" plus its service name and answers each request on
// its session with "ANSWER TO " and the request's first word.
void ControllerTask(void* argument) {
  TSK* self = static_cast<TSK*>(argument);
  VHMainLineInit(self, "ControllerTask");
  {
    auto* c = reinterpret_cast<Controller*>(self->userParm);
    const std::string address = std::string("lcl/") + self->serviceName;
    StatusBlock st;
    uint64_t service = 0, options = 0, sessions = 8;
    if (VCReg(&st, &service, address.c_str(), &options, &sessions, "CTABLE")) {
      ZukTaskSetState(self, TSK_STATE_ACTIVE);
      SemClear(&self->startedSem);
      std::vector<uint8_t> buffer(64 * 1024);
      while (ZukTaskState(self) <= TSK_STATE_QUIESCE) {
        uint64_t session = 0, length = buffer.size(), received = 0, kind = 0;
        const uint32_t waitMs = 20;
        if (!VCGetAny(&st, &service, &session, &length, buffer.data(), &received, &kind,
                      &waitMs, 0)) {
          TimeWait(5);
          continue;
        }
        if (kind == ZUK_EV_CONNECT) {
          uint64_t accepted = 0;
          VCAccept(&st, &service, &session, &accepted);
        } else if (kind == ZUK_EV_CLOSED) {
          VCClose(&st, &service, &session);
        } else if (kind == ZUK_EV_DATA && VMDecode(&st, buffer.data(), VMK_MSG1) &&
                   VMCheckHeader(&st, buffer.data(), received)) {
          MSG1 h;
          std::memcpy(&h, buffer.data(), sizeof h);
          std::string text(reinterpret_cast<char*>(buffer.data()) + h.ulPart2Offset,
                           h.ulPart2Length);
          A1xNtoH(text.data(), text.data(), static_cast<uint32_t>(text.size()));
          {
            std::lock_guard<std::mutex> g(c->lock);
            c->requests.push_back(text);
            c->classes.push_back(h.ulMessageClass);
            std::memcpy(c->origin, h.ulOrigin, sizeof c->origin);
          }
          if (c->answer) {
            std::string reply = "ANSWER TO " + text.substr(0, text.find_first_of(" \0", 0, 2));
            A1xHtoN(reply.data(), reply.data(), static_cast<uint32_t>(reply.size()));
            uint64_t p2 = reply.size(), p1 = 0;
            VMPut(&st, &service, &session, &p2, reply.data(), &p1, nullptr, "", "CNTL", 0, 0,
                  0, 0, 0, 0);
          }
        }
      }
      VCDeReg(&st, &service);
    }
  }
  SemClear(&self->endedSem);
  DetachSelf(self);
}

class ControllerMessages : public ztest::LogTaskTest {
 protected:
  void SetUp() override {
    ztest::LogTaskTest::SetUp();
    // The anchor's service definitions, as a server program fills them: another service
    // first, then the controller (class 0).
    anchor_.assign(sizeof(CFGA), 0);
    cfga()->size = sizeof(CFGA);
    std::memcpy(cfga()->eye, "CFGA", 4);
    AAInitElement(&cfga()->serviceDefinitions);
    other_.classNumber = 2;
    std::strcpy(other_.serviceName, "OTHER");
    controllerDef_.classNumber = ZUK_CONTROLLER_CLASS;
    std::strcpy(controllerDef_.serviceName, "CNTL");
    CTABLE->slot[CVT_SLOT_CONFIG_ANCHOR] = reinterpret_cast<uint64_t>(cfga());
  }
  void TearDown() override {
    if (controller_ != nullptr) {
      EXPECT_EQ(1, stopTsk(&st_, &me_, anchor(), &controller_, 10000));
    }
    CTABLE->slot[CVT_SLOT_CONFIG_ANCHOR] = 0;
    ztest::LogTaskTest::TearDown();
  }
  CFGA* cfga() { return reinterpret_cast<CFGA*>(anchor_.data()); }
  void DefineServices() {
    AAEnQueue(&cfga()->serviceDefinitions, &other_);
    AAEnQueue(&cfga()->serviceDefinitions, &controllerDef_);
  }
  void StartController() {
    std::memcpy(controllerSie_.eye, "SIE", 4);
    std::strcpy(controllerSie_.taskName, "cntl");
    std::strcpy(controllerSie_.serviceName, "CNTL");
    controllerSie_.sessionCount = 8;
    const uint64_t entry = reinterpret_cast<uint64_t>(&ControllerTask);
    ASSERT_EQ(1, startTsk(&st_, &me_, anchor(), &controller_, &entry, 100,
                          reinterpret_cast<uint64_t>(&c_), &controllerSie_, "lcl/CNTL", 0));
  }
  // The calling task: an element of this thread whose service records at the trace level.
  TSK* Caller(uint32_t traceLevel, uint32_t waitMs = 10000) {
    callerDef_.traceLevel = traceLevel;
    callerDef_.waitTimeMs = waitMs;
    return OwnElement(&callerDef_);
  }

  std::vector<uint8_t> anchor_;
  ServiceDefinition other_{}, controllerDef_{}, callerDef_{};
  SIE controllerSie_{};
  TSK* controller_ = nullptr;
  Controller c_;
};

TEST_F(ControllerMessages, ExchangeWithTheControllerRecordsTheAnswer) {
  DefineServices();
  StartController();
  TSK* t = Caller(0);
  StatusBlock s;
  ASSERT_EQ(1, VHSndControllerMessage(&s, t, "STATUS of everything"));
  EXPECT_EQ(0, s.usGenRC);
  {
    std::lock_guard<std::mutex> g(c_.lock);
    ASSERT_EQ(1u, c_.requests.size());
    EXPECT_EQ(4096u, c_.requests[0].size());  // the text in a zeroed 4096-byte buffer
    EXPECT_EQ("STATUS of everything", std::string(c_.requests[0].c_str()));
    EXPECT_EQ(static_cast<uint32_t>(MC_DATA), c_.classes[0]);
    uint32_t gtid[4];
    std::memcpy(gtid, &me_, sizeof gtid);
    EXPECT_EQ(0, std::memcmp(gtid, c_.origin, sizeof gtid));  // the task's GTID as origin
  }
  // Trace level 0: the information event carries the answer, as data.
  RecordView r = OneRecord();
  EXPECT_EQ("EVTM", r.eye());
  EXPECT_EQ(3u, r.At<uint16_t>(24));
  EXPECT_EQ(0xA001u, r.At<uint16_t>(26));
  EXPECT_EQ(0x7FFFu, r.At<uint32_t>(28));
  EXPECT_EQ(142u, r.At<uint32_t>(40));
  EXPECT_EQ("aavcsvc", r.Field(44, 64));
  EXPECT_EQ("VHSndControllerMessage", r.Field(108, 64));
  EXPECT_EQ("ANSWER TO STATUS", r.data());

  // A second exchange records its event again; above trace level 3 there is none.
  ASSERT_EQ(1, VHSndControllerMessage(&s, t, "PING"));
  EXPECT_EQ("ANSWER TO PING", OneRecord().data());
  t = Caller(4);
  ASSERT_EQ(1, VHSndControllerMessage(&s, t, "QUIET"));
  ExpectNothingSent();
}

TEST_F(ControllerMessages, AFailedExchangeRecordsItsFailure) {
  // The controller is defined but does not run: the exchange fails with a severity, which the
  // service's trace level records as a text event, then the information event follows.
  DefineServices();
  TSK* t = Caller(0);
  StatusBlock s;
  EXPECT_EQ(0, VHSndControllerMessage(&s, t, "%s%n outside text"));
  EXPECT_EQ(ZUK_RC_SEVERE, s.usGenRC);
  EXPECT_EQ(0x8801u, s.usFlags);
  std::vector<RecordView> r = Records(2);
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ("LOGM", r[0].eye());  // the failure as a text event without text
  EXPECT_EQ(140u, r[0].At<uint32_t>(40));
  EXPECT_EQ(s.SpcRC, r[0].At<uint32_t>(28));
  EXPECT_EQ(0u, r[0].dataLength());
  EXPECT_EQ("EVTM", r[1].eye());  // the buffer as it stands, never read as a format
  EXPECT_EQ("%s%n outside text", r[1].data());
}

TEST_F(ControllerMessages, AnUnansweredExchangeEndsWithinTheServicesWait) {
  DefineServices();
  StartController();
  c_.answer = false;
  TSK* t = Caller(3, 300);
  StatusBlock s;
  EXPECT_EQ(0, VHSndControllerMessage(&s, t, "HELLO"));
  EXPECT_EQ(1u, s.ulData[1]);  // nothing came within the wait
  RecordView r = OneRecord();
  EXPECT_EQ("EVTM", r.eye());
  EXPECT_EQ("HELLO", r.data());
}

TEST_F(ControllerMessages, WithoutAControllerNothingIsSent) {
  TSK* t = Caller(0);
  StatusBlock s;
  EXPECT_EQ(0, VHSndControllerMessage(&s, t, "nobody"));  // empty list
  AAEnQueue(&cfga()->serviceDefinitions, &other_);
  EXPECT_EQ(0, VHSndControllerMessage(&s, t, "nobody"));  // no class-0 definition
  CTABLE->slot[CVT_SLOT_CONFIG_ANCHOR] = 0;
  EXPECT_EQ(0, VHSndControllerMessage(&s, t, "nobody"));  // no anchor
  ExpectNothingSent();
}

TEST_F(ControllerMessages, AdministrativeNotification) {
  uint64_t admin = 0, options = 0, sessions = 2;
  ASSERT_EQ(1, VCReg(&st_, &admin, "lcl/ADMIN", &options, &sessions, "CTABLE"));
  TSK* t = Caller(8);
  StatusBlock s;
  const char data[] = {'\x01', '\x02', 'a', 'b'};
  EXPECT_EQ(1, VHSndCSMessage(&s, 0, "lcl/ADMIN", t, data, sizeof data));
  EXPECT_EQ(0, s.usGenRC);
  ztest::LogTaskSink got;
  for (int i = 0; i < 500 && got.Messages().empty(); ++i) {
    std::vector<uint8_t> buffer(4096);
    uint64_t session = 0, length = buffer.size(), received = 0, kind = 0;
    const uint32_t waitMs = 20;
    ASSERT_EQ(1, VCGetAny(&st_, &admin, &session, &length, buffer.data(), &received, &kind,
                          &waitMs, 0));
    if (kind == ZUK_EV_CONNECT) {
      uint64_t accepted = 0;
      ASSERT_EQ(1, VCAccept(&st_, &admin, &session, &accepted));
    } else if (kind == ZUK_EV_DATA) {
      got.Take(session, buffer.data(), received);
    }
  }
  std::vector<ztest::ReceivedMessage> m = got.Messages();
  ASSERT_EQ(1u, m.size());
  EXPECT_EQ(static_cast<uint32_t>(MC_DATA), m[0].messageClass);
  std::string part2(m[0].part2.begin(), m[0].part2.end());
  A1xNtoH(part2.data(), part2.data(), static_cast<uint32_t>(part2.size()));
  EXPECT_EQ(std::string("ADMINMSG\0", 9), part2);
  EXPECT_EQ(std::string(data, sizeof data), std::string(m[0].part1.begin(), m[0].part1.end()));
  EXPECT_EQ("TESTSVC", std::string(m[0].secondName));
  uint32_t gtid[4];
  std::memcpy(gtid, &me_, sizeof gtid);
  EXPECT_EQ(0, std::memcmp(gtid, m[0].origin, sizeof gtid));
  ASSERT_EQ(1, VCDeReg(&st_, &admin));

  // Nobody listens: still 1, and the status tells.
  EXPECT_EQ(1, VHSndCSMessage(&s, 0, "lcl/NOADMIN", t, data, sizeof data));
  EXPECT_NE(0, s.usGenRC);
  const std::string tooLong = "lcl/" + std::string(70, 'L');
  EXPECT_EQ(1, VHSndCSMessage(&s, 0, tooLong.c_str(), t, data, sizeof data));
  EXPECT_NE(0, s.usGenRC);
}

class ServiceInfoEntries : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE")); }
  void TearDown() override {
    StatusBlock st;
    if (record_ != nullptr) ASMemFree(&st, record_);
    TVCnfg2(&st);
    VHUnLoadVectorTable(&st, &CTABLE, nullptr);
  }
  static SIE Entry(const char* service) {
    SIE e{};
    std::memcpy(e.eye, "SIE", 4);
    std::strcpy(e.taskName, "task");
    std::strcpy(e.serviceName, service);
    e.number1 = 2;
    e.sessionCount = 4;
    return e;
  }
  std::string Image() const {
    return std::string(reinterpret_cast<const char*>(record_), record_->size);
  }

  StatusBlock st_{};
  ConfigRecord* record_ = nullptr;
};

TEST_F(ServiceInfoEntries, EntriesGoIntoFreeSlotsUntilNoneIsLeft) {
  // A record built for 10 entries: its default services, then free entries up to entry 8.
  ASSERT_EQ(1, IVCnfg3(&st_, 10, &record_, nullptr));
  std::vector<uint64_t> free;
  for (uint64_t i = 0; i < record_->entryCount; ++i) {
    if (record_->entry[i].sie.number1 == ZUK_SIE_FREE) free.push_back(i);
  }
  ASSERT_GE(free.size(), 3u);
  record_->entry[free[0]].sie.number2 = 7;  // a free marker with a second number is in use
  StatusBlock untouched;
  ZukStatusSet(&untouched, 5, 6, 7, 8, 9);
  for (size_t k = 1; k < free.size(); ++k) {
    const SIE e = Entry(("S" + std::to_string(k)).c_str());
    EXPECT_EQ(1, VHAddSIE(&untouched, record_, &e));
    EXPECT_EQ(0, std::memcmp(&record_->entry[free[k]].sie, &e, sizeof e)) << k;
  }
  const SIE last = Entry("LAST");
  const std::string before = Image();
  EXPECT_EQ(0, VHAddSIE(&untouched, record_, &last));
  EXPECT_EQ(before, Image());  // full: nothing changed
  EXPECT_EQ(5, untouched.usGenRC);
  EXPECT_EQ(7u, untouched.SpcRC);

  record_->entry[free[1]].sie.number1 = ZUK_SIE_FREE;
  const uint64_t count = record_->entryCount;
  record_->entryCount = 0;  // a record without entries
  EXPECT_EQ(0, VHAddSIE(&untouched, record_, &last));
  record_->entryCount = 1000;  // a count beyond the record's room is held to it
  EXPECT_EQ(1, VHAddSIE(&untouched, record_, &last));
  EXPECT_EQ(0, std::memcmp(&record_->entry[free[1]].sie, &last, sizeof last));
  record_->entryCount = count;
  EXPECT_EQ(0, VHAddSIE(&untouched, nullptr, &last));
  EXPECT_EQ(0, VHAddSIE(&untouched, record_, nullptr));
}

}  // namespace
