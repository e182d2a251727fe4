// Data-source settings. The installer library is the Driver Manager's own (unixODBC's
// libodbcinst), opened by its soname on first use; without it every key reads as missing. A
// configuration entry's value holds the location, a comma, then the code pages and the
// bidirectional settings separated by "/".
#include "odbc/connect/data_source_settings.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "zuk_config.h"

namespace zuk::odbc {

namespace {

using ProfileReader = int (*)(const char*, const char*, const char*, char*, int, const char*);

constexpr const char* kProfileFile = "ODBC.INI";
constexpr size_t kLocationChars = 128;
constexpr size_t kSettingChars = 16;
constexpr size_t kCodePageChars = 512;
constexpr size_t kOptionChars = 80;
// Marks an osLoginRequired that has not been read yet; reading replaces it with 0 or 1. The
// connect functions set the same value to force a fresh read, so both definitions must agree.
constexpr uint8_t kLoginFlagUnread = 255;

ProfileReader Reader() {
  // Initialised once, even with several threads calling. A failed search is remembered too and not
  // repeated.
  static ProfileReader reader = [] {
    for (const char* name : {"libodbcinst.so.2", "libodbcinst.so"}) {
      // The first library that opens ends the search, even if the symbol lookup then yields null.
      if (void* dl = dlopen(name, RTLD_LAZY | RTLD_LOCAL)) {
        // Kept open for the life of the process.
        return reinterpret_cast<ProfileReader>(dlsym(dl, "SQLGetPrivateProfileString"));
      }
    }
    return static_cast<ProfileReader>(nullptr);
  }();
  return reader;
}

// Returns a view into the argument, so the text behind it must outlive the result.
std::string_view FirstWord(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  size_t blank = s.find(' ');
  return blank == std::string_view::npos ? s : s.substr(0, blank);
}

bool Yes(const std::string& v) { return !v.empty() && (v[0] == 'Y' || v[0] == 'y'); }

// Empty parts are kept, so positions stay meaningful: "a//b" gives "a", "" and "b", and an empty
// text gives one empty part.
std::vector<std::string_view> SplitSlashes(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t slash = s.find('/');
    parts.push_back(s.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    s.remove_prefix(slash + 1);
  }
}

}  // namespace

// Words match exactly and in capitals. Anything else, an empty text included, becomes
// kSettingDefault and is not reported as an error.
uint64_t PresentationCode(std::string_view word) {
  if (word == "LOGICAL") return 0;
  if (word == "VISUAL") return 1;
  if (word == "VISUALTLTR") return 2;
  return kSettingDefault;
}

uint64_t OrientationCode(std::string_view word) {
  if (word == "LTR") return 0;
  if (word == "RTL") return 1;
  if (word == "DRTL") return 255;
  if (word == "DLTR") return 254;
  return kSettingDefault;
}

uint64_t SwitchCode(std::string_view word) {
  if (word == "OFF") return 0;
  if (word == "ON") return 1;
  return kSettingDefault;
}

// The default must not be null, since it is returned as a string when there is no reader, no data
// source or a negative result.
std::string ProfileValue(const char* dataSource, const char* key, const char* defaultValue,
                         size_t maxChars) {
  ProfileReader read = Reader();
  if (read == nullptr || dataSource == nullptr) return defaultValue;
  std::vector<char> buffer(maxChars + 1, '\0');
  int n = read(dataSource, key, defaultValue, buffer.data(), static_cast<int>(buffer.size()), kProfileFile);
  if (n < 0) return defaultValue;
  // The length is taken from the buffer and not from the reader's count, so the result never
  // exceeds maxChars or runs past the buffer.
  return std::string(buffer.data(), strnlen(buffer.data(), maxChars));
}

DataSourceLocation ReadProfileLocation(const char* dataSource) {
  DataSourceLocation out;
  out.location = ProfileValue(dataSource, "LOCATION", "", kLocationChars);
  CodePageSettings& cp = out.codePages;
  // One character is enough for Yes: "YES" is cut to "Y". Without the override, the four settings
  // keep their defaults and their keys are not read.
  if (Yes(ProfileValue(dataSource, "BIDI OVERRIDE", "", 1))) {
    // The temporary string lives to the end of the statement, so FirstWord's view into it is still
    // valid here. Keeping that view in a variable would leave it dangling.
    cp.presentation = PresentationCode(FirstWord(ProfileValue(dataSource, "TEXT PRESENTATION", "", kSettingChars)));
    cp.orientation = OrientationCode(FirstWord(ProfileValue(dataSource, "TEXT ORIENTATION", "", kSettingChars)));
    cp.swapping = SwitchCode(FirstWord(ProfileValue(dataSource, "SYMMETRIC SWAPPING", "", kSettingChars)));
    cp.shaping = SwitchCode(FirstWord(ProfileValue(dataSource, "SHAPING", "", kSettingChars)));
  }
  if (Yes(ProfileValue(dataSource, "CODEPAGE OVERRIDE", "", 1))) {
    // Each name ends at its first blank.
    std::string server = ProfileValue(dataSource, "SERVER CODEPAGE", "", kCodePageChars);
    std::string local = ProfileValue(dataSource, "LOCAL CODEPAGE", "", kCodePageChars);
    // The cut is at the first blank, so "1208 x" gives "1208", while a leading blank gives an
    // empty name, unlike FirstWord.
    cp.serverCodePage = std::string(server.substr(0, server.find(' ')));
    cp.localCodePage = std::string(local.substr(0, local.find(' ')));
    cp.haveCodePages = true;
  }
  return out;
}

// Tells three outcomes apart: nothing with ok true means no entry matches, a value with ok true is
// a usable entry, and a value with ok false is a matching entry with a wrong number of parts. The
// first match decides.
std::optional<DataSourceLocation> ReadConfiguredLocation(const ConfigRecord* config,
                                                         std::string_view dataSource, bool* ok) {
  *ok = true;
  if (config == nullptr) return std::nullopt;
  for (uint64_t i = 0; i < config->entryCount; ++i) {
    const DSE& e = config->entry[i].dse;
    // A free entry ends the search, so entries behind it are not looked at.
    if (e.number1 == ZUK_SIE_FREE) break;
    if (std::memcmp(e.eye, "DSE", 3) != 0) continue;
    // The name may fill its array without a NUL, hence strnlen. The comparison respects case.
    if (std::string_view(e.name, strnlen(e.name, sizeof e.name)) != dataSource) continue;
    std::string_view value(e.value, strnlen(e.value, sizeof e.value));
    DataSourceLocation out;
    size_t comma = value.find(',');
    out.location = std::string(value.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    // "HOST,1208/819/VISUAL/RTL/ON" gives five parts: server 1208, local 819, presentation 1,
    // orientation 1, swapping 1, and shaping left at its default. Parts after the sixth are
    // ignored.
    std::vector<std::string_view> parts = SplitSlashes(value.substr(comma + 1));
    // server/local[/presentation/orientation/swapping[/shaping]]
    if (parts.size() < 2 || parts.size() == 3 || parts.size() == 4) {
      *ok = false;
      // The location is already filled in here, but the code pages are not, so the caller has to
      // test ok before using the result.
      return out;
    }
    CodePageSettings& cp = out.codePages;
    cp.serverCodePage = std::string(parts[0]);
    cp.localCodePage = std::string(parts[1]);
    cp.haveCodePages = true;
    if (parts.size() >= 5) {
      cp.presentation = PresentationCode(parts[2]);
      cp.orientation = OrientationCode(parts[3]);
      cp.swapping = SwitchCode(parts[4]);
    }
    if (parts.size() >= 6) cp.shaping = SwitchCode(parts[5]);
    return out;
  }
  return std::nullopt;
}

// Reads once per marker reset. DriverConnect calls it before connecting because the login flag
// decides whether a user id is needed. On an early return the flag can stay 255, which counts
// there as login required.
void ReadDataSourceOptions(ConnectionRecord* c) {
  auto* env = reinterpret_cast<EnvironmentRecord*>(c->h.parent);
  if (env->odbcVersion == 0 || c->osLoginRequired != kLoginFlagUnread || c->dataSourceName == nullptr) {
    return;
  }
  std::string login = ProfileValue(c->dataSourceName, "OS LOGINID REQUIRED", "", kOptionChars);
  // A missing key gives 0, which lets DriverConnect go ahead without a user id.
  c->osLoginRequired = !login.empty() && login[0] == 'Y' ? 1 : 0;
  std::string owner = ProfileValue(c->dataSourceName, "CATALOG OWNER", "SYSQOR", kOptionChars);
  if (!owner.empty()) {
    // Clearing first supplies the terminating NUL, as at most size minus one characters are
    // copied. An empty owner skips this and leaves the previous one in place.
    std::memset(c->catalogOwner, 0, sizeof c->catalogOwner);
    std::memcpy(c->catalogOwner, owner.data(), std::min<size_t>(owner.size(), sizeof c->catalogOwner - 1));
  }
}

}  // namespace zuk::odbc
