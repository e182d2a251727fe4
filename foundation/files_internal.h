// What the LD files share: the status forms of component 2, the resolution of a handle
// (a block, a special handle for standard output or error, or an unusable small value), and
// LDungetc, which is not exported (only the foundation's configuration-file reader uses it).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "zuk_files.h"

extern "C" {
// Steps back one character: on a block by seeking to the current position - 1 (the
// character must be the one last read), on a special handle with the runtime's unget. The
// character, or -1.
int32_t LDungetc(StatusBlock* status, int32_t character, void* handle);
}

namespace zuk::files {

constexpr uint16_t kFlags = 2;

inline void Clear(StatusBlock* st) { ZukStatusSet(st, ZUK_RC_OK, kFlags, 0, 0, 0); }

inline void Fail(StatusBlock* st, uint32_t reason, int err) {
  ZukStatusSet(st, ZUK_RC_ERROR, kFlags, ZUK_SPCRC(ZUK_COMP_FILES, reason),
               static_cast<uint32_t>(err), static_cast<uint32_t>(err));
}

// The runtime's error number after a failure, EIO when it left none.
inline int LastError() { return errno != 0 ? errno : EIO; }

struct Target {
  LdFile* block = nullptr;  // null for a special handle
  FILE* stream = nullptr;   // the stream to use; null for a block without one
  bool special = false;     // standard output or error given in place of a block
  bool usable = false;      // false for null and other small handle values
};

// Handles 2 and 3 and the standard-output and standard-error streams are recognised before
// anything is read through a handle; other values below 64 KiB are no addresses.
inline Target Resolve(void* handle) {
  Target t;
  uintptr_t v = reinterpret_cast<uintptr_t>(handle);
  if (v == 2 || handle == static_cast<void*>(stdout)) {
    t.stream = stdout;
    t.special = t.usable = true;
  } else if (v == 3 || handle == static_cast<void*>(stderr)) {
    t.stream = stderr;
    t.special = t.usable = true;
  } else if (v >= 0x10000) {
    t.block = static_cast<LdFile*>(handle);
    t.stream = t.block->stream;
    t.usable = true;
  }
  return t;
}

inline bool PageAddressing(const LdFile* b) { return b->pageSize != 0 && b->pageSwitch != 0; }
inline bool TextMode(const LdFile* b) { return (b->modeBits & LD_MODE_TEXT) != 0; }

// A zeroed block from the storage services; null with a failure status when there is none.
LdFile* AllocBlock(StatusBlock* st);

// A temporary block's stream is created on its first write or seek; false when that fails.
bool EnsureTempStream(LdFile* block, uint64_t size);

}  // namespace zuk::files
