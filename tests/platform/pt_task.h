// The control block that the test task module and the thread tests share.
#pragma once

#include <cstdint>

struct PtTaskControl {
  uint64_t started;  // posted by the task when it runs
  uint64_t release;  // the task waits for it before it ends
  uint64_t ended;    // posted by the task as its last act
};
