// LogStream: the host's log-stream service emulated on a plain file. Writers append "lstr"
// blocks and an end block at disconnect; readers connect, start a browse and read blocks
// back one at a time (here) or into an answer area (logstream_answer.cpp). A write that does
// not complete is reported and taken back out of the file, so the stream stays readable.
#include <stdio_ext.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "foundation/logstreams_internal.h"
#include "messaging/wire_bytes.h"
#include "zuk_log.h"
#include "zuk_time.h"

using namespace zuk::logstream;
using zuk::wire::loadHost;
using zuk::wire::storeHost;

namespace {

constexpr uint32_t kOpenRead = LD_OPEN_BINARY;
constexpr uint32_t kOpenWrite = LD_OPEN_BINARY | LD_OPEN_CREATE | LD_OPEN_PRIVATE;
constexpr uint64_t kLongestBlock = 0x7FFFFFFFu;  // the header's length is signed 32-bit

// Names of the function numbers, for the console line of the unsupported ones.
const char* const kFunctionNames[] = {
    nullptr,      "CONNECT",    "QUERY",     "BROWSE",    nullptr,      "DISCONNECT",
    "STARTOLD",   "STARTYOUNG", "STARTSTCK", "COMPOFFSET", "CONVTIME",  "LOCALTIME",
    "WCONNECT",   "WRITE",      "DEFINE",    "PURGE",     "PURGERANGE", "STARTACTIVE",
    "BROWSEMB",   "STARTGMT"};

// The stream's file name: the name field up to its first character below 33.
std::string StreamName(const LogStreamBlock* b) {
  size_t n = 0;
  while (n < LS_NAME_SIZE && static_cast<unsigned char>(b->name[n]) >= 33) ++n;
  return std::string(b->name, n);
}

int32_t Connect(LogStreamBlock* b, bool writer) {
  if (b->mode != LS_MODE_NONE || b->file != nullptr) return kFailed;
  std::string name = StreamName(b);
  if (name.empty()) return kFailed;
  StatusBlock st;
  LdFile* file = LDfopen(&st, name.c_str(), writer ? kOpenWrite : kOpenRead, 0, 0);
  if (file == nullptr) return kFailed;
  file->largeFile = 1;  // a stream may grow past 2 GB
  b->file = file;
  if (writer) {
    b->mode = LS_MODE_WRITE;
  } else {
    b->mode = LS_MODE_READ;
    b->state = LS_STATE_IDLE;
  }
  return kOk;
}

// Cuts the file back to a block's start after a failed write, so that no partial block
// stays for readers and the next block is written in its place. What the runtime still
// buffers of the block is dropped first: it could not be written, and a later flush would
// only fail again (or land behind the cut).
void TakeBack(LdFile* file, int64_t start) {
  if (start < 0 || file->stream == nullptr) return;
  FILE* stream = file->stream;
  __fpurge(stream);
  // Fails on a file that is no regular file or not open for writing: then nothing of the
  // block reached it either.
  int rc = ::ftruncate(fileno(stream), static_cast<off_t>(start));
  (void)rc;
  std::clearerr(stream);
  StatusBlock st;
  LDfseek(&st, file, start, 0);
}

// Appends one block, the header with the length and the clock, then the data, and flushes
// it. False, with the block taken back, when any of the writes did not complete.
bool AppendBlock(LdFile* file, const void* data, int32_t length) {
  uint8_t header[kHeaderSize];
  std::memcpy(header + offsetof(LogStreamHeader, eyeCatcher), LS_EYE_CATCHER, 4);
  storeHost<int32_t>(header + offsetof(LogStreamHeader, length), length);
  VHGSTime(header + offsetof(LogStreamHeader, clock));
  StatusBlock st;
  int64_t start = LDftell(&st, file);
  bool complete = LDfwrite(&st, header, 1, kHeaderSize, file) == kHeaderSize;
  if (complete && length > 0) {
    uint64_t bytes = static_cast<uint64_t>(length);
    complete = LDfwrite(&st, data, 1, bytes, file) == bytes;
  }
  if (complete) {
    LDfflush(&st, file);
    complete = st.usGenRC == ZUK_RC_OK;
  }
  if (!complete) TakeBack(file, start);
  return complete;
}

int32_t Write(LogStreamBlock* b, const void* data, uint64_t length) {
  if (b->file == nullptr) return kFailed;
  if (length > kLongestBlock || (length != 0 && data == nullptr)) return kFailed;
  return AppendBlock(b->file, data, static_cast<int32_t>(length)) ? kOk : kFailed;
}

int32_t Disconnect(LogStreamBlock* b) {
  if (b->mode == LS_MODE_NONE || b->file == nullptr) return kFailed;
  bool complete = b->mode != LS_MODE_WRITE || AppendBlock(b->file, nullptr, LS_END_OF_STREAM);
  StatusBlock st;
  LDfclose(&st, b->file);
  b->file = nullptr;
  b->mode = LS_MODE_NONE;
  b->state = 0;
  return complete ? st.usGenRC : kFailed;
}

int32_t StartBrowse(LogStreamBlock* b, bool fromStart) {
  if (b->mode != LS_MODE_READ || b->state != LS_STATE_IDLE || b->file == nullptr)
    return kFailed;
  StatusBlock st;
  if (fromStart && LDfseek(&st, b->file, 0, 0) != 0) return kFailed;
  b->state = LS_STATE_BROWSING;
  return kOk;
}

int32_t EndBrowse(LogStreamBlock* b) {
  if (b->mode != LS_MODE_READ || b->state != LS_STATE_BROWSING) return kFailed;
  b->state = LS_STATE_IDLE;
  return kOk;
}

int32_t Browse(LogStreamBlock* b, uint8_t* buffer, uint64_t size) {
  if (!Browsing(b)) return kFailed;
  if (buffer == nullptr) size = 0;
  BlockHead head;
  switch (ReadHeader(b->file, &head)) {
    case HeaderRead::kShort:
      ReturnTo(b->file, head);
      b->reason = LS_RSN_NO_DATA;
      return kFailed;
    case HeaderRead::kNotLstr:
      b->reason = LS_RSN_NOT_LSTR;
      return kFailed;
    case HeaderRead::kComplete:
      break;
  }
  if (head.length < 1) {
    b->reason = LS_RSN_NO_DATA;
    return kFailed;
  }
  uint64_t length = static_cast<uint64_t>(head.length);
  if (length > size) {  // the block stays for a call with a larger buffer
    ReturnTo(b->file, head);
    b->reason = LS_RSN_TOO_LONG;
    return kFailed;
  }
  StatusBlock st;
  if (LDfread(&st, buffer, 1, length, b->file) != length) {  // not yet completely written
    ReturnTo(b->file, head);
    b->reason = LS_RSN_NO_DATA;
    return kFailed;
  }
  b->browseLength = static_cast<int64_t>(length);
  b->reason = LS_RSN_NONE;
  return kOk;
}

int32_t NotSupported(int32_t function) {
  char name[32];
  if (function >= 1 && function <= LS_STARTGMT && kFunctionNames[function] != nullptr) {
    std::snprintf(name, sizeof name, "%s", kFunctionNames[function]);
  } else {
    std::snprintf(name, sizeof name, "nFunc(%d)", function);
  }
  char text[128];
  std::snprintf(text, sizeof text, "Logstream func <%s> not supported by %s(%s).", name,
                "ntlcslsf", "LogStream");
  StatusBlock st;
  VHConsole(&st, text);
  return kFailed;
}

int32_t Dispatch(int32_t function, LogStreamBlock* b, uint8_t* buffer, uint64_t size,
                 uint64_t length) {
  switch (function) {
    case LS_CONNECT:
    case LS_BROWSE:
    case LS_ENDBROWSE:
    case LS_DISCONNECT:
    case LS_STARTOLD:
    case LS_STARTYOUNG:
    case LS_STARTSTCK:
    case LS_WCONNECT:
    case LS_WRITE:
    case LS_STARTACTIVE:
    case LS_BROWSEMB:
    case LS_STARTGMT:
      break;
    default:
      return NotSupported(function);
  }
  if (b == nullptr) return kFailed;
  switch (function) {
    case LS_CONNECT: return Connect(b, false);
    case LS_WCONNECT: return Connect(b, true);
    case LS_WRITE: return Write(b, buffer, length);
    case LS_DISCONNECT: return Disconnect(b);
    case LS_STARTOLD:
    case LS_STARTYOUNG:
    case LS_STARTACTIVE: return StartBrowse(b, true);
    case LS_STARTSTCK:
    case LS_STARTGMT: return StartBrowse(b, false);
    case LS_ENDBROWSE: return EndBrowse(b);
    case LS_BROWSE: return Browse(b, buffer, size);
    default: return BrowseMany(b, buffer, size);
  }
}

}  // namespace

namespace zuk::logstream {

HeaderRead ReadHeader(LdFile* file, BlockHead* head) {
  StatusBlock st;
  head->start = LDftell(&st, file);
  uint8_t bytes[kHeaderSize];
  if (LDfread(&st, bytes, 1, kHeaderSize, file) != kHeaderSize) return HeaderRead::kShort;
  if (std::memcmp(bytes + offsetof(LogStreamHeader, eyeCatcher), LS_EYE_CATCHER, 4) != 0)
    return HeaderRead::kNotLstr;
  head->length = loadHost<int32_t>(bytes + offsetof(LogStreamHeader, length));
  return HeaderRead::kComplete;
}

void ReturnTo(LdFile* file, const BlockHead& head) {
  // The seek also clears the end-of-file indicator, so a later read sees what a writer
  // has appended since.
  StatusBlock st;
  if (head.start >= 0) LDfseek(&st, file, head.start, 0);
}

}  // namespace zuk::logstream

extern "C" {

ZUK_API int32_t LogStream(int32_t function, LogStreamBlock* block, void* buffer,
                          uint64_t bufferSize, uint64_t writeLength) {
  try {
    return Dispatch(function, block, static_cast<uint8_t*>(buffer), bufferSize, writeLength);
  } catch (const std::exception&) {
    return kFailed;
  }
}

}  // extern "C"
