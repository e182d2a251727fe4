// The log task's settings read from text: the parameter text of a client-mode task (the
// service-info entry's value text: a buffer size in kilobytes, "DISPLAY", "STREAM=<name>", or
// "NO_DATA", which stops the reading), whether a listen address needs its warning, and the
// values of a service parameter.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "logger/logger_internal.h"

namespace zuklog {
namespace {

constexpr uint32_t kDefaultLogBuffer = 16384;

bool EndsToken(char c) { return c == '\0' || c == ' ' || c == ','; }

// Applies one token; one that matches nothing is ignored, and a repeated setting takes the later
// value. Names are matched in upper case only.
void ReadToken(LoggerConfig* config, TSK* tsk, const std::string& token) {
  const char* s = token.c_str();
  if (*s >= '0' && *s <= '9') {
    const long long n = std::atoll(s);
    // "64" gives 65536 bytes; "3" and "2000" lie outside 4 to 1000 and give the default of 16384.
    const uint32_t size = n >= 4 && n <= 1000 ? static_cast<uint32_t>(n * 1024) : kDefaultLogBuffer;
    config->logBufferSize = size;
    tsk->logBufferSize = size;
    return;
  }
  if (std::strncmp(s, "DISPLAY", 7) == 0 && EndsToken(s[7])) {
    config->display = 1;
    return;
  }
  if (std::strncmp(s, "STREAM", 6) == 0) {
    const char* eq = std::strchr(s, '=');
    if (eq == nullptr) return;
    size_t n = 0;
    const char* v = eq + 1;
    while (n < ZUK_LOGGER_STREAM_NAME && !EndsToken(v[n])) ++n;
    // Cleared first, so a shorter name leaves nothing of the old one behind it.
    std::memset(config->streamName, 0, sizeof config->streamName);
    std::memcpy(config->streamName, v, n);
  }
}

}  // namespace

void ReadParameterText(LoggerConfig* config, TSK* tsk, const char* text) {
  // Defaults come first, so a null text or NO_DATA still leaves a usable size and no display. The
  // stream name is not reset here.
  config->logBufferSize = kDefaultLogBuffer;
  config->display = 0;
  const std::string all = text != nullptr ? std::string(text, strnlen(text, sizeof(SIE{}.text)))
                                          : std::string();
  // NO_DATA counts anywhere in the text: in "64,NO_DATA" the 64 is not applied either.
  if (all.find("NO_DATA") != std::string::npos) return;
  if (all.find(',') == std::string::npos) {
    ReadToken(config, tsk, all);
    return;
  }
  size_t from = 0;
  for (;;) {
    const size_t comma = all.find(',', from);
    std::string token = all.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    // Drops leading blanks, so "64, DISPLAY" yields "64" and "DISPLAY". A token of blanks alone
    // becomes empty and changes nothing.
    token.erase(0, token.find_first_not_of(' ') == std::string::npos ? token.size()
                                                                      : token.find_first_not_of(' '));
    ReadToken(config, tsk, token);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
}

bool ListenWarning(const std::string& address) {
  // "TCP/host/port" (any case): the host decides.
  if (address.size() < 4 || strncasecmp(address.c_str(), "TCP/", 4) != 0) return false;
  const size_t end = address.find('/', 4);
  // Without a second slash the host runs to the end of the address.
  const std::string host = address.substr(4, end == std::string::npos ? std::string::npos : end - 4);
  return !(host == "127.0.0.1" || strcasecmp(host.c_str(), "localhost") == 0 || host == "::1" ||
           host.compare(0, 4, "127.") == 0);
}

// Texts and stamp are taken under one lock, so the stamp belongs to exactly the values returned.
// Each text is copied, but the pointer beside it still refers to the definition's own list entry.
std::vector<ParameterValue> ParameterValues(ServiceDefinition* def, const ServiceParameter* p,
                                            uint64_t stamp[2]) {
  std::vector<ParameterValue> out;
  ZukLockServiceParameters(def);
  for (const ServiceParameterValue* v = p->values; v != nullptr; v = v->next) {
    out.push_back({v, std::string(v->text, strnlen(v->text, sizeof v->text))});
  }
  stamp[0] = p->stamp[0];
  stamp[1] = p->stamp[1];
  ZukUnlockServiceParameters(def);
  return out;
}

// Compares with a stamp that ParameterValues handed out earlier. Both words are read under the
// lock, and a difference in either one makes the result false.
bool SameStamp(ServiceDefinition* def, const ServiceParameter* p, const uint64_t kept[2]) {
  ZukLockServiceParameters(def);
  const bool same = p->stamp[0] == kept[0] && p->stamp[1] == kept[1];
  ZukUnlockServiceParameters(def);
  return same;
}

}  // namespace zuklog
