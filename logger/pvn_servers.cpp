// Server entries of the event forwarder: value check, list key and delay end.
#include "logger/pvn_servers.h"

#include <cctype>
#include <cstring>

namespace zuklog {
namespace {

// 0x2DC6C0 is 3,000,000 and the three zero digits multiply it by 4096, so one unit is 1/4096 of a
// microsecond.
constexpr uint64_t kDelayTicks = 0x2DC6C0000ull;  // 3 seconds of clock units

}  // namespace

ServerValue CheckServerValue(const std::string& value, std::string* address) {
  address->clear();
  const std::string v = value.substr(0, std::min(value.find('\0'), kServerValueLength));
  if (v.empty()) return ServerValue::kEmpty;
  if (v.size() <= 4 || v.compare(0, 4, "TCP/") != 0) return ServerValue::kNotTcp;
  // Only a space is refused here. A tab, or a space in the 64th place, passes and is dropped by
  // the loop below; the address keeps its "TCP/".
  if (v.substr(0, kServerValueLength - 1).find(' ') != std::string::npos) {
    return ServerValue::kBlank;
  }
  for (char c : v) {
    if (!std::isspace(static_cast<unsigned char>(c))) *address += c;
  }
  return ServerValue::kUsable;
}

ServerKey KeyOf(const std::string& value) {
  ServerKey key{};
  std::memcpy(key.data(), value.data(), std::min(value.size(), key.size()));
  return key;
}

DelayEnd DelayEndAfter(const uint8_t eventClock[16]) {
  uint64_t clock = 0;
  for (int i = 0; i < 8; ++i) clock = (clock << 8) | eventClock[i];
  clock += kDelayTicks;
  DelayEnd end{};
  for (int i = 0; i < 8; ++i) end[i] = static_cast<uint8_t>(clock >> (56 - 8 * i));
  std::memcpy(end.data() + 8, eventClock + 8, 8);
  return end;
}

// Both clocks are big-endian, so the byte comparison orders them as numbers; on equal clocks the 8
// bytes after them decide.
bool DelayOver(const DelayEnd& end, const uint8_t eventClock[16]) {
  return std::memcmp(end.data(), eventClock, end.size()) <= 0;
}

}  // namespace zuklog
