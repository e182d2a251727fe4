// The connection's session to the data server as the API side and the handler share it: the
// one send path (under the connection's send lock, so that a cancel from an application thread
// never interleaves with the handler's or the fetch-ahead task's sends), and the header-only
// class-32 messages that end a session or cancel a statement's request.
#ifndef ZUK_ODBC_SERVER_SESSION_H
#define ZUK_ODBC_SERVER_SESSION_H

#include <cstdint>

#include "odbc/handles/handle_records.h"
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

// Sends the cancel of a statement's request: the statement name (none: whatever of the
// connection runs) and, unless 0, the request's sequence number as 8 hexadecimal digits in the
// header's tag, so that the server interrupts that request only and a cancel that comes late
// leaves the next one alone. Safe from any thread: it reads only the connection's session,
// correlation words and route table, and sends under the send lock. 1 when sent.
int SendCancel(StatusBlock* status, ConnectionRecord* c, const char* statementName, uint32_t sequence);

// The sequence number of the request a statement has on the server's way (0: none), and its
// setting and clearing by the sender and reader of that request.
uint32_t RequestInFlight(const StatementRecord* s);
void SetRequestInFlight(StatementRecord* s, uint32_t sequence);
// Clears it when it is still that sequence number's.
void EndRequestInFlight(StatementRecord* s, uint32_t sequence);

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
