// The outputs of the record buffers: the log file ("lgsz", the buffer size, whole buffered
// records, and at closing 0xFFFFFFFF and the written count) and the log streams (an "lgsz"
// block, a size block, then one block per record), with the temporary and permanent stream
// failures told apart. The log file is written whole records at a time: a write that does not
// complete is cut back to the last whole record and the file goes on.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "logger/logger_internal.h"
#include "zuk_cvt.h"

namespace zuklog {
namespace {

constexpr uint32_t kOpenLogFile = LD_OPEN_CREATE | LD_OPEN_BINARY | LD_OPEN_PRIVATE;
constexpr uint64_t kPendingRoom = 64 * 1024;
constexpr uint32_t kEndOfRecords = 0xFFFFFFFFu;
constexpr int32_t kTemporaryRc = 8;
constexpr int64_t kReasonReconnect = 2193;
constexpr int64_t kReasonQuiet = 2152;
constexpr uint32_t kNameShown = 27;

// A failure counts as temporary only when the return code is 8 and the reason is one of those
// listed. An unlisted reason, or a listed one under another return code, is permanent.
bool Temporary(int32_t rc, int64_t reason) {
  if (rc != kTemporaryRc) return false;
  switch (reason) {
    case 2141: case 2144: case 2145: case 2146: case 2147: case 2148: case 2149: case 2151:
    case 2152: case 2193:
      return true;
    default:
      return false;
  }
}

// Repeats short writes until the whole length is out. On failure, done still holds the bytes that
// reached the file, which FlushLogFile needs to find the last whole record.
bool WriteAll(int fd, const uint8_t* data, uint64_t length, uint64_t* done) {
  *done = 0;
  while (*done < length) {
    const ssize_t n = ::write(fd, data + *done, length - *done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes ends the loop as a failure too, otherwise it could spin without progress.
    if (n <= 0) return false;
    *done += static_cast<uint64_t>(n);
  }
  return true;
}

// Bytes of whole records at the start of the area (records carry their length first).
uint64_t WholeRecords(const uint8_t* area, uint64_t bytes) {
  // Walks from length to length. With records of 100 and 60 bytes and 130 bytes written, the
  // second needs 60 where 30 are left, so the result is 100.
  uint64_t at = 0;
  while (at + 8 <= bytes) {
    const uint64_t length = LengthAt(area + at);
    // A length below 8 cannot cover its own length field, and a length of 0 would keep the walk in
    // place forever. Comparing with bytes - at avoids an overflowing sum.
    if (length < 8 || length > bytes - at) break;
    at += length;
  }
  return at;
}

// One block to the stream, through the tests' seam first; false with the block's codes.
bool StreamWrite(RecordBuffer* b, const void* data, uint64_t length, int32_t* rc,
                 int64_t* reason) {
  // A seam that returns true stands for a failed write. Its codes are copied into the stream
  // block, so later readers find them where a real failure leaves them.
  if (auto seam = Seam(g_seams.streamWrite); seam != nullptr && seam(b->stream.name, rc, reason)) {
    b->stream.returnCode = *rc;
    b->stream.reason = *reason;
    return false;
  }
  if (LogStream(LS_WRITE, &b->stream, const_cast<void*>(data), 0, length) == LS_OK) return true;
  *rc = b->stream.returnCode;
  *reason = b->stream.reason;
  return false;
}

void Disconnect(RecordBuffer* b, StreamRequest* req) {
  if (b->stream.file != nullptr) LogStream(LS_DISCONNECT, &b->stream, nullptr, 0, 0);
  req->flags &= ~kReqConnected;
}

// The step is the caller's __LINE__, a source line and not a position in the stream. The return
// code is printed as a constant because Temporary accepts no other.
void TemporaryLine(RecordBuffer* b, int step, int64_t reason) {
  SysLog("%sB102W A write request at line %i to the log stream %.*s encountered a temporary "
         "error with return code %8.8x and reason code %8.8x. The logger will retry the "
         "request.",
         "ZUK", step, static_cast<int>(NameLength(b->stream.name, kNameShown)), b->stream.name,
         static_cast<uint32_t>(kTemporaryRc), static_cast<uint32_t>(reason));
}

void PermanentLine(RecordBuffer* b, int step, int32_t rc, int64_t reason) {
  SysLog("%sB103E A write request at line %i to the log stream %.*s encountered a permanent "
         "error with return code %8.8x and reason code %8.8x. The logger service will not "
         "retry the request.",
         "ZUK", step, static_cast<int>(NameLength(b->stream.name, kNameShown)), b->stream.name,
         static_cast<uint32_t>(rc), static_cast<uint32_t>(reason));
}

// A header block of an opening stream: a temporary failure is retried once, a permanent one
// disconnects. quietAllowed: reason 2152 gives no line (the "lgsz" block only).
bool OpeningBlock(RecordBuffer* b, StreamRequest* req, const void* data, uint64_t length,
                  int step, bool quietAllowed) {
  int32_t rc = 0;
  int64_t reason = 0;
  if (StreamWrite(b, data, length, &rc, &reason)) return true;
  if (Temporary(rc, reason)) {
    if (!quietAllowed || reason != kReasonQuiet) TemporaryLine(b, step, reason);
    if (reason == kReasonReconnect) req->flags &= ~(kReqConnected | kReqHeader);
    req->flags |= kReqHeader | kReqReady;
    // This second attempt is the last one, and its result goes straight back to OpenStream.
    return StreamWrite(b, data, length, &rc, &reason);
  }
  PermanentLine(b, step, rc, reason);
  Disconnect(b, req);
  return false;
}

// Steps of a stream's opening: connect, "lgsz", the size's low four bytes.
int OpenStream(RecordBuffer* b, const char* name, StreamRequest* req) {
  b->output = &b->stream;
  if (!(req->flags & kReqConnected)) {
    // A reconnect after a broken connection starts from a closed block.
    if (b->stream.file != nullptr) LogStream(LS_DISCONNECT, &b->stream, nullptr, 0, 0);
    // The name is blank-filled first because only its significant bytes are copied. Without the
    // fill, the tail of a longer earlier name would remain.
    std::memset(b->stream.name, ' ', kNameShown);
    std::memcpy(b->stream.name, name, NameLength(name, ZUK_LOGGER_STREAM_NAME));
    if (LogStream(LS_WCONNECT, &b->stream, nullptr, 0, 0) != LS_OK) {
      Console("%sB100E LOG STREAM CONNECT FAILED FOR <%.*s> -- RC: %8.8x; REASON: %8.8X", "ZUK",
              static_cast<int>(NameLength(name, kNameShown)), name,
              static_cast<uint32_t>(b->stream.returnCode), static_cast<uint32_t>(b->stream.reason));
      return 0;
    }
    req->flags |= kReqConnected;
  }
  if (!OpeningBlock(b, req, "lgsz", 4, __LINE__, true)) return 0;
  req->flags |= kReqHeader | kReqReady;
  const uint32_t size = static_cast<uint32_t>(b->size);
  if (!OpeningBlock(b, req, &size, sizeof size, __LINE__, false)) return 0;
  req->flags |= kReqHeader | kReqReady;
  return 1;
}

const char* LogFileName(const Task& t) {
  // The environment variable takes precedence over the task's own file name; set but empty, it
  // counts as not set.
  const char* env = std::getenv("ZUKLOG");
  return env != nullptr && env[0] != '\0' ? env : t.logFileName;
}

// The file's header: "lgsz" and the 64-bit buffer size.
bool WriteHeader(int fd, uint64_t size) {
  // Twelve bytes: the four characters, then the size in eight. OpenLogOutput starts its committed
  // count at the same 12, so the two must change together.
  uint8_t header[12];
  std::memcpy(header, "lgsz", 4);
  std::memcpy(header + 4, &size, sizeof size);
  uint64_t done = 0;
  return WriteAll(fd, header, sizeof header, &done);
}

}  // namespace

// Length up to the first blank or control byte, at most the limit; null gives 0. "AB.C  " gives 4.
// The unsigned cast keeps bytes above 127 in the name where char is signed.
uint32_t NameLength(const char* name, uint32_t limit) {
  uint32_t n = 0;
  if (name == nullptr) return 0;
  while (n < limit && static_cast<unsigned char>(name[n]) >= 33) ++n;
  return n;
}

int OpenLogOutput(Task& t, RecordBuffer* b, const char* streamName, StreamRequest* req) {
  // The stream is chosen only with a request and a name that starts with neither NUL nor white
  // space. Anything else goes to the log file.
  if (streamName != nullptr && req != nullptr && streamName[0] != '\0' &&
      !std::isspace(static_cast<unsigned char>(streamName[0]))) {
    return OpenStream(b, streamName, req);
  }
  const char* name = LogFileName(t);
  StatusBlock st;
  LdFile* file = LDfopen(&st, name, kOpenLogFile, 0, 0);
  // Writes go to the descriptor directly and bypass the stdio buffer, so the offsets used for
  // cutting back match what was really written.
  int fd = file != nullptr ? ::fileno(file->stream) : -1;
  // A header that cannot be written is treated as a failed open: the file is closed and the shared
  // path below reports it.
  if (file != nullptr && !WriteHeader(fd, b->size)) {
    LDfclose(&st, file);
    file = nullptr;
  }
  if (file == nullptr) {
    Console("%sB001E OPEN OF LOG FILE <%s> FAILED, LOGGING DISABLED", "ZUK", name);
    b->output = nullptr;
    return 0;
  }
  LogFile& f = t.file;
  f.file = file;
  f.fd = fd;
  f.committed = 12;
  // The area is kept for a later open. If it cannot be allocated, the room is 0 and WriteLogRecord
  // writes each record directly instead of collecting it.
  if (f.pending == nullptr) {
    f.pending = static_cast<uint8_t*>(std::malloc(kPendingRoom));
    f.pendingRoom = f.pending != nullptr ? kPendingRoom : 0;
  }
  f.pendingBytes = 0;
  f.pendingRecords = 0;
  b->output = file;
  return 1;
}

int OpenEventStream(Task& t, EventBuffer* e, const char* streamName, StreamRequest* req) {
  (void)t;
  // Without a usable stream name or the event slot this is no error: the result is 1, but no
  // request flag is set, so MakeReady still answers false.
  if (streamName == nullptr || streamName[0] == '\0' ||
      std::isspace(static_cast<unsigned char>(streamName[0])) || CTABLE == nullptr ||
      CTABLE->slot[CVT_SLOT_LOG_EVENTS] == 0) {
    return 1;
  }
  return OpenStream(&e->head, streamName, req);
}

// The batch is given up after one attempt, complete or not, so the pending area is empty
// afterwards.
void FlushLogFile(LogFile& f) {
  if (f.pendingBytes == 0 || f.fd < 0) return;
  uint64_t done = 0;
  if (WriteAll(f.fd, f.pending, f.pendingBytes, &done)) {
    f.committed += done;
  } else {
    // Keep the whole records that reached the file; the rest of this batch is lost.
    const uint64_t whole = WholeRecords(f.pending, done);
    // Three records of 100 bytes with 250 written leave 200 whole bytes and two records:
    // cutRecords grows by 1, committed by 200, and the file loses the last 50 bytes.
    uint64_t records = 0;
    for (uint64_t at = 0; at < whole; at += LengthAt(f.pending + at)) ++records;
    f.cutRecords += f.pendingRecords - records;
    // Advanced before the truncation because it is the length to cut to. ftruncate does not move
    // the descriptor's offset, hence the seek that follows.
    f.committed += whole;
    if (::ftruncate(f.fd, static_cast<off_t>(f.committed)) != 0) {
      // The file cannot be cut: later writes go on behind what is there.
      f.committed += done - whole;
    }
    ::lseek(f.fd, static_cast<off_t>(f.committed), SEEK_SET);
  }
  f.pendingBytes = 0;
  f.pendingRecords = 0;
}

// False comes only from a stream write. For the log file the result is true even when the record
// is lost; a failed write shows in cutRecords instead.
bool WriteLogRecord(Task& t, RecordBuffer* b, const uint8_t* record, uint64_t length) {
  if (b->outputKind >= kOutputStream) {
    return WriteStreamBlock(b, &b->request, record, length, __LINE__);
  }
  LogFile& f = t.file;
  if (b->output == nullptr || f.fd < 0) return true;
  // Flushing first also keeps the order when the record is then written directly. With 65000 bytes
  // pending, a record of 1000 exceeds the 65536 of room, so the batch goes out and the record
  // starts a new one.
  if (f.pendingBytes + length > f.pendingRoom) FlushLogFile(f);
  if (length > f.pendingRoom) {
    uint64_t done = 0;
    if (WriteAll(f.fd, record, length, &done)) {
      f.committed += length;
    } else {
      // A single record written in part is lost as a whole, so the file is cut back to the
      // committed length. If that fails, the partial bytes are counted as committed.
      ++f.cutRecords;
      if (::ftruncate(f.fd, static_cast<off_t>(f.committed)) != 0) f.committed += done;
      ::lseek(f.fd, static_cast<off_t>(f.committed), SEEK_SET);
    }
    return true;
  }
  std::memcpy(f.pending + f.pendingBytes, record, length);
  f.pendingBytes += length;
  ++f.pendingRecords;
  return true;
}

// Makes one attempt and leaves the retry to the caller, who must pass through MakeReady again
// after a temporary failure.
bool WriteStreamBlock(RecordBuffer* b, StreamRequest* req, const void* data, uint64_t length,
                      int step) {
  int32_t rc = 0;
  int64_t reason = 0;
  if (StreamWrite(b, data, length, &rc, &reason)) return true;
  if (Temporary(rc, reason)) {
    TemporaryLine(b, step, reason);
    // With the header flag still set, MakeReady merely marks the request ready again. Reason 2193
    // clears the header and connection flags too, which forces a new connect and both opening
    // blocks.
    req->flags &= ~kReqReady;
    if (reason == kReasonReconnect) req->flags &= ~(kReqConnected | kReqHeader);
  } else {
    PermanentLine(b, step, rc, reason);
  }
  return false;
}

bool MakeReady(Task& t, RecordBuffer* b, StreamRequest* req, bool event) {
  if (req->flags & kReqReady) return true;
  if (!(req->flags & kReqHeader)) {
    // The cast requires that event is true only for a buffer that is the head of an EventBuffer.
    const int ok = event ? OpenEventStream(t, reinterpret_cast<EventBuffer*>(b), req->name, req)
                         : OpenLogOutput(t, b, req->name, req);
    // The flag is tested as well as the result, because an open can return 1 without having opened
    // a stream.
    return ok != 0 && (req->flags & kReqReady) != 0;
  }
  req->flags |= kReqReady;
  return true;
}

void CloseLogOutput(Task& t, RecordBuffer* b, const char* streamName, StreamRequest* req) {
  (void)streamName;
  if (b->outputKind >= kOutputStream) {
    if (req != nullptr) Disconnect(b, req);
    b->output = nullptr;
    return;
  }
  LogFile& f = t.file;
  if (f.file == nullptr) return;
  // Pending records must go out before the trailer, or they would land behind the end marker.
  FlushLogFile(f);
  uint32_t trailer[2] = {kEndOfRecords, static_cast<uint32_t>(b->written)};
  uint64_t done = 0;
  WriteAll(f.fd, reinterpret_cast<const uint8_t*>(trailer), sizeof trailer, &done);
  StatusBlock st;
  LDfclose(&st, f.file);
  f.file = nullptr;
  // With the descriptor at -1, later flushes and record writes return early, and the null file
  // makes a second close do nothing.
  f.fd = -1;
  b->output = nullptr;
}

void CloseEventOutput(EventBuffer* e, StreamRequest* req) {
  if (req->flags != ~kReqConfigured && (req->flags & kReqConfigured)) Disconnect(&e->head, req);
}

// Leaves a complete log file without records: the 12-byte header with a size of 4096, the end
// marker and a count of 0, 20 bytes in all.
void WriteEmptyLogFile(const char* name) {
  const char* env = std::getenv("ZUKLOG");
  if (env != nullptr && env[0] != '\0') name = env;
  StatusBlock st;
  LdFile* file = LDfopen(&st, name, kOpenLogFile, 0, 0);
  if (file == nullptr) {
    Console("%sB001E OPEN OF LOG FILE <%s> FAILED, LOGGING DISABLED", "ZUK", name);
    return;
  }
  const int fd = ::fileno(file->stream);
  uint32_t trailer[2] = {kEndOfRecords, 0};
  uint64_t done = 0;
  if (WriteHeader(fd, 4096)) {
    WriteAll(fd, reinterpret_cast<const uint8_t*>(trailer), sizeof trailer, &done);
  }
  LDfclose(&st, file);
}

uint64_t BuildEventStreamRecord(const uint8_t* buffered, const char* computerName, uint8_t* out,
                                uint64_t room) {
  const uint8_t* h = buffered + 8;  // the record's header area
  uint32_t n = 0;
  std::memcpy(&n, h + 248, sizeof n);
  // Widened to 64 bits so that the sum cannot wrap. Data starts at 284, so 10 data bytes give a
  // total of 298 and the last four bytes stay 0.
  const uint64_t total = static_cast<uint64_t>(n) + 288;
  // Too little room returns 0 with the output untouched; otherwise the result is the record's full
  // length.
  if (total > room) return 0;
  // The copies below rely on this: names are copied without padding, and the gaps, such as bytes
  // 212 to 239, are never written. A name that fills its field has no NUL.
  std::memset(out, 0, total);
  std::memcpy(out, &total, 8);
  std::memcpy(out + 8, h, 4);          // eye-catcher
  std::memcpy(out + 16, h + 8, 16);    // node and task numbers
  if (computerName != nullptr) std::memcpy(out + 32, computerName, strnlen(computerName, 32));
  std::memcpy(out + 64, h + 24, 8);    // RC, flags, SpcRC
  std::memcpy(out + 72, h + 32, 8);    // detail words
  std::memcpy(out + 80, h + 40, 4);    // source line
  std::memcpy(out + 84, h + 44, strnlen(reinterpret_cast<const char*>(h + 44), 64));
  std::memcpy(out + 148, h + 108, strnlen(reinterpret_cast<const char*>(h + 108), 64));
  std::memcpy(out + 240, h + 200, 8);  // clock
  std::memcpy(out + 248, h + 208, 8);
  std::memcpy(out + 256, h + 216, 12); // tag
  std::memcpy(out + 268, h + 240, 4);
  std::memcpy(out + 272, h + 244, 4);  // data kind
  std::memcpy(out + 276, h + 248, 4);  // data length
  std::memcpy(out + 280, h + 252, 4);  // the first four data bytes
  std::memcpy(out + 284, buffered + kRecordPrefix, n);
  return total;
}

}  // namespace zuklog
