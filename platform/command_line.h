// The command line of a started process: three optional parts joined by single blanks in a
// 256-byte line, and the split of such a line into the argument vector, with double quotes
// grouping blanks (backslashes before a quote escape it, as Windows programs expect).
#pragma once

#include <string>
#include <vector>

namespace zuk::platform {

constexpr size_t kCommandLineMax = 255;  // characters; the terminator makes 256 bytes

// parts may be null, and so may each of its three entries.
std::string joinCommandLine(const char* const* parts);
std::vector<std::string> splitCommandLine(const std::string& line);

}  // namespace zuk::platform
