// The passive side's control steps: each takes the received frame (in a buffer of at least
// 334 bytes), its length, and the transport service and session on which it arrived.
#pragma once

#include <cstdint>

#include "cdc/connection/control_steps.h"

extern "C" {
#define CDC_PASSIVE_STEP(name)                                                     \
  int name(StatusBlock* status, TSK* task, uint8_t* frame, uint64_t length,       \
           uint64_t service, uint64_t session)
CDC_PASSIVE_STEP(VNProc_Start_Link_3);
CDC_PASSIVE_STEP(VNProc_Start_Sess_1);
CDC_PASSIVE_STEP(VNProc_Open_Link_1);
CDC_PASSIVE_STEP(VNProc_Open_Sess_1);
CDC_PASSIVE_STEP(VNProc_Open_Conv_11);
CDC_PASSIVE_STEP(VNProc_Disc_Conv_1);
CDC_PASSIVE_STEP(VNProc_Close_Sess_1);
CDC_PASSIVE_STEP(VNProc_Poll_Remote_1);
CDC_PASSIVE_STEP(VNProc_Stop_Link_2);
CDC_PASSIVE_STEP(VNProc_Stop_Link_4);
#undef CDC_PASSIVE_STEP
}
