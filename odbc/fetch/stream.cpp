// The fetch-ahead task and its queue. The task receives and queues, and converts the row
// messages of each block after its first to host form, checking them as SQLFetch would, while
// the application reads the blocks before it; every block is taken (its reply read, its
// failures posted, its rows unpacked and delivered) by SQLFetch on the application's thread,
// so that no diagnostic is posted on a statement from two threads. The task tells the end of
// the data from the header's end mark and the first SQLCA, without posting anything.
#include "odbc/fetch/stream.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "odbc/api/frame.h"
#include "odbc/convert/convert.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/fetch/fetch.h"
#include "odbc/handler/handler_link.h"
#include "odbc/handler/handler_protocol.h"
#include "odbc/handler/reply.h"
#include "odbc/handler/reply_read.h"
#include "odbc/handler/request.h"
#include "odbc/handler/server_session.h"
#include "odbc/handles/process_state.h"
#include "zuk_config.h"
#include "zuk_msgapi.h"
#include "zuk_transport.h"

namespace zuk::odbc {

namespace {

constexpr uint64_t kStreamingAbove = 65536;
constexpr uint64_t kBlockFetchGranted = 0x100;
constexpr uint32_t kFetchAheadWithoutConfig = 1000;
constexpr uint64_t kLeastReplyBuffer = 512;
constexpr uint64_t kLargestReplyBuffer = 8u << 20;
constexpr uint32_t kNativeTimedOut = 0x56008F;
constexpr int32_t kSqlcodeNoData = 100;

struct QueuedBlock {
  MSG1* message;
  uint64_t length;
  std::unique_ptr<PreparedRows> prepared;  // null when the task prepared none of its rows
};

struct RowStream {
  StatementRecord* s = nullptr;
  ConnectionRecord* c = nullptr;
  uint32_t n = 1;              // blocks the server sends per request
  std::mutex life;             // the task's start and join
  std::thread task;
  std::mutex m;                // everything below
  std::condition_variable changed;
  std::deque<QueuedBlock> queue;
  bool running = false;        // the task's loop runs
  bool stop = false;           // the task asks no more and ends once nothing is on its way
  bool discard = false;        // what arrives is freed instead of queued
  bool ended = false;          // no block will come any more: end of data or a server error
  bool failed = false;         // the receive failed: the failure below is posted by SQLFetch
  SqlState failState = SqlState::k08S01;
  uint32_t failNative = 0;
  uint64_t outstanding = 0;    // blocks asked for and not yet received
  uint64_t fetches = 0;        // fetch requests sent by the task
  // The application's thread only: what the task prepared of the block SQLFetch reads now.
  std::unique_ptr<PreparedRows> held;
};

// The streams of each connection, so that the handler can stop them all.
std::mutex g_registryLock;
std::map<const ConnectionRecord*, std::vector<RowStream*>> g_streams;

uint32_t BlocksPerRequest() {
  ConfigRecord* config = ProcessConfig();
  if (config == nullptr) return kFetchAheadWithoutConfig;
  std::atomic_ref<uint64_t> count(config->compression);
  return static_cast<uint32_t>(std::clamp<uint64_t>(count.load(std::memory_order_relaxed), 1, 0xFFFFFFFFu));
}

void FreeMessage(PoolHeader* pool, MSG1* m) {
  StatusBlock st;
  if (m != nullptr) VMPoolFree(&st, pool, m);
}

// Whether a received reply is the last one of the result: its end mark, an error or no data.
bool LastBlock(const ReplyParts& parts, ReplyVerdict verdict) {
  if (verdict != ReplyVerdict::kOk) return true;
  return parts.endOfData == 1 || parts.first.sqlcode < 0 || parts.first.sqlcode == kSqlcodeNoData;
}

// The text values of prepared rows converted as their delivery converts them, with
// converters that defer the conversion of text to delivery (converted_text.h): VARCHAR and
// LONG VARCHAR values and CHAR values of their full length, not NULL and without the binary
// mark, whose bytes the row SQLDA holds as the row message has them. A value that fails to
// convert is left to its delivery, which posts the failure. The texts of a block stop growing
// once they take, with their records, as many bytes as the block (the rest convert on
// delivery), so that the texts of a long result's queue take about as many bytes again as
// its blocks.
class AheadTexts {
 public:
  AheadTexts(NlsHandle* nls, uint64_t limit)
      : nls_(nls), deferred_(nls != nullptr && (nls->flags & NLS_FLAGS_SPECIAL) != 0), limit_(limit) {}
  ~AheadTexts() { fnReleaseScratch(scratch_); }
  AheadTexts(const AheadTexts&) = delete;
  AheadTexts& operator=(const AheadTexts&) = delete;

  void row(PreparedRows& p, const RowColumnEntries& columns) {
    if (!deferred_) return;
    p.textFirst.push_back(static_cast<uint32_t>(p.texts.size()));
    for (uint32_t k = 0; k < columns.found && kept(p) < limit_; ++k) {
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
  }

  // The ready rows' end, and the texts' offsets turned into their places in the store. A
  // store that stayed empty (every text converted to no bytes) has no data: its texts point
  // at an empty array instead, as delivery's own conversion never gives a null text.
  void finish(PreparedRows& p) const {
    if (!deferred_) return;
    p.textFirst.push_back(static_cast<uint32_t>(p.texts.size()));
    static constexpr uint8_t kNoBytes[1] = {0};
    const uint8_t* store = p.textStore.empty() ? kNoBytes : p.textStore.data();
    for (ConvertedText& t : p.texts) {
      t.text = store + reinterpret_cast<uintptr_t>(t.text);
    }
  }

 private:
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
    ConvertedText t;
    t.column = column;
    t.base = base;
    t.len = e.sqllen;
    t.source = e.value;
    t.sourceBytes = n;
    // The text's offset in the store stands in its pointer until the store stops growing.
    t.text = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(p.textStore.size()));
    t.textBytes = bytes;
    p.textStore.insert(p.textStore.end(), converted, converted + bytes);
    p.texts.push_back(t);
  }

  NlsHandle* nls_;
  bool deferred_;
  uint64_t limit_;
  ScratchBuffer scratch_;
};

// The row messages of a block of rows after its first, converted and checked as SQLFetch
// takes them (fetch.cpp), so that SQLFetch finds them ready; null when there are none. The
// first row is converted when SQLFetch takes the block, and it gives the second's place.
std::unique_ptr<PreparedRows> PrepareRows(ConnectionRecord* c, MSG1* m, const ReplyParts& parts) {
  const uint64_t rows = parts.csf.ulRows;
  if (rows < 2 || parts.first.sqlcode < 0 || !RowCountFits(parts, rows) || parts.bodyBytes < ZUK_AM_HEADER) {
    return nullptr;
  }
  auto* base = reinterpret_cast<uint8_t*>(m);
  const uint64_t end = static_cast<uint64_t>(parts.body - base) + parts.bodyBytes;
  uint64_t at = static_cast<uint64_t>(parts.body - base);
  // The first row message is still in network form: its length word is big-endian.
  const uint8_t* first = parts.body;
  uint32_t total = (uint32_t{first[0]} << 24) | (uint32_t{first[1]} << 16) | (uint32_t{first[2]} << 8) | first[3];
  auto p = std::make_unique<PreparedRows>();
  p->message = m;
  p->rows = rows;
  RowColumnEntries columns;
  AheadTexts texts(c->converters, parts.bodyBytes);
  for (uint64_t row = 1; row < rows; ++row) {
    at += (uint64_t{total} + 4 + 3) & ~uint64_t{3};
    const uint64_t held = end > at ? end - at : 0;
    if (!ConvertRowMessage(c, base + at, held, columns, &p->failState, &p->failNative)) {
      p->failed = true;
      break;
    }
    if (row == 1) {
      // The columns are kept while they take no more than half the block's own bytes (rows
      // of many short values look theirs up again when SQLFetch takes them).
      const uint64_t kept = uint64_t{columns.found} * sizeof(AmRowEntry) * (rows - 1);
      p->columns = kept <= parts.bodyBytes / 2 ? columns.found : 0;
      p->found.reserve(rows - 1);
      p->entries.reserve((rows - 1) * p->columns);
    }
    const uint32_t found = columns.found == p->columns ? columns.found : 0;
    p->found.push_back(found);
    p->entries.insert(p->entries.end(), columns.entry, columns.entry + p->columns);
    texts.row(*p, columns);
    p->ready = row;
    std::memcpy(&total, base + at, 4);
  }
  texts.finish(*p);
  return p;
}

void Fail(RowStream* r, SqlState state, uint32_t native) {
  std::lock_guard<std::mutex> lk(r->m);
  r->failed = true;
  r->ended = true;
  r->failState = state;
  r->failNative = native;
  r->outstanding = 0;
}

// The task: asks for n blocks whenever the n asked for have arrived and the queue has room,
// receives and queues them; ends at the end of the data, at a failure or when told to stop
// (after the blocks still on their way have arrived).
void Run(RowStream* r) {
  pthread_setname_np(pthread_self(), "ZUKCLIF");
  StatementRecord* s = r->s;
  ConnectionRecord* c = r->c;
  const uint64_t room = std::clamp<uint64_t>(c->fetchBufferSize, kLeastReplyBuffer, kLargestReplyBuffer);
  const uint64_t waitMs = s->queryTimeoutMs;
  const uint32_t wait = static_cast<uint32_t>(std::min<uint64_t>(waitMs, ZUK_VC_WAIT_FOREVER - 1));
  uint32_t asked = 0;  // the sequence number of the task's last fetch (0: the open's blocks)
  for (;;) {
    bool ask = false;
    {
      std::unique_lock<std::mutex> lk(r->m);
      if (r->outstanding == 0) {
        // The application is behind: no more blocks until it has taken some.
        r->changed.wait(lk, [&] { return r->stop || r->ended || r->queue.size() < r->n; });
        if (r->stop || r->ended) break;
        ask = true;
      }
    }
    if (ask) {
      RequestItems items{kSrtFetch, nullptr, 0, nullptr, s->cursorName, 0};
      StatusBlock st;
      uint32_t sequence = 0;
      if (SendServerRequest(&st, items, s, c, &sequence) == 0) {
        Fail(r, SqlState::k08S01, st.SpcRC != 0 ? st.SpcRC : kNativeBadReply);
        break;
      }
      asked = sequence;
      std::lock_guard<std::mutex> lk(r->m);
      r->outstanding = r->n;
      ++r->fetches;
    }
    StatusBlock st;
    MSG1* m = VMPoolAlloc(&st, s->h.pool, kRequestPart1, room);
    if (m == nullptr) {
      Fail(r, SqlState::kHY001, 0x560050);
      break;
    }
    uint64_t bufferLength = m->ulTotalLength, length = 0, kind = 0;
    const int rc = VMGet(&st, &c->serverService, &c->serverSession, &bufferLength, &m, &length, &kind,
                         waitMs == 0 ? nullptr : &wait, 0);
    if (rc == 0 || kind != ZUK_EV_DATA || m == nullptr || length < ZUK_MSG1_SIZE) {
      FreeMessage(s->h.pool, m);
      if (rc != 0 && kind == ZUK_EV_NOTHING) {
        // The server stops sending: nothing of this result is of use any more.
        SendCancel(&st, c, s->cancelName, asked);
        Fail(r, SqlState::kHYT00, kNativeTimedOut);
      } else {
        MarkLinkBroken(c);
        Fail(r, SqlState::k08S01, rc == 0 && st.SpcRC != 0 ? st.SpcRC : kNativeBadReply);
      }
      break;
    }
    ReplyParts parts;
    const ReplyVerdict verdict = ReadReplyParts(reinterpret_cast<uint8_t*>(m), length, &parts);
    const bool last = LastBlock(parts, verdict);
    std::unique_ptr<PreparedRows> prepared;
    if (verdict == ReplyVerdict::kOk) prepared = PrepareRows(c, m, parts);
    std::lock_guard<std::mutex> lk(r->m);
    if (r->outstanding > 0) --r->outstanding;
    if (last) {
      r->ended = true;
      r->outstanding = 0;
    }
    if (r->discard) FreeMessage(s->h.pool, m);
    else r->queue.push_back(QueuedBlock{m, length, std::move(prepared)});
    r->changed.notify_all();
  }
  if (asked != 0) EndRequestInFlight(s, asked);
  std::lock_guard<std::mutex> lk(r->m);
  r->running = false;
  r->changed.notify_all();
}

// Starts the task unless it runs or the stream cannot go on. r->life is held.
void Launch(RowStream* r) {
  if (r->task.joinable()) r->task.join();
  {
    std::lock_guard<std::mutex> lk(r->m);
    if (r->running || r->ended) return;
    r->running = true;
    r->stop = false;
  }
  r->task = std::thread(Run, r);
}

// Stops the task once what it asked for has arrived, and joins it.
void Halt(RowStream* r, bool discard) {
  std::lock_guard<std::mutex> life(r->life);
  {
    std::lock_guard<std::mutex> lk(r->m);
    r->stop = true;
    if (discard) r->discard = true;
    r->changed.notify_all();
  }
  if (r->task.joinable()) r->task.join();
  std::lock_guard<std::mutex> lk(r->m);
  r->stop = false;
  if (discard) {
    for (const QueuedBlock& b : r->queue) FreeMessage(r->s->h.pool, b.message);
    r->queue.clear();
  }
}

}  // namespace

bool Streams(const ConnectionRecord* c) {
  return c->fetchBufferSize > kStreamingAbove && (c->serverOptionFlags & kBlockFetchGranted) != 0;
}

void StartStream(StatementRecord* s, ConnectionRecord* c, bool afterFetch) {
  DestroyStream(s);
  auto* r = new RowStream;
  r->s = s;
  r->c = c;
  r->n = BlocksPerRequest();
  // An open is followed by n blocks; a fetch is answered by n, the first of them read already.
  r->outstanding = afterFetch ? r->n - 1 : r->n;
  {
    std::lock_guard<std::mutex> lk(g_registryLock);
    g_streams[c].push_back(r);
  }
  s->stream = r;
  std::lock_guard<std::mutex> life(r->life);
  Launch(r);
}

void PauseStreams(ConnectionRecord* c) {
  std::lock_guard<std::mutex> lk(g_registryLock);
  auto it = g_streams.find(c);
  if (it == g_streams.end()) return;
  for (RowStream* r : it->second) Halt(r, false);
}

bool ResumeStream(StatementRecord* s) {
  auto* r = static_cast<RowStream*>(s->stream);
  if (r == nullptr) return false;
  std::lock_guard<std::mutex> life(r->life);
  Launch(r);
  return true;
}

int NextStreamedBlock(StatementRecord* s, ConnectionRecord* c) {
  auto* r = static_cast<RowStream*>(s->stream);
  for (;;) {
    QueuedBlock b{nullptr, 0, nullptr};
    bool resume = false;
    {
      std::unique_lock<std::mutex> lk(r->m);
      r->changed.wait(lk, [&] { return !r->queue.empty() || !r->running; });
      if (!r->queue.empty()) {
        b = std::move(r->queue.front());
        r->queue.pop_front();
        r->changed.notify_all();
      } else if (r->failed) {
        const SqlState state = r->failState;
        const uint32_t native = r->failNative;
        lk.unlock();
        PostDiag(&s->h, state, kError, native);
        return -1;
      } else if (r->ended) {
        return 0;
      } else {
        resume = true;
      }
    }
    if (resume) {
      // Stopped for another request on the connection: the handler starts it again.
      StatusBlock st;
      if (!SendHandlerRequest(&st, &s->h, kHrFetch) || s->h.returnCode == kError) return -1;
      continue;
    }
    r->held = std::move(b.prepared);
    if (TakeServerReply(kSrtFetch, s, c, b.message, b.length) == 0) return -1;
    if (s->heldReply != nullptr && s->rowSqlda != nullptr && s->rowsLeft > 0) return 1;
    if (s->endOfData == 1 || s->h.returnCode == kNoData) return 0;
  }
}

PreparedRows* HeldPreparedRows(const StatementRecord* s) {
  const auto* r = static_cast<const RowStream*>(s->stream);
  if (r == nullptr || r->held == nullptr || r->held->message != s->heldReply) return nullptr;
  return r->held.get();
}

void DestroyStream(StatementRecord* s) {
  auto* r = static_cast<RowStream*>(s->stream);
  if (r == nullptr) return;
  {
    std::lock_guard<std::mutex> lk(g_registryLock);
    auto it = g_streams.find(r->c);
    if (it != g_streams.end()) {
      std::erase(it->second, r);
      if (it->second.empty()) g_streams.erase(it);
    }
  }
  Halt(r, true);
  s->stream = nullptr;
  delete r;
}

uint64_t StreamFetchRequests(const StatementRecord* s) {
  auto* r = static_cast<RowStream*>(s->stream);
  if (r == nullptr) return 0;
  std::lock_guard<std::mutex> lk(r->m);
  return r->fetches;
}

}  // namespace zuk::odbc
