// Session addresses of the form protocol "/" host "/" port.
#include <cstring>

#include "cdc/link/cdc_internal.h"

namespace zuk::cdc {

bool SplitAddress(const char* address, char* host, size_t hostSize, uint16_t* port) {
  if (address == nullptr || hostSize == 0) return false;
  const char* first = std::strchr(address, '/');
  if (first == nullptr) return false;
  const char* second = std::strchr(first + 1, '/');
  if (second == nullptr) return false;
  const size_t n = static_cast<size_t>(second - first - 1);
  if (n >= hostSize) return false;
  uint32_t value = 0;
  for (const char* p = second + 1; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10u + static_cast<uint32_t>(*p - '0');
    if (value > 65535u) return false;
  }
  std::memcpy(host, first + 1, n);
  host[n] = '\0';
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace zuk::cdc
