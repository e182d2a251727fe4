// What the parts of the log task share: the record buffers published in control-table slots
// 5 and 47, the stream requests of their outputs, the log file writer, the task's state, and
// the seams through which the tests reach failures that the services never produce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <type_traits>

#include "zuk_files.h"
#include "zuk_log.h"
#include "zuk_logger.h"
#include "zuk_logstream.h"
#include "zuk_message.h"
#include "zuk_msgapi.h"
#include "zuk_status.h"
#include "zuk_task.h"

namespace zuklog {

constexpr uint32_t kComponent = 0x48;
constexpr uint32_t kSpcTaskId = 0x480033;       // no task identifier, or no server records
constexpr uint32_t kSpcSlotInUse = 0x48002D;    // slot 5 or 47 in use, or no receive buffer
constexpr uint32_t kSpcRegister = 0x480023;     // VCReg of the listen address failed
constexpr uint32_t kSpcOpen = 0x480024;         // VCOpen of the listen session failed
constexpr uint32_t kSpcFilters = 0x480038;      // building the message filters failed

// Stream request flags.
constexpr uint64_t kReqConnected = 1;
constexpr uint64_t kReqHeader = 2;
constexpr uint64_t kReqReady = 8;
constexpr uint64_t kReqConfigured = 16;

// One per buffer: how far its log stream is.
struct StreamRequest {
  uint64_t wait;
  const char* name;
  uint64_t flags;
  uint64_t reserved;
};
static_assert(sizeof(StreamRequest) == 32, "four words");

// Output kinds: below 2 the log file, 2 and above a log stream (event buffer: 2 a stream).
constexpr uint64_t kOutputStream = 2;

// Record flags the buffers act on.
constexpr uint16_t kFlagEvent = 0x8000;
constexpr uint16_t kFlagSuppress = 8;

// A circular record buffer: a header, then the data area up to size bytes from its start.
// The log buffer's header is 400 bytes, the event buffer's 472; other tasks read only the
// size word at byte 48 of the log buffer.
struct RecordBuffer {
  char eye[4];           // 0: "LOG " or "EVNT"
  uint32_t pad4;
  uint64_t lock;         // 8: SpinLock word around use-count changes
  uint64_t useCount;     // 16
  uint16_t level;        // 24: records below it start no flush
  uint16_t mode;         // 26: 2 dump mode, other values single-record mode
  uint16_t savedMode;    // 28: nonzero while a start trigger is active
  uint16_t pad30;
  uint64_t startTrigger; // 32
  uint64_t stopTrigger;  // 40
  uint64_t size;         // 48: the whole block in bytes
  uint64_t written;      // 56: records written since the buffer was last emptied
  uint8_t* dataStart;    // 64
  uint8_t* oldest;       // 72
  uint8_t* next;         // 80
  uint8_t* wrapLimit;    // 88: 1000 bytes before the end
  void* output;          // 96: LdFile* of the log file, or &stream
  uint64_t outputKind;   // 104
  StreamRequest request; // 112
  LogStreamBlock stream; // 144: its name blank-padded in the first 27 bytes
  uint64_t dropped;      // 368: records too large for the buffer
  uint64_t wraps;        // 376
  // 384: event buffer: the held record whose flush stopped at one of its outputs, and how
  // far its flush got (the display, forwarder and console steps; then the event stream too)
  uint8_t* begun;
  uint64_t begunSteps;   // 392
};
static_assert(offsetof(RecordBuffer, size) == ZUK_LOG_BLOCK_BUFFER_SIZE, "size word at 48");
static_assert(sizeof(RecordBuffer) == 400, "log buffer header");

struct EventBuffer {
  RecordBuffer head;
  uint32_t streamLevel;   // 400: always 0
  uint32_t consoleLevel;  // 404: the configuration's event level
  uint64_t msglistStamp[2];
  void* filterList;
  void* msglist;
  uint64_t filterCounts[4]; // processed, added, removed, rejected
};
static_assert(sizeof(EventBuffer) == 472, "event buffer header");

constexpr uint64_t kLogHeader = sizeof(RecordBuffer);
constexpr uint64_t kEventHeader = sizeof(EventBuffer);
constexpr uint64_t kRecordArea = 256;   // the header area of a buffered record
constexpr uint64_t kRecordPrefix = 8 + kRecordArea;
constexpr uint64_t kWrapReserve = 1000;

// The buffer's header size: 400 or 472.
inline uint64_t HeaderSize(const RecordBuffer* b) {
  return b->eye[0] == 'E' ? kEventHeader : kLogHeader;
}
// A field of a record or header at its byte offset.
template <typename T>
T At(const uint8_t* area, size_t offset) {
  T v;
  __builtin_memcpy(&v, area + offset, sizeof v);
  return v;
}
inline uint64_t LengthAt(const uint8_t* p) {
  uint64_t v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

// Sets up a buffer of size bytes in place (the block is that large): header, empty data area.
void InitBuffer(RecordBuffer* b, const char eye[4], uint64_t size, uint16_t mode,
                uint64_t startTrigger, uint64_t stopTrigger);
// Stores a received record (its 252-byte header, then dataLength bytes); the stored record's
// position, or null when it does not fit the buffer.
uint8_t* StoreRecord(RecordBuffer* b, const uint8_t* record, uint32_t dataLength,
                     bool* wrapped);
void ResetBuffer(RecordBuffer* b);
// The flush decision after a store: the first record to write (the oldest or the one just
// stored), or null when nothing is written now.
uint8_t* FlushStart(RecordBuffer* b, const uint8_t* stored, uint16_t severity,
                    uint32_t messageId);

// Builds the event-stream form of a buffered event into out (room bytes); its length, or 0
// when it does not fit. computerName: up to 32 characters, or null.
uint64_t BuildEventStreamRecord(const uint8_t* buffered, const char* computerName, uint8_t* out,
                                uint64_t room);

// The log file: whole records reach the file, or the file is cut back to its last whole record.
struct LogFile {
  LdFile* file = nullptr;
  int fd = -1;
  uint64_t committed = 0;  // bytes of whole records (and the header) in the file
  uint8_t* pending = nullptr;
  uint64_t pendingBytes = 0;
  uint64_t pendingRoom = 0;
  uint64_t pendingRecords = 0;
  uint64_t cutRecords = 0;  // records lost to failed writes
};

// Seams of the tests (null in the module that the driver loads).
struct Seams {
  bool (*failPool)() = nullptr;
  bool (*failRegister)() = nullptr;
  // Called before each stream write; true makes the write fail with rc and reason.
  bool (*streamWrite)(const char* name, int32_t* rc, int64_t* reason) = nullptr;
  // Called between the look at the state and its reset in a receive pass.
  void (*stateReset)(TSK* task) = nullptr;
  // Called before each send to the log monitor; true makes the send fail.
  bool (*monitorSend)() = nullptr;
};
extern Seams g_seams;
// A seam as it stands now (the tests set them from their own thread).
template <typename F>
F Seam(F& seam) {
  return __atomic_load_n(&seam, __ATOMIC_ACQUIRE);
}
template <typename F>
void SetSeam(F& seam, std::type_identity_t<F> value) {
  __atomic_store_n(&seam, value, __ATOMIC_RELEASE);
}

// The task's state: one log task per process.
struct Task {
  TSK* tsk = nullptr;
  bool clientMode = false;
  LoggerConfig* config = nullptr;
  RecordBuffer* log = nullptr;
  EventBuffer* events = nullptr;
  bool eventsPublished = false;
  MSG1* receive = nullptr;
  uint64_t receiveSize = 0;
  void* pool = nullptr;
  const char* logFileName = "zuklog";
  LogFile file;
  uint64_t ownService = 0;  // the task's own log connection
  uint64_t ownSession = 0;
  uint64_t loopCounter = 0;
  int32_t done = 0;
  MSG1* monitorCopy = nullptr;  // the 8192-byte message for the monitor's records
  MSG1 monitorHeader{};         // the monitor's open header (decoded)
  bool claimedHandles = false;  // a server's task took the process's log handles
  // A server's trace lines written while it has no connection of its own, as records, until
  // the log output is open.
  std::vector<std::vector<uint8_t>> ownLines;
  // The computer name the event stream's records carry (COMPUTERNAME), read once at start:
  // the flushes on the task's thread take it from here. Empty when it is not set.
  std::string computerName;
};

// A listen address at a host other than loopback: every peer that connects reads records.
bool ListenWarning(const std::string& address);
extern Task g_task;

// Output (log_output.cpp).
int OpenLogOutput(Task& t, RecordBuffer* b, const char* streamName, StreamRequest* req);
int OpenEventStream(Task& t, EventBuffer* e, const char* streamName, StreamRequest* req);
void CloseLogOutput(Task& t, RecordBuffer* b, const char* streamName, StreamRequest* req);
void CloseEventOutput(EventBuffer* e, StreamRequest* req);
// Makes a stream ready before it is written; true when it is.
bool MakeReady(Task& t, RecordBuffer* b, StreamRequest* req, bool event);
// One buffered record to the log output; false when a stream write failed (the flush stops).
bool WriteLogRecord(Task& t, RecordBuffer* b, const uint8_t* record, uint64_t length);
// One block to a stream, the temporary and permanent failures handled; false on failure.
bool WriteStreamBlock(RecordBuffer* b, StreamRequest* req, const void* data, uint64_t length,
                      int step);
// Hands pending file bytes to the file (whole records).
void FlushLogFile(LogFile& f);
// Writes the 20-byte log file of a task that never made a log buffer.
void WriteEmptyLogFile(const char* name);
uint32_t NameLength(const char* name, uint32_t limit);

// The record print layout (record_print.cpp). A buffered record: its length word, header
// area and data.
std::string CategoryNames(uint16_t flags);
void AppendWrapped(std::string& out, const char* text, size_t length, char quote);
void AppendHexDump(std::string& out, const uint8_t* data, size_t length, bool fromEbcdic);
// The local time of the record's clock into its time-text field, which it keeps.
void FillTimeText(uint8_t* area);
std::string RecordText(const uint8_t* buffered);
// The time text filled in, the layout to standard error.
void PrintRecord(uint8_t* buffered);

// Events for people (event_print.cpp): the catalogue text with "%N$s" replaced by the
// event's inserts; the console text; the stdout print (header lines and text).
std::string SubstituteInserts(const std::string& text, const char* data, uint64_t length);
void EventToConsole(const uint8_t* buffered);
std::string EventText(const uint8_t* buffered);
void PrintEvent(const uint8_t* buffered);

// Buffers' flushes (record_buffers.cpp).
// Files a received record (its flags may be changed by the message filters first).
void FileRecord(Task& t, uint8_t* record, uint32_t dataLength);

// Console, system log and the task's prints (stderr inside the driver's process).
void Console(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SysLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintErr(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A trace line of the task (file "AALCTLOG", function "logger"), gated: over the task's own
// connection, or, in a server's task without one, filed as a record of its log buffer.
void Trace(const StatusBlock& st, int line, const char* text);
// The same for a part of the task with a source file and function name of its own.
void TraceAs(const char* file, const char* function, const StatusBlock& st, int line,
             const char* text);
// A binary trace record of the task's, over its own connection (none before it has one).
void TraceBinary(const char* file, const char* function, const StatusBlock& st, int line,
                 const void* data, uint32_t length);
// Files the kept trace lines once the log output is open.
void FileOwnLines(Task& t);

// The parameter text of a client-mode task into the configuration (task_parameters.cpp).
void ReadParameterText(LoggerConfig* config, TSK* tsk, const char* text);

// A service parameter's values (task_parameters.cpp), read under the definition's lock with
// the stamp of that reading.
struct ParameterValue {
  const ServiceParameterValue* node;
  std::string text;
};
std::vector<ParameterValue> ParameterValues(ServiceDefinition* def, const ServiceParameter* p,
                                            uint64_t stamp[2]);
// Whether the parameter's stamp, read under the definition's lock, is the one kept.
bool SameStamp(ServiceDefinition* def, const ServiceParameter* p, const uint64_t kept[2]);

// The message filters of a server's task (message_filters.cpp). The build's result: 0 stops
// the task at start-up.
int InitializeMessageFilters(Task& t);
void CheckMessageFilters(Task& t);
void ApplyMessageFilters(const Task& t, LOGM* header);
void FreeMessageFilters(Task& t);
uint64_t FilterCount(const Task& t, int which);  // 0 processed, 1 added, 2 removed, 3 rejected

// The receive loop (receive_loop.cpp).
void ReceiveLoop(Task& t);
// Frees the client slot of the pair, when one holds it.
void ForgetClient(Task& t, uint64_t service, uint64_t session);

// The log monitor (log_monitor.cpp).
bool IsMonitor(const Task& t, uint64_t service, uint64_t session);
void MonitorConnected(Task& t, uint64_t service, uint64_t session, const MSG1* open);
// Forgets the monitor and frees its copy; say: with the DISCONNECTED line.
void MonitorGone(Task& t, bool say);
// One log-buffer record to the monitor, when one is connected.
void SendToMonitor(Task& t, uint8_t* buffered);

}  // namespace zuklog
