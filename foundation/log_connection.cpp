// The log connection from the process's tasks to its log task: VHOpenLog registers a
// client-only service for the log task's address, opens one session and announces it with a
// class-16 message; VHCloseLog says goodbye with a class-32 message and takes both down. Every
// record of every thread goes over that one session: sends and the close are serialised here,
// so a close never pulls the session from under a send.
#include <mutex>

#include "foundation/log_internal.h"
#include "zuk_msgapi.h"
#include "zuk_transport.h"

namespace zuk {
namespace {

constexpr uint64_t kLogServiceOptions = ZUK_VCOPT_CLIENT;  // bit 0 set, bit 1 clear
constexpr char kControlTableName[] = "CTABLE";

std::mutex& ConnectionLock() {
  static auto* lock = new std::mutex;  // never destroyed: log calls may come late at exit
  return *lock;
}

// Set while this thread is inside a send or a close of the connection.
thread_local bool t_onConnection = false;

class OnConnection {
 public:
  OnConnection() { t_onConnection = true; }
  ~OnConnection() { t_onConnection = false; }
  OnConnection(const OnConnection&) = delete;
  OnConnection& operator=(const OnConnection&) = delete;
};

// A header-only message of the class, encoded, sent whole on the session.
bool SendHeaderOnly(uint32_t messageClass, uint64_t* service, uint64_t* session) {
  StatusBlock st;
  MSG1* m = VMAlloc(&st, 0, 0);
  if (m == nullptr) return false;
  m->ulMessageClass = messageClass;
  uint64_t total = m->ulTotalLength, sent = 0;
  bool ok = VMEncode(&st, m, VMK_MSG1) != 0 &&
            VCPut(&st, service, session, &total, m, &sent) != 0 && sent == ZUK_MSG1_SIZE;
  VMFree(&st, m);
  return ok;
}

}  // namespace

bool LogConnectionAbsent(const uint64_t* service) {
  return service == nullptr || __atomic_load_n(service, __ATOMIC_ACQUIRE) == 0;
}

bool PutOnLogConnection(const void* message, uint64_t length, uint64_t* service,
                        uint64_t* session) {
  if (service == nullptr || session == nullptr || t_onConnection) return false;
  OnConnection mark;
  std::lock_guard<std::mutex> g(ConnectionLock());
  // The published words are only read here; the transport works on copies.
  uint64_t svc = __atomic_load_n(service, __ATOMIC_ACQUIRE);
  uint64_t ses = __atomic_load_n(session, __ATOMIC_ACQUIRE);
  if (svc == 0) return false;  // no log connection
  StatusBlock st;
  uint64_t asked = length, sent = 0;
  return VCPut(&st, &svc, &ses, &asked, message, &sent) != 0 && sent == length;
}

}  // namespace zuk

using namespace zuk;

extern "C" {

ZUK_API int VHOpenLog(const char* address, uint64_t* userWord, uint64_t* service,
                      uint64_t* session) {
  if (service == nullptr || session == nullptr) return 0;
  try {
    OnConnection mark;
    StatusBlock st;
    uint64_t svc = 0, ses = 0;
    uint64_t options = kLogServiceOptions, count = 1;
    if (!VCReg(&st, &svc, address, &options, &count, kControlTableName)) return 0;
    uint64_t openOptions = kLogServiceOptions;
    if (!VCOpen(&st, &svc, &ses, address, userWord, &openOptions)) {
      VCDeReg(&st, &svc);
      return 0;
    }
    if (!SendHeaderOnly(MC_OPEN, &svc, &ses)) {
      VCClose(&st, &svc, &ses);
      VCDeReg(&st, &svc);
      return 0;
    }
    std::lock_guard<std::mutex> g(ConnectionLock());
    __atomic_store_n(session, ses, __ATOMIC_RELEASE);
    __atomic_store_n(service, svc, __ATOMIC_RELEASE);
    return 1;
  } catch (...) {
    return 0;
  }
}

ZUK_API int VHCloseLog(uint64_t* service, uint64_t* session) {
  if (service == nullptr || session == nullptr) return 0;
  try {
    OnConnection mark;
    std::lock_guard<std::mutex> g(ConnectionLock());
    uint64_t svc = __atomic_load_n(service, __ATOMIC_ACQUIRE);
    uint64_t ses = __atomic_load_n(session, __ATOMIC_ACQUIRE);
    // The session goes whether the goodbye goes or not: no handle may name it any more.
    __atomic_store_n(service, 0, __ATOMIC_RELEASE);
    __atomic_store_n(session, 0, __ATOMIC_RELEASE);
    if (svc == 0) return 0;
    const bool sent = SendHeaderOnly(MC_CLOSE, &svc, &ses);
    StatusBlock st;
    VCClose(&st, &svc, &ses);
    VCDeReg(&st, &svc);
    return sent ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
