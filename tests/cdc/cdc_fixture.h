// The fixtures of the change-data tests. CdcWorld gives a control table a configuration anchor
// with service definitions (a capture service, the controller) and the calling thread a task
// element of its own, and reaches the internal operations through ZukTestHook. CdcTest makes
// a fresh control table for each test, so that each test creates its own anchor; CdcLogTest
// does the same under the test log task, to read the traces that the operations write.
#pragma once

#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/log_task_fixture.h"
#include "foundation/test_hooks.h"
#include "zuk_cdc.h"
#include "zuk_cfga.h"
#include "zuk_cvt.h"
#include "zuk_platform.h"
#include "zuk_queue.h"
#include "zuk_tsk.h"

namespace ztest {

template <typename F>
F Hook(const char* name) {
  return reinterpret_cast<F>(ZukTestHook(name));
}

// The internal operations, by their own names.
struct CdcOps {
  int (*allocId)(CdcIdMap*, uint32_t*) = Hook<decltype(allocId)>("VNAllocId");
  int (*connOpen)(StatusBlock*, TSK*, const char*, uint64_t*, uint64_t*, uint16_t, uint16_t) =
      Hook<decltype(connOpen)>("VNConnOpen");
  int (*connClose)(StatusBlock*, TSK*, uint64_t*, uint64_t*) = Hook<decltype(connClose)>("VNConnClose");
  int (*allocLink)(StatusBlock*, TSK*, uint32_t*) = Hook<decltype(allocLink)>("VNAllocLink");
  int (*allocSess)(StatusBlock*, TSK*, uint32_t*, uint32_t, const char*, uint16_t) =
      Hook<decltype(allocSess)>("VNAllocSess");
  int (*allocConv)(StatusBlock*, TSK*, uint32_t*, uint32_t) = Hook<decltype(allocConv)>("VNAllocConv");
  int (*deallocLink)(StatusBlock*, TSK*, uint32_t*) = Hook<decltype(deallocLink)>("VNDeAllocLink");
  int (*deallocSess)(StatusBlock*, TSK*, uint32_t*) = Hook<decltype(deallocSess)>("VNDeAllocSess");
  int (*deallocConv)(StatusBlock*, TSK*, uint32_t*) = Hook<decltype(deallocConv)>("VNDeAllocConv");
  CdcConversation* (*convBySlot)(StatusBlock*, TSK*, uint32_t) =
      Hook<decltype(convBySlot)>("VNGetConvCBBySlot");
  int (*convByServiceSession)(StatusBlock*, TSK*, uint64_t, uint64_t, uint32_t*) =
      Hook<decltype(convByServiceSession)>("VNGetConvSlotByServiceSession");
};

class CdcWorld {
 public:
  // A configuration anchor in slot 17 holding the given definitions, in order.
  void Install(std::vector<ServiceDefinition*> defs) {
    anchor_.assign(sizeof(CFGA), 0);
    auto* cfga = reinterpret_cast<CFGA*>(anchor_.data());
    std::memcpy(cfga->eye, "CFGA", 4);
    cfga->size = sizeof(CFGA);
    AAInitElement(&cfga->serviceDefinitions);
    for (ServiceDefinition* d : defs) AAEnQueue(&cfga->serviceDefinitions, d);
    CTABLE->slot[CVT_SLOT_CONFIG_ANCHOR] = reinterpret_cast<uint64_t>(cfga);
  }
  void Remove() {
    if (CTABLE != nullptr) CTABLE->slot[CVT_SLOT_CONFIG_ANCHOR] = 0;
  }
  // A task element of the calling thread with that definition (or none).
  TSK* Task(ServiceDefinition* def) {
    element_.assign(ZUK_TSK_SIZE(0), 0);
    TSK* t = reinterpret_cast<TSK*>(element_.data());
    std::memcpy(t->eye, "TSK", 4);
    StatusBlock st;
    VHCurrentGTID(&st, &t->gtid);
    t->serviceDef = def;
    std::strcpy(t->serviceName, "CDCTEST");
    return t;
  }
  // A definition of that task name and class, trace level, heartbeat and coalescing size.
  static void Define(ServiceDefinition* d, const char* task, const char* serviceClass,
                     uint32_t traceLevel = 20, uint32_t heartbeatMs = 0,
                     uint32_t coalescing = 0, const char* zone = "") {
    std::memset(d, 0, sizeof *d);
    std::strncpy(d->taskName, task, sizeof d->taskName - 1);
    std::strncpy(d->serviceClass, serviceClass, sizeof d->serviceClass - 1);
    d->traceLevel = traceLevel;
    CaptureParameters* p = ZukCaptureParameters(d);
    p->heartbeatMs = heartbeatMs;
    p->coalescingSize = coalescing;
    std::strncpy(p->timeZone, zone, sizeof p->timeZone - 1);
  }

  CdcOps ops;

 private:
  std::vector<uint8_t> anchor_;
  std::vector<uint8_t> element_;
};

// Two threads, each with a task element of that definition, released together at a barrier;
// each calls step(who, task, status) n times.
template <typename Step>
void RaceTwoTasks(ServiceDefinition* def, int n, Step step) {
  std::barrier start(2);
  auto run = [&](int who) {
    CdcWorld w;
    TSK* t = w.Task(def);
    StatusBlock st;
    start.arrive_and_wait();
    for (int i = 0; i < n; ++i) step(who, t, &st);
  };
  std::thread one(run, 0), two(run, 1);
  one.join();
  two.join();
}

class CdcTest : public ::testing::Test {
 protected:
  void SetUp() override { Load(CVT_DEFAULT_SIZE); }
  void TearDown() override { Unload(); }
  void Load(uint64_t size) {
    ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, size, "CTABLE"));
    CdcWorld::Define(&capture_, "WUQCAP01", "CAPTURE", 20, 59999, 4096, "EST");
    world_.Install({&capture_});
    task_ = world_.Task(&capture_);
  }
  void Unload() {
    world_.Remove();
    if (CTABLE != nullptr) VHUnLoadVectorTable(&st_, &CTABLE, nullptr);
  }
  CdcAnchor* Anchor() { return VNGetAnchor(&st_, task_); }

  StatusBlock st_{};
  ServiceDefinition capture_{};
  CdcWorld world_;
  TSK* task_ = nullptr;
};

class CdcLogTest : public LogTaskTest {
 protected:
  void SetUp() override {
    LogTaskTest::SetUp();
    CdcWorld::Define(&capture_, "WUQCAP01", "CAPTURE", 1, 0, 4096);
    world_.Install({&capture_});
    task_ = world_.Task(&capture_);
  }
  void TearDown() override {
    world_.Remove();
    LogTaskTest::TearDown();
  }
  // The data texts of the records received with that SpcRC (waiting for at least n records).
  std::vector<RecordView> RecordsWith(uint32_t spc, size_t n) {
    std::vector<RecordView> out;
    for (RecordView& r : Records(n))
      if (r.At<uint32_t>(28) == spc) out.push_back(r);
    return out;
  }

  ServiceDefinition capture_{};
  CdcWorld world_;
  TSK* task_ = nullptr;
};

}  // namespace ztest
