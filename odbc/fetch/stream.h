// Streamed result sets. When a connection's fetch buffer is larger than 65536 bytes and the
// server grants block fetch, the server sends row blocks ahead: n after the open's reply and n
// after every fetch request. A fetch-ahead task (ZUKCLIF) per streamed statement receives them
// on the connection's server session, queues them on the statement and asks for n more once
// the n it asked for have arrived and the application has taken enough of the queue.
//
// One reader per session: while the task runs it is the only reader of the server session.
// Before the handler works on the session for any request, every task of the connection stops
// asking, takes the blocks still on their way into its queue (so that no reply of another
// request is mistaken for a row block) and is joined. A statement whose task was stopped that
// way asks the handler to start it again when its queue runs dry. A close or a free discards
// the queue; the task never outlives its statement.
#ifndef ZUK_ODBC_STREAM_H
#define ZUK_ODBC_STREAM_H

#include <cstdint>
#include <vector>

#include "odbc/diagnostics/diag_records.h"
#include "odbc/fetch/prepared_rows.h"
#include "odbc/handler/handler_actions.h"
#include "odbc/handles/handle_records.h"
#include "zuk_sqlcodec.h"

namespace zuk::odbc {

// Whether the connection's results stream.
bool Streams(const ConnectionRecord* c);

// Handler task, after an open reply that brought rows and did not end the data: starts the
// statement's fetch-ahead task. afterFetch: the reply that brought them answered a fetch (the
// first block of a CALL's result set), so one block fewer than after an open is on its way.
void StartStream(StatementRecord* s, ConnectionRecord* c, bool afterFetch = false);


// Handler task: the statement's stopped stream goes on (its task asks for more). False when
// the statement has no stream that can go on.
bool ResumeStream(StatementRecord* s);

// SQLFetch: the next queued block becomes the held reply and its first row is delivered (1);
// 0 at the end of the data; -1 after posting a failure.
int NextStreamedBlock(StatementRecord* s, ConnectionRecord* c);

// SQLFetch: what the fetch-ahead task (or, with the default settings, the handler task)
// prepared of the statement's held reply, or null.
PreparedRows* HeldPreparedRows(const StatementRecord* s);

// Stops the statement's task (what still arrives is discarded), frees its queue and the stream.
void DestroyStream(StatementRecord* s);

// Fetch requests the statement's stream has sent (for tests and traces).
uint64_t StreamFetchRequests(const StatementRecord* s);

}  // namespace zuk::odbc

#endif
