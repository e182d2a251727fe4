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

// The row messages of a block of rows after its first, converted and checked as SQLFetch
// takes them (fetch.cpp), so that SQLFetch finds them ready; null when there are none. The
// first row is converted when SQLFetch takes the block, and it gives the second's place.
std::unique_ptr<PreparedRows> PrepareQueuedRows(ConnectionRecord* c, MSG1* m, const ReplyParts& parts) {
  const uint64_t rows = parts.csf.ulRows;
  if (rows < 2 || parts.first.sqlcode < 0 || !RowCountFits(parts, rows) || parts.bodyBytes < ZUK_AM_HEADER) {
    return nullptr;
  }
  BlockRows block;
  block.base = reinterpret_cast<uint8_t*>(m);
  block.firstAt = static_cast<uint64_t>(parts.body - block.base);
  block.end = block.firstAt + parts.bodyBytes;
  block.rows = rows;
  // The first row message is still in network form: its length word is big-endian.
  const uint8_t* first = parts.body;
  block.firstTotal = (uint32_t{first[0]} << 24) | (uint32_t{first[1]} << 16) | (uint32_t{first[2]} << 8) | first[3];
  return PrepareRows(c, block);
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
  // Asks for the next n blocks; false when the request could not be sent (posted).
  const auto askForBlocks = [&] {
    RequestItems items{kSrtFetch, nullptr, 0, nullptr, s->cursorName, 0};
    StatusBlock st;
    uint32_t sequence = 0;
    if (SendServerRequest(&st, items, s, c, &sequence) == 0) {
      Fail(r, SqlState::k08S01, st.SpcRC != 0 ? st.SpcRC : kNativeBadReply);
      return false;
    }
    asked = sequence;
    std::lock_guard<std::mutex> lk(r->m);
    r->outstanding = r->n;
    ++r->fetches;
    return true;
  };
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
    if (ask && !askForBlocks()) break;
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
    // The last block asked for has come, and the queue has room for the next ones besides it:
    // they are asked for before this block is prepared, so that the server reads them while
    // it is.
    bool askNow = false;
    {
      std::lock_guard<std::mutex> lk(r->m);
      if (r->outstanding > 0) --r->outstanding;
      if (last) {
        r->ended = true;
        r->outstanding = 0;
      }
      askNow = !last && r->outstanding == 0 && !r->stop && r->queue.size() + 1 < r->n;
    }
    bool asking = true;
    if (askNow) asking = askForBlocks();
    std::unique_ptr<PreparedRows> prepared;
    if (verdict == ReplyVerdict::kOk) prepared = PrepareQueuedRows(c, m, parts);
    std::lock_guard<std::mutex> lk(r->m);
    if (r->discard) FreeMessage(s->h.pool, m);
    else r->queue.push_back(QueuedBlock{m, length, std::move(prepared)});
    r->changed.notify_all();
    if (!asking) break;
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
  if (r == nullptr || r->held == nullptr || r->held->message != s->heldReply) return HandlerPreparedRows(s);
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
