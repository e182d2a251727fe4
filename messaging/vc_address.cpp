// Service addresses: the split of an address into its 8 parts of 64 characters, the string
// hash of the registry's buckets (also used by the configuration cache), and vldtURL, the
// rules of a network address "PPP/address/third" with bounded outputs.
#include <cstring>

#include "messaging/vc_internal.h"

namespace zuk::vc {

int splitAddress(const char* text, char parts[ZUK_VC_PARTS][ZUK_VC_PART_SIZE], uint32_t* why,
                 uint32_t* index) {
  std::memset(parts, 0, ZUK_VC_PARTS * ZUK_VC_PART_SIZE);
  *why = 0;
  *index = 0;
  if (text == nullptr) return 1;
  uint32_t part = 0;
  uint32_t pos = 0;
  auto put = [&](char c) {
    if (pos >= ZUK_VC_PART_SIZE) {
      *why = ZUK_VC_SPLIT_PART_TOO_LONG;
      *index = part;
      return false;
    }
    parts[part][pos++] = c;
    return true;
  };
  for (const char* p = text; *p != '\0';) {
    if (*p != '/') {
      if (!put(*p)) return 0;
      ++p;
      continue;
    }
    if (++part >= ZUK_VC_PARTS) {
      *why = ZUK_VC_SPLIT_TOO_MANY_PARTS;
      *index = part;
      return 0;
    }
    pos = 0;
    ++p;
    if (*p != '"') continue;
    // A quoted part runs to the closing quote (or the end of the text), slashes included.
    for (++p; *p != '\0' && *p != '"'; ++p)
      if (!put(*p)) return 0;
    if (*p == '"') ++p;
    // The character behind the closing quote is skipped, unless it is the slash that starts
    // the next part.
    if (*p != '\0' && *p != '/') ++p;
  }
  return 1;
}

}  // namespace zuk::vc

namespace {

uint64_t hashBytes(const unsigned char* p, uint64_t n, uint64_t size, bool toNul) {
  if (p == nullptr || size == 0) return 0;
  unsigned __int128 h = 0;
  for (uint64_t i = 0; toNul ? p[i] != 0 : i < n; ++i) h = (h * 64u + p[i]) % size;
  return static_cast<uint64_t>(h);
}

bool isProtocol(const char* p, const char* name) { return std::strncmp(p, name, 3) == 0; }

int refuseUrl(StatusBlock* st, uint32_t rule) {
  ZukStatusSet(st, ZUK_RC_ERROR, zuk::vc::kFlagsEntry, ZUK_VC_ADDRESS_RULE, rule, 0);
  return 0;
}

// Copies a part with its terminator when the output holds it.
bool copyPart(char* out, uint32_t size, const char* from, size_t length) {
  if (out == nullptr) return true;
  if (static_cast<uint64_t>(length) + 1 > size) return false;
  std::memcpy(out, from, length);
  out[length] = '\0';
  return true;
}

}  // namespace

extern "C" {

ZUK_API uint64_t Hash(const char* text, uint64_t size) {
  return hashBytes(reinterpret_cast<const unsigned char*>(text), 0, size, true);
}

ZUK_API uint64_t Hash_by_KeyLen(const void* key, uint64_t length, uint64_t size) {
  return hashBytes(static_cast<const unsigned char*>(key), length, size, false);
}

ZUK_API int vldtURL(StatusBlock* st, const char* url, char* protocol, char* address,
                    uint32_t addressSize, char* third, uint32_t thirdSize, uint32_t* port) {
  zuk::vc::enter(st);
  if (url == nullptr) return zuk::vc::fail(st, ZUK_VC_BAD_SERVICE);
  const char* slash = std::strchr(url, '/');
  if (slash == nullptr || slash - url != 3) return refuseUrl(st, ZUK_URL_PROTOCOL_FORM);
  bool xm = isProtocol(url, "XM1") || isProtocol(url, "XM6");
  bool tcp = isProtocol(url, "TCP") || isProtocol(url, "SKT");
  bool direct = isProtocol(url, "OVK") || isProtocol(url, "DSQ");
  if (!xm && !tcp && !direct) return refuseUrl(st, ZUK_URL_PROTOCOL_UNKNOWN);
  if (protocol != nullptr) std::memcpy(protocol, url, 3);
  const char* second = std::strchr(slash + 1, '/');
  if (second == nullptr) return refuseUrl(st, ZUK_URL_NO_SECOND_SLASH);
  if (direct) return 1;

  const char* addr = slash + 1;
  size_t addrLen = static_cast<size_t>(second - addr);
  if (xm) {
    if (addrLen < 1 || addrLen > 16) return refuseUrl(st, ZUK_URL_XM_ADDRESS_LENGTH);
    if (std::strchr(addr, ' ') != nullptr) return refuseUrl(st, ZUK_URL_XM_BLANK);
    char c = addr[0];
    if ((c >= 'a' && c <= 'i') || (c >= 'A' && c <= 'I') || (c >= '0' && c <= '9'))
      return refuseUrl(st, ZUK_URL_XM_FIRST_CHAR);
    if (addrLen >= 3 && std::strncmp(addr, "SYS", 3) == 0) return refuseUrl(st, ZUK_URL_XM_SYS);
  }
  if (!copyPart(address, addressSize, addr, addrLen)) return refuseUrl(st, ZUK_URL_ADDRESS_OUTPUT);

  const char* rest = second + 1;
  size_t restLen = std::strlen(rest);
  if (xm) {
    if (restLen < 1 || restLen > 16) return refuseUrl(st, ZUK_URL_XM_THIRD_LENGTH);
    if (!copyPart(third, thirdSize, rest, restLen)) return refuseUrl(st, ZUK_URL_THIRD_OUTPUT);
    return 1;
  }
  uint64_t value = 0;
  for (const char* p = rest; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return refuseUrl(st, ZUK_URL_PORT_NOT_NUMBER);
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > 65535) return refuseUrl(st, ZUK_URL_PORT_RANGE);
  }
  if (port != nullptr) *port = static_cast<uint32_t>(value);
  return 1;
}

}  // extern "C"
