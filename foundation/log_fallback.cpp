// The lines that the log calls write to standard error when a record cannot reach the log
// task: the long form for a built record that was not delivered and the short form when no
// message could be allocated. Each line is composed whole and written with one call, so lines
// of several threads never interleave; the data always goes as an argument, never as a format.
#include <cstdarg>
#include <cstring>
#include <string>

#include "foundation/log_internal.h"
#include "zuk_files.h"
#include "zuk_time.h"

namespace zuk {
namespace {

std::string Compose(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Compose(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, ap);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap);
  return out;
}

void WriteToStandardError(const std::string& line) {
  StatusBlock ig;
  LDfwrite(&ig, line.data(), 1, line.size(), LD_HANDLE_STDERR);
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// A text field of a record as a string: up to its first NUL or its whole width.
std::string FieldText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

}  // namespace

std::string FormatLogTime(const uint8_t* clock8) {
  char text[ZUK_CLOCK_TEXT_SIZE] = {};
  const int32_t utc = 0;
  fnS2DCnv(text, clock8, &utc, 0);
  return text;
}

std::string ZukUtcTimeText() {
  uint8_t clock[8] = {};
  VHGSTime(clock);
  return FormatLogTime(clock);
}

void LogFallbackLong(const std::string& timeText, const StatusBlock& st, const GTID& gtid,
                     const char* function, uint32_t line, const char* file, const char* data) {
  WriteToStandardError(Compose(
      "%s RC(%d),SpcRC(%8.8X),Node(%d),Task(%ld)\n   func %s, line %ld in %s\n%s\n",
      timeText.c_str(), st.usGenRC, st.SpcRC, static_cast<int>(gtid.node),
      static_cast<long>(gtid.task), OrEmpty(function), static_cast<long>(line), OrEmpty(file),
      OrEmpty(data)));
}

void LogFallbackRecord(const LOGM& record, const char* data) {
  StatusBlock st;
  ZukStatusSet(&st, record.usGenRC, record.usFlags, record.SpcRC, record.ulData[0],
               record.ulData[1]);
  uint8_t clock[8];
  std::memcpy(clock, record.clock, sizeof clock);
  const GTID gtid{record.node, record.task};
  LogFallbackLong(FormatLogTime(clock), st, gtid,
                  FieldText(record.function, sizeof record.function).c_str(), record.line,
                  FieldText(record.file, sizeof record.file).c_str(), data);
}

void LogFallbackNow(const StatusBlock& st, const GTID& gtid, const char* function,
                    uint32_t line, const char* file, const char* data, uint64_t length) {
  const std::string text = data != nullptr ? std::string(data, strnlen(data, length)) : std::string();
  LogFallbackLong(ZukUtcTimeText(), st, gtid, function, line, file, text.c_str());
}

void LogFallbackShort(const StatusBlock& st, const GTID& gtid, const char* function,
                      uint32_t line, const char* file, const char* text, bool withText) {
  const std::string head =
      Compose("RC(%d), SpcRC(%8.8X), Node(%d), Task(%ld)\n   func %s, line %ld in %s\n",
              st.usGenRC, st.SpcRC, static_cast<int>(gtid.node), static_cast<long>(gtid.task),
              OrEmpty(function), static_cast<long>(line), OrEmpty(file));
  WriteToStandardError(withText ? head + OrEmpty(text) + "\n" : head);
}

}  // namespace zuk
