// Reading and writing through LD file blocks: items, lines, characters, formatted text,
// flushing and the stream indicators. A text block drops the CR of every CR LF it reads, so
// files written on Windows read the same as files written here.
#include <cstdarg>
#include <cstring>

#include "foundation/files_internal.h"

using namespace zuk::files;

namespace {

// The next character of a text stream, with CR LF read as LF.
int getText(FILE* f) {
  int c = std::getc(f);
  // A CR that no LF follows is data: the byte after it goes back to the stream and the CR is
  // returned. CR CR LF therefore reads as CR, then LF, because the second CR is looked at again by
  // the next call.
  if (c == '\r') {
    int next = std::getc(f);
    if (next == '\n') return '\n';
    if (next != EOF) std::ungetc(next, f);
  }
  return c;
}

// Counts bytes as delivered, after the CRs are dropped, so the stream can move further than the
// result says: asked for 3 bytes of "a\r\nb", it returns 3 and has consumed 4. A result below the
// request means end of file or a read error, which the caller must tell apart.
uint64_t readText(FILE* f, unsigned char* out, uint64_t bytes) {
  uint64_t n = 0;
  while (n < bytes) {
    int c = getText(f);
    if (c == EOF) break;
    out[n++] = static_cast<unsigned char>(c);
  }
  return n;
}

// The return code stays OK and just the reason code marks the end, so a caller that tests the
// return code alone sees no difference from a full read.
void endOfFile(StatusBlock* st) {
  ZukStatusSet(st, ZUK_RC_OK, kFlags, ZUK_SPCRC(ZUK_COMP_FILES, LD_RSN_EOF), 0, 0);
}

// Writes bytes to the stream of a handle, creating a temporary block's stream first; the
// number of bytes taken, or -1 when there is nowhere to write.
int64_t writeBytes(Target& t, const void* data, uint64_t bytes) {
  // A special handle has no block but does have a stream, so it goes straight to the write.
  if (t.block != nullptr && t.stream == nullptr) {
    if (!t.block->temporary || !EnsureTempStream(t.block, bytes)) return -1;
    t.stream = t.block->stream;
  }
  // Cleared so that the caller's LastError reports this write, or EIO, and not an older failure.
  errno = 0;
  return static_cast<int64_t>(std::fwrite(data, 1, bytes, t.stream));
}

}  // namespace

namespace zuk::files {

bool EnsureTempStream(LdFile* block, uint64_t size) {
  if (block->stream != nullptr) return true;
  // The outcome is judged by the stream alone; the callers set a status of their own on failure.
  StatusBlock ignored;
  LDOpenTempFile(&ignored, block, size);
  return block->stream != nullptr;
}

}  // namespace zuk::files

extern "C" {

ZUK_API uint64_t LDfread(StatusBlock* status, void* buffer, uint64_t itemSize,
                         uint64_t itemCount, void* handle) {
  Clear(status);
  Target t = Resolve(handle);
  if (t.special) return 0;
  uint64_t bytes = 0;
  if (!t.usable || buffer == nullptr || __builtin_mul_overflow(itemSize, itemCount, &bytes)) {
    Fail(status, LD_RSN_READ, !t.usable ? EBADF : EINVAL);
    return 0;
  }
  // Also keeps a zero item size away from the division below.
  if (bytes == 0) return 0;
  if (t.stream == nullptr) {  // a temporary file not yet written is empty
    endOfFile(status);
    return 0;
  }
  t.block->position += bytes;
  uint64_t items;
  errno = 0;
  if (TextMode(t.block)) {
    // The division counts whole items: 10 bytes read with an item size of 4 give 2, although the
    // last 2 bytes are in the buffer and already consumed.
    items = readText(t.stream, static_cast<unsigned char*>(buffer), bytes) / itemSize;
  } else {
    items = std::fread(buffer, itemSize, itemCount, t.stream);
  }
  if (items < itemCount) {
    if (std::ferror(t.stream)) {
      Fail(status, LD_RSN_READ, LastError());
    } else {
      endOfFile(status);
    }
  }
  return items;
}

ZUK_API char* LDfgets(StatusBlock* status, char* buffer, int32_t size, void* handle) {
  Clear(status);
  Target t = Resolve(handle);
  if (t.special) return nullptr;
  if (!t.usable || buffer == nullptr || size < 1) {
    Fail(status, LD_RSN_GETS, !t.usable ? EBADF : EINVAL);
    return nullptr;
  }
  if (t.stream == nullptr) {
    endOfFile(status);
    return nullptr;
  }
  errno = 0;
  char* result = buffer;
  if (TextMode(t.block)) {
    int32_t n = 0;
    // One byte is kept for the terminator. With size 4, the line "abcdef" comes back as "abc" and
    // the next call goes on at "d"; a newline that fits is stored.
    while (n < size - 1) {
      int c = getText(t.stream);
      if (c == EOF) break;
      buffer[n++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    buffer[n] = '\0';
    if (n == 0) result = nullptr;
  } else {
    result = std::fgets(buffer, size, t.stream);
  }
  if (result == nullptr) {
    if (std::ferror(t.stream)) {
      Fail(status, LD_RSN_GETS, LastError());
    } else {
      endOfFile(status);
    }
  }
  return result;
}

ZUK_API int32_t LDfgetc(StatusBlock* status, void* handle) {
  Clear(status);
  Target t = Resolve(handle);
  if (!t.usable || t.special || t.stream == nullptr) {
    Fail(status, t.usable && !t.special ? LD_RSN_EOF : LD_RSN_GETC, EBADF);
    return -1;
  }
  errno = 0;
  int c = TextMode(t.block) ? getText(t.stream) : std::getc(t.stream);
  if (c == EOF) {
    bool error = std::ferror(t.stream) != 0;
    // Unlike LDfread and LDfgets, the end of the file gives an error status here, with error
    // number 0.
    Fail(status, error ? LD_RSN_GETC : LD_RSN_EOF, error ? LastError() : 0);
    return -1;
  }
  return c;
}

int32_t LDungetc(StatusBlock* status, int32_t character, void* handle) {
  Clear(status);
  Target t = Resolve(handle);
  if (!t.usable || t.stream == nullptr || character == EOF) {
    Fail(status, t.usable ? LD_RSN_EOF : LD_RSN_GETC, t.usable ? 0 : EBADF);
    return -1;
  }
  if (t.special) {
    if (std::ungetc(character, t.stream) == EOF) {
      Fail(status, LD_RSN_GETC, LastError());
      return -1;
    }
    return character;
  }
  // The byte position, whatever the page addressing of the block.
  errno = 0;
  off_t pos = ftello(t.stream);
  if (pos < 0) {
    Fail(status, LD_RSN_GETC, LastError());
    return -1;
  }
  // At the start there is nothing to step back over, and the call still counts as a success.
  if (pos == 0) return character;
  // The character is not stored anywhere; the next read takes the byte from the file again. After
  // a CR LF read as LF, one byte back is the LF itself, so the text reader returns LF once more.
  if (fseeko(t.stream, pos - 1, SEEK_SET) != 0) {
    Fail(status, LD_RSN_GETC, LastError());
    return -1;
  }
  return character;
}

ZUK_API uint64_t LDfwrite(StatusBlock* status, const void* buffer, uint64_t itemSize,
                          uint64_t itemCount, void* handle) {
  Clear(status);
  Target t = Resolve(handle);
  uint64_t bytes = 0;
  if (!t.usable || buffer == nullptr || __builtin_mul_overflow(itemSize, itemCount, &bytes)) {
    Fail(status, LD_RSN_WRITE, !t.usable ? EBADF : EINVAL);
    return 0;
  }
  // Returning here also means that an empty write does not create a temporary block's stream.
  if (bytes == 0) return 0;
  int64_t taken = writeBytes(t, buffer, bytes);
  if (taken < 0) {
    Fail(status, LD_RSN_WRITE, LastError());
    return 0;
  }
  // If 10 of 12 bytes are taken with an item size of 4, the result is 2 and the position moves by
  // 8, while the stream has accepted all 10.
  uint64_t items = static_cast<uint64_t>(taken) / itemSize;
  if (t.block != nullptr) t.block->position += items * itemSize;
  if (items < itemCount) Fail(status, LD_RSN_WRITE, LastError());
  return items;
}

ZUK_API int32_t LDfprintf(StatusBlock* status, void* handle, const char* format, ...) {
  Clear(status);
  Target t = Resolve(handle);
  if (!t.usable || format == nullptr) {
    Fail(status, LD_RSN_PRINTF, !t.usable ? EBADF : EINVAL);
    return -1;
  }
  char area[LD_PRINTF_MAX + 1];
  va_list ap;
  va_start(ap, format);
  // The result is the length the whole text would have had, without the terminator, so it can
  // exceed the area.
  int n = std::vsnprintf(area, sizeof area, format, ap);
  va_end(ap);
  if (n < 0) {
    Fail(status, LD_RSN_PRINTF, LastError());
    return -1;
  }
  // A longer text is cut to the area: its first LD_PRINTF_MAX characters are written.
  uint64_t length = n > LD_PRINTF_MAX ? LD_PRINTF_MAX : static_cast<uint64_t>(n);
  if (length == 0) return 0;
  int64_t taken = writeBytes(t, area, length);
  // A partial write sets the failure status but still moves the position and returns the bytes
  // taken; -1 is left for a write that could not start.
  if (taken < static_cast<int64_t>(length)) {
    Fail(status, LD_RSN_PRINTF, LastError());
    if (taken < 0) return -1;
  }
  if (t.block != nullptr) t.block->position += static_cast<uint64_t>(taken);
  return static_cast<int32_t>(taken);
}

ZUK_API int32_t LDfflush(StatusBlock* status, void* handle) {
  Clear(status);
  // Null does not flush all open streams, as it would with the runtime's fflush. The result 1
  // means there was nothing to flush, 0 a completed flush.
  if (handle == nullptr) return 1;
  Target t = Resolve(handle);
  if (!t.usable) {
    Fail(status, LD_RSN_FLUSH, EBADF);
    return EOF;
  }
  if (t.stream == nullptr) return 1;
  errno = 0;
  if (std::fflush(t.stream) != 0) {
    Fail(status, LD_RSN_FLUSH, LastError());
    return EOF;
  }
  return 0;
}

ZUK_API int32_t LDfeof(StatusBlock* status, void* handle) {
  Clear(status);
  Target t = Resolve(handle);
  // An unusable handle has no stream and so answers 0, the same as a stream that has not reached
  // its end. The indicator is set by a read that runs into the end, not by standing there.
  return t.stream != nullptr ? std::feof(t.stream) : 0;
}

ZUK_API int32_t LDferror(StatusBlock* status, void* handle) {
  Clear(status);
  Target t = Resolve(handle);
  // The indicator persists across later calls until something such as LDrewind clears it.
  return t.stream != nullptr ? std::ferror(t.stream) : 0;
}

}  // extern "C"
