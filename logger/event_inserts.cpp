// The one rule for an event's inserts.
#include "logger/event_inserts.h"

#include <cstring>

namespace zuklog {

std::string EventInsert(const char* data, uint64_t length, int number) {
  if (data == nullptr || number < 1) return std::string();
  uint64_t at = 0;
  for (int i = 1; at < length; ++i) {
    const void* end = std::memchr(data + at, '\0', length - at);
    if (end == nullptr) return std::string();  // cut off by the data's end
    const uint64_t n = static_cast<uint64_t>(static_cast<const char*>(end) - (data + at));
    if (i == number) return std::string(data + at, n);
    at += n + 1;
  }
  return std::string();
}

}  // namespace zuklog
