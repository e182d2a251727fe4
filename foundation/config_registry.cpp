// Reading the registry for the configuration: the snapshot of the registry file, values as
// bounded texts, numbers, and service-info texts turned into SIE entries. Values come from
// outside: every length is checked before a copy, and a log line about a value gives its key,
// its name and its length, never its text.
#include "foundation/config_registry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zuk::config::reg {

// After a failed read the document is replaced by an empty one, so nothing half loaded remains and
// later lookups simply find no values.
void Load(Snapshot* s) {
  s->file = registry::RegistryPath();
  registry::Result r = registry::Load(s->file, &s->doc);
  if (!r.ok()) {
    Warn(__func__, __LINE__, "the registry cannot be read (%s); its settings are not used",
         r.message.c_str());
    s->doc = registry::Document();
  }
}

std::string KeyPath(const std::string& path) { return "HKEY_LOCAL_MACHINE\\" + path; }

std::optional<std::string> ValueText(const registry::Value& v, const std::string& key,
                                     size_t maxChars) {
  std::string text;
  switch (v.type) {
    case registry::kRegSz:
    case registry::kRegExpandSz:
      // The length check below therefore counts what precedes the NUL: "ABC", a NUL and "DEF"
      // count as 3 characters.
      text.assign(v.text.c_str());  // up to its first NUL, as a string value is read
      break;
    case registry::kRegDword:
      // Decimal digits without a leading zero, so Number reads the same value back despite its
      // base 0.
      text = std::to_string(v.dword);
      break;
    default:
      Warn(__func__, __LINE__, "registry value \"%s\" of key %s has type %u, not a text; it is "
           "not used", v.name.c_str(), key.c_str(), v.type);
      return std::nullopt;
  }
  if (text.size() > maxChars) {
    Warn(__func__, __LINE__, "registry value \"%s\" of key %s holds %zu characters, more than "
         "the %zu that are read; it is not used", v.name.c_str(), key.c_str(), text.size(),
         maxChars);
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> Text(const Snapshot& s, const std::string& key, const char* name,
                                size_t maxChars) {
  const registry::Value* v = s.doc.Find(key, name);
  // A missing or empty value is an ordinary case and gives nothing without a log line, unlike a
  // wrong type or an excessive length.
  if (v == nullptr || v->DataSize() == 0) return std::nullopt;
  return ValueText(*v, key, maxChars);
}

// The prefix picks the base: "10" gives 10, "0x10" gives 16 and "010" gives 8. A text without
// digits gives 0.
uint32_t Number(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would look
  // like a failure here.
  errno = 0;
  unsigned long long v = std::strtoull(p, nullptr, 0);
  // The limit applies to the magnitude, before the sign: "5000000000" and "-5000000000" both give
  // 0xFFFFFFFF, while "-1" passes and wraps to that same value below.
  if (errno == ERANGE || v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  uint32_t n = static_cast<uint32_t>(v);
  return negative ? 0u - n : n;
}

void StoreText(char* field, size_t width, const std::string& text, const std::string& key,
               const char* name) {
  if (CopyIfFits(field, width, text)) return;
  Warn(__func__, __LINE__, "registry value \"%s\" of key %s holds %zu characters, more than "
       "the %zu its setting takes; the setting keeps its value", name, key.c_str(), text.size(),
       width - 1);
}

// "CNTL CNTL=0=1=1=256=4=60S=5M=NO_DATA" gives ten fields, with "60S" in field[7]. Later blanks
// stay inside their field. On false, out may be partly overwritten, so its content must not be
// used.
bool ParseServiceInfo(const std::string& text, ServiceInfo* out) {
  size_t p = text.find_first_not_of(' ');
  if (p == std::string::npos) return false;
  size_t end = text.find(' ', p);
  if (end == std::string::npos) end = text.size();
  out->field[0] = text.substr(p, end - p);
  p = end < text.size() ? end + 1 : end;  // the blank that ends field 1 is used up
  int n = 1;
  for (;;) {
    // Skipping a whole run of '=' means that an empty field cannot be expressed: "4==60S" yields
    // two fields, and the total then falls one short.
    p = text.find_first_not_of('=', p);
    if (p == std::string::npos) break;
    end = text.find('=', p);
    if (end == std::string::npos) end = text.size();
    // Tested before the store, which would otherwise write past the end of the array.
    if (n == 10) return false;  // an eleventh field
    out->field[n++] = text.substr(p, end - p);
    p = end;
  }
  return n == 10;
}

namespace {

// Keeps the low 16 bits: "65537" becomes 1 and "-1" becomes 65535; a text without digits becomes
// 0.
uint16_t Small(const std::string& s) {
  return static_cast<uint16_t>(static_cast<uint32_t>(std::strtol(s.c_str(), nullptr, 10)));
}

// The suffix must be exactly one capital letter directly after the digits: "60S" gives 60000 and
// "5M" gives 300000, but "5m" counts as 5 milliseconds.
uint64_t Milliseconds(const std::string& s) {
  char* rest = nullptr;
  const long long v = std::strtoll(s.c_str(), &rest, 10);
  uint64_t scale = 1;
  if (std::strcmp(rest, "S") == 0) scale = 1000;
  if (std::strcmp(rest, "M") == 0) scale = 60000;
  if (std::strcmp(rest, "H") == 0) scale = 3600000;
  return static_cast<uint64_t>(v) * scale;
}

}  // namespace

bool AddServiceInfo(ConfigRecord* r, const ServiceInfo& info, const std::string& key,
                    const std::string& valueName) {
  struct Limit {
    const char* what;
    const std::string& text;
    size_t most;
  };
  // The service name may use its full width because CopyFull stores it without needing a NUL; the
  // other two give up one byte for theirs.
  const Limit limits[] = {{"task name", info.field[0], sizeof(SIE::taskName) - 1},
                          {"service name", info.field[1], sizeof(SIE::serviceName)},
                          {"service text", info.field[9], sizeof(SIE::text) - 1}};
  for (const Limit& l : limits) {
    if (l.text.size() > l.most) {
      Warn(__func__, __LINE__, "registry value \"%s\" of key %s: its %s has %zu characters, "
           "more than %zu; no service entry is added", valueName.c_str(), key.c_str(), l.what,
           l.text.size(), l.most);
      return false;
    }
  }
  // Taken after the length checks, so that a refused text does not use up a slot.
  ConfigEntry* e = AddEntry(r);
  if (e == nullptr) {
    Warn(__func__, __LINE__, "registry value \"%s\" of key %s: the record has room for %llu "
         "entries, all in use; no service entry is added", valueName.c_str(), key.c_str(),
         static_cast<unsigned long long>(EntryRoom(r)));
    return false;
  }
  SIE& s = e->sie;
  // Four bytes, so the closing NUL of "SIE" is copied as well.
  std::memcpy(s.eye, "SIE", 4);
  // The limits above already hold, so CopyCut shortens nothing here and its result can be ignored.
  CopyCut(s.taskName, sizeof s.taskName, info.field[0]);
  CopyFull(s.serviceName, sizeof s.serviceName, info.field[1]);
  s.number1 = Small(info.field[2]);
  s.number2 = Small(info.field[3]);
  s.number3 = Small(info.field[4]);
  s.sessionCount = Small(info.field[5]);
  s.traceLevel = Small(info.field[6]);
  s.time1Ms = Milliseconds(info.field[7]);
  s.time2Ms = Milliseconds(info.field[8]);
  CopyCut(s.text, sizeof s.text, info.field[9]);
  return true;
}

}  // namespace zuk::config::reg
