// The one rule for an event's inserts.
#include "logger/event_inserts.h"

#include <cstring>

namespace zuklog {
namespace {

// The insert that begins at *at, which then moves past its NUL; false when none begins there
// or the data's end cuts it before its NUL.
bool NextInsert(const char* data, uint64_t length, uint64_t* at, std::string_view* insert) {
  if (data == nullptr || *at >= length) return false;
  const void* end = std::memchr(data + *at, '\0', length - *at);
  if (end == nullptr) return false;
  const auto n = static_cast<uint64_t>(static_cast<const char*>(end) - (data + *at));
  *insert = std::string_view(data + *at, n);
  *at += n + 1;
  return true;
}

}  // namespace

std::string EventInsert(const char* data, uint64_t length, int number) {
  if (number < 1) return std::string();
  uint64_t at = 0;
  std::string_view insert;
  for (int i = 1; NextInsert(data, length, &at, &insert); ++i) {
    if (i == number) return std::string(insert);
  }
  return std::string();
}

void EventInserts(const char* data, uint64_t length, std::string_view* views, int count) {
  uint64_t at = 0;
  int i = 0;
  for (; i < count && NextInsert(data, length, &at, &views[i]); ++i) {
  }
  for (; i < count; ++i) views[i] = std::string_view();
}

}  // namespace zuklog
