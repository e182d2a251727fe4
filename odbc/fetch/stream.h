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

#include "odbc/convert/converted_text.h"
#include "odbc/diagnostics/diag_records.h"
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

// The row messages of a queued block after its first, converted to host form and checked by
// the fetch-ahead task while the application still reads earlier blocks: the same conversion
// and checks SQLFetch makes one row at a time, with the columns each check found. The task
// stops at the first row that fails and keeps what SQLFetch posts when it reaches that row;
// SQLFetch converts any row the task left alone itself.
struct PreparedRows {
  const void* message = nullptr;  // the block (its MSG1) the rows belong to
  uint64_t rows = 0;              // the block's rows
  uint64_t ready = 0;             // rows from the second on that are in host form and checked
  bool failed = false;            // the row after them failed as below
  SqlState failState = SqlState::k08S01;
  uint32_t failNative = 0;
  uint32_t columns = 0;           // entries kept per row
  std::vector<uint32_t> found;    // per ready row: its columns found (0: look them up)
  std::vector<AmRowEntry> entries;
  // With converters that defer the conversion of text values to their delivery: the text
  // values of the ready rows converted as delivery converts them (convert.h), row r's from
  // texts[textFirst[r - 1]] to texts[textFirst[r]], their bytes in textStore. A value the task
  // did not convert (a failure, a value it does not take) converts on delivery.
  std::vector<uint32_t> textFirst;
  std::vector<ConvertedText> texts;
  std::vector<uint8_t> textStore;
  // The application's thread only: the ready row SQLFetch moved to (0: the block's first row
  // or a row the task left alone).
  uint64_t current = 0;
};

// SQLFetch: what the task prepared of the statement's held reply, or null.
PreparedRows* HeldPreparedRows(const StatementRecord* s);

// Stops the statement's task (what still arrives is discarded), frees its queue and the stream.
void DestroyStream(StatementRecord* s);

// Fetch requests the statement's stream has sent (for tests and traces).
uint64_t StreamFetchRequests(const StatementRecord* s);

}  // namespace zuk::odbc

#endif
