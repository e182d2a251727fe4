// A short demonstration of the foundation: creates the control table, allocates from the
// control pool, starts a task thread, stops it and releases the table.
#include <cstdio>

#include "zuk_cvt.h"
#include "zuk_storage.h"
#include "zuk_task.h"

namespace {
// Runs as the started task, with its own TSK as the argument. The loop reads the state again after
// each EventWait and ends only once it is above TSK_STATE_QUIESCE. DetachSelf comes last, after
// the final use of self.
void demoTask(void* arg) {
  TSK* self = static_cast<TSK*>(arg);
  VHMainLineInit(self);
  SemClear(&self->startedSem);
  while (ZukTaskState(self) <= TSK_STATE_QUIESCE) EventWait(1000, &self->wakeupSem);
  SemClear(&self->endedSem);
  DetachSelf(self);
}
}  // namespace

int main() {
  StatusBlock st;
  // This comes first because the code below reads CTABLE's slots directly.
  if (!VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE")) {
    std::fprintf(stderr, "control table: failed\n");
    return 1;
  }
  std::printf("control table \"%s\" created, control pool free %llu bytes\n",
              reinterpret_cast<const char*>(&CTABLE->slot[CVT_SLOT_NAME]),
              static_cast<unsigned long long>(ASGetFreeMemory(&st)));
  void* block = ASMemAlloc(&st, 1000);
  std::printf("allocated 1000 bytes at %p, free now %llu\n", block,
              static_cast<unsigned long long>(ASGetFreeMemory(&st)));
  ASMemFree(&st, block);

  GTID me;
  VHCurrentGTID(&st, &me);
  // The braces zero the fields that are not set below.
  SIE sie{};
  snprintf(sie.taskName, sizeof sie.taskName, "demo");
  snprintf(sie.serviceName, sizeof sie.serviceName, "DEMO");
  sie.number3 = 1;
  TSK* task = nullptr;
  // startTsk is given the address of this variable, which holds the entry point as an integer.
  uint64_t entry = reinterpret_cast<uint64_t>(&demoTask);
  // The anchor points into the control table itself, so it may be used only until the table is
  // unloaded.
  TSA** anchor = reinterpret_cast<TSA**>(&CTABLE->slot[CVT_SLOT_TASK_ANCHOR]);
  if (!startTsk(&st, &me, anchor, &task, &entry, 100, 0, &sie, "lcl/DEMO", 0)) {
    std::fprintf(stderr, "task start: failed, SpcRC %08X\n", st.SpcRC);
    return 1;
  }
  std::printf("task \"%s\" started; tasks on service DEMO: %llu\n", task->taskName,
              static_cast<unsigned long long>(countTsks(&st, &me, anchor, "DEMO")));
  stopTsk(&st, &me, anchor, &task, 1000);
  std::printf("task stopped; tasks on service DEMO: %llu\n",
              static_cast<unsigned long long>(countTsks(&st, &me, anchor, "DEMO")));
  // Must precede the unload, since the anchor lies in a slot of the table.
  stopAllTsks(&st, &me, anchor, 1000);
  VHUnLoadVectorTable(&st, &CTABLE, nullptr);
  std::printf("control table released: %s\n", CTABLE == nullptr ? "yes" : "no");
  return 0;
}
