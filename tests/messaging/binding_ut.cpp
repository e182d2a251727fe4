// Binding of services to transport modules: the protocol code of an address and the module
// of each code, the local module bound by name for "lcl/" addresses, the line ZUKSKA writes,
// modules that cannot be loaded or lack an entry, and a service task stopped with its entry.
#include <atomic>

#include "transport_support.h"
#include "zuk_task.h"

namespace {

using ztest::TransportTest;

struct ProtocolCase {
  const char* address;
  uint64_t code;
  const char* module;
};

TEST(ProtocolTable, AddressesGiveTheirCodeAndModule) {
  const ProtocolCase cases[] = {
      {"lcl/CLILOG", 80, "ZUKLCL"},    {"TCP/myhost/5001", 64, "ZUKSKT"},
      {"tcp/myhost/5001", 64, "ZUKSKT"}, {"TCPOC/h/1", 68, "ZUKSKTOC"},
      {"TCPoc/h/1", 64, "ZUKSKT"},     {"SKT/h/1", 69, "ZUKSKA"},
      {"skt/h/1", 64, "ZUKSKT"},       {"sKT/h/1", 69, "ZUKSKA"},
      {"SLS/x", 160, "ZUKSLS"},        {"SNA/x", 64, "ZUKSKT"},
      {"KRUS/x", 0, "ZUKKRUS"},        {"DSQ/x/y", 105, "ZUKDSQ"},
      {"OVK/x/y", 96, "ZUKOVK"},       {"PIPE/x", 144, "ZUKLCL"},
      {"UNIX/x", 65, "ZUKLCL"},        {"HVL/x", 128, "ZUKHVL"},
      {"BWT/x", 176, "ZUKBWT"},        {"BOX/x", 80, "ZUKLCL"},
      {"XM1/A/B", 112, "ZUKXM"},       {"XM6/A/B", 192, "ZUKXM64"},
      {"Zebra", 80, "ZUKLCL"},         {"", 80, "ZUKLCL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(c.code, ZukProtocolCode(c.address));
    EXPECT_STREQ(c.module, ZukTransportModuleName(ZukProtocolCode(c.address)));
  }
  EXPECT_STREQ("ZUKKRUS", ZukTransportModuleName(16));
}

TEST_F(TransportTest, LocalAddressesBindTheLocalModuleByName) {
  uint64_t svc = reg("lcl/CLILOG", 0, 2);
  ASSERT_NE(0u, svc) << std::hex << st_.SpcRC;
  SRV* srv = ztest::entryOf(svc);
  EXPECT_EQ(80u, srv->ulProtocol);
  EXPECT_NE(0u, srv->ulModule);
  void* init = nullptr;
  ASSERT_EQ(1, fpMapEntryPoint(srv->ulModule, 0, "TCInit", &init));
  EXPECT_EQ(init, reinterpret_cast<void*>(srv->vector.TCInit));
  const TcEntry* v = &srv->vector.TCInit;
  for (int i = 0; i < 11; ++i) EXPECT_NE(nullptr, v[i]) << i;
  EXPECT_EQ(3u, srv->ulNumSessions);
  EXPECT_STREQ("lcl/CLILOG", srv->cAddress);
  EXPECT_STREQ("lcl", srv->cParts[0]);
  EXPECT_STREQ("CLILOG", srv->cParts[1]);
  dereg(&svc);
  EXPECT_EQ(0u, svc);
}

TEST_F(TransportTest, SktWritesItsLineAndFailsWhenTheModuleIsMissing) {
  testing::internal::CaptureStdout();
  uint64_t svc = reg("SKT/host/5001");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(0u, svc);
  EXPECT_EQ("LoadMappingLayer:NT does not support protocol ZUKSKA.\n"
            "LoadMappingLayer:fpLoadModule() failed!\n",
            out);
  ztest::expectRefused(st_, ZUK_VC_MODULE_NOT_LOADABLE);
  EXPECT_EQ(0u, CTABLE->slot[CVT_SLOT_SERVICE_REGISTRY]);  // nothing left behind
}

TEST_F(TransportTest, AModuleWithoutAllElevenEntriesIsRefusedAndReleased) {
  uint64_t svc = reg("HVL/x");
  EXPECT_EQ(0u, svc);
  EXPECT_EQ(ZUK_RC_SEVERE, st_.usGenRC);
  EXPECT_EQ(ZUK_VC_ENTRY_MISSING, st_.SpcRC);
  EXPECT_EQ(11u, st_.ulData[0]);  // the ordinal of TCInfo
}

TEST_F(TransportTest, ARefusedInitDeletesTheEntryAgain) {
  uint64_t first = reg("KREC/a");
  ASSERT_NE(0u, first);
  ztest::Recorder rec(first);
  rec.reset();
  StatusBlock refusal{};
  ZukStatusSet(&refusal, 8, 1, 0x00690077u, 5, 6);
  rec.script(VC_REQ_INIT, 0, &refusal);
  uint64_t second = reg("KREC/b");
  EXPECT_EQ(0u, second);
  EXPECT_EQ(0x00690077u, st_.SpcRC);  // the module's own status
  EXPECT_EQ(5u, st_.ulData[0]);
  EXPECT_EQ(1u, registry()->ulServices);
  rec.reset();
  dereg(&first);
}

// A task attached to a service is stopped with the entry as task control stops tasks.
struct TaskState {
  std::atomic<bool> ignoreStop{false};
  std::atomic<bool> release{false};
  std::atomic<bool> ended{false};
  std::atomic<uint64_t> stateSeen{0};
};

void serviceTask(void* arg) {
  TSK* self = static_cast<TSK*>(arg);
  VHMainLineInit(self);
  auto* s = reinterpret_cast<TaskState*>(self->userParm);
  ZukTaskSetState(self, TSK_STATE_ACTIVE);
  SemClear(&self->startedSem);
  while (ZukTaskState(self) <= TSK_STATE_QUIESCE || (s->ignoreStop && !s->release))
    EventWait(20, &self->wakeupSem);
  // A kept element is still the task's: it reads it after the stopper gave up on it.
  s->stateSeen = ZukTaskState(self);
  SemClear(&self->endedSem);
  s->ended = true;
  DetachSelf(self);
}

class ServiceTaskTest : public TransportTest {
 protected:
  TSK* start(TaskState* s) {
    SIE sie{};
    std::memcpy(sie.taskName, "svctask", 7);
    std::memcpy(sie.serviceName, "SVCTASK", 7);
    sie.number3 = 1;
    TSK* t = nullptr;
    GTID me{};
    VHCurrentGTID(&st_, &me);
    uint64_t entry = reinterpret_cast<uint64_t>(&serviceTask);
    EXPECT_EQ(1, startTsk(&st_, &me, reinterpret_cast<TSA**>(&CTABLE->slot[CVT_SLOT_TASK_ANCHOR]),
                          &t, &entry, 100, reinterpret_cast<uint64_t>(s), &sie, "lcl/SVCTASK", 0));
    return t;
  }
};

TEST_F(ServiceTaskTest, DeregisteringStopsTheServiceTask) {
  TaskState s;
  TSK* t = start(&s);
  ASSERT_NE(nullptr, t);
  uint64_t svc = reg("KREC/task");
  ASSERT_NE(0u, svc);
  ztest::entryOf(svc)->pServiceTask = t;
  dereg(&svc);
  EXPECT_TRUE(s.ended);
}

TEST_F(ServiceTaskTest, ATaskThatDoesNotEndKeepsItsElementAndRuns) {
  TaskState s;
  s.ignoreStop = true;
  TSK* t = start(&s);
  ASSERT_NE(nullptr, t);
  uint64_t svc = reg("KREC/task");
  ASSERT_NE(0u, svc);
  ztest::entryOf(svc)->pServiceTask = t;
  dereg(&svc);  // waits its 1000 ms, then gives up on the task without ending it
  EXPECT_FALSE(s.ended);
  EXPECT_EQ(TSK_STATE_STOP, ZukTaskState(t));  // the element was kept, not freed
  s.release = true;
  for (int i = 0; i < 3000 && !s.ended; ++i) TimeWait(10);
  EXPECT_TRUE(s.ended);
  EXPECT_EQ(TSK_STATE_STOP, s.stateSeen.load());
}

}  // namespace
