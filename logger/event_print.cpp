// What people see of an event: its catalogue text on the console (with the event's inserts),
// and, without an event log stream, a header and the text with its inserts on stdout (stderr
// inside the driver's process). Inserts are the NUL-terminated strings from the first byte of
// the event's data, within its data length; a missing or cut insert is empty.
#include <cstring>
#include <string>
#include <vector>

#include "logger/event_inserts.h"
#include "logger/logger_internal.h"
#include "zuk_catalogue.h"
#include "zuk_sqlmsg.h"
#include "zuk_storage.h"

namespace zuklog {
namespace {

constexpr uint32_t kNoMessage = 0xFFFFFFFFu;
constexpr uint16_t kInsertsFlag = 0x1000;
constexpr uint64_t kSubstitutionSlack = 100;

StatusBlock StatusOf(const uint8_t* h) {
  StatusBlock st;
  ZukStatusSet(&st, At<uint16_t>(h, 24), At<uint16_t>(h, 26), At<uint32_t>(h, 28),
               At<uint32_t>(h, 32), At<uint32_t>(h, 36));
  return st;
}

}  // namespace

std::string SubstituteInserts(const std::string& text, const char* data, uint64_t length) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t pct = text.find('%', at);
    if (pct == std::string::npos) break;
    out.append(text, at, pct - at);
    size_t p = pct + 1;
    unsigned n = 0;
    size_t digits = 0;
    while (p < text.size() && digits < 2 && text[p] >= '0' && text[p] <= '9') {
      n = n * 10 + static_cast<unsigned>(text[p] - '0');
      ++p;
      ++digits;
    }
    if (digits == 0) {
      at = pct;  // a "%" without a digit: the rest is copied as it stands
      break;
    }
    if (text.compare(p, 2, "$s") == 0) {
      out += EventInsert(data, length, static_cast<int>(n));
      at = p + 2;
    } else {
      out.append(text, pct, p - pct);
      at = p;
    }
  }
  if (at < text.size()) out.append(text, at, std::string::npos);
  return out;
}

void EventToConsole(const uint8_t* buffered) {
  const uint8_t* h = buffered + 8;
  StatusBlock st = StatusOf(h);
  const uint32_t n = At<uint32_t>(h, 248);
  const auto parmLength = static_cast<int16_t>(n & 0xFFFF);
  uint8_t* option1 = const_cast<uint8_t*>(h + 228);
  uint8_t* option2 = const_cast<uint8_t*>(h + 232);
  const bool options = At<uint32_t>(h, 228) != 0 || At<uint64_t>(h, 232) != 0;
  SENDOPTS opts;
  std::memcpy(opts.eye, "SENDOPTS", 8);
  opts.option1 = reinterpret_cast<uint32_t*>(option1);
  opts.option2 = reinterpret_cast<uint64_t*>(option2);
  VHEvtConsole(&st, buffered + kRecordPrefix, parmLength, options ? &opts : nullptr);
}

std::string EventText(const uint8_t* buffered) {
  uint8_t area[kRecordArea];
  std::memcpy(area, buffered + 8, sizeof area);
  FillTimeText(area);
  // The header lines of the record print layout, with the event's fields.
  std::vector<uint8_t> header(kRecordPrefix, 0);
  std::memcpy(header.data() + 8, area, sizeof area);
  std::memset(header.data() + 8 + 248, 0, 4);
  std::string out = RecordText(header.data());
  const uint32_t id = At<uint32_t>(area, 28);
  if (id == kNoMessage) return out;
  StatusBlock st;
  char* text = VHGetResource(&st, id, 1);
  if (text == nullptr) return out;
  std::string message = text;
  ASMemFree(&st, text);
  const uint16_t flags = At<uint16_t>(area, 26);
  const auto* data = reinterpret_cast<const char*>(buffered + kRecordPrefix);
  const uint32_t n = At<uint32_t>(area, 248);
  const bool tokens = message.find("%1$s") != std::string::npos;
  if ((flags & kFlagEvent) && (flags & kInsertsFlag) && tokens) {
    message = SubstituteInserts(message, data, n);
  } else if (tokens && At<uint32_t>(area, 32) != 0) {
    std::string built(message.size() + n + kSubstitutionSlack, '\0');
    ZukSubErrmcBounded(static_cast<int32_t>(n), data, message.c_str(), built.data(), built.size());
    message = built.c_str();
  }
  AppendWrapped(out, message.data(), message.size(), '\'');
  return out;
}

void PrintEvent(const uint8_t* buffered) {
  const std::string text = EventText(buffered);
  Print("%s", text.c_str());
}

}  // namespace zuklog
