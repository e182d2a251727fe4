// Session addresses of the form protocol "/" host "/" port; anything else is refused.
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
  // The port is the whole rest of the address: decimal digits only, 1 to 65535.
  const char* digits = second + 1;
  if (*digits == '\0') return false;
  uint32_t value = 0;
  for (const char* p = digits; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10u + static_cast<uint32_t>(*p - '0');
    if (value > 65535u) return false;
  }
  if (value == 0) return false;
  std::memcpy(host, first + 1, n);
  host[n] = '\0';
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace zuk::cdc
