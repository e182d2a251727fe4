// Temporary LD files: a block made without a stream, whose anonymous stream is created on the
// first write or seek under a generated name "dsnJUX<n>.tmp" from a process-wide counter,
// and the temporary-file entry points that this platform answers without doing anything.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/files_internal.h"

using namespace zuk::files;

namespace {

std::atomic<uint64_t> g_tempNames{0};
constexpr uint64_t kFailingRequest = 100000;  // the request that raises the counter to it fails
constexpr int kMaxRetries = 1000;

// An anonymous file in TMPDIR (an absolute path) or /tmp, not inherited by child programs.
FILE* anonymousStream() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || dir[0] != '/') dir = "/tmp";
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return std::tmpfile();  // a file system without O_TMPFILE
  FILE* f = ::fdopen(fd, "w+b");
  if (f == nullptr) {
    int err = errno;
    ::close(fd);
    errno = err;
  }
  return f;
}

}  // namespace

extern "C" {

ZUK_API LdFile* LDtmpfile(StatusBlock* status, uint64_t callerWord, uint64_t pageSize,
                          uint64_t pageSwitch) {
  Clear(status);
  LdFile* block = AllocBlock(status);
  if (block == nullptr) return nullptr;
  block->temporary = 1;
  block->callerWord = callerWord;
  if (pageSwitch >= pageSize) {
    block->pageSize = pageSize;
    block->pageSwitch = pageSwitch;
  }
  return block;
}

ZUK_API void* LDOpenTempFile(StatusBlock* status, LdFile* block, uint64_t size) {
  (void)size;
  Clear(status);
  if (Resolve(block).block == nullptr) {
    Fail(status, LD_RSN_OPEN, EBADF);
    return nullptr;
  }
  if (block->stream != nullptr) return block;
  int err = 0;
  for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
    uint64_t n = g_tempNames.fetch_add(1);
    std::snprintf(block->name, sizeof block->name, "dsnJUX%llu.tmp",
                  static_cast<unsigned long long>(n));
    if (n + 1 == kFailingRequest) {
      Fail(status, LD_RSN_OPEN, 0);
      return nullptr;
    }
    errno = 0;
    block->stream = anonymousStream();
    err = LastError();
    if (block->stream != nullptr || err != EBADF) break;
  }
  if (block->stream == nullptr) {
    Fail(status, LD_RSN_OPEN, err);
  } else {
    block->modeBits &= ~static_cast<uint64_t>(LD_MODE_TEXT);
  }
  return block;
}

ZUK_API int32_t LDConTempFile(StatusBlock* status, ...) {
  Clear(status);
  return 0;
}

ZUK_API int32_t LDDisTempFile(StatusBlock* status, ...) {
  Clear(status);
  return 0;
}

ZUK_API int32_t LDfpeek(StatusBlock* status, ...) {
  Clear(status);
  return 0;
}

}  // extern "C"
