// Pieces of the log calls that other foundation files share: the UTC time text of the
// standard-error lines and the two fallback line forms.
#pragma once

#include <cstdio>
#include <string>

#include "zuk_platform.h"

namespace zuk {

std::string ZukUtcTimeText();
void LogFallbackLong(const std::string& timeText, const StatusBlock& st, const GTID& gtid,
                     const char* function, uint32_t line, const char* file, const char* data);
void LogFallbackShort(const StatusBlock& st, const GTID& gtid, const char* function,
                      uint32_t line, const char* file, const char* text, bool withText);
FILE* ConsoleStream();

}  // namespace zuk
