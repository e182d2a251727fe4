// Fuzzes the change-data passive receive: each input is one control frame (mutated from the
// protocol's frames) that a client of the local module puts as one block to an apply
// target's registration; VNV5GetAny2 takes it into a buffer with guard bytes behind its
// declared size and hands it to its step. Nothing may be written past the buffer, and an
// answer may only go to a connection of the target. The first input byte picks the buffer.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "zuk_cdc.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_platform.h"
#include "zuk_transport.h"
#include "zuk_tsk.h"

using namespace zuk::fuzz;

namespace {

constexpr uint64_t kGuard = 64;
uint64_t g_server = 0, g_client = 0, g_clientSession = 0;
std::vector<uint8_t> g_element;
TSK* g_task = nullptr;
ServiceDefinition g_def{};

void must(bool ok, const char* what) {
  if (!ok) broken(what);
}

void drainClient() {
  static std::vector<uint8_t> sink(1 << 17);
  for (int i = 0; i < 8; ++i) {
    StatusBlock st;
    uint64_t length = sink.size(), got = 0, kind = 0;
    uint32_t wait = 0;
    VCGet(&st, &g_client, &g_clientSession, &length, sink.data(), &got, &kind, &wait, 0);
    if (kind != ZUK_EV_DATA) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StatusBlock st;
  usTraceLevel = 99;
  must(VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE") == 1, "control table");
  std::strcpy(g_def.taskName, "FZAPPLY");
  g_def.traceLevel = 99;
  g_element.assign(ZUK_TSK_SIZE(0), 0);
  g_task = reinterpret_cast<TSK*>(g_element.data());
  std::memcpy(g_task->eye, "TSK", 4);
  VHCurrentGTID(&st, &g_task->gtid);
  g_task->serviceDef = &g_def;
  uint64_t o = 0, sessions = 4;
  must(VCReg(&st, &g_server, "lcl/FZCDCAPPLY", &o, &sessions, "CTABLE") == 1, "target registered");
  o = ZUK_VCOPT_CLIENT;
  must(VCReg(&st, &g_client, "lcl/FZCDCCAP", &o, &sessions, "CTABLE") == 1, "client registered");
  uint64_t size = 0x10000, sessionOptions = 0;
  must(VCOpen(&st, &g_client, &g_clientSession, "lcl/FZCDCAPPLY", &size, &sessionOptions) == 1,
       "session opened");
  std::vector<uint8_t> buf(400);
  for (int i = 0; i < 50; ++i) {
    uint64_t session = 0, n = buf.size(), got = 0, kind = 0, wait = 100;
    VNV5GetAny2(&st, g_task, &g_server, &session, &n, buf.data(), &got, &kind, &wait, 0);
    if (kind == ZUK_EV_CONNECT) {
      uint64_t accepted = 0;
      VCAccept(&st, &g_server, &session, &accepted);
      return 0;
    }
  }
  broken("connection seen");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  static constexpr uint64_t kSizes[] = {334, 400, 4096, 66048};
  const uint64_t declared = kSizes[data[0] & 3];
  std::vector<uint8_t> area(declared + kGuard, 'G');
  StatusBlock st;
  uint64_t length = size - 1, sent = 0;
  if (length > 0)
    VCPut(&st, &g_client, &g_clientSession, &length, const_cast<uint8_t*>(data + 1), &sent);
  for (int i = 0; i < 4; ++i) {
    uint64_t session = 0, n = declared, got = 0, kind = 0, wait = 0;
    VNV5GetAny2(&st, g_task, &g_server, &session, &n, area.data(), &got, &kind, &wait, 0);
    if (got > declared) broken("the received length stays inside the buffer");
    for (uint64_t g = 0; g < kGuard; ++g)
      if (area[declared + g] != 'G') broken("a receive stays inside the declared buffer");
    if (kind == ZUK_EV_NOTHING || kind == 0) break;
  }
  drainClient();
  // Blocks that requests created are closed and scanned away, so that the tables stay small.
  CdcAnchor* a = VNGetAnchor(&st, g_task);
  if (a != nullptr) {
    for (uint32_t i = 0; i < a->sessionSlotCount; ++i)
      if (a->sessionTable[i] != nullptr) a->sessionTable[i]->state = CDC_STATE_CLOSED;
    for (uint32_t i = 0; i < a->linkSlotCount; ++i)
      if (a->linkTable[i] != nullptr) a->linkTable[i]->state = CDC_STATE_CLOSED;
    for (uint32_t i = 0; i < a->conversationSlotCount; ++i)
      if (a->conversationTable[i] != nullptr) a->conversationTable[i]->state = CDC_STATE_CLOSED;
    VNScanAndFree(&st, g_task);
  }
  return 0;
}
