// The row messages of a block after its first, converted to host form and checked on another
// thread than the application's while SQLFetch delivers the rows before them: by the
// fetch-ahead task for a streamed result (stream.h), before it queues the block; by the
// handler task with the default settings, once it has answered the fetch that brought the
// block, while SQLFetch already takes the block's rows.
#ifndef ZUK_ODBC_PREPARED_ROWS_H
#define ZUK_ODBC_PREPARED_ROWS_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "odbc/convert/converted_text.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/handles/handle_records.h"
#include "zuk_sqlcodec.h"

namespace zuk::odbc {

// What another thread prepared of a block: the same conversion and checks SQLFetch makes one
// row at a time, with the columns each check found. The preparer stops at the first row that
// fails and keeps what SQLFetch posts when it reaches that row; SQLFetch converts any row the
// preparer left alone itself.
//
// A block prepared while SQLFetch reads it (shared) publishes each row through `ready` once
// the row's entries and texts are written; every vector is given its room before the first
// row, so that none moves while SQLFetch reads it. The preparer claims each row in `claimed`
// before it starts on it; SQLFetch, finding a row not yet claimed after a short wait (the
// preparer may not run), sets `claimed` to kStopped and converts that row and the rest itself.
// `done` is set once the preparer no longer touches the rows or this record.
//
// SQLFetch reads the rows through the data pointers, which stay while the record lives; what
// the preparer writes as it goes (the vectors' ends, the published counts) and what SQLFetch
// writes lie on cache lines of their own, so that neither side's writes slow the other's reads.
struct PreparedRows {
  static constexpr uint64_t kStopped = ~uint64_t{0};

  // Set before the rows are published, then read by both sides.
  const void* message = nullptr;  // the block (its MSG1) the rows belong to
  uint64_t rows = 0;              // the block's rows
  bool texted = false;            // the text values below are kept
  uint32_t columns = 0;           // entries kept per row
  const uint32_t* foundData = nullptr;      // found, entries, textFirst and texts below
  const AmRowEntry* entriesData = nullptr;
  const uint32_t* textFirstData = nullptr;
  const ConvertedText* textsData = nullptr;

  alignas(64) std::atomic<uint64_t> ready{0};  // rows from the second on in host form and checked
  std::atomic<uint64_t> claimed{0};
  std::atomic<bool> done{true};

  // The preparer's.
  alignas(64) bool failed = false;  // the row after the ready ones failed as below (read once done)
  SqlState failState = SqlState::k08S01;
  uint32_t failNative = 0;
  std::vector<uint32_t> found;    // per ready row: its columns found (0: look them up)
  std::vector<AmRowEntry> entries;
  // With converters that defer the conversion of text values to their delivery: the text
  // values of the ready rows converted as delivery converts them (convert.h), row r's from
  // texts[textFirst[r - 1]] to texts[textFirst[r]], their bytes in textStore. A value the
  // preparer did not convert (a failure, a value it does not take) converts on delivery.
  std::vector<uint32_t> textFirst;
  std::vector<ConvertedText> texts;
  std::vector<uint8_t> textStore;

  // The application's thread only: the ready row SQLFetch moved to (0: the block's first row
  // or a row the preparer left alone), and the ready count it saw last.
  alignas(64) uint64_t current = 0;
  uint64_t seenReady = 0;
};

// Where a block's rows lie: the message, its first row message and the end of its rows.
struct BlockRows {
  uint8_t* base = nullptr;   // the message
  uint64_t firstAt = 0;      // the first row message, from base
  uint32_t firstTotal = 0;   // its length word, in host order
  uint64_t end = 0;          // the end of the row block, from base
  uint64_t rows = 0;
};

// The fetch-ahead task: the block's rows after its first prepared at once, null when there
// are none to prepare.
std::unique_ptr<PreparedRows> PrepareRows(ConnectionRecord* c, const BlockRows& block);

// SQLFetch: the rows ready up to `row` (a row of the block after its first), waiting for the
// preparer of a shared block while it works on that row or starts on it soon; a smaller
// count when the preparer stopped before it or SQLFetch takes the row over.
uint64_t ReadyRows(PreparedRows& p, uint64_t row);

// Handler task, with the default settings, after a reply gave the statement a block of rows
// and delivered its first: the block's later rows are prepared once the handler has answered
// (PrepareAnsweredBlock), while SQLFetch takes them.
void PrepareAfterAnswer(StatementRecord* s, ConnectionRecord* c);

// PrepareAnsweredBlock (handler_actions.h), after the handler answered: prepares the rows
// PrepareAfterAnswer named. It touches neither the statement nor its handle, which may be gone
// by now.

// A test's own pause before the handler claims a row of a block it prepares while SQLFetch
// reads it (null: none). Set it before the fetch and clear it after.
using PreparerPause = void (*)(const PreparedRows& p, uint64_t row);
std::atomic<PreparerPause>& PreparerPauseForTest();

// The statement's block prepared by the handler, or null.
PreparedRows* HandlerPreparedRows(const StatementRecord* s);

// DropHandlerPreparedRows (reply_actions.h), before the held block is freed or replaced:
// stops the handler's preparer, waits for it and frees its record.

}  // namespace zuk::odbc

#endif
