// The system log of this platform: a text written as console lines, split wherever the two
// characters backslash and n stand in it (event texts carry their line breaks that way). The
// text is only read: each line is copied out, so a read-only text is fine.
#include <cstring>
#include <string>

#include "zuk_log.h"

extern "C" ZUK_API int VHSysLog(StatusBlock* status, const char* text) {
  StatusBlock local;
  if (status == nullptr) status = &local;
  if (text == nullptr) {
    ZukStatusClear(status);
    return 1;
  }
  try {
    const char* line = text;
    for (const char* split = std::strstr(line, "\\n"); split != nullptr;
         split = std::strstr(line, "\\n")) {
      VHConsole(status, std::string(line, static_cast<size_t>(split - line)).c_str());
      line = split + 2;
    }
    if (*line != '\0') VHConsole(status, line);
  } catch (...) {
  }
  return 1;
}
