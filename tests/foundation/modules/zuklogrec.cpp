// A small log task for the tests of the log calls, started by module name like the logger:
// it follows the task contract, listens on "lcl/" plus its service name, accepts the log
// connections, and hands every message it receives to the sink that its element's user
// parameter names. It never answers.
#include <string>
#include <vector>

#include "../log_task_sink.h"
#include "zuk_task.h"
#include "zuk_transport.h"

extern "C" {

ZUK_API const char* ZukOrdinalTable[] = {"logger", nullptr};

ZUK_API void logger(void* argument) {
  TSK* self = static_cast<TSK*>(argument);
  VHMainLineInit(self, "logger");
  {
    auto* sink = reinterpret_cast<ztest::LogTaskSink*>(self->userParm);
    const std::string address = std::string("lcl/") + self->serviceName;
    StatusBlock st;
    uint64_t service = 0, options = 0, sessions = self->sessionCount != 0 ? self->sessionCount : 8;
    if (VCReg(&st, &service, address.c_str(), &options, &sessions, "CTABLE")) {
      ZukTaskSetState(self, TSK_STATE_ACTIVE);
      SemClear(&self->startedSem);
      std::vector<uint8_t> buffer(1u << 20);
      while (ZukTaskState(self) <= TSK_STATE_QUIESCE) {
        uint64_t session = 0, length = buffer.size(), received = 0, kind = 0;
        const uint32_t waitMs = 20;
        if (!VCGetAny(&st, &service, &session, &length, buffer.data(), &received, &kind, &waitMs,
                      0)) {
          TimeWait(5);
          continue;
        }
        if (kind == ZUK_EV_CONNECT) {
          uint64_t accepted = 0;
          if (VCAccept(&st, &service, &session, &accepted)) sink->Note(true);
        } else if (kind == ZUK_EV_DATA) {
          sink->Take(session, buffer.data(), received);
        } else if (kind == ZUK_EV_CLOSED) {
          VCClose(&st, &service, &session);
          sink->Note(false);
        }
      }
      VCDeReg(&st, &service);
    }
  }
  SemClear(&self->endedSem);
  DetachSelf(self);
}

}  // extern "C"
