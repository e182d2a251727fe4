// What the log-stream functions share: reading one block header from a reader's file, and
// putting the file back to a block's start when a block is left for a later read (too long
// for the caller, no room in the answer area, not yet completely written).
#pragma once

#include <cstdint>

#include "zuk_logstream.h"

namespace zuk::logstream {

constexpr int32_t kOk = LS_OK;
constexpr int32_t kFailed = LS_FAILED;
constexpr uint64_t kHeaderSize = sizeof(LogStreamHeader);

enum class HeaderRead {
  kComplete,  // 16 bytes with the eye-catcher "lstr"
  kShort,     // fewer than 16 bytes before the end of the file
  kNotLstr,   // 16 bytes, another eye-catcher
};

struct BlockHead {
  int64_t start = -1;  // the block's position in the file; -1 when it cannot be told
  int32_t length = 0;  // data bytes, or below 1 for an end block
};

// Reads the header at the file's position.
HeaderRead ReadHeader(LdFile* file, BlockHead* head);

// Puts the file back to the start of the block, so that the next read begins with it.
void ReturnTo(LdFile* file, const BlockHead& head);

// A reader that is browsing: mode 'R', state 'S' and a file.
inline bool Browsing(const LogStreamBlock* b) {
  return b->mode == LS_MODE_READ && b->state == LS_STATE_BROWSING && b->file != nullptr;
}

// BROWSEMB: the remaining blocks into the answer area of size bytes.
int32_t BrowseMany(LogStreamBlock* block, uint8_t* area, uint64_t size);

}  // namespace zuk::logstream
