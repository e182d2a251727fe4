// Pieces of the log calls that their files share: the prologue, the outgoing record (a
// class-64 message whose part 2 is a LOGM record), the log connection's send, the clock text
// and the two standard-error line forms, and the console stream.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "zuk_log.h"
#include "zuk_message.h"
#include "zuk_platform.h"

struct TSK;

namespace zuk {

// ---- Prologue --------------------------------------------------------------------------------
// Keeps the task's last reason code and asks the trace filter about lines below severity 4.
// task null: the calling thread's element from the task scan. False when the filter refuses.
bool LogPrologue(StatusBlock* status, TSK* task, const char* function, const char* file,
                 uint32_t line);

// ---- Records ---------------------------------------------------------------------------------
// Record sizes: the data area plus these many bytes.
constexpr uint64_t kTextRecordSlack = 772;   // VHPutLog
constexpr uint64_t kTextFormatRoom = 520;    // VHPutLog: formatting room beyond the length
constexpr uint64_t kBinaryRecordSlack = 516; // VHPutBinLog
constexpr uint64_t kEventRecordSlack = 256;  // event records and text events

// The cap on binary and event data for a record of these flags.
uint64_t LogDataCap(uint16_t flags);

enum class SendResult { kDelivered, kEncodeFailed, kNotDelivered };

// One record in its message, zeroed and freed with the object.
class OutRecord {
 public:
  OutRecord() = default;
  OutRecord(const OutRecord&) = delete;
  OutRecord& operator=(const OutRecord&) = delete;
  ~OutRecord();

  // A message whose part 2 is a zeroed record of recordSize bytes; false without storage.
  bool Allocate(uint64_t recordSize);
  LOGM* header() const { return record_; }
  uint8_t* data() const { return reinterpret_cast<uint8_t*>(record_) + ZUK_LOGM_HEADER; }
  uint64_t dataRoom() const { return size_ - ZUK_LOGM_HEADER; }

  // The common header fields, the clock included.
  void Fill(const StatusBlock& status, const GTID& gtid, const char* function, const char* file,
            uint32_t line);
  // The event fields: eye-catcher, event id (12 characters), the two send options of a
  // SENDOPTS block (when it is one) and the parameter count.
  void SetEvent(const char* eye, const char* eventId, const void* sendOpts, uint32_t parmCount);
  // The header encoded and the message sent on the connection.
  SendResult Send(uint64_t* service, uint64_t* session);

 private:
  MSG1* message_ = nullptr;
  LOGM* record_ = nullptr;
  uint64_t size_ = 0;
};

// A bounded copy into a text field: NUL-terminated only when the text is shorter.
void CopyField(char* field, size_t size, const char* text);

// ---- The log connection ----------------------------------------------------------------------
// True when the service handle names no log connection; its lines then go straight to
// standard error without a message being built.
bool LogConnectionAbsent(const uint64_t* service);
// Sends one encoded message on the connection. Sends and the closing of the connection are
// serialised; a log call made while this thread is already sending (a transport that logs)
// is not sent, so that it cannot recurse, and goes to standard error instead.
bool PutOnLogConnection(const void* message, uint64_t length, uint64_t* service,
                        uint64_t* session);

// ---- Standard-error lines --------------------------------------------------------------------
// The clock value as text in UTC (yyyy-mm-dd-hh.mm.ss.uuuuuu).
std::string FormatLogTime(const uint8_t* clock8);
std::string ZukUtcTimeText();
// The long form, for a record that could not be delivered (the data shown as a string).
void LogFallbackLong(const std::string& timeText, const StatusBlock& st, const GTID& gtid,
                     const char* function, uint32_t line, const char* file, const char* data);
// The long form of a built record.
void LogFallbackRecord(const LOGM& record, const char* data);
// The long form at the present time, for a line that had no log connection to go to; the
// data is shown up to its first NUL or its length.
void LogFallbackNow(const StatusBlock& st, const GTID& gtid, const char* function,
                    uint32_t line, const char* file, const char* data, uint64_t length);
// The short form, when no message could be allocated; withText false leaves out the text.
void LogFallbackShort(const StatusBlock& st, const GTID& gtid, const char* function,
                      uint32_t line, const char* file, const char* text, bool withText);

FILE* ConsoleStream();

// ---- Event parameters ------------------------------------------------------------------------
// Conversions of a format as the event records count them; -1 when a conversion is longer
// than 32 characters.
int32_t CountEventConversions(const char* format);
// The parameter texts of an event: one NUL-terminated text per conversion. The bytes used, or
// -1 when some text did not fit (the others are kept).
int32_t CollectEventParms(uint16_t* used, char* area, int16_t size, const char* format,
                          va_list* args);

}  // namespace zuk
