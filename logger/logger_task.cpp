// The logger task module's entry. The task follows the task contract: it records its identity,
// posts its started signal, works while its state is 100 or less and posts its ended signal
// as its last act. Receiving and writing log records grows on this frame.
#include "zuk_log.h"
#include "zuk_task.h"

extern "C" ZUK_API void logger(void* argument) {
  TSK* self = static_cast<TSK*>(argument);
  VHMainLineInit(self, "logger");
  ZukTaskSetState(self, TSK_STATE_ACTIVE);
  SemClear(&self->startedSem);
  while (ZukTaskState(self) <= TSK_STATE_QUIESCE) {
    EventWait(1000, &self->wakeupSem);
    SemSet(&self->wakeupSem, nullptr);
  }
  SemClear(&self->endedSem);
  DetachSelf(self);
}
