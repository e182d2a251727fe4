// The rows of a streamed cursor read on a thread of their own: while the session's thread
// encodes rows into blocks and sends them, a capture thread steps the SQLite cursor and keeps
// each row's cells (their bytes copied into the batch's store) in batches of rows. The queue
// of batches is short, so the capture never runs far ahead; it runs only while a request
// streams the cursor's blocks, and what it read beyond the last block stays with the cursor
// for its next fetch.
#ifndef ZUKDATASRV_ROW_PIPELINE_H
#define ZUKDATASRV_ROW_PIPELINE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "captured_rows.h"
#include "sql_engine.h"

namespace zds {

class RowPipeline {
 public:
  RowPipeline() = default;
  ~RowPipeline();
  RowPipeline(const RowPipeline&) = delete;
  RowPipeline& operator=(const RowPipeline&) = delete;

  // Whether the SQLite in use lets a connection pass from one thread to another.
  static bool Available();

  // Begins to hand out the cursor's rows: those captured at its last fetch first, then those
  // the capture thread reads from now on. Until stop(), the statement and the engine's
  // connection belong to the capture thread; the capture ends between rows once `cancelled`
  // is set. False (nothing begun) when no thread could be started.
  bool start(SqlEngine& engine, Statement& s, const std::atomic<bool>& cancelled);
  // The next row, for the thread that called start(): SQLITE_ROW with its cells in `row`
  // (good until the next call), SQLITE_DONE at the end of the data, a failure's code with its
  // outcome in o, or 0 when the capture ended at a cancel.
  int next(const Cell*& row, Outcome& o);
  // Ends the capture and waits until the capture thread has left the statement and the
  // connection. The rows it captured that next() did not hand out stay with the statement,
  // in order, for its next fetch. Does nothing when nothing was begun.
  void stop();
  bool running() const { return statement_ != nullptr; }

 private:
  void run();                                    // the capture thread
  void capture(std::unique_lock<std::mutex>& lock);  // one request's rows, from start to stop
  bool fill(CapturedBatch& b);                   // true when the capture ends behind the batch
  void recycle(std::unique_ptr<CapturedBatch> b);  // under mutex_

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable toCapture_;  // a request, room in the queue, a stop, the end
  std::condition_variable toEncoder_;  // a batch, the capture's end
  // Under mutex_.
  bool capturing_ = false;  // the capture thread has the statement
  bool quit_ = false;
  std::deque<std::unique_ptr<CapturedBatch>> ready_;   // captured, for the encoder in order
  std::vector<std::unique_ptr<CapturedBatch>> spare_;  // to fill again
  std::atomic<bool> stop_{false};  // set under mutex_, read between rows without it

  // Set by start() before the capture begins, read by both threads until stop().
  SqlEngine* engine_ = nullptr;
  Statement* statement_ = nullptr;
  const std::atomic<bool>* cancelled_ = nullptr;
  size_t columns_ = 0;

  // The encoder's: the batch it takes rows from and its next row.
  std::unique_ptr<CapturedBatch> current_;
  uint32_t at_ = 0;
};

}  // namespace zds

#endif
