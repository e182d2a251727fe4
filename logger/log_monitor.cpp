// The log monitor: a peer that opens its session with a class-16 message whose request word
// is 1. It then receives every record of the log buffer as a class-64 message (request word
// 22793) whose part 2 is the record print layout in EBCDIC. The task builds each message's
// header from the monitor's open header with its own part offsets, so no peer's header can
// make it write past a block.
#include <cstring>

#include "logger/logger_internal.h"
#include "zuk_transport.h"
#include "zuk_xlate.h"

namespace zuklog {
namespace {

constexpr uint32_t kMonitorRequest = 22793;
constexpr uint64_t kMonitorBlock = 8192;

void FreeCopy(Task& t) {
  StatusBlock st;
  if (t.monitorCopy != nullptr) VMFree(&st, t.monitorCopy);
  t.monitorCopy = nullptr;
}

}  // namespace

bool IsMonitor(const Task& t, uint64_t service, uint64_t session) {
  return t.monitorCopy != nullptr && t.tsk->logMonitorService == service &&
         t.tsk->logMonitorSession == session;
}

void MonitorConnected(Task& t, uint64_t service, uint64_t session, const MSG1* open) {
  StatusBlock st;
  // A second monitor takes the first one's place.
  FreeCopy(t);
  t.monitorCopy = VMAlloc(&st, 0, kMonitorBlock - ZUK_MSG1_SIZE);
  if (t.monitorCopy == nullptr) return;
  std::memcpy(&t.monitorHeader, open, ZUK_MSG1_SIZE);
  // The monitor's words are watched by others: its service word is stored atomically.
  t.tsk->logMonitorSession = session;
  __atomic_store_n(&t.tsk->logMonitorService, service, __ATOMIC_RELEASE);
  Console("ZUK00107I LOG MONITOR V11.3 02172015: CONNECTED\n");
}

void MonitorGone(Task& t, bool say) {
  if (say) Console("ZUK00108I LOG MONITOR V11.3 02172015: DISCONNECTED\n");
  FreeCopy(t);
  t.tsk->logMonitorSession = 0;
  __atomic_store_n(&t.tsk->logMonitorService, 0, __ATOMIC_RELEASE);
}

void SendToMonitor(Task& t, uint8_t* buffered) {
  if (t.monitorCopy == nullptr) return;
  FillTimeText(buffered + 8);
  const std::string text = RecordText(buffered);
  StatusBlock st;
  MSG1* m = t.monitorCopy;
  MSG1* own = nullptr;
  if (text.size() > kMonitorBlock - ZUK_MSG1_SIZE) {
    own = VMAlloc(&st, 0, text.size());
    if (own == nullptr) return;
    m = own;
  }
  std::memcpy(m, &t.monitorHeader, ZUK_MSG1_SIZE);
  m->ulMessageClass = MC_DATA;
  m->ulRequest = kMonitorRequest;
  m->ulPart1Offset = ZUK_MSG1_SIZE;
  m->ulPart1Length = 0;
  m->ulPart2Offset = ZUK_MSG1_SIZE;
  m->ulPart2Length = static_cast<uint32_t>(text.size());
  m->ulTotalLength = static_cast<uint32_t>(text.size() + ZUK_MSG1_SIZE);
  if (m->lRouteIndex > 0) --m->lRouteIndex;
  auto* part2 = reinterpret_cast<uint8_t*>(m) + ZUK_MSG1_SIZE;
  A1xHtoN(part2, text.data(), static_cast<uint32_t>(text.size()));
  uint64_t service = t.tsk->logMonitorService, session = t.tsk->logMonitorSession;
  uint64_t length = m->ulTotalLength, sent = 0;
  auto fail = Seam(g_seams.monitorSend);
  const bool ok = (fail == nullptr || !fail()) && VMEncode(&st, m, VMK_MSG1) != 0 &&
                  VCPut(&st, &service, &session, &length, m, &sent) != 0 && sent == length;
  if (own != nullptr) VMFree(&st, own);
  if (!ok) {
    // Dropped without a line: its session, its client slot and its copy go.
    StatusBlock ig;
    ForgetClient(t, service, session);
    VCClose(&ig, &service, &session);
    MonitorGone(t, false);
  }
}

}  // namespace zuklog
