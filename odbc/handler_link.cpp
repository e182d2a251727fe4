// The API side's link to the connection handler task, as it stands before the handler task
// exists: connections have no task, sessions or lock grants, and a request that needs the
// handler fails with "HY000" native 0x56003B, as when no session to the handler can be had.
#include "odbc/handler_link.h"

#include "odbc/diag_records.h"

namespace zuk::odbc {

namespace {
constexpr uint32_t kNativeNoHandlerSession = 0x56003B;
}

void StartConnectionHandler(StatusBlock* status, ConnectionRecord* c) {
  // The handler task, its address "lcl/Dbc%08x" and the connection's own session come with
  // the connection handler; until then a connection works without them.
  (void)c;
  ZukStatusClear(status);
}

void StopConnectionHandler(ConnectionRecord* c) { (void)c; }

bool OpenOwnSession(HandleHeader* h, ConnectionRecord* c, const char* regTrace,
                    const char* openTrace) {
  (void)h, (void)c, (void)regTrace, (void)openTrace;
  return true;
}

void CloseOwnSession(HandleHeader* h) { (void)h; }

bool RequestLockFromHandler(HandleHeader* h, int value) {
  (void)h, (void)value;
  return false;
}

bool DropPendingLocks(HandleHeader* h) {
  (void)h;
  return false;
}

bool SendHandlerRequest(StatusBlock* status, HandleHeader* h, int code) {
  (void)code;
  ZukStatusClear(status);
  PostDiag(h, SqlState::kHY000, -1, kNativeNoHandlerSession);
  return false;
}

}  // namespace zuk::odbc
