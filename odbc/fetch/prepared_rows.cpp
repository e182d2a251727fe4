// Preparing a block's later rows on another thread than the application's: the walk of
// the row messages, their checks and the texts converted ahead, and the hand-over of a shared
// block between its preparer (the handler task) and SQLFetch.
#include "odbc/fetch/prepared_rows.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "odbc/convert/convert.h"
#include "odbc/fetch/fetch.h"
#include "odbc/handler/handler_actions.h"
#include "odbc/handler/reply_actions.h"
#include "platform/cpu_pause.h"
#include "zuk_msgapi.h"

namespace zuk::odbc {

namespace {

// How long SQLFetch waits for the handler to start on a row before it converts the row
// itself: the handler starts within microseconds once it has answered, unless it does not
// run (a busy machine).
constexpr auto kTakeOverAfter = std::chrono::microseconds(50);

// The text values of prepared rows converted as their delivery converts them, with
// converters that defer the conversion of text to delivery (converted_text.h): VARCHAR and
// LONG VARCHAR values and CHAR values of their full length, not NULL and without the binary
// mark, whose bytes the row SQLDA holds as the row message has them. A value that fails to
// convert is left to its delivery, which posts the failure. The texts of a block stop growing
// once they take, with their records, as many bytes as the block (the rest convert on
// delivery), so that the texts of a long result's queue take about as many bytes again as
// its blocks. A shared block's texts get their room first and stop where it ends, so that
// they never move; the others' offsets become their places once the store stops growing.
class AheadTexts {
 public:
  AheadTexts(NlsHandle* nls, uint64_t limit, bool shared)
      : nls_(nls), deferred_(nls != nullptr && (nls->flags & NLS_FLAGS_SPECIAL) != 0), limit_(limit),
        shared_(shared) {}
  ~AheadTexts() { fnReleaseScratch(scratch_); }
  AheadTexts(const AheadTexts&) = delete;
  AheadTexts& operator=(const AheadTexts&) = delete;

  // Before the first row, while no other thread looks at the record.
  void start(PreparedRows& p, uint64_t rows) const {
    p.texted = deferred_;
    if (!deferred_) return;
    p.textFirst.reserve(rows);
    p.textFirst.push_back(0);
    if (shared_) {
      p.texts.reserve(limit_ / sizeof(ConvertedText) + 1);
      p.textStore.reserve(limit_);
      p.textFirstData = p.textFirst.data();
      p.textsData = p.texts.data();
    }
  }

  void row(PreparedRows& p, const RowColumnEntries& columns) {
    if (!deferred_) return;
    for (uint32_t k = 0; k < columns.found && !full_ && kept(p) < limit_; ++k) {
      const AmRowEntry& e = columns.entry[k];
      const uint16_t type = e.sqltype;
      if ((type & ZUK_SQLT_NULLABLE) != 0 && (type & ZUK_SQLT_NULL) != 0) continue;
      if ((type & ZUK_SQLT_BIN) != 0) continue;
      const auto base = static_cast<uint16_t>(type & ZUK_SQLT_BASE_MASK);
      switch (base) {
        case ZUK_SQLT_VARCHAR:
        case ZUK_SQLT_LONGVARCHAR:
          text(p, k, e, base, std::min<uint64_t>(e.extent, e.sqllen));
          break;
        case ZUK_SQLT_CHAR:
          if (e.extent >= e.sqllen) text(p, k, e, base, e.sqllen);
          break;
        default:
          break;
      }
    }
    // The row's texts end here: written before the row is published.
    p.textFirst.push_back(static_cast<uint32_t>(p.texts.size()));
  }

  // The texts' offsets turned into their places in the store (a shared block's texts have
  // theirs already). A store that stayed empty (every text converted to no bytes) has no
  // data: its texts point at an empty array instead, as delivery's own conversion never
  // gives a null text.
  void finish(PreparedRows& p) const {
    if (!deferred_ || shared_) return;
    const uint8_t* store = p.textStore.empty() ? kNoBytes : p.textStore.data();
    for (ConvertedText& t : p.texts) {
      t.text = store + reinterpret_cast<uintptr_t>(t.text);
    }
    p.textFirstData = p.textFirst.data();
    p.textsData = p.texts.data();
  }

 private:
  static constexpr uint8_t kNoBytes[1] = {0};

  // The bytes the block's texts take: their records and their text.
  static uint64_t kept(const PreparedRows& p) {
    return p.textStore.size() + p.texts.size() * sizeof(ConvertedText) + p.textFirst.size() * sizeof(uint32_t);
  }

  void text(PreparedRows& p, uint32_t column, const AmRowEntry& e, uint16_t base, uint64_t n) {
    const uint8_t* converted = nullptr;
    uint64_t bytes = 0;
    char state[6] = {};
    int32_t native = 0;
    if (fnConvertDeferredText(nls_, scratch_, base, e.sqllen, e.value, n, &converted, &bytes, state, &native) !=
        kConvertOk) {
      return;
    }
    if (shared_ && (p.texts.size() == p.texts.capacity() || bytes > p.textStore.capacity() - p.textStore.size())) {
      full_ = true;  // no room left: this value and the block's later ones convert on delivery
      return;
    }
    ConvertedText t;
    t.column = column;
    t.base = base;
    t.len = e.sqllen;
    t.source = e.value;
    t.sourceBytes = n;
    if (shared_) {
      t.text = bytes == 0 ? kNoBytes : p.textStore.data() + p.textStore.size();
    } else {
      // The text's offset in the store stands in its pointer until the store stops growing.
      t.text = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(p.textStore.size()));
    }
    t.textBytes = bytes;
    p.textStore.insert(p.textStore.end(), converted, converted + bytes);
    p.texts.push_back(t);
  }

  NlsHandle* nls_;
  bool deferred_;
  uint64_t limit_;
  bool shared_;
  bool full_ = false;
  ScratchBuffer scratch_;
};

// Prepares the rows of the block after its first into p, publishing each; a shared block's
// rows are claimed one by one and the walk ends where SQLFetch took over.
void Prepare(ConnectionRecord* c, const BlockRows& b, PreparedRows& p, bool shared) {
  uint64_t at = b.firstAt;
  uint32_t total = b.firstTotal;
  RowColumnEntries columns;
  AheadTexts texts(c->converters, b.end - b.firstAt, shared);
  texts.start(p, b.rows);
  for (uint64_t row = 1; row < b.rows; ++row) {
    if (shared) {
      if (const PreparerPause pause = PreparerPauseForTest().load(std::memory_order_relaxed)) pause(p, row);
      uint64_t expected = row - 1;
      if (!p.claimed.compare_exchange_strong(expected, row, std::memory_order_acq_rel)) break;
    }
    at += (uint64_t{total} + 4 + 3) & ~uint64_t{3};
    const uint64_t held = b.end > at ? b.end - at : 0;
    if (!ConvertRowMessage(c, b.base + at, held, columns, &p.failState, &p.failNative)) {
      p.failed = true;
      break;
    }
    if (row == 1) {
      // The columns are kept while they take no more than half the block's own bytes (rows
      // of many short values look theirs up again when SQLFetch takes them).
      const uint64_t kept = uint64_t{columns.found} * sizeof(AmRowEntry) * (b.rows - 1);
      p.columns = kept <= (b.end - b.firstAt) / 2 ? columns.found : 0;
      p.found.reserve(b.rows - 1);
      p.entries.reserve((b.rows - 1) * p.columns);
      p.foundData = p.found.data();
      p.entriesData = p.entries.data();
    }
    const uint32_t found = columns.found == p.columns ? columns.found : 0;
    p.found.push_back(found);
    p.entries.insert(p.entries.end(), columns.entry, columns.entry + p.columns);
    texts.row(p, columns);
    p.ready.store(row, std::memory_order_release);
    std::memcpy(&total, b.base + at, 4);
  }
  texts.finish(p);
}

// The handler thread's block to prepare once it has answered.
struct AnsweredBlock {
  ConnectionRecord* c;
  BlockRows block;
  PreparedRows* p;
};
thread_local std::optional<AnsweredBlock> t_answered;

}  // namespace

std::unique_ptr<PreparedRows> PrepareRows(ConnectionRecord* c, const BlockRows& block) {
  if (block.rows < 2) return nullptr;
  auto p = std::make_unique<PreparedRows>();
  p->message = block.base;
  p->rows = block.rows;
  Prepare(c, block, *p, false);
  return p;
}

std::atomic<PreparerPause>& PreparerPauseForTest() {
  static std::atomic<PreparerPause> pause{nullptr};
  return pause;
}

namespace {

// The rows ready up to `row` once the preparer has them, has stopped, or SQLFetch takes over.
uint64_t ReadyAfterWait(PreparedRows& p, uint64_t row) {
  uint64_t ready = p.ready.load(std::memory_order_acquire);
  if (ready >= row || p.done.load(std::memory_order_acquire)) return p.ready.load(std::memory_order_acquire);
  const auto since = std::chrono::steady_clock::now();
  for (unsigned i = 1;; ++i) {
    zuk::platform::cpuPause();
    ready = p.ready.load(std::memory_order_acquire);
    if (ready >= row) return ready;
    if (p.done.load(std::memory_order_acquire)) return p.ready.load(std::memory_order_acquire);
    // Rows before `row` are all ready: the preparer is between rows, or works on this one.
    uint64_t claimed = p.claimed.load(std::memory_order_acquire);
    if (claimed == ready && i % 16 == 0 && std::chrono::steady_clock::now() - since >= kTakeOverAfter &&
        p.claimed.compare_exchange_strong(claimed, PreparedRows::kStopped, std::memory_order_acq_rel)) {
      return ready;
    }
    // SQLFetch took the block over at an earlier row: no row comes ready any more, and the
    // preparer, which stopped between rows, records no failure.
    if (claimed == PreparedRows::kStopped) return ready;
    // The preparer works on this row: it may have lost its processor meanwhile.
    if (i % 1024 == 0) std::this_thread::yield();
  }
}

}  // namespace

uint64_t ReadyRows(PreparedRows& p, uint64_t row) {
  if (row <= p.seenReady) return p.seenReady;
  p.seenReady = ReadyAfterWait(p, row);
  return p.seenReady;
}

void PrepareAfterAnswer(StatementRecord* s, ConnectionRecord* c) {
  if (t_answered) {
    // A block named earlier in the same request is left alone: whoever frees it must not wait.
    t_answered->p->done.store(true, std::memory_order_release);
    t_answered.reset();
  }
  if (s->heldReply == nullptr || s->rowSqlda == nullptr || s->rowsLeft < 2 ||
      s->heldReplyBytes < s->currentRowOffset + 4) {
    return;
  }
  DropHandlerPreparedRows(s);
  BlockRows b;
  b.base = static_cast<uint8_t*>(s->heldReply);
  b.firstAt = s->currentRowOffset;
  std::memcpy(&b.firstTotal, b.base + b.firstAt, 4);  // the first row is in host form
  b.end = s->heldReplyBytes;
  b.rows = s->rowsLeft;
  auto* p = new PreparedRows;
  p->message = s->heldReply;
  p->rows = b.rows;
  p->done.store(false, std::memory_order_relaxed);
  s->heldPrepared = p;
  t_answered = AnsweredBlock{c, b, p};
}

void PrepareAnsweredBlock() {
  if (!t_answered) return;
  const AnsweredBlock a = *t_answered;
  t_answered.reset();
  Prepare(a.c, a.block, *a.p, true);
  a.p->done.store(true, std::memory_order_release);
}

PreparedRows* HandlerPreparedRows(const StatementRecord* s) {
  auto* p = static_cast<PreparedRows*>(s->heldPrepared);
  return p != nullptr && p->message == s->heldReply ? p : nullptr;
}

void DropHandlerPreparedRows(StatementRecord* s) {
  auto* p = static_cast<PreparedRows*>(s->heldPrepared);
  if (p == nullptr) return;
  if (t_answered && t_answered->p == p) {
    t_answered.reset();  // the handler itself, before it answered: nothing was started
  } else {
    p->claimed.store(PreparedRows::kStopped, std::memory_order_release);
    for (unsigned i = 1; !p->done.load(std::memory_order_acquire); ++i) {
      zuk::platform::cpuPause();
      if (i % 1024 == 0) std::this_thread::yield();
    }
  }
  s->heldPrepared = nullptr;
  delete p;
}

}  // namespace zuk::odbc
