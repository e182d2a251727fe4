// The console writers VHConsole and VHConsole2: a text as console lines behind the time of
// day, on standard output in server programs and on standard error in a process whose
// standard output belongs to an application (the driver's).
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/log_internal.h"
#include "zuk_log.h"

namespace {

std::atomic<bool> g_consoleToStderr{false};

constexpr size_t kConsolePiece = 283;  // longest piece of a segment written as one line

}  // namespace

namespace zuk {

FILE* ConsoleStream() { return g_consoleToStderr.load(std::memory_order_relaxed) ? stderr : stdout; }

}  // namespace zuk

extern "C" {

ZUK_API void ZukConsoleToStderr(int on) { g_consoleToStderr = on != 0; }

ZUK_API int ZukConsoleIsStderr(void) {
  return g_consoleToStderr.load(std::memory_order_relaxed) ? 1 : 0;
}

ZUK_API int VHConsole(StatusBlock* status, const char* text) {
  ZukStatusClear(status);
  static std::mutex consoleLock;
  std::lock_guard<std::mutex> g(consoleLock);
  FILE* out = zuk::ConsoleStream();
  // The console shows the time of day, its microseconds and a blank.
  const std::string prefix = zuk::ZukUtcTimeText().substr(11) + " ";
  const char* p = text != nullptr ? text : "";
  if (std::strchr(p, '\n') == nullptr) {
    std::fprintf(out, "%s%s\n", prefix.c_str(), p);
  } else {
    bool first = true;
    while (*p != '\0') {
      const char* nl = std::strchr(p, '\n');
      const size_t segment = nl != nullptr ? static_cast<size_t>(nl - p) : std::strlen(p);
      size_t offset = 0;
      do {
        const size_t piece = segment - offset > kConsolePiece ? kConsolePiece : segment - offset;
        std::fprintf(out, "%s%.*s\n", first ? prefix.c_str() : "", static_cast<int>(piece),
                     p + offset);
        first = false;
        offset += piece;
      } while (offset < segment);
      p += segment;
      if (*p == '\n') ++p;
    }
  }
  std::fflush(out);
  return 1;
}

ZUK_API int VHConsole2(StatusBlock* status, const char* text, uint32_t* option1,
                       uint64_t* option2) {
  (void)option1, (void)option2;
  return VHConsole(status, text);
}

}  // extern "C"
