// A task module for the platform tests, loaded by name: its entry of ordinal 1 posts the
// started signal, waits to be released, posts the ended signal and ends its own thread.
#include "../pt_task.h"
#include "zuk_platform.h"

extern "C" {

ZUK_API void ptTask(void* argument) {
  auto* control = static_cast<PtTaskControl*>(argument);
  SemClear(&control->started);
  EventWait(ZUK_WAIT_FOREVER, &control->release);
  SemClear(&control->ended);
  DetachSelf(control);
}

ZUK_API int ptSecond(void) { return 2; }

// Ordinal 1 is ptTask, ordinal 2 ptSecond.
ZUK_API const char* ZukOrdinalTable[] = {"ptTask", "ptSecond", nullptr};

}  // extern "C"
