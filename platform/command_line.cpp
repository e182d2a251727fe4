// Builds and splits the command line of StartProcess. Each part is cut to what still fits
// while the blanks and the terminator always do; an absent part leaves only its blank.
#include "platform/command_line.h"

#include <cstring>

namespace zuk::platform {

std::string joinCommandLine(const char* const* parts) {
  std::string line;
  // Appends text cut so that `reserve` more characters still fit after it.
  auto append = [&line](const char* text, size_t reserve) {
    if (text == nullptr) return;
    size_t room = kCommandLineMax - reserve - line.size();
    line.append(text, strnlen(text, room));
  };
  append(parts ? parts[0] : nullptr, 2);
  line.push_back(' ');
  append(parts ? parts[1] : nullptr, 1);
  line.push_back(' ');
  append(parts ? parts[2] : nullptr, 0);
  return line;
}

std::vector<std::string> splitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  const size_t n = line.size();
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (;;) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(line[i]))) {
      char c = line[i];
      if (c == '\\') {
        size_t count = 0;
        while (i < n && line[i] == '\\') ++count, ++i;
        if (i < n && line[i] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2 == 1) {  // an escaped quote is a character of the argument
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(count, '\\');
        }
      } else if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {  // "" inside quotes: one quote
          arg.push_back('"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg.push_back(c);
        ++i;
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace zuk::platform
