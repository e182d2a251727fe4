// The log and event buffers: circular areas of buffered records (an 8-byte length, the
// record's 256-byte header area, its data). A record is stored first; a level, a mode and two
// trigger message ids then decide whether the buffer is flushed now, and whether the flush
// writes the new record alone or every record held.
#include <cstring>
#include <vector>

#include "logger/logger_internal.h"
#include "logger/pvn_forwarder.h"
#include "zuk_cvt.h"

namespace zuklog {
namespace {

constexpr uint16_t kDumpMode = 2;
constexpr uint16_t kFlagConsole = 4;
constexpr uint16_t kFlagNoConsole = 16;
constexpr uint16_t kFlagForward = 32;
constexpr uint64_t kStoreSlack = 272;  // record prefix and the end word behind it
// How far an event's flush got when it stopped: its display, forwarder and console steps,
// then its event-stream step.
constexpr uint64_t kStepsToConsole = 1;
constexpr uint64_t kStepsToStream = 2;

uint8_t* BlockEnd(RecordBuffer* b) { return reinterpret_cast<uint8_t*>(b) + b->size; }

uint16_t Severity(const uint8_t* buffered) {
  uint16_t v;
  std::memcpy(&v, buffered + 8 + 24, sizeof v);
  return v;
}
uint16_t Flags(const uint8_t* buffered) {
  uint16_t v;
  std::memcpy(&v, buffered + 8 + 26, sizeof v);
  return v;
}

// Walks from first to the next write position, handing each record to write; stops when
// write says so.
template <typename Write>
void Walk(RecordBuffer* b, uint8_t* first, Write write) {
  uint8_t* p = first != nullptr ? first : b->oldest;
  // Bounded by the records the data area can hold, twice over for the wrap.
  const uint64_t most = 2 * ((b->size - HeaderSize(b)) / kRecordPrefix + 1);
  for (uint64_t i = 0; p != b->next && i < most; ++i) {
    const uint64_t length = LengthAt(p);
    if (length == 0) {
      p = b->dataStart;  // the end of the records before the wrap point
      continue;
    }
    if (length < kRecordPrefix || length > static_cast<uint64_t>(BlockEnd(b) - p)) return;
    if (!write(p, length)) return;
    p += length;
  }
}

// The log buffer's records to its output.
void FlushLog(Task& t, uint8_t* first) {
  RecordBuffer* b = t.log;
  const bool display = t.config != nullptr && t.config->display != 0;
  Walk(b, first, [&](uint8_t* p, uint64_t length) {
    if (display) PrintRecord(p);
    if (t.monitorCopy != nullptr) SendToMonitor(t, p);
    if (!WriteLogRecord(t, b, p, length)) return false;
    ++b->written;
    return true;
  });
}

// The event buffer's records: the event stream's form when one is configured, and the
// buffered record to the log output.
void WriteEvent(Task& t, uint8_t* first) {
  RecordBuffer* log = t.log;
  RecordBuffer* ev = &t.events->head;
  if (log == nullptr || ev == nullptr) return;
  if (!t.clientMode) CheckMessageFilters(t);
  const bool eventStream = ev->request.flags != ~kReqConfigured &&
                           (ev->request.flags & kReqConfigured) != 0;
  static std::vector<uint8_t> streamRecord;
  const bool display = t.config != nullptr && t.config->display != 0;
  uint8_t* taken = nullptr;  // the newest record, written whole while older ones stay held
  Walk(ev, first, [&](uint8_t* p, uint64_t length) {
    // A record whose earlier flush stopped at an output goes on from there: what it already
    // reached (the event servers, the console) does not get it again.
    const uint64_t done = p == ev->begun ? ev->begunSteps : 0;
    if (done < kStepsToConsole) {
      if (display) PrintRecord(p);
      // An event for the event servers: once the forwarder has taken it, its console text is
      // left to them.
      if (!t.clientMode && (Flags(p) & kFlagForward) != 0 && SendPvnEvent(t, p) == 0) {
        const uint16_t cleared = static_cast<uint16_t>(Flags(p) & ~kFlagConsole);
        std::memcpy(p + 8 + 26, &cleared, sizeof cleared);
      }
    }
    const uint16_t flags = Flags(p);
    const uint16_t severity = Severity(p);
    if (done < kStepsToConsole && severity >= t.events->consoleLevel && (flags & 6) != 0 &&
        (flags & kFlagNoConsole) == 0) {
      EventToConsole(p);
    }
    ev->begun = p;
    ev->begunSteps = kStepsToConsole;
    if (done < kStepsToStream && severity >= t.events->streamLevel && (flags & 6) != 0) {
      if (eventStream) {
        uint32_t n = 0;
        std::memcpy(&n, p + 8 + 248, sizeof n);
        streamRecord.resize(static_cast<uint64_t>(n) + 288);
        const uint64_t size =
            BuildEventStreamRecord(p, t.computerName.c_str(), streamRecord.data(),
                                   streamRecord.size());
        if (!WriteStreamBlock(ev, &ev->request, streamRecord.data(), size, __LINE__)) return false;
      } else {
        PrintEvent(p);
      }
    }
    ev->begunSteps = kStepsToStream;
    const bool logPublished =
        CTABLE != nullptr && CTABLE->slot[CVT_SLOT_LOG_BUFFER] == reinterpret_cast<uint64_t>(log);
    if (log->outputKind >= kOutputStream) {
      if (!WriteLogRecord(t, log, p, length)) return false;
    } else if (logPublished) {
      WriteLogRecord(t, log, p, length);
    }
    ev->begun = nullptr;
    ++log->written;
    ++ev->written;
    // Written whole, the event leaves the buffer, so that a later dump of the records held
    // does not write or forward it again: the oldest record by moving the oldest on, the one
    // just stored (written alone) by taking the write position back once the walk is done.
    if (p == ev->oldest) {
      ev->oldest = p + length;
      if (ev->oldest != ev->next && LengthAt(ev->oldest) == 0) ev->oldest = ev->dataStart;
    } else if (p + length == ev->next) {
      taken = p;
    }
    return true;
  });
  if (taken != nullptr && ev->oldest != ev->next) {
    ev->next = taken;
    std::memset(taken, 0, 8);
  }
}

bool KeepsRecords(const RecordBuffer* b) { return b->mode != kDumpMode && b->level != 0; }

void AfterFlush(RecordBuffer* b, bool keep) {
  if (keep || KeepsRecords(b)) return;
  if (b->savedMode == 0) b->written = 0;
  ResetBuffer(b);
}

void FlushLogBuffer(Task& t, uint8_t* first) {
  RecordBuffer* b = t.log;
  bool ready = true;
  if (b->outputKind >= kOutputStream) ready = MakeReady(t, b, &b->request, false);
  if (ready) FlushLog(t, first);
  const bool streamNotReady =
      b->outputKind >= kOutputStream && (b->request.flags & kReqReady) == 0;
  AfterFlush(b, streamNotReady);
}

void FlushEventBuffer(Task& t, uint8_t* first) {
  RecordBuffer* ev = &t.events->head;
  RecordBuffer* log = t.log;
  const bool configured = ev->request.flags != ~kReqConfigured &&
                          (ev->request.flags & kReqConfigured) != 0;
  bool eventReady = true;
  if (log != nullptr && log->outputKind >= kOutputStream) {
    const bool logReady = MakeReady(t, log, &log->request, false);
    if (configured) eventReady = MakeReady(t, ev, &ev->request, true);
    if ((!configured || eventReady) && logReady) WriteEvent(t, first);
  } else {
    if (configured) eventReady = MakeReady(t, ev, &ev->request, true);
    if (!configured || eventReady) WriteEvent(t, first);
  }
  const bool eventNotReady = configured && (ev->request.flags & kReqReady) == 0;
  AfterFlush(ev, eventNotReady);
}

}  // namespace

void InitBuffer(RecordBuffer* b, const char eye[4], uint64_t size, uint16_t mode,
                uint64_t startTrigger, uint64_t stopTrigger) {
  const uint64_t header = eye[0] == 'E' ? kEventHeader : kLogHeader;
  std::memset(b, 0, header);
  std::memcpy(b->eye, eye, 4);
  b->size = size;
  uint8_t* base = reinterpret_cast<uint8_t*>(b);
  b->dataStart = b->oldest = b->next = base + header;
  b->wrapLimit = base + size - kWrapReserve;
  b->mode = mode != 0 ? mode : kDumpMode;
  b->startTrigger = startTrigger;
  b->stopTrigger = stopTrigger;
  // The first store that wraps reads the length word at the data start.
  std::memset(b->dataStart, 0, 8);
}

void ResetBuffer(RecordBuffer* b) {
  if (b == nullptr) return;
  b->oldest = b->next = b->dataStart;
  b->begun = nullptr;
}

uint8_t* StoreRecord(RecordBuffer* b, const uint8_t* record, uint32_t dataLength,
                     bool* wrapped) {
  *wrapped = false;
  const uint64_t length = static_cast<uint64_t>(dataLength) + kStoreSlack;
  if (length > b->size - HeaderSize(b)) {
    ++b->dropped;
    return nullptr;
  }
  uint8_t* end = b->next + length;
  if (end > b->wrapLimit) {
    *wrapped = true;
    ++b->wraps;
    b->oldest = b->next = b->dataStart;
    const uint64_t first = LengthAt(b->dataStart);
    if (first >= kRecordPrefix && first <= b->size - HeaderSize(b)) b->oldest += first;
    end = b->dataStart + length;
  }
  for (uint64_t guard = 0; b->oldest > b->next && b->oldest < end && guard < b->size; ++guard) {
    const uint64_t step = LengthAt(b->oldest);
    if (step == 0 || step < kRecordPrefix ||
        step > static_cast<uint64_t>(BlockEnd(b) - b->oldest)) {
      b->oldest = b->dataStart;
      break;
    }
    b->oldest += step;
  }
  uint8_t* p = b->next;
  // A record begun by a stopped flush and now written over is gone with its mark.
  if (b->begun != nullptr && b->begun >= p && b->begun < p + length) b->begun = nullptr;
  const uint64_t stored = length - 8;
  std::memcpy(p, &stored, 8);
  std::memcpy(p + 8, record, ZUK_LOGM_HEADER);
  // The four bytes behind the header are the data's first ones; zero for shorter data.
  std::memset(p + 8 + ZUK_LOGM_HEADER, 0, 4);
  std::memcpy(p + 8 + ZUK_LOGM_HEADER, record + ZUK_LOGM_HEADER, dataLength < 4 ? dataLength : 4);
  std::memcpy(p + kRecordPrefix, record + ZUK_LOGM_HEADER, dataLength);
  b->next = p + stored;
  std::memset(b->next, 0, 8);
  return p;
}

uint8_t* FlushStart(RecordBuffer* b, const uint8_t* stored, uint16_t severity,
                    uint32_t messageId) {
  bool flush = false;
  bool check = true;
  if (b->savedMode != 0) {
    if (b->stopTrigger != 0 && b->stopTrigger == messageId) {
      b->mode = b->savedMode;
      b->savedMode = 0;
      b->written = 0;
    } else if (b->startTrigger == 0) {
      flush = true;
      check = false;
    }
  } else if (b->startTrigger != 0 && b->startTrigger == messageId) {
    b->savedMode = b->mode;
    b->mode = kDumpMode;
    flush = true;
    check = false;
  }
  if (check) {
    if (b->mode == kDumpMode && b->written > 0) {
      flush = true;
    } else {
      flush = b->level <= severity;
    }
  }
  if (!flush) return nullptr;
  return b->mode == kDumpMode ? b->oldest : const_cast<uint8_t*>(stored);
}

void FileRecord(Task& t, uint8_t* record, uint32_t dataLength) {
  LOGM h;
  std::memcpy(&h, record, sizeof h);
  if (!t.clientMode) {
    ApplyMessageFilters(t, &h);
    std::memcpy(record + offsetof(LOGM, usFlags), &h.usFlags, sizeof h.usFlags);
  }
  if (h.usFlags & kFlagEvent) {
    if (h.usFlags & kFlagSuppress) return;
    if (t.events == nullptr) return;
    RecordBuffer* ev = &t.events->head;
    t.events->consoleLevel = t.config->eventLevel;
    bool wrapped = false;
    uint8_t* p = StoreRecord(ev, record, dataLength, &wrapped);
    if (wrapped) Print("\nEVENT LOG WRAPPED!\n");
    if (p == nullptr) return;
    uint8_t* first = FlushStart(ev, p, h.usGenRC, h.SpcRC);
    if (first != nullptr) FlushEventBuffer(t, first);
    return;
  }
  RecordBuffer* b = t.log;
  if (b == nullptr || b->output == nullptr) return;
  b->level = static_cast<uint16_t>(t.config->logLevel & 0xFFFF);
  bool wrapped = false;
  uint8_t* p = StoreRecord(b, record, dataLength, &wrapped);
  if (p == nullptr) return;
  uint8_t* first = FlushStart(b, p, h.usGenRC, h.SpcRC);
  if (first != nullptr) FlushLogBuffer(t, first);
}

}  // namespace zuklog
