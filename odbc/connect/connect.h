// The handler's side of connecting and disconnecting: finding the data source's location and
// code pages, the converter pair, the server service and session, the class-16 sign-on
// exchange and its reply; and the class-32 close. Both leave their outcome (return code,
// diagnostics, server values) in the connection for the requester to read.
#ifndef ZUK_ODBC_CONNECT_H
#define ZUK_ODBC_CONNECT_H

#include <cstdint>

#include "odbc/handles/handle_records.h"
#include "zuk_platform.h"
#include "zuk_status.h"

struct ConfigRecord;

namespace zuk::odbc {

inline constexpr uint32_t kNativeLinkFailure = 0x560098;  // "08S01": a broken connect reply

// Connects the connection on the calling thread, whose task id becomes the connection's
// correlation words. config is the process's configuration record (its fetch-ahead count is
// raised to at least 10 there).
void ConnectConnection(ConnectionRecord* c, ConfigRecord* config, const GTID& self);
// Ends the converter pair, sends the class-32 close and gives up the server session and
// service. Whatever fails, nothing of the server is left on the connection afterwards.
void DisconnectConnection(ConnectionRecord* c);

// Closes the server session and deregisters the server service without a word to the server
// (after a cancel); 0 with the status when the close failed. Either way the connection holds
// neither afterwards.
int CloseServerSession(StatusBlock* status, ConnectionRecord* c);

}  // namespace zuk::odbc

#endif
