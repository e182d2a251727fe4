// Character results: copied whole when they fit with their NUL, else cut to the buffer.
#include "odbc/api/char_result.h"

#include <cstring>

namespace zuk::odbc {

bool CopyCharResult(std::string_view value, void* buffer, int64_t bufferLength) {
  bool fits = bufferLength > 0 && static_cast<uint64_t>(bufferLength) > value.size();
  if (buffer == nullptr || bufferLength <= 0) return !fits;
  auto* out = static_cast<char*>(buffer);
  size_t n = fits ? value.size() : static_cast<size_t>(bufferLength) - 1;
  if (n > 0) std::memcpy(out, value.data(), n);
  out[n] = '\0';
  return !fits;
}

}  // namespace zuk::odbc
