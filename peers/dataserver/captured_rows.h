// Rows of a cursor read off SQLite ahead of their encoding (row_pipeline.h): batches of
// cells whose text and BLOB bytes live in the batch's own store, and how the reading ended.
#ifndef ZUKDATASRV_CAPTURED_ROWS_H
#define ZUKDATASRV_CAPTURED_ROWS_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "outcome.h"
#include "values.h"

namespace zds {

struct CapturedBatch {
  std::vector<Cell> cells;  // the rows' cells, one per column, row after row
  std::string store;        // the bytes of their texts and BLOBs
  uint32_t rows = 0;
  // How the reading ended behind the last row: 0 when rows may follow, SQLITE_DONE at the
  // end of the data, any other code at a failure, which `outcome` tells.
  int end = 0;
  Outcome outcome;

  void clear() {
    rows = 0;
    end = 0;
    outcome = Outcome{};
    store.clear();
  }
};

// The captured rows of a cursor that no block took yet, kept from one fetch to the next:
// the batches, the first of them from its row `next` on.
struct CapturedRows {
  std::deque<std::unique_ptr<CapturedBatch>> batches;
  uint32_t next = 0;

  void clear() {
    batches.clear();
    next = 0;
  }
};

}  // namespace zds

#endif
