// The system log of this platform: a text written as console lines, split wherever the two
// characters backslash and n stand in it (event texts carry their line breaks that way).
#include <cstring>

#include "zuk_log.h"

extern "C" ZUK_API int VHSysLog(StatusBlock* status, char* text) {
  if (text == nullptr) {
    ZukStatusClear(status);
    return 1;
  }
  char* line = text;
  for (;;) {
    char* split = std::strstr(line, "\\n");
    if (split == nullptr) break;
    *split = '\0';
    VHConsole(status, line);
    line = split + 2;
  }
  if (*line != '\0') VHConsole(status, line);
  return 1;
}
