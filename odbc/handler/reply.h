// Reading the data server's reply to one request: the SQLCA turned into diagnostics and a
// return code, the row count and parameter count, the result and parameter descriptions of a
// prepare or describe reply, and the first row block of an open or fetch reply, which the
// statement keeps (the held reply and its row SQLDA) until its rows are consumed or the
// cursor is closed.
#ifndef ZUK_ODBC_REPLY_H
#define ZUK_ODBC_REPLY_H

#include <cstdint>

#include "odbc/handles/handle_records.h"
#include "zuk_message.h"
#include "zuk_status.h"

namespace zuk::odbc {

// "08S01": a reply that is incomplete or malformed.
inline constexpr uint32_t kNativeBadReply = 0x560099;

// Receives the reply to the request of that type and sequence number on the connection's
// server session (replies to other sequence numbers are dropped) and takes it. 1 when the reply
// was read and understood (the statement's return code may still tell a warning or no data),
// 0 after posting a failure or the server's error.
int ReceiveServerReply(StatusBlock* status, uint16_t type, StatementRecord* s, ConnectionRecord* c,
                       uint32_t sequence);

// Takes a received reply of `length` bytes (header in host form, from the statement's or the
// connection's pool). The message is kept as the statement's held reply or freed.
int TakeServerReply(uint16_t type, StatementRecord* s, ConnectionRecord* c, MSG1* m, uint64_t length);

// Frees the held reply and the row SQLDA; the rows left become 0.
void ReleaseHeldRows(StatementRecord* s);
// Frees the result and parameter descriptions.
void ReleaseDescriptions(StatementRecord* s);

}  // namespace zuk::odbc

#endif
