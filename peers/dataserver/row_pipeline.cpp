// The capture thread is started at the first streamed request of a session and then waits
// between requests, touching nothing but its own queue: the statement and the connection pass
// to it at start() and back at stop(), both under the pipeline's mutex, so that SQLite's
// connection is only ever used by one thread at a time (it is opened without a mutex of its
// own).
#include "row_pipeline.h"

#include <sqlite3.h>

#include <system_error>
#include <utility>

namespace zds {

namespace {

// A batch is handed on after this many rows or this many bytes of text and BLOBs, whichever
// comes first; the queue holds this many batches ahead of the one being encoded. The rows of
// a block of 32 KB to 64 KB then come in a few batches, and the capture runs at most some
// thousand rows ahead.
constexpr uint32_t kBatchRows = 256;
constexpr size_t kBatchBytes = 256u << 10;
constexpr size_t kQueuedBatches = 4;
constexpr size_t kSpareBatches = kQueuedBatches + 2;
constexpr size_t kKeptBatchBytes = 4 * kBatchBytes;  // the most store a spare batch keeps

}  // namespace

RowPipeline::~RowPipeline() {
  stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  toCapture_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool RowPipeline::Available() {
  return sqlite3_threadsafe() != 0;
}

bool RowPipeline::start(SqlEngine& engine, Statement& s, const std::atomic<bool>& cancelled) {
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  engine_ = &engine;
  statement_ = &s;
  cancelled_ = &cancelled;
  columns_ = s.result.size();
  stop_.store(false, std::memory_order_relaxed);
  // What the last fetch left goes first; a capture that ended at the data's end or at a
  // failure is not begun again.
  bool ended = false;
  for (auto& b : s.captured.batches) {
    ended = ended || b->end != 0;
    ready_.push_back(std::move(b));
  }
  if (!ready_.empty()) {
    current_ = std::move(ready_.front());
    ready_.pop_front();
    at_ = s.captured.next;
  }
  s.captured.clear();
  if (!ended && s.atEnd) {
    // A cursor at its end answers its end again, as stepping it would.
    auto done = std::make_unique<CapturedBatch>();
    done->end = SQLITE_DONE;
    ready_.push_back(std::move(done));
    ended = true;
  }
  capturing_ = !ended;
  if (capturing_) toCapture_.notify_all();
  return true;
}

void RowPipeline::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    toCapture_.wait(lock, [this] { return quit_ || capturing_; });
    if (quit_) return;
    capture(lock);
    capturing_ = false;
    toEncoder_.notify_all();
  }
}

void RowPipeline::capture(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    toCapture_.wait(lock, [this] { return stop_.load(std::memory_order_relaxed) || ready_.size() < kQueuedBatches; });
    if (stop_.load(std::memory_order_relaxed)) return;
    std::unique_ptr<CapturedBatch> b;
    if (spare_.empty()) {
      b = std::make_unique<CapturedBatch>();
    } else {
      b = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    const bool last = fill(*b);
    lock.lock();
    if (b->rows != 0 || b->end != 0) {
      ready_.push_back(std::move(b));
      toEncoder_.notify_all();
    } else {
      recycle(std::move(b));
    }
    if (last) return;
  }
}

bool RowPipeline::fill(CapturedBatch& b) {
  Statement& s = *statement_;
  sqlite3_stmt* const stmt = s.cursorStmt();
  b.clear();
  bool last = false;
  while (b.rows < kBatchRows && b.store.size() < kBatchBytes) {
    if (stop_.load(std::memory_order_relaxed) || cancelled_->load()) {
      last = true;
      break;
    }
    Outcome o;
    const int rc = engine_->next(s, o);
    if (rc != SQLITE_ROW) {
      b.end = rc;
      if (rc != SQLITE_DONE) b.outcome = std::move(o);
      last = true;
      break;
    }
    const size_t at = size_t{b.rows} * columns_;
    if (b.cells.size() < at + columns_) b.cells.resize(at + columns_);
    Cell* row = b.cells.data() + at;
    ReadCells(stmt, s.result, row);
    // The bytes belong to SQLite only until its next step: they go into the batch's store,
    // which may move as it grows, so the cells find them by their place in it.
    for (size_t k = 0; k < columns_; ++k) {
      Cell& c = row[k];
      if (c.bytes == nullptr) continue;
      c.at = b.store.size();
      b.store.append(c.bytes, c.size);
    }
    ++b.rows;
  }
  for (size_t k = 0; k < size_t{b.rows} * columns_; ++k) {
    Cell& c = b.cells[k];
    if (c.bytes != nullptr) c.bytes = b.store.data() + c.at;
  }
  return last;
}

void RowPipeline::recycle(std::unique_ptr<CapturedBatch> b) {
  // A batch that took a very long value is let go, so that its room is not held for the rest
  // of the session.
  if (spare_.size() < kSpareBatches && b->store.capacity() <= kKeptBatchBytes) spare_.push_back(std::move(b));
}

int RowPipeline::next(const Cell*& row, Outcome& o) {
  for (;;) {
    if (current_ != nullptr) {
      if (at_ < current_->rows) {
        row = current_->cells.data() + size_t{at_++} * columns_;
        return SQLITE_ROW;
      }
      if (current_->end != 0) {
        if (current_->end != SQLITE_DONE) o = current_->outcome;
        return current_->end;
      }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (current_ != nullptr) recycle(std::move(current_));
    toEncoder_.wait(lock, [this] { return !ready_.empty() || !capturing_; });
    if (ready_.empty()) return 0;
    current_ = std::move(ready_.front());
    ready_.pop_front();
    at_ = 0;
    toCapture_.notify_all();
  }
}

void RowPipeline::stop() {
  if (statement_ == nullptr) return;
  std::unique_lock<std::mutex> lock(mutex_);
  stop_.store(true, std::memory_order_relaxed);
  toCapture_.notify_all();
  toEncoder_.wait(lock, [this] { return !capturing_; });
  // The capture thread has left the statement: the rows not handed out go back to it.
  CapturedRows& left = statement_->captured;
  left.clear();
  if (current_ != nullptr && (at_ < current_->rows || current_->end != 0)) {
    left.next = at_;
    left.batches.push_back(std::move(current_));
  } else if (current_ != nullptr) {
    recycle(std::move(current_));
  }
  for (auto& b : ready_) left.batches.push_back(std::move(b));
  ready_.clear();
  current_.reset();
  at_ = 0;
  engine_ = nullptr;
  statement_ = nullptr;
  cancelled_ = nullptr;
}

}  // namespace zds
