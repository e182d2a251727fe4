// A table block whose connection is served by this thread's task element, with a service
// definition whose trace level the test sets, and the log task that receives the trace.
#pragma once

#include <cstring>

#include "foundation/log_task_fixture.h"
#include "pfx_fixture.h"
#include "zuk_servicedef.h"

namespace ztest {

class PfxLogTaskTest : public LogTaskTest {
 protected:
  void SetUpTracedBlock(uint16_t traceLevel) {
    LogTaskTest::SetUp();
    usTraceLevel = 0;
    usTraceFilter = 0xFFFF;
    def_.traceLevel = traceLevel;
    task_ = OwnElement(&def_);
    std::memset(&conn_, 0, sizeof conn_);
    ZukConnectionSetTask(&conn_, task_);
    table_.block.connection = &conn_;
  }

  ServiceDefinition def_{};
  TSK* task_ = nullptr;
  ConnectionRecord conn_{};
  PfxTable table_;
};

}  // namespace ztest
