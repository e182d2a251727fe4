// The connection's session to the data server as the API side and the handler share it: the
// one send path (under the connection's send lock, so that a cancel from an application thread
// never interleaves with the handler's or the fetch-ahead task's sends), and the header-only
// class-32 messages that end a session or cancel a statement's request.
#ifndef ZUK_ODBC_SERVER_SESSION_H
#define ZUK_ODBC_SERVER_SESSION_H

#include <cstdint>

#include "odbc/handle_records.h"
#include "zuk_message.h"
#include "zuk_status.h"

namespace zuk::odbc {

inline constexpr uint32_t kServerCancelCode = 254;  // SRT_CANCEL

// Sends bytes in network form on the connection's server session; 1 when all were sent, else
// 0 with the transport's status.
int PutToServer(StatusBlock* status, ConnectionRecord* c, const void* data, uint64_t length);

// A host-form header-only class-32 message: the connection's correlation words, route index 1
// and its route table, the request code, and the target name (none: left empty).
void FillCloseHeader(MSG1* m, const ConnectionRecord* c, uint32_t code, const char* target);

// The four correlation words of the connection as the header carries them.
void PutCorrelation(MSG1* m, const ConnectionRecord* c);

// "08S01": the link to the server was lost earlier; disconnect and connect again.
inline constexpr uint32_t kNativeLinkLost = 0x5600A0;

// The connection's dialogue with the server broke: no request goes out on it any more, a
// statement's release sends no close, and a disconnect ends it without asking the server.
// Safe from any thread (the handler, the fetch-ahead tasks and application threads).
void MarkLinkBroken(ConnectionRecord* c);
bool LinkBroken(const ConnectionRecord* c);
// A new connect starts with a sound link.
void ClearLinkBroken(ConnectionRecord* c);

}  // namespace zuk::odbc

#endif
