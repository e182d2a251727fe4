// Positions of LD file blocks: 64-bit tell and seek with optional page addressing and the
// size limits (4 GB in pages, 2 GB without the large-file word). Every seek is made on the
// stream: the block's tracked position is kept for its readers, never trusted for a shortcut.
#include "foundation/files_internal.h"
#include "zuk_log.h"

using namespace zuk::files;

namespace {

constexpr int64_t k4GB = 0xFFFFFFFFll;
constexpr int64_t k2GB = 0x80000000ll;

void limitStatus(StatusBlock* st) {
  ZukStatusSet(st, ZUK_RC_ERROR, kFlags, ZUK_SPCRC(ZUK_COMP_FILES, LD_RSN_SEEK), 0, 0);
}

// A limit is logged when the trace filter has bit 2 and the line passes the trace level.
void logLimit(LdFile* block, StatusBlock* st, const char* function, uint32_t line,
              const char* text) {
  if (!ZukLogGate(st->usGenRC, 0x4u)) return;
  StatusBlock ignored;
  VHCurrentGTID(&ignored, &block->logTask);
  VHPutLog(function, "MSLCFILE", line, st, &block->logTask, &hInitPH, &hLogPH, 4096u, "%s",
           text);
}

}  // namespace

extern "C" {

ZUK_API int64_t LDftell(StatusBlock* status, void* handle) {
  Clear(status);
  Target t = Resolve(handle);
  if (!t.usable) {
    Fail(status, LD_RSN_TELL, EBADF);
    return -1;
  }
  if (t.stream == nullptr) return 0;  // a temporary file not yet created
  errno = 0;
  int64_t pos = ftello(t.stream);
  if (pos < 0) {
    Fail(status, LD_RSN_TELL, LastError());
    return -1;
  }
  if (t.special) return pos;
  LdFile* b = t.block;
  int64_t result = pos;
  if (PageAddressing(b)) {
    if (pos > k4GB) {
      limitStatus(status);
      logLimit(b, status, "LDftell", __LINE__,
               "Return position for LDftell can't be larger than 4GB for btree above the bar");
      return -1;
    }
    int64_t page = static_cast<int64_t>(b->pageSize);
    result = pos == 0 ? 0 : pos <= page ? 1 : pos / page;
  }
  if (b->largeFile < 1 && result >= k2GB) {
    limitStatus(status);
    logLimit(b, status, "LDftell", __LINE__, "Return position for LDftell can't be larger than 2GB");
    return -1;
  }
  return result;
}

ZUK_API int32_t LDfseek(StatusBlock* status, void* handle, int64_t offset, uint32_t origin) {
  Clear(status);
  int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  Target t = Resolve(handle);
  if (!t.usable) {
    Fail(status, LD_RSN_SEEK, EBADF);
    return -1;
  }
  LdFile* b = t.block;
  if (b != nullptr) {
    if (PageAddressing(b)) {
      int64_t bytes = 0;
      if (offset != 0 &&
          (__builtin_mul_overflow(offset, static_cast<int64_t>(b->pageSize), &bytes) ||
           bytes > k4GB || bytes < -k4GB)) {
        limitStatus(status);
        logLimit(b, status, "LDfseek", __LINE__,
                 "Offset for LDfseek can't be larger than 4GB for btree above the bar");
        return -1;
      }
      offset = bytes;
    } else if (offset >= k2GB && b->largeFile < 1) {
      limitStatus(status);
      logLimit(b, status, "LDfseek", __LINE__, "Offset for LDfseek can't be larger than 2GB");
      return -1;
    }
    if (t.stream == nullptr) {
      if (!b->temporary || !EnsureTempStream(b, 4096)) return 1;
      t.stream = b->stream;
    }
  }
  errno = 0;
  int rc = fseeko(t.stream, offset, whence);
  if (rc != 0) {
    Fail(status, LD_RSN_SEEK, LastError());
    return rc;
  }
  if (b != nullptr) {
    int64_t pos = ftello(t.stream);
    if (pos >= 0) b->position = static_cast<uint64_t>(pos);
  }
  return 0;
}

ZUK_API void LDrewind(StatusBlock* status, void* handle) {
  Clear(status);
  Target t = Resolve(handle);
  if (t.stream == nullptr) return;
  std::rewind(t.stream);
  if (t.block != nullptr) t.block->position = 0;
}

}  // extern "C"
