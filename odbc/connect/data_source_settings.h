// Where a connection's data source is described: its keys in the Driver Manager's "ODBC.INI"
// store (read with the installer library's SQLGetPrivateProfileString), or a data-source entry
// of the configuration record; and the code-page settings both can carry.
#ifndef ZUK_ODBC_DATA_SOURCE_SETTINGS_H
#define ZUK_ODBC_DATA_SOURCE_SETTINGS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "odbc/handles/handle_records.h"

struct ConfigRecord;

namespace zuk::odbc {

// "Take the default" for a presentation, orientation, swapping or shaping setting.
inline constexpr uint64_t kSettingDefault = 252;

struct CodePageSettings {
  uint64_t presentation = kSettingDefault;
  uint64_t orientation = kSettingDefault;
  uint64_t swapping = kSettingDefault;
  uint64_t shaping = kSettingDefault;
  bool haveCodePages = false;  // the two names below were given and make the pair at once
  std::string serverCodePage;
  std::string localCodePage;
};

// The codes of the setting words (compared exactly, case included); 252 for any other word.
uint64_t PresentationCode(std::string_view word);
uint64_t OrientationCode(std::string_view word);
uint64_t SwitchCode(std::string_view word);

// The value of a key of the data source's ODBC.INI section, cut to maxChars characters; the
// default when the key is missing or the installer library cannot be had.
std::string ProfileValue(const char* dataSource, const char* key, const char* defaultValue,
                         size_t maxChars);

struct DataSourceLocation {
  std::string location;        // empty: none
  CodePageSettings codePages;
};

// "LOCATION", "BIDI OVERRIDE" and its four settings, "CODEPAGE OVERRIDE" and its two names.
DataSourceLocation ReadProfileLocation(const char* dataSource);

// The configuration's data-source entry of that (upper-case) name: nothing when there is none;
// false in ok when its value is malformed (a server code page without "/", or a missing "/"
// after the presentation or the orientation).
std::optional<DataSourceLocation> ReadConfiguredLocation(const ConfigRecord* config,
                                                         std::string_view dataSource, bool* ok);

// "OS LOGINID REQUIRED" and "CATALOG OWNER" of the data source, read once per connection while
// the OS-login flag is 255, only when the environment has an ODBC version.
void ReadDataSourceOptions(ConnectionRecord* c);

}  // namespace zuk::odbc

#endif
