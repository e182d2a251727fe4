// Opening and closing LD file blocks, and the operations on names: rename, delete, the
// existence test, and the record operations that this platform does not offer. A block
// comes from the storage services and wraps one stream of the runtime library.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "foundation/files_internal.h"

using namespace zuk::files;

namespace {

bool isSpecialName(const char* name) {
  uintptr_t v = reinterpret_cast<uintptr_t>(name);
  return v >= 1 && v <= 3;
}

// The runtime mode of the open bits: "w+" / "r+" / "r", "b" with 0x20 (else cut to one
// character), "ab" with 0x40 whatever came before.
std::string openMode(uint32_t bits) {
  if (bits & LD_OPEN_APPEND) return "ab";
  std::string mode = (bits & LD_OPEN_CREATE) ? "w+" : (bits & LD_OPEN_UPDATE) ? "r+" : "r";
  if (bits & LD_OPEN_BINARY) return mode + "b";
  return mode.substr(0, 1);
}

}  // namespace

namespace zuk::files {

LdFile* AllocBlock(StatusBlock* st) {
  auto* block = static_cast<LdFile*>(ASMemAlloc(st, sizeof(LdFile)));
  if (block == nullptr) {
    // The storage service's status stands; a missing control table may have left none.
    if (st != nullptr && st->usGenRC == ZUK_RC_OK)
      ZukStatusSet(st, ZUK_RC_ERROR, 0x0008, ZUK_SPCRC(ZUK_COMP_STORAGE, 1), sizeof(LdFile), 0);
    return nullptr;
  }
  std::memset(block, 0, sizeof *block);
  Clear(st);
  return block;
}

}  // namespace zuk::files

namespace {

// A private file: made 0600 when it is new, never through a symbolic link, only a regular
// file; "w" modes truncate it once it is known to be one.
FILE* openPrivate(const char* name, uint32_t bits, const std::string& mode, bool exclusive,
                  int* err) {
  const bool append = (bits & LD_OPEN_APPEND) != 0;
  const bool create = append || (bits & LD_OPEN_CREATE) != 0;
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  flags |= create || (bits & LD_OPEN_UPDATE) ? O_RDWR : O_RDONLY;
  if (create) flags |= O_CREAT;
  if (exclusive) flags |= O_EXCL;
  if (append) flags = (flags & ~O_RDWR) | O_WRONLY | O_APPEND;
  const int fd = ::open(name, flags, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    *err = errno;
    return nullptr;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *err = EINVAL;
    ::close(fd);
    return nullptr;
  }
  // Back to blocking writes, now that no FIFO can hold the open.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (create && !append && ::ftruncate(fd, 0) != 0) {
    *err = errno;
    ::close(fd);
    return nullptr;
  }
  FILE* stream = ::fdopen(fd, mode.c_str());
  if (stream == nullptr) {
    *err = errno;
    ::close(fd);
  }
  return stream;
}

void freeBlock(LdFile* block) {
  StatusBlock ignored;
  ASMemFree(&ignored, block);
}

// exclusive: the file must not exist yet (EEXIST otherwise).
LdFile* openBlock(StatusBlock* st, const char* name, uint32_t bits, uint64_t pageSize,
                  uint64_t pageSwitch, bool exclusive) {
  if (name == nullptr) {
    Fail(st, LD_RSN_OPEN, EINVAL);
    return nullptr;
  }
  if (!isSpecialName(name) && strnlen(name, LD_NAME_MAX + 1) > LD_NAME_MAX) {
    Fail(st, LD_RSN_OPEN, ENAMETOOLONG);
    return nullptr;
  }
  if (bits & LD_OPEN_RECORD) {
    Fail(st, LD_RSN_RECORD_MODE, 0);
    return nullptr;
  }
  LdFile* block = AllocBlock(st);
  if (block == nullptr) return nullptr;
  if (pageSwitch >= pageSize) {
    block->pageSize = pageSize;
    block->pageSwitch = pageSwitch;
  }
  std::string mode = openMode(bits);
  if (!(bits & (LD_OPEN_BINARY | LD_OPEN_APPEND))) block->modeBits |= LD_MODE_TEXT;
  int err = 0;
  if (isSpecialName(name)) {
    uintptr_t v = reinterpret_cast<uintptr_t>(name);
    block->stream = v == 1 ? stdin : v == 2 ? stdout : stderr;
    block->modeBits |= LD_MODE_STANDARD;
    std::strcpy(block->name, v == 1 ? "stdin" : v == 2 ? "stdout" : "stderr");
  } else {
    std::strcpy(block->name, name);
    if (!(bits & LD_OPEN_NOSTREAM)) {
      // "e": the descriptor is not inherited by programs the process starts.
      errno = 0;
      if (bits & LD_OPEN_PRIVATE) {
        block->stream = openPrivate(name, bits, mode, exclusive, &err);
      } else {
        block->stream = std::fopen(name, (mode + (exclusive ? "ex" : "e")).c_str());
        err = LastError();
      }
    } else {
      err = EINVAL;
    }
  }
  if (block->stream == nullptr) {
    freeBlock(block);
    Fail(st, LD_RSN_OPEN, err);
    return nullptr;
  }
  return block;
}

}  // namespace

extern "C" {

ZUK_API LdFile* LDfopen(StatusBlock* status, const char* name, uint32_t openBits,
                        uint64_t pageSize, uint64_t pageSwitch) {
  Clear(status);
  return openBlock(status, name, openBits, pageSize, pageSwitch, false);
}

ZUK_API LdFile* LDfcreate(StatusBlock* status, const char* name, uint64_t unused,
                          uint32_t openBits) {
  (void)unused;
  Clear(status);
  LdFile* block = openBlock(status, name, openBits | LD_OPEN_CREATE, 0, 0, !isSpecialName(name));
  // An existing file is not an error: there is simply nothing to create.
  if (block == nullptr && status != nullptr && status->SpcRC == ZUK_SPCRC(ZUK_COMP_FILES, LD_RSN_OPEN) &&
      status->ulData[0] == EEXIST)
    Clear(status);
  return block;
}

ZUK_API int32_t LDfclose(StatusBlock* status, void* handle) {
  Clear(status);
  Target t = Resolve(handle);
  if (t.special) return 0;
  if (!t.usable) {
    Fail(status, LD_RSN_CLOSE, EBADF);
    return EOF;
  }
  int rc = 0;
  if (t.stream != nullptr) {
    // The process's standard streams stay open: later writers (the log fallback) use them.
    errno = 0;
    if (!(t.block->modeBits & LD_MODE_STANDARD)) {
      rc = std::fclose(t.stream);
    } else if (t.stream != stdin) {
      rc = std::fflush(t.stream);
    }
    if (rc != 0) Fail(status, LD_RSN_CLOSE, LastError());
  }
  freeBlock(t.block);
  return rc;
}

ZUK_API int32_t LDfrename(StatusBlock* status, const char* oldName, const char* newName) {
  Clear(status);
  if (oldName == nullptr || newName == nullptr || std::rename(oldName, newName) != 0) {
    int err = oldName == nullptr || newName == nullptr ? EINVAL : LastError();
    ZukStatusSet(status, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, static_cast<uint32_t>(err), 0, 0);
    return 0;
  }
  return 1;
}

ZUK_API int32_t LDfdelete(StatusBlock* status, const char* name) {
  Clear(status);
  if (name == nullptr || ::unlink(name) != 0) {
    int err = name == nullptr ? EINVAL : LastError();
    ZukStatusSet(status, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, static_cast<uint32_t>(err), 0, 0);
    return 0;
  }
  return 1;
}

ZUK_API int32_t LDfinfo(StatusBlock* status, void* unused, const char* name) {
  (void)unused;
  Clear(status);
  struct stat sb;
  if (name != nullptr && ::stat(name, &sb) == 0) return 0;
  int err = name == nullptr ? EINVAL : LastError();
  ZukStatusSet(status, ZUK_RC_ERROR, kFlags, ZUK_SPCRC(ZUK_COMP_FILES, LD_RSN_NOT_FOUND),
               static_cast<uint32_t>(err), 0);
  return -1;
}

ZUK_API int32_t LDflocate(StatusBlock* status, void* handle, uint64_t unused1, uint64_t unused2,
                          uint32_t mode) {
  (void)unused1, (void)unused2;
  Clear(status);
  Target t = Resolve(handle);
  if (t.block != nullptr && mode == 1) return 0;
  Fail(status, LD_RSN_LOCATE, 0);
  return -1;
}

namespace {
int32_t recordOperation(StatusBlock* status, void* handle) {
  Clear(status);
  if (Resolve(handle).block != nullptr) return 0;
  Fail(status, LD_RSN_RECORD_OP, 0);
  return -1;
}
}  // namespace

ZUK_API int32_t LDfdelrec(StatusBlock* status, void* handle) {
  return recordOperation(status, handle);
}

ZUK_API int32_t LDfupdate(StatusBlock* status, void* handle) {
  return recordOperation(status, handle);
}

}  // extern "C"
